#!/bin/sh
# shellcheck disable=SC2015 # "pass" only prints, so "check && pass || fail" is an if-else
# The installer against a staging root: files, directory modes and owners, the
# unit as systemd reads it, a second install over a used one, and uninstalling.
# Usage: test_install.sh <source-dir> <build-dir>
set -u
src=$1
build=$2
. "$src/tests/delivery/checks.sh"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/opt/vokar-appliance
unit=$stage/lib/systemd/system/vokar-appliance.service

DESTDIR=$stage "$src/scripts/install.sh" "$build" || fail "install.sh exited with $?"

want_mode 755 "$root/bin/vokar-appliance"
want_mode 755 "$root/bin/vokar-ptt-release"
want_mode 644 "$unit"
want_file "$stage/usr/share/doc/vokar-appliance/README.md"
want_layout "$stage"
want_owner root:root "$root/bin/vokar-appliance"

# The unit's programs and writable paths are the installed ones.
for key in ExecStart ExecStopPost; do
    prog=$(sed -n "s/^$key=-\{0,1\}//p" "$unit")
    [ -n "$prog" ] && [ -x "$stage$prog" ] && pass "$key $prog installed" || fail "$key names $prog, not an installed program"
done
# It comes back after any end, without a start limit.
for line in Restart=always StartLimitIntervalSec=0; do
    grep -qx "$line" "$unit" && pass "$line" || fail "unit lacks $line"
done
for dir in $(sed -n 's/^ReadWritePaths=//p' "$unit"); do
    [ -d "$stage$dir" ] && pass "ReadWritePaths $dir exists" || fail "ReadWritePaths $dir not created"
done

# systemd reads the unit without a complaint (with its paths moved into the stage).
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$stage/verify"
    sed "s|/opt/vokar-appliance|$root|g" "$unit" >"$stage/verify/vokar-appliance.service"
    out=$(systemd-analyze verify "$stage/verify/vokar-appliance.service" 2>&1)
    rc=$?
    [ $rc -eq 0 ] && [ -z "$out" ] && pass "systemd-analyze verify" || fail "systemd-analyze verify ($rc): $out"
else
    echo "SKIP: systemd-analyze not installed; the unit is not verified"
fi

# A second install keeps what the daemon and the web UI wrote and puts the
# directory modes back.
printf '{"callsign": "YB0X"}\n' >"$root/config/config.json"
chmod 0660 "$root/config/config.json"
printf '{}\n' >"$root/tmp/vokar-status.json"
chmod 0777 "$root/config" "$root/tmp"
DESTDIR=$stage "$src/scripts/install.sh" "$build" >/dev/null || fail "second install.sh exited with $?"
want_layout "$stage"
grep -q YB0X "$root/config/config.json" && pass "configuration kept on reinstall" || fail "configuration lost on reinstall"
want_mode 660 "$root/config/config.json"
want_file "$root/tmp/vokar-status.json"

# Uninstalling removes the programs, the unit and the documentation, and
# keeps the configuration.
DESTDIR=$stage "$src/scripts/uninstall.sh" "$build" || fail "uninstall.sh exited with $?"
want_gone "$root/bin/vokar-appliance"
want_gone "$root/bin/vokar-ptt-release"
want_gone "$unit"
want_gone "$stage/usr/share/doc/vokar-appliance"
grep -q YB0X "$root/config/config.json" && pass "configuration kept on uninstall" || fail "configuration removed by uninstall"
want_mode 2770 "$root/config"
end
