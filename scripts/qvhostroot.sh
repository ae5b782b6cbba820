# Shared by scripts/demo and bench/e2e_vs_restic_borg.sh (sourced, not run):
# a sandbox host root with the suite installed, the local data centre, and
# drive E: selected for backup.
#
#   qv_make_host_root WORK BUILD DRIVE_E    host root in WORK/host; drive E: is
#                                           the host folder DRIVE_E; the programs
#                                           of the build folder BUILD installed
#   qv_install_with_installer EMAIL PASSWORD
#                                           in place of the programs put there by
#                                           qv_make_host_root: the installer
#                                           (qvsetup) installs the build's programs
#                                           from the install-files folder that
#                                           scripts/qvinstallfiles.sh lays out
#                                           (every program built), creating
#                                           the account EMAIL at the running data
#                                           centre, and starts the service; sets
#                                           qv_hguid and qv_service_pid
#   qv_start_data_centre                    qvlocaldc on an ephemeral port
#   qv_stop_data_centre                     SIGTERM and wait (safe to repeat)
#   qv_select_drive_e [SETTINGS]            volume identity for E: and the
#                                           settings file selecting it (only E:),
#                                           upload speed not capped, four upload
#                                           workers (SETTINGS: extra elements
#                                           inside "do_backup"); the installer's
#                                           settings file keeps every other
#                                           element (language, file sets,
#                                           preferences, excluded file types);
#                                           without one (no installer ran) a
#                                           file with just these is written
#   qv_set_attribute ELEMENT NAME VALUE     sets the attribute of the element in
#                                           the settings file (added when missing)
#   qv_backup_pass                          the file list creator's pass, then
#                                           the engine's "-completesync"
#   qv_start_service                        registers and starts the background
#                                           service (the sandbox's service
#                                           manager) and waits for its first
#                                           heartbeat; sets qv_service_pid
#   qv_stop_service                         stops it (safe to repeat)
#
# Sets and exports QV_HOST_ROOT; sets qv_work, qv_build, qv_drive_c,
# qv_drive_e, qv_install_dir, qv_data_dir, qv_hguid, qv_dc_pid, qv_dc_port,
# qv_dc_storage, qv_dc_ca.

qv_make_host_root() {
  qv_work="$1"
  qv_build="$2"
  qv_drive_e="$3"
  local repo
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  export QV_HOST_ROOT="$qv_work/host"
  qv_drive_c="$QV_HOST_ROOT/drives/C"
  qv_install_dir="$qv_drive_c/Program Files/Quorvane"
  qv_data_dir="$qv_drive_c/ProgramData/Quorvane/qvdata"
  mkdir -p "$qv_drive_c/Users" "$qv_drive_c/Windows/Temp" "$qv_drive_e" "$qv_install_dir/x64"
  # The folders the installer makes in the data folder.
  local folder
  for folder in qvbackup qvfilechanges qvscanners qvflags qvlogs qvnotifications qvreports \
    qvthread qvupdates; do
    mkdir -p "$qv_data_dir/$folder"
  done
  cat >"$QV_HOST_ROOT/drives.json" <<EOF2
{"drives": [
  {"letter": "C", "path": "$qv_drive_c", "type": "fixed", "fileSystem": "NTFS",
   "readOnly": false, "label": "Local Disk", "serial": 469827297},
  {"letter": "E", "path": "$qv_drive_e", "type": "fixed", "fileSystem": "NTFS",
   "readOnly": false, "label": "Data", "serial": 758181602}
]}
EOF2
  cat >"$QV_HOST_ROOT/knownfolders.json" <<EOF2
{"ProgramData": {"windows": "C:\\\\ProgramData", "host": "$qv_drive_c/ProgramData"},
 "ProgramFiles": {"windows": "C:\\\\Program Files", "host": "$qv_drive_c/Program Files"},
 "Users": {"windows": "C:\\\\Users", "host": "$qv_drive_c/Users"},
 "Temp": {"windows": "C:\\\\Windows\\\\Temp", "host": "$qv_drive_c/Windows/Temp"},
 "Windows": {"windows": "C:\\\\Windows", "host": "$qv_drive_c/Windows"}}
EOF2
  echo "{}" >"$QV_HOST_ROOT/registry.json"

  # The programs under their Windows names, the engine also as its workers.
  cp "$qv_build/qvapps/qvuplink/qvuplink" "$qv_install_dir/qvuplink.exe"
  cp "$qv_build/qvapps/qvscanner/qvscanner" "$qv_install_dir/qvscanner.exe"
  local i
  for i in 00 01 02 03; do
    cp "$qv_build/qvapps/qvuplink/qvuplink" "$qv_install_dir/x64/qvupl64_thread$i.exe"
  done
  # The background service, when the build made it.
  if [ -x "$qv_build/qvapps/qvwarden/qvwarden" ]; then
    cp "$qv_build/qvapps/qvwarden/qvwarden" "$qv_install_dir/qvwarden.exe"
  fi
  qv_hguid="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  echo "<contents hguid=\"$qv_hguid\" cluster_num=\"100\" qvcaurl=\"https://ca100.quorvane.dev/\" />" \
    >"$qv_install_dir/qvinstall.xml"
  # The data centre's public key, which the suite encrypts for.
  openssl rsa -in "$repo/tools/localdc/keys/dev-datacentre-private.pem" -pubout \
    -out "$qv_install_dir/userPub.pem" 2>/dev/null
}

