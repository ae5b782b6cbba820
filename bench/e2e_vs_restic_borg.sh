#!/bin/bash
# The suite's backup and restore end to end beside restic and borg, on the
# same tree and the same machine: a first backup, a second one with nothing
# changed, and a restore of the whole tree to another folder.
#
#   taskset -c 2-5 bash bench/e2e_vs_restic_borg.sh [ROUNDS]
#   QV_BENCH_DC_CORES=6-7 taskset -c 2-5 bash bench/e2e_vs_restic_borg.sh [ROUNDS]
#   QV_BENCH_TOOLS="quorvane restic" bash bench/e2e_vs_restic_borg.sh 1
#
# The tools (QV_BENCH_TOOLS, all four by default):
#   quorvane     the suite, to the local data centre (tools/localdc), which
#                stands in for the maker's servers: it opens, checks and
#                stores every upload, work that is not the client's. With
#                QV_BENCH_DC_CORES it runs on those cores, apart from the
#                client's, as a remote data centre would; without it, it
#                shares the client's cores.
#   restic       restic to a repository in a local folder;
#   restic-sftp  restic to a repository behind a private sshd on 127.0.0.1
#                (its sftp backend; Debian's openssh-server run by this
#                script with its own configuration, host key and client key
#                in the work folder, on the data centre's cores when given);
#   borg         borg to a repository in a local folder;
#   quorvane-refdc  the suite as "quorvane", but to the data centre program
#                QV_LOCALDC_REFERENCE (another build's qvlocaldc), to set
#                two data centres' CPU beside each other.
# Debian packages missing for these (restic, borgbackup, openssh-server,
# openssh-client, python3) are installed first.
#
# The tree (about 1 GB: a copy of /usr/share plus incompressible files) is
# made under /tmp at run time and removed at the end. The suite backs it up
# as drive E: to the local data centre (the file list creator's pass, then
# the engine's "-completesync"). The suite restores through its restore
# library and processor as the restore client runs them (bench's driver
# program qvrestoredriver signs in, chooses drive E: in the computer's tree
# and waits for the restore to end, with the client's default settings),
# restic with "restore", borg with "extract"; each restored tree is checked
# against the original after its timing. Rounds are interleaved (suite,
# restic, restic-sftp, borg, suite, ...), each on a fresh store; each round's
# store is removed right after the round, outside its timings, and the next
# round starts once the removal has ended (the file system synced), so no
# timing shares the machine with a clean-up.
#
# Besides wall seconds, each step's CPU seconds and peak memory, measured by
# bench/qvbench_measure.py at each process's exit: for the suite the client's
# CPU (the file list creator; the engine; its upload workers; the restore
# driver) apart from the data centre's, and the peak resident memory of the
# file list creator, the engine, its largest upload worker, the restore
# driver and the data centre; for restic over sftp, the CPU of ssh (restic's
# child) is the client's and that of the sshd serving it the server's.
# Each round's figures are printed as it ends with the load average; at the
# end the minimum and the median of the rounds, the ratios to restic, and the
# same as Markdown tables for docs/benchmarks.md.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
rounds="${1:-3}"
source_tree="${QV_BENCH_SOURCE:-/usr/share}"
incompressible_mb="${QV_BENCH_INCOMPRESSIBLE_MB:-224}"
read -r -a tools <<<"${QV_BENCH_TOOLS:-quorvane restic restic-sftp borg}"
for tool in "${tools[@]}"; do
  case "$tool" in
    quorvane | restic | restic-sftp | borg) ;;
    quorvane-refdc)
      [ -x "${QV_LOCALDC_REFERENCE:-}" ] ||
        { echo "quorvane-refdc needs QV_LOCALDC_REFERENCE, a qvlocaldc program" >&2 && exit 2; }
      ;;
    *) echo "unknown tool \"$tool\" (quorvane, restic, restic-sftp, borg, quorvane-refdc)" >&2 && exit 2 ;;
  esac
