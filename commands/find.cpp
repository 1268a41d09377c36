// quorbin find TEXT: the records LOCATE would show for the text, each with its disk's ID, the
// entry's name and size and the disk's description, and its long name when LONGNAME.DAT is
// there. A disk header line whose description matches is a record with no name and no size.
// The long names of FILEINFO.DAT match too, and the hits carry the details that DISKINFO.DAT and
// FILEINFO.DAT record (recorded_details.cpp), read forward beside them; the filters keep the
// entries of some dates and sizes alone.
//
// A hit costs little beyond the scan: its line is parsed with plain loops, its disk's header
// line is read and parsed once for the disk, and its fields are turned into UTF-8 and escaped
// straight into the output's buffer, which goes out in large writes.
#include "commands/commands.h"
#include "commands/reading.h"

#include "console/console.h"
#include "store/store.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace commands {

namespace {

// Where a line ends in the text: its first CR, LF or byte 26, or the text's end. The three are
// looked for in windows that double from a header line's usual length, each only before the
// one found already: a line costs three short memchr calls, and a text without a line end
// (most of a buffer) is not read three times over.
std::size_t line_stop(std::string_view text) {
    for (std::size_t from = 0, window = 256;; from += window, window *= 2) {
        std::size_t upto = std::min(text.size(), from + window);
        std::size_t stop = upto;
        for (char c : {'\r', '\n', '\x1a'})
            if (const void* at = std::memchr(text.data() + from, c, stop - from))
                stop = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
        if (stop < upto || upto == text.size()) return stop;
    }
}

// The disk header line at a file offset as a line, up to its line end (the scan's record ends
// at a comma too, which a description typed in quotes may hold), without its leading blanks and
// tabs and its trailing blanks: a view into the scan's buffer when it is there, else read into
// `line`; the scan goes on where it was. Sets `failed` when a read fails.
std::string_view header_line_at(companions::catalog_scan& scan, std::int64_t offset, std::string& line) {
    line.clear();
    std::string_view found;
    // Most often the line is still in the scan's buffer (no NUL byte taken out of it, so its
    // places are the file's): no read at all.
    std::int64_t at = offset - scan.buffer_offset;
    bool in_buffer = false;
    if (scan.nul_drops.empty() && at >= 0 && at < static_cast<std::int64_t>(scan.end)) {
        std::string_view rest(scan.buffer.get() + at, scan.end - static_cast<std::size_t>(at));
        std::size_t stop = line_stop(rest);
        in_buffer = stop < rest.size();
        if (in_buffer) found = rest.substr(0, stop);
    }
    if (!in_buffer) {
        long resume = console::sys_lseek(scan.fd, 0, SEEK_CUR);
        bool ok = resume >= 0 && console::sys_lseek(scan.fd, offset, SEEK_SET) >= 0;
        char chunk[256]; // a header line is seldom longer; a longer one takes more reads
        std::int64_t at = offset;
        for (bool ended = false; ok && !ended;) {
            // Never past the size the scan reads up to.
            auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, scan.size - at));
            long got =
                left > 0 ? console::sys_read(scan.fd, chunk, std::min(sizeof chunk, left)) : 0;
            ok = got >= 0;
            at += std::max(got, 0L);
            std::string_view part(chunk, got > 0 ? static_cast<std::size_t>(got) : 0);
            std::size_t stop = line_stop(part);
            ended = got <= 0 || stop < part.size();
            for (char c : part.substr(0, stop))
                if (c != '\0') line += c;
        }
        ok = ok && console::sys_lseek(scan.fd, resume, SEEK_SET) >= 0;
        if (!ok) scan.failed = true;
        found = line;
    }
    std::size_t last = found.find_last_not_of(' ');
    found = found.substr(0, last == std::string_view::npos ? 0 : last + 1);
    found.remove_prefix(std::min(found.find_first_not_of(" \t"), found.size()));
    return found;
}

// The description of the disk that the found record is under, or its own, in the output's
// form, and the disk's details: read from the whole header line and turned, once for each
// header line.
struct description_cache {
    bool made = false;
    std::int64_t offset = -1; // of the header line it is made from; -1: none comes before
    std::string line;
    std::unique_ptr<char[]> written; // the description in the output's form
    std::size_t written_size = 0, written_room = 0;
    disk_record disk; // the disk's details, when DISKINFO.DAT holds them
};

