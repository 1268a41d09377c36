// quorbin rescan ID [--drive PATH]: a disk listed again, its file lines replaced in place; from
// its recorded source when no --drive is given.
#include "commands/commands.h"
#include "commands/reading.h"
#include "commands/writing.h"

#include "maintenance/maintenance.h"
#include "store/store.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>

namespace commands {

namespace {

// With no --drive, the disk's recorded source is put in the floppy drive, as --drive puts a
// path, and a line on standard error says so: -1 to go on (from the source, or from the floppy
// drive's setting when none is recorded); else the status after a message: 1 when the source
// is gone, 2 when DISKINFO.DAT cannot be read.
int take_recorded_source(const std::string& id, std::string_view shown_id) {
    std::string source = from_cp437(maintenance::recorded_source(id));
    noted_failure failure = take_failure();
    if (failure.number != 0) return report_failure("rescan", failure);
    if (source.empty()) return -1;
    if (!drive_path_holder(source)) {
        report("rescan: the recorded source of " + std::string(shown_id) +
               " is gone, nothing was changed: " + source + ": " + std::strerror(errno));
        return status_not_done;
    }
    if (!put_in_floppy_drive(source, "rescan")) return status_not_done;
    report("rescan: " + std::string(shown_id) + " is scanned from its recorded source " + source);
    return -1;
}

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
        note_unread_format("rescan");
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
    CLI::App app{"Lists a catalogued disk again and puts its new file lines in place of the old "
                 "ones: the disk keeps its header line and its place in the catalogue, and the "
                 "time it was first catalogued. Without --drive, the disk is scanned from the "
                 "source DISKINFO.DAT records for it (the image, device or folder it was added "
                 "from), or from the floppy drive when none is recorded. The last disk's listing "
                 "(keys E and F of the menu) then shows it; ID.DAT is left as it is. A disk that "
                 "does not scan, or whose recorded source is gone, changes nothing."};
    std::string id_text, drive;
    app.add_option("ID", id_text, "the disk's ID")->required();
    add_drive_option(app, drive);
    add_scan_options(app);
    int status = parse_arguments(app, argc, argv);
    if (status >= 0) return status;
    start_writer_console();
    std::string id = disk_id_argument(id_text, "rescan", status);
    if (id.empty()) return status;
    status = take_floppy(drive, "rescan");
    if (status >= 0) return status;
    return with_lock("rescan", [&] {
        int taken = drive.empty() ? take_recorded_source(id, id_text) : -1;
        return taken >= 0 ? taken : rescan_locked(id, id_text);
    });
}

} // namespace commands