done
uses() { [[ " ${tools[*]} " == *" $1 "* ]]; }

# --- Tools and programs -----------------------------------------------------
missing=()
command -v python3 >/dev/null || missing+=(python3)
if uses restic || uses restic-sftp; then
  command -v restic >/dev/null || missing+=(restic)
fi
if uses restic-sftp; then
  [ -x /usr/sbin/sshd ] || missing+=(openssh-server)
  command -v ssh >/dev/null && command -v ssh-keygen >/dev/null || missing+=(openssh-client)
fi
if uses borg; then
  command -v borg >/dev/null || missing+=(borgbackup)
fi
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if uses quorvane || uses quorvane-refdc; then
  bash scripts/install-deps
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target qvuplink qvscanner qvlocaldc qvrestoredriver \
    >/dev/null
fi
build="$repo/build/release"
source scripts/qvhostroot.sh

work="$(mktemp -d /tmp/qvbench-e2e.XXXXXX)"
# Each round's store and restored copy; emptied after every round.
stores="$work/stores"
sshd_pid=""
stop_sshd() {
  if [ -n "$sshd_pid" ]; then
    kill -TERM "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
    sshd_pid=""
  fi
}
cleanup() {
  qv_stop_data_centre
  stop_sshd
  rm -rf "$work"
}
trap cleanup EXIT

# --- The tree ---------------------------------------------------------------
tree="$work/tree"
mkdir -p "$tree/incompressible" "$stores"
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
server_cores="${QV_BENCH_DC_CORES:-the same}"
echo "tree: $tree_files files, $((tree_bytes / 1048576)) MiB; client cores: $(nproc);" \
  "rounds: $rounds; data centre and sshd cores: $server_cores; tools: ${tools[*]}"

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

# Runs a command measured: sets m_wall, m_cpu (its own CPU ms), m_children
# (that of the processes it waited for), m_peak (its own peak kB) and
# m_children_peak (the largest of theirs); see bench/qvbench_measure.py.
# With --children first, the processes it started are traced and measured
# apart (the engine's upload workers).
measured() {
  local figures="$work/figures" children=()
  [ "$1" = --children ] && children=(--children) && shift
  python3 "$repo/bench/qvbench_measure.py" "${children[@]}" "$figures" -- "$@"
  read -r m_wall m_cpu m_children m_peak m_children_peak <"$figures"
}

