#!/usr/bin/env bash
# Measures key D's count of disks and files on a 100 MB catalogue against `wc -l` of the same
# file, as whole processes in turn, and against `cat FILE > /dev/null`. The count runs as QUORBIN runs it: print_catalog on the headless console, answered
# Y (count); it ends at the wait for a key under the totals. A small driver is compiled
# against the libraries of a build (a release build for figures that mean something).
#   bench/count_catalog.sh build-release [megabytes]     (RUNS=n pairs, 11 by default)
set -euo pipefail

build=$(realpath "${1:?usage: count_catalog.sh BUILD_FOLDER [megabytes]}")
megabytes=${2:-100}
runs=${RUNS:-11}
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
    // The keys end at the totals' wait for a key: the run ends there at once, not after the
    // headless clock has idled on to its limit a poll at a time.
    console::headless.idle_limit_ms = 0;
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

# Linked as the build links QUORBIN: its link options (the C++ runtime linked in, so that the
# start-up is QUORBIN's) and its libraries, the link line before and after the output file.
link_line=$(cat "$build/CMakeFiles/quorbin.dir/link.txt")
options=() libraries=()
for word in ${link_line%%-o bin/quorbin*}; do
    case $word in -Wl,*|-static*) options+=("$word") ;; esac
done
for word in ${link_line#*-o bin/quorbin}; do
    case $word in
        /*|-*) libraries+=("$word") ;;
        *) libraries+=("$build/$word") ;;
    esac
done
c++ -std=c++20 -O2 -I"$source_root" "${options[@]}" "$work/driver.cpp" -o "$work/count_catalog" \
    "${libraries[@]}"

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
. "$source_root/bench/pairs.sh"
wc -l CATALOG.DAT > /dev/null # the file in the page cache before anything is timed
report=$(./count_catalog)
headers=$(grep -c -- '---->' CATALOG.DAT)
lines=$(wc -l < CATALOG.DAT)
echo "file: $(stat -c %s CATALOG.DAT) bytes, $lines lines, $headers disk header lines"
echo "shown:$(sed -n 1p <<< "$report" | tr -s ' ')  /$(sed -n 2p <<< "$report" | tr -s ' ')"
echo "expected: TOTAL DISKS: $headers  / TOTAL FILES: $((lines - headers))"
echo "peak memory of the count (max RSS, KiB): $(awk '$1 == "max_rss_kib" { print $2 }' <<< "$report")"

# Whole processes, in turn, $runs pairs: ours / peer as "median (min-max)".
count_pass() { ./count_catalog; }
line_count() { wc -l CATALOG.DAT; }
compare_file CATALOG.DAT
compare "$runs" count_pass line_count
print_row "key D's count" "wc -l"
# The channels' own field reader on the same file, when the build has it: the floor of a count
# that reads every field.
if [[ -x $build/bench/channels_bench ]]; then
    field_reader() { "$build/bench/channels_bench" read CATALOG.DAT; }
    compare "$runs" field_reader line_count
    print_row "fields read one by one" "wc -l"
fi
