#!/bin/sh
# The media catalog at scale and its cost in a backup, median of RUNS runs:
#   - 10 million file versions (1,000,000 paths, 10 runs of 1,000,000 versions each): the
#     history of one path <= 50 ms, the tree of one date (1,000,000 files) <= 2 s;
#   - a backup of 200,000 tiny files with the database against the same backup whose database
#     cannot be opened (a directory stands in its place): at most 5 % more time.
# Prints one figure a line and exits 1 when a goal is missed.
# Usage: bench/catalog_db_bench.sh [BUILD_DIR] [SCALE_PERCENT] [RUNS]   (not run in CI)
# SKIP_BUILD=1 uses the programs as built; DB_BENCH names another database bench binary;
# ONLY=queries or ONLY=backup measures one of the two.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
scale=${2:-100}
runs=${3:-3}
[ -n "${SKIP_BUILD:-}" ] || cmake --build "$build" --target reelkeep reelkeep_catalog_db_bench >/dev/null
reelkeep="$build/bin/reelkeep"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-catalog-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
missed=0
. "$root/bench/bench_helpers.sh"

only=${ONLY:-}
if [ "$only" != backup ]; then
    files=$((1000000 * scale / 100))
    "${DB_BENCH:-$build/bin/reelkeep_catalog_db_bench}" "$work/db" "$files" 10 "$files" | tee "$work/db.txt"
    history_ms=$(sed -n 's/^history of one path: median \([0-9.]*\) ms.*/\1/p' "$work/db.txt")
    tree_s=$(sed -n 's/^tree of one date: .* in \([0-9.]*\) s$/\1/p' "$work/db.txt")
    report "history of one path, 10 runs of $files files (ms)" "$history_ms" "<=" 50
    report "tree of one date, $files files (s)" "$tree_s" "<=" 2
    rm -rf "$work/db"
fi
[ "$only" != queries ] || exit "$missed"

tiny=$((200000 * scale / 100))
python3 - "$work/src" "$tiny" <<'PY'
import os, random, sys
top, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(count):
    d = os.path.join(top, "d%03d" % (i % 500), "e%02d" % (i % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.txt" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(0, 512)))
PY
for variant in with without; do
    home_for "$work/$variant" "$work/src/" 0
    [ "$variant" = without ] && mkdir -p "$work/$variant/reelkeep media.db"
done
# The two variants take turns, so a change in the machine's load meets both alike.
i=0
: >"$work/with.txt"
: >"$work/without.txt"
while [ "$i" -lt "$runs" ]; do
    for variant in with without; do
        seconds_once "$(empty_tapes "$work/$variant")" "$(backup_cmd "$work/$variant")" \
            >>"$work/$variant.txt"
    done
    i=$((i + 1))
done
with=$(median <"$work/with.txt")
without=$(median <"$work/without.txt")
echo "backup of $tiny tiny files: $with s with the database, $without s without"
report "backup of $tiny tiny files with the database / without" "$(ratio "$with" "$without")" \
    "<=" 1.05
exit "$missed"
