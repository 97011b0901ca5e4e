// The 8-bit infrared rule without divisions, per pixel and on eight pixels in AVX2
// registers, for the infrared stage and the colour application that runs it fused.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/pixel_lanes_avx2.h"
#include "core/tone_curves.h"

namespace vmr {

constexpr float kInfraredNotchDepth = 0.35000002f;  // the float one step above 0.35
// With blue above green the rule asks (g - b) / (r - g) > -0.2, that is
// (b - g) / (r - g) < 0.2f on the rounded quotient; for differences of 8-bit samples
// that holds exactly when 5 (b - g) < r - g (the float 0.2f lies within one rounding
// step above 1/5, and no such quotient rounds onto it). Only differences b - g below
// kInfraredFallRows can pass.
constexpr int32_t kInfraredFallRows = 52;

// The fall-off entry (int)((b - g) / (r - g) / 0.2 * 100) of every difference pair that
// passes, at [(b - g) * 256 + (r - g)], the quotients formed as the rule forms them; four
// spare bytes at the end. Built once.
const uint8_t* InfraredFallIndex8();

// InfraredPixel for 8-bit samples without a division: g / r through the exact
// reciprocal product, the fall-off quotients from the table above.
inline void InfraredPixel8(uint8_t& r, uint8_t& g, uint8_t& b, const InfraredTables8& tables, float amount,
                           const double* reciprocal, const uint8_t* fallIndex) {
    const int32_t rv = r, gv = g, bv = b;
    if (rv <= 128) return;
    const float t = static_cast<float>(static_cast<double>(gv) * reciprocal[rv]);
    if (!(t > 0.35f && t < 0.85f)) return;
    float w = 1.0f;  // green at or above blue always passes and takes no fall-off
    if (gv < bv) {
        if (5 * (bv - gv) >= rv - gv) return;
        w = tables.F[fallIndex[(bv - gv) * 256 + (rv - gv)]];
    }
    const float k = (1.0f - (tables.V[static_cast<int32_t>(t * 100.0f)] * kInfraredNotchDepth + 0.65f)) *
                    (w * tables.R[rv]) * amount;
    const float greenTarget = static_cast<float>(static_cast<int32_t>(static_cast<float>(rv) * 0.77f));
    const float blueTarget = static_cast<float>(static_cast<int32_t>(static_cast<float>(rv) * 0.6f));
    const int32_t ng = static_cast<int32_t>(greenTarget * k + static_cast<float>(gv) * (1.0f - k));
    const int32_t nb = static_cast<int32_t>(blueTarget * k + static_cast<float>(bv) * (1.0f - k));
    g = static_cast<uint8_t>(std::clamp(ng, 0, 255));
    b = static_cast<uint8_t>(std::clamp(nb, 0, 255));
}

namespace avx2 {

// The rule on eight pixels held as LoadPixels8 gives them: every lane runs the scalar
// rule's operations in its order; lanes the rule leaves alone keep their samples.
class InfraredLanes {
public:
    VM_TARGET_AVX2 InfraredLanes(bool redHigh, const InfraredTables8& tables, float amount,
                                 const double* reciprocal, const uint8_t* fallIndex)
        : tables_(tables),
          amount_(amount),
          reciprocal_(reciprocal),
          fallIndex_(fallIndex),
          redShift_(redHigh ? 16 : 0),
          blueShift_(redHigh ? 0 : 16) {}

