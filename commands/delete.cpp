// quorbin delete ID: every line of a disk taken out of the catalogue, as key B does.
#include "commands/commands.h"
#include "commands/writing.h"

#include "console/console.h"
#include "maintenance/maintenance.h"
#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

namespace {

// Whether the catalogue holds a line of the disk.
bool still_held(const std::string& id) {
    console::open_file(store::catalog_file, 1, console::file_mode::input);
    std::string line;
    bool held = console::skip_to_field_starting_with(1, id, line) && store::belongs_to_disk(line, id);
    console::close_all_files();
    take_failure();
    return held;
}

int delete_locked(const std::string& id, std::string_view shown_id) {
    bool held = console::find_host_file(store::catalog_file).exists && maintenance::delete_disk(id);
    noted_failure failure = take_failure();
    if (failure.number != 0) {
        report_failure("delete", failure);
        // What the files hold now: a delete that did not go through changed nothing; one whose
        // last steps failed (the folder's sync, the journal's removal) went through all the same.
        if (!held || still_held(id)) {
            if (held) report("delete: " + std::string(shown_id) + " is still in the catalogue");
            return status_error;
        }
        report("delete: " + std::string(shown_id) + " was taken out all the same");
        return status_done;
    }
    if (held) return status_done;
    if (!console::find_host_file(store::catalog_file).exists) {
        report("delete: " + no_catalog_here());
        return status_not_done;
    }
    report("delete: " + std::string(store::catalog_file) + " holds no disk " + std::string(shown_id));
    return status_not_done;
}

} // namespace

int run_delete(int argc, char** argv) {
    CLI::App app{"Takes every line of a disk out of the catalogue, as key B of the menu does: the "
                 "lines that stay are written to TEMP.DAT, put on the disk, and TEMP.DAT then "
                 "takes the catalogue's place, LONGNAME.DAT, DISKINFO.DAT and FILEINFO.DAT "
                 "changing with it. A delete cut short is finished by the next program that uses "
                 "the folder."};
    std::string id_text;
    app.add_option("ID", id_text, "the disk's ID")->required();
    int status = parse_arguments(app, argc, argv);
    if (status >= 0) return status;
    start_writer_console();
    std::string id = disk_id_argument(id_text, "delete", status);
    if (id.empty()) return status;
    return with_lock("delete", [&] { return delete_locked(id, id_text); });
}

} // namespace commands
