# shellcheck disable=SC2015 # "pass" only prints, so "check && pass || fail" is an if-else
# Checks shared by the installation and package tests: each failed check
# prints its reason and counts; end() reports and sets the exit status.
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

pass() { echo "PASS: $*"; }

# Exact permission bits (with setgid and sticky) of a path: want_mode <octal> <path>
want_mode() {
    if [ ! -e "$2" ]; then
        fail "$2 missing"
        return
    fi
    got=$(stat -c '%a' "$2")
    [ "$got" = "$1" ] && pass "$2 mode $1" || fail "$2 mode $got, expected $1"
}

# Owner and group, checked only as root (nobody else can set them):
# want_owner <user:group> <path>
want_owner() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: owner of $2 (needs root to be set; running as $(id -un))"
        return
    fi
    if [ "${1#*:}" = www-data ] && ! getent group www-data >/dev/null; then
        echo "SKIP: owner of $2 (group www-data does not exist here)"
        return
    fi
    got=$(stat -c '%U:%G' "$2" 2>/dev/null)
    [ "$got" = "$1" ] && pass "$2 owned by $1" || fail "$2 owned by $got, expected $1"
}

want_file() { [ -f "$1" ] && pass "$1 present" || fail "$1 missing"; }
want_gone() { [ ! -e "$1" ] && [ ! -L "$1" ] && pass "$1 removed" || fail "$1 still present"; }

# The configuration, exchange and sounds directories under a root.
want_layout() {
    want_mode 755 "$1/opt/vokar-appliance"
    want_mode 2770 "$1/opt/vokar-appliance/config"
    want_mode 3770 "$1/opt/vokar-appliance/tmp"
    want_mode 755 "$1/opt/vokar-appliance/sounds"
    want_owner root:www-data "$1/opt/vokar-appliance/config"
    want_owner root:www-data "$1/opt/vokar-appliance/tmp"
    want_owner root:root "$1/opt/vokar-appliance/sounds"
    want_mode 2750 "$1/var/lib/vokar-appliance"
    want_owner root:www-data "$1/var/lib/vokar-appliance"
}

# Whether the build under $1 makes the interface board's firmware (gcc-avr
# found, not turned off); says so when it does not.
builds_firmware() {
    if grep -q '^VOKAR_BUILD_FIRMWARE:BOOL=OFF' "$1/CMakeCache.txt" ||
        ! grep -q '^AVR_GCC:FILEPATH=/' "$1/CMakeCache.txt"; then
        echo "SKIP: the board's firmware (the build has no gcc-avr, or VOKAR_BUILD_FIRMWARE is off)"
        return 1
    fi
}

end() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}
