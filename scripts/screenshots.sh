#!/usr/bin/env bash
# Renders every page of the wizard (and the failure and success presentations) to PNG files in
# screenshots/, offscreen: no display needed. Usage: scripts/screenshots.sh [BUILD_DIR]
# Without BUILD_DIR: build/default when the tests were built there, else the demo's build/demo (which
# needs only the demo's packages).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-}"
if [ -z "$BUILD" ]; then
  BUILD=build/demo
  [ -f build/default/CMakeCache.txt ] && BUILD=build/default
fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  if [ "$BUILD" = build/default ] || [ "$BUILD" = build/demo ]; then
    cmake --preset "${BUILD#build/}" >/dev/null
  else
    echo "screenshots: $BUILD is not a configured build directory" >&2
    exit 1
  fi
fi
cmake --build "$BUILD" --target tandrel-screenshots
rm -rf screenshots
mkdir -p screenshots
QT_QPA_PLATFORM=offscreen "$BUILD/app/tandrel-screenshots" screenshots
