#!/bin/sh
# Restore, verify and the fast catalog load against tar -xf, tar -df and tar -tf, and their
# peak memory from 1,000 files to the tiny tree's count; exits 1 when a goal is missed.
# Usage: bench/restore_bench.sh [BUILD_DIR] [SCALE]   (not run in CI)
#   SCALE 1 (default): 20,000 small files, 200,000 tiny files and 2 GB of big files;
#   SCALE 0.1 runs a tenth of that in a few minutes.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/bench/build_and_run.sh" restore_bench "${1:-$root/build}" "${2:-1}"
