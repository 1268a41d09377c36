#!/usr/bin/env bash
# Measures adding and deleting on a catalogue of 100 MB (about 3 million lines) against grep:
#   the duplicate test of an ID that is not there   vs  grep -c '^ZZ' CATALOG.DAT
#   a delete of one disk (copy, DEL, REN)           vs  grep -v '^AB' CATALOG.DAT > TEMP.DAT
# and the peak memory of both on 10 MB and on 100 MB, which should be the same.
# Builds nothing: pass the maintenance_bench binary of a release build (its command interpreter
# is found in ../libexec/quorbin beside it).
#   bench/maintenance.sh build-release/bench/maintenance_bench [megabytes]
set -euo pipefail

bench=$(realpath "${1:?usage: maintenance.sh PATH/TO/maintenance_bench [megabytes]}")
megabytes=${2:-100}
runs=5
. "$(dirname "$0")/timing.sh"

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

seconds_since() { awk -v ns=$(($(now_ns) - $1)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'; }
field() { awk -v k="$1" '$1 == k { print $2 }' <<< "$2"; }

# A data folder holding the catalogue: the settings, the last ID, and the floppy drive.
make_folder() {
    mkdir -p "$1"
    printf '"A:","C:","DISKS"\r\n' > "$1/SET-UP.DAT"
    printf 'A:\r\n' > "$1/GETDRIVE.DAT"
    printf 'AB\r\n' > "$1/ID.DAT"
    cp "$2" "$1/CATALOG.DAT"
}

# Times of the duplicate test and of grep -c, each run in its own folder; sets dup_*, grepc_*.
time_duplicate() {
    local folder=$work/dup times=() grep_times=() report start
    make_folder "$folder" "$1"
    cat "$folder/CATALOG.DAT" > /dev/null
    for ((run = 0; run < runs; run++)); do
        report=$(cd "$folder" && "$bench" duplicate)
        times+=("$(field seconds "$report")")
        start=$(now_ns)
        (cd "$folder" && grep -c '^ZZ' CATALOG.DAT > /dev/null || true)
        grep_times+=("$(seconds_since "$start")")
    done
    dup_median=$(median "${times[@]}") dup_peak=$(field peak_kb "$report")
    grepc_median=$(median "${grep_times[@]}")
}

# Times of a delete and of grep -v, each on a fresh copy of the catalogue; sets del_*, grepv_*.
time_delete() {
    local folder=$work/del times=() grep_times=() report start
    for ((run = 0; run < runs; run++)); do
        rm -rf "$folder" && make_folder "$folder" "$1"
        report=$(cd "$folder" && "$bench" delete)
        times+=("$(field seconds "$report")")
        [[ ! -e $folder/TEMP.DAT ]] || { echo "the delete left TEMP.DAT" >&2; exit 1; }
        grep -v '^AB' "$1" | cmp -s - "$folder/CATALOG.DAT" ||
            { echo "wrong catalogue after the delete" >&2; exit 1; }
        rm -f "$folder/TEMP.DAT"
        start=$(now_ns)
        (cd "$folder" && grep -v '^AB' CATALOG.DAT > TEMP.DAT)
        grep_times+=("$(seconds_since "$start")")
    done
    del_median=$(median "${times[@]}") del_peak=$(field peak_kb "$report")
    grepv_median=$(median "${grep_times[@]}")
}


make_catalog 10 "$work/small.dat"
make_catalog "$megabytes" "$work/catalog.dat"
time_duplicate "$work/small.dat"
time_delete "$work/small.dat"
small_dup_peak=$dup_peak small_del_peak=$del_peak
time_duplicate "$work/catalog.dat"
time_delete "$work/catalog.dat"

echo "catalogue: $(stat -c %s "$work/catalog.dat") bytes, $(wc -l < "$work/catalog.dat") lines"
echo "median of $runs runs (seconds):"
printf '  duplicate test of ZZ  %9s   grep -c %9s   ratio %s (target <= 2)\n' \
    "$dup_median" "$grepc_median" "$(ratio "$dup_median" "$grepc_median")"
printf '  delete of AB          %9s   grep -v %9s   ratio %s (target <= 3)\n' \
    "$del_median" "$grepv_median" "$(ratio "$del_median" "$grepv_median")"
echo "peak memory (KiB), 10 MB vs $megabytes MB:"
echo "  duplicate test  $small_dup_peak  $dup_peak"
echo "  delete          $small_del_peak  $del_peak"
