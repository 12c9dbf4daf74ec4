#!/usr/bin/env bash
# The VM test bed: boots Debian's own kernel (package linux-image-amd64, downloaded, never installed)
# in QEMU without KVM, with an initramfs built here from busybox, systemd-udevd with the stock rules
# and ours, and the project's programs; /init (tests/vm/init.sh) runs the checks on the real hid,
# uhid, hid-generic and hidraw drivers and reports each one on the serial console. This script turns
# that report into the exit status and names the failing steps.
#
# Usage: run-vm-test.sh --work DIR --init FILE --rules FILE [--program FILE]... [--data FILE]...
#                       [--timeout SECONDS]
#   --work     scratch directory in the build tree (kernel cache, initramfs, serial.log)
#   --init     the /init script
#   --rules    a udev rules file of ours (repeatable)
#   --program  a program to put into /opt/tandrel/bin (repeatable), with the libraries it needs
#   --data     a file to put into /opt/tandrel/share (repeatable)
# Environment: TANDREL_VM_SMP (virtual CPUs, default 2), TANDREL_VM_KERNEL_PACKAGE (the kernel
# package; default: what linux-image-amd64 depends on).
set -euo pipefail

work="" init="" timeout_s=170
rules=() programs=() data=()
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work="$2"; shift 2 ;;
    --init) init="$2"; shift 2 ;;
    --rules) rules+=("$2"); shift 2 ;;
    --program) programs+=("$2"); shift 2 ;;
    --data) data+=("$2"); shift 2 ;;
    --timeout) timeout_s="$2"; shift 2 ;;
    *) echo "vm: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$work" ] && [ -f "$init" ] || { echo "vm: --work and --init are needed" >&2; exit 2; }

fail() { echo "vm: FAIL: $*" >&2; exit 1; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

t_start="$(now)"
for tool in qemu-system-x86_64 busybox depmod modinfo udevadm dpkg-deb apt-get apt-cache xz ldd strip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup.sh installs it)"
done
busybox_bin="$(command -v busybox)"
ldd "$busybox_bin" >/dev/null 2>&1 && fail "$busybox_bin is not static (install busybox-static)"
udevd_bin="$(command -v udevadm)"
stock_rules_dir=/lib/udev/rules.d
# The stock rules the station's node passes on a desktop: default permissions, the uaccess and seat
# tags, and 73-seat-late, which turns the uaccess tag into the node's access list.
stock_rules=(50-udev-default.rules 70-uaccess.rules 71-seat.rules 73-seat-late.rules)
for r in "${stock_rules[@]}"; do
  [ -f "$stock_rules_dir/$r" ] || fail "$stock_rules_dir/$r is missing (packages udev and systemd)"
done

mkdir -p "$work"
work="$(cd "$work" && pwd)"
kernel_dir="$work/kernel"
mkdir -p "$kernel_dir"

# ---- the kernel: Debian's package, downloaded once into the build tree ----
# The package lists may be missing or stale (a fresh machine, a kernel update since the last apt-get
# update); as root they are refreshed once, otherwise the message says what to run.
lists_refreshed=0
refresh_lists() {
  [ "$lists_refreshed" = 0 ] && [ "$(id -u)" = 0 ] || return 1
  lists_refreshed=1
  echo "vm: refreshing the package lists (apt-get update)"
  apt-get update -q >/dev/null 2>&1 || true
}
kernel_package() {
  if [ -n "${TANDREL_VM_KERNEL_PACKAGE:-}" ]; then
    echo "$TANDREL_VM_KERNEL_PACKAGE"
  else
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'
  fi
}
cached_deb() {
  local d
  d="$(ls "$kernel_dir/${1}"_*.deb 2>/dev/null | head -n 1 || true)"
  [ -n "$d" ] && dpkg-deb --info "$d" >/dev/null 2>&1 && echo "$d"
}
package="$(kernel_package)"
if [ -z "$package" ]; then
  refresh_lists || true
  package="$(kernel_package)"
