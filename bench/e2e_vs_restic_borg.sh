#!/bin/bash
# The suite's backup and restore end to end beside restic and borg, on the
# same tree and the same machine: a first backup, a second one with nothing
# changed, and a restore of the whole tree to another folder.
#
#   taskset -c 2-5 bash bench/e2e_vs_restic_borg.sh [ROUNDS]
#   QV_BENCH_DC_CORES=6-7 taskset -c 2-5 bash bench/e2e_vs_restic_borg.sh [ROUNDS]
#
# The local data centre stands in for the maker's servers: it opens, checks
# and stores every upload, work that is not the client's. With
# QV_BENCH_DC_CORES it runs on those cores, apart from the client's, as a
# remote data centre would; without it, it shares the client's cores.
#
# The tree (about 1 GB: a copy of /usr/share plus incompressible files) is
# made under /tmp at run time and removed at the end. The suite backs it up
# as drive E: to the local data centre (the file list creator's pass, then
# the engine's "-completesync"), restic and borg to local repositories (both
# installed from Debian when missing). The suite restores through its restore
# library and processor as the restore client runs them (bench's driver
# program qvrestoredriver signs in, chooses drive E: in the computer's tree
# and waits for the restore to end, with the client's default settings),
# restic with "restore", borg with "extract"; each restored tree is checked
# against the original after its timing. Rounds are interleaved (suite,
# restic, borg, suite, ...), each on a fresh store in a folder of its own;
# each round's figures are printed as it ends (with the load average), the
# stores are deleted when the run exits, and the minimum and the median of the rounds are printed, with MB/s,
# bytes stored and the ratios to restic.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
rounds="${1:-3}"
source_tree="${QV_BENCH_SOURCE:-/usr/share}"
incompressible_mb="${QV_BENCH_INCOMPRESSIBLE_MB:-224}"

# --- Tools and programs -----------------------------------------------------
missing=()
command -v restic >/dev/null || missing+=(restic)
command -v borg >/dev/null || missing+=(borgbackup)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
bash scripts/install-deps
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target qvuplink qvscanner qvlocaldc qvrestoredriver \
  >/dev/null
build="$repo/build/release"
source scripts/qvhostroot.sh

work="$(mktemp -d /tmp/qvbench-e2e.XXXXXX)"
cleanup() {
  qv_stop_data_centre
  rm -rf "$work"
}
trap cleanup EXIT

# --- The tree ---------------------------------------------------------------
tree="$work/tree"
mkdir -p "$tree/incompressible"
cp -a "$source_tree" "$tree/share" 2>/dev/null || true
# Half in files of 16 MiB, half in one file over the engine's large-file
# threshold (100 MiB), which it sends in chunks.
for i in $(seq 1 $((incompressible_mb / 32))); do
  head -c $((16 * 1048576)) /dev/urandom >"$tree/incompressible/noise $i.bin"
done
head -c $(((incompressible_mb / 2 > 101 ? incompressible_mb / 2 : 101) * 1048576)) /dev/urandom \
  >"$tree/incompressible/large noise.bin"
tree_bytes="$(du -sb --apparent-size "$tree" | cut -f1)"
tree_files="$(find "$tree" -type f | wc -l)"
# What every restore must bring back: each regular file with its checksum.
checksums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r md5sum); }
checksums "$tree" >"$work/tree.md5"
echo "tree: $tree_files files, $((tree_bytes / 1048576)) MiB; cores: $(nproc); rounds: $rounds;" \
  "data centre cores: ${QV_BENCH_DC_CORES:-the same}"

now_millis() { date +%s%3N; }
# A divided by B, as a decimal.
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b == 0) ? 0 : a / b }'; }

# The files of the tree missing from a restored copy of it, or different
# there: their count ("0" when the restore is whole).
restore_faults() {
  local restored="$1"
  checksums "$restored" >"$work/restored.md5"
  comm -23 "$work/tree.md5" "$work/restored.md5" | wc -l
}

# Each round function takes the round's number and prints
# "first_ms second_ms restore_ms stored_bytes faults" (faults: files the
# restore did not bring back whole). Its store stays in a folder of its own
# until the end of the run; only the restored copy goes at once.
suite_round() {
  local round="$work/suite-$1" start first second restore stored answer
  local email="bench@example.com" password="bench password"
  trap qv_stop_data_centre EXIT
  mkdir -p "$round"
  qv_make_host_root "$round" "$build" "$tree"
  qv_start_data_centre
  if [ -n "${QV_BENCH_DC_CORES:-}" ]; then
    taskset -a -p -c "$QV_BENCH_DC_CORES" "$qv_dc_pid" >/dev/null
  fi
  # The account the restore signs in to, owning the computer; the candidate
  # list in hunks of 1 MiB, as a data centre sends a large list.
  dc_control accounts "{\"email\": \"$email\", \"password\": \"$password\",
    \"hosts\": [{\"hguid\": \"$qv_hguid\", \"nickname\": \"bench\"}]}"
  dc_control restapi '{"hunkBytes": 1048576}'
  qv_select_drive_e >/dev/null
  start="$(now_millis)"
  qv_backup_pass >/dev/null
  first=$(($(now_millis) - start))
  start="$(now_millis)"
  qv_backup_pass >/dev/null
  second=$(($(now_millis) - start))
  # The drive's identity folder is the suite's own, not part of the tree.
  rm -rf "$tree/.qvvol"
  start="$(now_millis)"
  if ! answer="$("$build/qvlibs/restapipp/qvrestoredriver" "$email" "$password" "$qv_hguid" 'E:' \
    'C:\Restored' 2>&1)"; then
    echo "the suite's restore failed: $answer" >&2
  fi
  restore=$(($(now_millis) - start))
  qv_stop_data_centre
  # What the suite uploaded (compressed and encrypted); the data centre keeps
  # decoded copies, so its folder's size is not what the suite stored.
  stored="$(find "$qv_dc_storage/vault" -name info.json -exec cat {} + |
    grep -o '"qvff_bytes": [0-9]*' | awk '{ sum += $2 } END { print sum + 0 }')"
  faults="$(restore_faults "$qv_drive_c/Restored/E")"
  rm -rf "$qv_drive_c/Restored"
  echo "$first $second $restore $stored $faults"
}

