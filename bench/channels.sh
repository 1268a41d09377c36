#!/usr/bin/env bash
# Measures the text-file channels against the system's own tools on a 100 MB catalogue-shaped
# file of 30-character CR LF lines: `wc -l` against the field reader, `cp` against write_line.
# Builds nothing: pass the channels_bench binary of a release build.
#   bench/channels.sh build-release/bench/channels_bench [megabytes]
set -euo pipefail

bench=${1:?usage: channels.sh PATH/TO/channels_bench [megabytes]}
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
}' > "$work/catalog.dat"
file="$work/catalog.dat"




wc_times=() read_times=() cp_times=() write_times=()
wc -l "$file" > /dev/null # the file in the page cache before anything is timed
for ((run = 0; run < runs; run++)); do
    wc_times+=("$(time_command wc -l "$file")")
    read_times+=("$(time_command "$bench" read "$file")")
    rm -f "$work/copy"
    cp_times+=("$(time_command cp "$file" "$work/copy")")
    rm -f "$work/out.dat"
    write_times+=("$(time_command "$bench" write "$file" "$work/out.dat")")
done

read_report=$("$bench" read "$file")
rm -f "$work/out.dat"
write_report=$("$bench" write "$file" "$work/out.dat")
cmp -s "$file" "$work/out.dat" || { echo "write mode did not reproduce the file" >&2; exit 1; }

wc_median=$(median "${wc_times[@]}")
read_median=$(median "${read_times[@]}")
cp_median=$(median "${cp_times[@]}")
write_median=$(median "${write_times[@]}")
field="$(awk '$1 == "fields" { print $2 }' <<< "$read_report")"

echo "file: $(stat -c %s "$file") bytes, $(wc -l < "$file") lines, $field fields read"
echo "median of $runs runs (seconds):"
echo "  wc -l        $wc_median"
echo "  read mode    $read_median   (whole process)"
echo "  cp           $cp_median"
echo "  write mode   $write_median   (whole process)"
echo "ratios (target <= 3):"
echo "  read / wc -l  $(ratio "$read_median" "$wc_median")"
echo "  write / cp    $(ratio "$write_median" "$cp_median")"
echo "peak memory (max RSS, KiB):"
echo "  read mode    $(awk '$1 == "max_rss_kib" { print $2 }' <<< "$read_report")"
echo "  write mode   $(awk '$1 == "max_rss_kib" { print $2 }' <<< "$write_report")"
