#!/bin/sh
# What the records' checksums cost: backup, restore and verify of the same trees (small files and
# big files, plain and at level 1) with this build and with a baseline build whose checksums are
# all 0 (it does everything else the same), median of RUNS runs each. Prints the extra time the
# checksums cost, one run kind a line, and exits 1 when one is above 3 %.
# Usage: bench/checksum_bench.sh [BUILD_DIR] [SCALE_PERCENT] [RUNS]   (not run in CI)
# SCALE_PERCENT 100 (default): 20,000 small files and 1 GB of big files. The baseline is built
# once into BUILD_DIR-checksum-baseline.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
scale=${2:-100}
runs=${3:-5}
baseline="$build-checksum-baseline"
cmake --build "$build" --target reelkeep >/dev/null
if [ ! -f "$baseline/build.ninja" ]; then
    cmake -S "$root" -B "$baseline" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS=-DREELKEEP_BENCH_BASELINE_WITHOUT_CHECKSUMS >/dev/null
fi
cmake --build "$baseline" --target reelkeep >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
missed=0

python3 - "$work/small" "$work/big" "$scale" <<'PY'
import base64, os, random, sys
small, big, scale = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(7)
words = "tape block catalog restore marker drive backup file verify record stream".split()
for i in range(max(1, 20000 * scale // 100)):
    d = os.path.join(small, "d%03d" % (i % 500))
    os.makedirs(d, exist_ok=True)
    n = rng.randint(1024, 8192)
    text = " ".join(rng.choice(words) for _ in range(n // 5))[:n]
    open(os.path.join(d, "f%06d.txt" % i), "w").write(text)
os.makedirs(big, exist_ok=True)
for i in range(4):
    with open(os.path.join(big, "big%d.bin" % i), "wb") as f:
        for _ in range(max(1, 256 * scale // 100)):
            f.write(base64.b64encode(rng.randbytes(786432)))
PY

. "$root/bench/bench_helpers.sh"
report() { # TEXT WITH WITHOUT
    extra=$(echo "scale=2; 100 * ($2 - $3) / $3" | bc)
    verdict=ok
    if [ "$(echo "$extra <= 3" | bc -l)" != 1 ]; then
        verdict=MISSED
        missed=1
    fi
    printf '%-32s %6ss / %6ss  %7s %%   goal <= 3 %%   %s\n' "$1" "$2" "$3" "$extra" "$verdict"
}

# Times one kind of run with both programs, taking turns run by run so that the state of the
# machine weighs on both alike, each in a program directory of its own.
measure() { # TREE SOFT
    for kind in with without; do
        home="$work/home-$kind"
        rm -rf "$home"
        mkdir -p "$home"
        printf '[Backup_files]\nPath0=%s/\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n[Compressions]\nSoftcompression=%s\nFaktor=1\n' \
            "$work/$1" "$2" >"$home/bench.job"
    done
    for step in backup restore verify; do
        : >"$work/with.times"
        : >"$work/without.times"
        i=0
        while [ "$i" -lt "$runs" ]; do
            for kind in with without; do
                home="$work/home-$kind"
                program="$build/bin/reelkeep"
                [ "$kind" = with ] || program="$baseline/bin/reelkeep"
                run="REELKEEP_HOME='$home' REELKEEP_TAPE= '$program'"
                case $step in
                backup) prep="for f in '$home'/vtape/tape*.img; do [ -f \"\$f\" ] && : >\"\$f\"; done; true"
                    cmd="$run --yes backup '$home/bench.job'" ;;
                restore) prep="rm -rf '$work/out'"
                    cmd="$run restore --overwrite ever --to '$work/out' '$work/$1/'" ;;
                verify) prep=true
                    cmd="$run verify" ;;
                esac
                seconds_once "$prep" "$cmd" >>"$work/$kind.times"
            done
            i=$((i + 1))
        done
        report "$step, $1 files, $([ "$2" = 1 ] && echo level 1 || echo plain)" \
            "$(median <"$work/with.times")" "$(median <"$work/without.times")"
    done
    rm -rf "$work/out"
}

for tree in small big; do
    for soft in 0 1; do
        measure "$tree" "$soft"
    done
done
exit "$missed"