std::string_view description_of(companions::catalog_scan& scan,
                                const companions::found_record& found, const record_writer& writer,
                                disk_details_file& disks, description_cache& cache) {
    std::int64_t offset = found.is_header ? found.before.offset : found.header_offset;
    if (offset < 0) offset = -1;
    if (!cache.made || offset != cache.offset) {
        std::string_view description;
        cache.disk.rank = 0;
        if (offset >= 0) {
            std::string_view line = header_line_at(scan, offset, cache.line);
            if (auto header = store::parse_disk_header(line)) {
                description = header->description;
                disk_details_for(disks, line, cache.disk);
            }
        }
        // Written straight into a buffer that only grows: no string to resize and fill.
        std::size_t room = field_form_room(description);
        if (room > cache.written_room) {
            cache.written = std::make_unique_for_overwrite<char[]>(room);
            cache.written_room = room;
        }
        cache.written_size = static_cast<std::size_t>(
            put_field_form(cache.written.get(), writer.form, description, writer.csv_safe) -
            cache.written.get());
        cache.made = true;
        cache.offset = offset;
    }
    return {cache.written.get(), cache.written_size};
}

// What keeps a hit: each filter that is given.
struct find_filters {
    std::optional<std::string> after, before; // days as YYYY-MM-DD: on or after, before
    std::optional<std::uint64_t> larger, smaller; // sizes in bytes, each passed strictly
    bool any() const { return after || before || larger || smaller; }
    bool by_date() const { return after || before; }
};

// What a hit is written with: the search (for the long names), the details recorded, the
// description of the last disk, and the filters.
struct hit_writer {
    record_writer records;
    const companions::search* s = nullptr;
    disk_details_file disks;
    entry_details_walk details;
    store::entry_details entry; // the details of the hit at hand
    description_cache cache;
    find_filters filters;
    std::string long_text; // a record that the scan kept only the start of
};

// The day of a recorded date ("YYYY-MM-DD HH:MM:SS"), compared as text: "" when it is none.
std::string_view day_of(std::string_view date) {
    if (date.size() < 10 || date[4] != '-' || date[7] != '-') return {};
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
        if (date[k] < '0' || date[k] > '9') return {};
    return date.substr(0, 10);
}

// Whether a hit's size (its digits, as a 64-bit number) passes the size filters: a hit without
// one fails them.
bool size_passes(const find_filters& f, std::optional<std::string_view> size) {
    if (!f.larger && !f.smaller) return true;
    std::uint64_t bytes = 0;
    if (!size || std::from_chars(size->data(), size->data() + size->size(), bytes).ec != std::errc())
        return false;
    return !(f.larger && bytes <= *f.larger) && !(f.smaller && bytes >= *f.smaller);
}

// Whether the entry's recorded date passes the date filters: an entry without one fails them.
bool date_passes(const find_filters& f, const store::entry_details* entry) {
    if (!f.by_date()) return true;
    std::string_view day = entry ? day_of(entry->date) : std::string_view();
    return !day.empty() && !(f.after && day < *f.after) && !(f.before && day >= *f.before);
}

// Whether the eight bytes at p are all decimal digits: each has 3 in its high half, and still
// has it with 6 added (0x3A to 0x3F reach 0x40; nothing carries into the next byte).
inline bool eight_digits(const char* p) {
    constexpr std::uint64_t high_halves = 0xF0F0F0F0F0F0F0F0u, threes = 0x3030303030303030u,
                            sixes = 0x0606060606060606u;
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & high_halves) == threes && ((word + sixes) & high_halves) == threes;
}

