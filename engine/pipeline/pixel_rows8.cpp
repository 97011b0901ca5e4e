/*
 * Takes a row of 8-bit pixels through levels, tone mapping and ratio colour, passing the luminance
 * between stages as int16 at 128 times the sample value. LevelLutRowAvx2 writes that luminance
 * from the levelled samples, the tone rows rewrite it, and the ratio rows scale the samples to it,
 * so they need levelled pixels and mapped luminance together. The vector loops do groups of eight
 * and return how many pixels they did. The tone and ratio rows finish the remainder here with the
 * plain form, while the level row leaves it to its caller.
 */
#include "pixel_rows8.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>

#include "core/infrared8.h"
#include "core/pixel_kernels.h"
#include "core/pixel_lanes_avx2.h"

namespace vmr {

namespace {

// ---- The plain forms: the formulas every other form reproduces, and the tails. ----

inline void ToneMapDetailPixel(int16_t& lum, const int16_t* detail, int32_t i, const float* A, const float* B,
                               const DetailBlend& blend) {
    const float t = detail ? blend.weight(detail[i]) : 1.0f;
    const int32_t L = lum;
    // The luminance divided by 128 is the curve index. The mask drops the ninth bit that a
    // negative value leaves after the unsigned shift, so the index stays in 0..255.
    const int32_t idx = (static_cast<uint16_t>(L) >> 7) & 255;
    const float G = (1.0f - t) * B[idx] + t * A[idx];
    const float v = std::clamp(static_cast<float>(L) * 0.0078125f * G, 0.0f, 255.0f);
    // The fraction is cut before the scaling, so results are whole sample values: 12800 with a
    // gain of 1.504 gives 150.4, then 150, then 19200. The largest result, 255 * 128 = 32640,
    // still fits int16.
    lum = static_cast<int16_t>(static_cast<int32_t>(v) * 128);
}

// Differs from the detail form in keeping seven fraction bits: 12800 with a gain of 1.504 gives
// 150.4 and is stored as 19251, not 19200.
inline void ToneMapFlatPixel(int16_t& lum, const float* A) {
    const int32_t L = lum;
    const float v = std::clamp(static_cast<float>(L) * 0.0078125f * A[(L >> 7) & 255], 0.0f, 255.0f);
    // v * 128 is exact in float as in double: v is below 256.
    lum = static_cast<int16_t>(static_cast<int32_t>(v * 128.0f));
}

// ci * (L / m / 128) with L / m formed as (float)(L * (1 / m)): for every int16 L and
// m in 1..255 that is the correctly rounded quotient, and / 128 is exact.
inline void LumaRatioPixel(uint8_t& c0, uint8_t& c1, uint8_t& c2, int32_t L, const double* reciprocal) {
    // The largest sample is the divisor, so it lands on L / 128 and the others keep their
    // proportion to it. Samples 200, 100, 50 with L = 12800 have the factor 0.5 and become 100,
    // 50, 25.
    const int32_t m = std::max({c0, c1, c2});
    const float f = static_cast<float>(static_cast<double>(L) * reciprocal[m]) * 0.0078125f;
    c0 = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(static_cast<float>(c0) * f), 0, 255));
    c1 = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(static_cast<float>(c1) * f), 0, 255));
    c2 = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(static_cast<float>(c2) * f), 0, 255));
}

// ---- AVX2: eight values at a time, the same operations in the same order. ----

