#!/bin/sh
# Writes and reads 1 GiB through the virtual tape drive in 32768-byte blocks and the same with
# dd bs=32768 (zeros in, flushed to disk) on the same file system, and prints the time ratios (drive / dd).
# Usage: bench/tape_bench.sh [WORK_DIR] [MIB]   (not part of the test suite)
set -eu
cd "$(dirname "$0")/.."
WORK=${1:-$(mktemp -d "${TMPDIR:-/tmp}/rk-tape-bench.XXXXXX")}
MIB=${2:-1024}
BLOCKS=$((MIB * 32))
BUILD=${BUILD_DIR:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target reelkeep_tape_bench >/dev/null
BENCH="$BUILD/bin/reelkeep_tape_bench"
rm -rf "$WORK/drive" "$WORK/dd.img"
mkdir -p "$WORK"

now() { date +%s.%N; }
elapsed() { awk "BEGIN { print $2 - $1 }"; }

echo "$MIB MiB in 32768-byte blocks under $WORK"
t0=$(now); dd if=/dev/zero count="$BLOCKS" of="$WORK/dd.img" bs=32768 conv=fdatasync status=none; t1=$(now)
dd_write=$(elapsed "$t0" "$t1")
t0=$(now); "$BENCH" write "$WORK/drive" "$BLOCKS"; sync "$WORK/drive/bench.img"; t1=$(now)
vt_write=$(elapsed "$t0" "$t1")

t0=$(now); dd if="$WORK/dd.img" of=/dev/null bs=32768 status=none; t1=$(now)
dd_read=$(elapsed "$t0" "$t1")
t0=$(now); "$BENCH" read "$WORK/drive" "$BLOCKS"; t1=$(now)
vt_read=$(elapsed "$t0" "$t1")

awk "BEGIN { printf \"write: virtual drive %.3f s, dd %.3f s, ratio %.2f\\n\", $vt_write, $dd_write, $vt_write / $dd_write }"
awk "BEGIN { printf \"read:  virtual drive %.3f s, dd %.3f s, ratio %.2f\\n\", $vt_read, $dd_read, $vt_read / $dd_read }"
rm -rf "$WORK/drive" "$WORK/dd.img"