qv_install_with_installer() {
  local files="$qv_drive_c/Windows/Temp/qvifilesdir" answer repo
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  # A computer the suite was never installed on.
  rm -rf "$qv_install_dir" "$(dirname "$qv_data_dir")" "$files"
  bash "$repo/scripts/qvinstallfiles.sh" "$qv_build" "$files" || return 1
  if ! answer="$("$files/qvsetup.exe" -doinstall 'C:\Windows\Temp\qvifilesdir' -nogui \
    -createaccount "$1" "$2" 2>&1)"; then
    echo "the installer did not install the suite: $answer" >&2
    return 1
  fi
  qv_hguid="$(sed -n 's/.*hguid="\([0-9a-f]*\)".*/\1/p' "$qv_install_dir/qvinstall.xml")"
  qv_service_pid="$(cat "$QV_HOST_ROOT/services/qvwarden.pid")"
}

qv_start_data_centre() {
  local repo ready_line
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  qv_dc_storage="$qv_work/dc/storage"
  qv_dc_ca="$qv_work/dc/certs/ca.crt"
  bash "$repo/tools/localdc/make-certs" "$qv_work/dc/certs" >/dev/null
  rm -f "$qv_work/dc/ready"
  mkfifo "$qv_work/dc/ready"
  "$qv_build/tools/localdc/qvlocaldc" --storage "$qv_dc_storage" --certs "$qv_work/dc/certs" \
    --quiet >"$qv_work/dc/ready" 2>"$qv_work/dc/qvlocaldc.log" &
  qv_dc_pid=$!
  read -r ready_line <"$qv_work/dc/ready"
  qv_dc_port="${ready_line##*:}"
  echo "{\"trusted_ca_file\": \"$qv_dc_ca\", \"connect_to\": {\"*\": \"127.0.0.1:$qv_dc_port\"}}" \
    >"$QV_HOST_ROOT/network.json"
}

qv_stop_data_centre() {
  if [ -n "${qv_dc_pid:-}" ]; then
    kill -TERM "$qv_dc_pid" 2>/dev/null || true
    wait "$qv_dc_pid" 2>/dev/null || true
    qv_dc_pid=""
  fi
}

