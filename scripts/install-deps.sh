#!/bin/sh
# Installs the Debian packages this tree uses; does nothing when they are all
# present already. Run as root (or with sudo available).
#   scripts/install-deps.sh --runtime   what building and running the daemon and the demo need
#   scripts/install-deps.sh --package   that plus the board's firmware build, which the package ships
#   scripts/install-deps.sh [--all]     that plus the test, fuzz and benchmark tools
set -eu
RUNTIME="cmake g++ make pkg-config qtbase5-dev libqt5serialport5-dev libqt5sql5-sqlite libasound2-dev libopus-dev
libsodium-dev libsystemd-dev libcpp-httplib-dev libmosquitto-dev"
FIRMWARE="gcc-avr avr-libc binutils-avr"
# Benchmarks (libbenchmark-dev), fuzzers (clang, libclang-rt-14-dev), the
# format check (clang-format), the unit check of the installation
# (systemd-analyze), the package checks (file, lintian, man-db for its manual
# page check), the confined daemon test (libseccomp-dev), the interface
# board's firmware: its simulator tests (libsimavr-dev) and its flashing
# (avrdude), and the web panel's browser tests (chromium driven through
# chromium-driver by python3-selenium), and the tests' sound card with a
# clock: jackd2 (its dummy driver), its client library, ALSA's jack plugin
# (libasound2-plugins), libfaketime, and alsa-utils for the idle-cost
# comparison, and the monitoring tests' real broker and server: mosquitto (with
# openssl for its test CA) and prometheus (with promtool).
TOOLS="libbenchmark-dev clang libclang-rt-14-dev clang-format systemd file lintian man-db libseccomp-dev
libsimavr-dev avrdude chromium chromium-driver python3 python3-selenium
jackd2 libjack-jackd2-dev libasound2-plugins faketime libfaketime alsa-utils mosquitto openssl prometheus"
case "${1:---all}" in
--runtime) PKGS=$RUNTIME ;;
--package) PKGS="$RUNTIME $FIRMWARE" ;;
--all) PKGS="$RUNTIME $FIRMWARE $TOOLS" ;;
*)
    echo "usage: $0 [--runtime|--package|--all]" >&2
    exit 2
    ;;
esac
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
