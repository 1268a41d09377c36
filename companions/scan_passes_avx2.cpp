// The wide passes of scan_passes.h on 32 bytes at a time, for processors with AVX2. Only this
// file is built for AVX2, and only the functions below leave it; they run only when
// active_vector_level says so.
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__) && defined(__GNUC__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define VECTOR_OPS_AVX2 1
#include "companions/scan_passes.h"
#include "console/vector_ops.h"

namespace companions {

using console::avx2_ops;

needle_hit find_needle_marked_avx2(const char* p, const char* e, std::string_view needle, bool fold) {
    return needle_pass<avx2_ops>(p, e, needle, fold);
}

needle_hit find_needle_folded_avx2(const char* p, const char* e, std::string_view needle) {
    return folded_needle_pass<avx2_ops>(p, e, needle);
}

const char* record_start_avx2(const char* start, const char* q) { return record_start_of<avx2_ops>(start, q); }

const char* record_end_avx2(const char* q, const char* e) { return record_end_of<avx2_ops>(q, e); }

const char* first_nul_or_end_avx2(const char* p, const char* e) { return nul_or_end_pass<avx2_ops>(p, e); }

record_span record_span_avx2(const char* start, const char* at, const char* e) {
    return record_span_of<avx2_ops>(start, at, e);
}

} // namespace companions

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
