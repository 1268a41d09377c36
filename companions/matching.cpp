// Which records of the catalogue a search text matches.
//
// A record is a disk header line ("AB. A:\ ----------------------> DESCRIPTION"), a file line
// ("AB. A:\NAME.EXT      SIZE"), or anything else a hand-edited catalogue may hold, which
// matches only a label. The fast part of a search is find_needle: every record that can match
// holds the needle, so the scan looks closely only at records where the needle turns up.
#include "companions/companions.h"

#include "store/store.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace companions {

namespace {

constexpr std::string_view arrow = " ---------------------->"; // after the "\" of a header line
constexpr std::size_t name_places = 12;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

bool is_wildcard(char c) { return c == '*' || c == '?'; }

// Whether the text at p equals the needle, letters of the text taken as upper case.
bool equal_folded(const char* p, std::string_view needle) {
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (upper(p[k]) != needle[k]) return false;
    return true;
}

// Whether the text holds the needle (upper case), letters compared without case.
bool holds_folded(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    const char* e = text.data() + text.size();
    return find_needle(text.data(), e, needle, true) != e;
}

// The longest run of the pattern without wildcards: every text it matches holds that run.
std::string longest_literal(std::string_view pattern) {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= pattern.size(); ++k) {
        if (k < pattern.size() && !is_wildcard(pattern[k])) continue;
        if (k - start > best.size()) best = pattern.substr(start, k - start);
        start = k + 1;
    }
    return std::string(best);
}

// Glob matching with one point of return for the last "*": linear in practice, never
// exponential.
bool glob(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == upper(text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_t = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

} // namespace

search make_search(std::string_view text) {
    search s{.text = std::string(text), .folded = upper_text(text), .needle = {}};
    if (text.size() == 3 && text[2] == '.') {
        s.kind = search_kind::label;
        s.needle = s.folded;
    } else if (text.find_first_of("*?") != std::string_view::npos) {
        s.kind = search_kind::wildcard;
        // A final ".*" also matches a name with no extension, which holds no ".": the needle
        // comes from the pattern without it, or the scan would skip those names.
        std::string_view body = s.folded;
        if (body.ends_with(".*")) body.remove_suffix(2);
        s.needle = longest_literal(body);
    } else {
        s.needle = s.folded;
    }
    return s;
}

bool is_header_record(std::string_view record) {
    if (store::is_disk_header(record)) return true;
    std::size_t slash = record.find('\\');
    return slash != std::string_view::npos && record.substr(slash + 1).starts_with(arrow);
}

std::string_view header_description(std::string_view record) {
    std::size_t slash = record.find('\\');
    std::string_view rest;
    if (slash != std::string_view::npos && record.substr(slash + 1).starts_with(arrow))
        rest = record.substr(slash + 1 + arrow.size());
    else if (store::is_disk_header(record))
        rest = record.size() > 31 ? record.substr(31) : std::string_view();
    else
        return {};
    std::size_t first = rest.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : rest.substr(first);
}

std::string_view entry_name(std::string_view record) {
    std::size_t slash = record.find('\\');
    if (slash == std::string_view::npos) return {};
    std::string_view name = record.substr(slash + 1, name_places);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    if (glob(pattern, text)) return true;
    // README.* takes README too: a name without an extension has an empty one.
    return pattern.size() >= 2 && pattern.ends_with(".*") && text.find('.') == std::string_view::npos &&
           glob(pattern.substr(0, pattern.size() - 2), text);
}

bool record_matches(const search& s, std::string_view record) {
    if (s.folded.empty()) return false;
    if (s.kind == search_kind::label)
        return record.size() >= s.folded.size() && equal_folded(record.data(), s.folded);
    if (is_header_record(record)) {
        std::string_view description = header_description(record);
        if (s.kind == search_kind::plain) return holds_folded(description, s.folded);
        return glob("*" + s.folded + "*", description);
    }
    std::string_view name = entry_name(record);
    if (name.empty()) return false;
    if (s.kind == search_kind::plain) return holds_folded(name, s.folded);
    return wildcard_match(s.folded, name);
}

const char* find_needle(const char* p, const char* e, std::string_view needle, bool fold) {
    const std::size_t n = needle.size();
    if (n == 0 || static_cast<std::size_t>(e - p) < n) return e;
    const char* last_start = e - n;
    auto first = static_cast<unsigned char>(needle[0]);
    auto last = static_cast<unsigned char>(needle[n - 1]);
    auto letter = [&](unsigned char c) { return fold && c >= 'A' && c <= 'Z'; };
#if defined(__SSE2__)
    // Candidates are the places whose first and last bytes fit (letters by their upper-case
    // bit pattern, which lets a few other bytes through); each is then compared in full.
    const __m128i first_mask = _mm_set1_epi8(static_cast<char>(letter(first) ? 0xDF : 0xFF));
    const __m128i last_mask = _mm_set1_epi8(static_cast<char>(letter(last) ? 0xDF : 0xFF));
    const __m128i first_byte = _mm_set1_epi8(static_cast<char>(first));
    const __m128i last_byte = _mm_set1_epi8(static_cast<char>(last));
    for (; last_start - p >= 15; p += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
        __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(a, first_mask), first_byte),
                                     _mm_cmpeq_epi8(_mm_and_si128(b, last_mask), last_byte));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hits)); bits != 0; bits &= bits - 1) {
            const char* q = p + std::countr_zero(bits);
            if (fold ? equal_folded(q, needle) : std::memcmp(q, needle.data(), n) == 0) return q;
        }
    }
#endif
    for (; p <= last_start; ++p)
        if (fold ? equal_folded(p, needle) : std::memcmp(p, needle.data(), n) == 0) return p;
    return e;
}

} // namespace companions
