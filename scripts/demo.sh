#!/usr/bin/env bash
# The main job: builds the programs and runs the wizard against the simulated station. Installs only
# what the programs need (no test libraries, no VM bed, no Windows tool chain) and builds them without
# the tests, in build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
cmake --preset demo >/dev/null
cmake --build --preset demo
if [ -x build/demo/app/tandrel-update ] && [ -x build/demo/sim/tandrel-sim ]; then
  exec bash scripts/run-demo.sh build/demo
fi
# Without the wizard (no Qt): list the stations the command line sees.
exec build/demo/tools/tandrel-tool devices
