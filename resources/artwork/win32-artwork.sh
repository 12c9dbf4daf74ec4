#!/usr/bin/env bash
# Rebuilds the Windows face's bitmaps and icon in resources/artwork/win32/ from the PNG artwork (needs
# Qt 6 Gui).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# pkg-config prints the flags as one line of words.
read -r -a qt <<<"$(pkg-config --cflags --libs Qt6Gui)"
g++ -std=c++20 -O1 -fPIC "$here/win32-artwork.cpp" -o "$tmp/win32-artwork" "${qt[@]}"
QT_QPA_PLATFORM=offscreen "$tmp/win32-artwork" "$here"
