#!/usr/bin/env bash
# Reads the shared libraries each program names (its ELF NEEDED entries). None names libasound:
# QUORBIN loads it when it first plays a tone, and the other programs never do. With the C++
# runtime linked in, each names the C library's parts alone (and expat, which QUORBIN reads DAT
# files with, and libarchive and zlib, which TALLYDIR and QUORBIN read compressed images with),
# which is all the package depends on.
#   linked_libraries_test.sh RUNTIME_INSIDE(0|1) PROGRAM...
set -euo pipefail
runtime_inside=$1
shift
command -v readelf >/dev/null || { echo "readelf is not installed"; exit 77; }
failed=0
for program in "$@"; do
    name=$(basename "$program")
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    [ -n "$needed" ] || { echo "FAIL: $name: no NEEDED entries read"; failed=1; }
    for library in $needed; do
        case $library in
        libasound.*) echo "FAIL: $name links $library"; failed=1 ;;
        libc.so.* | libm.so.* | ld-linux*) ;;
        libexpat.so.*) [ "$name" = quorbin ] || { echo "FAIL: $name links $library"; failed=1; } ;;
        libarchive.so.* | libz.so.*) [ "$name" = quorbin ] || [ "$name" = tallydir ] || { echo "FAIL: $name links $library"; failed=1; } ;;
        *) if [ "$runtime_inside" = 1 ]; then echo "FAIL: $name links $library"; failed=1; fi ;;
        esac
    done
    echo "$name: $(echo $needed)"
done
exit "$failed"
