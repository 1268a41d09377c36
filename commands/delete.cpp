// quorbin delete ID: every line of a disk taken out of the catalogue, as key B does.
#include "commands/commands.h"
#include "commands/writing.h"

#include "console/console.h"
#include "maintenance/maintenance.h"
#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

namespace {

int delete_locked(const std::string& id, std::string_view shown_id) {
    bool held = console::find_host_file(store::catalog_file).exists && maintenance::delete_disk(id);
    noted_failure failure = take_failure();
    if (failure.number != 0) return report_failure("delete", failure);
    if (held) return status_done;
    report("delete: " + std::string(store::catalog_file) + " holds no disk " + std::string(shown_id));
    return status_not_done;
}

} // namespace

int run_delete(int argc, char** argv) {
    CLI::App app{"Takes every line of a disk out of the catalogue, as key B of the menu does: the "
                 "lines that stay are written to TEMP.DAT, put on the disk, and TEMP.DAT then "
                 "takes the catalogue's place, LONGNAME.DAT changing with it. A delete cut short "
                 "is finished by the next program that uses the folder."};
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