// The name and size of a file line into `name` and `size` (`sized` when there is one), as
// file_line_name_size gives them; false when the line holds no "\". In parts, not as a struct,
// so that find's hits keep them in registers.
inline bool name_size_parts(std::string_view line, std::string_view& name, std::string_view& size,
                            bool& sized) {
    std::size_t slash = 0; // most often the sixth character: a loop finds it sooner than memchr
    while (slash < line.size() && line[slash] != '\\') ++slash;
    if (slash == line.size()) return false;
    const char* listing = line.data() + slash + 1;
    std::size_t length = line.size() - slash - 1;
    // The size: the digits at the end, after a blank or after a "%" that follows one.
    std::size_t first = length;
    while (first >= 8 && eight_digits(listing + first - 8)) first -= 8;
    while (first > 0 && listing[first - 1] >= '0' && listing[first - 1] <= '9') --first;
    std::size_t mark = first > 0 && listing[first - 1] == '%' ? first - 1 : first;
    sized = false;
    if (first < length && mark > 0 && listing[mark - 1] == ' ') {
        // The digits that read as a 64-bit number: at most 20 without the leading zeros, and 20
        // only up to the largest.
        std::size_t lead = first;
        while (lead + 1 < length && listing[lead] == '0') ++lead;
        std::string_view digits(listing + lead, length - lead);
        constexpr std::string_view largest = "18446744073709551615";
        if (digits.size() < largest.size() || (digits.size() == largest.size() && digits <= largest)) {
            size = digits;
            sized = true;
            length = mark;
        }
    }
    while (length > 0 && listing[length - 1] == ' ') --length;
    name = std::string_view(listing, length);
    return true;
}

// The start of the catalogue line after the one that `bytes` opens (bytes from a record's
// first on), without its blanks and tabs in front, at most `want` bytes of it: "" when no line
// follows; nothing when `bytes` ends before that is known and more may come (`complete` false).
std::optional<std::string_view> next_line_start(std::string_view bytes, std::size_t want,
                                                bool complete) {
    std::size_t stop = line_stop(bytes);
    if (stop == bytes.size()) return complete ? std::optional<std::string_view>("") : std::nullopt;
    if (bytes[stop] == '\x1a') return std::string_view();
    std::size_t at = stop + 1;
    if (bytes[stop] == '\r') {
        if (at == bytes.size() && !complete) return std::nullopt;
        if (at < bytes.size() && bytes[at] == '\n') ++at;
    }
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
    if (bytes.size() - at < want && !complete) return std::nullopt;
    return bytes.substr(at, std::min(want, bytes.size() - at));
}

// Whether the line after the found record lies inside its entry, which makes the entry a folder
// (entry_records.cpp): read from the scan's buffer when it holds enough, else from the file, the
// scan going on where it was. Sets `failed` when a read fails.
bool next_line_inside(companions::catalog_scan& scan, std::int64_t offset, std::string_view text,
                      std::string_view name) {
    std::size_t want = static_cast<std::size_t>(name.data() - text.data()) + name.size() + 1;
    std::int64_t at = offset - scan.buffer_offset;
    if (scan.nul_drops.empty() && at >= 0 && at < static_cast<std::int64_t>(scan.end)) {
        std::string_view rest(scan.buffer.get() + at, scan.end - static_cast<std::size_t>(at));
        if (auto next = next_line_start(rest, want, false)) return lies_inside(*next, text, name);
    }
    long resume = console::sys_lseek(scan.fd, 0, SEEK_CUR);
    bool ok = resume >= 0 && console::sys_lseek(scan.fd, offset, SEEK_SET) >= 0;
    std::string bytes;
    std::optional<std::string_view> next;
    char chunk[512];
    for (std::int64_t read_at = offset; ok && !next;) {
        // Never past the size the scan reads up to.
        auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, scan.size - read_at));
        long got = left > 0 ? console::sys_read(scan.fd, chunk, std::min(sizeof chunk, left)) : 0;
        ok = got >= 0;
        read_at += std::max(got, 0L);
        for (long k = 0; k < got; ++k)
            if (chunk[k] != '\0') bytes += chunk[k];
        if (ok) next = next_line_start(bytes, want, got == 0);
    }
    ok = console::sys_lseek(scan.fd, resume, SEEK_SET) >= 0 && ok;
    if (!ok) scan.failed = true;
    return next && lies_inside(*next, text, name);
}

// The drive of a line: between the ID's ". " and the first "\" at `slash`, as
// store::parse_file_line has it.
std::string_view drive_before(std::string_view line, std::size_t slash) {
    std::string_view front = line.substr(0, slash);
    front.remove_prefix(std::min<std::size_t>(2, front.size()));
    if (front.starts_with(". ")) front.remove_prefix(2);
    return front;
}

