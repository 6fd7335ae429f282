#!/bin/sh
# The backup against tar -b 64 -cf and, with soft compression, against zip -9 -r on the same
# tree and file system; then the peak memory of backups of 1,000 and 100,000 small files.
# Usage: bench/backup_bench.sh [BUILD_DIR] [LARGE_MEGABYTES]   (not run in CI)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
large=${2:-64}
cmake --build "$build" --target reelkeep >/dev/null
reelkeep="$build/bin/reelkeep"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Small files of 1 to 8 KiB in nested directories, and four large ones of half-compressible
# data (text of random bytes), the same bytes for every tool.
make_tree() { # DIR SMALL_FILES LARGE_FILES
    python3 - "$1" "$2" "$3" "$large" <<'PY'
import base64, os, random, sys
top, small, big, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(7)
for i in range(small):
    d = os.path.join(top, "d%03d" % (i % 500), "e%02d" % (i % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
        f.write(base64.b64encode(rng.randbytes(rng.randint(768, 6144))))
for i in range(big):
    with open(os.path.join(top, "large%d.bin" % i), "wb") as f:
        for _ in range(mb * 4):
            f.write(base64.b64encode(rng.randbytes(196608)))
PY
}

# A job that backs up DIR with soft compression on (1) or off (0).
job() { # HOME DIR SOFT
    mkdir -p "$1"
    printf '[Backup_files]\nPath0=%s/\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n[Compressions]\nSoftcompression=%s\nFaktor=9\n' \
        "$2" "$3" >"$1/bench.job"
    echo "$1/bench.job"
}

now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc; }
ratio() { echo "scale=2; $1 / $2" | bc; }

backup() { # HOME JOB -> seconds
    start=$(now)
    REELKEEP_HOME="$1" REELKEEP_TAPE= "$reelkeep" --yes backup "$2" >/dev/null 2>&1
    seconds "$start" "$(now)"
}

# What a backup wrote to its cartridge, in bytes.
tape_bytes() { stat -c %s "$1/vtape/tape1.img"; }

tree="$work/tree"
make_tree "$tree" 20000 4
sync
echo "Tree: $(du -sh "$tree" | cut -f1) in $(find "$tree" -type f | wc -l) files"

plain=$(backup "$work/plain" "$(job "$work/plain" "$tree" 0)")
start=$(now)
tar -b 64 -cf "$work/tree.tar" -C "$work" tree
tar_s=$(seconds "$start" "$(now)")
echo "Backup  ${plain}s   tar -b 64 -cf ${tar_s}s   ratio $(ratio "$plain" "$tar_s")"
rm -f "$work/tree.tar"

soft=$(backup "$work/soft" "$(job "$work/soft" "$tree" 1)")
start=$(now)
(cd "$work" && zip -9 -r -q tree.zip tree)
zip_s=$(seconds "$start" "$(now)")
echo "Soft compression  ${soft}s   zip -9 -r ${zip_s}s   ratio $(ratio "$soft" "$zip_s")"
echo "Sizes: tape $(tape_bytes "$work/soft") bytes   zip $(stat -c %s "$work/tree.zip") bytes"
rm -rf "$work/plain" "$work/soft" "$work/tree.zip" "$tree"

# Memory must stay flat as the tree grows: only path strings are held per file.
for files in 1000 100000; do
    small="$work/small$files"
    make_tree "$small" "$files" 0
    home="$work/mem$files"
    jobfile=$(job "$home" "$small" 0)
    kb=$(REELKEEP_HOME="$home" REELKEEP_TAPE= /usr/bin/time -f %M "$reelkeep" --yes backup \
        "$jobfile" 2>&1 >/dev/null | tail -n 1)
    echo "Peak memory of a backup of $files small files: ${kb} KiB"
    rm -rf "$small" "$home"
done
