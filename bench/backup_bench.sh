#!/bin/sh
# The backup against its peers on the same trees and file system, median of RUNS runs each:
# plain against tar -b 64 -cf (small, tiny and big files) and dd bs=32k (one big file); soft
# compression at levels 6 and 9 against zip -r and tar | pigz -p2 (small files, one text file);
# the text rate, the tape's bytes against zip's, random data stored, and peak memory from 1,000
# to 200,000 files. Prints one ratio a line and exits 1 when a goal is missed.
# Usage: bench/backup_bench.sh [BUILD_DIR] [SCALE_PERCENT] [RUNS]   (not run in CI)
# SCALE_PERCENT 100 (default) is the full size: 20,000 small files, 200,000 tiny files, 2 GB of
# big files, a 48 MB text file; 5 gives a version that runs in a few minutes.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
scale=${2:-100}
runs=${3:-3}
cmake --build "$build" --target reelkeep >/dev/null
reelkeep="$build/bin/reelkeep"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
missed=0
. "$root/bench/bench_helpers.sh"


# Trees of one kind, the same bytes for every tool: text (words and numbers, deflates about
# 3:1), tiny text, big files of base64 noise, one text file, one file of random bytes.
make_tree() { # DIR KIND COUNT [MEGABYTES]
    python3 - "$@" <<'PY'
import os, random, sys
top, kind, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
mb = int(sys.argv[4]) if len(sys.argv) > 4 else 0
rng = random.Random(7)
words = ("tape block catalog restore the of marker drive backup file verify record "
         "cartridge stream header volume archive 2024- OK").split()
def text(size):
    parts, n = [], 0
    while n < size:
        w = rng.choice(words) + (str(rng.randrange(100000)) + "\n" if rng.randrange(9) == 0 else " ")
        parts.append(w)
        n += len(w)
    return "".join(parts)[:size].encode()
os.makedirs(top, exist_ok=True)
if kind in ("small", "tiny"):
    for i in range(count):
        d = os.path.join(top, "d%03d" % (i % 500), "e%02d" % (i % 7))
        os.makedirs(d, exist_ok=True)
        size = rng.randint(1024, 8192) if kind == "small" else rng.randint(0, 512)
        with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
            f.write(text(size))
elif kind == "big":
    import base64
    for i in range(count):
        with open(os.path.join(top, "big%d.bin" % i), "wb") as f:
            for _ in range(mb * 4):
                f.write(base64.b64encode(rng.randbytes(196608)))
elif kind == "text":
    with open(os.path.join(top, "report.txt"), "wb") as f:
        for _ in range(mb):
            f.write(text(1048576))
elif kind == "random":
    with open(os.path.join(top, "noise.bin"), "wb") as f:
        for _ in range(mb):
            f.write(os.urandom(1048576))
PY
}

# ---- plain backup against tar and dd ----
plain_against_tar() { # NAME DIR
    home="$work/home-$(echo "$1" | tr " " -)"
    home_for "$home" "$2/" 0
    ours=$(seconds_of "$(empty_tapes "$home")" "$(backup_cmd "$home")")
    tar_s=$(seconds_of "rm -f '$work/out.tar'" "tar -b 64 -cf '$work/out.tar' -C '$2' .")
    rm -f "$work/out.tar"
    report "Plain backup / tar -b 64 -cf, $1 (${ours}s / ${tar_s}s)" "$(ratio "$ours" "$tar_s")" '<=' 1.0
}

small=$(scaled 20000)
tiny=$(scaled 200000)
make_tree "$work/small" small "$small"
make_tree "$work/tiny" tiny "$tiny"
plain_against_tar "$small small files" "$work/small"
plain_against_tar "$tiny tiny files" "$work/tiny"
rm -rf "$work/tiny" "$work/home-$tiny-tiny-files"

