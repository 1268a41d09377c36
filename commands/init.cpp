// quorbin init: a new catalogue folder, with the files a first start of the menus reads.
#include "commands/commands.h"
#include "commands/writing.h"

#include "console/console.h"
#include "store/store.h"

#include <CLI/CLI.hpp>
#include <filesystem>

namespace commands {

namespace {

// The settings of a new catalogue: floppy drive, catalogue drive, catalogue folder.
constexpr std::string_view first_floppy = "A:", first_drive = "C:", first_dir = "DISKS";

// The files, with the lock held; status_not_done when the folder holds a catalogue already.
int init_locked() {
    for (std::string_view name : {store::catalog_file, store::setup_file}) {
        console::host_file file = console::find_host_file(name);
        if (!file.exists && !file.ambiguous) continue;
        report("init: " + g.data_dir + (g.data_dir.empty() ? "" : "/") + file.path +
               " is there: the folder holds a catalogue already");
        return status_not_done;
    }
    // One change: the folder holds all four files, or none of them.
    store::begin_change();
    store::write_settings(first_floppy, first_drive, first_dir);
    store::write_floppy_drive(first_floppy);
    store::write_empty_catalog();
    store::write_last_id(""); // an empty line: the first add has no last ID, and no box
    bool kept = store::end_change();
    noted_failure failure = take_failure();
    return kept ? status_done : report_failure("init", failure);
}

} // namespace

int run_init(int argc, char** argv) {
    CLI::App app{"Makes a new catalogue in the data folder (-C DIR, else QUORBIN_DATA, else the "
                 "current folder), which is made when it is missing: SET-UP.DAT with the "
                 "settings \"A:\",\"C:\",\"DISKS\", GETDRIVE.DAT with A:, an empty CATALOG.DAT and "
                 "an ID.DAT that holds an empty line. A folder that holds a CATALOG.DAT or a "
                 "SET-UP.DAT is refused."};
    int status = parse_arguments(app, argc, argv);
    if (status >= 0) return status;
    if (!g.data_dir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(g.data_dir, error);
        if (error) {
            report("init: cannot make the data folder " + g.data_dir + ": " + error.message());
            return status_error;
        }
    }
    if (!enter_data_folder()) return status_error;
    start_writer_console();
    return with_lock("init", init_locked);
}

} // namespace commands
