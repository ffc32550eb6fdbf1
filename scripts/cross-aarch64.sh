#!/bin/sh
# Cross-builds the daemon for AArch64 on a Debian machine, runs its unit tests
# under qemu user emulation and builds the arm64 package. Run by hand; on a
# fresh machine it first installs the cross toolchain and the arm64 libraries.
# Usage: scripts/cross-aarch64.sh [build-dir]   (default: build-aarch64)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-aarch64}

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The board's firmware, which the package ships, is built by the host's AVR
# compiler.
HOST_PKGS="cmake make pkg-config g++-aarch64-linux-gnu qemu-user-static qtbase5-dev-tools file
gcc-avr avr-libc binutils-avr"
ARM_PKGS="qtbase5-dev:arm64 libqt5serialport5-dev:arm64 libasound2-dev:arm64 libopus-dev:arm64
libsodium-dev:arm64 libsystemd-dev:arm64 libcpp-httplib-dev:arm64"

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "Adding the arm64 architecture"
    $SUDO dpkg --add-architecture arm64
    $SUDO apt-get update -qq
fi
missing=""
for p in $HOST_PKGS $ARM_PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

echo "== $(file -b "$build/app/vokar-appliance")"
file -b "$build/app/vokar-appliance" | grep -q "ARM aarch64" || { echo "not an AArch64 executable" >&2; exit 1; }

# CTest starts every test through the emulator. The tests that start the
# daemon (or the demo) executable themselves, those holding the daemon-root
# lock, also need the kernel to hand AArch64 programs to qemu (binfmt_misc,
# registered when qemu-user-static is installed on a machine that runs
# systemd); without it they cannot run here and are left out.
exclude=""
if ! grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null; then
    (cd "$build" && ctest --show-only=json-v1) >"$build/tests.json"
    names=$(cmake -DTESTS_JSON="$build/tests.json" -P cmake/daemon-root-tests.cmake 2>&1 | paste -sd'|' -)
    if [ -n "$names" ]; then
        echo "== no binfmt_misc entry for qemu-aarch64: leaving out $names"
        exclude="^($names)\$"
    fi
fi
(cd "$build" && ctest --output-on-failure -j"$(nproc)" ${exclude:+-E "$exclude"})

[ -f "$build/firmware/vokar-board.hex" ] || { echo "the board's firmware was not built (gcc-avr)" >&2; exit 1; }
(cd "$build" && cpack -G DEB >/dev/null)
for deb in "$build"/*.deb; do
    echo "== $deb: $(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')"
done
