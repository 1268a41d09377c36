// The long names of LONGNAME.DAT, for a search: the file is read once, line by line, before the
// catalogue (both opened together), and only the lines of entries that the search matches (by the
// DOS name or by the long name) are kept. A line is "ID. D:\PATH" as the entry's file line has it,
// a comma, then the long name in double quotes; a line without a comma is passed over.
//
// quorbin find reads the long names of FILEINFO.DAT too (take_entry_long_names), which an add
// records whatever its scan: one line per entry, most of them without a long name, so the file
// is looked through for the search's needle as the catalogue is, and only the lines that hold
// it are taken apart. LOCATE and PRINT read LONGNAME.DAT alone.
#include "companions/companions.h"

#include "companions/scan_passes.h"
#include "console/console.h"

#include <algorithm>
#include <cstring>

namespace companions {

namespace {

constexpr char end_mark = 26;                  // Ctrl+Z: the file ends there
constexpr std::size_t read_size = 64 * 1024;   // what one read takes
constexpr std::size_t name_places = 12;
constexpr std::size_t longest_line = 4096;   // a longer line names no entry, and is not kept

// Whether the long name matches a search that is not a label, as an entry name would.
bool long_name_matches(const search& s, std::string_view long_name) {
    if (long_name.empty() || s.kind == search_kind::label) return false;
    if (s.kind == search_kind::wildcard) return wildcard_match(s.folded, long_name);
    const char* e = long_name.data() + long_name.size();
    return find_needle(long_name.data(), e, s.folded, true) != e;
}

// The file line of an entry of size 0: how its DOS name is matched.
std::string file_line_of(std::string_view entry) {
    std::string line(entry);
    std::size_t slash = entry.find('\\');
    std::size_t path = slash == std::string_view::npos ? 0 : entry.size() - slash - 1;
    if (path < name_places) line.append(name_places - path, ' ');
    return line + "         0";
}

// Takes one line of the file into the search.
void take_line(search& s, std::string_view line, bool& by_long_only) {
    std::string_view entry, text;
    if (!parse_long_name_line(line, entry, text)) return;
    bool by_long = long_name_matches(s, text);
    bool by_dos = record_matches(s, file_line_of(entry));
    if (!by_long && !by_dos) return;
    by_long_only = by_long_only || !by_dos;
    s.long_names[std::string(entry)] = {std::string(text), by_long};
}

// Takes one line of FILEINFO.DAT into the search when the long name of its entry matches.
void take_details_line(search& s, std::string_view line, bool& by_long_only) {
    std::vector<std::string_view> fields = store::detail_fields(line);
    if (fields.size() < 7 || fields[6].empty() || !long_name_matches(s, fields[6])) return;
    std::string_view entry = fields[0];
    entry.remove_prefix(std::min(entry.size(), entry.find_first_not_of(" \t")));
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry.empty()) return;
    by_long_only = by_long_only || !record_matches(s, file_line_of(entry));
    s.long_names[std::string(entry)] = {std::string(fields[6]), true};
}

// Takes the whole lines of a stretch of FILEINFO.DAT: those that hold the needle, or every one
// when there is none.
void take_details_lines(search& s, std::string_view needle, std::string_view lines, bool& by_long_only) {
    const scan_pass_set& passes = active_scan_passes();
    const char* p = lines.data();
    const char* e = p + lines.size();
    auto is_end = [](char c) { return c == '\r' || c == '\n'; };
    while (p < e) {
        const char* at = needle.empty()   ? p
                         : s.high_letters ? passes.find_needle_folded(p, e, needle).at
                                          : passes.find_needle_marked(p, e, needle, true).at;
        if (at >= e) return;
        const char* first = at;
        while (first > p && !is_end(first[-1])) --first;
        const char* last = at;
        while (last < e && !is_end(*last)) ++last;
        if (first < last) take_details_line(s, {first, static_cast<std::size_t>(last - first)}, by_long_only);
        p = last < e ? last + 1 : e;
    }
}

} // namespace

