#!/usr/bin/env bash
# Measures `quorbin find` on a 100 MB catalogue (bench/catalog.sh) against grep, as
# bench/companions.sh does for LOCATE: whole processes in turn, every output to a file, the
# ratios taken pair by pair, `LC_ALL=C grep -i -F` for a common text (README) and a rare one
# (CHESS), `-E` for a pattern (*.TXT). Targets: 0.6 of grep for a plain text, 0.4 for a rare
# one. Builds nothing: pass a release build's quorbin.
#   bench/find.sh build-release/bin/quorbin [megabytes]     (RUNS=n pairs, 11 by default)
set -euo pipefail

quorbin=$(realpath "${1:?usage: find.sh PATH/TO/quorbin [megabytes]}")
locate=$(dirname "$quorbin")/../libexec/quorbin/locate
megabytes=${2:-100}
pairs=${RUNS:-11}
. "$(dirname "$0")/timing.sh"
. "$(dirname "$0")/pairs.sh"
. "$(dirname "$0")/catalog.sh"
make_catalog "$megabytes" > "$work/CATALOG.DAT"

cd "$work"
export LC_ALL=C
cat CATALOG.DAT > /dev/null # in the page cache before anything is timed
echo "file: $(stat -c %s CATALOG.DAT) bytes, $(wc -l < CATALOG.DAT) lines"
compare_file CATALOG.DAT
echo "find / grep, whole processes in turn, $pairs pairs: median (min-max)"
for text in README CHESS; do
    find_text() { "$quorbin" find "$text"; }
    grep_text() { grep -i -F "$text" CATALOG.DAT; }
    compare "$pairs" find_text grep_text
    print_row "find $text, $(grep -c -i -F "$text" CATALOG.DAT || true) hits" "LC_ALL=C grep -i -F $text"
done
find_txt() { "$quorbin" find '*.TXT'; }
grep_txt() { grep -i -E '\.TXT' CATALOG.DAT; }
compare "$pairs" find_txt grep_txt && print_row "find *.TXT" "LC_ALL=C grep -i -E '\.TXT'"
find_json() { "$quorbin" find README --json; }
grep_readme() { grep -i -F README CATALOG.DAT; }
compare "$pairs" find_json grep_readme && print_row "find README --json" "LC_ALL=C grep -i -F README"
find_csv() { "$quorbin" find README --csv; }
compare "$pairs" find_csv grep_readme && print_row "find README --csv" "LC_ALL=C grep -i -F README"
for text in README '*.TXT'; do
    find_text() { "$quorbin" find "$text"; }
    locate_text() { "$locate" "$text"; }
    compare "$pairs" find_text locate_text && print_row "find $text" "locate $text (plain listing)"
done
