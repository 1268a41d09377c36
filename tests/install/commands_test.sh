#!/usr/bin/env bash
# The installed command line, as a user runs it from the shell: quorbin from PREFIX/bin with the
# system's own `locate` and `print` first on PATH (stand-ins that must never run), on floppy
# images made by mtools, a damaged one among them. Each command's main path, its errors and its
# exit status; the data folder given by -C and by QUORBIN_DATA, paths taken from the start folder.
#   commands_test.sh ROOT SAMPLE_FLOPPY
set -uo pipefail
root=$1 floppy=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir system-bin images
for companion in locate print; do
    printf '#!/bin/sh\necho "$0 $*" >> "%s/impostors.log"\n' "$work" >"system-bin/$companion"
    chmod 755 "system-bin/$companion"
done
export PATH="$work/system-bin:$root/usr/bin:$PATH"
unset QUORBIN_DATA QUORBIN_SCAN COMSPEC QUORBIN_DRIVE_A

cp "$floppy" images/demo.img
mformat -C -f 1440 -i images/deep.img :: && mmd -i images/deep.img ::/A ::/A/B ::/A/B/C
printf 'hidden treasure\n' >"Treasure Map.txt"
mcopy -i images/deep.img "Treasure Map.txt" ::/A/B/C/
head -c 4096 /dev/zero | tr '\0' 'x' >images/damaged.img

# expect STATUS COMMAND...: runs it with its output in out/err and checks the status.
expect() {
    local want=$1
    shift
    "$@" >out 2>err
    local got=$?
    [ "$got" = "$want" ] || fail "$* exited $got, not $want: $(cat err)"
}

expect 0 quorbin -C pile init
expect 1 quorbin -C pile init
expect 2 quorbin -C pile frobnicate
grep -q "unknown command" err || fail "an unknown command is not named"
expect 1 quorbin -C pile add-images --tree images/damaged.img images/deep.img images/demo.img
grep -q "damaged.img" err || fail "the summary does not name the damaged image"
[ "$(cut -f1,2 out | tr '\n' ' ')" = $'AA\timages/deep.img AB\timages/demo.img ' ] || fail "add-images gave: $(cat out)"
expect 0 quorbin help find
grep -q "^Usage: quorbin find" out || fail "quorbin help find gave: $(cat out)"
expect 2 quorbin -C
[ "$(head -1 err)" = "quorbin: -C needs a DIR after it" ] || fail "quorbin -C said: $(cat err)"

export QUORBIN_DATA=$work/pile
expect 0 quorbin find chess
grep -q $'^AB\tA:\tdemo.img\tGAMES\\\\CHESS.COM\t21\tfile\t\t' out || fail "find chess gave: $(cat out)"
expect 0 quorbin find --header games
[ "$(head -1 out | cut -f1-8)" = $'id\tdrive\tdescription\tname\tsize\ttype\tlong_name\tdate' ] || fail "find --header: $(head -1 out)"
grep -q $'^AB\tA:\tdemo.img\tGAMES\t0\tfolder\t\t' out || fail "find games shows no folder: $(cat out)"
expect 0 quorbin find treasure # by its long name, three folders down
grep -q 'A\\B\\C\\TREASU~1.TXT' out || fail "find treasure gave: $(cat out)"
grep -q 'Treasure Map.txt' out || fail "find shows no long name: $(cat out)"
expect 1 quorbin find nothing-like-it
expect 0 quorbin -C pile list --csv
[ "$(head -1 out | cut -d, -f1-5)" = 'id,files,bytes,description,source' ] || fail "list --csv heading: $(head -1 out)"
expect 0 quorbin show aa
expect 1 quorbin show ZZ
expect 0 quorbin export --json
python3 -c 'import json,sys; r=json.load(open("out")); sys.exit(0 if any(x["name"].endswith("TREASU~1.TXT") for x in r) else 1)' \
    || fail "export --json is not read back"
expect 0 quorbin check

expect 0 quorbin add XX "Demo again" --drive images/demo.img
expect 1 quorbin add XX "Demo again" --drive images/demo.img # a duplicate ID
expect 1 quorbin add YY "no disk" --drive images/damaged.img
grep -q "^YY" pile/CATALOG.DAT && fail "a disk that did not scan left lines"
expect 2 quorbin add ZZ "日本" --drive images/demo.img
expect 0 quorbin rescan AA --drive images/demo.img
grep -q "^AA. A:.GAMES" pile/CATALOG.DAT || fail "the rescan did not list the new disk"
grep -q "^AA" pile/LONGNAME.DAT && fail "the rescan kept the old disk's long names"
expect 0 quorbin delete XX
expect 1 quorbin delete XX
expect 0 quorbin check

[ ! -e impostors.log ] || fail "the system's own command ran: $(cat impostors.log)"
[ "$failed" = 0 ] && echo "the installed command line works"
exit "$failed"
