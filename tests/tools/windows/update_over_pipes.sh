#!/usr/bin/env bash
# The Windows programs against each other under wine: tandrel-sim.exe serves a station on a named-pipe
# bus of its own, tandrel-tool.exe updates its handhelds through the Windows transport.
#   update_over_pipes.sh WINE_ENV SIM_EXE TOOL_EXE SCENARIO [PROBE_EXE]
# SCENARIO full:   an erased and an outdated handheld; update --all ends with 0, and the simulator's
#                  summary (after Ctrl+C) says both flashes equal the product data.
# SCENARIO vanish: the station leaves the bus in the middle of the update; the tool says so, ends
#                  with 1, and nothing hangs.
# SCENARIO interrupt: Ctrl+C while the first handheld's firmware is written: the tool ends with 130
#                  after it reset that handheld and restored the station's flags; the second handheld
#                  is never touched.
# SCENARIO hardstop: --json, and a second Ctrl+C while the first one's clean-up waits for answers
#                  the station drops: the tool ends at once with 130 and still leaves exactly one JSON
#                  document on standard output.
# SCENARIO close, logoff, shutdown: the same, with the console closing, the user logging off or the
#                  system shutting down instead of Ctrl+C (the event delivered as the console does,
#                  through PROBE_EXE); endsession: the session's end as Windows tells it to the
#                  windows of a program that uses user32 (instead of logoff and shutdown).
set -u
env_file=$1 sim=$2 tool=$3 scenario=$4 probe=${5:-}
# shellcheck disable=SC1090
. "$env_file"

work=$(mktemp -d)
sim_pid='' xvfb_pid=''
cleanup() {
  [ -n "$sim_pid" ] && kill -KILL "$sim_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && { "$WINESERVER" -k 2>/dev/null; kill "$xvfb_pid" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for f in "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }
  done
  exit 1
}

# The session's end is told to top-level windows, which wine makes only with a display: a virtual
# one, and a wine prefix of this run's own made with it.
if [ "$scenario" = endsession ]; then
  command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/setup.sh installs xvfb)"
  exec 8>"$work/display"
  Xvfb -displayfd 8 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
  export WINEPREFIX="$work/prefix"
  "$WINELOADER" wineboot -i > "$work/wineboot.log" 2>&1 || fail "wineboot of the prefix failed"
fi

# A bus name of this run's own: several runs (and tests) share the wine prefix.
bus="\\\\.\\pipe\\tandrel-vhid-e2e-$$-$RANDOM"

case "$scenario" in
  full) sim_args=(--handheld 9:erased --handheld 10:outdated) ;;
  vanish) sim_args=(--handheld 9:erased --vanish-after 300) ;;
  interrupt | close | logoff | shutdown | endsession) sim_args=(--handheld 9:erased --handheld 10:erased) ;;
  # The release of the lock and the reset go unanswered: the clean-up still waits when the second
  # Ctrl+C comes.
  hardstop) sim_args=(--handheld 9:erased --drop-confirm @2:F6 --drop-reply 1:F7) ;;
  *) fail "unknown scenario $scenario" ;;
esac

# The interrupted run keeps the latency model, so that it surely lasts until the Ctrl+C.
latency=(--no-latency)
[ "$scenario" != full ] && [ "$scenario" != vanish ] && latency=()
# wine64 itself, not a wrapper: the SIGINT below must reach the Windows program (wine turns it into
# Ctrl+C for a console program).
"$WINELOADER" "$sim" --bus "$bus" "${latency[@]}" "${sim_args[@]}" > "$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do
  grep -q "serving" "$work/sim.log" && break
  kill -0 "$sim_pid" 2>/dev/null || fail "tandrel-sim ended at once"
  sleep 0.1
done
grep -q "serving" "$work/sim.log" || fail "tandrel-sim did not start serving within 20 s"

