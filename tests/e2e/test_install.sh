#!/bin/sh
# shellcheck disable=SC2015 # "pass" only prints, so "check && pass || fail" is an if-else
# The installer against a staging root: files, directory modes and owners, the
# unit as systemd reads it, a second install over a used one, and uninstalling.
# Usage: test_install.sh <source-dir> <build-dir>
set -u
src=$1
build=$2
. "$src/tests/e2e/checks.sh"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/opt/vokar-appliance
unit=$stage/lib/systemd/system/vokar-appliance.service

DESTDIR=$stage "$src/scripts/install.sh" "$build" || fail "install.sh exited with $?"

want_mode 755 "$root/bin/vokar-appliance"
want_mode 755 "$root/bin/vokar-ptt-release"
want_mode 644 "$unit"
want_file "$stage/usr/share/doc/vokar-appliance/README.md"
# Beside it, every note of docs/ it links to.
for note in "$src"/docs/*.md; do
    want_file "$stage/usr/share/doc/vokar-appliance/${note##*/}"
done
want_file "$stage/usr/share/doc/vokar-appliance/copyright"
want_file "$stage/usr/share/doc/vokar-appliance/examples/config.json"
want_file "$stage/usr/share/man/man8/vokar-appliance.8.gz"
want_layout "$stage"
want_owner root:root "$root/bin/vokar-appliance"
if builds_firmware "$build"; then
    want_mode 644 "$root/firmware/vokar-board.hex"
    want_mode 755 "$root/firmware/flash-board.sh"
fi
# What a package would install: programs without their debugging symbols.
if command -v file >/dev/null; then
    for p in vokar-appliance vokar-ptt-release; do
        file -b "$root/bin/$p" | grep -q ", stripped" && pass "$p stripped" || fail "$p not stripped"
    done
else
    echo "SKIP: file not installed; stripping is not checked"
fi
# The sample configuration is valid JSON and, like its key table, has every
# key the exchange reference names.
examples=$stage/usr/share/doc/vokar-appliance/examples
python3 -c "import json,sys; json.load(open(sys.argv[1]))" "$examples/config.json" 2>/dev/null &&
    pass "sample configuration parses" || fail "sample configuration is not JSON"
# (the first column of the key table)
keys=$(sed -n '/^## Configuration keys/,$p' "$src/docs/exchange-reference.md" | sed -n 's/^| \(`[^|]*\) |.*/\1/p' |
    grep -o '`[a-z_]*`' | tr -d '`')
[ -n "$keys" ] || fail "no configuration keys found in the exchange reference"
for key in $keys; do
    grep -q "\"$key\":" "$examples/config.json" || fail "sample configuration lacks $key"
    grep -Eq "(^|, )$key([ ,]|\$)" "$examples/config-keys.txt" || fail "key table lacks $key"
done

# The unit's programs and writable paths are the installed ones.
for key in ExecStart ExecStopPost; do
    prog=$(sed -n "s/^$key=-\{0,1\}//p" "$unit")
    [ -n "$prog" ] && [ -x "$stage$prog" ] && pass "$key $prog installed" || fail "$key names $prog, not an installed program"
done
# It comes back after any end, without a start limit; it tells systemd when
# it is ready and is killed when its loop stops pinging; tmp is mounted first;
# the instance lock has its runtime directory.
for line in Restart=always StartLimitIntervalSec=0 Type=notify WatchdogSec=30 RuntimeDirectory=vokar-appliance \
    RequiresMountsFor=/opt/vokar-appliance/tmp "CapabilityBoundingSet=CAP_CHOWN CAP_FOWNER CAP_DAC_OVERRIDE"; do
    grep -qx "$line" "$unit" && pass "$line" || fail "unit lacks $line"
done
# The tmpfs of the exchange directory: named after its path as systemd
# escapes it, with the directory's owner and mode.
mount=$stage/lib/systemd/system/$(systemd-escape -p --suffix=mount /opt/vokar-appliance/tmp 2>/dev/null || echo 'opt-vokar\x2dappliance-tmp.mount')
want_mode 644 "$mount"
for line in Where=/opt/vokar-appliance/tmp Type=tmpfs Before=vokar-appliance.service WantedBy=local-fs.target; do
    grep -qx "$line" "$mount" && pass "mount $line" || fail "mount unit lacks $line"
