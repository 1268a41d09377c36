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
bool count_plain_buffer_avx2(const char* start, const char* e, std::size_t column, char mark,
                             buffer_count& n);

namespace {

// The bytes of x that are special; `before` holds the bytes one place earlier.
template <typename V> typename V::reg special_bytes_of(typename V::reg x, typename V::reg before) {
    using reg = typename V::reg;
    reg lone_lf = V::but_not(V::eq(x, V::set1('\n')), V::eq(before, V::set1('\r')));
    reg odd =
        V::either(V::eq(x, V::zero()), V::either(V::eq(x, V::set1('"')), V::eq(x, V::set1(26))));
    return V::either(odd, lone_lf);
}

// The first place in [p, e) (p[-1] readable) where `first` `second` ends (`first` alone when
// second < 0), when every byte up to the end of its block is plain; else exact from the block
// that holds a special byte, or from the last part block. Never fails.
template <typename V>
pair_hit find_pair_plainly(const char* p, const char* e, char first, int second) {
    using reg = typename V::reg;
    const reg one = V::set1(first), two = V::set1(static_cast<char>(second));
    for (; e - p >= V::width; p += V::width) {
        reg x = V::load(p), before = V::load(p - 1);
        reg pair = V::eq(before, one);
        if (second >= 0) pair = V::both(pair, V::eq(x, two));
        reg special = special_bytes_of<V>(x, before);
        if (V::none(V::either(pair, special))) continue;
        if (!V::none(special)) return {p, true};
        return {p + __builtin_ctz(V::mask(pair)), false};
    }
    return {p, true};
}

// Counts the field whose mark is at q when the mark makes it marked (see text_marked), in a
// plain stretch [start, limit) where fields end at commas and CRs; a field that does not end
// before limit is left to the next buffer. `start` is a field start.
inline void count_mark(const char* start, const char* limit, const char* q, std::size_t column,
                       long& marked) {
    const char* field = q;
    while (field > start && field[-1] != ',' && field[-1] != '\r' && field[-1] != '\n') --field;
    while (*field == ' ' || *field == '\t') ++field; // stops at the mark at the latest
    const char* end = q + 1;
    while (end < limit && *end != ',' && *end != '\r') ++end;
    if (end == limit) return;
    const char* last = end;
    while (last[-1] == ' ') --last; // stops at the mark
    auto place = static_cast<std::size_t>(q - field) + 1;
    if (place == column || (place < column && q + 1 == last)) ++marked;
}

// Counts the fields that end in [start, e - 1) when [start + 1, e) is plain; false, with
// nothing counted, when it is not. `start` is a field start that is
// neither special nor a line feed; e - start >= 2; the mark is not blank, tab, comma, CR, LF or
// special, and column >= 1.
template <typename V>
bool count_plain_buffer(const char* start, const char* e, std::size_t column, char mark,
                        buffer_count& n) {
    using reg = typename V::reg;
    const char* limit = e - 1; // a CR in the last byte waits for the next buffer to show its LF
    const reg comma = V::set1(','), cr = V::set1('\r'), marks = V::set1(mark);
    buffer_count got{.next = start};
    std::uint64_t ends = *start == ',' || *start == '\r';
    if (*start == mark) count_mark(start, limit, start, column, got.marked);
    const char* p = start + 1;
    while (limit - p >= V::width) {
        reg counters = V::zero(); // one per byte lane, emptied before it can wrap
        for (int round = 0; round < 255 && limit - p >= V::width; ++round, p += V::width) {
            reg x = V::load(p);
            if (!V::none(special_bytes_of<V>(x, V::load(p - 1)))) return false;
            counters = V::minus(counters, V::either(V::eq(x, comma), V::eq(x, cr)));
            for (unsigned found = V::mask(V::eq(x, marks)); found != 0; found &= found - 1)
                count_mark(start, limit, p + __builtin_ctz(found), column, got.marked);
        }
        ends += V::sum_bytes(counters);
    }
    for (; p <= limit; ++p) {
        auto b = static_cast<unsigned char>(*p);
        if (b == 0 || b == '"' || b == 26 || (b == '\n' && p[-1] != '\r')) return false;
        if (p == limit) break;
        ends += b == ',' || b == '\r';
        if (b == static_cast<unsigned char>(mark)) count_mark(start, limit, p, column, got.marked);
    }
    if (ends == 0) return true; // the only field runs on
    const char* last_end = limit - 1;
    while (*last_end != ',' && *last_end != '\r') --last_end;
    got.fields = static_cast<long>(ends);
    got.next = last_end + 1 + (*last_end == '\r' && last_end[1] == '\n');
    n = got;
    return true;
}

} // namespace

} // namespace console
