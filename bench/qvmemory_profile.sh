#!/bin/bash
# Where the memory of a backup and a restore goes: one first backup and one
# restore of the tree by the suite (as bench/e2e_vs_restic_borg.sh runs
# them), each program with the C library's own figures at its peak
# (bench/qvmallinfo_sampler.c: resident peak, bytes in use, bytes freed but
# kept, bytes mapped apart, arenas), or under heaptrack.
#
#   QV_BENCH_DC_CORES=2,3 taskset -c 4-7 bash bench/qvmemory_profile.sh [TREE]
#   QV_PROFILE_HEAPTRACK=engine|driver|worker ... bash bench/qvmemory_profile.sh [TREE]
#   QV_PROFILE_RESTORE_WAIT=1 ... bash bench/qvmemory_profile.sh [TREE]
#
# TREE: a folder to back up (default: made as e2e_vs_restic_borg.sh makes
# it, a copy of /usr/share plus incompressible files, kept in
# /tmp/qvprofile-tree for later runs). With QV_PROFILE_HEAPTRACK the named
# program runs under heaptrack (its file named at the end; "worker": each
# upload worker). With QV_PROFILE_RESTORE_WAIT the restore driver runs under
# strace, and bench/qvrestore_wait.py says where the seconds before its first
# restored file went (the data centre's and the client's). Prints one line
# per program: peak resident MiB, then MiB in use, freed but kept and mapped
# apart at that peak, and arenas at exit.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
tree="${1:-/tmp/qvprofile-tree}"
build="$repo/build/release"
source scripts/qvhostroot.sh

if [ ! -d "$tree" ]; then
  mkdir -p "$tree/incompressible"
  cp -a "${QV_BENCH_SOURCE:-/usr/share}" "$tree/share" 2>/dev/null || true
  mb="${QV_BENCH_INCOMPRESSIBLE_MB:-224}"
  for i in $(seq 1 $((mb / 32))); do
    head -c $((16 * 1048576)) /dev/urandom >"$tree/incompressible/noise $i.bin"
  done
  head -c $(((mb / 2 > 101 ? mb / 2 : 101) * 1048576)) /dev/urandom \
    >"$tree/incompressible/large noise.bin"
fi
echo "tree: $(find "$tree" -type f | wc -l) files, $(($(du -sb --apparent-size "$tree" | cut -f1) / 1048576)) MiB"

work="$(mktemp -d /tmp/qvprofile.XXXXXX)"
figures="$work/figures"
mkdir -p "$figures"
gcc -O2 -shared -fPIC -o "$work/sampler.so" bench/qvmallinfo_sampler.c -lpthread
cleanup() {
  qv_stop_data_centre
  # QV_PROFILE_KEEP: the programs' logs are kept there.
  if [ -n "${QV_PROFILE_KEEP:-}" ]; then
    mkdir -p "$QV_PROFILE_KEEP"
    cp -r "$work/round/host/drives/C/ProgramData/Quorvane/qvdata/qvlogs" "$QV_PROFILE_KEEP/" 2>/dev/null || true
    cp "$work/driver.out" "$work/driver.strace" "$QV_PROFILE_KEEP/" 2>/dev/null || true
  fi
  # The data centre's store is some 300,000 files, which a file system that
  # discards freed blocks at once takes minutes to remove: removed in the
  # background, at idle disk priority.
  (ionice -c3 rm -rf "$work" &)
}
trap cleanup EXIT

qv_make_host_root "$work/round" "$build" "$tree"
# QV_PROFILE_ENGINE: another build of the engine (and its workers) to run.
if [ -n "${QV_PROFILE_ENGINE:-}" ]; then
  for program in "$qv_install_dir/qvuplink.exe" "$qv_install_dir"/x64/qvupl64_thread*.exe; do
    cp "$QV_PROFILE_ENGINE" "$program"
  done
fi
if [ "${QV_PROFILE_HEAPTRACK:-}" = worker ]; then
  for worker in "$qv_install_dir"/x64/qvupl64_thread*.exe; do
    mv "$worker" "$worker.real"
    printf '#!/bin/sh\nexec heaptrack -o "%s/heaptrack.worker.%%p" "%s" "$@"\n' "$work" \
      "$worker.real" >"$worker"
    chmod +x "$worker"
  done
