#!/usr/bin/env bash
# Renders every page of the wizard (and the failure and success presentations) to PNG files in
# screenshots/, offscreen: no display needed. Usage: scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build/default}"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  if [ "$BUILD" = build/default ]; then
    cmake --preset default >/dev/null
  else
    echo "screenshots: $BUILD is not a configured build directory" >&2
    exit 1
  fi
fi
cmake --build "$BUILD" --target tandrel-screenshots
rm -rf screenshots
mkdir -p screenshots
QT_QPA_PLATFORM=offscreen "$BUILD/app/tandrel-screenshots" screenshots
