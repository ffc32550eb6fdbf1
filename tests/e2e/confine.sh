#!/bin/sh
# Runs a program under the file-system and privilege settings of a systemd
# service unit, as far as they can be had without systemd: a private mount
# namespace for ProtectSystem=strict with ReadWritePaths and RuntimeDirectory,
# ProtectHome, PrivateTmp, ProtectKernelTunables, ProtectKernelModules,
# ProtectKernelLogs and ProtectControlGroups, then setpriv for
# CapabilityBoundingSet and NoNewPrivileges, and with --seccomp the
# vokar-seccomp-exec helper for SystemCallFilter, SystemCallArchitectures,
# RestrictAddressFamilies, RestrictNamespaces, RestrictRealtime,
# RestrictSUIDSGID, LockPersonality, MemoryDenyWriteExecute and the
# system-call part of ProtectClock, ProtectHostname, ProtectKernelModules and
# ProtectKernelLogs. The program keeps this script's process id. Needs root.
#   confine.sh <unit> <root> [--writable <dir>]... [--seccomp <helper>] -- <program> [args...]
# <root> is bound over the unit's installation root (the directory of its
# ExecStart's bin/), so a production executable finds its files there;
# --writable adds a directory that stays writable (a test's stand-in
# devices).
set -eu
if [ "${1:-}" != --inside ]; then
    exec unshare --mount --propagation private -- sh "$0" --inside "$@"
fi
shift
unit=$1
root=$2
shift 2
extra=""
helper=""
while [ "$1" != "--" ]; do
    case $1 in
    --writable) extra="$extra $2" ;;
    --seccomp) helper=$2 ;;
    esac
    shift 2
done
shift

setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
on() { [ "$(setting "$1")" = yes ]; }

approot=$(dirname "$(dirname "$(setting ExecStart | sed 's/^[-@:+!]*//; s/ .*//')")")
scratch=$(mktemp -d)
mount -t tmpfs -o mode=0755 tmpfs "$scratch"
# What systemd mounts over what a service must not reach.
mkdir -m 000 "$scratch/dir"
mknod -m 000 "$scratch/chr" c 0 0
hide() {
    for p in "$@"; do
        if [ -d "$p" ]; then
            mount --bind "$scratch/dir" "$p"
        elif [ -e "$p" ]; then
            mount --bind "$scratch/chr" "$p"
        fi
    done
}

# The installation root; its parent may not exist here.
parent=$(dirname "$approot")
[ -d "$parent" ] || mkdir -p "$parent" 2>/dev/null || true
if [ ! -d "$approot" ]; then
    mount -t tmpfs -o mode=0755 tmpfs "$parent"
    mkdir -p "$approot"
fi
mount --bind "$root" "$approot"

rw=""
runtime=$(setting RuntimeDirectory)
if [ -n "$runtime" ]; then
    # A /run of the namespace's own, so that the host's is not touched.
    [ -d "/run/$runtime" ] || mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -p "/run/$runtime"
    rw="$rw /run/$runtime"
fi
# After /run is in place: a "-" path that is missing is left out.
for p in $(setting ReadWritePaths) $extra; do
    p=${p#-}
    [ -e "$p" ] && rw="$rw $p"
done

if [ "$(setting ProtectSystem)" = strict ]; then
    # Every mount read-only but the API file systems, then the writable paths.
    awk '{ print $5 }' /proc/self/mountinfo | sort -u | while read -r m; do
        case $m in /dev | /dev/* | /proc | /proc/* | /sys | /sys/* | *\\*) continue ;; esac
        mount -o remount,bind,ro "$m" 2>/dev/null || true
    done
    for p in $rw; do
        mount --bind "$p" "$p"
        mount -o remount,bind,rw "$p"
    done
fi
on ProtectHome && hide /home /root /run/user
if on ProtectKernelTunables; then
    for p in /proc/sys /proc/sysrq-trigger /sys; do
        [ -e "$p" ] && mount --bind "$p" "$p" && mount -o remount,bind,ro "$p"
    done
fi
on ProtectKernelModules && hide /lib/modules /usr/lib/modules
on ProtectKernelLogs && hide /proc/kmsg /dev/kmsg
if on ProtectControlGroups && [ -d /sys/fs/cgroup ]; then
    mount --bind /sys/fs/cgroup /sys/fs/cgroup
    mount -o remount,bind,ro /sys/fs/cgroup
fi

# Last: the scratch directory of the hidden nodes lies in /tmp.
if on PrivateTmp; then
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    mount -t tmpfs -o mode=1777 tmpfs /var/tmp
fi

caps=$(setting CapabilityBoundingSet)
bounding=-all
for c in $caps; do
    bounding="$bounding,+$(echo "${c#CAP_}" | tr 'A-Z' 'a-z')"
done
[ -n "$caps" ] || bounding=+all
nnp=""
on NoNewPrivileges && nnp=--no-new-privs

# The calls of a set as systemd names them, groups expanded.
calls() {
    for name in "$@"; do
        case $name in
        @*) calls $(systemd-analyze syscall-filter "$name" | sed '1d; /^ *#/d; /^ *$/d') ;;
        *) echo "$name" ;;
        esac
    done
}
joined() { calls "$@" | sort -u | paste -sd, -; }
if [ -n "$helper" ]; then
    filter=""
    # shellcheck disable=SC2046
    [ -n "$(setting SystemCallFilter)" ] && filter="--allow $(joined $(setting SystemCallFilter))"
    denied=""
    on ProtectClock && denied="$denied @clock"
    on ProtectHostname && denied="$denied sethostname setdomainname"
    on ProtectKernelModules && denied="$denied @module"
    on ProtectKernelLogs && denied="$denied syslog"
    # shellcheck disable=SC2086
    [ -n "$denied" ] && filter="$filter --deny $(joined $denied)"
    families=$(setting RestrictAddressFamilies | tr 'A-Z' 'a-z' | sed 's/af_//g; s/ /,/g')
    [ -n "$families" ] && filter="$filter --families $families"
    on LockPersonality && filter="$filter --lock-personality"
    on MemoryDenyWriteExecute && filter="$filter --memory-deny-write-execute"
    on RestrictNamespaces && filter="$filter --restrict-namespaces"
    on RestrictRealtime && filter="$filter --restrict-realtime"
    on RestrictSUIDSGID && filter="$filter --restrict-suid-sgid"
    # shellcheck disable=SC2086
    exec setpriv $nnp --bounding-set "$bounding" --inh-caps -all -- "$helper" $filter -- "$@"
fi
# shellcheck disable=SC2086
exec setpriv $nnp --bounding-set "$bounding" --inh-caps -all -- "$@"
