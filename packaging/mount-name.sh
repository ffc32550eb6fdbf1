#!/bin/sh
# Gives the mount unit its escaped name inside a built package: CPack cannot
# carry a backslash in a file name, so the package holds it as tmp.mount.
# Usage: mount-name.sh <package.deb> <unit directory> <unit name>
set -eu
deb=$1
dir=$2
name=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$deb" "$work/p"
mv "$work/p$dir/tmp.mount" "$work/p$dir/$name"
escaped=$(printf '%s' "$name" | sed 's/\\/\\\\/g')
sed -i "s|  ${dir#/}/tmp\.mount\$|  ${dir#/}/$escaped|" "$work/p/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz -b "$work/p" "$deb" >/dev/null