qv_select_drive_e() {
  local answer vguid settings="$qv_data_dir/qvinfo.xml" extra="${1:-}"
  answer="$("$qv_install_dir/qvscanner.exe" -assignvolumeguid 'E:\')"
  vguid="$(printf '%s\n' "$answer" | sed -n 's/.*vGuid: \(v[0-9a-f]*\).*/\1/p')"
  if [ -z "$vguid" ]; then
    echo "could not give drive E: its volume identity: $answer" >&2
    return 1
  fi
  if [ ! -f "$settings" ]; then
    cat >"$settings" <<EOF2
<contents>
<hard_drives_to_backup>
<qvvolume qvVolumeGuid="$vguid" mountPointPath="E:\\" />
</hard_drives_to_backup>
<do_backup max_filesize_mb="4000" net_throttle="100" num_backup_threads="4">
${1:-}</do_backup>
</contents>
EOF2
    return 0
  fi
  # The installer's settings: only the selection changes, as the control
  # panel's drive choice changes it (the drive block, the watched mount
  # points and the drives' folder filters), and the upload limits.
  if ! grep -q '<hard_drives_to_backup>' "$settings" || ! grep -q '</do_backup>' "$settings"; then
    echo "the settings file $settings has no drive block or no backup element" >&2
    return 1
  fi
  if [ -n "$extra" ] && [ "${extra: -1}" != $'\n' ]; then
    extra+=$'\n'
  fi
  QV_DRIVES="    <qvvolume qvVolumeGuid=\"$vguid\" mountPointPath=\"E:\\\" />" \
    QV_FILTERS="    <qvdirfilter dir=\"e:\\\" whichfiles=\"all\" /> 
$extra" awk '
    /<hard_drives_to_backup>/ { print; print ENVIRON["QV_DRIVES"]; inside = 1; next }
    /<\/hard_drives_to_backup>/ { inside = 0; print; next }
    inside { next }
    /<qvdirfilter dir="[A-Za-z]:\\/ { next }
    /<\/do_backup>/ { printf "%s", ENVIRON["QV_FILTERS"] }
    { print }
  ' "$settings" >"$settings.tmp" && mv "$settings.tmp" "$settings"
  qv_set_attribute mountpoints mountpoints_to_watch 'E:\'
  qv_set_attribute do_backup max_filesize_mb 4000
  qv_set_attribute do_backup net_throttle 100
  qv_set_attribute do_backup net_auto_throttle false
  qv_set_attribute do_backup num_backup_threads 4
}

qv_set_attribute() {
  local element="$1" name="$2" value="$3" settings="$qv_data_dir/qvinfo.xml"
  value="${value//\\/\\\\}"
  value="${value//|/\\|}"
  value="${value//&/\\&}"
  if grep -q "<$element [^>]*\b$name=\"" "$settings"; then
    sed -i -E "s|(<$element [^>]*\b$name=\")[^\"]*\"|\1$value\"|" "$settings"
  else
    sed -i -E "s|<$element |<$element $name=\"$value\" |" "$settings"
  fi
}

qv_backup_pass() {
  "$qv_install_dir/qvscanner.exe" -urgent_refresh_all && "$qv_install_dir/qvuplink.exe" -completesync
}

qv_start_service() {
  local i
  "$qv_install_dir/qvwarden.exe" -make_into_service >/dev/null
  "$qv_install_dir/qvwarden.exe" -start_service >/dev/null
  for i in $(seq 1 300); do
    [ -e "$qv_data_dir/qvreports/qvwarden_heartbeat.txt" ] && break
    sleep 0.1
  done
  if [ ! -e "$qv_data_dir/qvreports/qvwarden_heartbeat.txt" ]; then
    echo "the background service did not start; see $qv_data_dir/qvlogs/qvwarden" >&2
    return 1
  fi
  qv_service_pid="$(cat "$QV_HOST_ROOT/services/qvwarden.pid")"
}

qv_stop_service() {
  if [ -n "${qv_service_pid:-}" ]; then
    "$qv_install_dir/qvwarden.exe" -stop_service >/dev/null 2>&1 || true
    qv_service_pid=""
  fi
}
