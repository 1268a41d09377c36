// Reading a channel's file byte by byte and field by field through its 64 KiB buffer (the data
// model is at the top of channels.cpp): the quick case of a field that ends inside the buffer,
// and the general one of a field that crosses it, is quoted, or holds line feeds or NULs.
#include "console/channel_internals.h"

#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace console {

namespace {

constexpr std::size_t kept_scratch = 1 << 20; // a longer field's memory is given back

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

} // namespace

int peek_byte_slowly(channel& c) {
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

void take_field(channel& c, std::string& target) {
    int first = skip_blanks(c);
    if (first < 0 || first == '"' || !take_whole_unquoted(c, target))
        read_field_slowly(c, target, first);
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

} // namespace console
