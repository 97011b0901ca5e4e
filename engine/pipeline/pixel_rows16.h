// Row kernels of the 16-bit apply: the levels with the luminance, the tone mapping of the
// float luminance and the ratio colour application. Each runs in the form the
// processor's kernel level selects; every form gives the samples of the per-pixel
// definitions below.
#pragma once

#include <algorithm>
#include <cstdint>

#include "analysis/analysis_util.h"
#include "core/pixel_kernels.h"
#include "pipeline_internal.h"

namespace vmr {

// v * k / 1000 on 64 bits, truncated, within int32.
inline int32_t Scale1000(int32_t v, int32_t k) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(v) * k / 1000, INT32_MIN, INT32_MAX));
}

// What the levels stage of a run needs: the black offset Z (16-bit scale), the tint
// gains k (scaled by 1000, used when tint is set), the black level and the stretch.
struct Levels16 {
    int32_t Z;
    int32_t black;
    int32_t gain;
    int32_t k[3];
    bool tint;
    // Checked once per run: every product the stage forms stays inside int32 for every
    // sample value, so the vector form's 32-bit arithmetic gives the 64-bit results.
    bool vectorUsable;
};
Levels16 MakeLevels16(int32_t Z, int32_t black, int32_t gain, const int32_t k[3], bool tint);

// The tint gains alone (the path whose tone model does the black level and the stretch).
struct Tint16 {
    int32_t k[3];
    bool vectorUsable;  // every product sample * k stays inside int32
};
Tint16 MakeTint16(const int32_t k[3]);

// ---- The per-pixel definitions. ----

inline void TintPixel16(uint16_t& s0, uint16_t& s1, uint16_t& s2, const Tint16& t) {
    uint16_t* s[3] = {&s0, &s1, &s2};
    int32_t v[3];
    for (int c = 0; c < 3; ++c) v[c] = Scale1000(*s[c], t.k[c]);
    CompressHighlights(v, 65535);
    for (int c = 0; c < 3; ++c) *s[c] = static_cast<uint16_t>(std::clamp(v[c], 0, kFullScale16));
}

// Levels (and tint) on one pixel in place; returns the largest corrected sample.
inline int32_t LevelPixel16(uint16_t& s0, uint16_t& s1, uint16_t& s2, const Levels16& p) {
    uint16_t* s[3] = {&s0, &s1, &s2};
    int32_t v[3];
    for (int c = 0; c < 3; ++c) v[c] = *s[c] - p.Z;
    if (p.tint) {
        for (int c = 0; c < 3; ++c) v[c] = Scale1000(v[c], p.k[c]);
        CompressHighlights(v, 65535);
        for (int c = 0; c < 3; ++c) v[c] = std::min(v[c], kFullScale16);
    }
    int32_t m = 0;
    for (int c = 0; c < 3; ++c) {
        const int32_t out = std::clamp(Scale1000(v[c] - p.black, p.gain), 0, kFullScale16);
        *s[c] = static_cast<uint16_t>(out);
        m = std::max(m, out);
    }
    return m;
}

// Tone mapping of one luminance value: the curve gain at its high byte (with contrast,
// curves B and A blended by the detail weight, t = 1 without a map) times the value.
inline float ToneMapPixel16(float l, const int16_t* detail, int32_t x, const float* A, const float* B,
                            bool contrast, const DetailBlend& blend) {
    const int32_t idx = static_cast<uint16_t>(static_cast<int32_t>(l)) >> 8;
    float G = A[idx];
    if (contrast) {
        const float t = detail ? blend.weight(detail[x]) : 1.0f;
        G = (1.0f - t) * B[idx] + t * A[idx];
    }
    return std::clamp(G * l, 0.0f, static_cast<float>(kFullScale16));
}

// The pixel's samples scaled by L / max; black stays black.
inline void LumaRatioPixel16(uint16_t& s0, uint16_t& s1, uint16_t& s2, float L, const double* reciprocal) {
    const int32_t m = Max3(s0, s1, s2);
    if (m == 0) return;
    const float f = L == 0.0f ? 0.0f : static_cast<float>(static_cast<double>(L) * reciprocal[m]);
    s0 = static_cast<uint16_t>(std::clamp(TruncToInt(static_cast<float>(s0) * f), 0, kFullScale16));
    s1 = static_cast<uint16_t>(std::clamp(TruncToInt(static_cast<float>(s1) * f), 0, kFullScale16));
    s2 = static_cast<uint16_t>(std::clamp(TruncToInt(static_cast<float>(s2) * f), 0, kFullScale16));
}

// ---- The rows. c0..c2 are a row's channels, step samples from one pixel to the next. ----

// Levels on n pixels; lum[x] = the pixel's largest corrected sample.
void LevelRow16(uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t step, float* lum, int32_t n,
                const Levels16& levels);
// The tint gains on n pixels.
void TintRow16(uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t step, int32_t n, const Tint16& tint);
// Tone mapping of n luminance values in place (detail null: no map).
void ToneMapRow16(float* lum, const int16_t* detail, int32_t n, const float* A, const float* B, bool contrast,
                  const DetailBlend& blend);
// Ratio colour application (bias mode 0) on n pixels.
void LumaRatioRow16(uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t step, const float* lum, int32_t n);

}  // namespace vmr
