#!/usr/bin/env bash
# Lays out the install-files folder the installer (qvsetup -doinstall) installs
# from, out of a build folder: the programs under their installed names, the
# file-browser extension, the texts, the pictures, the icon and the licence.
#
#   bash scripts/qvinstallfiles.sh BUILD_FOLDER DESTINATION [--core]
#
# Without --core every program must have been built (the CMake target
# "installfiles" builds them and runs this); with --core the background
# programs and the installer suffice and the window programs, their texts and
# pictures are taken when built (the benchmarks install that way).
# Ends with status 1, naming what is missing, when the folder cannot be made
# whole.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ] || { [ $# -eq 3 ] && [ "$3" != "--core" ]; }; then
  echo "usage: qvinstallfiles.sh BUILD_FOLDER DESTINATION [--core]" >&2
  exit 2
fi
build="$1"
destination="$2"
core="${3:-}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
missing=()

# take SOURCE NAME [optional]: copies SOURCE to DESTINATION/NAME.
take() {
  if [ -f "$1" ]; then
    cp "$1" "$destination/$2"
  elif [ "${3:-}" = "optional" ] && [ -n "$core" ]; then
    :
  else
    missing+=("$2 (from $1)")
  fi
}

mkdir -p "$destination"
# The background programs and the installer.
take "$build/qvapps/qvsetup/qvsetup" qvsetup.exe
take "$build/qvapps/qvwarden/qvwarden" qvwarden.exe
take "$build/qvapps/qvscanner/qvscanner" qvscanner.exe
take "$build/qvapps/qvscanner/qvscanner" qvscanner64.exe
take "$build/qvapps/qvuplink/qvuplink" qvuplink.exe
take "$build/qvapps/qvuplink/qvuplink" qvuplink64.exe
# The window programs and the file-browser extension.
take "$build/qvapps/qvpanel_win32/qvpanel" qvpanel.exe optional
take "$build/qvapps/qvnotify/qvnotify" qvnotify.exe optional
take "$build/qvapps/qvrecover/qvrecover" qvrecover.exe optional
take "$build/qvapps/qvfetcher_win32/qvfetcher" qvfetcher.exe optional
take "$build/qvapps/qvshim/qvshim.so" qvshim.dll optional
# Texts, pictures, icon, licence.
take "$repo/qvapps/qvpanel_win32/qvpanel_interface.xml" qvpanel_interface.xml optional
take "$repo/qvapps/qvfetcher_win32/resources/qvfetcher_ui_strings.xml" qvfetcher_ui_strings.xml optional
take "$repo/packaging/InstallerConfig.xml" InstallerConfig.xml optional
take "$repo/packaging/license.txt" license.txt optional
if [ -f "$build/skins/skins.stamp" ]; then
  cp "$build"/skins/*.gif "$build/skins/qvlogo.ico" "$build/skins/qvnotify_icon110.png" "$destination/"
elif [ -z "$core" ]; then
  missing+=("the pictures (build the target skins)")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "qvinstallfiles: the install-files folder $destination lacks:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
