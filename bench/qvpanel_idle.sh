#!/bin/bash
# The control panel at rest: the share of one processor that the panel's
# process uses, and the log lines it writes a second, while its main window
# is shown and nothing changes; beside it the same reference process as the
# service's idle figure (bench/qvwarden_idle.sh), one that wakes once a second.
#
#   bash bench/qvpanel_idle.sh [ROUNDS] [SECONDS]     (default 3 rounds of 60 s)
#   QV_BENCH_PRESET=debug bash bench/qvpanel_idle.sh  (another build than release)
#   QV_BENCH_BUILD=/path/to/build bash ...            (a build folder as it is)
#   QT_QPA_PLATFORM=xcb DISPLAY=:99 bash ...          (a real display; offscreen by default)
#
# The panel runs in a sandbox host root with its skins and texts installed and
# drive E: selected, started without "-quiet" so that its main window shows;
# no service runs, so no status file changes. Each round measures the panel
# over SECONDS, then the reference over the same time (interleaved); the
# minimum and the median of the rounds are printed. The goal: under 1% of one
# processor and no log line written while idle.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
rounds="${1:-3}"
seconds="${2:-60}"

source bench/qvidle_common.sh
qv_idle_build qvpanel qvnotify qvscanner qvuplink
build="$qv_idle_build_dir"
source scripts/qvhostroot.sh

work="$(mktemp -d /tmp/qvbench-panel-idle.XXXXXX)"
reference=""
panel=""
cleanup() {
  [ -n "$reference" ] && kill "$reference" 2>/dev/null || true
  if [ -n "$panel" ]; then
    # The panel closes the tray program it started, then itself.
    timeout 20 "$qv_install_dir/qvpanel.exe" -quitqvpanel >/dev/null 2>&1 || true
    kill "$panel" 2>/dev/null || true
    wait "$panel" 2>/dev/null || true
  fi
  # Whatever of the sandbox's programs is still running.
  local exe pid
  for exe in /proc/[0-9]*/exe; do
    pid="${exe#/proc/}"
    pid="${pid%/exe}"
    case "$(readlink "$exe" 2>/dev/null)" in "$work"/*) kill "$pid" 2>/dev/null || true ;; esac
  done
  rm -rf "$work"
}
trap cleanup EXIT

qv_idle_host_root "$work" "$build"
cp "$build/qvapps/qvpanel_win32/qvpanel" "$qv_install_dir/qvpanel.exe"
cp "$build/qvapps/qvnotify/qvnotify" "$qv_install_dir/qvnotify.exe"
cp "$build"/skins/*.gif "$build/skins/qvpanel_interface.xml" "$qv_install_dir/"

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export FONTCONFIG_FILE="$repo/testing/gui/fonts.conf"
"$qv_install_dir/qvpanel.exe" >"$work/qvpanel.out" 2>&1 &
panel=$!
qv_idle_start_reference
reference="$qv_idle_reference"
sleep 10  # the panel's start-up: first paints, the tray program, the first polls
if ! kill -0 "$panel" 2>/dev/null; then
  echo "the control panel ended during its start-up:" >&2
  cat "$work/qvpanel.out" >&2
  exit 1
fi

ticks_per_second="$(getconf CLK_TCK)"
# The lines of every log file in the data folder's log folder.
log_lines() {
  find "$qv_data_dir/qvlogs" -type f -exec cat {} + 2>/dev/null | wc -l
}
# "share lines-per-second" of a process over $seconds.
measure() {
  local before after lines_before lines_after
  before="$(qv_idle_cpu_ticks "$1")"
  lines_before="$(log_lines)"
  sleep "$seconds"
  after="$(qv_idle_cpu_ticks "$1")"
  lines_after="$(log_lines)"
  awk -v t="$((after - before))" -v hz="$ticks_per_second" -v s="$seconds" \
    -v l="$((lines_after - lines_before))" 'BEGIN { printf "%.3f %.2f\n", t / hz / s * 100, l / s }'
}

panel_shares=()
panel_lines=()
reference_shares=()
for round in $(seq 1 "$rounds"); do
  read -r share lines < <(measure "$panel")
  panel_shares+=("$share")
  panel_lines+=("$lines")
  read -r share _ < <(measure "$reference")
  reference_shares+=("$share")
  echo "round $round: panel ${panel_shares[-1]}% (${panel_lines[-1]} log lines/s), reference ${reference_shares[-1]}%"
done
echo "qvpanel idle, main window shown ($QT_QPA_PLATFORM), over $seconds s, $rounds rounds:"
echo "  panel:     $(printf '%s\n' "${panel_shares[@]}" | qv_idle_summary) % of one processor"
echo "  log lines: $(printf '%s\n' "${panel_lines[@]}" | qv_idle_summary) a second"
echo "  reference: $(printf '%s\n' "${reference_shares[@]}" | qv_idle_summary) % (a loop that wakes once a second)"
