#!/bin/sh
# The disk image backup and restore of a 1 GiB disk against dd bs=1M of the same disk to a
# file and back, as time ratios (reelkeep / dd). The disks are image files (or, when root
# can set them up, loop devices over them with LOOP=1).
# Usage: bench/disk_image_bench.sh [BUILD_DIR] [MEGABYTES]   (not run in CI)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
megabytes=${2:-1024}
cmake --build "$build" --target reelkeep >/dev/null
reelkeep="$build/bin/reelkeep"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-disk-bench.XXXXXX")
loops=""
cleanup() {
    for l in $loops; do losetup -d "$l" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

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

# Both restores write onto a target whose blocks are not yet allocated, as a new disk's are.
fresh_target() {
    sync
    fallocate --punch-hole --offset 0 --length "$((megabytes * 1048576))" "$work/target.img"
    sync
}

home="$work/home"
mkdir -p "$home"
# The virtual drive's cartridges (4 GiB) hold the whole image on one tape.
for soft in 0 1; do
    printf '[Backup_files]\nPath0=harddisk 0\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n[Compressions]\nSoftcompression=%s\nFaktor=1\n' \
        "$soft" >"$home/disk.job"
    sync
    start=$(now)
    REELKEEP_HOME="$home" REELKEEP_TAPE= "$reelkeep" --yes backup "$home/disk.job" >/dev/null
    sync
    backup=$(seconds "$start" "$(now)")
    fresh_target
    start=$(now)
    REELKEEP_HOME="$home" REELKEEP_TAPE= "$reelkeep" --yes restore --disk 1 >/dev/null
    sync
    restore=$(seconds "$start" "$(now)")
    cmp "$source_disk" "$target_disk"

    start=$(now)
    dd if="$source_disk" of="$work/dd.img" bs=1M status=none
    sync
    dd_out=$(seconds "$start" "$(now)")
    fresh_target
    start=$(now)
    dd if="$work/dd.img" of="$target_disk" bs=1M conv=notrunc status=none
    sync
    dd_back=$(seconds "$start" "$(now)")
    rm -f "$work/dd.img"

    echo "Softcompression=$soft, ${megabytes} MiB disk:"
    echo "  image backup  ${backup}s  dd to a file ${dd_out}s  ratio $(ratio "$backup" "$dd_out")"
    echo "  image restore ${restore}s  dd back      ${dd_back}s  ratio $(ratio "$restore" "$dd_back")"
done
