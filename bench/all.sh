#!/usr/bin/env bash
# Every row of the speed table in one run, on catalogues of the size given: key D's count, the
# duplicate test, the delete, LOCATE, PRINT and find each as ours / peer (whole processes in turn,
# output to a file, the page cache warm; the ratio taken pair by pair, median (min-max)) and as
# a multiple of `cat FILE > /dev/null`; then TALLYDIR's rows and the terminal's, which do not
# depend on the size. Each part's own figures come first, the rows together at the end.
# Builds nothing: pass the folder of a release build.
#   bench/all.sh [build-release] [megabytes]     (RUNS=n pairs, 11 by default; the catalogues
#                                                 go to TMPDIR, /tmp by default, and are removed)
set -euo pipefail

build=$(realpath "${1:-build-release}")
megabytes=${2:-100}
here=$(dirname "$0")
log=$(mktemp)
trap 'rm -f "$log"' EXIT

part() {
    echo "== $1"
    shift
    "$@" | tee -a "$log"
}

part "key D's count, $megabytes MB" "$here/count_catalog.sh" "$build" "$megabytes"
part "duplicate test and delete, $megabytes MB" \
    "$here/maintenance.sh" "$build/bench/maintenance_bench" "$megabytes"
part "LOCATE and PRINT, $megabytes MB" "$here/companions.sh" "$build/libexec/quorbin" "$megabytes"
part "quorbin find, $megabytes MB" "$here/find.sh" "$build/bin/quorbin" "$megabytes"
part "TALLYDIR" "$here/tallydir.sh" "$build/bin/tallydir" 100000 "${RUNS:-11}"
part "the terminal" bash "$here/terminal.sh" "$build" # it sources timing.sh, which is bash

echo "== the rows, $megabytes MB: ours / peer, wall and user + system, median (min-max)"
grep -E '^  .* vs .* wall |^TALLYDIR .*(mdir|find)|^idle at|^menu after' "$log"
