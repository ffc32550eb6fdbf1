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
#   confine.sh <unit> <root> [--writable <dir>]... [--visible <dir>]... [--seccomp <helper>] -- <program> [args...]
# <root> is bound over the unit's installation root (the directory of its
# ExecStart's bin/), so a production executable finds its files there;
# --visible names a tree that stays at its place, read-only, also where the
# unit hides or replaces what holds it (the private /tmp and /run, the home
# directories): the build and source trees the program and its test files
# come from, wherever they were checked out; --writable a directory that
# stays visible and writable (a test's stand-in devices).
set -eu
if [ "${1:-}" != --inside ]; then
    exec unshare --mount --propagation private -- sh "$0" --inside "$@"
fi
shift
unit=$1
root=$2
shift 2
# Lists of paths, one a line, so that a path may hold spaces.
nl='
'
ifs=$IFS
extra=""
visible=""
helper=""
while [ "$1" != "--" ]; do
    case $1 in
    --writable)
        extra=${extra:+$extra$nl}$2
        visible=${visible:+$visible$nl}$(readlink -f "$2")
        ;;
    --visible) visible=${visible:+$visible$nl}$(readlink -f "$2") ;;
    --seccomp) helper=$2 ;;
    esac
    shift 2
done
shift

# Read now: the unit file may lie in a tree that is hidden for a moment below.
settings=$(cat "$unit")
setting() { printf '%s\n' "$settings" | sed -n "s/^$1=//p" | tail -n 1; }
on() { [ "$(setting "$1")" = yes ]; }

approot=$(dirname "$(dirname "$(setting ExecStart | sed 's/^[-@:+!]*//; s/ .*//')")")
# The namespace's scratch tmpfs, on one directory of the host's /tmp that
# every run shares (each mounts its own), so that none is left behind.
scratch=/tmp/.vokar-confine
[ ! -L "$scratch" ] || { echo "confine.sh: $scratch is a symbolic link" >&2; exit 1; }
mkdir -p "$scratch"
mount -n -t tmpfs -o mode=0755 tmpfs "$scratch"
# What systemd mounts over a file a service must not reach.
mknod -m 000 "$scratch/chr" c 0 0
# Where a directory's replacement is put together before it takes its place.
mkdir "$scratch/stage"
staged=0

# A fresh tmpfs of <mode> in the stage; its path in $new.
stage() {
    staged=$((staged + 1))
    new=$scratch/stage/$staged
    mkdir "$new"
    mount -n -t tmpfs -o "mode=$1" tmpfs "$new"
}

# True when <path> lies in another visible tree, and so comes with it.
nested() {
    printf '%s\n' "$visible" | {
        while IFS= read -r u; do
            case $1 in "$u"/*) exit 0 ;; esac
        done
        exit 1
    }
}

# <dir> becomes an empty tmpfs of <mode>, as a private or hidden directory
# of the unit is, with the visible trees below <dir> (and what is mounted in
# them) carried into it at their places.
cover() {
    stage "$2"
    printf '%s\n' "$visible" | while IFS= read -r v; do
        case $v in "$1"/*) ;; *) continue ;; esac
        nested "$v" && continue
        mkdir -p "$new/${v#"$1"/}"
        mount -n --rbind "$v" "$new/${v#"$1"/}"
    done
    mount -n --move "$new" "$1"
}

# <dir> becomes a tmpfs of <mode> holding every entry of the host's <dir>
# but <except>: the host's directory, with <except> of the namespace's own.
replace() {
    stage "$2"
    for e in "$1"/* "$1"/.[!.]*; do
        [ -e "$e" ] || [ -L "$e" ] || continue
        name=${e##*/}
        [ "$name" = "$3" ] && continue
        if [ -L "$e" ]; then
            ln -s "$(readlink "$e")" "$new/$name"
        elif [ -d "$e" ]; then
            mkdir "$new/$name"
            mount -n --rbind "$e" "$new/$name" 2>/dev/null || true
        else
            : >"$new/$name"
            mount -n --bind "$e" "$new/$name" 2>/dev/null || true
        fi
    done
    mount -n --move "$new" "$1"
}

# What the unit hides: an empty directory, read-only, or a node nobody opens.
hide() {
    for p in "$@"; do
        if [ -d "$p" ] && [ ! -L "$p" ]; then
            cover "$p" 000
            mount -n -o remount,ro "$p"
        elif [ -e "$p" ]; then
            mount -n --bind "$scratch/chr" "$p"
        fi
    done
}

# The installation root; its parent may not exist here.
parent=$(dirname "$approot")
[ -d "$parent" ] || mkdir -p "$parent" 2>/dev/null || true
if [ ! -d "$approot" ]; then
    replace "$parent" 0755 ""
    mkdir -p "$approot"
fi
mount -n --bind "$root" "$approot"

rw=""
runtime=$(setting RuntimeDirectory)
if [ -n "$runtime" ]; then
    # A /run of the namespace's own with the host's entries, so that the
    # runtime directory is new and the host's is not touched.
    replace /run 0755 "$runtime"
    mkdir -p "/run/$runtime"
    rw="$rw$nl/run/$runtime"
fi
# After /run is in place: a "-" path that is missing is left out.
for p in $(setting ReadWritePaths); do
    p=${p#-}
    [ -e "$p" ] && rw="$rw$nl$p"
done
IFS=$nl
for p in $extra; do
    [ -e "$p" ] && rw="$rw$nl$p"
done
IFS=$ifs

if [ "$(setting ProtectSystem)" = strict ]; then
    # Every mount read-only but the API file systems, then the writable paths.
    awk '{ print $5 }' /proc/self/mountinfo | sort -u | while read -r m; do
        case $m in /dev | /dev/* | /proc | /proc/* | /sys | /sys/* | "$scratch" | "$scratch"/* | *\\*) continue ;; esac
        mount -n -o remount,bind,ro "$m" 2>/dev/null || true
    done
    IFS=$nl
    for p in $rw; do
        mount -n --bind "$p" "$p"
        mount -n -o remount,bind,rw "$p"
    done
    IFS=$ifs
fi
on ProtectHome && hide /home /root /run/user
if on ProtectKernelTunables; then
    for p in /proc/sys /proc/sysrq-trigger /sys; do
        [ -e "$p" ] && mount -n --bind "$p" "$p" && mount -n -o remount,bind,ro "$p"
    done
fi
on ProtectKernelModules && hide /lib/modules /usr/lib/modules
on ProtectKernelLogs && hide /proc/kmsg /dev/kmsg
if on ProtectControlGroups && [ -d /sys/fs/cgroup ]; then
    mount -n --bind /sys/fs/cgroup /sys/fs/cgroup
    mount -n -o remount,bind,ro /sys/fs/cgroup
fi

# Last, /tmp after /var/tmp: the stage lies in /tmp.
if on PrivateTmp; then
    [ -L /var/tmp ] || cover /var/tmp 1777
    cover /tmp 1777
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
