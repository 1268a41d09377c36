#!/usr/bin/env bash
# Measures quorbin add-images on 500 floppy images of 1.44 MB, each with 40 files of a few
# sizes, into a new catalogue: the images catalogued a second (target: at least 50). The images
# are copies of one, made by mtools; the cache is warm. Builds nothing: pass the quorbin binary
# of a release build (its interpreter, TALLYDIR beside it, is found in ../libexec/quorbin).
#   bench/add_images.sh build-release/bin/quorbin [images] [runs]
set -euo pipefail

quorbin=$(realpath "${1:?usage: add_images.sh PATH/TO/quorbin [images] [runs]}")
images=${2:-500}
runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mformat -C -f 1440 -i "$work/base.img" ::
for ((k = 1; k <= 40; k++)); do
    head -c $((k * 811)) /dev/zero > "$work/part"
    mcopy -i "$work/base.img" "$work/part" "::FILE$k.DAT"
done
mkdir "$work/pile"
for ((k = 1; k <= images; k++)); do cp "$work/base.img" "$work/pile/disk$(printf %04d "$k").img"; done

best=
for ((run = 1; run <= runs; run++)); do
    rm -rf "$work/data"
    "$quorbin" -C "$work/data" init
    start=$(date +%s.%N)
    "$quorbin" -C "$work/data" add-images "$work"/pile/*.img > "$work/out"
    end=$(date +%s.%N)
    rate=$(awk -v n="$images" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", n / (e - s) }')
    [ "$(wc -l < "$work/out")" -eq "$images" ] || { echo "not every image was added" >&2; exit 1; }
    echo "run $run: $images images in $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }') s: $rate images/s"
    if [ -z "$best" ] || awk -v a="$rate" -v b="$best" 'BEGIN { exit !(a > b) }'; then best=$rate; fi
done
echo "add-images: best $best images/s (target: at least 50)"
