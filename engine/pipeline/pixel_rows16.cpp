#include "pixel_rows16.h"

#include <immintrin.h>

#include <climits>

#include "core/pixel_lanes_avx2.h"

namespace vmr {

namespace {

// The first sample of a row whose pixels the vector forms take (3 samples each, the
// channels side by side in either order), or null.
uint16_t* InterleavedBase(uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t step) {
    uint16_t* base = std::min(c0, c2);
    if (step != 3 || c1 != base + 1 || std::max(c0, c2) != base + 2) return nullptr;
    return base;
}

bool Avx2() {
    return ActivePixelKernelLevel() == kKernelAvx2;
}

// ---- AVX2 forms. ----

// Unsigned 32-bit n / 1000 on eight lanes: the multiply-and-shift that is exact for
// every 32-bit numerator.
VM_TARGET_AVX2 inline __m256i Div1000(__m256i n) {
    const __m256i magic = _mm256_set1_epi64x(0x10624DD3);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(n, magic), 38);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), magic), 38);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// v * k / 1000 truncated toward zero, for |v * k| inside int32.
VM_TARGET_AVX2 inline __m256i Scale1000Lanes(__m256i v, __m256i k) {
    const __m256i t = _mm256_mullo_epi32(v, k);
    return _mm256_sign_epi32(Div1000(_mm256_abs_epi32(t)), t);
}

VM_TARGET_AVX2 int32_t TintAvx2(uint16_t* base, bool reversed, int32_t n, const Tint16& tint) {
    const __m256i full = _mm256_set1_epi32(kFullScale16), ceiling = _mm256_set1_epi32(65535);
    const __m256i zero = _mm256_setzero_si256();
    __m256i k[3];
    for (int j = 0; j < 3; ++j) k[j] = _mm256_set1_epi32(tint.k[reversed ? 2 - j : j]);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint16_t* px = base + static_cast<int64_t>(x) * 3;
        __m256i v[3];
        avx2::LoadPixels16x8(px, v);
        for (int j = 0; j < 3; ++j) v[j] = Scale1000Lanes(v[j], k[j]);
        const __m256i over =
            _mm256_cmpgt_epi32(_mm256_max_epi32(v[0], _mm256_max_epi32(v[1], v[2])), ceiling);
        if (!_mm256_testz_si256(over, over)) {
            // Highlights to compress: rare, so these eight pixels take the plain form.
            for (int32_t i = 0; i < 8; ++i) {
                uint16_t* q = px + i * 3;
                if (reversed)
                    TintPixel16(q[2], q[1], q[0], tint);
                else
                    TintPixel16(q[0], q[1], q[2], tint);
            }
            continue;
        }
        for (int j = 0; j < 3; ++j) v[j] = _mm256_min_epi32(_mm256_max_epi32(v[j], zero), full);
        avx2::StorePixels16x8(px, v);
    }
    return x;
}

VM_TARGET_AVX2 int32_t LevelAvx2(uint16_t* base, bool reversed, float* lum, int32_t n, const Levels16& p) {
    const __m256i Z = _mm256_set1_epi32(p.Z), black = _mm256_set1_epi32(p.black),
                  gain = _mm256_set1_epi32(p.gain);
    const __m256i full = _mm256_set1_epi32(kFullScale16), ceiling = _mm256_set1_epi32(65535);
    const __m256i zero = _mm256_setzero_si256();
    // Gains in memory order: channel 0 is the last sample of a pixel when reversed.
    __m256i k[3];
    for (int j = 0; j < 3; ++j) k[j] = _mm256_set1_epi32(p.k[reversed ? 2 - j : j]);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint16_t* px = base + static_cast<int64_t>(x) * 3;
        __m256i v[3];
        avx2::LoadPixels16x8(px, v);
        for (int j = 0; j < 3; ++j) v[j] = _mm256_sub_epi32(v[j], Z);
        if (p.tint) {
            for (int j = 0; j < 3; ++j) v[j] = Scale1000Lanes(v[j], k[j]);
            const __m256i M = _mm256_max_epi32(v[0], _mm256_max_epi32(v[1], v[2]));
            if (!_mm256_testz_si256(_mm256_cmpgt_epi32(M, ceiling), _mm256_cmpgt_epi32(M, ceiling))) {
                // Highlights to compress: rare, so these eight pixels take the plain form.
                for (int32_t i = 0; i < 8; ++i) {
                    uint16_t* q = px + i * 3;
                    lum[x + i] = static_cast<float>(reversed ? LevelPixel16(q[2], q[1], q[0], p)
                                                             : LevelPixel16(q[0], q[1], q[2], p));
                }
                continue;
            }
            for (int j = 0; j < 3; ++j) v[j] = _mm256_min_epi32(v[j], full);
        }
        for (int j = 0; j < 3; ++j) {
            const __m256i num = _mm256_mullo_epi32(_mm256_sub_epi32(v[j], black), gain);
            // A negative product truncates to 0 or below, which the clamp makes 0.
            v[j] = _mm256_min_epi32(Div1000(_mm256_max_epi32(num, zero)), full);
        }
        avx2::StorePixels16x8(px, v);
        const __m256i m = _mm256_max_epi32(v[0], _mm256_max_epi32(v[1], v[2]));
        _mm256_storeu_ps(lum + x, _mm256_cvtepi32_ps(m));
    }
    return x;
}

