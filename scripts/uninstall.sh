#!/bin/sh
# Removes the gateway: stops and disables the service (its stop hook releases
# PTT), removes the unit, the executables and the documentation. The
# configuration, the exchange directory and the sounds stay.
#   scripts/uninstall.sh [build-dir]        (default: build)
# When the Debian package is installed, the package is removed instead
# (dpkg -r, which keeps the configuration as well). DESTDIR=<dir> removes a
# staged installation.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
stage=${DESTDIR:-}

if [ -z "$stage" ] && [ "$(id -u)" -ne 0 ]; then
    echo "uninstall.sh: run as root (or set DESTDIR for a staged installation)" >&2
    exit 1
fi
if [ -z "$stage" ] && dpkg-query -W -f='${Status}' vokar-appliance 2>/dev/null | grep -q "install ok installed"; then
    exec dpkg -r vokar-appliance
fi
if [ ! -f "$build/packaging/layout.sh" ]; then
    echo "uninstall.sh: $build is not a configured build of this tree" >&2
    exit 1
fi

# shellcheck source=/dev/null
. "$build/packaging/layout.sh"
# shellcheck source=/dev/null
. "$build/packaging/units.sh"
vokar_disable_panel_unit "$stage"
vokar_disable_panel_unit "$stage"
vokar_disable_unit "$stage"
vokar_remove_files "$stage"
vokar_reload_systemd "$stage"
echo "Removed from ${stage:-/}: executables, unit and documentation; kept $VOKAR_ROOT/config, tmp and sounds"
