// The wide passes of the catalogue scan, written once for any vector width. Each TU that
// includes this supplies `V`, the operations on one block of V::width bytes (SSE2 in
// scan_passes.cpp, AVX2 in scan_passes_avx2.cpp, compiled for that instruction set), and gets
// its own copy of the templates (an anonymous namespace): nothing built for AVX2 can be linked
// into a path that runs without it.
//
// V provides: reg; width; load(p); set1(byte); eq(a, b); either(a, b) (or); both(a, b) (and);
// mask(r) (one bit a byte).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace companions {

// What find_needle_marked found: the needle's first place (or e), and the last '>' before it
// (or nullptr when there is none in the stretch searched).
struct needle_hit {
    const char* at;
    const char* mark;
};

// The record around a place: its first byte and its end, as record_start_in and record_end_in
// give them, with the last '>' and the first "\" in it (or nullptr) and whether it holds more
// than one "\".
struct record_span {
    const char* first;
    const char* last;
    const char* mark;
    const char* slash;
    bool folders;
};

needle_hit find_needle_marked_avx2(const char* p, const char* e, std::string_view needle, bool fold);
needle_hit find_needle_folded_avx2(const char* p, const char* e, std::string_view needle);
const char* record_start_avx2(const char* start, const char* q);
const char* record_end_avx2(const char* q, const char* e);
const char* first_nul_or_end_avx2(const char* p, const char* e);
record_span record_span_avx2(const char* start, const char* at, const char* e);

// The same at the vector level in use (console::active_vector_level). With `fold`, every letter
// pair of code page 437 compares without case (the needle then in upper case).
needle_hit find_needle_marked(const char* p, const char* e, std::string_view needle, bool fold);
const char* record_start_in(const char* start, const char* q);
const char* record_end_in(const char* q, const char* e);
const char* first_nul_or_end(const char* p, const char* e);
// The record that holds `at`, `start` a record start and `e` the end of the whole records.
record_span record_span_in(const char* start, const char* at, const char* e);

// The passes of one vector level, for a caller that chooses the level once and calls them
// for every record.
// find_needle_marked folds a to z alone, which is all a needle without a letter above 127 needs
// (the fast path); find_needle_folded folds every letter pair, for the other needles.
struct scan_pass_set {
    needle_hit (*find_needle_marked)(const char* p, const char* e, std::string_view needle, bool fold);
    needle_hit (*find_needle_folded)(const char* p, const char* e, std::string_view needle);
    const char* (*record_start)(const char* start, const char* q);
    const char* (*record_end)(const char* q, const char* e);
    const char* (*first_nul_or_end)(const char* p, const char* e);
    record_span (*record_around)(const char* start, const char* at, const char* e);
};

// The passes of the vector level in use now. Never fails.
const scan_pass_set& active_scan_passes();

