// quorbin show ID: the file lines of one disk (every line that opens with its ID, as the delete
// takes them), with their names and sizes.
#include "commands/commands.h"
#include "commands/reading.h"

#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

int run_show(int argc, char** argv) {
    CLI::App app{"Lists one disk's files: name and size. Status 1 when the catalogue holds no\n"
                 "such disk."};
    std::string id_utf8;
    output_form form = output_form::text;
    app.add_option("ID", id_utf8, "the disk's two-character ID (letters are upper-cased)")->required();
    add_form_options(app, form, false);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    std::optional<std::string> id = to_cp437(id_utf8);
    if (!id || id->size() != 2) {
        report("show: an ID is two characters of code page 437: " + id_utf8);
        return status_error;
    }
    for (char& c : *id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start_reader_console();
    record_writer writer;
    records_start(writer, form, {"name", "size"});
    bool held = false;
    int status = for_each_line([&](std::string_view line) {
        if (!store::belongs_to_disk(line, *id)) return;
        held = true;
        if (auto file = store::parse_file_line(line)) {
            field fields[] = {text_field(file->name), number_field(file->size)};
            record_write(writer, fields);
        }
    });
    if (status != status_done && !writer.any) return status; // nothing was written
    int written = records_end(writer);
    if (status != status_done) return status;
    if (written != status_done) return written;
    if (held) return status_done;
    report("show: no disk " + from_cp437(*id) + " in the catalogue");
    return status_not_done;
}

} // namespace commands
