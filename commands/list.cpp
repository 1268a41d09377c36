// quorbin list: one record per disk header line, in the catalogue's order, with the number of
// file lines of that disk in its block (up to the next header line) and the sum of their sizes.
#include "commands/commands.h"
#include "commands/reading.h"

#include "store/store.h"

#include <CLI/CLI.hpp>

namespace commands {

namespace {

struct disk_total {
    std::string id, description; // code page 437
    std::uint64_t files = 0, bytes = 0;
};

void write_disk(record_writer& writer, const disk_total& disk) {
    field fields[] = {text_field(disk.id), number_field(disk.files), number_field(disk.bytes),
                      text_field(disk.description)};
    record_write(writer, fields);
}

} // namespace

int run_list(int argc, char** argv) {
    CLI::App app{
        "Lists the disks of the catalogue, one record each: id, files, bytes, description."};
    output_options options;
    add_form_options(app, options);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    start_reader_console();
    record_writer writer;
    records_start(writer, options, {"id", "files", "bytes", "description"});
    std::optional<disk_total> disk;
    int status = for_each_line([&](std::string_view line) {
        if (auto header = store::parse_disk_header(line)) {
            if (disk) write_disk(writer, *disk);
            disk = disk_total{std::string(header->id), std::string(header->description)};
        } else if (auto file = store::parse_file_line(line); file && disk && file->id == disk->id) {
            ++disk->files;
            disk->bytes += file->size.value_or(0);
        }
    });
    if (disk && status == status_done) write_disk(writer, *disk);
    if (status != status_done && !writer.any) return status; // nothing was written
    int written = records_end(writer);
    return status != status_done ? status : written;
}

} // namespace commands
