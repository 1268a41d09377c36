#!/usr/bin/env bash
# Measures TALLYDIR against its peers, whole processes timed in turn (A B A B ...), output to a
# file, the cache warm: on a 1.44 MB FAT image against `mdir -i IMAGE ::` (target: at most 1.0),
# on a host directory of many entries against `find DIR -maxdepth 1 -printf '%f %s\n'` (target:
# at most 0.9), each also as a multiple of `cat IMAGE > /dev/null` or of `ls -f` of the folder; then
# its peak memory for a tenth of the entries and for all (target: no growth). Builds nothing:
# pass the tallydir binary of a release build (its link flags are the package's).
#   bench/tallydir.sh build-release/bin/tallydir [entries] [pairs]
set -euo pipefail

tallydir=${1:?usage: tallydir.sh PATH/TO/tallydir [entries]}
tallydir=$(realpath "$tallydir")
entries=${2:-100000}
small=$((entries / 10))
runs=${3:-11}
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

# A 1.44 MB floppy image with a full root directory's worth of files: sizes of every kind,
# long names beside their aliases, a folder and a volume label. Needs mtools.
make_image() {
    local image=$1 k
    mformat -C -f 1440 -v CATALOGUE -i "$image" ::
    mmd -i "$image" ::GAMES
    for ((k = 1; k <= 60; k++)); do
        head -c $((k * 397)) /dev/zero > "$work/part"
        mcopy -i "$image" "$work/part" "::FILE$k.DAT"
    done
    : > "$work/Long name of a file.text"
    mcopy -i "$image" "$work/Long name of a file.text" ::
}

make_folder "$work/big" "$entries"
make_folder "$work/small" "$small"
mkdir -p "$work/run"
printf 'A:\r\n' > "$work/run/GETDRIVE.DAT"
cd "$work/run" # TALLYDIR reads GETDRIVE.DAT here; every other path is absolute

scan() { QUORBIN_DRIVE_A="$1" "$tallydir"; }
scan_image() { scan "$work/floppy.img"; }
scan_folder() { scan "$work/big"; }
mdir_image() { mdir -i "$work/floppy.img" ::; }
find_folder() { find "$work/big" -maxdepth 1 -printf '%f %s\n'; }
cat_image() { cat "$work/floppy.img" > /dev/null; }
ls_folder() { ls -f "$work/big"; }

make_image "$work/floppy.img"
listed=$(scan_folder | wc -l)
echo "image: 1.44 MB, $(scan_image | wc -l) lines listed; folder: $entries files and 2 subfolders, $listed lines"
echo "whole-process medians (seconds a run), ratio pair by pair as median (min-max), $runs pairs:"
printf '%-44s %10s %10s   %s\n' "" ours peer "ours / peer"
compare_pairs "TALLYDIR image / mdir (target <= 1.0)" "$runs" 100 scan_image mdir_image
compare_pairs "TALLYDIR image / cat image > /dev/null" "$runs" 100 scan_image cat_image
compare_pairs "TALLYDIR folder / find -printf (target <= 0.9)" "$runs" 3 scan_folder find_folder
compare_pairs "TALLYDIR folder / ls -f" "$runs" 3 scan_folder ls_folder

# Peak resident memory (KiB) of one scan.
peak_kib() {
    QUORBIN_DRIVE_A="$1" /usr/bin/time -f '%M' "$tallydir" 2>&1 >/dev/null | tail -1
}

echo "peak memory (max RSS, KiB; target: no growth):"
echo "  $small entries    $(peak_kib "$work/small")"
echo "  $entries entries   $(peak_kib "$work/big")"
