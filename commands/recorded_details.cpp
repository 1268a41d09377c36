// The recorded details of disks and entries (DISKINFO.DAT and FILEINFO.DAT, store/details.cpp)
// read beside the catalogue, in the records of find, show, export and list.
//
// Both files keep the catalogue's order of disks and of lines, but a disk catalogued before
// they were kept has no line in either, and a file edited by hand may hold anything. So a
// detail is taken only for the line it names, in its place, and never beside another:
//   - DISKINFO.DAT is small, one line per disk: one pass before the catalogue notes where each
//     disk's line stands, in a table by disk ID of fixed size. When a disk header line comes,
//     its line is read again and taken when its key is that header line. An ID with two lines
//     has none taken.
//   - FILEINFO.DAT, one line per entry, is read once, forward, a line at a time, as the records
//     come in the catalogue's order. A disk's place in DISKINFO.DAT orders the disks: the lines
//     of a disk that comes before the entry's (or of no disk that DISKINFO.DAT holds) are
//     passed; one of a later disk waits for it. Among its own disk's lines the entry's line is
//     looked for ahead (find sees only its hits, and the lines between them are other entries'),
//     and when it is not there the file is read on from where it was: that disk's lines are then
//     out of step, and only its next line is compared from then on, so that a disk whose lines
//     are missing or out of order costs one look through them, never one for each entry.
// Memory stays that of the table and a line of each file, whatever their size.
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"
#include "store/store.h"

#include <algorithm>
#include <unistd.h>

namespace commands {

namespace {

constexpr char end_mark = 26;
constexpr std::size_t index_chunk = 64 * 1024;

std::string_view without_trailing_blanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Notes where each line of DISKINFO.DAT starts, by the disk ID its first two bytes are; false
// when a read failed.
bool index_disk_lines(disk_details_file& d) {
    auto chunk = std::make_unique_for_overwrite<char[]>(index_chunk);
    std::int64_t offset = 0, start = 0;
    std::size_t taken = 0; // bytes of the line so far, up to the ID's two
    char id[2] = {0, 0};
    auto note = [&] {
        if (taken < 2) return;
        std::int64_t& at = d.line_at[store::disk_index({id, 2})];
        at = at == 0 ? start + 1 : -1;
    };
    for (bool ended = false; !ended;) {
        auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, d.size - offset));
        long got = left > 0 ? console::sys_read(d.fd, chunk.get(), std::min(index_chunk, left)) : 0;
        if (got < 0) return false;
        ended = got == 0;
        for (long k = 0; k < got && !ended; ++k) {
            char c = chunk[k];
            if (c == end_mark) {
                ended = true;
            } else if (c == '\r' || c == '\n') {
                note();
                taken = 0;
            } else {
                if (taken == 0) start = offset + k;
                if (taken < 2) id[taken] = c;
                ++taken;
            }
        }
        offset += std::max(got, 0L);
    }
    note();
    return true;
}

// The line of DISKINFO.DAT at a file offset into d.line; false when a read failed.
bool read_disk_line(disk_details_file& d, std::int64_t offset) {
    d.line.clear();
    if (console::sys_lseek(d.fd, offset, SEEK_SET) < 0) return false;
    char chunk[512];
    for (std::int64_t at = offset; at < d.size;) {
        long got = console::sys_read(d.fd, chunk, static_cast<std::size_t>(std::min<std::int64_t>(
                                                      sizeof chunk, d.size - at)));
        if (got < 0) return false;
        if (got == 0) break;
        at += got;
        std::string_view part(chunk, static_cast<std::size_t>(got));
        std::size_t stop = part.find_first_of("\r\n\x1a");
        d.line.append(part.substr(0, stop));
        if (stop != std::string_view::npos) break;
    }
    return true;
}

// The next line of FILEINFO.DAT that names an entry, with its key and its disk's place; false
// at the end. `start` is where it begins, to read it again.
bool walk_next(entry_details_walk& w) {
    w.have = false;
    for (;;) {
        w.start = next_line_offset(w.lines);
        if (!next_line(w.lines)) return false;
        std::string_view line = line_text(w.lines);
        std::size_t comma = line.find(',');
        if (comma == std::string_view::npos || comma < 2) continue;
        w.key = without_trailing_blanks(line.substr(0, comma));
        w.rank = w.key.size() < 2 ? 0 : std::max<std::int64_t>(0, w.disks->line_at[store::disk_index(w.key)]);
        w.have = true;
        return true;
    }
}

// The current line's details taken; false when it holds too few fields.
bool take_entry(entry_details_walk& w, store::entry_details& details) {
    std::string_view key;
    bool ok = store::parse_entry_details_line(line_text(w.lines), key, details);
    w.have = false;
    return ok;
}

field optional_text(std::string_view text) { return text.empty() ? no_field() : text_field(text); }
field flag_field(bool flag) { return ready_field(flag ? "true" : "false"); }

} // namespace

disk_details_file::~disk_details_file() {
    if (fd >= 0) console::sys_close(fd);
}

bool disk_details_start(disk_details_file& d, store::read_file& file) {
    if (!file.exists || file.ambiguous) return true;
    d.path = file.path;
    if (file.fd < 0) {
        report(d.path + ": cannot be read");
        return false;
    }
    d.fd = file.fd;
    file.fd = -1;
    d.size = file.size;
    d.line_at = std::make_unique<std::int64_t[]>(store::disk_ids);
    d.failed = !index_disk_lines(d);
    return true;
}