// One hit as the fields of the one layout: ID, drive, description, name, size, type, long name,
// then the details; nothing when the filters leave it out.
void write_hit(hit_writer& w, companions::catalog_scan& scan, const companions::found_record& found) {
    // A disk's own record has no size and no date, so no filter keeps it.
    if (found.is_header && w.filters.any()) return;
    std::string_view text = found.text;
    if (found.cut) {
        w.long_text.clear();
        if (!companions::scan_copy_record(scan, found.before.offset,
                                          [&](std::string_view piece) { w.long_text += piece; }))
            scan.failed = true;
        text = w.long_text;
    }
    field fields[entry_plain_fields + 1] = {
        text_field(text.substr(0, 2)),
        text_field({}),
        ready_field(description_of(scan, found, w.records, w.disks, w.cache)),
        no_field(),
        no_field(),
        no_field(),
        text_field({})};
    const store::entry_details* entry = nullptr;
    if (found.is_header) { // a disk's own record: no name, size or type
        if (auto header = store::parse_disk_header(text)) fields[1].cp437 = header->drive;
    } else {
        std::string_view name, size;
        bool sized = false;
        if (name_size_parts(text, name, size, sized)) {
            fields[1].cp437 =
                drive_before(text, static_cast<std::size_t>(name.data() - text.data()) - 1);
        } else {
            name = text; // neither kind of line: the line itself
        }
        std::optional<std::string_view> digits;
        if (sized) digits = size;
        if (!size_passes(w.filters, digits)) return;
        if (w.details.on && w.cache.disk.rank > 0)
            if (std::string_view key = line_entry(text);
                !key.empty() && entry_details_for(w.details, w.cache.disk.rank, key, w.entry))
                entry = &w.entry;
        if (!date_passes(w.filters, entry)) return;
        fields[3] = text_field(name);
        if (sized) fields[4] = digits_field(size);
        // Only an entry of size 0 may be a folder: its details or the next line tell.
        bool folder = sized && size == "0" && name.data() != text.data() &&
                      ((entry && marked_folder(*entry)) ||
                       next_line_inside(scan, found.before.offset, text, name));
        fields[5] = text_field(folder ? "folder" : "file");
        // LONGNAME.DAT's long name, or the one FILEINFO.DAT records.
        fields[6].cp437 = companions::long_name_of(*w.s, text);
        if (fields[6].cp437.empty() && entry) fields[6].cp437 = entry->long_name;
    }
    write_entry_record(w.records, fields, entry, &w.cache.disk);
}

// A day as the filters take it, YYYY-MM-DD of the calendar; nothing after a message.
std::optional<std::string> filter_day(std::string_view option, const std::string& text) {
    int year = 0;
    unsigned month = 0, day = 0;
    bool shaped = text.size() == 10 && !day_of(text).empty();
    if (shaped) {
        std::from_chars(text.data(), text.data() + 4, year);
        std::from_chars(text.data() + 5, text.data() + 7, month);
        std::from_chars(text.data() + 8, text.data() + 10, day);
    }
    if (shaped && std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month),
                                              std::chrono::day(day)).ok())
        return text;
    report("find: " + std::string(option) + " " + text +
           ": a date is a day of the calendar as YYYY-MM-DD (2024-02-29)");
    return std::nullopt;
}

// A size as the filters take it: bytes, or a number of K, M or G (1024, 1024 K, 1024 M bytes);
// nothing after a message.
std::optional<std::uint64_t> filter_size(std::string_view option, const std::string& text) {
    std::uint64_t number = 0, unit = 1;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    bool ok = error == std::errc() && stop != text.data();
    if (ok && stop + 1 == end) {
        std::string_view units = "KkMmGg";
        std::size_t at = units.find(*stop);
        ok = at != std::string_view::npos;
        if (ok) unit = std::uint64_t{1} << (10 * (at / 2 + 1));
    } else {
        ok = ok && stop == end;
    }
    if (ok && number <= UINT64_MAX / unit) return number * unit;
    report("find: " + std::string(option) + " " + text +
           ": a size is a number of bytes, or one with K, M or G after it for 1024 bytes, 1024 K "
           "or 1024 M (512K)");
    return std::nullopt;
}

} // namespace

std::optional<name_size> file_line_name_size(std::string_view line) {
    name_size fields;
    std::string_view size;
    bool sized = false;
    if (!name_size_parts(line, fields.name, size, sized)) return std::nullopt;
    if (sized) fields.size = size;
    return fields;
}

