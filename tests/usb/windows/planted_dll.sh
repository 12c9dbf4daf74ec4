#!/usr/bin/env bash
# A hid.dll planted beside the Windows programs is not loaded: the programs take hid.dll from the
# system folder and restrict every later DLL search to it.
#   planted_dll.sh WINE_ENV PLANTED_DLL PROBE_EXE TOOL_EXE
set -u
env_file=$1 planted=$2 probe=$3 tool=$4
# shellcheck disable=SC1090
. "$env_file"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
cp "$planted" "$work/hid.dll"
cp "$probe" "$work/dll_search_probe.exe"
cp "$tool" "$work/tandrel-tool.exe"
marker="$work/planted-hid-dll-ran"

# The case itself: without the restriction, wine (like Windows) takes the DLL from the program's
# folder. Otherwise this test could not see the fault it is about.
"$WINELOADER" "$work/dll_search_probe.exe" plain > "$work/plain.log" 2>&1
cat "$work/plain.log"
[ -e "$marker" ] || fail "the planted hid.dll was not loaded even without the restriction: the test shows nothing"
rm -f "$marker"

"$WINELOADER" "$work/dll_search_probe.exe" restricted > "$work/restricted.log" 2>&1 ||
  fail "the probe failed: $(cat "$work/restricted.log")"
cat "$work/restricted.log"
[ -e "$marker" ] && fail "after RestrictDllSearch a load by bare name still took the planted hid.dll"
grep -qi 'system32\\hid.dll' "$work/restricted.log" || fail "hid.dll did not come from the system folder"

# The tool lists the system's HID devices (it binds hid.dll for that) without the planted one.
"$WINELOADER" "$work/tandrel-tool.exe" devices > "$work/tool.log" 2>&1
rc=$?
cat "$work/tool.log"
[ -e "$marker" ] && fail "tandrel-tool devices loaded the planted hid.dll"
[ $rc -eq 0 ] || fail "tandrel-tool devices ended with $rc"
echo "the planted hid.dll was loaded only by the unrestricted probe"
