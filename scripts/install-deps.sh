#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing
# when they are all present already. Run as root (or with sudo available).
set -eu
PKGS="cmake g++ make pkg-config qtbase5-dev libqt5serialport5-dev libasound2-dev libopus-dev
libsodium-dev libgtest-dev libbenchmark-dev alsa-utils systemd file clang libclang-rt-14-dev"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
