// The wide passes of field_passes.cpp, written once for any vector width. Each TU that includes
// this supplies `V`, the operations on one block of V::width bytes (SSE2 in field_passes.cpp,
// AVX2 in field_scan_avx2.cpp, compiled for that instruction set), and gets its own copy of the
// templates (an anonymous namespace): nothing built for AVX2 can be linked into a path that runs
// without it.
//
// Both passes read a stretch only while it is plain: no NUL, double quote, byte 26 or line feed
// without a CR before it (is_special_byte). They do not say where such a byte is; the caller
// then takes the exact path from the place it gives.
//
// V provides: reg; width; load(p); set1(byte); eq(a, b); either(a, b) (or); both(a, b) (and);
// but_not(a, b) (a and not b); mask(r) (one bit a byte); none(r); minus(a, b) (bytewise);
// zero(); sum_bytes(r) (the sum of the bytes as counters).
#pragma once

#include <cstddef>
#include <cstdint>

namespace console {

// What find_pair_plainly found: the second byte of a pair with only plain bytes up to it, or,
// with exact set, the place from which the exact scan must go on.
struct pair_hit {
    const char* at;
    bool exact;
};

// What count_plain_buffer found in a plain buffer.
struct buffer_count {
    long fields = 0;  // fields that end in it (at a comma or a CR)
    long marked = 0;  // among them, those marked
    const char* next; // the start of the first field that does not end in it
};

pair_hit find_pair_plainly_avx2(const char* p, const char* e, char first, int second);
const char* first_misfit_avx2(const char* from, const char* stop);
bool count_plain_buffer_avx2(const char* start, const char* e, std::size_t column, char mark,
                             buffer_count& n);

namespace {

// The constants of special_bytes, made once for a whole pass.
template <typename V> struct special_set { typename V::reg lf, cr, quote, mark; };

template <typename V> special_set<V> special_constants() {
    return {V::set1('\n'), V::set1('\r'), V::set1('"'), V::set1(26)};
}

// The bytes of x that are special; `before` holds the bytes one place earlier.
template <typename V>
typename V::reg special_bytes(typename V::reg x, typename V::reg before, typename V::reg lf,
                              typename V::reg cr, typename V::reg quote, typename V::reg mark) {
    typename V::reg lone_lf = V::but_not(V::eq(x, lf), V::eq(before, cr));
    return V::either(V::either(V::eq(x, V::zero()), lone_lf),
                     V::either(V::eq(x, quote), V::eq(x, mark)));
}

// The first place in [p, e) (p[-1] readable) where `first` `second` ends (`first` alone when
// second < 0), when every byte up to the end of its block is plain; else exact from the block
// that holds a special byte, or from the last part block. Never fails.
template <typename V>
pair_hit find_pair_plainly(const char* p, const char* e, char first, int second) {
    using reg = typename V::reg;
    const reg one = V::set1(first), two = V::set1(static_cast<char>(second));
    // Plain variables, not a structured binding: older compilers cannot capture those.
    const special_set<V> specials = special_constants<V>();
    const reg lf = specials.lf, cr = specials.cr, quote = specials.quote, end_mark = specials.mark;
    // Two blocks are passed over at once when neither has a pair or a special byte.
    auto flags = [&](const char* at) {
        reg x = V::load(at), before = V::load(at - 1);
        reg pair = V::eq(before, one);
        if (second >= 0) pair = V::both(pair, V::eq(x, two));
        return V::either(pair, special_bytes<V>(x, before, lf, cr, quote, end_mark));
    };
    while (e - p >= 2 * V::width && V::none(V::either(flags(p), flags(p + V::width))))
        p += 2 * V::width;
    for (; e - p >= V::width; p += V::width) {
        reg x = V::load(p), before = V::load(p - 1);
        reg pair = V::eq(before, one);
        if (second >= 0) pair = V::both(pair, V::eq(x, two));
        reg special = special_bytes<V>(x, before, lf, cr, quote, end_mark);
        if (V::none(V::either(pair, special))) continue;
        if (!V::none(special)) return {p, true};
        return {p + __builtin_ctz(V::mask(pair)), false};
    }
    return {p, true};
}

// The start of the field that holds the byte at q: just after the last comma, CR or LF before
// it, but not before `start`, a field start.
template <typename V> const char* field_start_of(const char* start, const char* q) {
    using reg = typename V::reg;
    for (; q - start >= V::width; q -= V::width) {
        reg x = V::load(q - V::width);
        unsigned ends = V::mask(V::either(
            V::either(V::eq(x, V::set1(',')), V::eq(x, V::set1('\r'))), V::eq(x, V::set1('\n'))));
        if (ends != 0) return q - V::width + (32 - __builtin_clz(ends));
    }
    while (q > start && q[-1] != ',' && q[-1] != '\r' && q[-1] != '\n') --q;
    return q;
}

// Counts the field whose mark is at q when the mark makes it marked (see text_marked), in a
// plain stretch from `start` (a field start) where the field ends at a comma or CR.
template <typename V>
void count_mark(const char* start, const char* q, std::size_t column, long& marked) {
    const char* field = field_start_of<V>(start, q);
    while (*field == ' ' || *field == '\t') ++field; // stops at the mark at the latest
    auto place = static_cast<std::size_t>(q - field) + 1;
    if (place == column) {
        ++marked;
    } else if (place < column) {
        // Marked when only blanks, which are trimmed, follow the mark.
        const char* after = q + 1;
        while (*after == ' ') ++after;
        if (*after == ',' || *after == '\r') ++marked;
    }
}

// Counts the fields that end in [start, e - 1) when they are plain; false, with nothing counted,
// when they are not. `start` is a field start that is neither special nor a line feed;
// e - start >= 2; the mark is not blank, tab, comma, CR, LF or special, and column >= 1.
template <typename V>
bool count_plain_buffer(const char* start, const char* e, std::size_t column, char mark,
                        buffer_count& n) {
    using reg = typename V::reg;
    // The last field end; a CR in the last byte waits for the next buffer to show its LF.
    const char* last_end = e - 2;
    while (last_end > start && *last_end != ',' && *last_end != '\r') --last_end;
    if (*last_end != ',' && *last_end != '\r') return true;  // the only field runs on
    if (*last_end == '\r' && last_end[1] == 0) return false; // read_field drops the NUL
    const char* stop = last_end + 1; // every byte of a field counted is in [start, stop)
    // Plain variables, not a structured binding: older compilers cannot capture those.
    const special_set<V> specials = special_constants<V>();
    const reg lf = specials.lf, cr = specials.cr, quote = specials.quote, end_mark = specials.mark;
    const reg comma = V::set1(','), marks = V::set1(mark);
    long marked = 0;
    std::uint64_t ends = *start == ',' || *start == '\r';
    if (*start == mark) count_mark<V>(start, start, column, marked);
    const char* p = start + 1;
    // Rounds of up to 255 blocks, so that no byte counter wraps. The marks are looked at after
    // each round: a call inside it would push the constants out of the registers.
    constexpr int group = 2;                    // blocks tested together
    constexpr int round_groups = 255 / group;   // no byte counter can wrap in a round
    unsigned found[round_groups * group];       // the marks of a block that has some
    const char* found_at[round_groups * group]; // that block
    while (stop - p >= group * V::width) {
        std::ptrdiff_t left = (stop - p) / (group * V::width);
        int groups = left < round_groups ? static_cast<int>(left) : round_groups;
        reg counters = V::zero(); // one per byte lane
        reg special = V::zero();  // a buffer with one is not counted here: tested once a round
        int with_marks = 0;
        for (int g = 0; g < groups; ++g, p += group * V::width) {
            reg any_mark = V::zero();
            for (int i = 0; i < group; ++i) {
                reg x = V::load(p + i * V::width);
                special = V::either(special, special_bytes<V>(x, V::load(p + i * V::width - 1), lf,
                                                              cr, quote, end_mark));
                counters = V::minus(counters, V::either(V::eq(x, comma), V::eq(x, cr)));
                any_mark = V::either(any_mark, V::eq(x, marks));
            }
            if (V::none(any_mark)) continue;
            for (int i = 0; i < group; ++i) {
                found[with_marks] = V::mask(V::eq(V::load(p + i * V::width), marks));
                found_at[with_marks] = p + i * V::width;
                with_marks += found[with_marks] != 0;
            }
        }
        if (!V::none(special)) return false;
        ends += V::sum_bytes(counters);
        for (int b = 0; b < with_marks; ++b)
            for (unsigned bits = found[b]; bits != 0; bits &= bits - 1)
                count_mark<V>(start, found_at[b] + __builtin_ctz(bits), column, marked);
    }
    for (; p < stop; ++p) {
        auto b = static_cast<unsigned char>(*p);
        if (b == 0 || b == '"' || b == 26 || (b == '\n' && p[-1] != '\r')) return false;
        ends += b == ',' || b == '\r';
        if (b == static_cast<unsigned char>(mark)) count_mark<V>(start, p, column, marked);
    }
    n.fields = static_cast<long>(ends);
    n.marked = marked;
    n.next = stop + (*last_end == '\r' && *stop == '\n');
    return true;
}

// True when the byte at q of plain whole fields from `from` keeps its line from being the lines
// that write_line would make of its fields: a comma, a CR without its LF, a blank or tab that
// starts a line or the stretch, or a blank before a CR. q[1] and, past `from`, q[-1] readable.
inline bool misfits(const char* from, const char* q) {
    char b = *q;
    if (b == ',' || (b == '\r' && q[1] != '\n')) return true;
    if ((b == ' ' || b == '\t') && (q == from || q[-1] == '\n')) return true;
    return b == ' ' && q[1] == '\r';
}

// The first byte of [from, stop) that misfits, or stop; the fields there are plain and whole
// (stop is a field start, and the byte at stop is readable). Never fails.
template <typename V> const char* first_misfit(const char* from, const char* stop) {
    using reg = typename V::reg;
    if (from == stop || misfits(from, from)) return from;
    const reg comma = V::set1(','), cr = V::set1('\r'), lf = V::set1('\n');
    const reg blank = V::set1(' '), tab = V::set1('\t');
    const char* p = from + 1;
    for (; stop - p >= V::width; p += V::width) {
        reg x = V::load(p), before = V::load(p - 1), after = V::load(p + 1);
        reg is_blank = V::eq(x, blank), at_cr = V::eq(x, cr), next_cr = V::eq(after, cr);
        reg lone_cr = V::but_not(at_cr, V::eq(after, lf));
        reg leading = V::both(V::eq(before, lf), V::either(is_blank, V::eq(x, tab)));
        reg odd = V::either(V::either(V::eq(x, comma), lone_cr),
                            V::either(leading, V::both(is_blank, next_cr)));
        if (!V::none(odd)) return p + __builtin_ctz(V::mask(odd));
    }
    while (p < stop && !misfits(from, p)) ++p;
    return p;
}

} // namespace

} // namespace console