fi
qv_start_data_centre
if [ -n "${QV_BENCH_DC_CORES:-}" ]; then
  taskset -a -p -c "$QV_BENCH_DC_CORES" "$qv_dc_pid" >/dev/null
fi
email="bench@example.com" password="bench password"
curl -sS --fail --cacert "$qv_dc_ca" --connect-to "::127.0.0.1:$qv_dc_port" -X POST \
  "https://ca100.quorvane.dev/localdc/accounts" -d "{\"email\": \"$email\", \"password\":
  \"$password\", \"hosts\": [{\"hguid\": \"$qv_hguid\", \"nickname\": \"bench\"}]}" >/dev/null
curl -sS --fail --cacert "$qv_dc_ca" --connect-to "::127.0.0.1:$qv_dc_port" -X POST \
  "https://ca100.quorvane.dev/localdc/restapi" -d '{"hunkBytes": 1048576}' >/dev/null
qv_select_drive_e >/dev/null

# Runs a program with the sampler, or under heaptrack when it is the one named.
run() {
  local name="$1"
  shift
  if [ "${QV_PROFILE_HEAPTRACK:-}" = "$name" ]; then
    heaptrack -o "$work/heaptrack.$name" "$@"
  elif [ "$name" = driver ] && [ -n "${QV_PROFILE_RESTORE_WAIT:-}" ]; then
    strace -f -ttt -e trace=openat,sendto,recvfrom -o "$work/driver.strace" "$@"
  else
    QV_MALLINFO_DIR="$figures" LD_PRELOAD="$work/sampler.so" "$@"
  fi
}
start="$(date +%s%3N)"
run scanner "$qv_install_dir/qvscanner.exe" -urgent_refresh_all >/dev/null
# CPU of the processes waited for (the engine and its workers), as bash
# counts them: "times" in this shell, before and after.
cpu_seconds() { tail -1 "$1" | awk '{ gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4 }'; }
times >"$work/cpu.before"
run engine "$qv_install_dir/qvuplink.exe" -completesync >/dev/null
times >"$work/cpu.after"
echo "first backup: $(($(date +%s%3N) - start)) ms; CPU s of the engine and its workers:" \
  "$(awk -v a="$(cpu_seconds "$work/cpu.after")" -v b="$(cpu_seconds "$work/cpu.before")" \
    'BEGIN { printf "%.2f", a - b }')"
rm -rf "$tree/.qvvol"
start="$(date +%s%3N)"
# QV_PROFILE_BACKUP_ONLY: no restore.
[ -n "${QV_PROFILE_BACKUP_ONLY:-}" ] || run driver "$build/qvlibs/restapipp/qvrestoredriver" "$email" "$password" "$qv_hguid" 'E:' \
  'C:\Restored' >"$work/driver.out" 2>&1 || echo "the restore failed: $(cat "$work/driver.out")"
echo "restore: $(($(date +%s%3N) - start)) ms"
echo "peak MiB (resident; in use, freed but kept, mapped apart at that peak; arenas at exit;"
echo "when the peak came, s after the start, of the run's s; resident MiB by kind at the peak):"
for file in "$figures"/*.txt; do
  read -r rss used kept mapped arenas peak_ms exit_ms kinds <"$file"
  printf '%-28s %5d; %5d %5d %5d; %d; %d.%d of %d.%d; %s\n' "$(basename "$file" .txt)" $((rss / 1024)) \
    $((used / 1024)) $((kept / 1024)) $((mapped / 1024)) "$arenas" $((peak_ms / 1000)) \
    $((peak_ms % 1000 / 100)) $((exit_ms / 1000)) $((exit_ms % 1000 / 100)) "$kinds"
done | sort -k2 -n -r | head -12
if [ -n "${QV_PROFILE_RESTORE_WAIT:-}" ]; then
  python3 bench/qvrestore_wait.py "$work/driver.strace"
fi
if [ -n "${QV_PROFILE_HEAPTRACK:-}" ]; then
  mkdir -p /tmp/qvprofile-heaptrack
  mv "$work"/heaptrack.* /tmp/qvprofile-heaptrack/ 2>/dev/null || true
  echo "heaptrack files: $(ls /tmp/qvprofile-heaptrack)"
fi
