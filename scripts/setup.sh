#!/usr/bin/env bash
# Installs the Debian 12 packages one purpose needs, but only those missing:
#   bash scripts/setup.sh demo   the programs and the wizard (scripts/demo.sh)
#   bash scripts/setup.sh test   the above, and every test with the VM test bed (scripts/test.sh)
#   bash scripts/setup.sh ci     the above, and the format check, the fuzzers, the Windows build with
#                                its tests under wine and the package checks (.ci/run); the default
# Each purpose includes the ones above it. Runs apt-get as root, or through sudo when started by
# another user.
set -euo pipefail

PURPOSE="${1:-ci}"

# The programs: the core, the command line and the simulator, and the Qt wizard.
DEMO=(
  build-essential g++ cmake ninja-build pkg-config
  libudev-dev libcli11-dev nlohmann-json3-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  # A virtual display for the wizard where there is no desktop (xvfb-run, see scripts/run-demo.sh).
  xvfb xauth
)
# The tests: GoogleTest and Benchmark, umockdev for the hidraw tests, and the VM test bed (tests/vm):
# QEMU, the initramfs's busybox and udev, depmod, the kernel's unpacking.
TEST=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libumockdev-dev umockdev
  qemu-system-x86 busybox-static kmod udev systemd xz-utils
)
# CI beyond the tests: the format check and the fuzzers (clang), the package checks (.ci/extra), and
# the Windows build with its tests under wine (cmake --preset windows); the Windows wizard's
# screenshots are written as PNG by python3; the Windows installer is made by makensis (nsis); the
# static checks (scripts/lint.sh) use clang-tidy and shellcheck.
CI=(
  git clang libclang-rt-14-dev clang-format clang-tidy shellcheck
  desktop-file-utils appstream dpkg-dev file lintian man-db
  g++-mingw-w64-x86-64-posix wine wine64 googletest python3 nsis
)

case "$PURPOSE" in
  demo) PACKAGES=("${DEMO[@]}") ;;
  test) PACKAGES=("${DEMO[@]}" "${TEST[@]}") ;;
  ci) PACKAGES=("${DEMO[@]}" "${TEST[@]}" "${CI[@]}") ;;
  *)
    echo "usage: $0 [demo|test|ci]   (without one: ci, everything)" >&2
    exit 2
    ;;
esac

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