    // False (px untouched) when no lane changes.
    VM_TARGET_AVX2 inline bool apply(__m256i* pixels) const;

private:
    const InfraredTables8& tables_;
    float amount_;
    const double* reciprocal_;
    const uint8_t* fallIndex_;
    int32_t redShift_;
    int32_t blueShift_;
};

VM_TARGET_AVX2 inline bool InfraredLanes::apply(__m256i* pixels) const {
    const __m256i px = *pixels;
    const __m256i byteMask = _mm256_set1_epi32(0xff);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m128i shiftR = _mm_cvtsi32_si128(redShift_), shiftB = _mm_cvtsi32_si128(blueShift_);
    const __m256i r = _mm256_and_si256(_mm256_srl_epi32(px, shiftR), byteMask);
    const __m256i bright = _mm256_cmpgt_epi32(r, _mm256_set1_epi32(128));
    if (_mm256_testz_si256(bright, bright)) return false;  // no lane passes the first test
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), byteMask);
    const __m256i b = _mm256_and_si256(_mm256_srl_epi32(px, shiftB), byteMask);
    // t = g / r through the reciprocal product.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d rLo =
        _mm256_mask_i32gather_pd(_mm256_setzero_pd(), reciprocal_, _mm256_castsi256_si128(r), all, 8);
    const __m256d rHi =
        _mm256_mask_i32gather_pd(_mm256_setzero_pd(), reciprocal_, _mm256_extracti128_si256(r, 1), all, 8);
    const __m128 tLo = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(g)), rLo));
    const __m128 tHi =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(g, 1)), rHi));
    const __m256 t = _mm256_set_m128(tHi, tLo);
    const __m256i inRange =
        _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(t, _mm256_set1_ps(0.35f), _CMP_GT_OQ),
                                          _mm256_cmp_ps(t, _mm256_set1_ps(0.85f), _CMP_LT_OQ)));
    __m256i active = _mm256_and_si256(bright, inRange);
    // Blue above green: rejected unless 5 (b - g) < r - g, else the fall-off entry.
    const __m256i blueAbove = _mm256_and_si256(active, _mm256_cmpgt_epi32(b, g));
    const __m256i bg = _mm256_sub_epi32(b, g), rg = _mm256_sub_epi32(r, g);
    const __m256i passes = _mm256_cmpgt_epi32(rg, _mm256_mullo_epi32(bg, _mm256_set1_epi32(5)));
    const __m256i taken = _mm256_and_si256(blueAbove, passes);
    active = _mm256_andnot_si256(_mm256_andnot_si256(passes, blueAbove), active);
    if (_mm256_testz_si256(active, active)) return false;
    __m256 w = one;
    if (!_mm256_testz_si256(taken, taken)) {
        const __m256i fallAt = _mm256_add_epi32(_mm256_slli_epi32(bg, 8), rg);
        const __m256i e = _mm256_and_si256(
            _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(fallIndex_),
                                        fallAt, taken, 1),
            byteMask);
        w = _mm256_mask_i32gather_ps(one, tables_.F, e, _mm256_castsi256_ps(taken), 4);
    }
    const __m256i vAt = _mm256_cvttps_epi32(_mm256_mul_ps(t, _mm256_set1_ps(100.0f)));
    const __m256 notch =
        _mm256_mask_i32gather_ps(_mm256_setzero_ps(), tables_.V, vAt, _mm256_castsi256_ps(active), 4);
    const __m256 ramp = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), tables_.R, r, _mm256_castpd_ps(all), 4);
    const __m256 k = _mm256_mul_ps(
        _mm256_mul_ps(
            _mm256_sub_ps(one, _mm256_add_ps(_mm256_mul_ps(notch, _mm256_set1_ps(kInfraredNotchDepth)),
                                             _mm256_set1_ps(0.65f))),
            _mm256_mul_ps(w, ramp)),
        _mm256_set1_ps(amount_));
    const __m256 rf = _mm256_cvtepi32_ps(r);
    const __m256 greenTarget =
        _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(rf, _mm256_set1_ps(0.77f))));
    const __m256 blueTarget =
        _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(rf, _mm256_set1_ps(0.6f))));
    const __m256 rest = _mm256_sub_ps(one, k);
    const __m256i ng = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(greenTarget, k), _mm256_mul_ps(_mm256_cvtepi32_ps(g), rest)));
    const __m256i nb = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(blueTarget, k), _mm256_mul_ps(_mm256_cvtepi32_ps(b), rest)));
    const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi32(255);
    const __m256i g2 = _mm256_blendv_epi8(g, _mm256_min_epi32(_mm256_max_epi32(ng, zero), top), active);
    const __m256i b2 = _mm256_blendv_epi8(b, _mm256_min_epi32(_mm256_max_epi32(nb, zero), top), active);
    const __m256i keep = _mm256_set1_epi32(~((0xff << 8) | (0xff << blueShift_)));
    *pixels = _mm256_or_si256(_mm256_and_si256(px, keep),
                              _mm256_or_si256(_mm256_slli_epi32(g2, 8), _mm256_sll_epi32(b2, shiftB)));
    return true;
}

}  // namespace avx2
}  // namespace vmr
