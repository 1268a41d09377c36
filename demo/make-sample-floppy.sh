#!/usr/bin/env bash
# Makes demo/sample-floppy.img: a 360 KB FAT12 floppy with a handful of files of different
# kinds, for the demo and the tests. The image is kept in the repository; run this only to
# change it. Needs mtools. The same script always gives the same bytes (fixed volume serial
# number, fixed dates).
#
# Root directory, in order: the volume label, README.TXT, HELLO.COM, SETUP.EXE, AUTOEXEC.BAT,
# the GAMES subdirectory, PICTURE.PCX, LICENSE (no extension), a read-only NOTES.DOC, and the
# hidden SECRET.SYS that a directory listing leaves out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/sample-floppy.img}
export SOURCE_DATE_EPOCH=636768000 # 7 March 1990, 00:00 UTC
export TZ=UTC
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The files, with fixed contents and dates.
printf 'SAMPLE FLOPPY\r\n\r\nThis is the demo floppy of QUORBIN. Add it from the main menu (key A)\r\nand give it an ID such as SF; key E then shows its listing.\r\n' >"$stage/README.TXT"
# A real DOS program: prints a greeting with INT 21h function 9, then returns.
printf '\xb4\x09\xba\x08\x01\xcd\x21\xc3Hello from the sample floppy!\r\n$' >"$stage/HELLO.COM"
# An MZ executable of 69 bytes: a 32-byte header, then code that prints a line and exits.
{
    printf 'MZ\x45\x00\x01\x00\x00\x00\x02\x00\x00\x00\xff\xff\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x1c\x00\x00\x00'
    printf '\x00\x00\x00\x00'
    printf '\x0e\x1f\xb4\x09\xba\x0e\x00\xcd\x21\xb8\x00\x4c\xcd\x21Setup is not needed.\r\n$'
} >"$stage/SETUP.EXE"
printf '@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\;C:\\DOS\r\nHELLO\r\n' >"$stage/AUTOEXEC.BAT"
printf 'This sample floppy may be copied freely.\r\n' >"$stage/LICENSE"
printf 'Notes kept read-only.\r\n' >"$stage/NOTES.DOC"
printf 'The volume label and this hidden file are never listed.\r\n' >"$stage/SECRET.SYS"
# A picture-sized file: 20,000 bytes of a repeating pattern.
head -c 20000 /dev/zero | tr '\0' '\125' >"$stage/PICTURE.PCX"
mkdir "$stage/GAMES"
printf '\xb4\x09\xba\x08\x01\xcd\x21\xc3Checkmate.\r\n$' >"$stage/GAMES/CHESS.COM"
printf 'AAA 1200\r\nBBB 900\r\n' >"$stage/GAMES/SCORES.DAT"
find "$stage" -exec touch -h -d @"$SOURCE_DATE_EPOCH" {} +

rm -f "$out"
mformat -C -i "$out" -f 360 -N 19900307 -v SAMPLE ::
for name in README.TXT HELLO.COM SETUP.EXE AUTOEXEC.BAT; do mcopy -m -i "$out" "$stage/$name" ::; done
mmd -i "$out" ::GAMES
mcopy -m -i "$out" "$stage/GAMES/CHESS.COM" "$stage/GAMES/SCORES.DAT" ::GAMES
for name in PICTURE.PCX LICENSE NOTES.DOC SECRET.SYS; do mcopy -m -i "$out" "$stage/$name" ::; done
mattrib -i "$out" +r ::NOTES.DOC
mattrib -i "$out" +h ::SECRET.SYS
mdir -i "$out" -a ::