namespace {

inline char upper_byte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The letters above 127 that code page 437 has in both cases, as {lower, upper}. The others (à,
// ÿ, ß, µ, most of the Greek letters) have no partner in it and compare as they are.
constexpr unsigned char high_case_pairs[][2] = {
    {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, // ç ü é ä å
    {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8}, // æ ö ñ σ φ
};

struct byte_map {
    unsigned char to[256];
};

// Each byte's upper case: a to z, and the lower half of each pair above.
constexpr byte_map make_upper_map() {
    byte_map m{};
    for (int c = 0; c < 256; ++c)
        m.to[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const auto& pair : high_case_pairs) m.to[pair[0]] = pair[1];
    return m;
}

constexpr byte_map upper_map = make_upper_map();

// The upper case of a byte, for every letter pair of code page 437.
inline char upper_letter(char c) {
    return static_cast<char>(upper_map.to[static_cast<unsigned char>(c)]);
}

// The lower case of an upper-case letter above 127, or the byte itself.
constexpr char lower_high(char c) {
    for (const auto& pair : high_case_pairs)
        if (static_cast<unsigned char>(c) == pair[1]) return static_cast<char>(pair[0]);
    return c;
}

// Whether the text holds a letter above 127 that has another case: a search for it cannot take
// the fast path, which folds a to z alone.
constexpr bool holds_high_letter(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 && (lower_high(c) != c || upper_letter(c) != c))
            return true;
    return false;
}

// Whether the text at p equals the needle, letters a to z of the text taken as upper case.
inline bool equal_upper(const char* p, std::string_view needle) {
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (upper_byte(p[k]) != needle[k]) return false;
    return true;
}

// The same for every letter pair of code page 437.
inline bool equal_folded(const char* p, std::string_view needle) {
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (upper_letter(p[k]) != needle[k]) return false;
    return true;
}

// A loop rather than memcmp: a call inside the needle pass's block loop would make it keep its
// vector constants on the stack. `every_letter`: fold every pair, not a to z alone.
template <bool every_letter = false>
inline bool same_text(const char* p, std::string_view needle, bool fold) {
    if (fold) {
        if constexpr (every_letter) return equal_folded(p, needle);
        else return equal_upper(p, needle);
    }
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (p[k] != needle[k]) return false;
    return true;
}

// The last '>' of [p, q), or `mark` when there is none. Never fails.
inline const char* last_mark_of(const char* p, const char* q, const char* mark) {
    const void* m = q > p ? ::memrchr(p, '>', static_cast<std::size_t>(q - p)) : nullptr;
    return m ? static_cast<const char*>(m) : mark;
}

// The first place in [p, e) where the needle stands (letters compared without case when
// `fold`, the needle then in upper case), or e; with the last '>' before it. Candidates are
// the places whose first, middle and last bytes fit (letters by their upper-case bit pattern,
// which lets a few other bytes through); each is then compared in full. Three bytes rather than
// two keep out most of the near misses a catalogue is full of (".BAT" and ".DAT" for ".TXT").
// The '>' are seen in the same blocks. Letters a to z alone are folded unless `every_letter`:
// then an upper-case letter above 127 also fits as its lower case, which shares no bit pattern
// with it (É is 0x90, é 0x82), so those bytes take a second comparison.
template <typename V, bool every_letter = false>
needle_hit needle_pass(const char* p, const char* e, std::string_view needle, bool fold) {
    using reg = typename V::reg;
    const std::size_t n = needle.size();
    const char* mark = nullptr;
    if (n == 0 || static_cast<std::size_t>(e - p) < n) return {e, last_mark_of(p, e, nullptr)};
    const char* last_start = e - n;
    const std::size_t middle = n / 2;
    auto first = static_cast<unsigned char>(needle[0]);
    auto centre = static_cast<unsigned char>(needle[middle]);
    auto last = static_cast<unsigned char>(needle[n - 1]);
    auto letter = [&](unsigned char c) { return fold && c >= 'A' && c <= 'Z'; };
    const reg first_mask = V::set1(static_cast<char>(letter(first) ? 0xDF : 0xFF));
    const reg centre_mask = V::set1(static_cast<char>(letter(centre) ? 0xDF : 0xFF));
    const reg last_mask = V::set1(static_cast<char>(letter(last) ? 0xDF : 0xFF));
    const reg first_byte = V::set1(static_cast<char>(first));
    const reg centre_byte = V::set1(static_cast<char>(centre));
    const reg last_byte = V::set1(static_cast<char>(last));
    const reg arrow = V::set1('>');
    [[maybe_unused]] reg first_other{}, centre_other{}, last_other{};
    if constexpr (every_letter) {
        first_other = V::set1(lower_high(static_cast<char>(first)));
        centre_other = V::set1(lower_high(static_cast<char>(centre)));
        last_other = V::set1(lower_high(static_cast<char>(last)));
    }
    // The blocks' tests are exact for the bytes they look at (a letter's bit pattern without
    // its case bit is that letter in either case, and nothing else; the needle is in upper
    // case): the first and last bytes are not compared again.
    const std::string_view inner = n > 2 ? needle.substr(1, n - 2) : std::string_view();
    for (; last_start - p >= V::width - 1; p += V::width) {
        reg a = V::load(p);
        reg b = V::load(p + n - 1);
        reg c = V::load(p + middle);
        reg hits;
        if constexpr (every_letter)
            hits = V::both(V::both(V::either(V::eq(V::both(a, first_mask), first_byte),
                                             V::eq(a, first_other)),
                                   V::either(V::eq(V::both(b, last_mask), last_byte),
                                             V::eq(b, last_other))),
                           V::either(V::eq(V::both(c, centre_mask), centre_byte),
                                     V::eq(c, centre_other)));
        else
            hits = V::both(V::both(V::eq(V::both(a, first_mask), first_byte),
                                   V::eq(V::both(b, last_mask), last_byte)),
                           V::eq(V::both(c, centre_mask), centre_byte));
        std::uint64_t marks = V::mask(V::eq(a, arrow));
        for (std::uint64_t bits = V::mask(hits); bits != 0; bits &= bits - 1) {
            int place = std::countr_zero(bits);
            if (!same_text<every_letter>(p + place + 1, inner, fold)) continue;
            std::uint64_t before = marks & ((std::uint64_t{1} << place) - 1);
            if (before != 0) mark = p + (63 - std::countl_zero(before));
            return {p + place, mark};
        }
        if (marks != 0) mark = p + (63 - std::countl_zero(marks));
    }
    for (; p <= last_start; ++p) {
        if (same_text<every_letter>(p, needle, fold)) return {p, mark};
        if (*p == '>') mark = p;
    }
    return {e, last_mark_of(p, e, mark)};
}

// The needle pass with every letter pair of code page 437 folded.
template <typename V>
needle_hit folded_needle_pass(const char* p, const char* e, std::string_view needle) {
    return needle_pass<V, true>(p, e, needle, true);
}

template <typename V> typename V::reg separators(typename V::reg x) {
    return V::either(V::either(V::eq(x, V::set1(',')), V::eq(x, V::set1('\r'))),
                     V::eq(x, V::set1('\n')));
}

inline bool is_record_end(char c) { return c == '\r' || c == '\n' || c == ','; }

// The first byte of the record that holds q: just after the last comma, CR or LF before it, but
// not before `start`, a record start. Never fails.
template <typename V> const char* record_start_of(const char* start, const char* q) {
    for (; q - start >= V::width; q -= V::width) {
        std::uint64_t ends = V::mask(separators<V>(V::load(q - V::width)));
        if (ends != 0) return q - V::width + (64 - std::countl_zero(ends));
    }
    while (q > start && !is_record_end(q[-1])) --q;
    return q;
}

// The first comma, CR or LF of [q, e), or e. Never fails.
template <typename V> const char* record_end_of(const char* q, const char* e) {
    for (; e - q >= V::width; q += V::width) {
        std::uint64_t ends = V::mask(separators<V>(V::load(q)));
        if (ends != 0) return q + std::countr_zero(ends);
    }
    while (q < e && !is_record_end(*q)) ++q;
    return q;
}

// The record that holds `at`: back to its start by the separators alone, then forward from its
// start, with the '>' and the "\" of the same blocks (most records take one). Never fails.
template <typename V> record_span record_span_of(const char* start, const char* at, const char* e) {
    using reg = typename V::reg;
    const char* first = record_start_of<V>(start, at);
    const reg arrow = V::set1('>'), slash = V::set1('\\');
    int slashes = 0;
    const char* mark = nullptr;
    const char* first_slash = nullptr;
    const char* q = first;
    for (; e - q >= V::width; q += V::width) {
        reg x = V::load(q);
        std::uint64_t ends = V::mask(separators<V>(x));
        std::uint64_t keep = (ends & (~ends + 1)) - 1; // the bytes before the first separator
        std::uint64_t marks = V::mask(V::eq(x, arrow)) & keep;
        std::uint64_t slash_bits = V::mask(V::eq(x, slash)) & keep;
        if (slashes == 0 && slash_bits != 0) first_slash = q + std::countr_zero(slash_bits);
        slashes += std::popcount(slash_bits);
        if (marks != 0) mark = q + (63 - std::countl_zero(marks));
        if (ends != 0) return {first, q + std::countr_zero(ends), mark, first_slash, slashes > 1};
    }
    for (; q < e && !is_record_end(*q); ++q) {
        if (*q == '>') mark = q;
        if (*q == '\\' && slashes++ == 0) first_slash = q;
    }
    return {first, q, mark, first_slash, slashes > 1};
}

// The first NUL or byte 26 of [p, e), or e. Never fails.
template <typename V> const char* nul_or_end_pass(const char* p, const char* e) {
    using reg = typename V::reg;
    const reg zero = V::set1('\0'), end_mark = V::set1(26);
    for (; e - p >= 2 * V::width; p += 2 * V::width) {
        reg x = V::load(p), y = V::load(p + V::width);
        std::uint64_t found = V::mask(V::either(V::either(V::eq(x, zero), V::eq(x, end_mark)),
                                                V::either(V::eq(y, zero), V::eq(y, end_mark))));
        if (found != 0) break;
    }
    while (p < e && *p != '\0' && *p != 26) ++p;
    return p;
}

} // namespace

} // namespace companions
