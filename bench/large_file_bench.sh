#!/bin/sh
# Soft compression of one large text file against tar -cf - FILE | pigz -p2 -LEVEL, median of
# RUNS runs each, at levels 1, 6 and 9: the time ratio (ours / pigz), our MB/s, and our bytes
# against pigz's bytes. Prints one line a measure and exits 1 when a goal is missed.
# Usage: bench/large_file_bench.sh [BUILD_DIR] [MEGABYTES] [MODE] [RUNS]   (not run in CI)
# MODE "packer" (default) packs the file with the stream packer as file storing does and
# streams the zip to /dev/null (reelkeep_large_file_bench); "backup" runs `reelkeep backup` of
# the file to a virtual tape and counts the tape's bytes; "both" does both.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
megabytes=${2:-1000}
mode=${3:-packer}
runs=${4:-3}
case "$mode" in packer | backup | both) ;; *) echo "MODE is packer, backup or both" >&2; exit 2 ;; esac
targets=reelkeep_large_file_bench
[ "$mode" = packer ] || targets="$targets reelkeep"
cmake --build "$build" --target $targets >/dev/null
packer="$build/bin/reelkeep_large_file_bench"
reelkeep="$build/bin/reelkeep"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
missed=0
. "$root/bench/bench_helpers.sh"

# Text of many kinds, the same bytes for every tool: runs of lines of this program's own
# source and documents, and lines of words, names, dates and numbers between them. A block of
# 32 MB is made once; the file is that block again and again, each time begun at another
# line, which a deflate window of 32 KiB cannot tell from new text.
python3 - "$root" "$work/text.txt" "$megabytes" <<'PY'
import glob, os, random, sys
root, out, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(11)
lines = []
for pattern in ("src/**/*.cpp", "src/**/*.h", "docs/*.md", "tests/**/*.cpp"):
    for name in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
        with open(name, encoding="utf-8", errors="replace") as f:
            lines.extend(f.read().splitlines())
words = ("the of and to in is that for it as with was on be by at this from or have an they "
         "which one you were all we when there can would their what so if about out up into "
         "tape block catalog restore marker drive backup file verify record cartridge stream "
         "header volume archive server invoice customer order total amount balance report "
         "January March June October Monday Friday Berlin London Paris Tokyo").split()
def prose():
    parts = []
    for _ in range(rng.randrange(4, 18)):
        r = rng.random()
        if r < 0.1:
            parts.append(str(rng.randrange(1000000)))
        elif r < 0.14:
            parts.append("%04d-%02d-%02d" % (rng.randrange(1990, 2030), rng.randrange(1, 13), rng.randrange(1, 29)))
        else:
            parts.append(words[min(int(rng.paretovariate(1.1)) - 1, len(words) - 1)] if rng.random() < 0.6 else rng.choice(words))
    return " ".join(parts).capitalize() + rng.choice([".", ".", ",", ":", "?"])
block, size = [], 0
while size < 32 * 1048576:
    if rng.random() < 0.5:
        start = rng.randrange(len(lines))
        run = lines[start:start + rng.randrange(1, 40)]
    else:
        run = [prose() for _ in range(rng.randrange(1, 12))]
    text = "\n".join(run) + "\n"
    block.append(text)
    size += len(text)
data = "".join(block).encode()
with open(out, "wb") as f:
    total, turn = megabytes * 1000000, 0
    while total > 0:
        start = data.find(b"\n", (turn * 7919 * 4099) % len(data)) + 1
        piece = (data[start:] + data[:start])[:total]
        f.write(piece)
        total -= len(piece)
        turn += 1
PY
file="$work/text.txt"
size=$(stat -c %s "$file")

info() { printf '%-66s %10s\n' "$1" "$2"; }
rate() { echo "scale=1; $size / 1000000 / $1" | bc; }

echo "One text file of $((size / 1000000)) MB, median of $runs runs"
for level in 1 6 9; do
    pigz_s=$(seconds_of ":" "tar -cf - -C '$work' text.txt | pigz -p2 -$level >/dev/null")
    pigz_bytes=$(tar -cf - -C "$work" text.txt | pigz -p2 -"$level" | wc -c)
    info "Level $level tar | pigz -p2 -$level, s (MB/s)" "$pigz_s ($(rate "$pigz_s"))"
    if [ "$mode" != backup ]; then
        spool="$work/spool"
        mkdir -p "$spool"
        ours=$(seconds_of ":" "'$packer' '$file' $level '$spool'")
        zip_bytes=$("$packer" "$file" "$level" "$spool" | cut -d' ' -f1)
        report "Level $level stream packer / pigz (${ours}s / ${pigz_s}s)" "$(ratio "$ours" "$pigz_s")" '<=' 1.0
        report "Level $level stream packer, MB/s" "$(rate "$ours")" '>=' "$([ "$level" = 1 ] && echo 177 || echo 0)"
        info "Level $level stream packer zip bytes / pigz bytes" "$(ratio "$zip_bytes" "$pigz_bytes")"
    fi
    if [ "$mode" != packer ]; then
        home="$work/home-$level"
        home_for "$home" "$file" "$level"
        ours=$(seconds_of "$(empty_tapes "$home")" "$(backup_cmd "$home")")
        tape=$(tape_bytes "$home")
        report "Level $level backup / pigz (${ours}s / ${pigz_s}s)" "$(ratio "$ours" "$pigz_s")" '<=' 1.0
        report "Level $level backup, MB/s" "$(rate "$ours")" '>=' "$([ "$level" = 1 ] && echo 177 || echo 0)"
        info "Level $level tape bytes / pigz bytes" "$(ratio "$tape" "$pigz_bytes")"
        rm -rf "$home"
    fi
done
exit "$missed"
