#!/usr/bin/env bash
# Measures TALLYDIR on a host directory of many entries: its time against
# `find DIR -maxdepth 1 -printf '%s\n'` (target: at most 1.5 times), and its peak memory for
# 10,000 and for 100,000 entries (target: no growth). Builds nothing: pass the tallydir binary of
# a release build.
#   bench/tallydir.sh build-release/bin/tallydir [entries]
set -euo pipefail

tallydir=${1:?usage: tallydir.sh PATH/TO/tallydir [entries]}
tallydir=$(realpath "$tallydir")
entries=${2:-100000}
small=$((entries / 10))
runs=5
. "$(dirname "$0")/timing.sh"

# A folder of `count` files of a few sizes, names of every kind of length, a few subfolders.
make_folder() {
    local dir=$1 count=$2
    mkdir -p "$dir"
    (cd "$dir" && seq -f 'file%07g.txt' 1 "$count" | xargs touch)
    truncate -s 1 "$dir/file0000001.txt"
    truncate -s 512 "$dir/file0000002.txt"
    truncate -s 70000 "$dir/file0000003.txt"
    mkdir -p "$dir/sub1" "$dir/sub2"
}

make_folder "$work/big" "$entries"
make_folder "$work/small" "$small"
mkdir -p "$work/run"
printf 'A:\r\n' > "$work/run/GETDRIVE.DAT"




scan() { (cd "$work/run" && QUORBIN_DRIVE_A="$1" "$tallydir"); }

find "$work/big" -maxdepth 1 -printf '%s\n' > /dev/null # the folder in the cache first
scan "$work/big" > /dev/null
find_times=() tally_times=()
for ((run = 0; run < runs; run++)); do
    find_times+=("$(time_command find "$work/big" -maxdepth 1 -printf '%s\n')")
    tally_times+=("$(time_command scan "$work/big")")
done
listed=$(scan "$work/big" | wc -l)

# Peak resident memory (KiB) of one scan.
peak_kib() {
    (cd "$work/run" && QUORBIN_DRIVE_A="$1" /usr/bin/time -f '%M' "$tallydir" 2>&1 >/dev/null | tail -1)
}

find_median=$(median "${find_times[@]}")
tally_median=$(median "${tally_times[@]}")
echo "folder: $entries files and 2 subfolders; TALLYDIR listed $listed lines; DS-INFO.DAT: $(tr -d '\r' < "$work/run/DS-INFO.DAT")"
echo "median of $runs runs (seconds, output to a file):"
echo "  find -printf   $find_median"
echo "  TALLYDIR       $tally_median"
echo "ratio TALLYDIR / find (target <= 1.5): $(ratio "$tally_median" "$find_median")"
echo "peak memory (max RSS, KiB; target: no growth):"
echo "  $small entries    $(peak_kib "$work/small")"
echo "  $entries entries   $(peak_kib "$work/big")"
