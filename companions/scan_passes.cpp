// The catalogue scan's passes at the vector level in use: plain bytes one at a time, SSE2 on
// 16 bytes, or AVX2 on 32 (scan_passes_avx2.cpp). Every level gives the same results; the plain
// one is the reference.
#include "companions/scan_passes.h"

#include "console/console.h"

#if defined(__SSE2__) && defined(__GNUC__)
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

needle_hit find_needle_marked(const char* p, const char* e, std::string_view needle, bool fold) {
#if defined(WIDE_PASSES)
    vector_level level = console::active_vector_level();
    if (level == vector_level::avx2) return find_needle_marked_avx2(p, e, needle, fold);
    if (level == vector_level::sse2) return needle_pass<sse2_ops>(p, e, needle, fold);
#endif
    const std::size_t n = needle.size();
    if (n != 0 && static_cast<std::size_t>(e - p) >= n)
        for (const char* q = p; q <= e - n; ++q)
            if (same_text(q, needle, fold)) return {q, last_mark_of(p, q, nullptr)};
    return {e, last_mark_of(p, e, nullptr)};
}

const char* record_start_in(const char* start, const char* q) {
#if defined(WIDE_PASSES)
    vector_level level = console::active_vector_level();
    if (level == vector_level::avx2) return record_start_avx2(start, q);
    if (level == vector_level::sse2) return record_start_of<sse2_ops>(start, q);
#endif
    while (q > start && !is_record_end(q[-1])) --q;
    return q;
}

const char* record_end_in(const char* q, const char* e) {
#if defined(WIDE_PASSES)
    vector_level level = console::active_vector_level();
    if (level == vector_level::avx2) return record_end_avx2(q, e);
    if (level == vector_level::sse2) return record_end_of<sse2_ops>(q, e);
#endif
    while (q < e && !is_record_end(*q)) ++q;
    return q;
}

const char* first_nul_or_end(const char* p, const char* e) {
#if defined(WIDE_PASSES)
    vector_level level = console::active_vector_level();
    if (level == vector_level::avx2) return first_nul_or_end_avx2(p, e);
    if (level == vector_level::sse2) return nul_or_end_pass<sse2_ops>(p, e);
#endif
    while (p < e && *p != '\0' && *p != 26) ++p;
    return p;
}

} // namespace companions
