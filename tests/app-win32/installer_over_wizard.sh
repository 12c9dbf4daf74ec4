#!/usr/bin/env bash
# The installer against what is already there, in a fresh wine prefix with a display of its own:
# - while the installed wizard runs, a silent install and a silent uninstall end with status 2 and
#   change nothing (the wizard's file, the uninstall entry and the start-menu link stay); once it has
#   ended, the same install goes through;
# - a second install finds the first (its folder, with umlauts, and its components: the tool
#   installed before is installed again without being asked for) and updates it in place;
# - the entry shows the wizard's icon;
# - an install in another folder takes over the entry and the link; the first folder's uninstaller then
#   removes its own files but leaves the entry and the link of the other install alone.
#   installer_over_wizard.sh WINE_ENV XVFB BUILD_DIR CPACK DRIVER_EXE
set -u
env_file=$1 xvfb=$2 build=$3 cpack=$4 driver=$5
# shellcheck disable=SC1090
. "$env_file"

work=$(mktemp -d)
xvfb_pid='' driver_pid=''
cleanup() {
  [ -n "$driver_pid" ] && kill -KILL "$driver_pid" 2>/dev/null
  [ -d "$work/prefix" ] && WINEPREFIX="$work/prefix" "$WINESERVER" -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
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

# A fresh prefix; its wine server ends before the display comes (a desktop made without a display
# would never show a window).
export WINEPREFIX="$work/prefix"
"$WINELOADER" wineboot -i > "$work/wineboot.log" 2>&1 || fail "wineboot of a fresh prefix failed"
"$WINESERVER" -k 2>/dev/null
"$WINESERVER" -w 2>/dev/null
exec 8>"$work/display"
"$xvfb" -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

drive="$WINEPREFIX/drive_c"
# /D must be given unquoted, which wine's command line cannot do for a folder with spaces: umlauts only.
first_win='C:\Tandrel-Größe'
first="$drive/Tandrel-Größe"
other_win='C:\Tandrel-Zweit'
other="$drive/Tandrel-Zweit"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tandrel-updater'
link="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Tandrel Aktualisierungsprogramm.lnk"
settle() {
  timeout 120 "$WINESERVER" -w || fail "the prefix's programs did not end within 120 s"
}
install() { # LOG ARGS...: a silent install; its status
  local log=$1
  shift
  "$WINELOADER" "$installer" /S "$@" > "$work/$log" 2>&1
}
location() {
  "$WINELOADER" reg query "$key" /v InstallLocation 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'
}
# Whether the entry names FOLDER. reg.exe writes in the console's code page, not UTF-8: a run of
# characters outside ASCII stands for any there.
names() {
  local pattern
  pattern=$(printf '%s' "$1" | LC_ALL=C sed 's/[^ -~]\+/*/g; s/\\/\\\\/g')
  # shellcheck disable=SC2053
  [[ $(location) == $pattern ]]
}

# The first install, with the tool, in a folder of its own (/D last).
install install1.log /TOOL "/D=$first_win" || fail "the first install failed"
settle
for f in tandrel-update.exe tandrel-tool.exe; do
  [ -f "$first/$f" ] || fail "the first install has no $f"
done
names "$first_win" || fail "the entry names $(location)"
"$WINELOADER" reg query "$key" /v DisplayIcon 2>/dev/null | tr -d '\r' | grep -q 'tandrel-update.exe",0$' ||
  fail "the entry shows no icon of the wizard: $("$WINELOADER" reg query "$key" /v DisplayIcon 2>&1)"

# The wizard runs (the driver holds it open until released).
"$WINELOADER" "$driver" hold "$first_win\\tandrel-update.exe" "Z:${work//\//\\}" > "$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 1 1200); do # generous: the first window of a fresh prefix under load
  grep -q holding "$work/driver.log" && break
  kill -0 "$driver_pid" 2>/dev/null || fail "the driver ended before the wizard was there"
  sleep 0.1
done
grep -q holding "$work/driver.log" || fail "the wizard did not appear within 120 s"
# A mark in an installed file (NSIS keeps the build's times, so a replaced file shows by its content).
echo "not replaced" >> "$first/Lizenz.txt"
echo "not replaced" >> "$first/tandrel-tool.exe" # the tool, chosen at the first install only
install install-running.log /TOOL
status=$?
[ $status -eq 2 ] || fail "the install over the running wizard ended with $status"
grep -q "not replaced" "$first/Lizenz.txt" || fail "the install over the running wizard replaced files"
# The uninstaller, waited for (_?= keeps it from copying itself away and ending at once).
"$WINELOADER" "$first_win\\Deinstallieren.exe" /S "_?=$first_win" > "$work/uninstall-running.log" 2>&1
status=$?
[ $status -eq 2 ] || fail "the uninstall while the wizard runs ended with $status"
for f in tandrel-update.exe Deinstallieren.exe; do
  [ -f "$first/$f" ] || fail "the uninstall while the wizard runs removed $f"
done
"$WINELOADER" reg query "$key" > /dev/null 2>&1 || fail "the uninstall removed the entry"
[ -f "$link" ] || fail "the uninstall removed the link"
touch "$work/release"
wait "$driver_pid" || fail "the driver found faults: $(cat "$work/driver.log")"
driver_pid=

# Now the upgrade goes through, in place: the folder of the entry, the tool again without /TOOL.
install install2.log || fail "the upgrade after the wizard's end failed"
settle
grep -q "not replaced" "$first/Lizenz.txt" && fail "the upgrade did not replace the installed files"
[ -f "$first/tandrel-tool.exe" ] || fail "the upgrade dropped the tool installed before"
grep -q "not replaced" "$first/tandrel-tool.exe" && fail "the upgrade left out the tool installed before"
[ -e "$drive/Program Files/Tandrel Aktualisierungsprogramm" ] && fail "the upgrade made a second copy"
names "$first_win" || fail "after the upgrade the entry names $(location)"

# Another folder takes over the entry; the first folder's uninstaller leaves it and the link alone.
install install3.log "/D=$other_win" || fail "the install in another folder failed"
settle
[ -f "$other/tandrel-update.exe" ] || fail "nothing was installed in $other_win"
names "$other_win" || fail "the entry names $(location), not the newer install"
"$WINELOADER" "$first_win\\Deinstallieren.exe" /S "_?=$first_win" > "$work/uninstall1.log" 2>&1 ||
  fail "the first folder's uninstaller failed"
[ -e "$first/tandrel-update.exe" ] && fail "the first folder's uninstaller left its wizard"
names "$other_win" || fail "the first folder's uninstaller removed the other install's entry"
[ -f "$link" ] || fail "the first folder's uninstaller removed the other install's link"
"$WINELOADER" "$other_win\\Deinstallieren.exe" /S "_?=$other_win" > "$work/uninstall2.log" 2>&1 ||
  fail "the other folder's uninstaller failed"
[ -e "$other/tandrel-update.exe" ] && fail "the other folder's uninstaller left its wizard"
"$WINELOADER" reg query "$key" > /dev/null 2>&1 && fail "the entry is still there after its own uninstall"
[ -e "$link" ] && fail "the link is still there after its own uninstall"
echo "installer over a running wizard and over earlier installs: as expected"
