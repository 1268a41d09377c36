// Numbered channels on sequential text files, read field by field and written line by line.
//
// Data model: g.channels[1..15]. An input channel reads its file in one forward pass through a
// 64 KiB buffer; [begin, end) is what has been read but not yet taken, and `ended` is set for
// good at the physical end or at a byte 26, which stays unread. An output or append channel
// keeps whole lines only: [0, end) of the buffer holds lines not yet written, and file_pos is
// the length of the whole lines the file holds. A write that fails part-way cuts the file back
// to file_pos, so that the file never ends in half a line; the unwritten lines stay pending.
// When even that cut fails (a drive that stops answering), the half line stays; an append that
// later finds a last line without its line end completes it (LF alone after a lone CR, else
// CR LF) before its own first line, so that it never adds an empty line.
//
// Every failure raises its error number as the last step, after the channel has been left in
// a consistent state, because with no trap raise_error ends the program (closing every
// channel) and does not return.
#include "console/console.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace console {

namespace {

constexpr std::size_t buffer_size = 64 * 1024;
constexpr std::size_t append_mark_window = 128; // a byte 26 this near the end is overwritten
constexpr std::size_t kept_scratch = 1 << 20;   // a longer field's memory is given back
constexpr unsigned char end_mark = 26;          // Ctrl+Z: reading stops in front of it

constexpr int end_of_data = -1; // peek_byte: nothing more to read
constexpr int read_failed = -2; // peek_byte: the read failed and its error was raised

// ---------------------------------------------------------------------------------------------
// Finding the bytes that stop a field, sixteen or eight bytes at a time.

constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

// Flags (high bit) at least the bytes of `word` equal to `byte`; the lowest flag is exact.
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
    std::uint64_t x = word ^ (ones * byte);
    return (x - ones) & ~x & highs;
}

// Flags at least the bytes below a blank (control codes); the lowest flag is exact.
constexpr std::uint64_t bytes_below_blank(std::uint64_t word) {
    return (word - ones * 0x20) & ~word & highs;
}

// Index in memory order of the first flagged byte of a word loaded from memory.
int first_flagged(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(flags) / 8;
    return std::countl_zero(flags) / 8;
}

std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

bool stops_unquoted(unsigned char b) {
    return b == ',' || b == '\r' || b == '\n' || b == 0 || b == end_mark;
}

bool stops_quoted(unsigned char b) {
    return b == '"' || b == 0 || b == end_mark;
}

// The first comma, CR, LF, NUL or byte 26 in [p, e), or e. Never fails.
inline const char* find_unquoted_stop(const char* p, const char* e) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: flag control codes and commas, then look at each flagged byte
    // (a tab is flagged but stops nothing).
    const __m128i highest_control = _mm_set1_epi8(0x1F), comma = _mm_set1_epi8(',');
    for (; e - p >= 16; p += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, highest_control), x);
        auto flags = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(x, comma))));
        for (; flags != 0; flags &= flags - 1) {
            const char* q = p + std::countr_zero(flags);
            if (stops_unquoted(static_cast<unsigned char>(*q))) return q;
        }
    }
#endif
    while (e - p >= 8) {
        std::uint64_t word = load_word(p);
        std::uint64_t flags = bytes_below_blank(word) | bytes_equal(word, ',');
        if (!flags) {
            p += 8;
            continue;
        }
        p += first_flagged(flags); // a control code that stops nothing (a tab) is passed over
        if (stops_unquoted(static_cast<unsigned char>(*p))) return p;
        ++p;
    }
    while (p < e && !stops_unquoted(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// The first double quote, NUL or byte 26 in [p, e), or e. Never fails.
const char* find_quoted_stop(const char* p, const char* e) {
    while (e - p >= 8) {
        std::uint64_t word = load_word(p);
        std::uint64_t flags =
            bytes_equal(word, '"') | bytes_equal(word, 0) | bytes_equal(word, end_mark);
        if (flags) return p + first_flagged(flags);
        p += 8;
    }
    while (p < e && !stops_quoted(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Passing over fields that cannot start with a prefix. Where a stretch of the buffer holds no
// NUL, double quote, byte 26 or line feed without a CR before it, every field in it is its raw
// bytes cut at commas and CRs (an LF after a CR going with it), less its leading blanks and
// tabs: a field there can start with the prefix only where the prefix's first bytes are.

// What find_flag found: a byte that needs the exact reading, the second byte of a place where
// the prefix may start (one byte before it), or neither: it stopped at `at`, the end.
struct scan_hit {
    const char* at;
    bool special = false;
    bool pair = false;
};

// True when the byte at p (p[-1] readable) keeps its stretch from being read quickly.
bool is_special_byte(const char* p) {
    auto b = static_cast<unsigned char>(*p);
    return b == 0 || b == '"' || b == end_mark || (b == '\n' && p[-1] != '\r');
}

#if defined(__SSE2__)
// Flags the bytes of x that are special (is_special_byte); `before` holds the sixteen bytes
// one place earlier.
inline __m128i special_bytes(__m128i x, __m128i before) {
    const __m128i nul = _mm_setzero_si128(), quote = _mm_set1_epi8('"');
    const __m128i mark = _mm_set1_epi8(static_cast<char>(end_mark));
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    __m128i lone_lf = _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(x, lf));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, nul), lone_lf),
                        _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, mark)));
}

