// quorbin add ID DESCRIPTION [--drive PATH]: one disk catalogued as key A catalogues it.
#include "commands/commands.h"
#include "commands/writing.h"

#include "maintenance/maintenance.h"
#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

namespace {

// The status of an add that ended with `result`, after its message; an add of a disk from an
// image that ends early warns of it.
int add_status(maintenance::add_result result, std::string_view command, std::string_view shown_id,
               bool* duplicate) {
    noted_failure failure = take_failure();
    switch (result) {
    case maintenance::add_result::duplicate:
        if (failure.number != 0) return report_failure(command, failure);
        if (duplicate) {
            *duplicate = true;
            return status_not_done;
        }
        report(std::string(command) + ": " + std::string(shown_id) + " is a duplicate ID: " +
               std::string(store::catalog_file) + " holds it already");
        return status_not_done;
    case maintenance::add_result::scan_failed:
        report(std::string(command) + ": the scan of " + floppy_shown() +
               " failed, nothing was added: " + scan_failure_reason(failure));
        note_unread_format(command);
        return status_not_done;
    case maintenance::add_result::failed:
        report_failure(command, failure);
        report(std::string(command) + ": nothing was added");
        return status_error;
    case maintenance::add_result::added: break;
    }
    warn_if_image_short(command);
    return status_done;
}

} // namespace

int scan_locked(const std::string& id, std::string_view command, std::string_view shown_id,
                bool* duplicate) {
    std::optional<maintenance::add_result> ended = maintenance::scan_new_disk(id);
    return ended ? add_status(*ended, command, shown_id, duplicate) : -1;
}

int add_scanned_locked(const std::string& id, const std::string& description, std::string_view command) {
    return add_status(maintenance::add_scanned_disk(id, description), command, id, nullptr);
}

int add_locked(const std::string& id, const std::string& description, std::string_view command,
               std::string_view shown_id, bool* duplicate) {
    int scanned = scan_locked(id, command, shown_id, duplicate);
    return scanned >= 0 ? scanned : add_scanned_locked(id, description, command);
}

int run_add(int argc, char** argv) {
    CLI::App app{"Catalogues the disk in the floppy drive under a new disk ID, as key A of the "
                 "menu does: the ID is 2 characters (a to z upper-cased) that the catalogue does "
                 "not hold yet, and TALLYDIR lists the disk. A disk that does not scan adds "
                 "nothing. A folder in the floppy drive (--drive DIR, or QUORBIN_DRIVE_x) is "
                 "catalogued as one disk, its files listed as a floppy's; add-images, given a "
                 "folder, looks in it for disk images instead."};
    std::string id_text, description_text, drive;
    app.add_option("ID", id_text, "the disk's ID, 2 characters")->required();
    app.add_option("DESCRIPTION", description_text,
                   "one line about the disk, at most 255 characters of code page 437, no comma")
        ->required();
    add_drive_option(app, drive);
    add_scan_options(app);
    int status = parse_arguments(app, argc, argv);
    if (status >= 0) return status;
    start_writer_console();
    std::string id = disk_id_argument(id_text, "add", status);
    if (id.empty()) return status;
    std::string description = description_argument(description_text, "add", status);
    if (description.empty()) return status;
    status = take_floppy(drive, "add");
    if (status >= 0) return status;
    return with_lock("add", [&] { return add_locked(id, description, "add", id_text); });
}

} // namespace commands
