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
//
// A record that does not fit in the buffer (`long_record`: the buffer is full and holds no
// separator) is read through to its separator, buffer after buffer, and fed to a record_probe on
// the way; only its start is kept (in long_text, or as the header). The buffer then goes on from
// that separator as after any refill.
#include "companions/companions.h"

#include "companions/scan_passes.h"
#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace companions {

namespace {

constexpr char end_mark = 26;                 // Ctrl+Z: the catalogue ends there
constexpr std::size_t copy_chunk = 64 * 1024; // what scan_copy_record reads and hands on at once

bool is_separator(char c) { return c == '\r' || c == '\n' || c == ','; }

// The place of the first separator of [p, p + n), or n.
std::size_t first_separator(const char* p, std::size_t n) {
    std::size_t first = n;
    for (char c : {'\r', '\n', ','})
        if (const void* at = std::memchr(p, c, first))
            first = static_cast<std::size_t>(static_cast<const char*>(at) - p);
    return first;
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
    const char* base = scan.buffer.get();
    return static_cast<std::size_t>(scan.passes->record_start(base, base + at) - base);
}

// The separator (or the end of the whole records) after buffer[at]. Never fails.
std::size_t record_end(const catalog_scan& scan, std::size_t at) {
    const char* base = scan.buffer.get();
    return static_cast<std::size_t>(scan.passes->record_end(base + at, base + scan.complete) - base);
}

// The last '>' of [p, q), or nullptr. The stretch is most often a byte or two (from the end of
// one match to where the needle pass last saw a '>'), too short for a call of memrchr to pay.
const char* last_mark_in(const char* p, const char* q) {
    if (q - p > 16) return static_cast<const char*>(::memrchr(p, '>', static_cast<std::size_t>(q - p)));
    while (q > p)
        if (*--q == '>') return q;
    return nullptr;
}

// Takes the last disk header line of [known, limit) as the scan's header, if there is one.
void look_back_for_header(catalog_scan& scan, std::size_t limit) {
    const char* base = scan.buffer.get();
    while (limit > scan.known) {
        const char* mark = last_mark_in(base + scan.known, base + limit);
        if (!mark) break;
        auto at = static_cast<std::size_t>(mark - base);
        std::size_t first = record_start(scan, at);
        std::string_view text = record_text(base + first, base + record_end(scan, at));
        if (is_header_record(text)) {
            scan.header.assign(text);
            scan.header_cut = false;
            scan.header_offset = file_offset(scan, first);
            break;
        }
        limit = first;
    }
}

// Takes the last disk header line of [known, upto) as the scan's header, if there is one, and
// moves `known` to upto. The '>' are looked for from mark_free back when the bytes after it up
// to upto are known to hold none: most often there is nothing to look at. Never fails.
void note_header_before(catalog_scan& scan, std::size_t upto) {
    std::size_t limit = scan.mark_free <= upto && upto <= scan.pos ? scan.mark_free : upto;
    if (limit > scan.known) look_back_for_header(scan, limit);
    scan.known = upto;
}

// Takes the NUL bytes out of `count` bytes just read (the field reader drops them, and a needle
// must be found across them), noting where each was; the count of bytes kept.
std::size_t drop_nuls(catalog_scan& scan, char* fresh, std::size_t count) {
    std::size_t kept = 0;
    auto start = static_cast<std::size_t>(fresh - scan.buffer.get());
    for (std::size_t k = 0; k < count; ++k) {
        if (fresh[k] != '\0') fresh[kept++] = fresh[k];
        else scan.nul_drops.push_back(static_cast<std::uint32_t>(start + kept));
    }
    return kept;
}

// Moves the first `from` bytes out of the buffer: the bytes after them come to its front.
void drop_front(catalog_scan& scan, std::size_t from) {
    std::memmove(scan.buffer.get(), scan.buffer.get() + from, scan.end - from);
    scan.buffer_offset = file_offset(scan, from);
    std::erase_if(scan.nul_drops, [&](std::uint32_t at) { return at <= from; });
    for (std::uint32_t& at : scan.nul_drops) at -= static_cast<std::uint32_t>(from);
    scan.end -= from;
}

// Reads more bytes after [0, end): a byte 26 ends the file, NUL bytes are taken out. False
// after a failed read.
bool read_more(catalog_scan& scan) {
    char* fresh = scan.buffer.get() + scan.end;
    // Nothing after the size noted at the open: what a writer appended since is not this state.
    auto room = static_cast<std::int64_t>(scan_buffer_size - scan.end);
    std::int64_t left = std::max<std::int64_t>(0, scan.size - scan.read_offset);
    long n = left > 0
                 ? console::sys_read(scan.fd, fresh, static_cast<std::size_t>(std::min(room, left)))
                 : 0;
    if (n < 0) {
        scan.failed = scan.file_ended = true;
        return false;
    }
    scan.read_offset += n;
    // One pass finds the first NUL or 26; only a buffer with a NUL is looked at again.
    const char* odd = scan.passes->first_nul_or_end(fresh, fresh + n);
    if (odd < fresh + n && *odd == '\0') {
        if (const void* mark = std::memchr(odd, end_mark, static_cast<std::size_t>(fresh + n - odd)))
            odd = static_cast<const char*>(mark);
        else
            odd = fresh + n;
        scan.end += drop_nuls(scan, fresh, static_cast<std::size_t>(odd - fresh));
    } else {
        scan.end += static_cast<std::size_t>(odd - fresh);
    }
    if (odd < fresh + n || n == 0) scan.file_ended = true;
    return true;
}

// Where the whole records of the buffer end: after its last separator, or at its end once the
// file has ended. A full buffer without a separator starts a long record.
void find_complete(catalog_scan& scan) {
    const char* base = scan.buffer.get();
    std::size_t whole = scan.end;
    if (!scan.file_ended)
        while (whole > 0 && !is_separator(base[whole - 1])) --whole;
    scan.complete = whole;
    scan.long_record = whole == 0 && scan.end == scan_buffer_size;
}

// Moves the unfinished record to the front and reads more; false after a failed read.
bool refill(catalog_scan& scan) {
    note_header_before(scan, scan.complete);
    drop_front(scan, scan.complete);
    scan.pos = scan.known = scan.complete = scan.mark_free = 0;
    if (!read_more(scan)) return false;
    find_complete(scan);
    return true;
}

// Where the next candidate record holds the needle; with no needle, the next record. The '>'
// passed on the way are noted in mark_free, as if pos were already there.
std::size_t next_candidate(catalog_scan& scan, const search& s) {
    const char* base = scan.buffer.get();
    if (!s.needle.empty()) {
        const char* p = base + scan.pos;
        const char* e = base + scan.complete;
        needle_hit hit = s.high_letters ? scan.passes->find_needle_folded(p, e, s.needle)
                                        : scan.passes->find_needle_marked(p, e, s.needle, true);
        if (hit.mark) scan.mark_free = static_cast<std::size_t>(hit.mark - base) + 1;
        return static_cast<std::size_t>(hit.at - base);
    }
    std::size_t at = scan.pos;
    while (at < scan.complete && is_separator(base[at])) ++at;
    return at;
}

// Takes the matching record at a file offset (its start when `cut`) as found, and moves the
// grouping on past it.
void take_match(catalog_scan& scan, std::int64_t offset, std::string_view text, bool is_header,
                bool cut, found_record& found) {
    found.before = {offset, scan.header_offset, scan.group, scan.in_group};
    found.is_header = is_header;
    found.cut = cut;
    group_key key;
    if (text.size() >= 2) key = {-1, {text[0], text[1]}};
    if (found.is_header) {
        scan.header.assign(text);
        scan.header_cut = cut;
        scan.header_offset = offset;
        key.header_offset = offset;
    } else if (scan.header_offset >= 0 && text.size() >= 2 &&
               std::string_view(scan.header).substr(0, 2) == text.substr(0, 2)) {
        key.header_offset = scan.header_offset;
    }
    found.starts_group = !scan.in_group || !(key == scan.group);
    bool under = key.header_offset >= 0;
    found.header = under ? std::string_view(scan.header) : std::string_view();
    found.header_cut = under && scan.header_cut;
    found.header_offset = under ? scan.header_offset : -1;
    found.text = text;
    scan.group = key;
    scan.in_group = true;
}

// Reads through the long record that starts the buffer, matching it on the way, up to the
// separator after it; the buffer then goes on from there. Ended after a failed read.
scan_step pass_long_record(catalog_scan& scan, const search& s, found_record& found) {
    std::int64_t offset = file_offset(scan, 0);
    record_probe probe;
    probe_start(probe, s);
    std::size_t stop = 0;
    for (;;) {
        const char* base = scan.buffer.get();
        stop = first_separator(base, scan.end);
        probe_take(probe, {base, stop});
        if (stop < scan.end || scan.file_ended) break;
        drop_front(scan, scan.end);
        if (!read_more(scan)) return scan_step::ended;
    }
    scan.pos = scan.known = scan.mark_free = std::min(stop + 1, scan.end);
    find_complete(scan);
    bool is_header = probe_is_header(probe);
    bool cut = probe.trimmed > static_cast<std::int64_t>(probe.head.size());
    if (!probe_matches(probe)) {
        if (is_header) {
            scan.header.assign(probe_text(probe));
            scan.header_cut = cut;
            scan.header_offset = offset;
        }
        return scan_step::pending;
    }
    scan.long_text.assign(probe_text(probe));
    take_match(scan, offset, scan.long_text, is_header, cut, found);
    return scan_step::found;
}

// Reads the record at a file offset, as the field reader gives it, and hands at most `limit`
// characters of it to `take` in pieces; `more` tells whether it goes on past them. Reads nothing
// at or after `size`. Leaves the file where it stopped reading. False when a read fails.
bool copy_record(int fd, std::int64_t offset, std::int64_t size, std::size_t limit,
                 const std::function<void(std::string_view)>& take, bool& more) {
    if (console::sys_lseek(fd, offset, SEEK_SET) < 0) return false;
    static const std::string blank_run(copy_chunk, ' ');
    bool leading = true;
    std::size_t blanks = 0; // blanks not handed on yet: they may be the record's last
    std::size_t handed = 0;
    more = false;
    auto hand = [&](std::string_view part) {
        more = part.size() > limit - handed;
        part = part.substr(0, limit - handed);
        handed += part.size();
        take(part);
    };
    // Takes a stretch of the record that holds no NUL byte.
    auto stretch = [&](std::string_view part) {
        if (leading) part.remove_prefix(std::min(part.size(), part.find_first_not_of(" \t")));
        if (part.empty()) return;
        leading = false;
        std::size_t last = part.find_last_not_of(' ');
        if (last == std::string_view::npos) {
            blanks += part.size();
            return;
        }
        while (blanks > 0 && !more) {
            std::size_t n = std::min(blanks, blank_run.size());
            hand(std::string_view(blank_run).substr(0, n));
            blanks -= n;
        }
        if (!more) hand(part.substr(0, last + 1));
        blanks = part.size() - last - 1;
    };
    std::string chunk(copy_chunk, '\0');
    for (bool ended = false; !ended && !more;) {
        auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, size - offset));
        long got = left > 0 ? console::sys_read(fd, chunk.data(), std::min(chunk.size(), left)) : 0;
        if (got < 0) return false;
        offset += got;
        std::size_t count = static_cast<std::size_t>(got);
        const void* mark = std::memchr(chunk.data(), end_mark, count);
        if (mark) count = static_cast<std::size_t>(static_cast<const char*>(mark) - chunk.data());
        std::size_t stop = first_separator(chunk.data(), count);
        ended = got == 0 || mark || stop < count;
        std::string_view part(chunk.data(), stop);
        for (std::size_t nul; (nul = part.find('\0')) != std::string_view::npos;
             part.remove_prefix(nul + 1))
            stretch(part.substr(0, nul));
        stretch(part);
    }
    return true;
}