VM_TARGET_AVX2 inline __m256i Clamp255(__m256i v) {
    // Callers shift and OR these lanes into one pixel, so a value outside 0..255 would spill into
    // the neighbouring channels.
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// The masked form of the gather: the plain one leaves its pass-through operand undefined,
// which the compiler warns about.
VM_TARGET_AVX2 inline __m256d GatherDoubles(const double* table, __m128i index) {
    // The gather loads a lane only where the mask's sign bit is set; all ones loads all four. The
    // scale 8 is the size of a double in bytes.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, all, 8);
}

// The ratio colour application on eight pixels as LoadPixels8 holds them; the kernel
// treats the three samples alike, so the channel order does not matter.
VM_TARGET_AVX2 inline __m256i LumaRatioLanes(__m256i px, const int16_t* lum, const double* reciprocal,
                                             bool fourBytes) {
    const __m256i byteMask = _mm256_set1_epi32(0xff);
    const __m256i a = _mm256_and_si256(px, byteMask);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(px, 8), byteMask);
    const __m256i c = _mm256_and_si256(_mm256_srli_epi32(px, 16), byteMask);
    const __m256i m = _mm256_max_epi32(a, _mm256_max_epi32(b, c));
    const __m256i L = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lum)));
    // Only four doubles fit a register, so the eight quotients are formed in two halves. The
    // product stays in double and is rounded to float once, as in LumaRatioPixel; a float
    // reciprocal would add a rounding and could change a byte.
    const __m256d rLo = GatherDoubles(reciprocal, _mm256_castsi256_si128(m));
    const __m256d rHi = GatherDoubles(reciprocal, _mm256_extracti128_si256(m, 1));
    const __m128 qLo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(L)), rLo));
    const __m128 qHi =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(L, 1)), rHi));
    const __m256 f = _mm256_mul_ps(_mm256_set_m128(qHi, qLo), _mm256_set1_ps(0.0078125f));
    const __m256i ra = Clamp255(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), f)));
    const __m256i rb = Clamp255(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(b), f)));
    const __m256i rc = Clamp255(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(c), f)));
    __m256i out = _mm256_or_si256(ra, _mm256_or_si256(_mm256_slli_epi32(rb, 8), _mm256_slli_epi32(rc, 16)));
    // The top byte of a four-byte pixel is not a sample. It is copied from the input, since the
    // combined samples leave those bits zero.
    if (fourBytes) out = _mm256_or_si256(out, _mm256_andnot_si256(_mm256_set1_epi32(0xffffff), px));
    return out;
}

template <int kStep>
VM_TARGET_AVX2 int32_t LumaRatioAvx2(uint8_t* base, const int16_t* lum, int32_t n, const double* reciprocal) {
    const int32_t limit = avx2::VectorPixels(n, kStep);
    int32_t x = 0;
    for (; x + 8 <= limit; x += 8) {
        uint8_t* p = base + static_cast<int64_t>(x) * kStep;
        avx2::StorePixels8<kStep>(
            p, LumaRatioLanes(avx2::LoadPixels8<kStep>(p), lum + x, reciprocal, kStep == 4));
    }
    return x;
}

// The ratio colour application and the infrared stage on the same eight pixels, so the
// row is read and written once for both.
template <int kStep>
VM_TARGET_AVX2 int32_t LumaRatioInfraredAvx2(uint8_t* base, const int16_t* lum, int32_t n,
                                             const double* reciprocal, const avx2::InfraredLanes& infrared) {
    const int32_t limit = avx2::VectorPixels(n, kStep);
    int32_t x = 0;
    for (; x + 8 <= limit; x += 8) {
        uint8_t* p = base + static_cast<int64_t>(x) * kStep;
        __m256i px = LumaRatioLanes(avx2::LoadPixels8<kStep>(p), lum + x, reciprocal, kStep == 4);
        infrared.apply(&px);
        avx2::StorePixels8<kStep>(p, px);
    }
    return x;
}

// t, G and v of eight luminance values, as ToneMapDetailPixel forms them.
VM_TARGET_AVX2 inline __m256 ToneValue8(__m256i L, __m256 t, const float* A, const float* B) {
    const __m256i idx = _mm256_and_si256(_mm256_srai_epi32(L, 7), _mm256_set1_epi32(255));
    const __m256 a = _mm256_i32gather_ps(A, idx, 4);
    const __m256 b = _mm256_i32gather_ps(B, idx, 4);
    const __m256 G =
        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), t), b), _mm256_mul_ps(t, a));
    const __m256 v = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(L), _mm256_set1_ps(0.0078125f)), G);
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
}

// Packs two 128-bit halves so the eight values stay in order; the 256-bit pack works within each
// half and would not. Saturation alters nothing, as callers pass 0 to 32640.
VM_TARGET_AVX2 inline void StoreLuminance8(int16_t* p, __m256i v) {
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
}

VM_TARGET_AVX2 inline __m256i LoadLuminance8(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

VM_TARGET_AVX2 int32_t ToneMapDetailAvx2(int16_t* lum, const int16_t* detail, int32_t n, const float* A,
                                         const float* B, const DetailBlend& blend) {
    const bool weighted = detail && !blend.flat;
    const __m256 low = _mm256_set1_ps(blend.low), inverseRange = _mm256_set1_ps(blend.inverseRange);
    const __m256 one = _mm256_set1_ps(1.0f);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 t = one;
        if (weighted) {
            // (float)(d * 0.0078125 in double) is d / 128 exactly, as it is in float.
            const __m256 d =
                _mm256_mul_ps(_mm256_cvtepi32_ps(LoadLuminance8(detail + i)), _mm256_set1_ps(0.0078125f));
            // Maps low to 0, then holds the weight within 0..1. With low = 0.5 and inverseRange =
            // 2, a stored detail of 96 is 0.75 and gives t = 0.5.
            t = _mm256_mul_ps(_mm256_sub_ps(d, low), inverseRange);
            t = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), one);
        }
        const __m256 v = ToneValue8(LoadLuminance8(lum + i), t, A, B);
        StoreLuminance8(lum + i, _mm256_slli_epi32(_mm256_cvttps_epi32(v), 7));
    }
    return i;
}

