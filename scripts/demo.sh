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
# Until the wizard exists: build the handheld image from the embedded firmware and summarise it.
exec build/default/tools/tandrel-image --summary
