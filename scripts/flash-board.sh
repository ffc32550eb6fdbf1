#!/bin/sh
# Flashes the interface board's firmware into an Arduino Nano or Uno
# (ATmega328P) through its bootloader, with avrdude.
#   flash-board.sh PORT [--old-bootloader] [--hex FILE]
#     PORT              the board's serial port, such as /dev/ttyUSB0
#     --old-bootloader  Nanos with the old bootloader talk at 57600 Bd, not 115200
#     --hex FILE        another firmware file
# Stop the gateway service first: it holds the same port.
set -eu
usage() {
    echo "usage: $0 PORT [--old-bootloader] [--hex FILE]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
port=$1
shift
baud=115200
hex=""
while [ $# -gt 0 ]; do
    case "$1" in
    --old-bootloader) baud=57600 ;;
    --hex)
        [ $# -ge 2 ] || usage
        hex=$2
        shift
        ;;
    *) usage ;;
    esac
    shift
done

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$hex" ]; then
    # Installed beside the hex, or in the source tree beside a build.
    for candidate in "$here/vokar-board.hex" "$here/../build/firmware/vokar-board.hex"; do
        if [ -f "$candidate" ]; then
            hex=$candidate
            break
        fi
    done
fi
if [ -z "$hex" ] || [ ! -f "$hex" ]; then
    echo "flash-board.sh: no firmware file found; build it with scripts/build-firmware.sh or name it with --hex" >&2
    exit 1
fi
if [ ! -e "$port" ]; then
    echo "flash-board.sh: $port does not exist" >&2
    exit 1
fi
if ! command -v avrdude >/dev/null 2>&1; then
    echo "flash-board.sh: avrdude not found (apt-get install avrdude)" >&2
    exit 1
fi
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet vokar-appliance 2>/dev/null; then
    echo "flash-board.sh: the gateway service holds the board's port; stop it first:" >&2
    echo "    sudo systemctl stop vokar-appliance" >&2
    exit 1
fi
echo "Flashing $hex to $port at $baud Bd"
avrdude -p m328p -c arduino -P "$port" -b "$baud" -D -U "flash:w:$hex:i"
