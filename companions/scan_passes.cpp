// The catalogue scan's passes at the vector level in use: plain bytes one at a time, SSE2 on
// 16 bytes, or AVX2 on 32 (scan_passes_avx2.cpp). Every level gives the same results; the plain
// one is the reference.
#include "companions/scan_passes.h"

#include "console/console.h"

#if defined(__SSE2__) && defined(__GNUC__)
// Defined under the same condition that compiles the body of scan_passes_avx2.cpp, so the AVX2
// functions exist wherever the table below names them. Without it the plain passes serve whatever
// level is active.
#define WIDE_PASSES 1
#include "console/vector_ops.h"
#endif

namespace companions {

namespace {

using console::vector_level;

#if defined(WIDE_PASSES)
using console::sse2_ops;
#endif

} // namespace

namespace {

template <bool every_letter = false>
needle_hit plain_find_needle_marked(const char* p, const char* e, std::string_view needle, bool fold) {
    const std::size_t n = needle.size();
    // The length test comes before e - n is formed: with a needle longer than the stretch, that
    // pointer would lie before p. An empty needle finds nothing and gives e.
    if (n != 0 && static_cast<std::size_t>(e - p) >= n)
        for (const char* q = p; q <= e - n; ++q)
            if (same_text<every_letter>(q, needle, fold)) return {q, last_mark_of(p, q, nullptr)};
    return {e, last_mark_of(p, e, nullptr)};
}

// same_text heeds every_letter only when folding, hence the fixed true.
needle_hit plain_find_needle_folded(const char* p, const char* e, std::string_view needle) {
    return plain_find_needle_marked<true>(p, e, needle, true);
}

// Looks only at the byte before q, so a q on a separator belongs to the record it ends: in
// "AB,CD", offset 4 goes back to 3, and offset 2, the comma, to 0.
const char* plain_record_start(const char* start, const char* q) {
    while (q > start && !is_record_end(q[-1])) --q;
    return q;
}

const char* plain_record_end(const char* q, const char* e) {
    while (q < e && !is_record_end(*q)) ++q;
    return q;
}

const char* plain_first_nul_or_end(const char* p, const char* e) {
    while (p < e && *p != '\0' && *p != 26) ++p;
    return p;
}

record_span plain_record_span(const char* start, const char* at, const char* e) {
    record_span span{plain_record_start(start, at), plain_record_end(at, e), nullptr, nullptr, false};
    int slashes = 0;
    for (const char* q = span.first; q < span.last; ++q) {
        if (*q == '>') span.mark = q;
        // The count goes up at every "\", but only the first sets the place: "AB>C\D\E" gives mark
        // 2, slash 4 and folders true.
        if (*q == '\\' && slashes++ == 0) span.slash = q;
    }
    span.folders = slashes > 1;
    return span;
}

// Entries follow the member order of scan_pass_set. Three of them share one signature, so a swap
// there would still compile.
constexpr scan_pass_set plain_passes{plain_find_needle_marked<>, plain_find_needle_folded,
                                     plain_record_start,          plain_record_end,
                                     plain_first_nul_or_end,      plain_record_span};

#if defined(WIDE_PASSES)
constexpr scan_pass_set sse2_passes{needle_pass<sse2_ops>,     folded_needle_pass<sse2_ops>,
                                    record_start_of<sse2_ops>, record_end_of<sse2_ops>,
                                    nul_or_end_pass<sse2_ops>, record_span_of<sse2_ops>};
constexpr scan_pass_set avx2_passes{find_needle_marked_avx2, find_needle_folded_avx2,
                                    record_start_avx2,       record_end_avx2,
                                    first_nul_or_end_avx2,   record_span_avx2};
#endif

} // namespace

// The level is asked for at each call, while a reference already held stays valid and keeps its
// level.
const scan_pass_set& active_scan_passes() {
#if defined(WIDE_PASSES)
    vector_level level = console::active_vector_level();
    if (level == vector_level::avx2) return avx2_passes;
    if (level == vector_level::sse2) return sse2_passes;
#endif
    return plain_passes;
}

needle_hit find_needle_marked(const char* p, const char* e, std::string_view needle, bool fold) {
    const scan_pass_set& passes = active_scan_passes();
    // A needle byte 0x90 must also match 0x82 in the text, which folding a to z leaves as it is.
    // Without fold, bytes compare exactly and the first pass serves any needle.
    if (fold && holds_high_letter(needle)) return passes.find_needle_folded(p, e, needle);
    return passes.find_needle_marked(p, e, needle, fold);
}

const char* record_start_in(const char* start, const char* q) {
    return active_scan_passes().record_start(start, q);
}

const char* record_end_in(const char* q, const char* e) { return active_scan_passes().record_end(q, e); }

const char* first_nul_or_end(const char* p, const char* e) {
    return active_scan_passes().first_nul_or_end(p, e);
}

record_span record_span_in(const char* start, const char* at, const char* e) {
    return active_scan_passes().record_around(start, at, e);
}

} // namespace companions