// std::clamp(v, lo, hi) on eight floats, NaN passing through as it does there.
VM_TARGET_AVX2 inline __m256 ClampPs(__m256 v, __m256 lo, __m256 hi) {
    return _mm256_min_ps(hi, _mm256_max_ps(lo, v));
}

VM_TARGET_AVX2 int32_t ToneMapAvx2(float* lum, const int16_t* detail, int32_t n, const float* A,
                                   const float* B, bool contrast, const DetailBlend& blend) {
    const bool weighted = contrast && detail && !blend.flat;
    const __m256 low = _mm256_set1_ps(blend.low), inverseRange = _mm256_set1_ps(blend.inverseRange);
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 full = _mm256_set1_ps(static_cast<float>(kFullScale16));
    const __m256i lowBits = _mm256_set1_epi32(0xffff);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256 l = _mm256_loadu_ps(lum + x);
        const __m256i idx = _mm256_srli_epi32(_mm256_and_si256(_mm256_cvttps_epi32(l), lowBits), 8);
        const __m256 a = _mm256_i32gather_ps(A, idx, 4);
        __m256 G = a;
        if (contrast) {
            __m256 t = one;
            if (weighted) {
                // (float)(d * 0.0078125 in double) is d / 128 exactly, as it is in float.
                const __m256i d =
                    _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(detail + x)));
                t = _mm256_mul_ps(
                    _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(d), _mm256_set1_ps(0.0078125f)), low),
                    inverseRange);
                t = ClampPs(t, zero, one);
            }
            const __m256 b = _mm256_i32gather_ps(B, idx, 4);
            G = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(one, t), b), _mm256_mul_ps(t, a));
        }
        _mm256_storeu_ps(lum + x, ClampPs(_mm256_mul_ps(G, l), zero, full));
    }
    return x;
}

// The reciprocal table's entries for four maxima: 1 / m divided here (the same correctly
// rounded double) rather than gathered, as the table is too big to stay in the cache
// beside the rows; 0 for 0, as in the table.
VM_TARGET_AVX2 inline __m256d Reciprocal4(__m128i m) {
    const __m256d md = _mm256_cvtepi32_pd(m);
    const __m256d r = _mm256_div_pd(_mm256_set1_pd(1.0), md);
    return _mm256_andnot_pd(_mm256_cmp_pd(md, _mm256_setzero_pd(), _CMP_EQ_OQ), r);
}

VM_TARGET_AVX2 int32_t LumaRatioAvx2(uint16_t* base, const float* lum, int32_t n) {
    const __m256 zero = _mm256_setzero_ps(), full = _mm256_set1_ps(static_cast<float>(kFullScale16));
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint16_t* px = base + static_cast<int64_t>(x) * 3;
        __m256i s[3];
        avx2::LoadPixels16x8(px, s);
        // A black pixel's reciprocal is 0: its samples come out 0, as they were.
        const __m256i m = _mm256_max_epi32(s[0], _mm256_max_epi32(s[1], s[2]));
        const __m256 L = _mm256_loadu_ps(lum + x);
        const __m256d rLo = Reciprocal4(_mm256_castsi256_si128(m));
        const __m256d rHi = Reciprocal4(_mm256_extracti128_si256(m, 1));
        const __m128 qLo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(L)), rLo));
        const __m128 qHi = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(L, 1)), rHi));
        const __m256 f = _mm256_andnot_ps(_mm256_cmp_ps(L, zero, _CMP_EQ_OQ), _mm256_set_m128(qHi, qLo));
        for (int j = 0; j < 3; ++j) {
            // The float clamp before truncating gives TruncToInt's saturation and its 0
            // for NaN (max takes its second operand then).
            const __m256 v = _mm256_mul_ps(_mm256_cvtepi32_ps(s[j]), f);
            s[j] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, zero), full));
        }
        avx2::StorePixels16x8(px, s);
    }
    return x;
}

}  // namespace

