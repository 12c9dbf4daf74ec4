#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, but only those missing.
# Runs apt-get as root, or through sudo when started by another user.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libudev-dev libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev clang-format
  libumockdev-dev umockdev
  xvfb xauth
  desktop-file-utils appstream dpkg-dev file lintian man-db
  # The VM test bed (tests/vm): QEMU, the initramfs's busybox and udev, depmod, the kernel's unpacking.
  qemu-system-x86 busybox-static kmod udev systemd xz-utils
  # The Windows build and its tests under wine (cmake --preset windows); the Windows wizard's
  # screenshots are written as PNG by python3.
  g++-mingw-w64-x86-64-posix wine wine64 googletest python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
