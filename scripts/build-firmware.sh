#!/bin/sh
# Builds the interface board's firmware (gcc-avr) and prints where the hex is.
#   scripts/build-firmware.sh [build-dir]      (default: build)
# Uses the tree's build when it is configured; otherwise builds the firmware
# alone, which needs only cmake and gcc-avr.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v avr-gcc >/dev/null 2>&1; then
    echo "build-firmware.sh: avr-gcc not found; install gcc-avr and avr-libc (scripts/install-deps.sh)" >&2
    exit 1
fi
if [ -f "$build/CMakeCache.txt" ]; then
    cmake "$build" >/dev/null
elif ! cmake -S . -B "$build" >/dev/null 2>&1; then
    # The daemon's libraries are missing: the firmware alone.
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    cmake -S firmware -B "$build" >/dev/null
fi
cmake --build "$build" --target firmware
echo "$build/firmware/vokar-board.hex"
