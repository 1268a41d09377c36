#!/usr/bin/env bash
# Each folder includes only the folders below it: the console layer at the bottom, then the data
# files (and beside them the reader of DAT files), then the program-wide state, then the
# operations of the menus, and the shell and the command line above them all. A line that
# reaches up names its file and what it includes.
set -euo pipefail
root=$1
status=0
check() { # FOLDER, then the folders it may not include
    local folder=$1
    shift
    for above in "$@"; do
        if grep -n "#include \"$above/" "$root/$folder"/*.cpp "$root/$folder"/*.h 2>/dev/null; then
            echo "$folder/ includes $above/, which stands above it"
            status=1
        fi
    done
}
check console store state maintenance reports setup shell commands
check known store state maintenance reports setup shell commands companions scanner
check store state maintenance reports setup shell commands
check state maintenance reports setup shell commands
for operations in maintenance reports setup; do check "$operations" shell commands; done
exit $status
