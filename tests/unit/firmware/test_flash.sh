#!/bin/sh
# The flash command hands avrdude the Nano's bootloader settings, the port and
# the firmware file; avrdude is a stand-in that records its arguments.
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/avrdude" <<STUB
#!/bin/sh
echo "\$*" >"$work/args"
STUB
# A service manager for which the gateway service runs only when asked to.
cat >"$work/bin/systemctl" <<STUB
#!/bin/sh
[ -f "$work/active" ]
STUB
chmod +x "$work/bin/avrdude" "$work/bin/systemctl"
: >"$work/port"
: >"$work/board.hex"
fail=0
check() { # expected-arguments flash-arguments...
    want=$1
    shift
    rm -f "$work/args"
    PATH="$work/bin:$PATH" sh "$script" "$@" >/dev/null || true
    got=$(cat "$work/args" 2>/dev/null || echo "not run")
    if [ "$got" != "$want" ]; then
        echo "FAIL: flash-board.sh $*: avrdude $got, expected $want"
        fail=1
    fi
}
check "-p m328p -c arduino -P $work/port -b 115200 -D -U flash:w:$work/board.hex:i" "$work/port" --hex "$work/board.hex"
check "-p m328p -c arduino -P $work/port -b 57600 -D -U flash:w:$work/board.hex:i" "$work/port" --old-bootloader --hex "$work/board.hex"
if PATH="$work/bin:$PATH" sh "$script" "$work/missing" --hex "$work/board.hex" 2>/dev/null; then
    echo "FAIL: a missing port was accepted"
    fail=1
fi
# Without --hex: the file beside the installed command, or the build's in the
# source tree (the README's one step after scripts/build-firmware.sh).
mkdir -p "$work/inst" "$work/src/scripts" "$work/src/build/firmware"
cp "$script" "$work/inst/flash-board.sh"
: >"$work/inst/vokar-board.hex"
cp "$script" "$work/src/scripts/flash-board.sh"
: >"$work/src/build/firmware/vokar-board.hex"
script=$work/inst/flash-board.sh
check "-p m328p -c arduino -P $work/port -b 115200 -D -U flash:w:$work/inst/vokar-board.hex:i" "$work/port"
script=$work/src/scripts/flash-board.sh
check "-p m328p -c arduino -P $work/port -b 115200 -D -U flash:w:$work/src/scripts/../build/firmware/vokar-board.hex:i" \
    "$work/port"
rm "$work/src/build/firmware/vokar-board.hex"
if PATH="$work/bin:$PATH" sh "$script" "$work/port" 2>/dev/null; then
    echo "FAIL: flashed without a firmware file"
    fail=1
fi
# The running service holds the port: refused, avrdude not started.
: >"$work/active"
rm -f "$work/args"
if PATH="$work/bin:$PATH" sh "$script" "$work/port" --hex "$work/board.hex" 2>/dev/null || [ -f "$work/args" ]; then
    echo "FAIL: flashed while the gateway service runs"
    fail=1
fi
[ "$fail" -eq 0 ] && echo "flash command: all cases pass"
exit "$fail"