start=$(date +%s)
if [ "$scenario" = interrupt ] || [ "$scenario" = hardstop ]; then
  if [ "$scenario" = hardstop ]; then
    "$WINELOADER" "$tool" --bus "$bus" --no-hidraw --yes --json update --all > "$work/tool.out" 2> "$work/tool.log" &
  else
    "$WINELOADER" "$tool" --bus "$bus" --no-hidraw --yes update --all > "$work/tool.log" 2>&1 &
  fi
  tool_pid=$!
  for _ in $(seq 1 300); do
    grep -q "\[100123/9\] Firmware: Schreiben" "$work/tool.log" && break
    sleep 0.1
  done
  grep -q "\[100123/9\] Firmware: Schreiben" "$work/tool.log" || fail "the update did not reach the firmware"
  kill -INT "$tool_pid"
  if [ "$scenario" = hardstop ]; then
    sleep 0.3
    kill -INT "$tool_pid"
  fi
  interrupted=$(date +%s)
  rc=124
  for _ in $(seq 1 100); do
    kill -0 "$tool_pid" 2>/dev/null || { wait "$tool_pid"; rc=$?; break; }
    sleep 0.1
  done
  [ $rc -ne 124 ] || { kill -KILL "$tool_pid"; fail "tandrel-tool did not end within 10 s of Ctrl+C"; }
  took=$(( $(date +%s) - interrupted ))
elif [ "$scenario" != full ] && [ "$scenario" != vanish ]; then
  [ -n "$probe" ] || fail "no console probe given for $scenario"
  event=$scenario
  timeout 120 "$WINELOADER" "$probe" --log "Z:${work//\//\\}\\tool.log" --when "[100123/9] Firmware: Schreiben" \
    --send "$event" --report "Z:${work//\//\\}\\probe.txt" -- \
    "$tool" --bus "$bus" --no-hidraw --yes update --all > "$work/probe.log" 2>&1
  rc=$?
  grep -q "events delivered: yes" "$work/probe.txt" || fail "the $event event was not delivered"
  took=$(sed -n 's/^ended after the last event: \([0-9]*\) ms/\1/p' "$work/probe.txt")
  took="$((took / 1000)).$((took % 1000 / 100))"
else
  timeout 120 "$WINELOADER" "$tool" --bus "$bus" --no-hidraw --yes update --all > "$work/tool.log" 2>&1
  rc=$?
  took=$(( $(date +%s) - start ))
  [ $rc -ne 124 ] || fail "tandrel-tool update --all did not end within 120 s"
fi

kill -INT "$sim_pid"
for _ in $(seq 1 100); do
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$sim_pid" 2>/dev/null && fail "tandrel-sim did not end within 10 s of Ctrl+C"
wait "$sim_pid"
sim_rc=$?
sim_pid=
[ $sim_rc -eq 0 ] || fail "tandrel-sim ended with $sim_rc"
grep -q "Ctrl+C, shutting down" "$work/sim.log" || fail "tandrel-sim did not see the Ctrl+C"

case "$scenario" in
  full)
    [ $rc -eq 0 ] || fail "tandrel-tool update --all ended with $rc"
    for address in 9 10; do
      grep -q "summary: handheld $address: .*firmware equals the product data, resources equal the product data" \
        "$work/sim.log" || fail "handheld $address does not hold both images"
    done
    ;;
  vanish)
    [ $rc -eq 1 ] || fail "tandrel-tool ended with $rc, expected 1"
    grep -q "getrennt" "$work/tool.log" || fail "tandrel-tool does not say that the station was removed"
    grep -q "the station has left the bus" "$work/sim.log" || fail "the station did not leave the bus"
    ;;
  hardstop)
    [ $rc -eq 130 ] || fail "tandrel-tool ended with $rc after two Ctrl+C, expected 130"
    tr -d '\r' < "$work/tool.log" | grep -qx "tandrel-tool: abgebrochen" || fail "the second Ctrl+C did not end the tool at once"
    python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(0 if d.get("exit_status") == 130 and d.get("errors") else 1)' \
      "$work/tool.out" || fail "standard output is not one JSON document with exit_status 130: $(cat "$work/tool.out")"
    ;;
  interrupt | close | logoff | shutdown | endsession)
    [ $rc -eq 130 ] || fail "tandrel-tool ended with $rc after $scenario, expected 130"
    grep -q "abgebrochen" "$work/tool.log" || fail "tandrel-tool does not say that it was interrupted"
    grep -q "auto-inform flags 0," "$work/sim.log" || fail "the station's flags were not restored"
    grep -q "summary: handheld 9: [0-9]* commands, 1 resets, .* 0 writes while unlocked" "$work/sim.log" ||
      fail "handheld 9 was not reset after the interruption"
    grep -q "summary: handheld 10: 0 commands" "$work/sim.log" || fail "handheld 10 was touched"
    ;;
esac
echo "$scenario: tandrel-tool ended with $rc after ${took} s"
cat "$work/tool.log"
grep "summary: handheld" "$work/sim.log"
