#!/bin/sh
# /init of the VM test bed (tests/vm/run-vm-test.sh builds the initramfs around it and boots it).
#
# Loads the kernel's HID drivers and the USB ones (dummy_hcd: a USB device controller wired to a host
# controller of the same machine; the gadget framework with its HID function; usbhid), starts
# systemd-udevd with the stock rules and ours, and runs each check as one step: against uhid devices
# (hid, uhid, hid-generic, hidraw) and against USB devices made by a USB HID gadget (usbhid below
# hidraw, a USB parent with its strings, USB time-outs). The serial console carries the report, one
# line per step and a final marker, which the host turns into its result:
#
#   VMTEST BEGIN <step>
#   VMTEST PASS <step> <seconds> s      or      VMTEST FAIL <step> (exit <code>)
#   VMTEST INFO <figure measured>
#   VMTEST END passed=<n> failed=<n>
#
# A step runs in a subshell with errexit and pipefail, so its first failing command fails it;
# programs a step needs in the background are started and stopped by the main shell around it.
# busybox ash ignores errexit inside $(...): a function whose output is taken so ends with an
# explicit status, and the caller tests it.
#
# The host reads PLAN from this file: every step named there must pass, and only those may run.
PLAN="modules udev station-node station-uaccess foreign-device-untagged station-exchange probes-unplugged \
sim-node tool-devices tool-update tool-free-again sim-summary sim-vanishes station-reenumerates station-flash hotplug \
usb-probe-node usb-probe-exchange usb-probe-unplugged usb-sim-node usb-tool-devices usb-tool-update \
usb-tool-free-again usb-sim-summary usb-sim-vanishes usb-station-reenumerates usb-station-flash usb-hotplug usb-stall \
gtest-hidraw-backend gtest-hidraw-transport gtest-hidraw-sim gtest-sim-hidraw gtest-update-hidraw \
usb-gtest-hidraw-backend usb-gtest-hidraw-transport usb-gtest-hidraw-sim usb-gtest-sim-hidraw \
usb-gtest-update-hidraw"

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
    case " $PLAN " in
    *" $name "*)
        (
            # busybox's sh (the one this runs under) has pipefail.
            # shellcheck disable=SC3040
            set -e -o pipefail
            "$@"
        )
        rc=$?
        ;;
    *)
        echo "step $name is not in PLAN"
        rc=99
        ;;
    esac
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
    # hid-generic binds the device; without a driver bound hidraw makes no node. dummy_hcd makes two
    # pairs of a device controller (dummy_udc.N) and a host controller, so that two USB gadgets can be
    # plugged in at once; configfs is where gadgets are made.
    for m in hid uhid hid-generic usbhid configfs libcomposite usb_f_hid; do
        modprobe "$m"
    done
    modprobe dummy_hcd num=2
    mount -t configfs none /sys/kernel/config
    for m in hid uhid hid_generic usbhid libcomposite usb_f_hid dummy_hcd; do
        grep -q "^$m " /proc/modules
    done
    [ -c /dev/uhid ]
    [ -d /sys/kernel/config/usb_gadget ]
    [ "$(ls /sys/class/udc)" = "$(printf 'dummy_udc.0\ndummy_udc.1')" ]
}

udev() {
    /lib/systemd/systemd-udevd --daemon
    udevadm control --ping --timeout=30
    udevadm settle --timeout=30
}

# A device comes up when it is listed by the transport and udev has finished with its events.
wait_node() {
    node=$(vm-hidraw-check wait "$@" --timeout 10000) || return 1
    udevadm settle --timeout=30 || return 1
    if [ ! -c "$node" ]; then
        echo "no character device '$node'" >&2
        return 1
    fi
    echo "$node"
}

