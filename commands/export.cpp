// quorbin export: every file line as a record of the one layout (entry_records.cpp): its disk's
// ID, drive and description, its entry's name, size and type, its long name, and the details
// recorded for it and its disk. The description (and the disk's details) are those of the last
// disk header line before the file line when it holds the same ID (its block); empty for a line
// of no such block.
#include "commands/commands.h"
#include "commands/reading.h"

#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

int run_export(int argc, char** argv) {
    CLI::App app{"Writes every file line of the catalogue as a record: id, drive, description, "
                 "name, size, type (file or folder), long_name (empty when none), then the details "
                 "recorded when the disk was added (empty when none are): the entry's date, "
                 "attributes, crc32, sha1, damaged, and its disk's source, image_size, "
                 "volume_size, format, label, serial, free, added, trimmed. Text in UTF-8; a tab "
                 "between fields unless --csv, --json or --jsonl."};
    output_options options;
    add_form_options(app, options);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    start_reader_console();
    // The side files are opened with the catalogue, as one state.
    store::read_file files[] = {
        store::file_to_read(store::catalog_file), store::file_to_read(entry_side_files[0]),
        store::file_to_read(entry_side_files[1]), store::file_to_read(entry_side_files[2])};
    if (int status = open_reading_files(files); status >= 0) return status;
    record_writer writer;
    entry_stream entries;
    if (!entries_start(entries, writer, std::span(files).subspan(1))) return status_error;
    records_start(writer, options, {std::begin(entry_columns), std::end(entry_columns)});
    int status = for_each_line(files[0], [&](std::string_view line) { entries_take(entries, line); });
    status = entries_end(entries, status);
    if (status != status_done && !writer.any) return status; // nothing was written
    int written = records_end(writer);
    return status != status_done ? status : written;
}

} // namespace commands
