// Eight interleaved 8-bit or 3-sample 16-bit pixels at a time in AVX2 registers, for
// the kernels compiled for AVX2 (functions carrying VM_TARGET_AVX2; callers check the
// processor first).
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

// ---- Eight interleaved 3-sample 16-bit pixels <-> three registers of eight 32-bit lanes.

// Byte shuffles for sample s = 3 * pixel + channel of four pixels (24 bytes): the load
// masks put sample bytes into lane bytes 4 * pixel, + 1 of each channel (from the first
// 16 bytes or from the last 8); the store masks do the reverse.
struct Shuffles16 {
    alignas(16) int8_t loadLo[3][16];
    alignas(16) int8_t loadHi[3][16];
    alignas(16) int8_t storeLo[3][16];
    alignas(16) int8_t storeHi[3][16];
    Shuffles16() {
        for (int j = 0; j < 3; ++j)
            for (int b = 0; b < 16; ++b) loadLo[j][b] = loadHi[j][b] = storeLo[j][b] = storeHi[j][b] = -1;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 3; ++j)
                for (int h = 0; h < 2; ++h) {
                    const int s = 3 * i + j;
                    if (s < 8) {
                        loadLo[j][4 * i + h] = static_cast<int8_t>(2 * s + h);
                        storeLo[j][2 * s + h] = static_cast<int8_t>(4 * i + h);
                    } else {
                        loadHi[j][4 * i + h] = static_cast<int8_t>(2 * (s - 8) + h);
                        storeHi[j][2 * (s - 8) + h] = static_cast<int8_t>(4 * i + h);
                    }
                }
    }
};

inline const Shuffles16& TheShuffles16() {
    static const Shuffles16 s;
    return s;
}

inline __m128i ShuffleMask(const int8_t* m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Reads exactly the four pixels' 24 bytes.
VM_TARGET_AVX2 inline void LoadPixels16x4(const uint16_t* p, const Shuffles16& sh, __m128i out[3]) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8));
    for (int j = 0; j < 3; ++j)
        out[j] = _mm_or_si128(_mm_shuffle_epi8(lo, ShuffleMask(sh.loadLo[j])),
                              _mm_shuffle_epi8(hi, ShuffleMask(sh.loadHi[j])));
}

// Writes exactly the four pixels' 24 bytes; lanes hold values 0..65535.
VM_TARGET_AVX2 inline void StorePixels16x4(uint16_t* p, const Shuffles16& sh, const __m128i in[3]) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int j = 0; j < 3; ++j) {
        lo = _mm_or_si128(lo, _mm_shuffle_epi8(in[j], ShuffleMask(sh.storeLo[j])));
        hi = _mm_or_si128(hi, _mm_shuffle_epi8(in[j], ShuffleMask(sh.storeHi[j])));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 8), hi);
}

// Eight pixels from p (exactly their 48 bytes): out[j] holds sample j of each pixel.
VM_TARGET_AVX2 inline void LoadPixels16x8(const uint16_t* p, __m256i out[3]) {
    const Shuffles16& sh = TheShuffles16();
    __m128i a[3], b[3];
    LoadPixels16x4(p, sh, a);
    LoadPixels16x4(p + 12, sh, b);
    for (int j = 0; j < 3; ++j) out[j] = _mm256_set_m128i(b[j], a[j]);
}

// Writes eight pixels back, exactly their 48 bytes; lanes hold values 0..65535.
VM_TARGET_AVX2 inline void StorePixels16x8(uint16_t* p, const __m256i in[3]) {
    const Shuffles16& sh = TheShuffles16();
    __m128i a[3], b[3];
    for (int j = 0; j < 3; ++j) {
        a[j] = _mm256_castsi256_si128(in[j]);
        b[j] = _mm256_extracti128_si256(in[j], 1);
    }
    StorePixels16x4(p, sh, a);
    StorePixels16x4(p + 12, sh, b);
}

}  // namespace avx2
}  // namespace vmr
