#!/usr/bin/env bash
# The demo: the simulated station with two handhelds (address 9 erased, address 10 with an outdated
# firmware) on the per-user virtual HID bus, and the wizard against it. The simulator stops when the
# wizard closes and prints what happened. Usage: scripts/run-demo.sh BUILD_DIR
set -euo pipefail

BUILD="${1:-}"
if [ -z "$BUILD" ]; then
  echo "usage: $0 BUILD_DIR   (e.g. build/default)" >&2
  exit 2
fi
SIM="$BUILD/sim/tandrel-sim"
WIZARD="$BUILD/app/tandrel-update"
for program in "$SIM" "$WIZARD"; do
  if [ ! -x "$program" ]; then
    echo "run-demo: $program is missing; build first (cmake --preset default && cmake --build --preset default)" >&2
    exit 1
  fi
done

# The wizard is a window: without a window system there is nothing to show it on.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-demo: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run-demo: the wizard needs a graphical session. Start the demo from a desktop terminal," >&2
  if command -v xvfb-run >/dev/null 2>&1; then
    echo "run-demo: or run it on a virtual display (nothing visible): xvfb-run -a bash $0 $BUILD" >&2
  fi
  echo "run-demo: to look at the pages without a display: bash scripts/screenshots.sh" >&2
  exit 1
fi

# The bus directory the wizard searches by default (the same rule as the transport's).
if [ -d "/run/user/$(id -u)" ]; then
  BUS="/run/user/$(id -u)/tandrel-vhid"
else
  BUS="/tmp/tandrel-vhid-$(id -u)"
fi

SUMMARY="$(mktemp)"
SIM_PID=""
stop_simulator() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  SIM_PID=""
}
cleanup() {
  stop_simulator
  rm -f "$SUMMARY"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Stations left behind by an earlier demo would make the wizard see two.
if compgen -G "$BUS/hid#vid_16d0&pid_04d3#*.sock" >/dev/null; then
  echo "run-demo: a station socket already exists in $BUS (another simulator running?)" >&2
fi

echo "run-demo: starting the simulated Vostrum with handheld 9 (erased) and 10 (outdated firmware)"
"$SIM" --handheld 9:erased --handheld 10:outdated >"$SUMMARY" 2>&1 &
SIM_PID=$!

# Wait (up to 10 s) until the station's socket is on the bus.
for _ in $(seq 1 100); do
  if compgen -G "$BUS/hid#vid_16d0&pid_04d3#*.sock" >/dev/null; then
    break
  fi
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    echo "run-demo: the simulator ended at once:" >&2
    cat "$SUMMARY" >&2
    exit 1
  fi
  sleep 0.1
done
if ! compgen -G "$BUS/hid#vid_16d0&pid_04d3#*.sock" >/dev/null; then
  echo "run-demo: the simulator did not put its station on $BUS" >&2
  cat "$SUMMARY" >&2
  exit 1
fi

echo "run-demo: starting the wizard; choose \"Addresse 10\" or \"Addresse 9\" on the selection page"
status=0
"$WIZARD" || status=$?

stop_simulator
echo "run-demo: simulator summary:"
cat "$SUMMARY"
exit "$status"
