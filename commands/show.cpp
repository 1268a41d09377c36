// quorbin show ID: the file lines of one disk (every line that opens with its ID, as the delete
// takes them), as records of the one layout (entry_records.cpp).
#include "commands/commands.h"
#include "commands/reading.h"

#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

int run_show(int argc, char** argv) {
    CLI::App app{"Lists one disk's files as records: id, drive, description, name, size, type "
                 "(file or folder), long_name (empty when none), then the details recorded when "
                 "the disk was added (empty when none are), as export writes them. Status 1 when "
                 "the catalogue holds no such disk."};
    std::string id_utf8;
    output_options options;
    app.add_option("ID", id_utf8, "the disk's two-character ID (letters are upper-cased)")->required();
    add_form_options(app, options);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    std::optional<std::string> id = cp437_argument(id_utf8, "show: the ID");
    if (!id) return status_error;
    if (id->size() != 2) {
        report("show: an ID is two characters: " + id_utf8);
        return status_error;
    }
    for (char& c : *id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start_reader_console();
    // The side files are opened with the catalogue, as one state.
    store::read_file files[] = {
        store::file_to_read(store::catalog_file), store::file_to_read(entry_side_files[0]),
        store::file_to_read(entry_side_files[1]), store::file_to_read(entry_side_files[2])};
    if (int status = open_reading_files(files); status >= 0) return status;
    record_writer writer;
    entry_stream entries;
    entries.only_id = *id;
    if (!entries_start(entries, writer, std::span(files).subspan(1))) return status_error;
    records_start(writer, options, {std::begin(entry_columns), std::end(entry_columns)});
    int status = for_each_line(files[0], [&](std::string_view line) { entries_take(entries, line); });
    status = entries_end(entries, status);
    if (status != status_done && !writer.any) return status; // nothing was written
    int written = records_end(writer);
    if (status != status_done) return status;
    if (written != status_done) return written;
    if (entries.held) return status_done;
    report("show: no disk " + from_cp437(*id) + " in the catalogue");
    return status_not_done;
}

} // namespace commands
