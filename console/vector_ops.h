// The block operations the wide passes are written in, one struct for each vector width:
// load(p), set1(b), zero(), eq(a, b), either(a, b), both(a, b), but_not(a, b) (a and not b),
// minus(a, b) (bytewise), mask(r) (one bit a byte), none(r), sum_bytes(r). The SSE2 one is there
// wherever the compiler targets SSE2; the AVX2 one only in a file built for AVX2, which defines
// VECTOR_OPS_AVX2 after its target pragma and before it includes this header (and then gets the
// AVX2 one alone). Each file has its own copy (an unnamed namespace), so that no function built
// for AVX2 can stand in for one that a processor without it runs.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(VECTOR_OPS_AVX2)
#include <emmintrin.h>

namespace console {
namespace {

// Sixteen bytes at a time.
struct sse2_ops {
    using reg = __m128i;
    static constexpr int width = 16;
    static reg load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static reg set1(char b) { return _mm_set1_epi8(b); }
    static reg zero() { return _mm_setzero_si128(); }
    static reg eq(reg a, reg b) { return _mm_cmpeq_epi8(a, b); }
    static reg either(reg a, reg b) { return _mm_or_si128(a, b); }
    static reg both(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg but_not(reg a, reg b) { return _mm_andnot_si128(b, a); }
    static reg minus(reg a, reg b) { return _mm_sub_epi8(a, b); }
    static unsigned mask(reg r) { return static_cast<unsigned>(_mm_movemask_epi8(r)); }
    static bool none(reg r) { return mask(r) == 0; }
    static std::uint64_t sum_bytes(reg r) {
        reg sums = _mm_sad_epu8(r, _mm_setzero_si128());
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
};

} // namespace
} // namespace console
#endif

#if defined(VECTOR_OPS_AVX2)
#include <immintrin.h>

namespace console {
namespace {

// Thirty-two bytes at a time.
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
} // namespace console
#endif
