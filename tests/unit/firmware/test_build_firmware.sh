#!/bin/sh
# The firmware's build command makes an Intel hex file into a build directory
# of its own and prints its path, the file the flash command takes.
# Usage: test_build_firmware.sh <build-firmware.sh>
set -u
script=$1
if ! command -v avr-gcc >/dev/null 2>&1; then
    echo "test_build_firmware skipped: gcc-avr not installed"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! sh "$script" "$work/build" >"$work/out" 2>&1; then
    cat "$work/out"
    echo "FAIL: build-firmware.sh exited with an error"
    exit 1
fi
hex=$(tail -n 1 "$work/out")
fail=0
[ "$hex" = "$work/build/firmware/vokar-board.hex" ] || { echo "FAIL: printed $hex"; fail=1; }
if [ -f "$hex" ]; then
    tr -d '\r' <"$hex" | grep -qv '^:[0-9A-F]*$' && { echo "FAIL: $hex is not Intel hex"; fail=1; }
    tail -n 1 "$hex" | tr -d '\r' | grep -qx ':00000001FF' || { echo "FAIL: $hex lacks its end record"; fail=1; }
else
    echo "FAIL: no $hex"
    fail=1
fi
[ "$fail" -eq 0 ] && echo "build-firmware.sh: $hex built"
exit "$fail"
