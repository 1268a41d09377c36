// quorbin list: one record per disk header line, in the catalogue's order, with the number of
// file lines of that disk in its block (up to the next header line), the sum of their sizes,
// and the disk's details from DISKINFO.DAT (recorded_details.cpp).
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

void write_disk(record_writer& writer, const disk_total& disk, const disk_record& details) {
    field fields[disk_plain_fields + 1] = {text_field(disk.id), number_field(disk.files),
                                           number_field(disk.bytes), text_field(disk.description)};
    write_disk_record(writer, fields, details);
}

} // namespace

int run_list(int argc, char** argv) {
    CLI::App app{"Lists the disks of the catalogue, one record each: id, files, bytes, "
                 "description, then the details recorded when the disk was added (empty when "
                 "none are): source, image_size, volume_size, format, label, serial, free, "
                 "crc32, md5, sha1 (of the sectors), file_crc32, file_md5, file_sha1 (of the "
                 "image file), added, damaged, trimmed."};
    output_options options;
    add_form_options(app, options);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    start_reader_console();
    // DISKINFO.DAT is opened with the catalogue, as one state.
    store::read_file files[] = {store::file_to_read(store::catalog_file),
                                store::file_to_read(store::disk_details_file)};
    if (int status = open_reading_files(files); status >= 0) return status;
    disk_details_file disks;
    if (!disk_details_start(disks, files[1])) return status_error;
    record_writer writer;
    records_start(writer, options, {std::begin(disk_columns), std::end(disk_columns)});
    std::optional<disk_total> disk;
    disk_record details;
    int status = for_each_line(files[0], [&](std::string_view line) {
        if (auto header = store::parse_disk_header(line)) {
            if (disk) write_disk(writer, *disk, details);
            disk = disk_total{std::string(header->id), std::string(header->description)};
            disk_details_for(disks, line, details);
        } else if (auto file = store::parse_file_line(line); file && disk && file->id == disk->id) {
            ++disk->files;
            disk->bytes += file->size.value_or(0);
        }
    });
    if (disk && status == status_done) write_disk(writer, *disk, details);
    status = details_end(disks, status);
    if (status != status_done && !writer.any) return status; // nothing was written
    int written = records_end(writer);
    return status != status_done ? status : written;
}

} // namespace commands
