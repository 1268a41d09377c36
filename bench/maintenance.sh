#!/usr/bin/env bash
# Measures adding and deleting on a catalogue of 100 MB (about 3 million lines) against grep, as
# whole processes in turn, and against `cat FILE > /dev/null`:
#   the duplicate test of an ID that is not there   vs  grep -c '^ZZ' CATALOG.DAT
#   a delete of one disk (copy, sync, DEL, REN)     vs  grep -v '^AB' CATALOG.DAT > TEMP.DAT;
#                                                       sync TEMP.DAT
# and the peak memory of both on 10 MB and on 100 MB, which should be the same.
# Builds nothing: pass the maintenance_bench binary of a release build (its command interpreter
# is found in ../libexec/quorbin beside it).
#   bench/maintenance.sh build-release/bench/maintenance_bench [megabytes]   (RUNS=n pairs)
set -euo pipefail

bench=$(realpath "${1:?usage: maintenance.sh PATH/TO/maintenance_bench [megabytes]}")
megabytes=${2:-100}
runs=${RUNS:-11}
. "$(dirname "$0")/timing.sh"
. "$(dirname "$0")/pairs.sh"

# A catalogue of disk blocks AA, AB, ... (no ZZ): a header line, then file lines like
# "AB. A:\COMMAND.COM        32767" (disk ID, drive, name padded to 12, size in 8).
make_catalog() {
    awk -v lines=$(($1 * 1024 * 1024 / 33)) 'BEGIN {
        split("COMMAND.COM README AUTOEXEC.BAT GAMES CONFIG.SYS FORMAT.COM QB.EXE DATA.DAT",
              names, " ")
        per_disk = int(lines / 650) + 1
        for (i = 0; i < lines; i++) {
            disk = int(i / per_disk)
            id = sprintf("%c%c", 65 + int(disk / 26) % 25, 65 + disk % 26)
            if (i % per_disk == 0) printf "%s. A:\\ ----------------------> DISK %d\r\n", id, disk
            else printf "%s. A:\\%-12s  %8d\r\n", id, names[i % 8 + 1], (i * 7919) % 10000000
        }
    }' > "$2"
}

field() { awk -v k="$1" '$1 == k { print $2 }' <<< "$2"; }

# A data folder holding the catalogue: the settings, the last ID, and the floppy drive.
make_folder() {
    mkdir -p "$1"
    printf '"A:","C:","DISKS"\r\n' > "$1/SET-UP.DAT"
    printf 'A:\r\n' > "$1/GETDRIVE.DAT"
    printf 'AB\r\n' > "$1/ID.DAT"
    cp "$2" "$1/CATALOG.DAT"
}

# The passes and their peers, run in the data folder. A delete replaces CATALOG.DAT, a hard
# link to the catalogue made before each run, so the catalogue itself is never changed.
duplicate_test() { "$bench" duplicate; }
grep_count() { LC_ALL=C grep -c '^ZZ' CATALOG.DAT; }
disk_delete() { ln -f base.dat CATALOG.DAT && "$bench" delete; }
grep_delete() {
    ln -f base.dat CATALOG.DAT && rm -f TEMP.DAT
    LC_ALL=C grep -v '^AB' CATALOG.DAT > TEMP.DAT
    sync TEMP.DAT
}

# Checks both operations on the catalogue and sets the peak memory of each: dup_peak, del_peak.
check_folder() {
    local folder=$work/check report
    rm -rf "$folder" && make_folder "$folder" "$1"
    report=$(cd "$folder" && "$bench" duplicate)
    dup_peak=$(field peak_kb "$report")
    report=$(cd "$folder" && "$bench" delete)
    del_peak=$(field peak_kb "$report")
    [[ ! -e $folder/TEMP.DAT ]] || { echo "the delete left TEMP.DAT" >&2; exit 1; }
    LC_ALL=C grep -v '^AB' "$1" | cmp -s - "$folder/CATALOG.DAT" ||
        { echo "wrong catalogue after the delete" >&2; exit 1; }
}

make_catalog 10 "$work/small.dat"
make_catalog "$megabytes" "$work/catalog.dat"
check_folder "$work/small.dat"
small_dup_peak=$dup_peak small_del_peak=$del_peak
check_folder "$work/catalog.dat"

folder=$work/timed
make_folder "$folder" "$work/catalog.dat"
cd "$folder"
ln -f CATALOG.DAT base.dat
cat base.dat > /dev/null # the catalogue in the page cache before anything is timed
echo "catalogue: $(stat -c %s base.dat) bytes, $(wc -l < base.dat) lines"
echo "whole processes in turn, $runs pairs, ours / peer as median (min-max):"
compare_file base.dat
compare "$runs" duplicate_test grep_count
print_row "duplicate test of ZZ" "grep -c '^ZZ'"
compare "$runs" disk_delete grep_delete
print_row "delete of AB" "grep -v '^AB' > TEMP.DAT; sync"
echo "peak memory (KiB), 10 MB vs $megabytes MB:"
echo "  duplicate test  $small_dup_peak  $dup_peak"
echo "  delete          $small_del_peak  $del_peak"
