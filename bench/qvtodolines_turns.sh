#!/bin/bash
# Two builds of bench/qvtodolines_bench set beside each other: their binaries
# run in turns (before, after, before, ...), QV_BENCH_ROUNDS rounds each time,
# so a noisy moment of a shared machine falls on both; prints the minimum and
# median of every round's wall seconds and main-thread CPU per line.
#
#   taskset -c 2-5 bash bench/qvtodolines_turns.sh BEFORE_BINARY AFTER_BINARY [TURNS]
set -euo pipefail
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
  awk -v w="$which" '$1 == w {split($3, a, "="); split($4, b, "="); print a[2], b[2]}' "$out" |
    sort -n | awk -v w="$which" '{wall[NR] = $1; cpu[NR] = $2} END {
      n = asort(cpu); m = (n % 2) ? cpu[(n + 1) / 2] : (cpu[n / 2] + cpu[n / 2 + 1]) / 2;
      mw = (NR % 2) ? wall[(NR + 1) / 2] : (wall[NR / 2] + wall[NR / 2 + 1]) / 2;
      printf "%-6s rounds=%d wall_s min=%.3f median=%.3f  main_cpu_us_per_line min=%.2f median=%.2f\n",
        w, NR, wall[1], mw, cpu[1], m}'
done
