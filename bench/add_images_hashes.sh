#!/usr/bin/env bash
# Measures quorbin add-images with every detail and hash recorded, on 500 floppy images of
# 1.44 MB (each with 40 files, each image a little different, so that no two hash alike) into a
# new catalogue on the folder given (TMPDIR by default), against a shell loop of
# `mdir -/ -i IMAGE ::; sha1sum IMAGE; md5sum IMAGE` over the same files: whole runs in turn,
# output to a file, the cache warm; the ratio ours / loop pair by pair, median (min-max). Builds
# nothing: pass the quorbin binary of a release build.
#   bench/add_images_hashes.sh build-release/bin/quorbin [images] [pairs]
set -euo pipefail

quorbin=$(realpath "${1:?usage: add_images_hashes.sh PATH/TO/quorbin [images] [pairs]}")
images=${2:-500}
runs=${3:-5}
. "$(dirname "$0")/timing.sh"
. "$(dirname "$0")/pairs.sh"

mformat -C -f 1440 -i "$work/base.img" ::
for ((k = 1; k <= 40; k++)); do
    head -c $((k * 811)) /dev/urandom > "$work/part"
    mcopy -i "$work/base.img" "$work/part" "::FILE$k.DAT"
done
mkdir "$work/pile"
for ((k = 1; k <= images; k++)); do
    image="$work/pile/disk$(printf %04d "$k").img"
    cp "$work/base.img" "$image"
    printf 'disk %d\r\n' "$k" > "$work/serial.txt"
    mcopy -i "$image" "$work/serial.txt" ::SERIAL.TXT
done

ours() {
    rm -rf "$work/data"
    "$quorbin" -C "$work/data" init > /dev/null
    "$quorbin" -C "$work/data" add-images "$work"/pile/*.img
}
peer() {
    local image
    for image in "$work"/pile/*.img; do
        mdir -/ -i "$image" ::
        sha1sum "$image"
        md5sum "$image"
    done
}

ours > /dev/null 2> "$work/ours.err" || { cat "$work/ours.err" >&2; exit 1; }
[ "$(wc -l < "$work/data/DISKINFO.DAT")" -eq "$images" ] || { echo "not every image has its details" >&2; exit 1; }
compare "$runs" ours peer
echo "  add-images $images x 1.44M, hashed vs mdir -/; sha1sum; md5sum loop  wall $wall_ratio  cpu $cpu_ratio  ours ${ours_wall}s  loop ${peer_wall}s"
