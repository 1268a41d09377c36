// The bulk passes over a channel's fields: the search for the first field that starts with a
// prefix, and the count of fields and of marked ones. Each reads as at_eof and read_field in turn
// would, but passes over the plain stretches of the buffer without building each field.
#include "console/channel_internals.h"

#include <bit>

#include "console/field_scan.h"
#include "console/vector_ops.h"

namespace console {

namespace {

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
scan_hit find_flag(const char* p, const char* e, char first, int second, vector_level level) {
#if defined(__SSE2__)
    if (level != vector_level::plain) {
        pair_hit hit = level == vector_level::avx2
                           ? find_pair_plainly_avx2(p, e, first, second)
                           : find_pair_plainly<sse2_ops>(p, e, first, second);
        if (!hit.exact) return {hit.at, false, true};
        p = hit.at;
    }
    const __m128i one = _mm_set1_epi8(first);
    const __m128i two = second < 0 ? _mm_set1_epi8(-1) : _mm_set1_epi8(static_cast<char>(second));
    for (; level != vector_level::plain && e - p >= 16; p += 16) {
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
void skip_plain_fields(channel& c, std::string_view prefix, vector_level level) {
    const char* from = c.buffer.get() + c.begin;
    const char* e = c.buffer.get() + c.end;
    // The byte before the first may have gone with the last buffer, so a line feed there counts
    // as lone (and is_special_byte then never looks before `from`).
    if (from == e || *from == '\n' || is_special_byte(from)) return;
    int second = prefix.size() > 1 ? static_cast<unsigned char>(prefix[1]) : -1;
    const char* stop = nullptr;
    for (const char* p = from + 1; !stop;) {
        scan_hit hit = find_flag(p, e, prefix[0], second, level);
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

// True when the mark can be counted by looking only at the bytes equal to it: it is none of the
// bytes that end, trim or stop a field.
bool mark_stands_alone(std::size_t column, char mark) {
    auto b = static_cast<unsigned char>(mark);
    return column >= 1 && b != ' ' && b != '\t' && b != ',' && b != '\r' && b != '\n' && b != '"' &&
           b != 0 && b != end_mark;
}

// The wide count of a buffer from the channel's place (a field start that is neither special
// nor a line feed, two bytes or more before the end), all or nothing: true when the buffer is
// plain and its fields were counted, the channel left at the first field that runs on.
bool count_whole_buffer(channel& c, field_count& n, vector_level level) {
    if (level == vector_level::plain || !mark_stands_alone(n.column, n.mark)) return false;
    const char* start = c.buffer.get() + c.begin;
    const char* e = c.buffer.get() + c.end;
    buffer_count got{.next = start};
#if defined(__SSE2__)
    bool plain = level == vector_level::avx2
                     ? count_plain_buffer_avx2(start, e, n.column, n.mark, got)
                     : count_plain_buffer<sse2_ops>(start, e, n.column, n.mark, got);
    if (!plain) return false;
#else
    return false; // no level above plain is ever chosen here
#endif
    n.fields += got.fields;
    n.marked += got.marked;
    c.begin = static_cast<std::size_t>(got.next - c.buffer.get());
    return true;
}

// Counts the fields of the buffer that end inside a plain stretch, and leaves the channel at
// the start of the first that does not: one that needs the exact reading, or the last of the
// buffer. Reads nothing.
void count_plain_fields(channel& c, field_count& n, vector_level level) {
    const char* start = c.buffer.get() + c.begin;
    const char* e = c.buffer.get() + c.end;
    // As in skip_plain_fields, a line feed first may be lone. A CR in the last byte is not
    // looked at: whether its LF follows is for the next block to tell.
    if (e - start < 2 || *start == '\n' || is_special_byte(start)) return;
    if (count_whole_buffer(c, n, level)) return;
    const char* limit = e - 1;
    const char* p = start + 1;
    if (*start == ',' || *start == '\r') start = count_plain_field(n, start, start);
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8('\r');
    for (; level != vector_level::plain && limit - p >= 16; p += 16) {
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

// Where the stretch of fields from the channel's place ends that surely do not start with the
// prefix; the channel's place when the prefix does not allow passing over fields.
std::size_t plain_stretch_end(channel& c, std::string_view prefix, vector_level level) {
    std::size_t from = c.begin;
    if (quick_skip_fits(prefix)) skip_plain_fields(c, prefix, level);
    std::size_t stop = c.begin;
    c.begin = from;
    return stop;
}

// The first byte of [from, stop) whose line is not a field as it stands, or stop.
const char* first_misfit_at(const char* from, const char* stop, vector_level level) {
#if defined(__SSE2__)
    if (level == vector_level::avx2) return first_misfit_avx2(from, stop);
    if (level == vector_level::sse2) return first_misfit<sse2_ops>(from, stop);
#endif
    const char* q = from;
    while (q < stop && !misfits(from, q)) ++q;
    return q;
}

// What a copy of fields keeps: where it writes (found at its first line, as write_line finds
// it) and the errors raised before it.
struct field_copy {
    int to;
    channel* out = nullptr;
    long errors = g.errors_raised;
    bool failed() const { return g.errors_raised != errors; }
};

// Adds whole lines to the copy's channel; false when the channel cannot be written or the
// write failed (raised).
bool copy_lines(field_copy& copy, std::string_view lines) {
    if (!copy.out) copy.out = writing_channel(copy.to);
    if (copy.out) add_line(*copy.out, lines);
    return !copy.failed();
}

// Takes the next field and writes it as its own line unless it starts with the prefix; false at
// the end or once an error was raised.
bool copy_next_field(channel& c, std::string_view prefix, field_copy& copy, std::string& text) {
    if (peek_byte(c) < 0) return false;
    take_field(c, text);
    if (copy.failed()) return false;
    if (text.starts_with(prefix)) return true;
    text += "\r\n";
    return copy_lines(copy, text);
}

// Copies a stretch of plain fields up to `stop`, none of which starts with the prefix: the
// lines that are their fields as they stand in one piece, the others field by field. False
// once an error was raised.
bool copy_stretch(channel& c, std::size_t stop, std::string_view prefix, field_copy& copy,
                  vector_level level, std::string& text) {
    while (c.begin < stop) {
        const char* from = c.buffer.get() + c.begin;
        const char* misfit = first_misfit_at(from, c.buffer.get() + stop, level);
        const char* line = misfit;
        while (line > from && line[-1] != '\n') --line;
        if (line > from && !copy_lines(copy, {from, static_cast<std::size_t>(line - from)}))
            return false;
        c.begin = static_cast<std::size_t>(line - c.buffer.get());
        auto past = static_cast<std::size_t>(misfit - c.buffer.get());
        while (c.begin <= past && c.begin < stop)
            if (!copy_next_field(c, prefix, copy, text)) return false;
    }
    return true;
}

} // namespace

// Reads fields until one starts with the prefix: true, with that field in `field` and the
// channel just past it; false at the end, `field` unchanged. The outcome is that of at_eof and
// read_field in turn, except that the first error raised (52, 54, 62 or a read error) ends the
// search with false; stretches of plain fields are passed over without building each field.
bool skip_to_field_starting_with(int channel_number, std::string_view prefix, std::string& field) {
    channel* c = reading_channel(channel_number);
    if (!c) return false;
    bool quick = quick_skip_fits(prefix);
    vector_level level = active_vector_level();
    long errors = g.errors_raised;
    std::string text;
    for (;;) {
        if (quick) skip_plain_fields(*c, prefix, level);
        if (peek_byte(*c) < 0) return false; // at the end, or the read failed and was raised
        take_field(*c, text);
        if (g.errors_raised != errors) return false;
        if (text.starts_with(prefix)) {
            field.swap(text);
            return true;
        }
    }
}

// Writes each field of the input channel that does not start with the prefix to the output
// channel as a line of its own, as at_eof, read_field and write_line in turn would; the first
// error raised ends the copy. Lines that are their field as it stands are copied in stretches.
void copy_fields_without_prefix(int from_channel, int to_channel, std::string_view prefix) {
    channel* c = reading_channel(from_channel);
    if (!c) return;
    field_copy copy{.to = to_channel};
    vector_level level = active_vector_level();
    std::string text;
    do {
        if (!copy_stretch(*c, plain_stretch_end(*c, prefix, level), prefix, copy, level, text))
            return;
    } while (copy_next_field(*c, prefix, copy, text));
}

// Counts the fields left and those marked, as at_eof and read_field in turn would read them
// (see console.h); stretches of plain fields are counted without building each field.
void count_fields(int channel_number, std::size_t column, char mark, long& fields, long& marked) {
    field_count n{.column = column, .mark = mark};
    vector_level level = active_vector_level();
    std::string text;
    for (channel* c = reading_channel(channel_number); c;) {
        count_plain_fields(*c, n, level);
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

} // namespace console