# CPU ms of a running process and of the children it reaped; its peak kB.
process_cpu() {
  awk '{ sub(/.*\) /, ""); print int(($12 + $13 + $14 + $15) * 1000 / ticks) }' \
    ticks="$(getconf CLK_TCK)" "/proc/$1/stat"
}
process_peak() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# Each round function prints "name=value" figures: first, second, restore
# (wall ms), stored (bytes), faults (files the restore did not bring back
# whole), the client's CPU ms of each step (first_cpu, second_cpu,
# restore_cpu), the server's where there is one (first_server_cpu,
# restore_server_cpu), and peak kB by process. Its store lives under
# $stores, which the main loop empties after the round.
suite_round() {
  local round="$stores/suite-$1" start first second restore stored answer scanner engine workers
  local email="bench@example.com" password="bench password" dc_before first_dc restore_dc
  local peak_scanner=0 peak_engine=0 peak_worker=0
  trap qv_stop_data_centre EXIT
  mkdir -p "$round"
  qv_make_host_root "$round" "$build" "$tree"
  if [ "${2:-}" = reference ]; then
    # qv_start_data_centre runs the build's data centre: a build folder
    # holding only the reference's.
    mkdir -p "$round/reference/tools/localdc"
    cp "$QV_LOCALDC_REFERENCE" "$round/reference/tools/localdc/qvlocaldc"
    qv_build="$round/reference"
  fi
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
  # One backup pass as qv_backup_pass runs it, each program measured: sets
  # pass_ms, scanner, engine and workers (CPU ms) and the peaks.
  backup_pass() {
    local start
    start="$(now_millis)"
    measured "$qv_install_dir/qvscanner.exe" -urgent_refresh_all >/dev/null
    scanner=$((m_cpu + m_children))
    peak_scanner=$((m_peak > peak_scanner ? m_peak : peak_scanner))
    measured --children "$qv_install_dir/qvuplink.exe" -completesync >/dev/null
    pass_ms=$(($(now_millis) - start))
    engine="$m_cpu"
    workers="$m_children"
    peak_engine=$((m_peak > peak_engine ? m_peak : peak_engine))
    peak_worker=$((m_children_peak > peak_worker ? m_children_peak : peak_worker))
  }
  dc_before="$(process_cpu "$qv_dc_pid")"
  backup_pass
  first="$pass_ms"
  echo "first_cpu=$((scanner + engine + workers)) first_scanner_cpu=$scanner"
  echo "first_engine_cpu=$engine first_workers_cpu=$workers"
  first_dc=$(($(process_cpu "$qv_dc_pid") - dc_before))
  backup_pass
  second="$pass_ms"
  echo "second_cpu=$((scanner + engine + workers))"
  # The drive's identity folder is the suite's own, not part of the tree.
  rm -rf "$tree/.qvvol"
  dc_before="$(process_cpu "$qv_dc_pid")"
  start="$(now_millis)"
  if ! measured "$build/qvlibs/restapipp/qvrestoredriver" "$email" "$password" "$qv_hguid" \
    'E:' 'C:\Restored' >"$work/driver.out" 2>&1; then
    echo "the suite's restore failed: $(cat "$work/driver.out")" >&2
  fi
  restore=$(($(now_millis) - start))
  restore_dc=$(($(process_cpu "$qv_dc_pid") - dc_before))
  echo "restore_cpu=$((m_cpu + m_children)) peak_driver=$m_peak"
  echo "peak_dc=$(process_peak "$qv_dc_pid")"
  qv_stop_data_centre
  # What the suite uploaded (compressed and encrypted); the data centre keeps
  # decoded copies, so its folder's size is not what the suite stored.
  stored="$(find "$qv_dc_storage/vault" -name info.json -exec cat {} + |
    grep -o '"qvff_bytes": [0-9]*' | awk '{ sum += $2 } END { print sum + 0 }')"
  faults="$(restore_faults "$qv_drive_c/Restored/E")"
  echo "first=$first second=$second restore=$restore stored=$stored faults=$faults"
  echo "first_server_cpu=$first_dc restore_server_cpu=$restore_dc"
  echo "peak_scanner=$peak_scanner peak_engine=$peak_engine peak_worker=$peak_worker"
}

# A control request to the running data centre.
dc_control() {
  curl -sS --fail --cacert "$qv_dc_ca" --connect-to "::127.0.0.1:$qv_dc_port" \
    -X POST "https://ca100.quorvane.dev/localdc/$1" -d "$2" >/dev/null
}

