// quorbin rescan ID [--drive PATH]: a disk listed again, its file lines replaced in place.
#include "commands/commands.h"
#include "commands/writing.h"

#include "maintenance/maintenance.h"
#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

namespace {

int rescan_locked(const std::string& id, std::string_view shown_id) {
    maintenance::rescan_result result = maintenance::rescan_disk(id);
    noted_failure failure = take_failure();
    switch (result) {
    case maintenance::rescan_result::missing:
        if (failure.number != 0) return report_failure("rescan", failure);
        report("rescan: " + std::string(store::catalog_file) + " holds no disk " + std::string(shown_id));
        return status_not_done;
    case maintenance::rescan_result::scan_failed:
        report("rescan: the scan of " + floppy_shown() +
               " failed, the catalogue is as it was: " + scan_failure_reason(failure));
        return status_not_done;
    case maintenance::rescan_result::failed:
        report_failure("rescan", failure);
        report("rescan: the catalogue is as it was");
        return status_error;
    case maintenance::rescan_result::rescanned: break;
    }
    return status_done;
}

} // namespace

int run_rescan(int argc, char** argv) {
    CLI::App app{"Lists a catalogued disk again from the floppy drive and puts its new file lines "
                 "in place of the old ones: the disk keeps its header line and its place in the "
                 "catalogue. The last disk's listing (keys E and F of the menu) then shows it; "
                 "ID.DAT is left as it is. A disk that does not scan changes nothing."};
    std::string id_text, drive;
    app.add_option("ID", id_text, "the disk's ID")->required();
    add_drive_option(app, drive);
    add_tree_option(app);
    int status = parse_arguments(app, argc, argv);
    if (status >= 0) return status;
    start_writer_console();
    std::string id = disk_id_argument(id_text, "rescan", status);
    if (id.empty()) return status;
    status = take_floppy(drive, "rescan");
    if (status >= 0) return status;
    return with_lock("rescan", [&] { return rescan_locked(id, id_text); });
}

} // namespace commands
