#!/usr/bin/env bash
# Measures TALLYDIR on a 1.44 MB floppy image in each form it reads against the same image raw
# (target: at most 2.0 for each): gzip, xz, zstd, 7z and zip around it, a partition table in
# front of it, and the IMD, TeleDisk and CopyQM images dsktrans writes of it. Whole processes
# timed in turn (A B A B ...), output to a file, the cache warm; the ratio taken pair by pair,
# median (min-max). A form this build does not read yet is named and left out. Builds nothing:
# pass the tallydir binary of a release build. Needs mtools, gzip, xz, zstd, 7z, zip, sfdisk and
# dsktrans (libdsk-utils).
#   bench/image_formats.sh build-release/bin/tallydir [pairs]
set -euo pipefail

tallydir=${1:?usage: image_formats.sh PATH/TO/tallydir [pairs]}
tallydir=$(realpath "$tallydir")
runs=${2:-11}
. "$(dirname "$0")/timing.sh"
export MTOOLS_SKIP_CHECK=1

# A 1.44 MB floppy image with a root directory of files of every size, a folder and a label,
# half of it full: text that compresses as documents do, and random bytes that compress as
# little as the archives on a collector's disks.
make_image() {
    local image=$1 k
    mformat -C -f 1440 -v FORMATS -i "$image" ::
    mmd -i "$image" ::GAMES
    seq -f "line %g of a text that a floppy of documents holds" 1 1000 > "$work/text"
    for ((k = 1; k <= 60; k++)); do
        if ((k % 2)); then
            head -c $((k * 397)) "$work/text" > "$work/part"
        else
            head -c $((k * 397)) /dev/urandom > "$work/part"
        fi
        mcopy -i "$image" "$work/part" "::FILE$k.DAT"
    done
    : > "$work/Long name of a file.text"
    mcopy -i "$image" "$work/Long name of a file.text" ::
}

raw=$work/floppy.img
make_image "$raw"
gzip -c -n "$raw" > "$work/floppy.img.gz"
xz -c "$raw" > "$work/floppy.img.xz"
zstd -q -c "$raw" > "$work/floppy.img.zst"
(cd "$work" && 7z a -bd -y floppy.7z floppy.img > /dev/null && zip -q floppy.zip floppy.img)
truncate -s $((1048576 + 1474560)) "$work/floppy.part"
echo 'start=2048, size=2880, type=1' | sfdisk -q "$work/floppy.part"
dd if="$raw" of="$work/floppy.part" bs=512 seek=2048 conv=notrunc status=none
for type in imd tele qm; do
    dsktrans -itype raw -otype "$type" "$raw" "$work/floppy.$type" > /dev/null 2>&1
done

mkdir -p "$work/run"
printf 'A:\r\n' > "$work/run/GETDRIVE.DAT"
cd "$work/run" # TALLYDIR reads GETDRIVE.DAT here; every other path is absolute

scan_raw() { QUORBIN_DRIVE_A="$raw" "$tallydir"; }
scan_form() { QUORBIN_DRIVE_A="$work/$form" "$tallydir"; }

expected=$(scan_raw)
echo "image: 1.44 MB, $(wc -l <<<"$expected") lines listed"
echo "whole-process medians (seconds a run), ratio pair by pair as median (min-max), $runs pairs:"
printf '%-44s %10s %10s   %s\n' "" form raw "form / raw"
for entry in gzip:floppy.img.gz xz:floppy.img.xz zstd:floppy.img.zst 7z:floppy.7z zip:floppy.zip \
    partitioned:floppy.part IMD:floppy.imd TeleDisk:floppy.tele CopyQM:floppy.qm; do
    name=${entry%%:*} form=${entry#*:}
    label="TALLYDIR $name / raw (target <= 2.0)"
    if [ "$(scan_form)" != "$expected" ]; then
        printf '%-44s %s\n' "$label" "not read by this build: left out"
        continue
    fi
    compare_pairs "$label" "$runs" 50 scan_form scan_raw
done
echo "HFE: no tool writes it, left out"
