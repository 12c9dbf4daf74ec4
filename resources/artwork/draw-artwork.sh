#!/usr/bin/env bash
# Rebuilds the wizard's PNG artwork in resources/artwork/ from draw-artwork.cpp (needs Qt 6 Gui).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# pkg-config prints the flags as one line of words.
read -r -a qt <<<"$(pkg-config --cflags --libs Qt6Gui)"
g++ -std=c++20 -O1 -fPIC "$here/draw-artwork.cpp" -o "$tmp/draw-artwork" "${qt[@]}"
QT_QPA_PLATFORM=offscreen "$tmp/draw-artwork" "$here"