// The sixteen bytes from p, loaded from any address.
inline __m128i load_block(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// The first byte in [p, e) that is special or ends a pair `first` `second` begun just before
// it (`first` alone when second < 0); p[-1] must be readable. Never fails.
scan_hit find_flag(const char* p, const char* e, char first, int second) {
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(first);
    const __m128i two = second < 0 ? _mm_set1_epi8(-1) : _mm_set1_epi8(static_cast<char>(second));
    for (; e - p >= 16; p += 16) {
        __m128i x = load_block(p);
        __m128i before = load_block(p - 1);
        __m128i special = special_bytes(x, before);
        __m128i second_ok = second < 0 ? two : _mm_cmpeq_epi8(x, two);
        __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(before, one), second_ok);
        auto flags = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(special, pair)));
        if (flags == 0) continue;
        int i = std::countr_zero(flags);
        return {p + i, (static_cast<unsigned>(_mm_movemask_epi8(special)) >> i & 1) != 0, true};
    }
#endif
    for (; p < e; ++p) {
        bool pair = p[-1] == first && (second < 0 || static_cast<unsigned char>(*p) == second);
        if (is_special_byte(p)) return {p, true, pair};
        if (pair) return {p, false, true};
    }
    return {e};
}

// The start of the field that holds the byte at q: just after the last comma, CR or LF before
// q, but not before `from`, a field start.
const char* field_start(const char* from, const char* q) {
    while (q > from && q[-1] != ',' && q[-1] != '\r' && q[-1] != '\n') --q;
    return q;
}

// True when a field starting at `start` has its first character (after blanks and tabs) at q.
bool value_starts_at(const char* start, const char* q) {
    while (start < q && (*start == ' ' || *start == '\t')) ++start;
    return start == q;
}

// True when fields can be passed over by looking for the prefix: it has a first byte that can
// start a field only as itself.
bool quick_skip_fits(std::string_view prefix) {
    if (prefix.empty()) return false;
    auto b = static_cast<unsigned char>(prefix[0]);
    return b != ' ' && b != '\t' && b != ',' && b != '\r' && b != '\n' && b != '"' && b != 0 &&
           b != end_mark;
}

// Passes over the fields of the buffer that surely do not start with the prefix (quick_skip_fits)
// and leaves the channel at the start of the next field that may, or that needs the exact
// reading: one with a special byte, or the last field of the buffer. Reads nothing.
void skip_plain_fields(channel& c, std::string_view prefix) {
    const char* from = c.buffer.get() + c.begin;
    const char* e = c.buffer.get() + c.end;
    // The byte before the first may have gone with the last buffer, so a line feed there counts
    // as lone (and is_special_byte then never looks before `from`).
    if (from == e || *from == '\n' || is_special_byte(from)) return;
    int second = prefix.size() > 1 ? static_cast<unsigned char>(prefix[1]) : -1;
    const char* stop = nullptr;
    for (const char* p = from + 1; !stop;) {
        scan_hit hit = find_flag(p, e, prefix[0], second);
        if (hit.special || !hit.pair) {
            stop = field_start(from, hit.special ? hit.at : hit.at - 1);
        } else {
            const char* start = field_start(from, hit.at - 1);
            if (value_starts_at(start, hit.at - 1)) stop = start;
            p = hit.at + 1;
        }
    }
    c.begin = static_cast<std::size_t>(stop - c.buffer.get());
}

// ---------------------------------------------------------------------------------------------
// Counting fields. In a plain stretch a field ends at each comma and each CR (an LF after the
// CR going with it), so the ends are found sixteen bytes at a time and only each field's mark
// is looked at.

// What a count asks of each field and what it has found so far.
struct field_count {
    std::size_t column; // 1-based; 0: no field is marked
    char mark;
    long fields = 0;
    long marked = 0;
};

// True when the field as read_field gives it has the mark as the last of its first `column`
// characters.
bool text_marked(std::string_view text, std::size_t column, char mark) {
    std::string_view head = text.substr(0, column);
    return !head.empty() && head.back() == mark;
}

