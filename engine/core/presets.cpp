/*
 * Fills a parameter block from constant tables and brings single values into their accepted
 * ranges. FillPreset turns the preset number into one of five columns, then copies the core fields
 * by name and the face-beautification fields as one run of 31 integers. The Sanitise functions
 * work apart from it: each takes one value and returns it or a replacement, with no shared state.
 */
#include "core/presets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vmr {
namespace {

// Columns: presets 0, 1, 2, 3 and any other value.
struct CoreColumn {
    int32_t bEnabled, bAbnormalTintRemoval, eTintMode;
    float fTintScale;
    int32_t iBlackEnhancement, bVibrancy, iVibrancy, iStrength, bContrast, eContrastMode, iContrast,
        eBiasMode;
    float fBiasScale;
    int32_t bSharpen;
    float fSharpenScale;
    int32_t bUseAutomaticStrengthSelection, bUseFAE, eAggressiveness, iMaxStrength, bInfrared;
    float fInfrared;
    int32_t bLightDiffusion;
    float fLightDiffusion;
    int32_t bDynamicRange, bDCF, eDCFMode;
    float fDCF;
};

// Values are matched to CoreColumn by position, so adding or moving a field there means changing
// all five entries in step; two swapped integers would still compile.
constexpr CoreColumn kCore[5] = {
    {1,    0, 1, 0.5f, 12,  0, 13,    20, 1,    0, 42, 0, 0.5f, 1,
     0.5f, 0, 1, 1,    100, 1, 0.71f, 0,  0.5f, 1, 0,  1, 0.5f},
    {1,    0, 1, 0.5f, 12,  0, 13,    20, 0,    0, 35, 0, 0.5f, 1,
     0.5f, 0, 1, 1,    100, 1, 0.71f, 0,  0.5f, 1, 0,  1, 0.5f},
    {1,    0, 1, 0.5f, 12,  1, 5,     100, 1,    1, 93, 2, 0.3f, 1,
     0.6f, 1, 1, 1,    100, 1, 0.75f, 0,   0.0f, 1, 0,  0, 0.0f},
    {1,    0, 1, 0.5f, 12,  1, 5,     100, 1,    0, 93, 0, 0.5f, 1,
     0.5f, 1, 1, 1,    100, 1, 0.75f, 0,   0.5f, 1, 0,  0, 0.5f},
    {1,    0, 3, 0.5f, 12,  1, 0,     100, 1,    1, 93, 2, 0.3f, 1,
     0.6f, 1, 1, 1,    100, 1, 0.75f, 0,   0.5f, 1, 0,  0, 0.5f},
};

// Face-beautification fields in record order, one row per field, columns as above.
constexpr int32_t kFb[31][5] = {
    {1, 1, 1, 1, 1},      {1, 1, 1, 1, 1}, {36, 53, 36, 36, 36}, {1, 1, 1, 1, 1},
    {2, 2, 2, 2, 1},      {1, 1, 0, 0, 0}, {22, 22, 25, 25, 25}, {1, 1, 1, 1, 1},
    {57, 57, 50, 50, 50}, {1, 1, 1, 1, 1}, {28, 63, 28, 28, 28}, {1, 1, 1, 0, 0},
    {20, 45, 20, 20, 20}, {1, 1, 1, 0, 0}, {39, 48, 25, 25, 25}, {0, 1, 0, 0, 0},
    {50, 50, 50, 50, 50}, {0, 1, 1, 1, 1}, {8, 25, 8, 8, 8},     {0, 0, 0, 0, 0},
    {75, 75, 25, 25, 25}, {0, 0, 0, 1, 1}, {0, 0, 0, 0, 0},      {25, 25, 25, 25, 25},
    {1, 1, 1, 1, 1},      {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0},      {20, 20, 20, 20, 20},
    {1, 1, 1, 1, 1},      {0, 0, 0, 0, 0}, {15, 15, 15, 15, 15},
};
// 31 rows * 5 columns * 4 bytes = 620, and 620 / 5 = 124 bytes, the size the record must have.
// Only the size is checked: rows in the wrong order would still pass.
static_assert(sizeof(VMRFBPARAM) == sizeof(kFb) / 5, "one row per face-beautification field");

}  // namespace

void FillPreset(VMRPARAM* param, int32_t preset) {
    // Has to come first: any field not assigned below keeps this zero.
    std::memset(param, 0, sizeof *param);
    const int col = (preset >= 0 && preset <= 3) ? preset : 4;
    const CoreColumn& c = kCore[col];
    VMRCOREPARAM& p = param->core;
    p.bEnabled = c.bEnabled;
    p.bAbnormalTintRemoval = c.bAbnormalTintRemoval;
    p.eTintMode = c.eTintMode;
    p.fTintScale = c.fTintScale;
    p.iBlackEnhancement = c.iBlackEnhancement;
    p.bVibrancy = c.bVibrancy;
    p.iVibrancy = c.iVibrancy;
    p.iStrength = c.iStrength;
    p.bContrast = c.bContrast;
    p.eContrastMode = c.eContrastMode;
    p.iContrast = c.iContrast;
    p.eBiasMode = c.eBiasMode;
    p.fBiasScale = c.fBiasScale;
    p.bSharpen = c.bSharpen;
    p.fSharpenScale = c.fSharpenScale;
    p.bUseAutomaticStrengthSelection = c.bUseAutomaticStrengthSelection;
    p.bUseFAE = c.bUseFAE;
    p.eAggressiveness = c.eAggressiveness;
    p.iMaxStrength = c.iMaxStrength;
    p.bInfrared = c.bInfrared;
    p.fInfrared = c.fInfrared;
    p.bLightDiffusion = c.bLightDiffusion;
    p.fLightDiffusion = c.fLightDiffusion;
    p.bDynamicRange = c.bDynamicRange;
    p.bDCF = c.bDCF;
    p.eDCFMode = c.eDCFMode;
    p.fDCF = c.fDCF;
    int32_t fb[31];
    // Gathers one column across the rows: for preset 1, fb[2] is 53, where every other column
    // gives 36. The memcpy then relies on the row order matching the field order of the record.
    for (int i = 0; i < 31; ++i) fb[i] = kFb[i][col];
    std::memcpy(&param->fb, fb, sizeof fb);
    param->re.bEnabled = 1;
}

// Defaults of the "other" column, which every out-of-range value falls back to.
int32_t SanitiseTintMode(int32_t v) {
    return (v >= 0 && v <= 3) ? v : TINTCORRECT_DEFAULT;
}
int32_t SanitiseAggressiveness(int32_t v) {
    return (v >= 0 && v <= 2) ? v : AGGRESSIVENESS_MODERATE;
}
int32_t SanitiseBiasMode(int32_t v) {
    return (v >= 0 && v <= 4) ? v : BIAS_NONE;
}
int32_t SanitiseDCFMode(int32_t v) {
    // There is no range test here: -1 and 9 both become DCF_VIVID.
    return v == DCF_STANDARD ? DCF_STANDARD : DCF_VIVID;
}

float SanitiseScale(float v) {
    // Tested before the clamp, which would let a NaN through and turn infinity into 16 instead of
    // 0.
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, -kMaxScale, kMaxScale);
}

}  // namespace vmr