fi
[ -n "$package" ] || fail "apt-cache does not know linux-image-amd64: no package lists (run apt-get update as root)"
deb="$(cached_deb "$package" || true)"
if [ -z "$deb" ]; then
  rm -f "$kernel_dir"/*.deb
  for _ in 1 2; do
    echo "vm: downloading $package"
    # As root apt cannot hand the download to its sandbox user in the build tree: it warns so.
    (cd "$kernel_dir" && apt-get download -q "$package") 2>&1 | grep -v 'Download is performed unsandboxed' || true
    deb="$(cached_deb "$package" || true)"
    [ -n "$deb" ] && break
    refresh_lists || break
    package="$(kernel_package)"
  done
  [ -n "$deb" ] ||
    fail "cannot fetch the kernel package $package with apt-get download (no network, or stale package lists?)"
fi
echo "vm: kernel package $(basename "$deb")"

unpacked="$kernel_dir/root"
# The modules the bed loads: the HID core with uhid and hid-generic; for the USB station usbhid on the
# host side and, on the device side, dummy_hcd (a USB device controller wired to a host controller of
# the same machine) with the gadget framework and its HID function. Their dependencies are added
# from the modules' own lists below.
bed_modules=(drivers/hid/hid drivers/hid/uhid drivers/hid/hid-generic drivers/hid/usbhid/usbhid
  drivers/usb/core/usbcore drivers/usb/common/usb-common drivers/usb/gadget/udc/udc-core
  drivers/usb/gadget/udc/dummy_hcd drivers/usb/gadget/libcomposite drivers/usb/gadget/function/usb_f_hid
  fs/configfs/configfs)
extract_id="$(basename "$deb") ${bed_modules[*]}"
if [ ! -f "$unpacked/.complete" ] || [ "$(cat "$unpacked/.complete")" != "$extract_id" ]; then
  rm -rf "$unpacked" "$kernel_dir"/vmlinux-* && mkdir -p "$unpacked"
  # Only what the bed boots and loads: the image, the modules above and the lists depmod reads (the
  # package holds 400 MB of modules).
  patterns=('./boot/vmlinuz-*' './lib/modules/*/modules.order' './lib/modules/*/modules.builtin'
    './lib/modules/*/modules.builtin.modinfo')
  for m in "${bed_modules[@]}"; do
    patterns+=("./lib/modules/*/kernel/$m.ko")
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$unpacked" --wildcards "${patterns[@]}"
  echo "$extract_id" > "$unpacked/.complete"
fi
vmlinuz="$(ls "$unpacked"/boot/vmlinuz-* | head -n 1)"
kver="${vmlinuz##*/vmlinuz-}"
[ -d "$unpacked/lib/modules/$kver" ] || fail "the kernel package has no modules for $kver"

# Under emulation the bzImage takes seconds to decompress itself before the kernel starts (about 3 s
# of a 13 s run); QEMU boots the uncompressed ELF directly (PVH entry). The payload is an xz stream
# inside the bzImage.
vmlinux="$kernel_dir/vmlinux-$kver"
if [ ! -s "$vmlinux" ]; then
  for offset in $(LC_ALL=C grep -aboP '\xFD7zXZ\x00' "$vmlinuz" | cut -d: -f1); do
    tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream > "$vmlinux.tmp" 2>/dev/null || true
    if [ "$(head -c 4 "$vmlinux.tmp" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
      mv "$vmlinux.tmp" "$vmlinux"
      break
    fi
  done
  rm -f "$vmlinux.tmp"
  [ -s "$vmlinux" ] || fail "no xz-compressed ELF kernel found in $vmlinuz"
fi
echo "vm: kernel $kver ready after $(since "$t_start") s"

# ---- the initramfs ----
stage="$work/initramfs"
rm -rf "$stage"
mkdir -p "$stage"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,run,tmp,etc/udev/rules.d,lib/udev/rules.d,lib/systemd,opt/tandrel/bin,opt/tandrel/share,lib/modules}

