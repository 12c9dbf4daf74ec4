#!/usr/bin/env bash
# One scenario of the Windows wizard under wine: a virtual X display of its own, a wine prefix for
# programs with windows, tandrel-sim.exe serving the station on the per-user named-pipe bus (where the
# wizard looks, as on a user's machine), and tandrel-wizard-driver.exe pressing the wizard's buttons.
#   wizard_under_wine.sh WINE_ENV XVFB PREFIX SIM_EXE WIZARD_EXE DRIVER_EXE SHOT_DIR SCENARIO
# SCENARIO update:        an erased and an outdated handheld, both updated through the window; the
#                         simulator's summary says both flashes equal the product data.
# SCENARIO no-station:    the failure page without a station.
# SCENARIO vanish:        the station leaves the bus in the middle: the failure page, no hang.
# SCENARIO close-refused: closing during the update is refused with the message box.
# SCENARIO session-refused: logging off during the update is refused; the update goes on to its end.
# SCENARIO session-forced:  the session ends anyway during the update: the wizard stops the run and
#                         cleans up before it answers; the simulator's summary shows the station's flags
#                         restored, the handheld reset once and unlocked, its firmware not complete.
# SCENARIO second-start:  a second start while the wizard runs brings the first window to the front and
#                         ends; no second window.
# SCENARIO placement:     centred first, the place stored on closing (checked in wine's registry file
#                         too) and found again.
# SCENARIO dpi:           the window at 144 DPI.
# The screenshots of the window land in SHOT_DIR as PNG files.
set -u
env_file=$1 xvfb=$2 prefix=$3 sim=$4 wizard=$5 driver=$6 shots=$7 scenario=$8
# shellcheck disable=SC1090
. "$env_file"
export WINEPREFIX="$prefix"

work=$(mktemp -d)
sim_pid='' xvfb_pid=''
dpi_set=
cleanup() {
  [ -n "$sim_pid" ] && kill -KILL "$sim_pid" 2>/dev/null
  [ -n "$dpi_set" ] && "$WINELOADER" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
  "$WINESERVER" -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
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
winpath() { echo "Z:$(realpath -m "$1" | sed 's|/|\\|g')"; }

# The prefix for windowed programs, made once.
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.tandrel-ready" ]; then
    # wineboot runs without a display; the desktop it leaves behind would have none either, and the
    # first window would never show. Its wine server ends before the prefix counts as ready.
    "$WINELOADER" wineboot -i >/dev/null 2>&1 && "$WINESERVER" -k 2>/dev/null
    "$WINESERVER" -w 2>/dev/null
    [ -f "$prefix/system.reg" ] && touch "$prefix/.tandrel-ready"
  fi
) 9>"$prefix.lock"
[ -f "$prefix/.tandrel-ready" ] || fail "the wine prefix $prefix could not be made"

# A display of its own; Xvfb names the number it took.
exec 8>"$work/display"
"$xvfb" -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

case "$scenario" in
  update) sim_args=(--no-latency --handheld 9:erased --handheld 10:outdated) ;;
  vanish) sim_args=(--no-latency --handheld 9:erased --vanish-after 300) ;;
  close-refused | session-refused | session-forced) sim_args=(--handheld 9:erased) ;;
  no-station | second-start | placement | dpi) sim_args=() ;;
  *) fail "unknown scenario $scenario" ;;
esac

if [ ${#sim_args[@]} -gt 0 ]; then
  # wine64 itself, so that the SIGINT at the end reaches the simulator as Ctrl+C.
  "$WINELOADER" "$sim" "${sim_args[@]}" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 200); do
    grep -q "serving" "$work/sim.log" && break
    kill -0 "$sim_pid" 2>/dev/null || fail "tandrel-sim ended at once"
    sleep 0.1
  done
  grep -q "serving" "$work/sim.log" || fail "tandrel-sim did not start serving within 20 s"
fi

if [ "$scenario" = dpi ]; then
  dpi_set=1
  "$WINELOADER" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
    fail "cannot set the DPI"
fi

mkdir -p "$shots"
start=$(date +%s)
timeout 280 "$WINELOADER" "$driver" "$scenario" "$(winpath "$wizard")" "$(winpath "$work/shots")" \
  >"$work/driver.log" 2>&1
rc=$?
took=$(( $(date +%s) - start ))
[ $rc -ne 124 ] || fail "the driver did not end within 280 s"

if [ -n "$sim_pid" ]; then
  kill -INT "$sim_pid"
  for _ in $(seq 1 100); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$sim_pid" 2>/dev/null && fail "tandrel-sim did not end within 10 s of Ctrl+C"
  wait "$sim_pid"
  sim_pid=
fi
[ $rc -eq 0 ] || fail "the driver found faults (status $rc)"

case "$scenario" in
  update)
    for address in 9 10; do
      grep -q "summary: handheld $address: .*firmware equals the product data, resources equal the product data" \
        "$work/sim.log" || fail "handheld $address does not hold both images"
    done
    ;;
  vanish)
    grep -q "the station has left the bus" "$work/sim.log" || fail "the station did not leave the bus"
    ;;
  session-forced)
    grep -q "summary: station mode program, .*auto-inform flags 0," "$work/sim.log" ||
      fail "the station's flags were not restored"
    grep -q "summary: handheld 9: .*, 1 resets, lock time 1," "$work/sim.log" ||
      fail "the handheld was not reset once and unlocked"
    grep -q "summary: handheld 9: .*firmware equals the product data" "$work/sim.log" &&
      fail "the run was not stopped"
    ;;
  placement)
    # The values as wine keeps them on disk once its server has written the registry out.
    "$WINESERVER" -k 2>/dev/null
    "$WINESERVER" -w 2>/dev/null
    section=$(awk '/^\[Software\\\\qrn\\\\VSM_BootLoader\\\\Forms\\\\MainForm\]/{on=1; next} /^\[/{on=0} on' \
      "$prefix/user.reg")
    for value in '"Usage"="2"' '"Left"="31"' '"Top"="47"' '"Maximized"="0"'; do
      grep -qF "$value" <<<"$section" || fail "user.reg lacks $value in MainForm: $section"
    done
    grep -q '"Width"\|"Height"' <<<"$section" && fail "user.reg holds a size: $section"
    ;;
esac

# The screenshots as PNG (Python's zlib; no image library needed).
for bmp in "$work"/shots/*.bmp; do
  [ -f "$bmp" ] || continue
  python3 - "$bmp" "$shots/$(basename "${bmp%.bmp}").png" <<'PY' || fail "screenshot $(basename "$bmp")"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset, = struct.unpack_from("<I", data, 10)
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
assert bits == 24 and width > 0 and height > 0
stride = (width * 3 + 3) & ~3
rows, colours = [], set()
for y in range(height):
    start = offset + (height - 1 - y) * stride  # bottom-up
    row = data[start:start + width * 3]
    pixels = [(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]) for x in range(width)]
    colours.update(pixels)
    rows.append(b"\0" + bytes(c for p in pixels for c in p))
# A window that drew itself: many colours; the wizard's own window shows its grey header bar.
if len(colours) < 16:
    sys.exit("%s: only %d colours" % (sys.argv[1], len(colours)))
if "close-refused" not in sys.argv[1] and (128, 128, 128) not in colours:
    sys.exit("%s: no header bar" % sys.argv[1])
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
done
echo "$scenario: passed after ${took} s"
cat "$work/driver.log"
ls "$shots" 2>/dev/null | sed 's/^/screenshot: /'
