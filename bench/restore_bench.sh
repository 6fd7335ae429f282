#!/bin/sh
# Restore and verify against tar -xf / tar -df, and the tree build for a million names.
# Usage: bench/restore_bench.sh [BUILD_DIR] [MEGABYTES]   (not run in CI)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/bench/build_and_run.sh" restore_bench "${1:-$root/build}" "${2:-256}"
