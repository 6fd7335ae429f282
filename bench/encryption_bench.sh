#!/bin/sh
# Encrypted backups against unencrypted ones of the same tree at the same level, median of RUNS
# runs each: plain (stored entries, encrypted) against plain, level 1 and 6 against the same
# level without encryption, on small text files, one text file and one file of random bytes.
# The goal is an encrypted backup at 0.9 of the speed or better on files of a megabyte and
# more. Small files are shown without a goal: every encrypted entry gets keys of its own from
# the passphrase and a fresh salt, 1000 rounds of PBKDF2-HMAC-SHA1 as AE-2 fixes them (about a
# millisecond of one core per file), which no packing of a small file outweighs.
# Prints one ratio a line and exits 1 when a goal is missed.
# Usage: bench/encryption_bench.sh [BUILD_DIR] [SCALE_PERCENT] [RUNS]   (not run in CI)
# SCALE_PERCENT 100 (default): 10,000 small files, a 256 MB text file and 256 MB of random
# bytes; 10 runs in a minute or two.
# Also: 64 files of 4 MB (text), read ahead and packed in memory, with the 0.9 goal.
# ENCRYPTION_BENCH_SETS picks the trees measured, among "small mid text random" (all of them
# unless set): ENCRYPTION_BENCH_SETS=text measures the one large text file alone;
# ENCRYPTION_BENCH_LEVELS likewise the levels ("0 1 6"), ENCRYPTION_BENCH_LEVELS=0 plain alone.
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
sets=${ENCRYPTION_BENCH_SETS:-small mid text random}
levels=${ENCRYPTION_BENCH_LEVELS:-0 1 6}
measures() { case " $sets " in *" $1 "*) return 0 ;; esac; return 1; }
. "$root/bench/bench_helpers.sh"


make_tree() { # DIR KIND COUNT|MEGABYTES
    python3 - "$@" <<'PY'
import os, random, sys
top, kind, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(7)
words = "tape block catalog restore the of marker drive backup file verify record".split()
def text(size):
    parts, k = [], 0
    while k < size:
        w = rng.choice(words) + (str(rng.randrange(100000)) + "\n" if rng.randrange(9) == 0 else " ")
        parts.append(w)
        k += len(w)
    return "".join(parts)[:size].encode()
os.makedirs(top, exist_ok=True)
if kind == "small":
    for i in range(n):
        d = os.path.join(top, "d%03d" % (i % 200))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
            f.write(text(rng.randint(1024, 16384)))
elif kind == "text":
    with open(os.path.join(top, "report.txt"), "wb") as f:
        for _ in range(n):
            f.write(text(1048576))
else:
    with open(os.path.join(top, "noise.bin"), "wb") as f:
        for _ in range(n):
            f.write(os.urandom(1048576))
PY
}

# The job of home_for with encryption on, its passphrase in a key file.
encrypt_job() { # HOME
    printf 'secret bench passphrase\n' >"$1/bench.key"
    printf '[Encryption]\nEncrypt=1\nKey File=%s\n' "$1/bench.key" >>"$1/bench.job"
}

compare() { # NAME DIR LEVEL [GOAL]
    case " $levels " in *" $3 "*) ;; *) return 0 ;; esac
    home="$work/home"
    rm -rf "$home"
    home_for "$home" "$2/" "$3"
    plain=$(seconds_of "$(empty_tapes "$home")" "$(backup_cmd "$home")")
    encrypt_job "$home"
    sealed=$(seconds_of "$(empty_tapes "$home")" "$(backup_cmd "$home")")
    speed=$(ratio "$plain" "$sealed")
    if [ -n "${4:-}" ]; then
        report "Encrypted / unencrypted speed, level $3, $1 (${sealed}s / ${plain}s)" "$speed" '>=' "$4"
    else
        printf '%-66s %10s   (no goal)\n' "Encrypted / unencrypted speed, level $3, $1 (${sealed}s / ${plain}s)" "$speed"
    fi
    rm -rf "$home"
}

if measures small; then
    small=$(scaled 10000)
    make_tree "$work/small" small "$small"
    for level in 0 6; do compare "$small small files" "$work/small" "$level"; done
    rm -rf "$work/small"
fi

# Files of a few megabytes: packed in memory by the read-ahead threads, one key each.
if measures mid; then
    python3 - "$work/mid" "$(scaled 64)" <<'PY'
import os, random, sys
top, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
os.makedirs(top, exist_ok=True)
words = "tape block catalog restore the of marker drive backup file verify record".split()
for i in range(n):
    with open(os.path.join(top, "m%03d.txt" % i), "wb") as f:
        f.write(" ".join(rng.choice(words) + str(rng.randrange(1000)) for _ in range(600000)).encode()[:4 << 20])
PY
    for level in 0 6; do compare "$(scaled 64) files of 4 MB" "$work/mid" "$level" 0.9; done
    rm -rf "$work/mid"
fi

mb=$(scaled 256)
if measures text; then
    make_tree "$work/text" text "$mb"
    for level in 0 1 6; do compare "one text file of $mb MB" "$work/text" "$level" 0.9; done
    rm -rf "$work/text"
fi

if measures random; then
    make_tree "$work/random" random "$mb"
    for level in 0 6; do compare "$mb MB of random bytes" "$work/random" "$level" 0.9; done
fi

exit "$missed"