# --- restic's network peer: a private sshd on 127.0.0.1 ---------------------
# Run by this script as the current user, with its own configuration, host
# key, client key and known host in $work/ssh; stopped by the exit trap.
ssh_folder="$work/ssh"
ssh_config="$ssh_folder/ssh_config"
start_sshd() {
  local port i
  mkdir -p "$ssh_folder"
  ssh-keygen -q -t ed25519 -N '' -C qvbench-host -f "$ssh_folder/host_key"
  ssh-keygen -q -t ed25519 -N '' -C qvbench-client -f "$ssh_folder/client_key"
  cp "$ssh_folder/client_key.pub" "$ssh_folder/authorized_keys"
  echo "qvbench-sftp $(cat "$ssh_folder/host_key.pub")" >"$ssh_folder/known_hosts"
  # An unused port, as the kernel gives one.
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  cat >"$ssh_folder/sshd_config" <<EOF2
ListenAddress 127.0.0.1:$port
HostKey $ssh_folder/host_key
PidFile $ssh_folder/sshd.pid
AuthorizedKeysFile $ssh_folder/authorized_keys
AllowUsers $(id -un)
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
X11Forwarding no
PrintMotd no
LogLevel ERROR
Subsystem sftp /usr/lib/openssh/sftp-server
EOF2
  cat >"$ssh_config" <<EOF2
Host qvbench-sftp
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $ssh_folder/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $ssh_folder/known_hosts
  GlobalKnownHostsFile /dev/null
  HostKeyAlias qvbench-sftp
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
EOF2
  # Run as root, sshd keeps its unprivileged part in this folder, as the
  # Debian service makes it.
  [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
  /usr/sbin/sshd -D -e -f "$ssh_folder/sshd_config" 2>"$ssh_folder/sshd.log" &
  sshd_pid=$!
  if [ -n "${QV_BENCH_DC_CORES:-}" ]; then
    taskset -a -p -c "$QV_BENCH_DC_CORES" "$sshd_pid" >/dev/null
  fi
  for i in $(seq 1 100); do
    ssh -F "$ssh_config" qvbench-sftp true 2>/dev/null && return 0
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the private sshd did not answer: $(cat "$ssh_folder/sshd.log")" >&2
  return 1
}

# restic to a folder ("local") or through the sshd ("sftp").
restic_round() {
  local kind="$1" store="$stores/restic-$1-$2" restored="$stores/restic-restored"
  local start first second restore stored peak=0 server_before first_server restore_server
  local repository="$store" first_cpu second_cpu
  local -a options=()
  export RESTIC_PASSWORD="benchmark"
  if [ "$kind" = sftp ]; then
    repository="sftp:qvbench-sftp:$store"
    options=(-o "sftp.command=ssh -F $ssh_config qvbench-sftp -s sftp")
  fi
  # The sshd's CPU with that of the sessions it reaped, once they all have
  # ended (a session ends a moment after its client).
  server_cpu() {
    local i
    [ "$kind" = sftp ] || { echo 0 && return 0; }
    for i in $(seq 1 100); do
      pgrep -P "$sshd_pid" >/dev/null || break
      sleep 0.05
    done
    process_cpu "$sshd_pid"
  }
  restic "${options[@]}" init --repo "$repository" -q >/dev/null
  server_before="$(server_cpu)"
  measured restic "${options[@]}" backup --repo "$repository" -q "$tree" >/dev/null
  first="$m_wall" first_cpu=$((m_cpu + m_children)) peak="$m_peak"
  first_server=$(($(server_cpu) - server_before))
  measured restic "${options[@]}" backup --repo "$repository" -q "$tree" >/dev/null
  second="$m_wall" second_cpu=$((m_cpu + m_children)) peak=$((m_peak > peak ? m_peak : peak))
  server_before="$(server_cpu)"
  measured restic "${options[@]}" restore --repo "$repository" -q latest --target "$restored" \
    >/dev/null
  restore="$m_wall"
  restore_server=$(($(server_cpu) - server_before))
  peak=$((m_peak > peak ? m_peak : peak))
  stored="$(du -sb "$store" | cut -f1)"
  faults="$(restore_faults "$restored$tree")"
  echo "first=$first second=$second restore=$restore stored=$stored faults=$faults"
  echo "first_cpu=$first_cpu second_cpu=$second_cpu restore_cpu=$((m_cpu + m_children))"
  echo "peak_client=$peak"
  if [ "$kind" = sftp ]; then
    echo "first_server_cpu=$first_server restore_server_cpu=$restore_server"
  fi
}

borg_round() {
  local store="$stores/borg-$1" restored="$stores/borg-restored" first second restore stored
  local first_cpu second_cpu peak
  export BORG_PASSPHRASE="benchmark" BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
  export BORG_BASE_DIR="$stores/borg-home-$1"
  borg init --encryption=repokey "$store" 2>/dev/null
  measured borg create "$store::first" "$tree"
  first="$m_wall" first_cpu=$((m_cpu + m_children)) peak="$m_peak"
  measured borg create "$store::second" "$tree"
  second="$m_wall" second_cpu=$((m_cpu + m_children)) peak=$((m_peak > peak ? m_peak : peak))
  mkdir -p "$restored"
  (cd "$restored" && measured borg extract "$store::second")
  read -r restore m_cpu m_children m_peak m_children_peak <"$work/figures"
  peak=$((m_peak > peak ? m_peak : peak))
  stored="$(du -sb "$store" | cut -f1)"
  faults="$(restore_faults "$restored$tree")"
  echo "first=$first second=$second restore=$restore stored=$stored faults=$faults"
  echo "first_cpu=$first_cpu second_cpu=$second_cpu restore_cpu=$((m_cpu + m_children))"
  echo "peak_client=$peak"
}

uses restic-sftp && start_sshd

# Every round's figures by "tool:name", each a list of the rounds' values.
declare -A figures
loads=""
ms() { div "$1" 1000 | awk '{ printf "%.2f", $1 }'; }
for ((r = 1; r <= rounds; r++)); do
  for tool in "${tools[@]}"; do
    case "$tool" in
      quorvane) (suite_round "$r") >"$work/round" ;;
      quorvane-refdc) (suite_round "$r" reference) >"$work/round" ;;
      restic) (restic_round local "$r") >"$work/round" ;;
      restic-sftp) (restic_round sftp "$r") >"$work/round" ;;
      borg) (borg_round "$r") >"$work/round" ;;
    esac
    load="$(cut -d' ' -f1 /proc/loadavg)"
    figures[$tool:load]+="$load "
    declare -A got=()
    for pair in $(cat "$work/round"); do
      got[${pair%%=*}]="${pair#*=}"
      figures[$tool:${pair%%=*}]+="${pair#*=} "
    done
    printf 'round %d %-11s first %7.2f s (cpu %6.2f)  second %6.2f s (cpu %5.2f)  restore %7.2f s (cpu %6.2f)  stored %d MiB  load %s\n' \
      "$r" "$tool" "$(ms "${got[first]}")" "$(ms "${got[first_cpu]}")" "$(ms "${got[second]}")" \
      "$(ms "${got[second_cpu]}")" "$(ms "${got[restore]}")" "$(ms "${got[restore_cpu]}")" \
      "$((got[stored] / 1048576))" "$(cut -d' ' -f1-3 /proc/loadavg)"
    if [ -n "${got[first_engine_cpu]:-}" ]; then
      printf '        %-11s first backup cpu: file list creator %.2f s, engine %.2f s, workers %.2f s; restore driver %.2f s\n' \
        "" "$(ms "${got[first_scanner_cpu]}")" "$(ms "${got[first_engine_cpu]}")" \
        "$(ms "${got[first_workers_cpu]}")" "$(ms "${got[restore_cpu]}")"
    fi
    if [ -n "${got[first_server_cpu]:-}" ]; then
      printf '        %-11s server cpu: first %.2f s, restore %.2f s\n' "" \
        "$(ms "${got[first_server_cpu]}")" "$(ms "${got[restore_server_cpu]}")"
    fi
    if [ "${got[faults]}" != "0" ]; then
      echo "round $r $tool: ${got[faults]} files of the tree not restored whole" >&2
    fi
    unset got
    # The round's store goes now, untimed; the next round starts once it
    # is gone and the file system has caught up.
    rm -rf "$stores"
    mkdir "$stores"
    sync -f "$stores"
  done
