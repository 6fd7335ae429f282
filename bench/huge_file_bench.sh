#!/bin/sh
# One file larger than a record holds (6 GiB by default), backed up plain and packed onto the
# virtual drive's 4 GiB cartridges (so a tape changes inside a part), restored and verified,
# and compared byte for byte; and the plain backup of a 1 GB file against dd bs=32k of it to a
# file, as a time ratio. Prints the times, the ratio and the peak memory of each run.
# Usage: bench/huge_file_bench.sh [BUILD_DIR] [GIBIBYTES]   (not run in CI; needs about
# four times the file's size free in TMPDIR)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
gibibytes=${2:-6}
cmake --build "$build" --target reelkeep >/dev/null
reelkeep="$build/bin/reelkeep"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-huge-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

# Text of words in varied lines, 64 MiB of it repeated: deflate's window sees no repetition.
mkdir -p "$work/src" "$work/home"
python3 - "$work/block" <<'PY'
import random, sys
rng = random.Random(5)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 11)))
         for _ in range(20000)]
out = bytearray()
while len(out) < 64 << 20:
    out += (' '.join(rng.choice(words) for _ in range(rng.randint(3, 16))) + '\n').encode()
open(sys.argv[1], 'wb').write(out[:64 << 20])
PY
i=0
while [ "$i" -lt $((gibibytes * 16)) ]; do cat "$work/block"; i=$((i + 1)); done >"$work/src/huge.img"
rm -f "$work/block"
size=$(stat -c %s "$work/src/huge.img")
echo "File: $size bytes"

# Runs reelkeep with the bench's home; prints its time in seconds and keeps its peak memory.
run() {
    start=$(now)
    REELKEEP_HOME="$work/home" REELKEEP_TAPE= /usr/bin/time -f %M -o "$work/rss" "$reelkeep" "$@" \
        >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
    seconds "$start" "$(now)"
}

# SKIP_HUGE=1 (with GIBIBYTES 1) measures only the plain backup of 1 GB against dd.
for soft in 0 1; do
    [ "${SKIP_HUGE:-0}" = 1 ] && break
    rm -rf "$work/home" "$work/target"
    mkdir -p "$work/home" "$work/target"
    printf '[Backup_files]\nPath0=%s\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n[Compressions]\nSoftcompression=%s\nFaktor=1\n' \
        "$work/src/huge.img" "$soft" >"$work/home/huge.job"
    backup=$(run --yes backup "$work/home/huge.job")
    backup_kb=$(cat "$work/rss")
    tape_bytes=$(du -cb "$work/home"/vtape*/*.img 2>/dev/null | tail -1 | cut -f1 || echo "?")
    restore=$(run --yes restore --to "$work/target/" --overwrite ever "$work/src/huge.img")
    restore_kb=$(cat "$work/rss")
    cmp "$work/src/huge.img" "$work/target$work/src/huge.img"
    rm -rf "$work/target"
    verify=$(run --yes verify)
    verify_kb=$(cat "$work/rss")
    grep -q "1 Files OK\|OK" "$work/out" || { cat "$work/out"; exit 1; }
    echo "Softcompression=$soft: backup ${backup}s (${backup_kb} KiB peak, tape images ${tape_bytes} bytes)," \
        "restore ${restore}s (${restore_kb} KiB), verify ${verify}s (${verify_kb} KiB); restored byte for byte"
done

# Plain backup of 1 GB against dd bs=32k to a file.
rm -rf "$work/home"
mkdir -p "$work/home"
head -c 1000000000 "$work/src/huge.img" >"$work/src/one.img"
rm -f "$work/src/huge.img"
printf '[Backup_files]\nPath0=%s\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n[Compressions]\nSoftcompression=0\n' \
    "$work/src/one.img" >"$work/home/one.job"
times_rk=""
times_dd=""
# Both times end when the data is on the disk. Each writer frees what its last run wrote just
# before it runs, so each pays for its own, and the order alternates.
backup_once() {
    rm -rf "$work/home"/vtape*
    sync
    start=$(now)
    run --yes backup "$work/home/one.job" >/dev/null
    sync
    times_rk="$times_rk $(seconds "$start" "$(now)")"
}
dd_once() {
    rm -f "$work/dd.img"
    sync
    start=$(now)
    dd if="$work/src/one.img" of="$work/dd.img" bs=32k status=none
    sync
    times_dd="$times_dd $(seconds "$start" "$(now)")"
}
for r in 1 2 3 4 5; do
    if [ $((r % 2)) = 1 ]; then
        backup_once
        dd_once
    else
        dd_once
        backup_once
    fi
done
median() { echo "$@" | tr ' ' '\n' | grep . | sort -n | sed -n 3p; }
rk=$(median $times_rk)
dd_time=$(median $times_dd)
echo "Plain backup of 1 GB: reelkeep ${rk}s, dd bs=32k ${dd_time}s, ratio $(ratio "$rk" "$dd_time") (median of 5)"
