// Eight interleaved 8-bit pixels at a time in AVX2 registers, for the kernels compiled
// for AVX2 (functions carrying VM_TARGET_AVX2; callers check the processor first).
#pragma once

#include <immintrin.h>

#include <cstdint>

#define VM_TARGET_AVX2 __attribute__((target("avx2")))

namespace vmr {
namespace avx2 {

// Eight 3- or 4-byte pixels from p as eight 32-bit lanes: byte k of a pixel in bits
// 8k..8k+7 (the fourth byte zero for 3-byte pixels). A 3-byte load reads four bytes past
// the eighth pixel; callers keep two more pixels of the row behind it.
template <int kStep>
VM_TARGET_AVX2 inline __m256i LoadPixels8(const uint8_t* p) {
    if (kStep == 4) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i raw =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                                            3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(raw, spread);
}

// Writes eight pixels back: every byte of 4-byte pixels (the caller carries the fourth
// over), exactly 24 bytes for 3-byte pixels.
template <int kStep>
VM_TARGET_AVX2 inline void StorePixels8(uint8_t* p, __m256i v) {
    if (kStep == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
        return;
    }
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                          5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(v, pack);
    const __m128i lo = _mm256_castsi256_si128(packed), hi = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), lo);
    const int32_t loTail = _mm_extract_epi32(lo, 2);
    __builtin_memcpy(p + 8, &loTail, 4);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12), hi);
    const int32_t hiTail = _mm_extract_epi32(hi, 2);
    __builtin_memcpy(p + 20, &hiTail, 4);
}

// Pixels the vector loop may take from a row of n: all but the last two for 3-byte
// pixels (their loads reach four bytes further).
inline int32_t VectorPixels(int32_t n, int32_t step) {
    return step == 3 ? n - 2 : n;
}

}  // namespace avx2
}  // namespace vmr
