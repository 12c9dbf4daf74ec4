#!/bin/sh
# /init of the VM test bed (tests/vm/run-vm-test.sh builds the initramfs around it and boots it).
#
# Loads the kernel's HID drivers, starts systemd-udevd with the stock rules and ours, and runs each
# check as one step against the real hid, uhid, hid-generic and hidraw drivers. The serial console
# carries the report, one line per step and a final marker, which the host turns into its result:
#
#   VMTEST BEGIN <step>
#   VMTEST PASS <step> <seconds> s      or      VMTEST FAIL <step> (exit <code>)
#   VMTEST INFO <figure measured>
#   VMTEST END passed=<n> failed=<n>
#
# A step runs in a subshell with errexit and pipefail, so its first failing command fails it;
# programs a step needs in the background are started and stopped by the main shell around it.

/bin/busybox --install -s
export PATH=/opt/tandrel/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs tmpfs /tmp
exec </dev/console >/dev/console 2>&1

uptime_s() { cut -d' ' -f1 /proc/uptime; }
echo "VMTEST INFO kernel booted to /init in $(uptime_s) s"

passed=0
failed=0
step() {
    name=$1
    shift
    echo "VMTEST BEGIN $name"
    t0=$(uptime_s)
    (
        set -e -o pipefail
        "$@"
    )
    rc=$?
    if [ $rc -eq 0 ]; then
        passed=$((passed + 1))
        echo "VMTEST PASS $name $(awk -v a="$t0" -v b="$(uptime_s)" 'BEGIN { printf "%.2f", b - a }') s"
    else
        failed=$((failed + 1))
        echo "VMTEST FAIL $name (exit $rc)"
    fi
}

# Background programs: start_bg NAME COMMAND... and stop_bg NAME, which sends SIGTERM, waits (at
# most 10 s, then SIGKILL) and leaves the exit code in /run/NAME.rc and the output in /tmp/NAME.log.
start_bg() {
    name=$1
    shift
    "$@" >"/tmp/$name.log" 2>&1 &
    echo $! >"/run/$name.pid"
}
stop_bg() {
    pid=$(cat "/run/$1.pid" 2>/dev/null) || return 0
    kill -TERM "$pid" 2>/dev/null
    (sleep 10 && kill -KILL "$pid" 2>/dev/null) &
    watchdog=$!
    wait "$pid"
    echo $? >"/run/$1.rc"
    kill "$watchdog" 2>/dev/null
    rm -f "/run/$1.pid"
    sed "s/^/[$1] /" "/tmp/$1.log"
}

# Runs a program, shows its output, copies the lines that start with the given word as figures.
run_shown() {
    word=$1
    shift
    rc=0
    "$@" >/tmp/run.log 2>&1 || rc=$?
    cat /tmp/run.log
    sed -n "s/^$word: /VMTEST INFO /p" /tmp/run.log
    return $rc
}

# ---- steps ----

modules() {
    # hid-generic binds the device; without a driver bound hidraw makes no node.
    for m in hid uhid hid-generic; do
        modprobe "$m"
    done
    for m in hid uhid hid_generic; do
        grep -q "^$m " /proc/modules
    done
    [ -c /dev/uhid ]
}

udev() {
    /lib/systemd/systemd-udevd --daemon
    udevadm control --ping --timeout=30
    udevadm settle --timeout=30
}

# A device comes up when it is listed by the transport and udev has finished with its events.
wait_node() {
    node=$(vm-hidraw-check wait "$@" --timeout 10000)
    udevadm settle --timeout=30
    [ -c "$node" ]
    echo "$node"
}

station_node() {
    node=$(wait_node)
    echo "$node" >/run/station.node
    echo "station node $node"
    grep -x 'HID_ID=0003:000016D0:000004D3' "/sys/class/hidraw/${node#/dev/}/device/uevent"
    udevadm info --query=property --name="$node" | tee /tmp/station.props
}

station_uaccess() {
    node=$(cat /run/station.node)
    # Our rule tags the station's node; 73-seat-late.rules turns the tag into the seat user's access.
    grep -q '^TAGS=.*:uaccess:' /tmp/station.props
    grep -q '^CURRENT_TAGS=.*:uaccess:' /tmp/station.props
    ls -l "$node"
}

foreign_untagged() {
    node=$(wait_node --vid 046d --pid c52b)
    echo "foreign node $node"
    grep -x 'HID_ID=0003:0000046D:0000C52B' "/sys/class/hidraw/${node#/dev/}/device/uevent"
    udevadm info --query=property --name="$node" | tee /tmp/foreign.props
    if grep -q '^TAGS=.*:uaccess:' /tmp/foreign.props; then
        echo "a device of another vendor got the uaccess tag"
        return 1
    fi
    # The station is still the only device the transport takes for a station.
    [ "$(vm-hidraw-check wait --timeout 1000)" = "$(cat /run/station.node)" ]
}

station_exchange() {
    run_shown exchange vm-hidraw-check exchange "$(cat /run/station.node)" \
        --name "Vostrum Zentrale" --serial VS-VM-1
}

probe_stopped() {
    for p in probe-station probe-foreign; do
        [ "$(cat /run/$p.rc)" = 0 ]
        grep -q 'unplugged after' "/tmp/$p.log"
    done
    # The nodes went with the devices.
    [ -z "$(ls /sys/class/hidraw)" ]
}

