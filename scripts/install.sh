#!/bin/sh
# Installs the gateway on this board with one command, either from a build of
# this tree or from the Debian package:
#   scripts/install.sh [build-dir]          (default: build; built first when needed)
#   scripts/install.sh vokar-appliance_*.deb
# Installs the daemon and its PTT release program under /opt/vokar-appliance/bin,
# the systemd unit, the documentation, and the config, tmp and sounds
# directories with their group and modes; then enables and starts the service.
# DESTDIR=<dir> stages the installation under <dir> instead (no group is
# created and no service touched; owners only when run as root).
set -eu
cd "$(dirname "$0")/.."
arg=${1:-build}
stage=${DESTDIR:-}

if [ -z "$stage" ] && [ "$(id -u)" -ne 0 ]; then
    echo "install.sh: run as root (or set DESTDIR to stage the installation)" >&2
    exit 1
fi

case "$arg" in
*.deb)
    [ -z "$stage" ] || { echo "install.sh: DESTDIR does not apply to a package" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$(realpath "$arg")"
    exit 0
    ;;
esac

build=$arg
if [ ! -x "$build/app/vokar-appliance" ] || [ ! -x "$build/tools/ptt-release/vokar-ptt-release" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target vokar-appliance vokar-ptt-release -j"$(nproc)"
fi

# shellcheck source=/dev/null
. "$build/packaging/layout.sh"
vokar_ensure_group "$stage"
DESTDIR="$stage" cmake --install "$build" >/dev/null
vokar_make_dirs "$stage"
if [ -z "$stage" ]; then
    vokar_enable_unit ""
fi
echo "Installed under ${stage:-/}: $VOKAR_ROOT/bin/vokar-appliance, unit $VOKAR_UNIT"
