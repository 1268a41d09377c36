#!/usr/bin/env bash
# Measures quorbin add-images with every hash on a pile of floppy images of 1.44 MB (500 by
# default) into a new catalogue, against a loop of `mdir -/ -i IMAGE ::; sha1sum IMAGE; md5sum
# IMAGE` over the same files: each image listed to its last folder and hashed, which the add
# does in one read of the image (the CRC32, MD5 and SHA-1 of its sectors and of its file, the
# CRC32 and SHA-1 of each file's contents). The images are made by mtools, each with 40 files in
# its root and 10 in a folder, and differ by one file, so that none is a copy of another; the
# cache is warm. Builds nothing: pass the quorbin binary of a release build (its interpreter,
# TALLYDIR beside it, is found in ../libexec/quorbin).
#   bench/add_images_hashes.sh build-release/bin/quorbin [images] [runs]
set -euo pipefail

here=$(dirname "$0")
source "$here/timing.sh"
source "$here/pairs.sh"

quorbin=$(realpath "${1:?usage: add_images_hashes.sh PATH/TO/quorbin [images] [runs]}")
images=${2:-500}
runs=${3:-3}
export MTOOLS_SKIP_CHECK=1

base="$work/base.img"
mformat -C -f 1440 -v PILE -i "$base" ::
mmd -i "$base" ::GAMES
for ((k = 1; k <= 40; k++)); do
    head -c $((k * 811)) /dev/urandom > "$work/part"
    mcopy -i "$base" "$work/part" "::FILE$k.DAT"
done
for ((k = 1; k <= 10; k++)); do
    head -c $((k * 1597)) /dev/urandom > "$work/part"
    mcopy -i "$base" "$work/part" "::GAMES/GAME$k.EXE"
done
mkdir "$work/pile"
for ((k = 1; k <= images; k++)); do
    image="$work/pile/disk$(printf %04d "$k").img"
    cp "$base" "$image"
    echo "disk $k" > "$work/part"
    mcopy -i "$image" "$work/part" ::DISK.TXT
done

add_pile() {
    rm -rf "$work/data"
    "$quorbin" -C "$work/data" init
    "$quorbin" -C "$work/data" add-images --tree --hash "$work"/pile/*.img
}
tools_pile() {
    local image
    for image in "$work"/pile/*.img; do
        mdir -/ -i "$image" ::
        sha1sum "$image"
        md5sum "$image"
    done
}

add_pile > "$work/added" 2> "$work/added.err"
[ "$(wc -l < "$work/added")" -eq "$images" ] || { cat "$work/added.err" >&2; echo "not every image was added" >&2; exit 1; }
compare "$runs" add_pile tools_pile
rate=$(awk -v n="$images" -v s="$ours_wall" 'BEGIN { printf "%.0f", n / s }')
echo "add-images --tree --hash of $images images of 1.44 MB: $ours_wall s ($rate images/s)"
echo "mdir -/, sha1sum and md5sum of each:                   $peer_wall s"
echo "ours / tools: wall $wall_ratio, cpu $cpu_ratio (median of $runs pairs, min-max)"
