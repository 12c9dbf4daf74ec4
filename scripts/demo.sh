#!/usr/bin/env bash
# The main job: builds the programs and runs the wizard against the simulated station.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
if [ -x build/default/app/tandrel-update ] && [ -x build/default/sim/tandrel-sim ]; then
  exec bash scripts/run-demo.sh build/default
fi
# Without the wizard (no Qt): list the stations the command line sees.
exec build/default/tools/tandrel-tool devices
