#!/usr/bin/env bash
# Measures TALLYDIR against its peers, whole processes timed in turn (A B A B ...), output to a
# file, the cache warm: on a 1.44 MB FAT image against `mdir -i IMAGE ::` (target: at most 1.0),
# on a host directory of many entries against `find DIR -maxdepth 1 -printf '%f %s\n'` (target:
# at most 0.9), each also as a multiple of `cat IMAGE > /dev/null` or of `ls -f` of the folder,
# and the folder's processor time (user + system) and its wall time with one thread
# (QUORBIN_SCAN_THREADS=1) against find's; the tree (QUORBIN_SCAN=tree) on a folder of as many
# entries in 1,000 folders against
# `find DIR -printf '%P %s\n'` (target: at most 1.0) and on a 1.44 MB image of 200 files in 20
# folders against `mdir -/ -i IMAGE ::` (target: at most 1.0), each also as a multiple of
# `ls -fR` of the folders or of `cat IMAGE > /dev/null`; then its peak memory for a tenth of
# the entries and for all (target: no growth), and the tree's for the folder of folders. Builds nothing:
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

# `count` entries in 1,000 folders: each folder and its files (names of a host, which all get
# aliases and long names).
make_tree() {
    local dir=$1 count=$2 d per=$(($2 / 1000 - 1))
    mkdir -p "$dir"
    for ((d = 1; d <= 1000; d++)); do
        mkdir "$dir/folder$d"
        (cd "$dir/folder$d" && seq -f 'file%04g.txt' 1 "$per" | xargs touch)
    done
}

# A 1.44 MB floppy image of 200 files in 20 folders, sizes of every kind. Needs mtools.
make_tree_image() {
    local image=$1 d k
    mformat -C -f 1440 -i "$image" ::
    mkdir -p "$work/tree-stage"
    for ((d = 1; d <= 20; d++)); do
        rm -rf "$work/tree-stage/DIR$d"
        mkdir "$work/tree-stage/DIR$d"
        for ((k = 1; k <= 10; k++)); do head -c $((k * d * 20)) /dev/zero > "$work/tree-stage/DIR$d/FILE$k.DAT"; done
        mcopy -s -i "$image" "$work/tree-stage/DIR$d" ::
    done
}

make_folder "$work/big" "$entries"
make_tree "$work/tree" "$entries"
make_folder "$work/small" "$small"
mkdir -p "$work/run"
printf 'A:\r\n' > "$work/run/GETDRIVE.DAT"
cd "$work/run" # TALLYDIR reads GETDRIVE.DAT here; every other path is absolute

scan() { QUORBIN_DRIVE_A="$1" "$tallydir"; }
scan_image() { scan "$work/floppy.img"; }
scan_folder() { scan "$work/big"; }
scan_folder_plain() { QUORBIN_SCAN_THREADS=1 scan "$work/big"; }
mdir_image() { mdir -i "$work/floppy.img" ::; }
find_folder() { find "$work/big" -maxdepth 1 -printf '%f %s\n'; }
cat_image() { cat "$work/floppy.img" > /dev/null; }
tree_folder() { QUORBIN_SCAN=tree scan "$work/tree"; }
tree_image() { QUORBIN_SCAN=tree scan "$work/tree.img"; }
find_tree() { find "$work/tree" -printf '%P %s\n'; }
mdir_tree() { mdir -/ -i "$work/tree.img" ::; }
ls_folder() { ls -f "$work/big"; }
ls_tree() { ls -fR "$work/tree"; }
cat_tree_image() { cat "$work/tree.img" > /dev/null; }

# Like compare_pairs, one run a turn, but of the processor time (user + system, of the process
# and its threads): threads cut the wall time of a scan, not its work.
#   cpu_pairs LABEL RUNS COMMAND_A COMMAND_B
cpu_seconds() {
    local TIMEFORMAT='%3U %3S' times
    times=$({ time "$@" > "$work/out.txt"; } 2>&1)
    awk -v t="$times" 'BEGIN { split(t, v, " "); printf "%.3f\n", v[1] + v[2] }'
}
cpu_pairs() { (time_batch() { shift; cpu_seconds "$@"; } && compare_pairs "$1" "$2" 1 "$3" "$4"); }

make_image "$work/floppy.img"
make_tree_image "$work/tree.img"
listed=$(scan_folder | wc -l)
echo "image: 1.44 MB, $(scan_image | wc -l) lines listed; folder: $entries files and 2 subfolders, $listed lines"
echo "whole-process medians (seconds a run), ratio pair by pair as median (min-max), $runs pairs:"
printf '%-44s %10s %10s   %s\n' "" ours peer "ours / peer"
compare_pairs "TALLYDIR image / mdir (target <= 1.0)" "$runs" 100 scan_image mdir_image
compare_pairs "TALLYDIR image / cat image > /dev/null" "$runs" 100 scan_image cat_image
compare_pairs "TALLYDIR folder / find -printf (target <= 0.9)" "$runs" 3 scan_folder find_folder
compare_pairs "TALLYDIR folder / ls -f" "$runs" 3 scan_folder ls_folder
cpu_pairs "folder, cpu (user + system) / find -printf" "$runs" scan_folder find_folder
compare_pairs "folder, one thread / find -printf" "$runs" 3 scan_folder_plain find_folder
echo "tree: $(tree_folder | wc -l) lines of the folder of folders, $(tree_image | wc -l) of the image"
compare_pairs "tree folder / find -printf (target <= 1.0)" "$runs" 3 tree_folder find_tree
compare_pairs "tree folder / ls -fR" "$runs" 3 tree_folder ls_tree
compare_pairs "tree image / mdir -/ (target <= 1.0)" "$runs" 100 tree_image mdir_tree
compare_pairs "tree image / cat image > /dev/null" "$runs" 100 tree_image cat_tree_image

# Peak resident memory (KiB) of one scan.
peak_kib() {
    QUORBIN_DRIVE_A="$1" /usr/bin/time -f '%M' "$tallydir" 2>&1 >/dev/null | tail -1
}

echo "peak memory (max RSS, KiB; target: no growth):"
echo "  $small entries    $(peak_kib "$work/small")"
echo "  $entries entries   $(peak_kib "$work/big")"
echo "  tree, $entries entries in 1000 folders   $(QUORBIN_SCAN=tree peak_kib "$work/tree")"
