#!/bin/sh
# One file from the end of a tape: seeking against reading from tape 1 and against tar -xf,
# on a tape of MEGABYTES and on one of 40 MB.
# Usage: bench/seek_restore_bench.sh [BUILD_DIR] [MEGABYTES]   (not run in CI; needs about
# three times MEGABYTES of free space under TMPDIR)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/bench/build_and_run.sh" seek_restore_bench "${1:-$root/build}" "${2:-4096}"
