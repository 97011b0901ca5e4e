// Row kernels of the 8-bit apply: the tone mapping of the luminance and the ratio colour
// application. Each runs in the form the processor's kernel level selects; every form
// gives the bytes of the plain loop.
#pragma once

#include <cstdint>

#include "core/pixel_kernels.h"
#include "core/tone_curves.h"
#include "pipeline_internal.h"

namespace vmr {

// True for 3- or 4-byte pixels with channels 0 and 2 two bytes apart (the bitmap layouts
// the vector kernels take).
bool InterleavedPixels(const uint8_t* c0, const uint8_t* c2, int32_t pixelStep);

// Contrast on: L = (int16)((int)clamp(L / 128 * G, 0, 255) * 128) with G the blend of
// curves B and A by the detail weight (detail null: curve A alone).
void ToneMapDetailRow(int16_t* lum, const int16_t* detail, int32_t n, const float* A, const float* B,
                      const DetailBlend& blend);
// Contrast off: L = (int)((double)clamp(L / 128 * A[L >> 7], 0, 255) * 128), fraction kept.
void ToneMapFlatRow(int16_t* lum, int32_t n, const float* A);
// Each pixel's channels scaled to its luminance (bias mode 0); black stays black.
void LumaRatioRow8(uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t pixelStep, const int16_t* lum, int32_t n);
// LumaRatioRow8 then the infrared stage on each pixel of the row, in one pass, when the
// AVX2 kernels run and the layout suits them; false (row untouched) otherwise.
bool LumaRatioInfraredRow8(uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t pixelStep, const int16_t* lum,
                           int32_t n, const InfraredTables8& tables, float amount);

// The 8-bit level table as its formula: min(max(v * gain - base, 0) / 1000, 255), usable
// only when that gives every entry of the run's table without leaving 32 bits (checked
// once per run), so the vector form computes the levels instead of looking them up.
struct LevelFormula {
    int32_t gain;
    int32_t base;
    bool usable;
};
LevelFormula MatchLevelFormula(const int16_t table[256], int32_t blackOffset, int32_t black,
                               int32_t gain1000);
// The level table on a row in place with its luminance, max * 128, when the AVX2 kernels
// run, the formula is usable and the layout suits them; returns the pixels done (the
// caller does the rest with the table).
int32_t LevelLutRowAvx2(uint8_t* c0, uint8_t* c2, int32_t pixelStep, int16_t* lum, int32_t n,
                        const LevelFormula& formula);

}  // namespace vmr
