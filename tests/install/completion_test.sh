#!/usr/bin/env bash
# Drives quorbin's bash completion as bash does at a Tab: each case is a command line, its last
# word the one being completed (empty after a final blank), and the words bash should offer.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# shellcheck source=/dev/null
. "$completion"
[ "$(complete -p quorbin 2>/dev/null)" = "complete -F _quorbin quorbin" ] ||
    fail "no completion is registered for quorbin: $(complete -p quorbin 2>&1)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/here" "$work/other" "$work/env" "$work/here/images"
printf 'AB. A:\\ ----------------------> GAMES\r\nAB. A:\\DOOM.EXE      100\r\nCD. A:\\ ----------------------> LETTERS\r\nCD. A:\\-->.TXT         1\r\n' \
    >"$work/here/CATALOG.DAT"
printf 'XY. B:\\ ----------------------> OTHER\r\nXY. B:\\A.TXT           1\r\n' >"$work/other/CATALOG.DAT"
printf 'EN. A:\\ ----------------------> FROM THE SETTING\r\n' >"$work/env/catalog.dat"
touch "$work/here/images/one.img" "$work/here/images/two.img"
cd "$work/here" || exit 1

# The words offered for the line, sorted, on one line.
offered() {
    local line=$1
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    _quorbin quorbin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

#     setting of QUORBIN_DATA | the line | what is offered
cases=(
    "|quorbin |add add-images check delete dupes export find help identify init list rescan show"
    "|quorbin -|--help --version -C -V -h"
    "|quorbin a|add add-images"
    "|quorbin -C i|images"
    "|quorbin re|rescan"
    "|quorbin -C $work/other |add add-images check delete dupes export find help identify init list rescan show"
    "|quorbin h|help"
    "|quorbin help |add add-images check delete dupes export find identify init list rescan show"
    "|quorbin help a|add add-images"
    "|quorbin help find |"
    "|quorbin -C $work/other help s|show"
    "|quorbin add -|--all --drive --hash --help --tree"
    "|quorbin add-images -|--all --dat --describe --from --hash --help --skip-duplicates --tree"
    "|quorbin add-images --dat images/o|images/one.img"
    "|quorbin dupes -|--by --csv --csv-safe --header --help --json --jsonl"
    "|quorbin dupes --by |name"
    "|quorbin identify -|--csv --csv-safe --header --help --json --jsonl --unmatched"
    "|quorbin identify images/t|images/two.img"
    "|quorbin add-images images/|images/one.img images/two.img"
    "|quorbin add-images --from |"
    "|quorbin rescan -|--all --drive --hash --help --tree"
    "|quorbin rescan |AB CD"
    "|quorbin rescan A|AB"
    "|quorbin rescan AB |"
    "|quorbin rescan --drive images/one.img |AB CD"
    "|quorbin delete |AB CD"
    "|quorbin delete -|--help"
    "|quorbin show |AB CD"
    "|quorbin show -|--csv --csv-safe --header --help --json --jsonl"
    "|quorbin find -|--after --before --csv --csv-safe --header --help --json --jsonl --larger --smaller"
    "|quorbin find --after |"
    "|quorbin find --smaller 1K --b|--before"
    "|quorbin list -|--csv --csv-safe --header --help --json --jsonl"
    "|quorbin export -|--csv --csv-safe --header --help --json --jsonl"
    "|quorbin export --csv --csv-|--csv-safe"
    "|quorbin init -|--help"
    "|quorbin check -|--help"
    "|quorbin -C $work/other delete |XY"
    "|quorbin -C $work/other -V show |XY"
    "$work/env|quorbin show |EN"
    "$work/env|quorbin -C $work/other show |XY"
    "|quorbin -C $work/none show |"
    "|quorbin unknown -|"
)
for c in "${cases[@]}"; do
    setting=${c%%|*}
    rest=${c#*|}
    line=${rest%|*}
    expected=${rest##*|}
    if [ -n "$setting" ]; then export QUORBIN_DATA=$setting; else unset QUORBIN_DATA; fi
    got=$(offered "$line")
    [ "$got" = "$expected" ] || fail "'$line' (QUORBIN_DATA=$setting) offers '$got', not '$expected'"
done

[ "$failed" = 0 ] && echo "completion: ${#cases[@]} lines complete as they should"
exit "$failed"
