#!/bin/sh
# Builds bench/NAME.cpp against the core and runs it with BIN_DIR, a fresh work directory and
# ARGS. Usage: bench/build_and_run.sh NAME BUILD_DIR [ARGS...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
build=$2
shift 2
cmake --build "$build" --target reelkeep_core reelkeep >/dev/null
out="$build/bench"
mkdir -p "$out"
c++ -std=c++20 -O2 -I "$root/src/core" "$root/bench/$name.cpp" \
    "$build/libreelkeep_core.a" $(pkg-config --libs libsodium zlib libdeflate) \
    -o "$out/$name"
work=$(mktemp -d "${TMPDIR:-/tmp}/reelkeep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$out/$name" "$build/bin" "$work/run" "$@"