done

# "min median" of a list of numbers
stat_of() {
  printf '%s\n' $1 | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print a[1], m}'
}
# "min / median" in seconds of tool's figure, or "" when it has none.
seconds_of() {
  local values="${figures[$1:$2]:-}" low median
  [ -z "$values" ] && return 0
  read -r low median < <(stat_of "$values")
  printf '%s / %s' "$(ms "$low")" "$(ms "$median")"
}
median_of() {
  local values="${figures[$1:$2]:-}" low median
  [ -z "$values" ] && echo 0 && return 0
  read -r low median < <(stat_of "$values")
  echo "$median"
}
# The largest of tool's peaks, in MiB.
peak_of() {
  local values="${figures[$1:$2]:-}"
  [ -z "$values" ] && return 0
  printf '%s\n' $values | sort -n | tail -1 | awk '{ printf "%d", ($1 + 1023) / 1024 }'
}
last_of() { printf '%s\n' ${figures[$1:$2]:-0} | tail -1; }
loads_of() { echo "${figures[$1:load]}" | sed 's/ $//; s/ /, /g'; }

echo
echo "Times (min / median of $rounds rounds; load average at the end of each round):"
echo
echo "| tool | first backup s | second (unchanged) s | restore s | stored MiB | first / restore MB/s (median) | load |"
echo "|---|---|---|---|---|---|---|"
for tool in "${tools[@]}"; do
  echo "| $tool | $(seconds_of "$tool" first) | $(seconds_of "$tool" second) |" \
    "$(seconds_of "$tool" restore) | $(($(last_of "$tool" stored) / 1048576)) |" \
    "$(div "$tree_bytes" "$(div "$(median_of "$tool" first)" 0.001)" | awk '{ printf "%.1f", $1 }') /" \
    "$(div "$tree_bytes" "$(div "$(median_of "$tool" restore)" 0.001)" | awk '{ printf "%.1f", $1 }') |" \
    "$(loads_of "$tool") |"
