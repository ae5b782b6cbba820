#!/bin/bash
# The background service at rest: the share of one processor that the
# service's own process uses while nothing is asked of it, beside a
# reference process that only wakes once a second, as the service's loop
# does.
#
#   bash bench/qvwarden_idle.sh [ROUNDS] [SECONDS]     (default 3 rounds of 60 s)
#   QV_BENCH_PRESET=debug bash bench/qvwarden_idle.sh  (another build than release)
#
# The service runs in a sandbox host root, registered and started through
# the sandbox service manager, with backups only on request (so no scan or
# pass starts by itself) and an installation that has scanned before. Each
# round measures the service over SECONDS, then the reference over the same
# time (interleaved); the minimum and the median of the rounds are printed.
# The goal: under 1% of one processor.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
rounds="${1:-3}"
seconds="${2:-60}"

bash scripts/install-deps
preset="${QV_BENCH_PRESET:-release}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target qvwarden qvuplink qvscanner >/dev/null
build="$repo/build/$preset"
source scripts/qvhostroot.sh

work="$(mktemp -d /tmp/qvbench-idle.XXXXXX)"
reference=""
cleanup() {
  [ -n "$reference" ] && kill "$reference" 2>/dev/null || true
  qv_stop_service
  rm -rf "$work"
}
trap cleanup EXIT

qv_make_host_root "$work" "$build" "$work/host/drives/E"
qv_select_drive_e
sed -i 's|<do_backup |<do_backup backup_schedule_type="only_when_click_backup_now" |' \
  "$qv_data_dir/qvinfo.xml"
echo "<contents />" >"$qv_data_dir/qvscanners/topdirs.xml"
qv_start_service
service="$qv_service_pid"
# A process that wakes once a second and does nothing else.
bash -c 'exec 3<> <(:); while ! read -r -t 1 -u 3; do :; done' &
reference=$!
sleep 5  # the service's start-up

ticks_per_second="$(getconf CLK_TCK)"
# The processor time (user and system, in clock ticks) of a process so far.
cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}
# The share of one processor (percent) a process used over $seconds.
measure() {
  local before after
  before="$(cpu_ticks "$1")"
  sleep "$seconds"
  after="$(cpu_ticks "$1")"
  awk -v t="$((after - before))" -v hz="$ticks_per_second" -v s="$seconds" \
    'BEGIN { printf "%.3f\n", t / hz / s * 100 }'
}
summary() {
  sort -g | awk '{ v[NR] = $1 } END { printf "min %.3f%%, median %.3f%%", v[1], v[int((NR + 1) / 2)] }'
}

service_shares=()
reference_shares=()
for round in $(seq 1 "$rounds"); do
  service_shares+=("$(measure "$service")")
  reference_shares+=("$(measure "$reference")")
  echo "round $round: service ${service_shares[-1]}%, reference ${reference_shares[-1]}%"
done
echo "qvwarden idle over $seconds s, $rounds rounds (share of one processor):"
echo "  service:   $(printf '%s\n' "${service_shares[@]}" | summary)"
echo "  reference: $(printf '%s\n' "${reference_shares[@]}" | summary) (a loop that wakes once a second)"
