#!/usr/bin/env bash
# The Windows installer, made by `cpack -G NSIS` from the Windows build, in a fresh wine prefix: it is a
# 64-bit installer; a silent install (/S) with the tool and the simulator requested puts the programs,
# the licence and the uninstaller into Program Files, and the installed tandrel-tool.exe runs; a silent
# install without options takes the default components only; the silent uninstaller (which copies
# itself away and goes on after it was started) leaves neither folder, start-menu entry nor registry
# entry behind.
#   installer.sh WINE_ENV BUILD_DIR CPACK WIZARD   (WIZARD: yes when the build has tandrel-update.exe)
set -u
env_file=$1 build=$2 cpack=$3 wizard=$4
# shellcheck disable=SC1090
. "$env_file"

work=$(mktemp -d)
cleanup() {
  [ -d "$work/prefix" ] && WINEPREFIX="$work/prefix" "$WINESERVER" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for f in "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }
  done
  exit 1
}
command -v makensis >/dev/null || fail "makensis is missing (scripts/setup.sh installs the package nsis)"

"$cpack" -G NSIS --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
  fail "cpack -G NSIS failed"
installer=$(ls "$work"/package/tandrel-updater-*-win64.exe 2>/dev/null | head -n 1)
[ -n "$installer" ] || fail "cpack made no tandrel-updater-*-win64.exe"
file "$installer" | grep -q "PE32+ executable" || fail "not a 64-bit installer: $(file "$installer")"
version=$(basename "$installer" | sed 's/^tandrel-updater-\(.*\)-win64\.exe$/\1/')

# A prefix of its own, as a machine that never had the programs.
export WINEPREFIX="$work/prefix"
"$WINELOADER" wineboot -i > "$work/wineboot.log" 2>&1 || fail "wineboot of a fresh prefix failed"
"$WINESERVER" -w
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/Tandrel Aktualisierungsprogramm"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tandrel-updater'
wizard_link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Tandrel Aktualisierungsprogramm.lnk"

# Waits until every program of the prefix has ended (the installers and the uninstaller's copy).
settle() {
  timeout 120 "$WINESERVER" -w || fail "the prefix's programs did not end within 120 s"
}
uninstall() { # FOLDER
  local dir=$1 windows=$2
  [ -f "$dir/Deinstallieren.exe" ] || fail "no uninstaller in $dir"
  "$WINELOADER" "$windows\\Deinstallieren.exe" /S > "$work/uninstall.log" 2>&1 || fail "the uninstaller failed"
  settle
  for _ in $(seq 1 100); do
    [ -e "$dir" ] || break
    sleep 0.2
  done
  [ -e "$dir" ] && fail "$dir is still there after the uninstall: $(cd "$dir" && find . | head)"
  "$WINELOADER" reg query "$key" > "$work/reg-after.log" 2>&1 && fail "the uninstall entry is still in the registry"
  [ -e "$wizard_link" ] && fail "the start-menu entry is still there"
  return 0
}

# With the tool and the simulator requested.
"$WINELOADER" "$installer" /S /TOOL /SIM > "$work/install.log" 2>&1 || fail "the silent install failed"
settle
for f in tandrel-tool.exe tandrel-sim.exe Lizenz.txt Deinstallieren.exe; do
  [ -f "$folder/$f" ] || fail "$f was not installed into Program Files: $(ls "$folder" 2>&1)"
done
grep -q "Permission is hereby granted" "$folder/Lizenz.txt" || fail "Lizenz.txt holds no licence"
"$WINELOADER" "C:\\Program Files\\Tandrel Aktualisierungsprogramm\\tandrel-tool.exe" --version \
  > "$work/version.log" 2>&1 || fail "the installed tandrel-tool.exe --version failed"
grep -qx "tandrel-tool $version" <(tr -d '\r' < "$work/version.log") ||
  fail "the installed tool says $(cat "$work/version.log"), not $version"
"$WINELOADER" reg query "$key" /v DisplayName > "$work/reg.log" 2>&1 || fail "no uninstall entry in the registry"
if [ $wizard = yes ]; then
  [ -f "$folder/tandrel-update.exe" ] || fail "the wizard was not installed"
  [ -f "$wizard_link" ] || fail "no start-menu entry for the wizard"
fi
uninstall "$folder" 'C:\Program Files\Tandrel Aktualisierungsprogramm'

# Without options: the default components only (the wizard; the tool where there is no wizard), and
# never the simulator; /D gives another folder (without quotes, as NSIS wants it: no spaces here).
other="$drive/Tandrel-Test"
"$WINELOADER" "$installer" /S '/D=C:\Tandrel-Test' > "$work/install2.log" 2>&1 || fail "the second silent install failed"
settle
[ -f "$other/Deinstallieren.exe" ] || fail "/D was not followed: $(ls "$drive")"
[ -e "$other/tandrel-sim.exe" ] && fail "the simulator was installed without being requested"
if [ $wizard = yes ]; then
  [ -f "$other/tandrel-update.exe" ] || fail "the wizard is not installed by default"
  [ -e "$other/tandrel-tool.exe" ] && fail "the tool was installed without being requested"
else
  [ -f "$other/tandrel-tool.exe" ] || fail "without a wizard the tool is not installed by default"
fi
uninstall "$other" 'C:\Tandrel-Test'
echo "$(basename "$installer"): installed, run and uninstalled (wizard: $wizard)"
