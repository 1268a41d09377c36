#!/usr/bin/env bash
# Regenerates the README's pictures, docs/main-menu.svg and docs/last-disk.svg, from QUORBIN's
# real screens: QUORBIN runs on the headless console in a scratch data folder, with the sample
# floppy as drive A: and the keys typed ahead, and tools/screen_svg draws the screen it stops on.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
cmake --preset release -DBUILD_TESTING=OFF >/dev/null
cmake --build --preset release -j "$(nproc)" --target screen_svg command tallydir >/dev/null
svg=$top/build-release/bin/screen_svg
mkdir -p docs

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
cd "$data"
printf '"A:","C:","DISKS"\r\n' > SET-UP.DAT
printf 'A:\r\n' > GETDRIVE.DAT
: > CATALOG.DAT
printf '\r\n' > ID.DAT
export QUORBIN_DRIVE_A=$top/demo/sample-floppy.img QUORBIN_PRINTER=$data/PRINTER.TXT QUORBIN_SOUND=off
unset COMSPEC

# The title's key, S, the shareware screen's key: the main menu.
"$svg" "$top/docs/main-menu.svg" ' s '
# Then A: the floppy box's key, the ID SF, the description; back at the menu, E.
"$svg" "$top/docs/last-disk.svg" $' s a sf\rsample floppy\re          '
grep -q 'SF' "$data/CATALOG.DAT" || echo "render-screens: the add did not reach the catalogue" >&2
echo "wrote docs/main-menu.svg and docs/last-disk.svg"