# Copies a dynamically linked file and every library ldd names for it, each at its own path.
copy_libraries() {
  ldd "$1" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }' | while read -r lib; do
    if [ ! -e "$stage$lib" ]; then
      mkdir -p "$stage$(dirname "$lib")"
      cp -L "$lib" "$stage$lib"
    fi
  done
}

cp "$busybox_bin" "$stage/bin/busybox"
ln -s busybox "$stage/bin/sh"
install -m 0755 "$init" "$stage/init"

cp "$udevd_bin" "$stage/bin/udevadm"
ln -s ../../bin/udevadm "$stage/lib/systemd/systemd-udevd"
copy_libraries "$udevd_bin"
for r in "${stock_rules[@]}"; do
  cp "$stock_rules_dir/$r" "$stage/lib/udev/rules.d/"
done
for r in "${rules[@]}"; do
  [ -f "$r" ] || fail "rules file $r is missing"
  cp "$r" "$stage/etc/udev/rules.d/"
done
# The accounts the rules name, so that udev resolves them instead of warning.
{
  echo "root:x:0:0:root:/root:/bin/sh"
  echo "nobody:x:65534:65534:nobody:/nonexistent:/bin/false"
} > "$stage/etc/passwd"
{
  echo "root:x:0:"
  gid=100
  for g in $(cat "$stage"/lib/udev/rules.d/*.rules "$stage"/etc/udev/rules.d/*.rules |
             grep -o 'GROUP="[a-z_-]*"' | cut -d'"' -f2 | sort -u); do
    echo "$g:x:$gid:"
    gid=$((gid + 1))
  done
  echo "nogroup:x:65534:"
} > "$stage/etc/group"

for p in "${programs[@]}"; do
  [ -x "$p" ] || fail "program $p is missing"
  strip --strip-debug -o "$stage/opt/tandrel/bin/$(basename "$p")" "$p"
  copy_libraries "$p"
done

for f in "${data[@]}"; do
  [ -f "$f" ] || fail "data file $f is missing"
  cp "$f" "$stage/opt/tandrel/share/"
done

mkdir -p "$stage/lib/modules/$kver"
cp "$unpacked/lib/modules/$kver"/modules.{order,builtin,builtin.modinfo} "$stage/lib/modules/$kver/"
# Each module with what it depends on (modinfo's list); a dependency the package has but the list
# above lacks fails here instead of at modprobe inside the VM.
declare -A module_path=()
for m in "${bed_modules[@]}"; do
  module_path["$(basename "$m")"]="$m"
done
for m in "${bed_modules[@]}"; do
  ko="$unpacked/lib/modules/$kver/kernel/$m.ko"
  [ -f "$ko" ] || fail "the kernel package has no $m.ko"
  for dep in $(modinfo -F depends "$ko" | tr ',' ' '); do
    [ -n "${module_path[$dep]:-}" ] || fail "module $(basename "$m") needs $dep, which the bed does not take"
  done
  mkdir -p "$stage/lib/modules/$kver/kernel/$(dirname "$m")"
  cp "$ko" "$stage/lib/modules/$kver/kernel/$m.ko"
done
# The package ships no modules.dep: it is made when the package is installed.
depmod -b "$stage" "$kver"
[ -s "$stage/lib/modules/$kver/modules.dep" ] || fail "depmod made no modules.dep"

initramfs="$work/initramfs.cpio"
(cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | busybox cpio -o -H newc -R 0:0 2>/dev/null) > "$initramfs"
echo "vm: initramfs $(($(stat -c %s "$initramfs") / 1024)) KiB ready after $(since "$t_start") s"

# ---- boot ----
# The steps the VM must pass, from the init script itself (its PLAN line): the verdict needs every
# one of them, so a step that is skipped or never reached fails the bed as a failing one does.
plan="$(awk '/^PLAN="/ { on = 1 } on { line = line " " $0 } on && /"$/ { exit } END { print line }' "$init" |
  sed -e 's/^ *PLAN="//' -e 's/"$//' -e 's/\\//g')"
[ -n "$plan" ] || fail "$init has no PLAN=\"...\" line naming its steps"
planned=$(echo $plan | wc -w)

log="$work/serial.log"
rm -f "$log"
smp="${TANDREL_VM_SMP:-2}"
t_boot="$(now)"
# QEMU runs in the background so that a stop of this script (SIGTERM, SIGINT, a closed terminal)
# reaches the trap at once and ends QEMU with it, instead of leaving it to its time limit.
qemu_pid=""
stop_qemu() {
  if [ -n "$qemu_pid" ]; then
    kill -TERM "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=""
  fi
}
trap 'stop_qemu; echo "vm: stopped; QEMU ended" >&2; exit 143' TERM
trap 'stop_qemu; echo "vm: interrupted; QEMU ended" >&2; exit 130' INT HUP
trap 'stop_qemu' EXIT
timeout "$timeout_s" qemu-system-x86_64 \
  -M pc -m 1024 -smp "$smp" -nodefaults -no-user-config -display none -monitor none \
  -serial "file:$log" -no-reboot \
  -kernel "$vmlinux" -initrd "$initramfs" \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init" </dev/null &
qemu_pid=$!
set +e
wait "$qemu_pid"
qemu_rc=$?
set -e
qemu_pid=""
boot_s="$(since "$t_boot")"

[ -f "$log" ] || fail "QEMU left no serial log (exit $qemu_rc)"
tr -d '\r' < "$log" > "$log.txt" && mv "$log.txt" "$log"
echo "vm: QEMU ran $boot_s s (exit $qemu_rc); serial log $log"
grep -E '^VMTEST ' "$log" | grep -v '^VMTEST BEGIN' | sed 's/^VMTEST /vm: /' || true
failed="$(awk '/^VMTEST FAIL / { print $3 }' "$log" | tr '\n' ' ')"
end_line="$(grep -E '^VMTEST END ' "$log" | tail -n 1 || true)"
if [ -z "$end_line" ]; then
  last="$(awk '/^VMTEST BEGIN / { s = $3 } /^VMTEST (PASS|FAIL) / { s = "" } END { print s }' "$log")"
  echo "vm: the VM did not finish${last:+ (inside step $last)}; exit $qemu_rc$([ $qemu_rc -eq 124 ] && echo ", timed out after $timeout_s s"). Last lines:" >&2
  tail -n 30 "$log" >&2
  fail "the VM did not reach its end${last:+, step $last}"
fi
if [ -n "$failed" ]; then
  echo "vm: serial log of the failing steps:" >&2
  for s in $failed; do
    awk -v s="$s" '$0 ~ "^VMTEST BEGIN " s "$" { on = 1 } on { print "  | " $0 } $0 ~ "^VMTEST (PASS|FAIL) " s "( |$)" { on = 0 }' "$log" >&2
  done
  fail "failing steps: $failed"
fi
missing=""
for s in $plan; do
  grep -qE "^VMTEST PASS $s [0-9.]+ s$" "$log" || missing="$missing $s"
done
[ -z "$missing" ] || fail "steps planned but not passed:$missing"
passes="$(grep -cE '^VMTEST PASS ' "$log" || true)"
[ "$end_line" = "VMTEST END passed=$planned failed=0" ] && [ "$passes" = "$planned" ] ||
  fail "the VM ended with '$end_line' and $passes passing steps; $planned are planned"
echo "vm: all $planned steps passed; $(since "$t_start") s in total on $smp virtual CPUs"
# The closing note: what the steps measured through usbhid (the station as a USB device).
echo "vm: measured through usbhid:"
awk '/^VMTEST BEGIN usb-/ { on = 1; next } /^VMTEST (PASS|FAIL) / { on = 0 } on && /^VMTEST INFO / { sub(/^VMTEST INFO /, "vm:   "); print }' "$log"
