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

#include <immintrin.h>

#include "console/field_scan.h"

namespace console {

namespace {

// The block operations of field_scan.h on 32 bytes.
struct avx2_ops {
    using reg = __m256i;
    static constexpr int width = 32;
    static reg load(const char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static reg set1(char b) { return _mm256_set1_epi8(b); }
    static reg zero() { return _mm256_setzero_si256(); }
    static reg eq(reg a, reg b) { return _mm256_cmpeq_epi8(a, b); }
    static reg either(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg both(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg but_not(reg a, reg b) { return _mm256_andnot_si256(b, a); }
    static reg minus(reg a, reg b) { return _mm256_sub_epi8(a, b); }
    static unsigned mask(reg r) { return static_cast<unsigned>(_mm256_movemask_epi8(r)); }
    static bool none(reg r) { return _mm256_testz_si256(r, r) != 0; }
    static std::uint64_t sum_bytes(reg r) {
        reg sums = _mm256_sad_epu8(r, _mm256_setzero_si256());
        __m128i half =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) +
               static_cast<std::uint64_t>(_mm_extract_epi64(half, 1));
    }
};

} // namespace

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
