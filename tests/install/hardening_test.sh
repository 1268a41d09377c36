#!/usr/bin/env bash
# Reads each program's ELF headers for the hardening of its build: a position-independent
# executable, relocations read-only (GNU_RELRO) and bound at start (BIND_NOW), the stack
# protector's check, and in an optimised build the C library's checked functions (__*_chk).
#   hardening_test.sh FORTIFIED(0|1) PROGRAM...
set -euo pipefail
fortified=$1
shift
command -v readelf >/dev/null || { echo "readelf is not installed"; exit 77; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }
for program in "$@"; do
    name=$(basename "$program")
    readelf -h "$program" | grep -q 'Type: *DYN' || fail "$name is not position-independent"
    dynamic=$(readelf -d "$program")
    grep -q 'FLAGS_1).*PIE' <<<"$dynamic" || fail "$name is not marked PIE"
    grep -q -E '\(FLAGS\).*BIND_NOW|FLAGS_1\).* NOW' <<<"$dynamic" || fail "$name binds its symbols lazily"
    readelf -lW "$program" | grep -q GNU_RELRO || fail "$name has no read-only relocations"
    symbols=$(readelf --dyn-syms -W "$program")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
    if [ "$fortified" = 1 ]; then
        grep -q -E ' __[a-z0-9_]+_chk' <<<"$symbols" || fail "$name calls no checked function"
    fi
done
[ "$failed" = 0 ] && echo "hardened: $(for p in "$@"; do basename "$p"; done | tr '\n' ' ')"
exit "$failed"
