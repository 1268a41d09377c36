// quorbin export: every file line as a record of its disk's ID, drive and description and its
// entry's name and size, and its long name when LONGNAME.DAT is there. The description is that
// of the last disk header line before the file line when it holds the same ID (its block);
// empty for a line of no such block.
//
// LONGNAME.DAT is opened with the catalogue, as one state, and read alongside it, a line at a
// time, in constant memory: the add appends a disk's long names in the order of its file lines,
// and the delete takes a disk's out whole, so both files hold the disks in the same order. A
// long name is taken when its entry is the file line's; one of a disk whose block has ended is
// passed over (its file line is gone), and one of another disk waits for that disk. A long name
// out of that order is never shown beside another entry: at worst it is not shown.
#include "commands/commands.h"
#include "commands/reading.h"

#include "store/store.h"

#include <CLI/CLI.hpp>
#include <bitset>

namespace commands {

namespace {

struct long_name_walk {
    catalog_lines lines;
    bool have = false;                // `entry` and `long_name` hold the line not taken yet
    std::string_view entry, long_name; // views into lines.raw
    std::bitset<65536> ended;         // the disks (by their ID's two bytes) whose block has ended
    char block_id[2] = {0, 0};
    bool in_block = false;
};

std::size_t id_index(std::string_view id) {
    return static_cast<unsigned char>(id[0]) << 8 | static_cast<unsigned char>(id[1]);
}

// The next line of LONGNAME.DAT that names an entry; none at its end.
void next_long_name(long_name_walk& w) {
    w.have = false;
    while (!w.have && next_line(w.lines))
        w.have = companions::parse_long_name_line(line_text(w.lines), w.entry, w.long_name) &&
                 w.entry.size() >= 2;
}

// Notes the catalogue line's disk: the block before it has ended when its ID differs.
void note_block(long_name_walk& w, std::string_view line) {
    if (line.size() < 2) return;
    if (w.in_block && (w.block_id[0] != line[0] || w.block_id[1] != line[1]))
        w.ended.set(id_index({w.block_id, 2}));
    w.block_id[0] = line[0];
    w.block_id[1] = line[1];
    w.in_block = true;
}

// The long name of a file line, or "" (valid until the next call).
std::string_view long_name_for(long_name_walk& w, std::string_view line) {
    std::string_view name = companions::entry_name(line);
    if (name.empty()) return {};
    std::string_view entry = line.substr(0, static_cast<std::size_t>(name.data() - line.data()) + name.size());
    while (w.have && w.ended.test(id_index(w.entry)) && w.entry.substr(0, 2) != line.substr(0, 2))
        next_long_name(w);
    if (!w.have || w.entry != entry) return {};
    std::string_view found = w.long_name;
    w.have = false; // taken: the next line is read at the next call
    return found;
}

} // namespace

int run_export(int argc, char** argv) {
    CLI::App app{"Writes the whole catalogue as records: id, drive, description, name, size,\n"
                 "and long_name when LONGNAME.DAT is there. Text in UTF-8; a tab between\n"
                 "fields unless --csv, --json or --jsonl."};
    output_form form = output_form::text;
    add_form_options(app, form, true);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    start_reader_console();
    long_name_walk walk;
    store::read_file files[] = {store::file_to_read(store::catalog_file),
                                store::file_to_read(store::long_names_file)};
    if (int status = open_reading_files(files); status >= 0) return status;
    store::read_file& long_names = files[1];
    bool with_long_names = long_names.exists && !long_names.ambiguous;
    if (with_long_names) {
        if (long_names.fd < 0) {
            report(long_names.path + ": cannot be read");
            return status_error;
        }
        lines_start(walk.lines, long_names.fd, long_names.size);
        long_names.fd = -1;
        next_long_name(walk);
    }
    record_writer writer;
    std::vector<std::string_view> columns = {"id", "drive", "description", "name", "size"};
    if (with_long_names) columns.push_back("long_name");
    records_start(writer, form, std::move(columns));
    std::string header_id, description; // of the last disk header line
    int status = for_each_line(files[0], [&](std::string_view line) {
        if (with_long_names) note_block(walk, line);
        if (auto header = store::parse_disk_header(line)) {
            header_id = header->id;
            description = header->description;
        } else if (auto file = store::parse_file_line(line)) {
            if (with_long_names && !walk.have) next_long_name(walk);
            std::string_view long_name = with_long_names ? long_name_for(walk, line) : std::string_view();
            field fields[] = {text_field(file->id), text_field(file->drive),
                              text_field(file->id == header_id ? std::string_view(description) : std::string_view()),
                              text_field(file->name), number_field(file->size),
                              long_name.empty() ? left_out_field() : text_field(long_name)};
            record_write(writer, std::span<const field>(fields, with_long_names ? 6 : 5));
        }
    });
    if (with_long_names && walk.lines.failed && status == status_done) {
        report(long_names.path + ": cannot be read to its end");
        status = status_error;
    }
    if (status != status_done && !writer.any) return status; // nothing was written
    int written = records_end(writer);
    return status != status_done ? status : written;
}

} // namespace commands