done
echo
echo "CPU seconds (min / median): the client's, and the server's (the data centre; the sshd)."
echo
echo "| tool | first backup client | of it: file list creator / engine / workers (median) | first backup server | second client | restore client | restore server |"
echo "|---|---|---|---|---|---|---|"
for tool in "${tools[@]}"; do
  split=""
  if [[ "$tool" == quorvane* ]]; then
    split="$(ms "$(median_of "$tool" first_scanner_cpu)") / $(ms "$(median_of "$tool" first_engine_cpu)")"
    split+=" / $(ms "$(median_of "$tool" first_workers_cpu)")"
  fi
  echo "| $tool | $(seconds_of "$tool" first_cpu) | $split | $(seconds_of "$tool" first_server_cpu) |" \
    "$(seconds_of "$tool" second_cpu) | $(seconds_of "$tool" restore_cpu) |" \
    "$(seconds_of "$tool" restore_server_cpu) |"
done
echo
echo "Peak resident memory, MiB (the largest of the rounds):"
echo
if uses quorvane || uses quorvane-refdc; then
  echo "| suite | file list creator | engine | largest upload worker | restore driver | data centre |"
  echo "|---|---|---|---|---|---|"
  for tool in quorvane quorvane-refdc; do
    uses "$tool" || continue
    echo "| $tool | $(peak_of "$tool" peak_scanner) | $(peak_of "$tool" peak_engine) |" \
      "$(peak_of "$tool" peak_worker) | $(peak_of "$tool" peak_driver) | $(peak_of "$tool" peak_dc) |"
  done
  echo
fi
for tool in restic restic-sftp borg; do
  if uses "$tool"; then
    echo "$tool: $(peak_of "$tool" peak_client) MiB (backup and restore)"
  fi
done
if uses restic; then
  echo
  for tool in "${tools[@]}"; do
    [ "$tool" = restic ] && continue
    printf 'ratio %s/restic (median): first %.2f, second %.2f, restore %.2f, stored %.2f, first CPU %.2f\n' \
      "$tool" \
      "$(div "$(median_of "$tool" first)" "$(median_of restic first)")" \
      "$(div "$(median_of "$tool" second)" "$(median_of restic second)")" \
      "$(div "$(median_of "$tool" restore)" "$(median_of restic restore)")" \
      "$(div "$(last_of "$tool" stored)" "$(last_of restic stored)")" \
      "$(div "$(median_of "$tool" first_cpu)" "$(median_of restic first_cpu)")"
  done
fi
