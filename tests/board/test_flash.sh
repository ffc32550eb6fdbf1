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
chmod +x "$work/bin/avrdude"
: >"$work/port"
: >"$work/board.hex"
fail=0
check() { # expected-arguments flash-arguments...
    want=$1
    shift
    rm -f "$work/args"
    PATH="$work/bin:$PATH" sh "$script" "$@" >/dev/null
    got=$(cat "$work/args")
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
[ "$fail" -eq 0 ] && echo "flash command: all cases pass"
exit "$fail"