// Counts the field of a plain stretch that runs from `start` to the comma or CR at q (q[1]
// readable), trimmed as read_field trims it; the start of the next field. A CR with a NUL
// after it is left for the exact reading (start returned), which drops NULs before an LF.
inline const char* count_plain_field(field_count& n, const char* start, const char* q) {
    if (*q == '\r' && q[1] == 0) return start; // the NUL is special: the scan stops there
    const char* first = start;
    while (first < q && (*first == ' ' || *first == '\t')) ++first;
    const char* last = q;
    while (last > first && last[-1] == ' ') --last;
    ++n.fields;
    if (text_marked({first, static_cast<std::size_t>(last - first)}, n.column, n.mark)) ++n.marked;
    return q + (*q == '\r' && q[1] == '\n' ? 2 : 1);
}

// Counts the fields of the buffer that end inside a plain stretch, and leaves the channel at
// the start of the first that does not: one that needs the exact reading, or the last of the
// buffer. Reads nothing.
void count_plain_fields(channel& c, field_count& n) {
    const char* start = c.buffer.get() + c.begin;
    const char* e = c.buffer.get() + c.end;
    // As in skip_plain_fields, a line feed first may be lone. A CR in the last byte is not
    // looked at: whether its LF follows is for the next block to tell.
    if (e - start < 2 || *start == '\n' || is_special_byte(start)) return;
    const char* limit = e - 1;
    const char* p = start + 1;
    if (*start == ',' || *start == '\r') start = count_plain_field(n, start, start);
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8('\r');
    for (; limit - p >= 16; p += 16) {
        __m128i x = load_block(p);
        auto special =
            static_cast<unsigned>(_mm_movemask_epi8(special_bytes(x, load_block(p - 1))));
        auto ends = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, comma), _mm_cmpeq_epi8(x, cr))));
        if (special != 0) ends &= (1u << std::countr_zero(special)) - 1;
        for (; ends != 0; ends &= ends - 1)
            start = count_plain_field(n, start, p + std::countr_zero(ends));
        if (special != 0) {
            c.begin = static_cast<std::size_t>(start - c.buffer.get());
            return;
        }
    }
#endif
    for (; p < limit && !is_special_byte(p); ++p)
        if (*p == ',' || *p == '\r') start = count_plain_field(n, start, p);
    c.begin = static_cast<std::size_t>(start - c.buffer.get());
}

// ---------------------------------------------------------------------------------------------
// The channel table.

bool channel_in_range(int number) {
    return number >= 1 && number <= max_channels;
}

// The open channel with that number; null after raising 52.
channel* open_channel(int number) {
    if (!channel_in_range(number) || !g.channels[number].open) {
        raise_error(err_bad_file_number);
        return nullptr;
    }
    return &g.channels[number];
}

// Raises 52 or 54 for a channel that cannot be read; null.
[[gnu::noinline]] channel* refuse_reading(int number) {
    if (open_channel(number)) raise_error(err_bad_file_mode); // else open_channel raised 52
    return nullptr;
}

// The open input channel with that number; null after raising 52 or 54. Inline: every field
// read passes here twice (at_eof, then read_field).
inline channel* reading_channel(int number) {
    if (channel_in_range(number)) {
        channel& c = g.channels[number];
        if (c.open && c.mode == file_mode::input) return &c;
    }
    return refuse_reading(number);
}

