#!/usr/bin/env bash
# Measures `command /C "COPY CATALOG.DAT LPT1"` of a 100 MB catalogue-shaped file to a file
# printer against `cp` of the same file. Builds nothing: pass the command of a release build.
#   bench/copy_lpt1.sh build-release/libexec/quorbin/command [megabytes]
set -euo pipefail

interpreter=$(realpath "${1:?usage: copy_lpt1.sh PATH/TO/command [megabytes]}")
megabytes=${2:-100}
runs=5
. "$(dirname "$0")/timing.sh"

# Lines like "AB. A:\COMMAND.COM        32767": disk ID, drive, name padded to 12, size in 8.
awk -v lines=$((megabytes * 1024 * 1024 / 32)) 'BEGIN {
    split("COMMAND.COM README AUTOEXEC.BAT GAMES CONFIG.SYS FORMAT.COM QB.EXE DATA.DAT", names, " ")
    for (i = 0; i < lines; i++) {
        id = sprintf("%c%c", 65 + int(i / 4000) % 26, 65 + int(i / 104000) % 26)
        printf "%s. A:\\%-12s   %8d\r\n", id, names[i % 8 + 1], (i * 7919) % 10000000
    }
}' > "$work/CATALOG.DAT"




cd "$work"
export QUORBIN_PRINTER="$work/printer.out"
cp_times=() copy_times=()
cat CATALOG.DAT > /dev/null # the file in the page cache before anything is timed
for ((run = 0; run < runs; run++)); do
    rm -f copy.dat "$QUORBIN_PRINTER"
    cp_times+=("$(time_command cp CATALOG.DAT copy.dat)")
    copy_times+=("$(time_command "$interpreter" /C "COPY CATALOG.DAT LPT1")")
done
cmp -s CATALOG.DAT "$QUORBIN_PRINTER" || { echo "the printer did not get the file unchanged" >&2; exit 1; }

cp_median=$(median "${cp_times[@]}")
copy_median=$(median "${copy_times[@]}")
echo "file: $(stat -c %s CATALOG.DAT) bytes"
echo "median of $runs runs (seconds):"
echo "  cp                     $cp_median"
echo "  COPY CATALOG.DAT LPT1  $copy_median   (printer: a file)"
echo "ratio (target <= 1.5):"
echo "  COPY / cp  $(ratio "$copy_median" "$cp_median")"
