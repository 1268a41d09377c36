#!/usr/bin/env bash
# Installs a build as a package would (prefix /usr into a DESTDIR) and checks that every file
# is in its place, that the installed programs answer --help and --version, and that the
# installed interpreter finds the installed TALLYDIR and scans the sample floppy with it.
# Then it gives the prefix's bin folder a `locate` and a `print` of the system's own, as a Linux
# system has them: stand-ins that note each run in $IMPOSTOR_LOG and must never run, neither
# there nor on PATH. The installed interpreter runs the installed LOCATE and PRINT all the same,
# and so must the installed QUORBIN in the tests that use this root.
#   install_test.sh BUILD_DIR ROOT VERSION SAMPLE_FLOPPY
set -euo pipefail
build=$1 root=$2 version=$3 floppy=$4
failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

for program in bin/quorbin bin/tallydir libexec/quorbin/command libexec/quorbin/locate libexec/quorbin/print; do
    [ -x "$root/usr/$program" ] || fail "$program is not installed"
done
for companion in locate print; do
    [ ! -e "$root/usr/bin/$companion" ] || fail "$companion would shadow the system's own"
done
for page in quorbin.1 tallydir.1; do
    compressed=$root/usr/share/man/man1/$page.gz
    [ -f "$compressed" ] || fail "man page $page.gz is not installed"
    [ ! -e "${compressed%.gz}" ] || fail "man page $page is installed uncompressed"
    if command -v groff >/dev/null; then
        warnings=$(gzip -dc "$compressed" | groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "$page: $warnings"
    fi
done
for file in sample-floppy.img copyright changelog.gz; do
    [ -f "$root/usr/share/doc/quorbin/$file" ] || fail "$file is not installed in the doc folder"
done
[ -f "$root/usr/share/bash-completion/completions/quorbin" ] || fail "the bash completion is not installed"
outside=$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

for program in quorbin tallydir; do
    answer=$("$root/usr/bin/$program" --version) || fail "$program --version failed"
    [ "$answer" = "$program $version" ] || fail "$program --version said: $answer"
    "$root/usr/bin/$program" --help | grep -q "QUORBIN_DRIVE_" || fail "$program --help names no drive setting"
done

# The installed interpreter runs the installed scanner on the sample floppy, as an add does.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
printf 'A:\r\n' >"$data/GETDRIVE.DAT"
(cd "$data" && env -u COMSPEC QUORBIN_DRIVE_A="$floppy" "$root/usr/libexec/quorbin/command" /C "TALLYDIR > DOS-CK1.DAT") \
    || fail "the installed interpreter could not run TALLYDIR"
grep -q "README.TXT" "$data/DOS-CK1.DAT" 2>/dev/null || fail "the scan of the sample floppy lists no README.TXT"
grep -q "SECRET.SYS" "$data/DOS-CK1.DAT" 2>/dev/null && fail "the scan lists the hidden file"
[ -f "$data/DS-INFO.DAT" ] || fail "the scan wrote no DS-INFO.DAT"

system_bin=$(mktemp -d)
trap 'rm -rf "$data" "$system_bin"' EXIT
for companion in locate print; do
    for folder in "$root/usr/bin" "$system_bin"; do
        printf '#!/bin/sh\necho "$0 $*" >> "${IMPOSTOR_LOG:-/dev/null}"\necho "%s RAN"\n' \
            "$folder/$companion" >"$folder/$companion"
        chmod 755 "$folder/$companion"
    done
done
export IMPOSTOR_LOG=$data/impostors.log
line='SF. A:\README.TXT         149'
printf '%s\r\n' "$line" >"$data/CATALOG.DAT"
companion() {
    (cd "$data" && env -u COMSPEC PATH="$system_bin:$PATH" QUORBIN_PRINTER="$data/printer.out" \
        "$root/usr/libexec/quorbin/command" /C "$1")
}
[ "$(companion "LOCATE README")" = "$line"$'\r' ] || fail "the installed LOCATE did not list the line"
[ "$(companion "PRINT README")" = $'      1 RECORD(S) SENT TO THE PRINTER\r' ] \
    || fail "the installed PRINT did not print the line"
[ "$(cat "$data/printer.out" 2>/dev/null)" = "$line"$'\r' ] || fail "the printer did not get the line"
[ ! -e "$IMPOSTOR_LOG" ] || fail "the system's own command ran: $(cat "$IMPOSTOR_LOG")"

[ "$failed" = 0 ] && echo "installed in $root: all files in place"
exit "$failed"
