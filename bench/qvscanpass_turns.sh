#!/bin/bash
# Two builds of the file list creator set beside each other on the pass a
# first backup begins with ("-urgent_refresh_all", drive wake included):
# their binaries run in turns (before, after, before, ...) on the same tree
# and host root, so a noisy moment of a shared machine falls on both; prints
# each pass's wall and CPU seconds with the load average, then the minimum
# and median of each build.
#
#   taskset -c 4-7 bash bench/qvscanpass_turns.sh BEFORE_QVSCANNER AFTER_QVSCANNER [TURNS]
#
# The tree is a copy of QV_BENCH_SOURCE (default /usr/share/doc), made under
# /tmp and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
before="$(realpath "$1")"
after="$(realpath "$2")"
turns="${3:-5}"
source scripts/qvhostroot.sh
source bench/qvturns_common.sh

work="$(mktemp -d /tmp/qvbench-scanpass.XXXXXX)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
cp -a "${QV_BENCH_SOURCE:-/usr/share/doc}" "$tree" 2>/dev/null || true
# The host root wants the engine's build folder; only the file list creator
# runs here, the one of each turn.
build="$work/build"
mkdir -p "$build/qvapps/qvuplink" "$build/qvapps/qvscanner"
cp "$before" "$build/qvapps/qvuplink/qvuplink"
cp "$before" "$build/qvapps/qvscanner/qvscanner"
qv_make_host_root "$work" "$build" "$tree" 2>/dev/null
cp "$before" "$qv_install_dir/qvscanner.exe"
qv_select_drive_e >/dev/null
echo "tree: $(find "$tree" -type f | wc -l) files; turns: $turns"

out="$work/rounds"
for turn in $(seq 1 "$turns"); do
  for which in before after; do
    binary="$before"
    [ "$which" = after ] && binary="$after"
    cp "$binary" "$qv_install_dir/qvscanner.exe"
    # Each pass walks everything again: the urgent pass starts its lists afresh.
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$qv_install_dir/qvscanner.exe" \
      -urgent_refresh_all >/dev/null 2>&1
    read -r wall user system <"$work/time"
    cpu="$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')"
    echo "$which wall=$wall cpu=$cpu load=$(cut -d' ' -f1 /proc/loadavg)" | tee -a "$out"
  done
done
for which in before after; do
  echo "$which  wall_s $(qv_turns_summary "$out" "$which" 2)  cpu_s $(qv_turns_summary "$out" "$which" 3)"
done