bigmb=$(scaled 512)
make_tree "$work/big" big 4 "$bigmb"
plain_against_tar "4 big files of $bigmb MB" "$work/big"
home="$work/home-one"
home_for "$home" "$work/big/big0.bin" 0
ours=$(seconds_of "$(empty_tapes "$home")" "$(backup_cmd "$home")")
dd_s=$(seconds_of "rm -f '$work/out.bin'" "dd bs=32k if='$work/big/big0.bin' of='$work/out.bin'")
report "Plain backup / dd bs=32k, one file of $bigmb MB (${ours}s / ${dd_s}s)" "$(ratio "$ours" "$dd_s")" '<=' 1.1
rm -rf "$work/big" "$work/out.bin" "$home"

# ---- soft compression against zip and pigz ----
textmb=$(scaled 48)
make_tree "$work/text" text 1 "$textmb"
compressed() { # NAME DIR FILES
    for level in 6 9; do
        home="$work/home-soft"
        rm -rf "$home"
        home_for "$home" "$2/" "$level"
        ours=$(seconds_of "$(empty_tapes "$home")" "$(backup_cmd "$home")")
        zip_s=$(seconds_of "rm -f '$work/out.zip'" "cd '$2' && zip -$level -r -q '$work/out.zip' .")
        pigz_s=$(seconds_of "rm -f '$work/out.tgz'" "tar -cf - -C '$2' . | pigz -p2 -$level >'$work/out.tgz'")
        report "Level $level backup / zip -$level -r, $1 (${ours}s / ${zip_s}s)" "$(ratio "$ours" "$zip_s")" '<=' 0.6
        report "Level $level backup / tar | pigz -p2 -$level, $1 (${ours}s / ${pigz_s}s)" "$(ratio "$ours" "$pigz_s")" '<=' 1.0
        tape=$(tape_bytes "$home")
        allowed=$(($(stat -c %s "$work/out.zip") + 300 * $3))
        report "Level $level tape bytes / (zip bytes + 300 per file), $1" "$(ratio "$tape" "$allowed")" '<=' 1.0
        if [ "$level" = 6 ] && [ "$3" = 1 ]; then
            mbs=$(echo "scale=1; $textmb / $ours" | bc)
            report "Level 6 backup of text, MB/s" "$mbs" '>=' 40
        fi
    done
    rm -f "$work/out.zip" "$work/out.tgz"
}
compressed "$small small files" "$work/small" "$small"
compressed "one text file of $textmb MB" "$work/text" 1
rm -rf "$work/text" "$work/home-soft"

# ---- random data is stored, not deflated ----
randmb=$(scaled 48)
make_tree "$work/random" random 1 "$randmb"
home="$work/home-random"
home_for "$home" "$work/random/" 6
soft_s=$(seconds_of "$(empty_tapes "$home")" "$(backup_cmd "$home")")
size=$(stat -c %s "$work/random/noise.bin")
report "Tape bytes / size of $randmb MB of random data at level 6" "$(ratio "$(tape_bytes "$home")" "$size")" '<=' 1.01
home_for "$home" "$work/random/" 0
plain_s=$(seconds_of "$(empty_tapes "$home")" "$(backup_cmd "$home")")
report "Level 6 / plain backup time of random data (${soft_s}s / ${plain_s}s)" "$(ratio "$soft_s" "$plain_s")" '<=' 1.25
rm -rf "$work/random" "$home"

# ---- peak memory stays flat as the tree grows ----
peak_kb() { # FILES
    make_tree "$work/mem" tiny "$1"
    home="$work/home-mem"
    home_for "$home" "$work/mem/" 0
    kb=$(REELKEEP_HOME="$home" REELKEEP_TAPE= /usr/bin/time -f %M "$reelkeep" --yes backup \
        "$home/bench.job" 2>&1 >/dev/null | tail -n 1)
    rm -rf "$work/mem" "$home"
    echo "$kb"
}
few=$(peak_kb 1000)
many=$(peak_kb "$tiny")
report "Peak memory, $tiny files / 1000 files (${many} KiB / ${few} KiB)" "$(ratio "$many" "$few")" '<=' 1.2

exit "$missed"
