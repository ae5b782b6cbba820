#!/bin/bash
# Two builds of bench/qvtodolines_bench set beside each other: their binaries
# run in turns (before, after, before, ...), QV_BENCH_ROUNDS rounds each time,
# so a noisy moment of a shared machine falls on both; prints the minimum and
# median of every round's wall seconds and main-thread CPU per line.
#
#   taskset -c 2-5 bash bench/qvtodolines_turns.sh BEFORE_BINARY AFTER_BINARY [TURNS]
set -euo pipefail
source "$(dirname "$0")/qvturns_common.sh"
before="$1"
after="$2"
turns="${3:-3}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for turn in $(seq 1 "$turns"); do
  for which in before after; do
    binary="$before"
    [ "$which" = after ] && binary="$after"
    "$binary" 2>/dev/null | awk -v w="$which" '/^round /{print w, $0}' | tee -a "$out"
  done
done
for which in before after; do
  echo "$which  wall_s $(qv_turns_summary "$out" "$which" 3)" \
    " main_cpu_us_per_line $(qv_turns_summary "$out" "$which" 4)"
done
