#!/usr/bin/env bash
# Builds everything with the default preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
PRESET="${TANDREL_PRESET:-default}"
cmake --preset "$PRESET" ${TANDREL_WERROR:+-DTANDREL_WERROR=ON}
cmake --build --preset "$PRESET"
ctest --preset "$PRESET" "$@"
