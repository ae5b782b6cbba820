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
rounds="${1:-3}"
seconds="${2:-60}"

source bench/qvidle_common.sh
qv_idle_build qvwarden qvuplink qvscanner
build="$qv_idle_build_dir"
source scripts/qvhostroot.sh

work="$(mktemp -d /tmp/qvbench-idle.XXXXXX)"
reference=""
cleanup() {
  [ -n "$reference" ] && kill "$reference" 2>/dev/null || true
  qv_stop_service
  rm -rf "$work"
}
trap cleanup EXIT

qv_idle_host_root "$work" "$build"
echo "<contents />" >"$qv_data_dir/qvscanners/topdirs.xml"
qv_start_service
service="$qv_service_pid"
qv_idle_start_reference
reference="$qv_idle_reference"
sleep 5  # the service's start-up

ticks_per_second="$(getconf CLK_TCK)"
# The share of one processor (percent) a process used over $seconds.
measure() {
  local before after
  before="$(qv_idle_cpu_ticks "$1")"
  sleep "$seconds"
  after="$(qv_idle_cpu_ticks "$1")"
  awk -v t="$((after - before))" -v hz="$ticks_per_second" -v s="$seconds" \
    'BEGIN { printf "%.3f\n", t / hz / s * 100 }'
}

service_shares=()
reference_shares=()
for round in $(seq 1 "$rounds"); do
  service_shares+=("$(measure "$service")")
  reference_shares+=("$(measure "$reference")")
  echo "round $round: service ${service_shares[-1]}%, reference ${reference_shares[-1]}%"
done
echo "qvwarden idle over $seconds s, $rounds rounds (share of one processor):"
echo "  service:   $(printf '%s\n' "${service_shares[@]}" | qv_idle_summary) %"
echo "  reference: $(printf '%s\n' "${reference_shares[@]}" | qv_idle_summary) % (a loop that wakes once a second)"
