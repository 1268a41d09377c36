// One forward pass over the catalogue through a buffer of fixed size, yielding the records that
// match a search, each with the header line of its disk.
//
// Data model (catalog_scan): the buffer always starts at a record's first byte. [0, complete)
// holds whole records, [complete, end) the start of one that the next read completes. The
// needle is looked for in [pos, complete); a record where it turns up is cut out (back and
// forward to the separators CR, LF and comma) and tested in full. The header line of a match
// is the last disk header line before it: `header` is that line for the records before
// `known`, and between `known` and the match it is looked for backwards, by its ">" (which no
// file line holds). Before the buffer is refilled the last header line in it is kept, so the
// grouping never needs the bytes that have gone.
#include "companions/companions.h"

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace companions {

namespace {

constexpr char end_mark = 26;                // Ctrl+Z: the catalogue ends there
constexpr std::size_t header_read_limit = 4096; // what a resumed scan reads of its header line

bool is_separator(char c) { return c == '\r' || c == '\n' || c == ','; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (lower(a[k]) != lower(b[k])) return false;
    return true;
}

// The record's text as the field reader gives it: without its leading blanks and tabs and its
// trailing blanks. Never fails.
std::string_view record_text(const char* first, const char* last) {
    while (first < last && (*first == ' ' || *first == '\t')) ++first;
    while (last > first && last[-1] == ' ') --last;
    return {first, static_cast<std::size_t>(last - first)};
}

// The file offset of buffer[at]: NUL bytes taken out before it count. Never fails.
std::int64_t file_offset(const catalog_scan& scan, std::size_t at) {
    auto dropped = std::upper_bound(scan.nul_drops.begin(), scan.nul_drops.end(), at) - scan.nul_drops.begin();
    return scan.buffer_offset + static_cast<std::int64_t>(at + static_cast<std::size_t>(dropped));
}

// The first byte of the record holding buffer[at]; the buffer starts a record. Never fails.
std::size_t record_start(const catalog_scan& scan, std::size_t at) {
    while (at > 0 && !is_separator(scan.buffer[at - 1])) --at;
    return at;
}

// The separator (or the end of the whole records) after buffer[at]. Never fails.
std::size_t record_end(const catalog_scan& scan, std::size_t at) {
    while (at < scan.complete && !is_separator(scan.buffer[at])) ++at;
    return at;
}

// Takes the last disk header line of [known, upto) as the scan's header, if there is one, and
// moves `known` to upto. Never fails.
void note_header_before(catalog_scan& scan, std::size_t upto) {
    const char* base = scan.buffer.get();
    std::size_t limit = upto;
    while (limit > scan.known) {
        const void* mark = ::memrchr(base + scan.known, '>', limit - scan.known);
        if (!mark) break;
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(mark) - base);
        std::size_t first = record_start(scan, at);
        std::string_view text = record_text(base + first, base + record_end(scan, at));
        if (is_header_record(text)) {
            scan.header.assign(text);
            scan.header_offset = file_offset(scan, first);
            break;
        }
        limit = first;
    }
    scan.known = upto;
}

// Takes the NUL bytes out of `count` bytes just read (the field reader drops them, and a needle
// must be found across them), noting where each was; the count of bytes kept.
std::size_t drop_nuls(catalog_scan& scan, char* fresh, std::size_t count) {
    if (!std::memchr(fresh, '\0', count)) return count;
    std::size_t kept = 0;
    auto start = static_cast<std::size_t>(fresh - scan.buffer.get());
    for (std::size_t k = 0; k < count; ++k) {
        if (fresh[k] != '\0') fresh[kept++] = fresh[k];
        else scan.nul_drops.push_back(static_cast<std::uint32_t>(start + kept));
    }
    return kept;
}

// Moves the unfinished record to the front and reads more; false after a failed read.
bool refill(catalog_scan& scan) {
    note_header_before(scan, scan.complete);
    std::size_t tail = scan.end - scan.complete;
    std::memmove(scan.buffer.get(), scan.buffer.get() + scan.complete, tail);
    scan.buffer_offset = file_offset(scan, scan.complete);
    std::erase_if(scan.nul_drops, [&](std::uint32_t at) { return at <= scan.complete; });
    for (std::uint32_t& at : scan.nul_drops) at -= static_cast<std::uint32_t>(scan.complete);
    scan.pos = scan.known = scan.complete = 0;
    scan.end = tail;
    long n = console::sys_read(scan.fd, scan.buffer.get() + tail, scan_buffer_size - tail);
    if (n < 0) {
        scan.failed = scan.file_ended = true;
        return false;
    }
    char* fresh = scan.buffer.get() + tail;
    if (const void* mark = std::memchr(fresh, end_mark, static_cast<std::size_t>(n))) {
        n = static_cast<const char*>(mark) - fresh;
        scan.file_ended = true;
    }
    scan.end += drop_nuls(scan, fresh, static_cast<std::size_t>(n));
    if (n == 0) scan.file_ended = true;
    std::size_t whole = scan.end;
    if (!scan.file_ended)
        while (whole > 0 && !is_separator(scan.buffer[whole - 1])) --whole;
    // A record longer than the buffer is taken in pieces rather than held whole.
    scan.complete = whole == 0 && scan.end == scan_buffer_size ? scan.end : whole;
    return true;
}

// Where the next candidate record holds the needle; with no needle, the next record.
std::size_t next_candidate(const catalog_scan& scan, const search& s) {
    const char* base = scan.buffer.get();
    if (!s.needle.empty())
        return static_cast<std::size_t>(
            find_needle(base + scan.pos, base + scan.complete, s.needle, true) - base);
    std::size_t at = scan.pos;
    while (at < scan.complete && is_separator(base[at])) ++at;
    return at;
}

// Fills in the match found at [first, last) and moves the grouping on past it.
void take_match(catalog_scan& scan, std::size_t first, std::size_t last, std::string_view text,
                found_record& found) {
    note_header_before(scan, first);
    std::int64_t offset = file_offset(scan, first);
    found.before = {offset, scan.header_offset, scan.group, scan.in_group};
    found.is_header = is_header_record(text);
    group_key key;
    if (text.size() >= 2) key = {-1, {text[0], text[1]}};
    if (found.is_header) {
        scan.header.assign(text);
        scan.header_offset = offset;
        key.header_offset = offset;
    } else if (scan.header_offset >= 0 && text.size() >= 2 &&
               std::string_view(scan.header).substr(0, 2) == text.substr(0, 2)) {
        key.header_offset = scan.header_offset;
    }
    found.starts_group = !scan.in_group || !(key == scan.group);
    found.header = key.header_offset >= 0 ? std::string_view(scan.header) : std::string_view();
    found.text = text;
    scan.group = key;
    scan.in_group = true;
    scan.known = last;
}

// The record at a file offset, as the field reader gives it; "" when it cannot be read.
std::string record_at(int fd, std::int64_t offset) {
    std::string bytes(header_read_limit, '\0');
    long n = console::sys_lseek(fd, offset, SEEK_SET) < 0 ? -1 : console::sys_read(fd, bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t cut = 0;
    while (cut < bytes.size() && !is_separator(bytes[cut]) && bytes[cut] != end_mark) ++cut;
    bytes.resize(cut);
    std::erase(bytes, '\0');
    return std::string(record_text(bytes.data(), bytes.data() + bytes.size()));
}

} // namespace

catalog_scan::~catalog_scan() { scan_close(*this); }

std::string find_catalog() {
    constexpr std::string_view name = "CATALOG.DAT";
    struct ::stat info {};
    if (console::sys_stat(std::string(name).c_str(), &info) == 0) return std::string(name);
    std::vector<std::string> names;
    if (console::sys_list_directory(".", names) < 0) return {};
    std::string found;
    for (const std::string& entry : names)
        if (same_ignoring_case(entry, name) && (found.empty() || entry < found)) found = entry;
    return found;
}

bool scan_open(catalog_scan& scan, const std::string& path, const scan_point& from) {
    if (scan.fd < 0) scan.fd = console::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (scan.fd < 0) return false;
    scan.header = from.header_offset >= 0 ? record_at(scan.fd, from.header_offset) : std::string();
    if (console::sys_lseek(scan.fd, from.offset, SEEK_SET) < 0) return false;
    if (!scan.buffer) scan.buffer = std::make_unique<char[]>(scan_buffer_size);
    scan.pos = scan.known = scan.complete = scan.end = 0;
    scan.buffer_offset = from.offset;
    scan.nul_drops.clear();
    scan.file_ended = scan.failed = false;
    scan.header_offset = from.header_offset;
    scan.group = from.group;
    scan.in_group = from.in_group;
    return true;
}

scan_step scan_next(catalog_scan& scan, const search& s, found_record& found) {
    if (scan.fd < 0) return scan_step::ended;
    for (;;) {
        if (scan.pos >= scan.complete) {
            if (scan.file_ended) return scan_step::ended;
            return refill(scan) ? scan_step::pending : scan_step::ended;
        }
        std::size_t hit = next_candidate(scan, s);
        if (hit >= scan.complete) {
            scan.pos = scan.complete;
            continue;
        }
        std::size_t first = record_start(scan, hit);
        std::size_t last = record_end(scan, hit);
        scan.pos = last + 1;
        const char* base = scan.buffer.get();
        std::string_view text = record_text(base + first, base + last);
        if (!record_matches(s, text)) continue;
        take_match(scan, first, last, text, found);
        return scan_step::found;
    }
}

void scan_close(catalog_scan& scan) {
    if (scan.fd >= 0) console::sys_close(scan.fd);
    scan.fd = -1;
}

} // namespace companions
