#!/usr/bin/env bash
# Measures the companion commands on a 100 MB catalogue against `grep -i -F TEXT CATALOG.DAT`:
# PRINT of a rare and of a common text (the printer a file), LOCATE's first screen (the viewer
# drawing its first page on a screen in memory, --first-page) and its plain listing, and the
# peak memory of each. Then PRINT's rows as ours / peer: whole processes in turn against
# `LC_ALL=C grep -i -F TEXT CATALOG.DAT`, ratios pair by pair, and the multiple of
# `cat CATALOG.DAT > /dev/null`. Builds nothing: pass the folder of a release build's programs.
#   bench/companions.sh build-release/libexec/quorbin [megabytes]     (RUNS=n pairs, 11 by default)
set -euo pipefail

programs=$(realpath "${1:?usage: companions.sh PATH/TO/libexec/quorbin [megabytes]}")
megabytes=${2:-100}
runs=5
pairs=${RUNS:-11}
. "$(dirname "$0")/timing.sh"
. "$(dirname "$0")/pairs.sh"

. "$(dirname "$0")/catalog.sh"
make_catalog "$megabytes" > "$work/CATALOG.DAT"




# Peak memory (KiB) of one run.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }

cd "$work"
export QUORBIN_PRINTER="$work/printer.out"
cat CATALOG.DAT > /dev/null # in the page cache before anything is timed
echo "file: $(stat -c %s CATALOG.DAT) bytes, $(wc -l < CATALOG.DAT) lines"
echo "median of $runs runs (seconds); ratios against grep (targets: PRINT <= 2, first screen <= 2)"
for text in CHESS README; do
    grep_times=() print_times=() first_times=() plain_times=()
    for ((run = 0; run < runs; run++)); do
        grep_times+=("$(time_command grep -i -F "$text" CATALOG.DAT || true)")
        rm -f "$QUORBIN_PRINTER"
        print_times+=("$(time_command "$programs/print" "$text")")
        first_times+=("$(time_command "$programs/locate" --first-page "$text")")
        plain_times+=("$(time_command "$programs/locate" "$text")")
    done
    matches=$(grep -c -i -F "$text" CATALOG.DAT || true)
    printed=$(tr -d '\r' < "$QUORBIN_PRINTER" | wc -l)
    g=$(median "${grep_times[@]}") p=$(median "${print_times[@]}")
    f=$(median "${first_times[@]}") l=$(median "${plain_times[@]}")
    echo "text $text: $matches lines hold it; PRINT sent $printed printer lines"
    echo "  grep -i -F             $g"
    echo "  PRINT                  $p   ratio $(ratio "$p" "$g")"
    echo "  LOCATE first screen    $f   ratio $(ratio "$f" "$g")"
    echo "  LOCATE plain listing   $l   ratio $(ratio "$l" "$g")"
    echo "  peak memory (KiB): PRINT $(peak_kib "$programs/print" "$text")," \
         "LOCATE first screen $(peak_kib "$programs/locate" --first-page "$text")," \
         "LOCATE plain $(peak_kib "$programs/locate" "$text"), grep $(peak_kib grep -i -F "$text" CATALOG.DAT)"
done

# The rows as ours / peer, whole processes in turn, every output to a file (each PRINT run into a
# new printer file), ratios pair by pair.
export LC_ALL=C
compare_file CATALOG.DAT
echo "ours / peer, whole processes in turn, $pairs pairs: median (min-max)"
locate_txt() { "$programs/locate" '*.TXT'; }
grep_txt() { grep -i -E '\.TXT' CATALOG.DAT; }
print_txt() { rm -f "$QUORBIN_PRINTER"; "$programs/print" '*.TXT'; }
compare "$pairs" locate_txt grep_txt && print_row "LOCATE plain *.TXT" "LC_ALL=C grep -i -E '\.TXT'"
compare "$pairs" print_txt grep_txt && print_row "PRINT *.TXT" "LC_ALL=C grep -i -E '\.TXT'"
for text in README CHESS; do
    print_text() { rm -f "$QUORBIN_PRINTER"; "$programs/print" "$text"; }
    grep_text() { grep -i -F "$text" CATALOG.DAT; }
    compare "$pairs" print_text grep_text
    print_row "PRINT, $(grep -c -i -F "$text" CATALOG.DAT || true) matches" "LC_ALL=C grep -i -F $text"
done
