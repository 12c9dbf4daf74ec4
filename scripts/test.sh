#!/usr/bin/env bash
# Builds everything with the default preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
PRESET="${TANDREL_PRESET:-default}"
# TANDREL_WERROR=1 makes warnings errors (CI); TANDREL_CMAKE_ARGS passes further cache settings.
# shellcheck disable=SC2086
cmake --preset "$PRESET" ${TANDREL_WERROR:+-DTANDREL_WERROR=ON} ${TANDREL_CMAKE_ARGS:-}
cmake --build --preset "$PRESET"
# The tests run side by side, one per processor unless CTEST_PARALLEL_LEVEL says otherwise (a test
# preset cannot say "every processor" to CMake 3.25; a -j among the arguments wins over this one).
ctest --preset "$PRESET" -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
# The VM test bed (Debian's kernel in QEMU, the real hidraw driver) belongs to "every test"; it is
# left out when ctest was given arguments of its own (a filter) or another preset was chosen.
if [ "$PRESET" = default ] && [ $# -eq 0 ]; then
  ctest --preset vm
fi