done
for opt in mode=3770 uid=0 gid=www-data nosuid nodev noexec; do
    sed -n 's/^Options=//p' "$mount" | tr , '\n' | grep -qx "$opt" && pass "mount option $opt" || fail "mount unit lacks $opt"
done
for dir in $(sed -n 's/^ReadWritePaths=//p' "$unit" | tr ' ' '\n' | sed 's/^-//'); do
    case $dir in
    /run/lock) pass "ReadWritePaths /run/lock (the system's)" ;;
    *) [ -d "$stage$dir" ] && pass "ReadWritePaths $dir exists" || fail "ReadWritePaths $dir not created" ;;
    esac
done
# Each may be missing without failing the start: a restart loop otherwise.
rw=$(sed -n 's/^ReadWritePaths=//p' "$unit")
[ -n "$rw" ] && pass "ReadWritePaths=$rw" || fail "unit has no ReadWritePaths"
for entry in $rw; do
    case $entry in
    -/*) pass "ReadWritePaths $entry may be missing" ;;
    *) fail "ReadWritePaths $entry has no \"-\": a missing directory fails the start" ;;
    esac
done

# systemd reads the unit without a complaint (with its paths moved into the stage).
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$stage/verify"
    sed "s|/opt/vokar-appliance|$root|g" "$unit" >"$stage/verify/vokar-appliance.service"
    # Its manual page is the staged one.
    out=$(MANPATH=$stage/usr/share/man systemd-analyze verify "$stage/verify/vokar-appliance.service" 2>&1)
    rc=$?
    [ $rc -eq 0 ] && [ -z "$out" ] && pass "systemd-analyze verify" || fail "systemd-analyze verify ($rc): $out"
    # Confined well enough for systemd to call its exposure "OK" or better.
    score=$(systemd-analyze security --offline=true "$stage/verify/vokar-appliance.service" 2>&1 |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
    [ -n "$score" ] && awk "BEGIN { exit !($score <= 4.9) }" && pass "exposure $score" ||
        fail "exposure ${score:-unknown}, more than 4.9"
else
    echo "SKIP: systemd-analyze not installed; the unit is not verified"
fi

# The web panel: its program and pages, a unit of its own as its own user in
# the web UI's group with the one capability for port 80.
panel_unit=$stage/lib/systemd/system/vokar-panel.service
want_mode 755 "$root/bin/vokar-panel"
want_file "$stage/usr/share/vokar-panel/www/index.html"
prog=$(sed -n 's/^ExecStart=//p' "$panel_unit")
[ -n "$prog" ] && [ -x "$stage$prog" ] && pass "panel ExecStart $prog installed" || fail "panel ExecStart names $prog"
for line in User=vokar-panel Group=www-data CapabilityBoundingSet=CAP_NET_BIND_SERVICE \
    AmbientCapabilities=CAP_NET_BIND_SERVICE NoNewPrivileges=yes ProtectSystem=strict; do
    grep -qx "$line" "$panel_unit" && pass "panel $line" || fail "panel unit lacks $line"
done
if command -v systemd-analyze >/dev/null; then
    sed "s|/opt/vokar-appliance|$root|g" "$panel_unit" >"$stage/verify/vokar-panel.service"
    out=$(systemd-analyze verify "$stage/verify/vokar-panel.service" 2>&1)
    rc=$?
    [ $rc -eq 0 ] && [ -z "$out" ] && pass "systemd-analyze verify (panel)" || fail "panel unit verify ($rc): $out"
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
want_gone "$mount"
want_gone "$stage/usr/share/man/man8/vokar-appliance.8.gz"
want_gone "$stage/usr/share/doc/vokar-appliance"
want_gone "$root/firmware"
want_gone "$root/bin/vokar-panel"
want_gone "$panel_unit"
want_gone "$stage/usr/share/vokar-panel/www"
grep -q YB0X "$root/config/config.json" && pass "configuration kept on uninstall" || fail "configuration removed by uninstall"
want_mode 2770 "$root/config"
# (sounds/ even when empty)
want_mode 755 "$root/sounds"
end