VM_TARGET_AVX2 int32_t ToneMapFlatAvx2(int16_t* lum, int32_t n, const float* A) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i L = LoadLuminance8(lum + i);
        const __m256i idx = _mm256_and_si256(_mm256_srai_epi32(L, 7), _mm256_set1_epi32(255));
        const __m256 a = _mm256_i32gather_ps(A, idx, 4);
        __m256 v = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(L), _mm256_set1_ps(0.0078125f)), a);
        v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
        StoreLuminance8(lum + i, _mm256_cvttps_epi32(_mm256_mul_ps(v, _mm256_set1_ps(128.0f))));
    }
    return i;
}

// The level table's own formula on eight values 0..255: min(max(v * gain - base, 0) /
// 1000, 255), the division as the multiply-and-shift that is exact for every 32-bit
// unsigned numerator.
VM_TARGET_AVX2 inline __m256i LevelOf(__m256i v, __m256i gain, __m256i base) {
    const __m256i magic = _mm256_set1_epi64x(0x10624DD3);
    // Negative differences become 0 first, because the division reads the lanes as unsigned. With
    // v = 100, gain = 1275 and base = 12750 the numerator is 114750 and the level 114.
    const __m256i num =
        _mm256_max_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(v, gain), base), _mm256_setzero_si256());
    // The multiplication uses only the low half of each 64-bit lane, so even and odd lanes are
    // divided separately and the blend puts the odd quotients back in place.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(num, magic), 38);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(num, 32), magic), 38);
    const __m256i q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    return _mm256_min_epi32(q, _mm256_set1_epi32(255));
}

template <int kStep>
VM_TARGET_AVX2 int32_t LevelLutAvx2(uint8_t* base, int16_t* lum, int32_t n, const LevelFormula& formula) {
    const __m256i byteMask = _mm256_set1_epi32(0xff);
    const __m256i gain = _mm256_set1_epi32(formula.gain), offset = _mm256_set1_epi32(formula.base);
    const int32_t limit = avx2::VectorPixels(n, kStep);
    int32_t x = 0;
    for (; x + 8 <= limit; x += 8) {
        uint8_t* p = base + static_cast<int64_t>(x) * kStep;
        const __m256i px = avx2::LoadPixels8<kStep>(p);
        const __m256i a = LevelOf(_mm256_and_si256(px, byteMask), gain, offset);
        const __m256i b = LevelOf(_mm256_and_si256(_mm256_srli_epi32(px, 8), byteMask), gain, offset);
        const __m256i c = LevelOf(_mm256_and_si256(_mm256_srli_epi32(px, 16), byteMask), gain, offset);
        __m256i out = _mm256_or_si256(a, _mm256_or_si256(_mm256_slli_epi32(b, 8), _mm256_slli_epi32(c, 16)));
        if (kStep == 4) out = _mm256_or_si256(out, _mm256_andnot_si256(_mm256_set1_epi32(0xffffff), px));
        avx2::StorePixels8<kStep>(p, out);
        const __m256i m = _mm256_max_epi32(a, _mm256_max_epi32(b, c));
        StoreLuminance8(lum + x, _mm256_slli_epi32(m, 7));
    }
    return x;
}

// Only the exact AVX2 level selects the vector forms. At any other level the rows run the plain
// loops, or decline the work where they have none.
bool Avx2() {
    return ActivePixelKernelLevel() == kKernelAvx2;
}

}  // namespace

// Channels 0 and 2 may come in either order. Channel 1 is not a parameter, so a caller that
// depends on its place checks it separately, as LumaRatioInfraredRow8 does.
bool InterleavedPixels(const uint8_t* c0, const uint8_t* c2, int32_t pixelStep) {
    return (pixelStep == 3 || pixelStep == 4) && (c0 - c2 == 2 || c2 - c0 == 2);
}

