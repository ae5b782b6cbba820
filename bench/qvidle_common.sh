# Shared by the idle benchmarks bench/qvwarden_idle.sh and bench/qvpanel_idle.sh
# (sourced, not run, from the repository's root):
#
#   qv_idle_build TARGET...     the build of QV_BENCH_PRESET (default release)
#                               with the targets made, or the build folder
#                               QV_BENCH_BUILD as it is; sets qv_idle_build_dir
#   qv_idle_start_reference     starts a process that wakes once a second and
#                               does nothing else; sets qv_idle_reference
#   qv_idle_cpu_ticks PID       the processor time (user and system, in clock
#                               ticks) of a process so far
#   qv_idle_summary             "min M, median N" of the numbers on its input
#   qv_idle_host_root WORK BUILD
#                               the sandbox host root (scripts/qvhostroot.sh)
#                               with drive E: selected and backups only when
#                               asked for, so nothing starts by itself

qv_idle_build() {
  if [ -n "${QV_BENCH_BUILD:-}" ]; then
    qv_idle_build_dir="$QV_BENCH_BUILD"
    return
  fi
  local preset="${QV_BENCH_PRESET:-release}"
  bash scripts/install-deps
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target "$@" >/dev/null
  qv_idle_build_dir="$(pwd)/build/$preset"
}

qv_idle_start_reference() {
  bash -c 'exec 3<> <(:); while ! read -r -t 1 -u 3; do :; done' &
  qv_idle_reference=$!
}

qv_idle_cpu_ticks() {
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}

qv_idle_summary() {
  sort -g | awk '{ v[NR] = $1 } END { printf "min %.3f, median %.3f", v[1], v[int((NR + 1) / 2)] }'
}

qv_idle_host_root() {
  qv_make_host_root "$1" "$2" "$1/host/drives/E"
  qv_select_drive_e
  sed -i 's|<do_backup |<do_backup backup_schedule_type="only_when_click_backup_now" |' \
    "$qv_data_dir/qvinfo.xml"
}
