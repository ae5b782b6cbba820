#!/bin/bash
# The suite's first backup beside restic's and beside the floor program
# (bench/qvbackup_floor.cpp: per file read, libdeflate level 6, AES, SHA-1,
# on the same threads), on the same tree and cores, rounds interleaved
# (suite, restic, floor, suite, ...). Besides wall seconds it gives the
# client's CPU seconds (the suite's file list creator, engine and upload
# workers; restic; the floor program), so the engine's work can be set
# against the floor's whatever else the shared machine runs.
#
#   QV_BENCH_DC_CORES=0,1 taskset -c 2-5 bash bench/qvfirstbackup_floor.sh [ROUNDS]
#   QV_BENCH_SMALL_FILES=10000 taskset -c 2-5 bash bench/qvfirstbackup_floor.sh 5
#
# The tree is that of bench/e2e_vs_restic_borg.sh (a copy of QV_BENCH_SOURCE,
# /usr/share by default, plus incompressible files), or with
# QV_BENCH_SMALL_FILES=N, N text files of 1 to 8 KiB in folders of 100
# (the figures are then given per 1,000 files as well). The local data centre
# runs on QV_BENCH_DC_CORES when given, apart from the client's cores.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
rounds="${1:-3}"
source_tree="${QV_BENCH_SOURCE:-/usr/share}"
incompressible_mb="${QV_BENCH_INCOMPRESSIBLE_MB:-224}"
small_files="${QV_BENCH_SMALL_FILES:-0}"

command -v restic >/dev/null || {
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends restic >/dev/null
}
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target qvuplink qvscanner qvlocaldc qvbackup_floor >/dev/null
build="$repo/build/release"
source scripts/qvhostroot.sh

work="$(mktemp -d /tmp/qvbench-floor.XXXXXX)"
cleanup() {
  qv_stop_data_centre
  rm -rf "$work"
}
trap cleanup EXIT

tree="$work/tree"
mkdir -p "$tree"
if [ "$small_files" -gt 0 ]; then
  python3 - "$tree" "$small_files" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(32)
words = [b"backup ", b"volume ", b"folder ", b"file ", b"version ", b"the ", b"of ", b"\n",
         b"2026-03-14 ", b"12345 ", b"report.docx ", b"restore ", b"and "]
for i in range(count):
    folder = os.path.join(root, "d%04d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(1024, 8192)
    text = bytearray()
    while len(text) < size:
        text += rng.choice(words)
    text += b"%d" % i
    with open(os.path.join(folder, "f%06d.txt" % i), "wb") as out:
        out.write(text)
EOF
else
  mkdir -p "$tree/incompressible"
  cp -a "$source_tree" "$tree/share" 2>/dev/null || true
  for i in $(seq 1 $((incompressible_mb / 32))); do
    head -c $((16 * 1048576)) /dev/urandom >"$tree/incompressible/noise $i.bin"
  done
  head -c $(((incompressible_mb / 2 > 101 ? incompressible_mb / 2 : 101) * 1048576)) \
    /dev/urandom >"$tree/incompressible/large noise.bin"
fi
tree_bytes="$(du -sb --apparent-size "$tree" | cut -f1)"
tree_files="$(find "$tree" -type f | wc -l)"
threads="$(nproc)"
echo "tree: $tree_files files, $((tree_bytes / 1048576)) MiB; client cores: $threads;" \
  "data centre cores: ${QV_BENCH_DC_CORES:-the same}; rounds: $rounds; load: $(uptime | sed 's/.*load/load/')"

# "wall_ms cpu_ms" of a command (CPU: user and system of it and every process
# it waited for).
measure() {
  local TIMEFORMAT='%R %U %S' timing
  timing="$({ time "$@" >/dev/null 2>&1; } 2>&1 | tail -1)"
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' <<<"$timing"
}

# Each round prints "first_ms first_cpu_ms second_ms second_cpu_ms".
suite_round() {
  local round="$work/suite-$1" first second
  trap qv_stop_data_centre EXIT
  mkdir -p "$round"
  qv_make_host_root "$round" "$build" "$tree"
  qv_start_data_centre
  if [ -n "${QV_BENCH_DC_CORES:-}" ]; then
    taskset -a -p -c "$QV_BENCH_DC_CORES" "$qv_dc_pid" >/dev/null
  fi
  qv_select_drive_e >/dev/null
  first="$(measure qv_backup_pass)"
  second="$(measure qv_backup_pass)"
  qv_stop_data_centre
  rm -rf "$tree/.qvvol"
  echo "$first $second"
}

restic_round() {
  local store="$work/restic-$1" first second
  export RESTIC_PASSWORD="benchmark"
  restic init --repo "$store" -q >/dev/null
  first="$(measure restic backup --repo "$store" -q "$tree")"
  second="$(measure restic backup --repo "$store" -q "$tree")"
  echo "$first $second"
}

floor_round() {
  echo "$(measure "$build/bench/qvbackup_floor" "$tree" "$threads") 0 0"
}

div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b == 0) ? 0 : a / b }'; }
# "min median" of a list of numbers
stat_of() {
  printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print a[1], m}'
}

declare -A first first_cpu second second_cpu
tools=(quorvane restic floor)
for ((r = 1; r <= rounds; r++)); do
  for tool in "${tools[@]}"; do
    case "$tool" in
      quorvane) read -r f fc s sc < <(suite_round "$r") ;;
      restic) read -r f fc s sc < <(restic_round "$r") ;;
      floor) read -r f fc s sc < <(floor_round) ;;
    esac
    first[$tool]+="$f "
    first_cpu[$tool]+="$fc "
    second[$tool]+="$s "
    second_cpu[$tool]+="$sc "
    printf 'round %d %-8s first %7.2f s (cpu %7.2f s)  second %7.2f s (cpu %7.2f s)  load %s\n' \
      "$r" "$tool" "$(div "$f" 1000)" "$(div "$fc" 1000)" "$(div "$s" 1000)" \
      "$(div "$sc" 1000)" "$(cut -d' ' -f1 /proc/loadavg)"
  done
done
# The stores go at the end, so that no round waits for another's deletion.
rm -rf "$work"/suite-* "$work"/restic-*

echo
printf '%-9s %-22s %-22s %-22s %s\n' tool "first min/median s" "first cpu min/med s" \
  "second min/median s" "first s per 1,000 files (median)"
declare -A med_first med_cpu med_second
for tool in "${tools[@]}"; do
  read -r a b < <(stat_of "${first[$tool]}")
  read -r c d < <(stat_of "${first_cpu[$tool]}")
  read -r e f < <(stat_of "${second[$tool]}")
  med_first[$tool]="$b"
  med_cpu[$tool]="$d"
  med_second[$tool]="$f"
  printf '%-9s %8.2f / %-11.2f %8.2f / %-11.2f %8.2f / %-11.2f %.3f\n' "$tool" \
    "$(div "$a" 1000)" "$(div "$b" 1000)" "$(div "$c" 1000)" "$(div "$d" 1000)" \
    "$(div "$e" 1000)" "$(div "$f" 1000)" "$(div "$b" "$tree_files")"
done
echo
echo "ratio quorvane/restic (median): first $(div "${med_first[quorvane]}" "${med_first[restic]}")," \
  "second $(div "${med_second[quorvane]}" "${med_second[restic]}")"
echo "ratio quorvane/floor (median): first $(div "${med_first[quorvane]}" "${med_first[floor]}")," \
  "cpu $(div "${med_cpu[quorvane]}" "${med_cpu[floor]}")"
echo "load at the end: $(uptime | sed 's/.*load/load/')"