void ToneMapDetailRow(int16_t* lum, const int16_t* detail, int32_t n, const float* A, const float* B,
                      const DetailBlend& blend) {
    int32_t i = Avx2() ? ToneMapDetailAvx2(lum, detail, n, A, B, blend) : 0;
    for (; i < n; ++i) ToneMapDetailPixel(lum[i], detail, i, A, B, blend);
}

void ToneMapFlatRow(int16_t* lum, int32_t n, const float* A) {
    int32_t i = Avx2() ? ToneMapFlatAvx2(lum, n, A) : 0;
    for (; i < n; ++i) ToneMapFlatPixel(lum[i], A);
}

void LumaRatioRow8(uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t pixelStep, const int16_t* lum, int32_t n) {
    const double* reciprocal = Reciprocals8();
    int32_t x = 0;
    if (Avx2() && InterleavedPixels(c0, c2, pixelStep)) {
        // The kernel treats the three samples alike, so the channel order does not matter.
        uint8_t* base = std::min(c0, c2);
        x = pixelStep == 3 ? LumaRatioAvx2<3>(base, lum, n, reciprocal)
                           : LumaRatioAvx2<4>(base, lum, n, reciprocal);
    }
    // Covers the tail, or the whole row when the vector form did not run.
    for (; x < n; ++x) {
        const int64_t o = static_cast<int64_t>(x) * pixelStep;
        LumaRatioPixel(c0[o], c1[o], c2[o], lum[x], reciprocal);
    }
}

// Tests whether the table equals (v - blackOffset - black) * gain1000 / 1000 held to 0..255, with
// both offsets folded into base. Offsets adding up to 10 with a gain of 1275 give base 12750. Each
// early return leaves usable false, and LevelLutRowAvx2 then does no pixels.
LevelFormula MatchLevelFormula(const int16_t table[256], int32_t blackOffset, int32_t black,
                               int32_t gain1000) {
    LevelFormula f{gain1000, 0, false};
    const int64_t base = (static_cast<int64_t>(blackOffset) + black) * gain1000;
    if (base < INT32_MIN || base > INT32_MAX) return f;
    f.base = static_cast<int32_t>(base);
    for (int32_t i = 0; i < 256; ++i) {
        const int64_t num = static_cast<int64_t>(i) * gain1000 - base;
        // Only the difference has to fit: if v * gain alone wraps in 32 bits, subtracting base
        // wraps it back to the same num.
        if (num < INT32_MIN || num > INT32_MAX) return f;  // the vector form would wrap
        const int64_t v = std::min<int64_t>(std::max<int64_t>(num, 0) / 1000, 255);
        if (v != table[i]) return f;
    }
    f.usable = true;
    return f;
}

bool LumaRatioInfraredRow8(uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t pixelStep, const int16_t* lum,
                           int32_t n, const InfraredTables8& tables, float amount) {
    // All conditions are tested before the first write, so on false the caller can still run the
    // two stages separately. Unlike the ratio, the infrared kernel is told the channel order, so
    // channel 1 must lie in the middle.
    if (!Avx2() || !InterleavedPixels(c0, c2, pixelStep) || c1 != std::min(c0, c2) + 1) return false;
    const double* reciprocal = Reciprocals8();
    const uint8_t* fallIndex = InfraredFallIndex8();
    uint8_t* base = std::min(c0, c2);
    const avx2::InfraredLanes infrared(c0 > c2, tables, amount, reciprocal, fallIndex);
    int32_t x = pixelStep == 3 ? LumaRatioInfraredAvx2<3>(base, lum, n, reciprocal, infrared)
                               : LumaRatioInfraredAvx2<4>(base, lum, n, reciprocal, infrared);
    for (; x < n; ++x) {
        const int64_t o = static_cast<int64_t>(x) * pixelStep;
        LumaRatioPixel(c0[o], c1[o], c2[o], lum[x], reciprocal);
        InfraredPixel8(c0[o], c1[o], c2[o], tables, amount, reciprocal, fallIndex);
    }
    return true;
}

int32_t LevelLutRowAvx2(uint8_t* c0, uint8_t* c2, int32_t pixelStep, int16_t* lum, int32_t n,
                        const LevelFormula& formula) {
    // A return of 0 leaves the entire row to the caller's table. An unusable formula is refused
    // because the 32-bit arithmetic of LevelOf could then differ from the table.
    if (!formula.usable || !Avx2() || !InterleavedPixels(c0, c2, pixelStep)) return 0;
    uint8_t* base = std::min(c0, c2);
    return pixelStep == 3 ? LevelLutAvx2<3>(base, lum, n, formula) : LevelLutAvx2<4>(base, lum, n, formula);
}

}  // namespace vmr
