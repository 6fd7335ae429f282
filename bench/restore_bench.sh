#!/bin/sh
# Restore and verify against tar -xf / tar -df, and the tree build for a million names.
# Usage: bench/restore_bench.sh [BUILD_DIR] [MEGABYTES]   (not run in CI)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
megabytes=${2:-256}
cmake --build "$build" --target reelkeep_core reelkeep >/dev/null
out="$build/bench"
mkdir -p "$out"
c++ -std=c++20 -O2 -I "$root/src/core" "$root/bench/restore_bench.cpp" \
    "$build/libreelkeep_core.a" $(pkg-config --libs libzip libsodium libcurl zlib) \
    -o "$out/restore_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$out/restore_bench" "$build/bin" "$work/run" "$megabytes"
