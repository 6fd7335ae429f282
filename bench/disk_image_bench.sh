#!/bin/sh
# The disk image backup and restore of a disk against dd bs=1M of the same disk to a file and
# back, as ratios of median times (reelkeep / dd) over RUNS runs in alternating order. Every
# timed step ends when its data is on the disk (sync), so the disk's own timing varies the
# figures: take many runs. The goal is for the plain image. The disks are image files or, with LOOP=1 (root),
# loop devices over them.
# Usage: bench/disk_image_bench.sh [BUILD_DIR] [MEGABYTES] [RUNS]   (not run in CI)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
megabytes=${2:-1024}
runs=${3:-11}
cmake --build "$build" --target reelkeep >/dev/null
reelkeep="$build/bin/reelkeep"
missed=0
. "$root/bench/bench_helpers.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-disk-bench.XXXXXX")
loops=""
cleanup() {
    for l in $loops; do losetup -d "$l" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A disk half of random bytes and half of zeros, as a used disk looks; a blank target.
python3 - "$work/source.img" "$megabytes" <<'PY'
import os, random, sys
rng = random.Random(11)
with open(sys.argv[1], "wb") as f:
    for i in range(int(sys.argv[2])):
        f.write(rng.randbytes(1 << 20) if i % 2 == 0 else bytes(1 << 20))
PY
truncate -s "${megabytes}M" "$work/target.img"
source_disk="$work/source.img"
target_disk="$work/target.img"
if [ "${LOOP:-0}" = 1 ]; then
    source_disk=$(losetup -f --show "$work/source.img")
    loops="$source_disk"
    target_disk=$(losetup -f --show "$work/target.img")
    loops="$loops $target_disk"
fi
export REELKEEP_DISKS="$source_disk:$target_disk"

# Both restores write onto a target whose blocks are not yet allocated, as a new disk's are,
# and of which nothing is cached: the check that compares the disks reads the target into
# the loop device's page cache, where it would spare dd's writes the allocating of pages.
fresh_target() {
    sync
    fallocate --punch-hole --offset 0 --length "$((megabytes * 1048576))" "$work/target.img"
    if [ -b "$target_disk" ]; then blockdev --flushbufs "$target_disk"; fi
}
# Seconds of CMD until its data is on the disk.
synced_seconds() { # CMD
    sync
    start=$(now)
    if ! eval "$1" >/dev/null 2>&1; then
        echo "failed: $1" >&2
        exit 2
    fi
    sync
    echo "$(now) - $start" | bc
}

home="$work/home"
mkdir -p "$home"
# Every step reads its source from the page cache: the kernel may page out what was not read
# for a while (as proactive reclaim does), so each step reads its source once, untimed, first.
warm() { cat "$1" >/dev/null; }
# The virtual drive's cartridges (4 GiB) hold the whole image on one tape.
for soft in 0 1; do
    printf '[Backup_files]\nPath0=harddisk 0\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n[Compressions]\nSoftcompression=%s\nFaktor=1\n' \
        "$soft" >"$home/disk.job"
    : >"$work/times"
    i=0
    while [ "$i" -lt "$runs" ]; do
        # Each writer frees what its last run wrote just before it runs, so each pays for its
        # own; the order alternates, so neither always follows the other's writing.
        backup_once() {
            eval "$(empty_tapes "$home")"
            warm "$source_disk"
            echo "backup $(synced_seconds "REELKEEP_HOME='$home' REELKEEP_TAPE= '$reelkeep' --yes backup '$home/disk.job'")" >>"$work/times"
        }
        dd_out_once() {
            rm -f "$work/dd.img"
            warm "$source_disk"
            echo "dd_out $(synced_seconds "dd if='$source_disk' of='$work/dd.img' bs=1M status=none")" >>"$work/times"
        }
        restore_once() {
            fresh_target
            warm "$home/vtape/tape1.img"
            echo "restore $(synced_seconds "REELKEEP_HOME='$home' REELKEEP_TAPE= '$reelkeep' --yes restore --disk 1")" >>"$work/times"
            cmp "$source_disk" "$target_disk"
        }
        dd_back_once() {
            fresh_target
            warm "$work/dd.img"
            echo "dd_back $(synced_seconds "dd if='$work/dd.img' of='$target_disk' bs=1M conv=notrunc status=none")" >>"$work/times"
        }
        if [ $((i % 2)) = 0 ]; then
            backup_once
            dd_out_once
            restore_once
            dd_back_once
        else
            dd_out_once
            backup_once
            dd_back_once
            restore_once
        fi
        i=$((i + 1))
    done
    median_of() { grep "^$1 " "$work/times" | cut -d' ' -f2 | median; }
    backup=$(median_of backup)
    dd_out=$(median_of dd_out)
    restore=$(median_of restore)
    dd_back=$(median_of dd_back)
    echo "Softcompression=$soft, ${megabytes} MiB disk, median of $runs: backup ${backup}s, dd out ${dd_out}s, restore ${restore}s, dd back ${dd_back}s"
    if [ "$soft" = 0 ]; then
        report "  image backup / dd bs=1M to a file" "$(ratio "$backup" "$dd_out")" "<=" 1.2
        report "  image restore / dd bs=1M back" "$(ratio "$restore" "$dd_back")" "<=" 1.2
    else
        # dd packs nothing: the packed image's ratios are for information.
        echo "  image backup / dd bs=1M to a file  $(ratio "$backup" "$dd_out")"
        echo "  image restore / dd bs=1M back      $(ratio "$restore" "$dd_back")"
    fi
done
exit "$missed"