Levels16 MakeLevels16(int32_t Z, int32_t black, int32_t gain, const int32_t k[3], bool tint) {
    Levels16 p{Z, black, gain, {k[0], k[1], k[2]}, tint, false};
    const auto fits = [](int64_t v) { return v >= -static_cast<int64_t>(INT32_MAX) && v <= INT32_MAX; };
    // The range of the value entering the stretch, over every sample 0..65535.
    int64_t lo = -static_cast<int64_t>(Z), hi = 65535 - static_cast<int64_t>(Z);
    if (!fits(lo) || !fits(hi)) return p;
    if (tint) {
        int64_t tlo = INT64_MAX, thi = INT64_MIN;
        for (int c = 0; c < 3; ++c) {
            const int64_t a = lo * k[c], b = hi * k[c];
            if (!fits(a) || !fits(b)) return p;
            tlo = std::min({tlo, std::min(a, b) / 1000, static_cast<int64_t>(kFullScale16)});
            thi = std::max(thi, std::min(std::max(a, b) / 1000, static_cast<int64_t>(kFullScale16)));
        }
        lo = tlo;
        hi = thi;
    }
    for (const int64_t v : {lo, hi}) {
        const int64_t d = v - black;
        if (!fits(d) || !fits(d * gain)) return p;
    }
    p.vectorUsable = true;
    return p;
}

Tint16 MakeTint16(const int32_t k[3]) {
    Tint16 t{{k[0], k[1], k[2]}, true};
    for (int c = 0; c < 3; ++c) {
        const int64_t top = 65535 * static_cast<int64_t>(k[c]);
        if (top > INT32_MAX || top < -static_cast<int64_t>(INT32_MAX)) t.vectorUsable = false;
    }
    return t;
}

void TintRow16(uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t step, int32_t n, const Tint16& tint) {
    int32_t x = 0;
    uint16_t* base = InterleavedBase(c0, c1, c2, step);
    if (tint.vectorUsable && base && Avx2()) x = TintAvx2(base, c0 > c2, n, tint);
    for (; x < n; ++x) {
        const int64_t i = static_cast<int64_t>(x) * step;
        TintPixel16(c0[i], c1[i], c2[i], tint);
    }
}

void LevelRow16(uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t step, float* lum, int32_t n,
                const Levels16& levels) {
    int32_t x = 0;
    uint16_t* base = InterleavedBase(c0, c1, c2, step);
    if (levels.vectorUsable && base && Avx2()) x = LevelAvx2(base, c0 > c2, lum, n, levels);
    for (; x < n; ++x) {
        const int64_t i = static_cast<int64_t>(x) * step;
        lum[x] = static_cast<float>(LevelPixel16(c0[i], c1[i], c2[i], levels));
    }
}

void ToneMapRow16(float* lum, const int16_t* detail, int32_t n, const float* A, const float* B, bool contrast,
                  const DetailBlend& blend) {
    int32_t x = Avx2() ? ToneMapAvx2(lum, detail, n, A, B, contrast, blend) : 0;
    for (; x < n; ++x) lum[x] = ToneMapPixel16(lum[x], detail, x, A, B, contrast, blend);
}

void LumaRatioRow16(uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t step, const float* lum, int32_t n) {
    const double* reciprocal = Reciprocals();
    int32_t x = 0;
    uint16_t* base = InterleavedBase(c0, c1, c2, step);
    if (base && Avx2()) x = LumaRatioAvx2(base, lum, n);
    for (; x < n; ++x) {
        const int64_t i = static_cast<int64_t>(x) * step;
        LumaRatioPixel16(c0[i], c1[i], c2[i], lum[x], reciprocal);
    }
}

}  // namespace vmr
