// The wide passes of field_scan.h on 32 bytes at a time, for processors with AVX2. Only this
// file is built for AVX2, and only the functions below leave it; they run only when
// active_vector_level says so.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && defined(__GNUC__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define VECTOR_OPS_AVX2 1
#include "console/field_scan.h"
#include "console/vector_ops.h"

namespace console {

pair_hit find_pair_plainly_avx2(const char* p, const char* e, char first, int second) {
    return find_pair_plainly<avx2_ops>(p, e, first, second);
}

const char* first_misfit_avx2(const char* from, const char* stop) {
    return first_misfit<avx2_ops>(from, stop);
}

bool count_plain_buffer_avx2(const char* start, const char* e, std::size_t column, char mark,
                             buffer_count& n) {
    return count_plain_buffer<avx2_ops>(start, e, column, mark, n);
}

} // namespace console

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
