#!/bin/sh
# shellcheck disable=SC2015 # "pass" only prints, so "check && pass || fail" is an if-else
# Builds the Debian package from the build tree and checks what it holds, its
# control data and maintainer scripts; as root it then installs, upgrades,
# removes and purges it with dpkg in a scratch root.
# Usage: test_package.sh <source-dir> <build-dir>
set -u
src=$1
build=$2
. "$src/tests/e2e/checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    fail "cpack failed"
    end
}
deb=$(ls "$work"/out/*.deb)
field() { dpkg-deb -f "$deb" "$1"; }
arch=$(field Architecture)
[ "$(basename "$deb")" = "vokar-appliance_4.1.7_$arch.deb" ] && pass "package $(basename "$deb")" ||
    fail "package file $(basename "$deb")"
[ "$(field Package)" = vokar-appliance ] && pass "Package" || fail "Package $(field Package)"
# The libraries as dpkg-shlibdeps finds them, with their versions.
for dep in "libqt5core5a (>=" "libqt5serialport5 (>=" "libasound2 (>=" "libopus0 (>=" "libsodium23 (>=" libsystemd0 adduser \
    "libcpp-httplib0.11 (>="; do
    field Depends | grep -qF "$dep" && pass "Depends on $dep" || fail "Depends lacks $dep"
done
[ "$(field Recommends)" = "alsa-utils, avrdude" ] && pass "Recommends" || fail "Recommends $(field Recommends)"
[ "$(field Description | wc -l)" -ge 5 ] && pass "long description" || fail "description too short"

dpkg-deb -c "$deb" >"$work/contents"
listed() { grep -q " \./$1\$" "$work/contents"; }
for f in opt/vokar-appliance/bin/vokar-appliance opt/vokar-appliance/bin/vokar-ptt-release \
    opt/vokar-appliance/bin/vokar-panel; do
    grep -q "^-rwxr-xr-x root/root .* \./$f\$" "$work/contents" && pass "$f root-owned executable" ||
        fail "$f missing or not an executable of root"
done
listed lib/systemd/system/vokar-appliance.service && pass "unit packaged" || fail "unit missing"
listed lib/systemd/system/vokar-panel.service && pass "panel unit packaged" || fail "panel unit missing"
listed usr/share/vokar-panel/www/index.html && pass "panel pages packaged" || fail "panel pages missing"
for f in usr/share/doc/vokar-appliance/copyright usr/share/doc/vokar-appliance/changelog.gz \
    usr/share/man/man8/vokar-appliance.8.gz usr/share/doc/vokar-appliance/examples/config.json; do
    listed "$f" && pass "$f packaged" || fail "$f missing"
done
grep -qF './lib/systemd/system/opt-vokar\\x2dappliance-tmp.mount' "$work/contents" && pass "mount unit packaged" ||
    fail "mount unit missing"
# The board's firmware and its flash command, so that the gateway can program
# its board.
if builds_firmware "$build"; then
    listed opt/vokar-appliance/firmware/vokar-board.hex && pass "firmware hex packaged" || fail "firmware hex missing"
    grep -q "^-rwxr-xr-x root/root .* \./opt/vokar-appliance/firmware/flash-board.sh\$" "$work/contents" &&
        pass "flash command packaged" || fail "flash command missing or not executable"
fi
# The configuration, exchange and sounds directories belong to the
# maintainer scripts, so that removing the package never takes them along.
listed opt/vokar-appliance/sounds/ && fail "sounds directory is a package file" || pass "sounds directory not a package file"
listed opt/vokar-appliance/config/ && fail "config directory is a package file" || pass "config directory not a package file"
listed opt/vokar-appliance/tmp/ && fail "tmp directory is a package file" || pass "tmp directory not a package file"

dpkg-deb -x "$deb" "$work/x"
dpkg-deb -e "$deb" "$work/ctl"
# The architecture the package claims is the one its programs are built for.
case $arch in
amd64) machine="x86-64" ;;
arm64) machine="ARM aarch64" ;;
*) machine="" ;;
esac
[ -n "$machine" ] || fail "Architecture $arch is neither amd64 nor arm64"
if command -v file >/dev/null; then
    for p in vokar-appliance vokar-ptt-release; do
        file -b "$work/x/opt/vokar-appliance/bin/$p" | grep -q "$machine" &&
            pass "$p built for $arch" || fail "$p is not a $machine executable"
    done
else
    echo "SKIP: file not installed; the programs' architecture is not checked"
fi
# Debian's package checker finds neither an error nor a warning (what is
# overridden says why in the package's override file).
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 && pass "lintian: no error, no warning" ||
        { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
else
    echo "SKIP: lintian not installed; the package is not checked"
fi
for s in postinst prerm postrm; do
    [ -x "$work/ctl/$s" ] && sh -n "$work/ctl/$s" && pass "$s executable shell script" || fail "$s missing or broken"
done

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package with dpkg (needs root; running as $(id -un))"
    end
    exit
fi

# A scratch dpkg database; the maintainer scripts run outside a chroot with
# DPKG_ROOT naming the scratch root, and the runtime libraries are not needed.
r=$work/root
mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" "$r/var/lib/dpkg/triggers"
: >"$r/var/lib/dpkg/status"
pkgdpkg() {
    dpkg --root="$r" --force-script-chrootless --force-depends --force-architecture "$@" >>"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
opt=$r/opt/vokar-appliance
wants=$r/etc/systemd/system/multi-user.target.wants/vokar-appliance.service
mountunit='opt-vokar\x2dappliance-tmp.mount'
mountwants=$r/etc/systemd/system/local-fs.target.wants/$mountunit

# Installed the way docs/installation.md says: the package named relative to where the
# installer is called from (staged into the scratch root).
(cd "$work/out" && DESTDIR=$r "$src/scripts/install.sh" "$(basename "$deb")" >>"$work/dpkg.log" 2>&1) ||
    { cat "$work/dpkg.log"; fail "install.sh $(basename "$deb") from the package's directory"; }
want_file "$opt/bin/vokar-appliance"
want_layout "$r"
# Enabled the Debian way (deb-systemd-helper, which dpkg's essential set has).
[ "$(readlink "$wants")" = /lib/systemd/system/vokar-appliance.service ] && pass "unit enabled at boot" ||
    fail "unit not enabled (no $wants)"
[ "$(readlink "$mountwants")" = "/lib/systemd/system/$mountunit" ] && pass "tmp mount enabled at boot" ||
    fail "tmp mount not enabled (no $mountwants)"

# Upgrade over a used installation: configuration kept, modes restored.
printf '{"callsign": "YB0X"}\n' >"$opt/config/config.json"
chmod 0777 "$opt/tmp"
pkgdpkg -i "$deb"
grep -q YB0X "$opt/config/config.json" && pass "configuration kept on upgrade" || fail "configuration lost on upgrade"
want_layout "$r"

: >"$opt/sounds/tot_warning.wav"
pkgdpkg -r vokar-appliance
want_file "$opt/sounds/tot_warning.wav"
want_gone "$opt/bin/vokar-appliance"
want_gone "$opt/bin/vokar-ptt-release"
want_gone "$r/lib/systemd/system/vokar-appliance.service"
# Removed, the units stay enabled as they were but masked, so nothing starts
# them; purging clears both.
[ "$(readlink "$r/etc/systemd/system/vokar-appliance.service")" = /dev/null ] && pass "unit masked on remove" ||
    fail "unit not masked on remove"
grep -q YB0X "$opt/config/config.json" && pass "configuration kept on remove" || fail "configuration removed with the package"
want_mode 2770 "$opt/config"

# Purging deletes the configuration and the exchange files; the operator's
# own sounds stay.
pkgdpkg -P vokar-appliance
want_gone "$opt/config"
want_gone "$opt/tmp"
want_file "$opt/sounds/tot_warning.wav"
rm "$opt/sounds/tot_warning.wav"
want_gone "$wants"
want_gone "$mountwants"
want_gone "$r/etc/systemd/system/vokar-appliance.service"

# An empty sounds/ stays on remove as well; purging then takes it.
pkgdpkg -i "$deb"
pkgdpkg -r vokar-appliance
want_mode 755 "$opt/sounds"
pkgdpkg -P vokar-appliance
want_gone "$opt/sounds"
end
