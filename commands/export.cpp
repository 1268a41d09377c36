// quorbin export: every file line as a record of its disk's ID, drive and description and its
// entry's name and size. The description is that of the last disk header line before the file
// line when it holds the same ID (its block); empty for a line of no such block.
#include "commands/commands.h"
#include "commands/reading.h"

#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

int run_export(int argc, char** argv) {
    CLI::App app{"Writes the whole catalogue as records: id, drive, description, name, size.\n"
                 "Text in UTF-8; a tab between fields unless --csv, --json or --jsonl."};
    output_form form = output_form::text;
    add_form_options(app, form, true);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    start_reader_console();
    record_writer writer;
    records_start(writer, form, {"id", "drive", "description", "name", "size"});
    std::string header_id, description; // of the last disk header line
    int status = for_each_line([&](std::string_view line) {
        if (auto header = store::parse_disk_header(line)) {
            header_id = header->id;
            description = header->description;
        } else if (auto file = store::parse_file_line(line)) {
            field fields[] = {text_field(file->id), text_field(file->drive),
                              text_field(file->id == header_id ? std::string_view(description) : std::string_view()),
                              text_field(file->name), number_field(file->size)};
            record_write(writer, fields);
        }
    });
    if (status != status_done && !writer.any) return status; // nothing was written
    int written = records_end(writer);
    return status != status_done ? status : written;
}

} // namespace commands
