// Runs one add or delete of QUORBIN on the headless console in the current data folder, for the
// maintenance benchmark, and prints its wall time and the process's peak memory.
//   maintenance_bench duplicate   an add of ID ZZ given up at the description: the duplicate
//                                 test reads the whole catalogue when ZZ is not in it
//   maintenance_bench delete      a delete of disk AB: the copy into TEMP.DAT, DEL and REN
// The pauses of the boxes are virtual on the headless console, so the time is the operation's.
#include "console/console.h"
#include "maintenance/maintenance.h"
#include "shell/shell.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <sys/resource.h>

namespace {

// Runs the operation with the keys typed ahead; false when it ended the program or the trap ran
// more often than `boxes` times.
template <typename F> bool run(F operation, std::string_view keys, long boxes) {
    console::start_headless();
    console::install_trap(shell::disk_error_trap);
    state::g = {};
    state::g.floppy_drive = "A:";
    console::type_keys(keys);
    try {
        operation();
    } catch (const console::program_ended&) {
        return false;
    }
    return console::errors_so_far() == boxes;
}

} // namespace

int main(int argc, char** argv) {
    std::string_view mode = argc > 1 ? argv[1] : "";
    auto start = std::chrono::steady_clock::now();
    bool done;
    if (mode == "duplicate") {
        done = run(maintenance::add_records, " ZZ\r\r", 1); // the probe's box only
    } else if (mode == "delete") {
        done = run(maintenance::delete_records, "AB\r", 0);
    } else {
        std::fputs("usage: maintenance_bench duplicate|delete (in the data folder)\n", stderr);
        return 2;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.6f\npeak_kb %ld\n", seconds, usage.ru_maxrss);
    if (!done) std::fputs("maintenance_bench: the operation did not run as planned\n", stderr);
    return done ? 0 : 1;
}
