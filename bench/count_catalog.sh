#!/usr/bin/env bash
# Measures key D's count of disks and files on a 100 MB catalogue against `wc -l` of the same
# file. The count runs as QUORBIN runs it: print_catalog on the headless console, answered
# Y (count); it ends at the wait for a key under the totals. A small driver is compiled
# against the libraries of a build (a release build for figures that mean something).
#   bench/count_catalog.sh build-release [megabytes]
set -euo pipefail

build=$(realpath "${1:?usage: count_catalog.sh BUILD_FOLDER [megabytes]}")
megabytes=${2:-100}
runs=5
source_root=$(realpath "$(dirname "$0")/..")
. "$(dirname "$0")/timing.sh"

# The driver prints the two totals as the counting box shows them, and its peak memory.
cat > "$work/driver.cpp" <<'EOF'
#include "console/console.h"
#include "reports/reports.h"

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// Any error ends the run: a count of a failing file means nothing.
void stop_on_error(int number) {
    std::fprintf(stderr, "count_catalog: error %d\n", number);
    std::exit(1);
}

} // namespace

int main() {
    console::start_headless();
    console::install_trap(stop_on_error);
    console::g.caps_lock = true; // as the main menu leaves it
    console::type_keys("y\r");
    try {
        reports::print_catalog();
    } catch (const console::program_ended&) {
        // The keys have run out at the totals' wait for a key, as intended.
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The totals as the counting box shows them (a total too long for its field runs on).
    std::string disks = console::screen_text(12).substr(25, 30);
    std::string files = console::screen_text(14).substr(25, 30);
    std::printf("%s\n%s\nmax_rss_kib %ld\n", disks.c_str(), files.c_str(), usage.ru_maxrss);
    return 0;
}
EOF

# The libraries as the build links QUORBIN: its link line after the output file.
link_line=$(cat "$build/CMakeFiles/quorbin.dir/link.txt")
libraries=()
for word in ${link_line#*-o bin/quorbin}; do
    case $word in
        /*|-*) libraries+=("$word") ;;
        *) libraries+=("$build/$word") ;;
    esac
done
c++ -std=c++20 -O2 -I"$source_root" "$work/driver.cpp" -o "$work/count_catalog" "${libraries[@]}"

# Blocks of one disk header line and 40 file lines, as QUORBIN writes them.
awk -v lines=$((megabytes * 1024 * 1024 / 30)) 'BEGIN {
    split("COMMAND.COM README AUTOEXEC.BAT GAMES CONFIG.SYS FORMAT.COM QB.EXE DATA.DAT", names, " ")
    for (i = 0; i < lines; i++) {
        id = sprintf("%c%c", 65 + int(i / 41) % 26, 65 + int(i / 1066) % 26)
        if (i % 41 == 0) printf "%s. A:\\ ----------------------> DISK NUMBER %d\r\n", id, i / 41
        else printf "%s. A:\\%-12s  %8d\r\n", id, names[i % 8 + 1], (i * 7919) % 10000000
    }
}' > "$work/CATALOG.DAT"




cd "$work"
wc -l CATALOG.DAT > /dev/null # the file in the page cache before anything is timed
# The channels' own field reader on the same file, when the build has it: the floor under
# the count, which reads every line with it.
reader="$build/bench/channels_bench"
wc_times=() count_times=() reader_times=()
for ((run = 0; run < runs; run++)); do
    wc_times+=("$(time_command wc -l CATALOG.DAT)")
    count_times+=("$(time_command ./count_catalog)")
    if [[ -x $reader ]]; then reader_times+=("$(time_command "$reader" read CATALOG.DAT)"); fi
done
report=$(./count_catalog)
headers=$(grep -c -- '---->' CATALOG.DAT)
lines=$(wc -l < CATALOG.DAT)

wc_median=$(median "${wc_times[@]}")
count_median=$(median "${count_times[@]}")
echo "file: $(stat -c %s CATALOG.DAT) bytes, $lines lines, $headers disk header lines"
echo "shown:$(sed -n 1p <<< "$report" | tr -s ' ')  /$(sed -n 2p <<< "$report" | tr -s ' ')"
echo "expected: TOTAL DISKS: $headers  / TOTAL FILES: $((lines - headers))"
echo "median of $runs runs (seconds):"
echo "  wc -l             $wc_median"
echo "  key D's count     $count_median   (whole process)"
if ((${#reader_times[@]})); then
    reader_median=$(median "${reader_times[@]}")
    echo "  fields alone      $reader_median   (channels_bench read)"
fi
echo "ratio (target <= 3):"
echo "  count / wc -l     $(awk -v a="$count_median" -v b="$wc_median" 'BEGIN { printf "%.2f", a / b }')"
if ((${#reader_times[@]})); then
    echo "  fields / wc -l    $(awk -v a="$reader_median" -v b="$wc_median" 'BEGIN { printf "%.2f", a / b }')"
fi
echo "peak memory of the count (max RSS, KiB): $(awk '$1 == "max_rss_kib" { print $2 }' <<< "$report")"