# A control request to the running data centre.
dc_control() {
  curl -sS --fail --cacert "$qv_dc_ca" --connect-to "::127.0.0.1:$qv_dc_port" \
    -X POST "https://ca100.quorvane.dev/localdc/$1" -d "$2" >/dev/null
}

restic_round() {
  local store="$work/restic-$1" restored="$work/restic-restored" start first second restore stored
  export RESTIC_PASSWORD="benchmark"
  restic init --repo "$store" -q >/dev/null
  start="$(now_millis)"
  restic backup --repo "$store" -q "$tree" >/dev/null
  first=$(($(now_millis) - start))
  start="$(now_millis)"
  restic backup --repo "$store" -q "$tree" >/dev/null
  second=$(($(now_millis) - start))
  start="$(now_millis)"
  restic restore --repo "$store" -q latest --target "$restored" >/dev/null
  restore=$(($(now_millis) - start))
  stored="$(du -sb "$store" | cut -f1)"
  faults="$(restore_faults "$restored$tree")"
  rm -rf "$restored"
  echo "$first $second $restore $stored $faults"
}

borg_round() {
  local store="$work/borg-$1" restored="$work/borg-restored" start first second restore stored
  export BORG_PASSPHRASE="benchmark" BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
  export BORG_BASE_DIR="$work/borg-home-$1"
  borg init --encryption=repokey "$store" 2>/dev/null
  start="$(now_millis)"
  borg create "$store::first" "$tree"
  first=$(($(now_millis) - start))
  start="$(now_millis)"
  borg create "$store::second" "$tree"
  second=$(($(now_millis) - start))
  mkdir -p "$restored"
  start="$(now_millis)"
  (cd "$restored" && borg extract "$store::second")
  restore=$(($(now_millis) - start))
  stored="$(du -sb "$store" | cut -f1)"
  faults="$(restore_faults "$restored$tree")"
  rm -rf "$restored"
  echo "$first $second $restore $stored $faults"
}

declare -A firsts seconds restores storeds
tools=(quorvane restic borg)
for ((r = 1; r <= rounds; r++)); do
  for tool in "${tools[@]}"; do
    case "$tool" in
      quorvane) read -r f s t b x < <(suite_round "$r") ;;
      restic) read -r f s t b x < <(restic_round "$r") ;;
      borg) read -r f s t b x < <(borg_round "$r") ;;
    esac
    firsts[$tool]+="$f "
    seconds[$tool]+="$s "
    restores[$tool]+="$t "
    storeds[$tool]="$b"
    printf 'round %d %-8s first %7.2f s  second %7.2f s  restore %7.2f s  stored %d MiB  load %s\n' \
      "$r" "$tool" "$(div "$f" "1000")" "$(div "$s" "1000")" "$(div "$t" "1000")" "$((b / 1048576))" \
      "$(cut -d' ' -f1-3 /proc/loadavg)"
    if [ "$x" != "0" ]; then
      echo "round $r $tool: $x files of the tree not restored whole" >&2
    fi
  done
done
# min and median of a list of milliseconds
stat_of() {
  printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print a[1], m}'
}

echo
printf '%-9s %-24s %-24s %-24s %-11s %s\n' tool "first backup min/med s" "second (unchanged) min/med" \
  "restore min/med s" "stored MiB" "first/restore MB/s (median)"
declare -A first_median second_median restore_median
for tool in "${tools[@]}"; do
  read -r fmin fmed < <(stat_of "${firsts[$tool]}")
  read -r smin smed < <(stat_of "${seconds[$tool]}")
  read -r rmin rmed < <(stat_of "${restores[$tool]}")
  first_median[$tool]="$fmed"
  second_median[$tool]="$smed"
  restore_median[$tool]="$rmed"
  printf '%-9s %8.2f / %-13.2f %8.2f / %-13.2f %8.2f / %-13.2f %-11d %.1f / %.1f\n' "$tool" \
    "$(div "$fmin" "1000")" "$(div "$fmed" "1000")" \
    "$(div "$smin" "1000")" "$(div "$smed" "1000")" \
    "$(div "$rmin" "1000")" "$(div "$rmed" "1000")" \
    "$((storeds[$tool] / 1048576))" "$(div "$tree_bytes" "$(div "$fmed" 0.001)")" \
    "$(div "$tree_bytes" "$(div "$rmed" 0.001)")"
done
echo
for tool in quorvane borg; do
  printf 'ratio %s/restic (median): first %.2f, second %.2f, restore %.2f, stored %.2f\n' "$tool" \
    "$(div "${first_median[$tool]}" "${first_median[restic]}")" \
    "$(div "${second_median[$tool]}" "${second_median[restic]}")" \
    "$(div "${restore_median[$tool]}" "${restore_median[restic]}")" \
    "$(div "${storeds[$tool]}" "${storeds[restic]}")"
done
