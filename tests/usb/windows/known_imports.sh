#!/usr/bin/env bash
# Every DLL a Windows program imports at start is one that Windows never searches for in the
# program's folder: a known DLL (always taken from the system folder), or the common controls, which
# the program's manifest binds to the system's side-by-side assembly. Anything else (msimg32.dll, a
# runtime DLL of the compiler) would be loaded from beside the program, where it could be planted,
# before main runs and before the DLL search is restricted.
#   known_imports.sh OBJDUMP PROGRAM.exe...
set -u
objdump=$1
shift
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11 (and the
# DLLs the loader maps itself).
known=(advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf msvcrt
  normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32 wldap32 ws2_32
  ntdll kernelbase)
status=0
for program in "$@"; do
  imports=$("$objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//')
  [ -n "$imports" ] || { echo "FAILED: no imports read from $program"; status=1; continue; }
  for dll in $imports; do
    if [[ " ${known[*]} " == *" $dll "* ]]; then
      continue
    fi
    if [ "$dll" = comctl32 ] && grep -aq "Microsoft.Windows.Common-Controls" "$program"; then
      continue
    fi
    echo "FAILED: $(basename "$program") imports $dll.dll, which Windows would look for beside the program"
    status=1
  done
  echo "$(basename "$program"): $(echo $imports | tr '\n' ' ')"
done
exit $status