void disk_details_for(disk_details_file& d, std::string_view header, disk_record& disk) {
    disk.rank = 0;
    disk.entry_rest_made = false;
    if (d.fd < 0 || d.failed || header.size() < 2) return;
    std::int64_t at = d.line_at[store::disk_index(header)];
    if (at <= 0) return;
    if (!read_disk_line(d, at - 1)) {
        d.failed = true;
        return;
    }
    std::string_view key;
    if (!store::parse_disk_details_line(d.line, key, disk.details) ||
        without_trailing_blanks(key) != header)
        return;
    disk.rank = at;
}

bool entry_details_start(entry_details_walk& w, const disk_details_file& disks, store::read_file& file) {
    w.disks = &disks;
    if (!file.exists || file.ambiguous) return true;
    w.path = file.path;
    if (file.fd < 0) {
        report(w.path + ": cannot be read");
        return false;
    }
    lines_start(w.lines, file.fd, file.size);
    file.fd = -1;
    // Without DISKINFO.DAT no disk has a place, and no entry a detail.
    w.on = disks.fd >= 0;
    return true;
}

bool entry_details_for(entry_details_walk& w, std::int64_t rank, std::string_view entry,
                       store::entry_details& details) {
    if (!w.on || rank <= 0) return false;
    while ((w.have || walk_next(w)) && w.rank < rank) w.have = false;
    if (!w.have || w.rank != rank) return false;
    if (w.key == entry) return take_entry(w, details);
    if (w.out_of_step == rank) return false;
    // Ahead among the disk's lines: the lines before it are entries that were not asked for.
    std::int64_t mark = w.start;
    while (walk_next(w) && w.rank <= rank) {
        if (w.rank == rank && w.key == entry) return take_entry(w, details);
    }
    w.out_of_step = rank;
    if (!w.lines.failed && lines_resume(w.lines, mark)) walk_next(w);
    return false;
}

int details_end(const disk_details_file& disks, int status) {
    if (status != status_done || !disks.failed) return status;
    report(disks.path + ": cannot be read to its end");
    return status_error;
}

int details_end(const disk_details_file& disks, const entry_details_walk& walk, int status) {
    status = details_end(disks, status);
    if (status != status_done || !walk.lines.failed) return status;
    report(walk.path + ": cannot be read to its end");
    return status_error;
}

void write_entry_record(record_writer& writer, std::span<field, entry_plain_fields + 1> fields,
                        const store::entry_details* entry, disk_record* disk) {
    if (disk && disk->rank <= 0) disk = nullptr;
    if (!entry && !disk) {
        fields.back() = rest_field(empty_rest(writer, entry_plain_fields));
        record_write(writer, fields);
        return;
    }
    constexpr std::size_t disk_column = entry_plain_fields + 5;
    if (disk && !disk->entry_rest_made) {
        const store::disk_details& d = disk->details;
        const field disk_fields[] = {optional_text(d.source), number_field(d.image_size),
                                     number_field(d.volume_size), optional_text(d.format),
                                     optional_text(d.label), optional_text(d.serial),
                                     number_field(d.free), optional_text(d.added),
                                     flag_field(d.trimmed)};
        disk->entry_rest = rest_form(writer, disk_column, disk_fields);
        disk->entry_rest_made = true;
    }
    field all[disk_column + 1];
    std::copy_n(fields.begin(), entry_plain_fields, all);
    if (entry) {
        all[7] = optional_text(entry->date);
        all[8] = text_field(entry->attributes); // "": none of them set
        all[9] = optional_text(entry->crc32);
        all[10] = optional_text(entry->sha1);
        all[11] = flag_field(entry->damaged);
    } else {
        std::fill(all + 7, all + disk_column, no_field());
    }
    all[disk_column] = rest_field(disk ? std::string_view(disk->entry_rest) : empty_rest(writer, disk_column));
    record_write(writer, all);
}

void write_disk_record(record_writer& writer, std::span<field, disk_plain_fields + 1> fields,
                       const disk_record& disk) {
    if (disk.rank <= 0) {
        fields.back() = rest_field(empty_rest(writer, disk_plain_fields));
        record_write(writer, fields);
        return;
    }
    field all[disk_plain_fields + disk_detail_fields];
    std::copy_n(fields.begin(), disk_plain_fields, all);
    put_disk_details(std::span(all).subspan(disk_plain_fields), disk);
    record_write(writer, all);
}

void put_disk_details(std::span<field> out, const disk_record& disk) {
    std::fill(out.begin(), out.end(), no_field());
    if (disk.rank <= 0) return;
    const store::disk_details& d = disk.details;
    field disk_fields[] = {optional_text(d.source),     number_field(d.image_size),  number_field(d.volume_size),
                           optional_text(d.format),     optional_text(d.label),      optional_text(d.serial),
                           number_field(d.free),        optional_text(d.crc32),      optional_text(d.md5),
                           optional_text(d.sha1),       optional_text(d.file_crc32), optional_text(d.file_md5),
                           optional_text(d.file_sha1),  optional_text(d.added),      flag_field(d.damaged),
                           flag_field(d.trimmed)};
    std::copy(std::begin(disk_fields), std::end(disk_fields), out.begin());
}

} // namespace commands