# The simulated station on the kernel's path: tandrel-sim --uhid (started by the main shell).
sim_node() {
    node=$(wait_node)
    echo "$node" >/run/sim.node
    echo "simulated station node $node"
    grep -x 'HID_ID=0003:000016D0:000004D3' "/sys/class/hidraw/${node#/dev/}/device/uevent"
    udevadm info --query=property --name="$node" | tee /tmp/sim.props
    grep -q '^CURRENT_TAGS=.*:uaccess:' /tmp/sim.props
}

tool_devices() {
    node=$(cat /run/sim.node)
    tandrel-tool --no-virtual-bus --json devices | tee /tmp/devices.json
    # Exactly the one station, found on its node with the strings the kernel has for it, answering.
    [ "$(grep -c '"path":' /tmp/devices.json)" = 1 ]
    grep -q "\"path\": \"$node\"" /tmp/devices.json
    grep -q '"product": "QRN Vostrum"' /tmp/devices.json
    grep -q '"serial_number": 100123,' /tmp/devices.json
    grep -q '"usb_serial_number": "100123"' /tmp/devices.json
    grep -q '"answered": true' /tmp/devices.json
    grep -q '"mode": "program"' /tmp/devices.json
}

# Both handhelds (9 erased, 10 outdated) brought up to date through the station's hidraw node.
tool_update() {
    rc=0
    timeout 150 tandrel-tool --no-virtual-bus --yes update --all >/tmp/update.log 2>&1 || rc=$?
    echo "tandrel-tool update --all: exit $rc, $(wc -l </tmp/update.log) lines, the last:"
    tail -n 4 /tmp/update.log
    [ $rc = 0 ]
}

# The simulator's summary on its exit: the handhelds' flash compared with the product data.
sim_summary() {
    [ "$(cat /run/sim.rc)" = 0 ]
    for address in 9 10; do
        grep -q "^summary: handheld $address: firmware block .*; firmware equals the product data, resources equal the product data$" /tmp/sim.log
    done
    [ -z "$(ls /sys/class/hidraw)" ]
}

# A station that restarts leaves the bus and comes back (the simulator as the real one does on USB).
reenumerate() {
    run_shown reenumerate vm-hidraw-check reenumerate
}

# The station's own firmware written from program mode: into the bootloader (the station leaves
# the bus and comes back), erased, written, verified, started (off the bus and back once more).
# The image (tests/vm/station-firmware.hex) carries version 152; the simulator starts with 140.
station_flash() {
    wait_node >/dev/null
    rc=0
    timeout 120 tandrel-tool --no-virtual-bus --yes --json station flash /opt/tandrel/share/station-firmware.hex \
        >/tmp/flash.json 2>/tmp/flash.err || rc=$?
    tail -n 5 /tmp/flash.err
    cat /tmp/flash.json
    [ $rc = 0 ]
    grep -q '"mode": "program"' /tmp/flash.json
    grep -q '"firmware_version": 152' /tmp/flash.json
    grep -q '"previous_firmware_version": 140' /tmp/flash.json
    grep -q '"verified": true' /tmp/flash.json
    tandrel-tool --no-virtual-bus --json station info | tee /tmp/info.json
    grep -q '"firmware_version": 152' /tmp/info.json
    # Both restarts took the station's node away and brought it back.
    [ "$(grep -c 'the station is back on the bus' /tmp/sim-flash.log)" = 2 ]
}

# The simulator leaves while the transport has a read pending, and comes back.
hotplug() {
    run_shown hotplug vm-hidraw-check hotplug -- tandrel-sim --uhid --no-latency
}

# The hidraw tests of tests/usb, tests/sim and tests/update, built against the kernel's uhid in
# place of umockdev's emulation.
gtest() {
    "$1" --gtest_brief=1 --gtest_color=no
}

# ---- the run ----

step modules modules
step udev udev
start_bg probe-station vm-uhid-probe --name "Vostrum Zentrale" --uniq VS-VM-1
step station-node station_node
step station-uaccess station_uaccess
start_bg probe-foreign vm-uhid-probe --vid 046d --pid c52b --name "Other Vendor Keyboard"
step foreign-device-untagged foreign_untagged
step station-exchange station_exchange
stop_bg probe-foreign
stop_bg probe-station
udevadm settle --timeout=30
step probes-unplugged probe_stopped
start_bg sim tandrel-sim --uhid --handheld 9:erased --handheld 10:outdated
step sim-node sim_node
step tool-devices tool_devices
step tool-update tool_update
stop_bg sim
udevadm settle --timeout=30
step sim-summary sim_summary
start_bg sim-restart tandrel-sim --uhid --mode bootloader --restart-delay 300 --no-latency
step station-reenumerates reenumerate
stop_bg sim-restart
udevadm settle --timeout=30
start_bg sim-flash tandrel-sim --uhid --restart-delay 300 --no-latency
step station-flash station_flash
stop_bg sim-flash
udevadm settle --timeout=30
step hotplug hotplug
for t in hidraw-backend hidraw-transport hidraw-sim sim-hidraw update-hidraw; do
    step "gtest-$t" gtest "vm-gtest-$t"
done

echo "VMTEST INFO kernel messages of the HID drivers:"
dmesg | grep -iE 'hid|uhid' | tail -n 20
echo "VMTEST END passed=$passed failed=$failed"
poweroff -f
