#!/usr/bin/env bash
# The Windows programs in a real console under wine (a pseudo terminal makes wine give them one):
# the console's input and output code pages are as before when tandrel-tool.exe or tandrel-sim.exe
# ends (normally, with an error, after Ctrl+C, after a second Ctrl+C), only a console counts as a
# terminal (NUL does not: the question needs --yes; the console does: the question is asked there),
# an update's progress on the console never shows escape sequences as text, and closing the console,
# logging off or shutting down ends tandrel-sim.exe as Ctrl+C does, and the screen shows the umlauts
# and arrows of the tool's and the simulator's texts.
#   console.sh WINE_ENV PROBE_EXE SIM_EXE TOOL_EXE
set -u
env_file=$1 probe=$2 sim=$3 tool=$4
# shellcheck disable=SC1090
. "$env_file"

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill -KILL "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  for f in "$work"/*.log "$work"/*.txt; do
    [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; }
  done
  exit 1
}
win() { # the Windows name of a file in the work folder
  echo "Z:${work//\//\\}\\$1"
}
bus="\\\\.\\pipe\\tandrel-vhid-console-$$-$RANDOM"

# Runs the probe in a console of its own, with code pages 850 and 437. ANSWER: typed into the console
# once the log (the argument after --log) asks "Fortfahren?" (empty: nothing is typed).
in_console() {
  local answer=$1
  shift
  if [ -z "$answer" ]; then
    timeout 90 script -qec "'$WINELOADER' '$probe' --code-pages 850,437 $*" /dev/null < /dev/null > /dev/null 2>&1
    return
  fi
  local keys=$work/keys log
  log=$(printf '%s\n' "$@" | sed -n '/^--log$/{n;p;q}' | tr -d "'" | sed 's/^Z://; s/\\/\//g')
  rm -f "$keys"
  mkfifo "$keys"
  (
    exec 3> "$keys"
    for _ in $(seq 1 300); do
      grep -q "Fortfahren?" "$log" 2>/dev/null && break
      sleep 0.1
    done
    printf '%b' "$answer" >&3
    sleep 5 # the console stays open until the program has read it
  ) &
  local typist=$!
  timeout 90 script -qec "'$WINELOADER' '$probe' --code-pages 850,437 $*" /dev/null < "$keys" > /dev/null 2>&1
  kill "$typist" 2>/dev/null
  wait "$typist" 2>/dev/null
}
# The report's line about the code pages after the program: as before?
restored() {
  local report=$work/$1
  [ -f "$report" ] || fail "no report $1 (the probe did not run)"
  grep -q "code pages before: in 850 out 437" "$report" || fail "$1: the console did not start with 850/437"
  grep -q "code pages after: in 850 out 437" "$report" || fail "$1: code pages not restored: $(grep after "$report")"
}
status_of() {
  sed -n 's/^exit status: //p' "$work/$1"
}