int run_find(int argc, char** argv) {
    CLI::App app{"Lists the catalogue's records that hold TEXT, as the search of the menus does: "
                 "a part of a file name (README), a pattern of the whole name with * and ? "
                 "(*.TXT), a part of a disk's description or long name, or a disk's label as AB. "
                 "(its records). Letters compare without case. Put -- before a TEXT that starts "
                 "with a dash. Fields, as export writes them: id, drive, description, name, size, "
                 "type (file or folder), long_name (empty when none), then the details recorded "
                 "when the disk was added (empty when none are): the entry's date, attributes, "
                 "crc32, sha1, damaged, and its disk's source, image_size, volume_size, format, "
                 "label, serial, free, added, trimmed; a disk's own record has no name, size or "
                 "type, and no entry's details. The filters keep the entries that pass them all; "
                 "a disk's own record passes none. Status 0 found, 1 none, 2 error."};
    std::string text_utf8, after, before, larger, smaller;
    output_options options;
    app.add_option("TEXT", text_utf8, "what to look for")->required();
    app.add_option("--after", after, "only entries dated on that day or later (YYYY-MM-DD)")
        ->type_name("DATE");
    app.add_option("--before", before, "only entries dated before that day (YYYY-MM-DD)")
        ->type_name("DATE");
    app.add_option("--larger", larger,
                   "only entries of more bytes than SIZE (a number, or with K, M or G: 1024s)")
        ->type_name("SIZE");
    app.add_option("--smaller", smaller, "only entries of fewer bytes than SIZE")->type_name("SIZE");
    add_form_options(app, options);
    if (int status = parse_arguments(app, argc, argv); status >= 0) return status;
    find_filters filters;
    struct {
        const char* option;
        const std::string& text;
        std::optional<std::string>& day;
    } days[] = {{"--after", after, filters.after}, {"--before", before, filters.before}};
    for (auto& d : days)
        if (app.count(d.option) > 0 && !(d.day = filter_day(d.option, d.text))) return status_error;
    struct {
        const char* option;
        const std::string& text;
        std::optional<std::uint64_t>& size;
    } sizes[] = {{"--larger", larger, filters.larger}, {"--smaller", smaller, filters.smaller}};
    for (auto& z : sizes)
        if (app.count(z.option) > 0 && !(z.size = filter_size(z.option, z.text))) return status_error;
    std::optional<std::string> text = cp437_argument(text_utf8, "find: the text");
    if (!text) return status_error;
    if (text->empty()) {
        report("find: the text is empty");
        return status_error;
    }
    start_reader_console();
    // FILEINFO.DAT twice: once for its long names before the catalogue, once beside the hits.
    store::read_file files[] = {store::file_to_read(store::catalog_file),
                                store::file_to_read(store::long_names_file),
                                store::file_to_read(store::disk_details_file),
                                store::file_to_read(store::entry_details_file),
                                store::file_to_read(store::entry_details_file)};
    if (int status = open_reading_files(files); status >= 0) return status;
    std::string path = files[0].path;
    companions::catalog_scan scan;
    companions::scan_take(scan, files[0]);
    hit_writer w;
    w.filters = filters;
    if (!disk_details_start(w.disks, files[2]) || !entry_details_start(w.details, w.disks, files[3]))
        return status_error;
    companions::search s = companions::make_search(*text);
    companions::take_entry_long_names(s, files[4]);
    companions::take_long_names(s, files[1]);
    w.s = &s;
    records_start(w.records, options, {std::begin(entry_columns), std::end(entry_columns)});
    if (companions::scan_open(scan, path)) {
        companions::found_record found;
        for (companions::scan_step step;
             !w.records.out.failed && !scan.failed &&
             (step = companions::scan_next(scan, s, found)) != companions::scan_step::ended;)
            if (step == companions::scan_step::found) write_hit(w, scan, found);
    } else {
        scan.failed = true;
    }
    int status = records_end(w.records);
    if (scan.failed) {
        report(path + ": cannot be read to its end");
        return status_error;
    }
    if (status != status_done) return status;
    if (int details = details_end(w.disks, w.details, status); details != status_done) return details;
    return w.records.any ? status_done : status_not_done;
}

} // namespace commands
