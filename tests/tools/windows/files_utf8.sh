#!/usr/bin/env bash
# File names outside ASCII under wine: every file tandrel-tool.exe reads or writes by name keeps its
# name, in a folder whose name is not ASCII either ("Jürgen\Prüfung.bin"): image -o, a HEX file as
# input, handheld eeprom read -o, eeprom write --input and update --log (against tandrel-sim.exe in
# program mode), station read -o (in bootloader mode).
#   files_utf8.sh WINE_ENV SIM_EXE TOOL_EXE FIRMWARE_HEX
set -u
env_file=$1 sim=$2 tool=$3 hex=$4
# shellcheck disable=SC1090
. "$env_file"
# Wine takes the Unix side's names and arguments in the locale's encoding.
export LC_ALL=C.UTF-8

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill -KILL "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for f in "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }
  done
  echo "--- files"
  (cd "$work" && find . | LC_ALL=C.UTF-8 sort)
  exit 1
}
cd "$work" || exit 1
mkdir "Jürgen"
bus="\\\\.\\pipe\\tandrel-vhid-files-$$-$RANDOM"

tool() {
  timeout 60 "$WINELOADER" "$tool" "$@"
}
start_sim() {
  "$WINELOADER" "$sim" --bus "$bus" --no-latency "$@" > "$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 200); do
    grep -q "serving" "$work/sim.log" && return
    kill -0 "$sim_pid" 2>/dev/null || fail "tandrel-sim ended at once"
    sleep 0.1
  done
  fail "tandrel-sim did not start serving within 20 s"
}
stop_sim() {
  kill -INT "$sim_pid"
  for _ in $(seq 1 100); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$sim_pid" 2>/dev/null && fail "tandrel-sim did not end within 10 s of Ctrl+C"
  wait "$sim_pid"
  sim_pid=
}
# Only the expected names are in the folder (a wrong encoding would leave "PrÃ¼fung.bin" beside it).
only_files() {
  local want got
  want=$(printf '%s\n' "$@" | LC_ALL=C.UTF-8 sort)
  got=$(ls -A "Jürgen" | LC_ALL=C.UTF-8 sort)
  [ "$got" = "$want" ] || fail "Jürgen holds '$got', expected '$want'"
}

# image: the embedded firmware's image, then the same HEX file read by its name.
tool image --embedded -o 'Jürgen\Prüfung.bin' > image.log 2>&1 || fail "image --embedded -o ended with $?"
only_files Prüfung.bin
[ -s "Jürgen/Prüfung.bin" ] || fail "Prüfung.bin is empty"
cp "$hex" "Jürgen/Fähre.hex" || fail "cannot copy $hex"
tool image 'Jürgen\Fähre.hex' -o 'Jürgen\Fähre.bin' > image2.log 2>&1 || fail "image of Fähre.hex ended with $?"
cmp -s "Jürgen/Prüfung.bin" "Jürgen/Fähre.bin" || fail "the image of the HEX file differs from the embedded one"
grep -q "Fähre.hex" image2.log || fail "the source is not named as given"

# The handheld's EEPROM into a file and back from it.
start_sim --handheld 9:current
tool --bus "$bus" --no-hidraw handheld 9 eeprom read 0 32 -o 'Jürgen\Prüfung.eep' > eeprom-read.log 2>&1 ||
  fail "eeprom read -o ended with $?"
[ "$(stat -c %s "Jürgen/Prüfung.eep")" = 32 ] || fail "Prüfung.eep does not hold 32 bytes"
tool --bus "$bus" --no-hidraw --yes handheld 9 eeprom write 0 --input 'Jürgen\Prüfung.eep' > eeprom-write.log 2>&1 ||
  fail "eeprom write --input ended with $?"
# update --log: the handheld is current (exit status 3), its line is appended all the same.
tool --bus "$bus" --no-hidraw update 9 --log 'Jürgen\Protokoll-ä.jsonl' > update-log.log 2>&1
status=$?
[ "$status" = 3 ] || fail "update --log ended with $status"
[ "$(wc -l < "Jürgen/Protokoll-ä.jsonl")" = 1 ] || fail "Protokoll-ä.jsonl does not hold one line"
grep -q '"address":9' "Jürgen/Protokoll-ä.jsonl" || fail "the line does not name handheld 9"
stop_sim

# The station's memory from its bootloader.
start_sim --mode bootloader
tool --bus "$bus" --no-hidraw station read 0x8000 64 -o 'Jürgen\Stationsspeicher-ä.bin' > station-read.log 2>&1 ||
  fail "station read -o ended with $?"
[ "$(stat -c %s "Jürgen/Stationsspeicher-ä.bin")" = 64 ] || fail "the station's bytes are not 64"
stop_sim

only_files Prüfung.bin Fähre.hex Fähre.bin Prüfung.eep Protokoll-ä.jsonl Stationsspeicher-ä.bin
echo "every file kept its name:"
ls -l "Jürgen"