start_sim() {
  "$WINELOADER" "$sim" --bus "$bus" "$@" > "$work/sim.log" 2>&1 &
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

# Code pages at the end of each kind of ending.
in_console "" --report "'$(win version.txt)'" -- "'$tool'" --version
restored version.txt
[ "$(status_of version.txt)" = 0 ] || fail "--version ended with $(status_of version.txt)"
in_console "" --log "'$(win missing.log)'" --report "'$(win error.txt)'" -- "'$tool'" image "'$(win fehlt.hex)'"
restored error.txt
[ "$(status_of error.txt)" = 1 ] || fail "image of a missing file ended with $(status_of error.txt)"
in_console "" --log "'$(win usage.log)'" --report "'$(win usage.txt)'" -- "'$tool'" --keine-option
restored usage.txt
[ "$(status_of usage.txt)" = 2 ] || fail "an unknown option ended with $(status_of usage.txt)"

start_sim --handheld 9:erased
for sends in c c,c; do
  in_console "" --log "'$(win "ctrl-$sends.log")'" --when "'Firmware: Schreiben'" --send "$sends" \
    --report "'$(win "ctrl-$sends.txt")'" -- "'$tool'" --bus "'$bus'" --no-hidraw --yes update 9
  restored "ctrl-$sends.txt"
  [ "$(status_of "ctrl-$sends.txt")" = 130 ] || fail "Ctrl+C ($sends) ended with $(status_of "ctrl-$sends.txt")"
done
grep -q "tandrel-tool: abgebrochen" "$work/ctrl-c,c.log" || fail "the second Ctrl+C did not end the tool at once"

# The update with standard error on the console: its row redrawn there where the console takes escape
# sequences, the line log where it shows them as text (wine's); never a sequence on the screen, the
# result standing at the end, and the console's mode as before.
in_console "" --screen "'$(win compact-screen.txt)'" --report "'$(win compact.txt)'" -- \
  "'$tool'" --bus "'$bus'" --no-hidraw update 9
[ "$(status_of compact.txt)" = 0 ] || fail "the update on the console ended with $(status_of compact.txt)"
grep -q $'\033' "$work/compact-screen.txt" && fail "escape sequences shown as text on the console"
grep -q '^\[100123/9\] aktualisiert: ' "$work/compact-screen.txt" || fail "no result on the console"
grep -Eq '^virtual terminal before: (-?[0-9]) after: \1$' "$work/compact.txt" ||
  fail "the console's mode changed: $(grep 'virtual terminal' "$work/compact.txt")"

# Umlauts and arrows as the console shows them, read back from its screen: a text that reached the
# console in pieces split inside a character shows garbage there. The screen's rows are joined first
# (a long line wraps at the console's width; a word never holds a space that the row's end lost).
on_screen() {
  local screen=$work/$1
  shift
  for word in "$@"; do
    tr -d '\n' < "$screen" | grep -qF "$word" || fail "$(basename "$screen") does not show '$word'"
  done
}
on_screen compact-screen.txt "Überprüfen" "→" "Ressourcen"
in_console "" --screen "'$(win help-screen.txt)'" --report "'$(win help.txt)'" -- "'$tool'" --help
on_screen help-screen.txt "Werkzeug" "für" "nötig" "Rückfragen" "Gerätepfad"
in_console "" --screen "'$(win devices-screen.txt)'" --report "'$(win devices.txt)'" -- \
  "'$tool'" --bus "'$bus'" --no-hidraw devices
on_screen devices-screen.txt "gültig" "Vostrum"
in_console "" --screen "'$(win sim-help-screen.txt)'" --report "'$(win sim-help.txt)'" -- "'$sim'" --help
on_screen sim-help-screen.txt "Zustellbestätigung" "verlässt"

# Only a console is a terminal: from NUL the question needs --yes (status 2); in the console it is
# asked and answered there ("n": nothing changed, status 1).
in_console "" --stdin NUL --log "'$(win from-nul.log)'" --report "'$(win from-nul.txt)'" -- \
  "'$tool'" --bus "'$bus'" --no-hidraw station serial --set 100200
[ "$(status_of from-nul.txt)" = 2 ] || fail "the question from NUL ended with $(status_of from-nul.txt)"
grep -q "Ohne Terminal ist dafür --yes nötig" "$work/from-nul.log" || fail "no --yes hint with NUL as input"
in_console 'n\r' --log "'$(win asked.log)'" --report "'$(win asked.txt)'" -- \
  "'$tool'" --bus "'$bus'" --no-hidraw station serial --set 100200
[ "$(status_of asked.txt)" = 1 ] || fail "the question in the console ended with $(status_of asked.txt)"
grep -q "Fortfahren? \[j/N\]" "$work/asked.log" || fail "the question was not asked in the console"
grep -q "Abgebrochen, nichts wurde geändert" "$work/asked.log" || fail "the answer n was not taken"
stop_sim
grep -q "serial number 100200" "$work/sim.log" && fail "the serial number was changed"

# tandrel-sim: its code pages after Ctrl+C, and the console's end (closing, logging off, shutting
# down) ends it as Ctrl+C does, with its summary, at once.
for event in c close logoff shutdown; do
  in_console "" --log "'$(win "sim-$event.log")'" --when serving --send "$event" --report "'$(win "sim-$event.txt")'" \
    -- "'$sim'" --bus "'$bus-$event'" --no-latency
  restored "sim-$event.txt"
  [ "$(status_of "sim-$event.txt")" = 0 ] || fail "tandrel-sim ended with $(status_of "sim-$event.txt") after $event"
  grep -q "shutting down" "$work/sim-$event.log" || fail "tandrel-sim did not shut down after $event"
  grep -q "summary: station" "$work/sim-$event.log" || fail "tandrel-sim printed no summary after $event"
  took=$(sed -n 's/^ended after the last event: \([0-9]*\) ms/\1/p' "$work/sim-$event.txt")
  [ "$took" -lt 1500 ] || fail "tandrel-sim took $took ms to end after $event"
done
for f in "$work"/sim-*.txt; do echo "$(basename "$f" .txt): $(grep "ended after" "$f")"; done
echo "code pages restored after every ending; NUL is no terminal, the console is; the console's end stops tandrel-sim"