station_node() {
    node=$(wait_node) || return 1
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
    node=$(wait_node --vid 046d --pid c52b) || return 1
    echo "foreign node $node"
    grep -x 'HID_ID=0003:0000046D:0000C52B' "/sys/class/hidraw/${node#/dev/}/device/uevent"
    udevadm info --query=property --name="$node" | tee /tmp/foreign.props
    if grep -q '^TAGS=.*:uaccess:' /tmp/foreign.props; then
        echo "a device of another vendor got the uaccess tag"
        return 1
    fi
    # The station is still the only device the transport takes for a station.
    station=$(vm-hidraw-check wait --timeout 1000) || return 1
    [ "$station" = "$(cat /run/station.node)" ]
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

# The simulated station on the kernel's path: tandrel-sim --uhid, or --gadget (started by the main
# shell); $1 names the files of the kind.
sim_node() {
    node=$(wait_node) || return 1
    echo "$node" >"/run/$1.node"
    echo "simulated station node $node"
    grep -x 'HID_ID=0003:000016D0:000004D3' "/sys/class/hidraw/${node#/dev/}/device/uevent"
    udevadm info --query=property --name="$node" | tee "/tmp/$1.props"
    # Our rule matched through the HID parent: the node carries the seat's uaccess tag.
    grep -q '^CURRENT_TAGS=.*:uaccess:' "/tmp/$1.props"
}

# The station as a USB device: usbhid below the HID device, which sits on a USB interface of a USB
# device on dummy_hcd's bus that carries the station's strings.
usb_node() {
    node=$(cat "/run/$1.node")
    hid=$(readlink -f "/sys/class/hidraw/${node#/dev/}/device")
    echo "HID device $hid"
    grep -q '^HID_PHYS=usb-dummy_hcd\.[01]-1/input0$' "$hid/uevent"
    [ "$(basename "$(readlink -f "$hid/../driver")")" = usbhid ]
    usb=$(readlink -f "$hid/../..")
    echo "USB device $usb: $(cat "$usb/idVendor"):$(cat "$usb/idProduct") '$(cat "$usb/manufacturer")' '$(cat "$usb/product")' '$(cat "$usb/serial")'"
    [ "$(cat "$usb/idVendor"):$(cat "$usb/idProduct")" = "16d0:04d3" ]
    [ "$(cat "$usb/manufacturer")" = "$2" ]
    [ "$(cat "$usb/product")" = "$3" ]
    [ "$(cat "$usb/serial")" = "$4" ]
}

usb_sim_node() {
    sim_node gsim
    usb_node gsim QRN Vostrum 100123
}

# $1: the kind's files, $2 and $3: the manufacturer and product strings the transport has for it.
tool_devices() {
    node=$(cat "/run/$1.node")
    tandrel-tool --no-virtual-bus --json devices | tee "/tmp/$1-devices.json"
    # Exactly the one station, found on its node with the strings the kernel has for it, answering.
    [ "$(grep -c '"path":' "/tmp/$1-devices.json")" = 1 ]
    grep -q "\"path\": \"$node\"" "/tmp/$1-devices.json"
    grep -q "\"manufacturer\": \"$2\"" "/tmp/$1-devices.json"
    grep -q "\"product\": \"$3\"" "/tmp/$1-devices.json"
    grep -q '"usb_serial_number": "100123"' "/tmp/$1-devices.json"
    grep -q '"serial_number": 100123' "/tmp/$1-devices.json"
    grep -q '"answered": true' "/tmp/$1-devices.json"
    grep -q '"mode": "program"' "/tmp/$1-devices.json"
}

# Both handhelds (9 erased, 10 outdated) brought up to date through the station's hidraw node. While
# the update writes, a second tandrel-tool is refused on the station (its lock on the node): a query
# and a second update end with the busy text and exit 1 and send the station nothing, and the listing
# names the station busy with the system's reason. The first update goes on undisturbed (sim_summary
# compares the flash with the product data afterwards).
tool_update() {
    node=$(cat "/run/$1.node")
    log="/tmp/$1-update.log"
    timeout 150 tandrel-tool --no-virtual-bus --yes update --all >"$log" 2>&1 &
    first=$!
    waited=0
    until grep -q 'Firmware: Schreiben' "$log"; do
        if [ $waited -ge 120 ] || ! kill -0 "$first" 2>/dev/null; then
            echo "the update did not get to writing the firmware:"
            cat "$log"
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    busy="Die Zentrale $node ist belegt: ein anderes Programm hat sie geöffnet (Betriebssystem: "
    for second in handhelds update; do
        rc=0
        if [ "$second" = update ]; then
            tandrel-tool --no-virtual-bus --yes update --all >/tmp/second.log 2>&1 || rc=$?
        else
            # Chosen by its serial number: the listing has it from udev without opening the node.
            tandrel-tool --no-virtual-bus --station 100123 handhelds >/tmp/second.log 2>&1 || rc=$?
        fi
        echo "a second tandrel-tool $second while the update runs: exit $rc"
        cat /tmp/second.log
        [ $rc = 1 ]
        grep -qF "$busy" /tmp/second.log
    done
    tandrel-tool --no-virtual-bus --json devices | tee /tmp/busy-devices.json
    grep -q '"open_error": "busy"' /tmp/busy-devices.json
    grep -q '"system_error": "EAGAIN"' /tmp/busy-devices.json
    grep -q '"usb_serial_number": "100123"' /tmp/busy-devices.json
    grep -q '"answered": false' /tmp/busy-devices.json
    rc=0
    wait "$first" || rc=$?
    echo "tandrel-tool update --all: exit $rc, $(wc -l <"$log") lines, the last:"
    tail -n 4 "$log"
    [ $rc = 0 ]
}

# Once the update has ended the station is free again: the query and the second update get it (the
# update finds both handhelds current: exit 3).
tool_free_again() {
    tandrel-tool --no-virtual-bus handhelds
    rc=0
    tandrel-tool --no-virtual-bus --yes update --all >/tmp/again.log 2>&1 || rc=$?
    echo "tandrel-tool update --all after the first: exit $rc"
    tail -n 4 /tmp/again.log
    [ $rc = 3 ]
}

# The simulator's summary on its exit: the handhelds' flash compared with the product data.
sim_summary() {
    [ "$(cat "/run/$1.rc")" = 0 ]
    for address in 9 10; do
        grep -q "^summary: handheld $address: firmware block .*; firmware equals the product data, resources equal the product data$" "/tmp/$1.log"
    done
    [ -z "$(ls /sys/class/hidraw)" ]
}

# --vanish-after 1: the first output report (of tandrel-tool devices) takes the station off the
# bus for good: its node goes while the simulator runs on.
sim_vanishes() {
    wait_node >/dev/null || return 1
    tandrel-tool --no-virtual-bus devices >/tmp/vanish-tool.log 2>&1 || true
    vm-hidraw-check gone --timeout 3000
    grep -q 'the station has left the bus' "/tmp/$1.log"
    kill -0 "$(cat "/run/$1.pid")"
}

# A station that restarts leaves the bus and comes back (the simulator as the real one does on USB).
reenumerate() {
    run_shown reenumerate vm-hidraw-check reenumerate
}

# The station's own firmware written from program mode: into the bootloader (the station leaves
# the bus and comes back), erased, written, verified, started (off the bus and back once more).
# The image (tests/vm/station-firmware.hex) carries version 152; the simulator starts with 140.
station_flash() {
    wait_node >/dev/null || return 1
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
    [ "$(grep -c 'the station is back on the bus' "/tmp/$1.log")" = 2 ]
}

# The simulator leaves while the transport has a read pending, and comes back.
hotplug() {
    run_shown hotplug vm-hidraw-check hotplug -- tandrel-sim "$1" --no-latency
}

# A USB station that takes no output reports: writes counted lost, Close with a write in the kernel.
usb_stall() {
    run_shown stall vm-hidraw-check stall
}

# The echoing probe as a USB device: its node, its USB parent's strings, the round trip.
usb_probe_node() {
    node=$(wait_node) || return 1
    echo "$node" >/run/usb-probe.node
    udevadm info --query=property --name="$node" | tee /tmp/usb-probe.props
    grep -q '^CURRENT_TAGS=.*:uaccess:' /tmp/usb-probe.props
    usb_node usb-probe Vostrum "Vostrum Zentrale" VS-VM-2
}

usb_probe_exchange() {
    run_shown exchange vm-hidraw-check exchange "$(cat /run/usb-probe.node)" \
        --name "Vostrum Zentrale" --serial VS-VM-2
}

usb_probe_unplugged() {
    [ "$(cat /run/usb-probe.rc)" = 0 ]
    grep -q 'unplugged after' /tmp/usb-probe.log
    vm-hidraw-check gone --timeout 3000
}

# The hidraw tests of tests/usb, tests/sim and tests/update, built against the kernel's uhid in
# place of umockdev's emulation; with TANDREL_BED=usb the devices with a USB parent are USB gadgets.
gtest() {
    "$1" --gtest_brief=1 --gtest_color=no
}
gtest_usb() {
    TANDREL_BED=usb "$1" --gtest_brief=1 --gtest_color=no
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

# The simulated station through uhid.
start_bg sim tandrel-sim --uhid --handheld 9:erased --handheld 10:outdated
step sim-node sim_node sim
step tool-devices tool_devices sim "" "QRN Vostrum"
step tool-update tool_update sim
step tool-free-again tool_free_again
stop_bg sim
udevadm settle --timeout=30
step sim-summary sim_summary sim
start_bg sim-vanish tandrel-sim --uhid --vanish-after 1 --no-latency
step sim-vanishes sim_vanishes sim-vanish
stop_bg sim-vanish
start_bg sim-restart tandrel-sim --uhid --mode bootloader --restart-delay 300 --no-latency
step station-reenumerates reenumerate
stop_bg sim-restart
udevadm settle --timeout=30
start_bg sim-flash tandrel-sim --uhid --restart-delay 300 --no-latency
step station-flash station_flash sim-flash
stop_bg sim-flash
udevadm settle --timeout=30
step hotplug hotplug --uhid

# The same through a USB HID gadget on dummy_hcd: usbhid, a USB parent, USB time-outs.
start_bg usb-probe vm-uhid-probe --gadget --manufacturer Vostrum --name "Vostrum Zentrale" --uniq VS-VM-2
step usb-probe-node usb_probe_node
step usb-probe-exchange usb_probe_exchange
stop_bg usb-probe
step usb-probe-unplugged usb_probe_unplugged
start_bg gsim tandrel-sim --gadget --handheld 9:erased --handheld 10:outdated
step usb-sim-node usb_sim_node
step usb-tool-devices tool_devices gsim QRN Vostrum
step usb-tool-update tool_update gsim
step usb-tool-free-again tool_free_again
stop_bg gsim
udevadm settle --timeout=30
step usb-sim-summary sim_summary gsim
start_bg gsim-vanish tandrel-sim --gadget --vanish-after 1 --no-latency
step usb-sim-vanishes sim_vanishes gsim-vanish
stop_bg gsim-vanish
start_bg gsim-restart tandrel-sim --gadget --mode bootloader --restart-delay 300 --no-latency
step usb-station-reenumerates reenumerate
stop_bg gsim-restart
udevadm settle --timeout=30
start_bg gsim-flash tandrel-sim --gadget --restart-delay 300 --no-latency
step usb-station-flash station_flash gsim-flash
stop_bg gsim-flash
udevadm settle --timeout=30
step usb-hotplug hotplug --gadget
start_bg gsim-stall tandrel-sim --gadget --stall-after 0 --no-latency
step usb-stall usb_stall
stop_bg gsim-stall
udevadm settle --timeout=30

for t in hidraw-backend hidraw-transport hidraw-sim sim-hidraw update-hidraw; do
    step "gtest-$t" gtest "vm-gtest-$t"
done
for t in hidraw-backend hidraw-transport hidraw-sim sim-hidraw update-hidraw; do
    step "usb-gtest-$t" gtest_usb "vm-gtest-$t"
done

echo "VMTEST INFO kernel messages of the HID and USB drivers:"
dmesg | grep -iE 'hid|usb|udc|gadget' | tail -n 30
echo "VMTEST END passed=$passed failed=$failed"
poweroff -f
