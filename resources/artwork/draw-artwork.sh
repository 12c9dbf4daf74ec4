#!/usr/bin/env bash
# Rebuilds the wizard's PNG artwork in resources/artwork/ from draw-artwork.cpp (needs Qt 6 Gui).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -fPIC "$here/draw-artwork.cpp" -o "$tmp/draw-artwork" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$tmp/draw-artwork" "$here"
