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
scripts/install-deps.sh --runtime
# shellcheck disable=SC2086
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo $toolchain >/dev/null
cmake --build "$build" --target vokar-deliverables -j"$(nproc)"
(cd "$build" && cpack -G DEB)
