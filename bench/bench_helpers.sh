# What the benchmark scripts share; sourced after they set `runs` (runs per measure),
# `reelkeep` (the command-line program), `scale` (percent, where a script scales) and `missed`
# (set to 1 by a missed goal).

# A program directory whose job backs up DIR (a directory ends in "/") at LEVEL, 0 for plain.
home_for() { # HOME SOURCE LEVEL
    mkdir -p "$1"
    soft=1
    [ "$3" -gt 0 ] || soft=0
    printf '[Backup_files]\nPath0=%s\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n[Compressions]\nSoftcompression=%s\nFaktor=%s\n' \
        "$2" "$soft" "$3" >"$1/bench.job"
}
backup_cmd() { # HOME
    echo "REELKEEP_HOME='$1' REELKEEP_TAPE= '$reelkeep' --yes backup '$1/bench.job'"
}
# Before a timed backup its cartridges are emptied, as tar's archive is removed before tar
# runs: freeing the last run's blocks is no part of either.
empty_tapes() { # HOME
    echo "for f in '$1'/vtape/tape*.img; do [ -f \"\$f\" ] && : >\"\$f\"; done; true"
}
# What a backup wrote to its cartridge, less what every tape carries whatever it holds: the
# description block, the end marker's block and the padding of the last block.
tape_bytes() { echo $(($(stat -c %s "$1/vtape/tape1.img") - 3 * 32768)); }

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Seconds of one run of CMD after PREP (untimed).
seconds_once() { # PREP CMD
    eval "$1"
    # Data the tree's making or an earlier run left to write back would slow this one.
    sync
    start=$(now)
    if ! eval "$2" >/dev/null 2>&1; then
        echo "failed: $2" >&2
        exit 2
    fi
    echo "$(now) - $start" | bc
}
# Median seconds of CMD over the runs; PREP runs untimed before each.
seconds_of() { # PREP CMD
    i=0
    while [ "$i" -lt "$runs" ]; do
        seconds_once "$1" "$2"
        i=$((i + 1))
    done | median
}

# COUNT scaled by the script's `scale` (percent), at least 1.
scaled() { # COUNT
    n=$(($1 * scale / 100))
    [ "$n" -ge 1 ] || n=1
    echo "$n"
}

# One line per measure; a miss is marked and fails the script.
report() { # TEXT VALUE OPERATOR GOAL
    verdict=ok
    if [ "$(echo "$2 $3 $4" | bc -l)" != 1 ]; then
        verdict=MISSED
        missed=1
    fi
    printf '%-66s %10s   goal %s %s   %s\n' "$1" "$2" "$3" "$4" "$verdict"
}
ratio() { echo "scale=3; $1 / $2" | bc; }
