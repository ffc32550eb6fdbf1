#!/bin/sh
# Builds the Debian package of the gateway with CPack.
#   scripts/package.sh              amd64 (or whatever this machine is), in build/
#   scripts/package.sh --aarch64    arm64, cross-built in build-aarch64/
#                                   (scripts/cross-aarch64.sh sets up the toolchain)
# An optional last argument names another build directory.
set -eu
cd "$(dirname "$0")/.."
toolchain=""
build=build
if [ "${1:-}" = "--aarch64" ]; then
    toolchain="-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/aarch64-linux-gnu.cmake"
    build="build-aarch64"
    shift
fi
build=${1:-$build}
# The package ships the board's firmware, so its compiler is needed too.
scripts/install-deps.sh --package
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo $toolchain >/dev/null
cmake --build "$build" --target vokar-deliverables firmware -j"$(nproc)"
[ -f "$build/firmware/vokar-board.hex" ] || {
    echo "package.sh: the board's firmware was not built (gcc-avr, avr-libc)" >&2
    exit 1
}
(cd "$build" && cpack -G DEB)