// The open output or append channel with that number; null after raising 52 or 54.
channel* writing_channel(int number) {
    channel* c = open_channel(number);
    if (c && c->mode == file_mode::input) {
        raise_error(err_bad_file_mode);
        return nullptr;
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// Reading.

// Reads the next block of the file; false after raising the read's error.
bool refill(channel& c) {
    long n = sys_read(c.fd, c.buffer.get(), buffer_size);
    if (n < 0) {
        raise_error(error_from_errno(errno, err_device_io));
        return false;
    }
    c.begin = 0;
    c.end = static_cast<std::size_t>(n);
    if (n == 0) c.ended = true;
    return true;
}

// peek_byte when the buffer is empty or starts with a NUL or a byte 26.
[[gnu::noinline]] int peek_byte_slowly(channel& c) {
    for (;;) {
        if (c.ended) return end_of_data;
        if (c.begin == c.end) {
            if (!refill(c)) return read_failed;
            continue;
        }
        unsigned char b = static_cast<unsigned char>(c.buffer[c.begin]);
        if (b == end_mark) {
            c.ended = true;
            return end_of_data;
        }
        if (b != 0) return b;
        ++c.begin;
    }
}

// The next byte without taking it, NUL bytes dropped; end_of_data at the end or in front of
// a byte 26; read_failed after raising the read's error. Once `ended` is set the buffer is
// empty or starts with the byte 26, so the quick test below never reads past the end.
inline int peek_byte(channel& c) {
    if (c.begin < c.end) {
        unsigned char b = static_cast<unsigned char>(c.buffer[c.begin]);
        if (b != 0 && b != end_mark) return b;
    }
    return peek_byte_slowly(c);
}

// Takes blanks; the byte after them as peek_byte gives it.
int skip_blanks(channel& c) {
    int b;
    while ((b = peek_byte(c)) == ' ') ++c.begin;
    return b;
}

// Takes a line feed that follows a carriage return just taken; false when the read failed.
bool take_line_feed(channel& c) {
    int b = peek_byte(c);
    if (b == '\n') ++c.begin;
    return b != read_failed;
}

// Appends bytes of an unquoted field, dropping blanks and tabs in front of its first character.
void append_unquoted(std::string& text, const char* p, const char* e) {
    if (text.empty())
        while (p < e && (*p == ' ' || *p == '\t')) ++p;
    text.append(p, e);
}

// Moves a finished field into the target and trims the scratch if it grew large.
void deliver(channel& c, std::string& target) {
    target.swap(c.scratch);
    c.scratch.clear();
    if (c.scratch.capacity() > kept_scratch) c.scratch.shrink_to_fit();
}

// The common case: a field that ends at a comma or a CR LF inside the buffer goes straight
// into the target. False when the field needs the general path.
bool take_whole_unquoted(channel& c, std::string& target) {
    const char* p = c.buffer.get() + c.begin;
    const char* e = c.buffer.get() + c.end;
    const char* stop = find_unquoted_stop(p, e);
    bool crlf_inside = stop + 1 < e && *stop == '\r' && stop[1] != 0;
    if (stop == e || (*stop != ',' && !crlf_inside)) return false;
    const char* first = p;
    while (first < stop && (*first == ' ' || *first == '\t')) ++first;
    const char* last = stop;
    while (last > first && last[-1] == ' ') --last;
    // A plain copy into the target's own memory: fields of a file tend to have one length.
    auto length = static_cast<std::size_t>(last - first);
    if (target.size() != length) target.resize(length);
    std::memcpy(target.data(), first, length);
    c.begin = static_cast<std::size_t>(stop - c.buffer.get()) + 1;
    if (crlf_inside && stop[1] == '\n') ++c.begin;
    return true;
}

// An unquoted field up to a comma, a CR (with its LF), the end or a byte 26; line feeds and
// NULs are dropped, and so is a CR right after line feeds. Target unchanged when a read fails.
void read_unquoted(channel& c, std::string& target) {
    std::string& text = c.scratch;
    text.clear();
    for (bool after_line_feed = false;;) {
        int b = peek_byte(c); // refills, drops NULs, stops at the end
        if (b == read_failed) return;
        if (b == end_of_data) break;
        if (b == '\r' && after_line_feed) {
            ++c.begin;
            after_line_feed = false;
            continue;
        }
        const char* p = c.buffer.get() + c.begin;
        const char* stop = find_unquoted_stop(p, c.buffer.get() + c.end);
        append_unquoted(text, p, stop);
        c.begin = static_cast<std::size_t>(stop - c.buffer.get());
        if (stop != p) after_line_feed = false;
        if (c.begin == c.end) continue;
        if (*stop == '\n') after_line_feed = true;
        if (*stop == '\n' || *stop == 0) {
            ++c.begin;
            continue;
        }
        if (*stop == end_mark) continue; // peek_byte marks the end
        ++c.begin;                       // the comma or CR that ends the field
        if (*stop == '\r' && !take_line_feed(c)) return;
        break;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    deliver(c, target);
}

// Takes the comma or CR LF that ends a field after its trailing blanks; other bytes stay.
// False when a read failed.
bool take_field_end(channel& c) {
    int b = skip_blanks(c);
    if (b == read_failed) return false;
    if (b != ',' && b != '\r') return true;
    ++c.begin;
    return b == ',' || take_line_feed(c);
}

// A quoted field after its opening quote: everything up to the closing quote (or the end),
// NULs dropped, then the end of the field. Target unchanged when a read fails.
void read_quoted(channel& c, std::string& target) {
    std::string& text = c.scratch;
    text.clear();
    for (;;) {
        int b = peek_byte(c);
        if (b == read_failed) return;
        if (b == end_of_data) break;
        const char* p = c.buffer.get() + c.begin;
        const char* stop = find_quoted_stop(p, c.buffer.get() + c.end);
        text.append(p, stop);
        c.begin = static_cast<std::size_t>(stop - c.buffer.get());
        if (c.begin == c.end || *stop != '"') continue; // NULs and byte 26: peek_byte
        ++c.begin;
        if (!take_field_end(c)) return;
        break;
    }
    deliver(c, target);
}

// read_field past its quick case: after a failed read, at the end (62), a quoted field, or an
// unquoted one that crosses the buffer or holds line feeds or NULs.
[[gnu::noinline]] void read_field_slowly(channel& c, std::string& target, int first) {
    if (first == read_failed) return;
    if (first == end_of_data) {
        raise_error(err_input_past_end);
        return;
    }
    if (first != '"') {
        read_unquoted(c, target);
        return;
    }
    ++c.begin;
    read_quoted(c, target);
}

// The next field of an input channel, as read_field takes it. Inline: it is every field's path.
inline void take_field(channel& c, std::string& target) {
    int first = skip_blanks(c);
    if (first < 0 || first == '"' || !take_whole_unquoted(c, target))
        read_field_slowly(c, target, first);
}

// A numeric field's text: up to a blank, comma or CR, NULs and line feeds dropped, then the
// end of the field. False when a read failed.
bool read_number_text(channel& c, std::string& text) {
    text.clear();
    for (int b; (b = peek_byte(c)) != end_of_data;) {
        if (b == read_failed) return false;
        if (b == ' ' || b == ',' || b == '\r') break;
        ++c.begin;
        if (b == '\n' || (text.empty() && b == '\t')) continue;
        text.push_back(static_cast<char>(b));
    }
    return take_field_end(c);
}

// ---------------------------------------------------------------------------------------------
// Writing.

// Cuts what follows the last whole line and puts the file position there; false (errno set)
// when either call fails.
bool cut_stale_tail(channel& c) {
    if (sys_ftruncate(c.fd, c.file_pos) < 0) return false;
    if (sys_lseek(c.fd, c.file_pos, SEEK_SET) < 0) return false;
    c.stale_tail = false;
    return true;
}

// Writes whole lines after the file's last whole line; on failure the file is cut back to its
// last whole line. Returns 0, or the error number to raise.
int try_write_lines(channel& c, const char* bytes, std::size_t count) {
    if (c.stale_tail && !cut_stale_tail(c)) return error_from_errno(errno, err_device_io);
    std::string ended_first;
    if (!c.missing_end.empty()) {
        // The first new line must not be glued onto a last line that has no line end.
        ended_first.reserve(count + 2);
        ended_first.append(c.missing_end).append(bytes, count);
        bytes = ended_first.data();
        count = ended_first.size();
    }
    if (sys_write(c.fd, bytes, count) < 0) {
        int error = errno;
        c.stale_tail = true;
        cut_stale_tail(c); // if this fails too, the next write tries again
        return error_from_errno(error, err_device_io);
    }
    c.file_pos += static_cast<std::int64_t>(count);
    c.missing_end = {};
    return 0;
}

// Writes the pending lines; they stay pending when that fails. Returns 0 or the error number.
int try_flush(channel& c) {
    if (c.end == 0) return 0;
    int error = try_write_lines(c, c.buffer.get(), c.end);
    if (error == 0) c.end = 0;
    return error;
}

// Adds one whole line (CR LF included), flushing first when it does not fit; a line longer
// than the buffer is written at once. When a write fails its error is raised and the line is
// not added.
void add_line(channel& c, std::string_view line) {
    if (c.end + line.size() > buffer_size) {
        int error = try_flush(c);
        if (error == 0 && line.size() > buffer_size)
            error = try_write_lines(c, line.data(), line.size());
        if (error != 0) raise_error(error);
        if (error != 0 || line.size() > buffer_size) return;
    }
    std::memcpy(c.buffer.get() + c.end, line.data(), line.size());
    c.end += line.size();
}

// Printable characters since the last carriage return of the line being built.
int line_column(std::string_view line) {
    std::size_t cr = line.rfind('\r');
    std::string_view tail = cr == std::string_view::npos ? line : line.substr(cr + 1);
    return static_cast<int>(std::count_if(
        tail.begin(), tail.end(), [](char ch) { return static_cast<unsigned char>(ch) >= ' '; }));
}

// Appends one print-list item as a file writes it: tab items belong to the screen only.
void append_item(std::string& line, const print_item& item) {
    switch (item.kind) {
    case item_kind::text:
        line.append(item.text);
        break;
    case item_kind::zone:
        line.append(static_cast<std::size_t>(zone_blanks(line_column(line))), ' ');
        break;
    case item_kind::tab:
        break;
    default:
        line += item_text(item);
    }
}

// ---------------------------------------------------------------------------------------------
// Opening.

struct open_target {
    std::string path;       // the file the name stands for (find_host_file)
    bool ambiguous = false; // several matches in other cases and none exact
    bool link = false;      // the entry is a symbolic link
    bool exists = false;    // the file is there (for a link: the file it points at)
    struct ::stat info {};  // when it exists: the file's own
    int stat_error = 0;     // errno of a failed look-up other than for a missing file
};

// True when the name (any case) starts with a device name and its colon.
bool names_device(std::string_view name) {
    constexpr std::string_view devices[] = {
        "KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:", "PIPE:"};
    for (std::string_view device : devices) {
        if (name.size() < device.size()) continue;
        if (std::equal(device.begin(), device.end(), name.begin(), [](char d, char n) {
                return d == (n >= 'a' && n <= 'z' ? n - 'a' + 'A' : n);
            }))
            return true;
    }
    return false;
}

// Finds the file a name stands for, following a symbolic link. Never raises.
open_target find_target(std::string_view name) {
    host_file f = find_host_file(name);
    open_target t{.path = f.path, .ambiguous = f.ambiguous, .stat_error = f.error};
    if (!f.exists) return t;
    t.link = S_ISLNK(f.info.st_mode);
    t.info = f.info;
    if (!t.link || sys_stat(t.path.c_str(), &t.info) == 0)
        t.exists = true;
    else if (errno != ENOENT)
        t.stat_error = errno;
    return t;
}

// True when an output open puts a new file in place of a symbolic link of the data folder
// rather than emptying the file it points at (open_in_place_of_link): scratch files are never
// written through a link. A link to a device or FIFO is refused as the device would be.
bool replaces_link(const open_target& t, file_mode mode) {
    return mode == file_mode::output && t.link && is_bare_name(t.path) &&
           (!t.exists || S_ISREG(t.info.st_mode));
}

// True when another open channel has the file: the same device and inode, or, for a file
// that does not exist (any more), the same name.
bool open_elsewhere(const open_target& t) {
    for (int n = 1; n <= max_channels; ++n) {
        const channel& other = g.channels[n];
        if (!other.open) continue;
        if (t.exists ? other.dev == static_cast<std::uint64_t>(t.info.st_dev) &&
                           other.ino == static_cast<std::uint64_t>(t.info.st_ino)
                     : other.name == t.path)
            return true;
    }
    return false;
}

// The error for an input open of a missing file: 76 when a folder of its path is missing too.
int missing_file_error(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return err_file_not_found;
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct ::stat info;
    return sys_stat(folder.c_str(), &info) == 0 ? err_file_not_found : err_path_not_found;
}

// The error that stops the open before any file is touched, or 0. A data file is a regular
// file: a folder, a FIFO or a device is refused (75) before an open could wait on it, and so
// is writing a read-only file.
int refusal(std::string_view name, int number, file_mode mode, open_target& t) {
    if (!channel_in_range(number)) return err_bad_file_number;
    if (g.channels[number].open) return err_file_already_open;
    if (name.empty() || name.find('\0') != std::string_view::npos) return err_bad_file_name;
    if (names_device(name)) return err_device_unavailable;
    // A drive with nothing after it ("A:", or ":" alone) names no file.
    if (name.back() == ':' && name.size() <= 2) return err_bad_file_name;
    t = find_target(name);
    if (t.ambiguous) return err_bad_file_name;
    // Checked before the open, so that an output open cannot empty a file in use.
    if (mode != file_mode::input && open_elsewhere(t)) return err_file_already_open;
    if (replaces_link(t, mode)) return 0; // whatever the link points at is left alone
    if (t.stat_error != 0) return error_from_errno(t.stat_error, err_device_io);
    if (t.exists && !S_ISREG(t.info.st_mode)) return err_path_file_access;
    if (t.exists && mode != file_mode::input && is_read_only(t.info)) return err_path_file_access;
    if (!t.exists && mode == file_mode::input) return missing_file_error(t.path);
    return 0;
}

int open_flags(file_mode mode) {
    switch (mode) {
    case file_mode::input:
        return O_RDONLY | O_CLOEXEC;
    case file_mode::output:
        return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    case file_mode::append:
        return O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC; // every write at the end as it is then
    }
    return O_RDONLY;
}

// Reads exactly `count` bytes at the current position; false (errno set) when it cannot.
bool read_exactly(int fd, char* bytes, std::size_t count) {
    while (count > 0) {
        long n = sys_read(fd, bytes, count);
        if (n <= 0) {
            if (n == 0) errno = EIO; // the file shrank under us
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Finds an append channel's writing place: the first byte 26 among the last 128 bytes (cut off
// at the first write, so that the writes, which all go to the file's end, start there), else
// the end; notes what a last line there lacks of its line end. False (errno set) when a call
// fails.
bool find_append_start(channel& c) {
    long size = sys_lseek(c.fd, 0, SEEK_END);
    if (size < 0) return false;
    c.file_pos = size;
    std::size_t window = std::min<std::size_t>(append_mark_window, static_cast<std::size_t>(size));
    if (window == 0) return true;
    char tail[append_mark_window];
    if (sys_lseek(c.fd, size - static_cast<long>(window), SEEK_SET) < 0) return false;
    if (!read_exactly(c.fd, tail, window)) return false;
    const void* mark = std::memchr(tail, end_mark, window);
    std::size_t place =
        mark ? static_cast<std::size_t>(static_cast<const char*>(mark) - tail) : window;
    char last = place > 0 ? tail[place - 1] : '\n';
    c.missing_end = last == '\n' ? "" : last == '\r' ? "\n" : "\r\n";
    if (!mark) return true;
    c.file_pos = size - static_cast<long>(window) + static_cast<long>(place);
    c.stale_tail = true;
    return true;
}

constexpr int name_in_use = -1; // try_open: an exclusive create found the name taken

// Opens the file without waiting: a FIFO or a device put in place of a data file after the
// look-up fails or is refused once open, it is never waited on. An output open of a bare name
// creates a file in place of a symbolic link (open_in_place_of_link). The descriptor, or -1.
int open_descriptor(const open_target& t, file_mode mode, int flags) {
    flags |= O_NONBLOCK;
    if (mode == file_mode::output && !(flags & O_EXCL) && is_bare_name(t.path))
        return open_in_place_of_link(t.path.c_str(), flags);
    return sys_open(t.path.c_str(), flags);
}

// The error number of a failed open.
int open_error(int error, const open_target& t, file_mode mode) {
    if (error == ENOENT && mode == file_mode::input) return missing_file_error(t.path);
    // A FIFO without a reader, or a link or file that took the name after the look-up.
    if (error == ENXIO || error == ELOOP || error == EEXIST) return err_path_file_access;
    return error_from_errno(error, mode == file_mode::input ? err_device_io : err_path_not_found);
}

// Opens the file on the channel's descriptor and sets the channel up; 0 or the error number
// (the descriptor closed again, and a file that an exclusive create made removed), or
// name_in_use. What turns out not to be a regular file is refused (75).
int try_open(channel& c, const open_target& t, file_mode mode, int flags) {
    int fd = open_descriptor(t, mode, flags);
    if (fd < 0 && errno == EEXIST && (flags & O_EXCL)) return name_in_use;
    if (fd < 0) return open_error(errno, t, mode);
    c = channel{};
    c.fd = fd;
    struct ::stat info;
    bool ready = sys_fstat(fd, &info) == 0;
    if (ready && !S_ISREG(info.st_mode)) {
        sys_close(fd);
        c = channel{};
        return err_path_file_access;
    }
    ready = ready && (mode != file_mode::append || find_append_start(c));
    if (!ready) {
        int error = errno;
        sys_close(fd);
        if (flags & O_EXCL) ::unlink(t.path.c_str()); // nothing else can hold it: it is new
        c = channel{};
        return error_from_errno(error, err_device_io);
    }
    c.mode = mode;
    c.name = t.path;
    c.dev = static_cast<std::uint64_t>(info.st_dev);
    c.ino = static_cast<std::uint64_t>(info.st_ino);
    c.buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    c.open = true;
    return 0;
}

} // namespace

// Opens the channel on the file for input, output (emptied, or made anew in place of a link)
// or append. Raises 52, 53, 55, 64, 68, 75, 76 or the error of the system; the channel then
// stays closed.
void open_file(std::string_view name, int channel_number, file_mode mode) {
    open_target t;
    int error = refusal(name, channel_number, mode, t);
    if (error == 0) error = try_open(g.channels[channel_number], t, mode, open_flags(mode));
    if (error != 0) raise_error(error);
}

// Creates the file and opens the channel on it for output. Anything that already has the name
// (in any case: a file, a folder) is left alone and answers name_taken, with nothing raised;
// another failure is raised as open_file raises it and answers failed, the channel closed.
create_result create_file(std::string_view name, int channel_number) {
    open_target t;
    int error = refusal(name, channel_number, file_mode::output, t);
    if (t.exists || t.link || t.ambiguous) return create_result::name_taken;
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    if (error == 0) error = try_open(g.channels[channel_number], t, file_mode::output, flags);
    if (error == name_in_use) return create_result::name_taken;
    if (error == 0) return create_result::created;
    raise_error(error);
    return create_result::failed;
}

// Writes what is pending and closes the channel; a channel not open is ignored. When the
// write fails the pending lines are dropped (the file keeps its whole lines), the channel is
// closed anyway, and the error is raised; 52 for a number out of range.
void close_file(int channel_number) {
    if (!channel_in_range(channel_number)) {
        raise_error(err_bad_file_number);
        return;
    }
    channel& c = g.channels[channel_number];
    if (!c.open) return;
    int error = c.mode == file_mode::input ? 0 : try_flush(c);
    bool closed = sys_close(c.fd) == 0;
    if (error == 0 && !closed && c.mode != file_mode::input)
        error = error_from_errno(errno, err_device_io);
    c = channel{};
    if (error != 0) raise_error(error);
}

// Writes what is pending and has the system put the file on the disk itself, so that it
// survives a power loss from then on; raises the failure (52 or 54 for a channel that is not
// an open output or append channel).
void sync_file(int channel_number) {
    channel* c = writing_channel(channel_number);
    if (!c) return;
    int error = try_flush(*c);
    if (error == 0 && sys_fsync(c->fd) != 0) error = error_from_errno(errno, err_device_io);
    if (error != 0) raise_error(error);
}

// Closes every open channel, then the printer; each failure is raised on its own.
void close_all_files() {
    for (int n = 1; n <= max_channels; ++n)
        if (g.channels[n].open) close_file(n);
    close_printer();
}

// True when nothing but a byte 26 or the end is left; nothing is taken. Raises 52 or 54 (or
// a read error) and then answers true.
bool at_eof(int channel_number) {
    channel* c = reading_channel(channel_number);
    return !c || peek_byte(*c) < 0;
}

// The next text field, quoted or not. Raises 52, 54, 62 when only blanks are left, or a read
// error; the target is then unchanged.
void read_field(int channel_number, std::string& target) {
    channel* c = reading_channel(channel_number);
    if (c) take_field(*c, target);
}

// Reads fields until one starts with the prefix: true, with that field in `field` and the
// channel just past it; false at the end, `field` unchanged. The outcome is that of at_eof and
// read_field in turn, except that the first error raised (52, 54, 62 or a read error) ends the
// search with false; stretches of plain fields are passed over without building each field.
bool skip_to_field_starting_with(int channel_number, std::string_view prefix, std::string& field) {
    channel* c = reading_channel(channel_number);
    if (!c) return false;
    bool quick = quick_skip_fits(prefix);
    long errors = g.errors_raised;
    std::string text;
    for (;;) {
        if (quick) skip_plain_fields(*c, prefix);
        if (peek_byte(*c) < 0) return false; // at the end, or the read failed and was raised
        take_field(*c, text);
        if (g.errors_raised != errors) return false;
        if (text.starts_with(prefix)) {
            field.swap(text);
            return true;
        }
    }
}

// Counts the fields left and those marked, as at_eof and read_field in turn would read them
// (see console.h); stretches of plain fields are counted without building each field.
void count_fields(int channel_number, std::size_t column, char mark, long& fields, long& marked) {
    field_count n{.column = column, .mark = mark};
    std::string text;
    for (channel* c = reading_channel(channel_number); c;) {
        count_plain_fields(*c, n);
        if (peek_byte(*c) < 0) break; // at the end, or the read failed and was raised
        long errors = g.errors_raised;
        take_field(*c, text);
        if (g.errors_raised != errors) {
            // The field is not counted. A trap may have closed the channel: look again.
            c = reading_channel(channel_number);
            continue;
        }
        ++n.fields;
        if (text_marked(text, column, mark)) ++n.marked;
    }
    fields = n.fields;
    marked = n.marked;
}

// The next numeric field as a single-precision number. Raises 52, 54, 62 or a read error;
// the target is then unchanged.
void read_number(int channel_number, float& target) {
    channel* c = reading_channel(channel_number);
    if (!c) return;
    int b = skip_blanks(*c);
    if (b == read_failed) return;
    if (b == end_of_data) {
        raise_error(err_input_past_end);
        return;
    }
    if (read_number_text(*c, c->scratch)) target = parse_number(c->scratch);
}

// Writes the print list and CR LF as one whole line. Raises 52, 54, or the write's error (61
// when the disk is full), and then nothing of the line is written.
void write_line(int channel_number, print_list items) {
    channel* c = writing_channel(channel_number);
    if (!c) return;
    std::string& line = c->scratch;
    line.clear();
    for (const print_item& item : items) append_item(line, item);
    line += "\r\n";
    add_line(*c, line);
}

// Writes each text between double quotes, separated by commas, then CR LF, as one whole line.
// Raises as write_line does.
void write_quoted_record(int channel_number, std::initializer_list<std::string_view> texts) {
    channel* c = writing_channel(channel_number);
    if (!c) return;
    std::string& line = c->scratch;
    line.clear();
    for (std::string_view text : texts) {
        if (!line.empty()) line += ',';
        line += '"';
        line += text;
        line += '"';
    }
    line += "\r\n";
    add_line(*c, line);
}

} // namespace console
