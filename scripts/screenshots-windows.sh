#!/usr/bin/env bash
# Renders every page of the Windows wizard (tandrel-update.exe) under wine on a virtual display to PNG
# files in screenshots-win32/, by running its scenarios (the Windows build must be configured:
# cmake --preset windows). Usage: scripts/screenshots-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build/windows
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  echo "screenshots-windows: configure the Windows build first (cmake --preset windows)" >&2
  exit 1
fi
cmake --build "$BUILD" --target tandrel-update tandrel-wizard-driver tandrel-sim
rm -rf "$BUILD/screenshots-win32"
ctest --test-dir "$BUILD" -L '^app-win32$' --output-on-failure
rm -rf screenshots-win32
cp -r "$BUILD/screenshots-win32" screenshots-win32
ls screenshots-win32
