#!/bin/sh
# Installs the gateway on this board with one command, either from a build of
# this tree or from the Debian package:
#   scripts/install.sh [build-dir]          (default: build; built first when needed)
#   scripts/install.sh vokar-appliance_*.deb
# Paths are taken relative to where the script is called from. From a build,
# it installs what the package would (stripped programs, the units, the
# manual page, the documentation) after bringing the build up to date with
# the sources; then the config, tmp and sounds directories with their group
# and modes, and enables and starts the service.
# DESTDIR=<dir> stages the installation under <dir> instead (no group is
# created and no service touched; owners only when run as root); a package
# is then installed with dpkg into <dir>.
set -eu
here=$(pwd)
cd "$(dirname "$0")/.."
arg=${1:-build}
case "$arg" in
/*) ;;
*) [ -z "${1:-}" ] || arg=$here/$arg ;;
esac
stage=${DESTDIR:-}

if [ -z "$stage" ] && [ "$(id -u)" -ne 0 ]; then
    echo "install.sh: run as root (or set DESTDIR to stage the installation)" >&2
    exit 1
fi

case "$arg" in
*.deb)
    [ -f "$arg" ] || { echo "install.sh: no package $arg" >&2; exit 1; }
    if [ -n "$stage" ]; then
        # A staged root has its own dpkg database; the libraries are not checked.
        mkdir -p "$stage/var/lib/dpkg/info" "$stage/var/lib/dpkg/updates"
        [ -f "$stage/var/lib/dpkg/status" ] || : >"$stage/var/lib/dpkg/status"
        dpkg --root="$stage" --force-script-chrootless --force-depends -i "$arg" >/dev/null
        exit 0
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$(realpath "$arg")"
    exit 0
    ;;
esac

build=$arg
# The build tool rebuilds whatever is older than its sources.
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vokar-deliverables -j"$(nproc)" >/dev/null

# shellcheck source=/dev/null
. "$build/packaging/layout.sh"
# shellcheck source=/dev/null
. "$build/packaging/units.sh"
vokar_ensure_group "$stage"
DESTDIR="$stage" cmake --install "$build" --strip >/dev/null
vokar_make_dirs "$stage"
vokar_ensure_panel_user "$stage"
if [ -z "$stage" ]; then
    vokar_enable_unit ""
    vokar_enable_panel_unit ""
    vokar_panel_password_hint ""
fi
echo "Installed under ${stage:-/}: $VOKAR_ROOT/bin/vokar-appliance, unit $VOKAR_UNIT"
