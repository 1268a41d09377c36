// The one record layout of find, show and export: a record for each catalogue line, with the
// fields of entry_columns in that order whatever the catalogue holds. A file line gives its
// disk's ID, its drive, the description of the header line its block opens with, its name and
// size, its type and its long name (empty when it has none).
//
// The catalogue does not mark a folder: TALLYDIR lists one as an entry of size 0. The deep scan
// lists a folder's entries right after its own line, each named by a path through it, so an
// entry of size 0 whose next line lies inside it is a folder. So is one whose FILEINFO.DAT line
// gives it the attribute D. Without that line, an empty folder, and a folder of a disk scanned
// without the deep scan, read as files.
//
// LONGNAME.DAT is read alongside the catalogue, a line at a time, in constant memory: the add
// appends a disk's long names in the order of its file lines, and the delete takes a disk's out
// whole, so both files hold the disks in the same order. A long name is taken when its entry is
// the file line's; one of a disk whose block has ended is passed over (its file line is gone),
// and one of another disk waits for that disk. A long name out of that order is never shown
// beside another entry: at worst it is not shown.
//
// DISKINFO.DAT and FILEINFO.DAT are read beside it too (recorded_details.cpp): a file line of a
// disk's block gets its disk's details and its own, and the long name of FILEINFO.DAT when
// LONGNAME.DAT has none for it (an add without the deep scan records long names there alone).
#include "commands/commands.h"
#include "commands/reading.h"

#include "store/store.h"


namespace commands {

namespace {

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

// The long name of a file line, its entry given, or "" (valid until the next call).
std::string_view long_name_for(long_name_walk& w, std::string_view line, std::string_view entry) {
    if (!w.have) next_long_name(w);
    if (entry.empty()) return {};
    while (w.have && w.ended.test(id_index(w.entry)) && w.entry.substr(0, 2) != line.substr(0, 2))
        next_long_name(w);
    if (!w.have || w.entry != entry) return {};
    std::string_view found = w.long_name;
    w.have = false; // taken: the next line is read at the next call
    return found;
}

// The record of a file line: the fields of the line, its long name and its details.
void write_entry(entry_stream& s, std::string_view id, std::string_view drive,
                 std::string_view description, std::string_view name,
                 std::optional<std::uint64_t> size, bool folder, std::string_view long_name,
                 const store::entry_details* entry, bool in_block) {
    field fields[entry_plain_fields + 1] = {
        text_field(id),     text_field(drive),   text_field(description),
        text_field(name),   number_field(size),  text_field(folder ? "folder" : "file"),
        text_field(long_name.empty() && entry ? std::string_view(entry->long_name) : long_name)};
    write_entry_record(*s.writer, fields, entry, in_block ? &s.disk : nullptr);
}

// The file line waiting in the stream written, a folder when FILEINFO.DAT marks it as one or
// `next` (the catalogue's next line, or none) lies inside it.
void write_waiting(entry_stream& s, std::optional<std::string_view> next) {
    if (!s.waiting) return;
    s.waiting = false;
    std::string_view line = s.waiting_line;
    std::string_view drive = line.substr(s.waiting_drive.first, s.waiting_drive.second),
                     name = line.substr(s.waiting_name.first, s.waiting_name.second);
    bool folder = (s.waiting_known && marked_folder(s.waiting_entry)) ||
                  (next && lies_inside(*next, line, name));
    write_entry(s, line.substr(0, 2), drive,
                s.waiting_in_block ? std::string_view(s.description) : std::string_view(), name,
                0, folder, s.waiting_long_name,
                s.waiting_known ? &s.waiting_entry : nullptr, s.waiting_in_block);
}

// Where a part of the line stands in it: its offset and length.
std::pair<std::size_t, std::size_t> place_in(std::string_view line, std::string_view part) {
    return {static_cast<std::size_t>(part.data() - line.data()), part.size()};
}

} // namespace

bool marked_folder(const store::entry_details& details) {
    return details.attributes.find('D') != std::string::npos;
}

std::string_view line_entry(std::string_view line) {
    std::string_view name = companions::entry_name(line);
    if (name.empty()) return {};
    return line.substr(0, static_cast<std::size_t>(name.data() - line.data()) + name.size());
}

bool lies_inside(std::string_view next, std::string_view line, std::string_view name) {
    // The line up to its entry's name, and a "\": every line inside that folder opens with it.
    std::size_t end = static_cast<std::size_t>(name.data() - line.data()) + name.size();
    return next.size() > end && next.substr(0, end) == line.substr(0, end) && next[end] == '\\';
}

bool entries_start(entry_stream& s, record_writer& writer, std::span<store::read_file> side_files) {
    s.writer = &writer;
    if (!disk_details_start(s.disks, side_files[1]) ||
        !entry_details_start(s.details, s.disks, side_files[2]))
        return false;
    store::read_file& long_names = side_files[0];
    s.with_long_names = long_names.exists && !long_names.ambiguous;
    if (!s.with_long_names) return true;
    s.long_names_path = long_names.path;
    if (long_names.fd < 0) {
        report(long_names.path + ": cannot be read");
        return false;
    }
    lines_start(s.walk.lines, long_names.fd, long_names.size);
    long_names.fd = -1;
    next_long_name(s.walk);
    return true;
}

void entries_take(entry_stream& s, std::string_view line) {
    write_waiting(s, line);
    bool wanted = s.only_id.empty() || store::belongs_to_disk(line, s.only_id);
    s.held = s.held || wanted;
    if (s.with_long_names) note_block(s.walk, line);
    if (auto header = store::parse_disk_header(line)) {
        s.header_id = header->id;
        s.description = header->description;
        s.disk.rank = 0;
        if (wanted) disk_details_for(s.disks, line, s.disk);
        return;
    }
    auto file = store::parse_file_line(line);
    if (!file) return;
    // The entry as the side files name it, only when one of them is there to be read.
    bool in_block = file->id == s.header_id;
    bool with_details = wanted && in_block && s.details.on && s.disk.rank > 0;
    std::string_view entry = s.with_long_names || with_details ? line_entry(line) : std::string_view();
    std::string_view long_name =
        s.with_long_names ? long_name_for(s.walk, line, entry) : std::string_view();
    if (!wanted) return;
    // The description and the disk's details are those of the block the line stands in.
    std::string_view description = in_block ? std::string_view(s.description) : std::string_view();
    // Only an entry of size 0 may be a folder; it waits for the next line to tell.
    bool waits = file->size == 0;
    store::entry_details& details = waits ? s.waiting_entry : s.entry;
    bool known = with_details && !entry.empty() && entry_details_for(s.details, s.disk.rank, entry, details);
    if (waits) {
        s.waiting = true;
        s.waiting_line = line;
        s.waiting_drive = place_in(line, file->drive);
        s.waiting_name = place_in(line, file->name);
        s.waiting_in_block = in_block; // the description stays until the next line
        s.waiting_long_name = long_name;
        s.waiting_known = known;
        return;
    }
    write_entry(s, file->id, file->drive, description, file->name, file->size, false,
                long_name, known ? &details : nullptr, in_block);
}

int entries_end(entry_stream& s, int status) {
    write_waiting(s, std::nullopt);
    if (s.with_long_names && s.walk.lines.failed && status == status_done) {
        report(s.long_names_path + ": cannot be read to its end");
        status = status_error;
    }
    return details_end(s.disks, s.details, status);
}

} // namespace commands