void take_entry_long_names(search& s, store::read_file& file) {
    int fd = file.fd;
    file.fd = -1;
    if (fd < 0) return;
    // A label matches no long name; an empty search nothing at all.
    if (s.folded.empty() || s.kind == search_kind::label) {
        console::sys_close(fd);
        return;
    }
    const std::string needle = s.needle;
    bool by_long_only = false, ended = false, too_long = false;
    // Each read goes after the start of a line that the last one left, carried to the front.
    std::string buffer(longest_line + read_size, '\0');
    std::size_t kept = 0;
    // Only up to the size it had when the catalogue was opened with it.
    for (std::int64_t left = file.size; !ended;) {
        long got = left > 0 ? console::sys_read(
                                  fd, buffer.data() + kept,
                                  static_cast<std::size_t>(std::min<std::int64_t>(read_size, left)))
                            : 0;
        ended = got <= 0;
        left -= std::max(got, 0L);
        std::string_view fresh(buffer.data() + kept, got > 0 ? static_cast<std::size_t>(got) : 0);
        if (std::size_t mark = fresh.find(end_mark); mark != std::string_view::npos) {
            fresh = fresh.substr(0, mark);
            ended = true;
        }
        std::string_view all(buffer.data(), kept + fresh.size());
        std::size_t whole = ended ? all.size() : all.find_last_of("\r\n") + 1;
        std::string_view lines = all.substr(0, whole);
        if (too_long && whole > 0) { // the rest of a line too long to name an entry
            std::size_t end = lines.find_first_of("\r\n");
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end);
            too_long = false;
        }
        take_details_lines(s, needle, lines, by_long_only);
        kept = all.size() - whole;
        if (kept > longest_line) {
            kept = 0;
            too_long = true;
        } else {
            std::memmove(buffer.data(), buffer.data() + whole, kept);
        }
    }
    console::sys_close(fd);
    if (by_long_only) s.needle.clear();
}

bool parse_long_name_line(std::string_view line, std::string_view& entry, std::string_view& text) {
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    entry = line.substr(0, comma);
    text = line.substr(comma + 1);
    entry.remove_prefix(std::min(entry.size(), entry.find_first_not_of(" \t")));
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(' ')));
    if (text.starts_with('"')) {
        text.remove_prefix(1);
        text = text.substr(0, text.find('"'));
    } else {
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    }
    return true;
}

void take_long_names(search& s, store::read_file& file) {
    int fd = file.fd;
    file.fd = -1;
    if (fd < 0) return;
    if (s.folded.empty()) {
        console::sys_close(fd);
        return;
    }
    bool by_long_only = false, ended = false, too_long = false;
    std::string pending, chunk(read_size, '\0');
    // Only up to the size it had when the catalogue was opened with it.
    for (std::int64_t left = file.size; !ended;) {
        long got = left > 0 ? console::sys_read(
                                  fd, chunk.data(),
                                  static_cast<std::size_t>(std::min<std::int64_t>(read_size, left)))
                            : 0;
        ended = got <= 0;
        left -= std::max(got, 0L);
        std::string_view fresh(chunk.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
        if (std::size_t mark = fresh.find(end_mark); mark != std::string_view::npos) {
            fresh = fresh.substr(0, mark);
            ended = true;
        }
        pending.append(fresh);
        std::size_t at = 0;
        for (std::size_t end; (end = pending.find_first_of("\r\n", at)) != std::string::npos; at = end + 1) {
            if (!too_long) take_line(s, std::string_view(pending).substr(at, end - at), by_long_only);
            too_long = false;
        }
        pending.erase(0, at);
        if (pending.size() > longest_line) {
            pending.clear();
            too_long = true;
        }
    }
    if (!too_long) take_line(s, pending, by_long_only);
    console::sys_close(fd);
    // Those entries' own lines need not hold the needle.
    if (by_long_only) s.needle.clear();
}

const search::long_name* long_name_entry(const search& s, std::string_view record,
                                         std::string_view name) {
    if (s.long_names.empty() || name.empty()) return nullptr;
    std::size_t entry_end = static_cast<std::size_t>(name.data() - record.data()) + name.size();
    auto found = s.long_names.find(std::string(record.substr(0, entry_end)));
    return found == s.long_names.end() ? nullptr : &found->second;
}

std::string_view long_name_of(const search& s, std::string_view record) {
    if (s.long_names.empty() || is_header_record(record)) return {};
    const search::long_name* entry = long_name_entry(s, record, entry_name(record));
    return entry ? std::string_view(entry->text) : std::string_view();
}

std::string with_long_name(const search& s, std::string_view record) {
    std::string_view long_name = long_name_of(s, record);
    if (long_name.empty()) return std::string(record);
    return std::string(record) + "  \"" + std::string(long_name) + "\"";
}

} // namespace companions