// The start of the record at a file offset, as the first pass keeps a long record's start;
// "" when it cannot be read. `cut` tells whether the record goes on.
std::string record_start_at(int fd, std::int64_t offset, std::int64_t size, bool& cut) {
    std::string text;
    if (!copy_record(
            fd, offset, size, record_head_size, [&](std::string_view piece) { text += piece; },
            cut))
        cut = false;
    return text;
}

} // namespace

catalog_scan::~catalog_scan() { scan_close(*this); }

std::string find_catalog() {
    console::host_file file = console::find_host_file("CATALOG.DAT");
    // Two names in other cases and none exact: neither is guessed, and the exact name, which
    // cannot be opened, says so.
    if (file.ambiguous) return "CATALOG.DAT";
    return file.exists ? file.path : std::string();
}

bool scan_open(catalog_scan& scan, const std::string& path, const scan_point& from) {
    scan.passes = &active_scan_passes();
    if (scan.fd < 0) scan.fd = console::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (scan.fd < 0) return false;
    scan.header_cut = false;
    scan.header = from.header_offset >= 0
                      ? record_start_at(scan.fd, from.header_offset, scan.size, scan.header_cut)
                      : std::string();
    if (console::sys_lseek(scan.fd, from.offset, SEEK_SET) < 0) return false;
    scan.read_offset = from.offset;
    if (!scan.buffer) scan.buffer = std::make_unique<char[]>(scan_buffer_size);
    scan.pos = scan.known = scan.complete = scan.end = scan.mark_free = 0;
    scan.long_record = false;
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
        if (scan.long_record) return pass_long_record(scan, s, found);
        if (scan.pos >= scan.complete) {
            if (scan.file_ended) return scan_step::ended;
            return refill(scan) ? scan_step::pending : scan_step::ended;
        }
        std::size_t hit = next_candidate(scan, s);
        if (hit >= scan.complete) {
            scan.pos = scan.complete;
            continue;
        }
        const char* base = scan.buffer.get();
        record_span span = scan.passes->record_around(base, base + hit, base + scan.complete);
        auto first = static_cast<std::size_t>(span.first - base);
        auto last = static_cast<std::size_t>(span.last - base);
        std::string_view text = record_text(span.first, span.last);
        // Only a record with a '>' can be a disk header line.
        record_hints hints{span.mark != nullptr, span.folders, true, span.slash};
        if (!record_matches(s, text, hints)) {
            // The needle pass has looked for '>' only up to the needle.
            if (span.mark != nullptr && span.mark >= base + hit)
                scan.mark_free = static_cast<std::size_t>(span.mark - base) + 1;
            scan.pos = last + 1;
            continue;
        }
        scan.pos = hit;
        note_header_before(scan, first);
        take_match(scan, file_offset(scan, first), text, hints.mark && is_header_record(text), false,
                   found);
        scan.known = last;
        scan.pos = scan.mark_free = last + 1;
        return scan_step::found;
    }
}

bool scan_copy_record(catalog_scan& scan, std::int64_t offset,
                      const std::function<void(std::string_view)>& take) {
    long resume = console::sys_lseek(scan.fd, 0, SEEK_CUR);
    bool more = false;
    bool copied = resume >= 0 && copy_record(scan.fd, offset, scan.size, SIZE_MAX, take, more);
    return console::sys_lseek(scan.fd, resume, SEEK_SET) >= 0 && copied;
}

void scan_close(catalog_scan& scan) {
    if (scan.fd >= 0) console::sys_close(scan.fd);
    scan.fd = -1;
}

} // namespace companions
