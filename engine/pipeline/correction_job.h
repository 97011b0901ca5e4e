// The per-pixel correction pipelines (8-bit and 16-bit) and the small pieces of
// arithmetic they share with the apply step.
#pragma once

#include <cstdint>

#include "analysis/core_profile.h"
#include "core/engine_types.h"

namespace vmr {

// The ordered arguments of one pipeline run. Integer switches are on when non-zero.
struct CorrectionJob {
    const PlaneImage* pImage;  // the region, corrected in place (analysis: the scratch planes)
    const WorkImage* pSource;  // non-null selects the analysis run (8-bit only)
    VMRCOREPROFILE* pProfile;  // only the analysis run writes it (the detail map)
    int32_t iOriginX;          // region origin in the full image
    int32_t iOriginY;
    float fMapScale;        // full image width / analysed width
    int32_t iTilesPerSide;  // the full image is the region size times this
    int32_t bAbnormalTintRemoval;
    int32_t eTintMode;
    float fTintScale;
    int32_t bVibrancy;
    int32_t iVibrancy;
    int32_t iBlackEnhancement;
    int32_t bUseAutomaticStrengthSelection;
    int32_t eAggressiveness;
    int32_t iMaxStrength;
    int32_t* pStrength;  // in: the strength; out: the computed one when automatic
    int32_t bContrast;
    float fContrast;
    int32_t bSharpen;
    float fSharpenScale;
    int32_t bInfrared;
    int32_t iUnused;  // never read
    float fInfrared;
    int32_t bDCF;
    int32_t eDCFMode;
    float fDCF;
    int32_t bLightDiffusion;
    float fLightDiffusion;
    int32_t iCurveType;  // 6 log curve (analysis), 18 high definition, else high contrast
    int32_t eBiasMode;   // 0 ratio, 4 nothing, 1..3 table colour stage
    float fBiasScale;
    int32_t bDynamicRange;
    void* pReserved0;  // never read
    void* pReserved1;
};

// Non-zero when done, 0 when a work buffer was not available.
int32_t CorrectPixels8(const CorrectionJob& job);
int32_t CorrectPixels16(const CorrectionJob& job);

// ---- Arithmetic shared by the pipelines and the apply step ----

// neutral + (variant - neutral) * scale in single precision, truncated toward zero.
int32_t BlendTintValue(int32_t neutral, int32_t variant, float scale);

// The statistics set of the tint-dependent tables: eTintMode + 1 with the tint
// correction on, else 0 (the neutral set).
int32_t TintSet(int32_t tintOn, int32_t eTintMode);

// The automatic strength of a row of iAutoStrength for a set, capped by maxStrength.
int32_t InterpolatedStrength(const VMRCOREPROFILE& profile, int32_t aggressiveness, int32_t set,
                             float tintScale, int32_t maxStrength);

// The level stretch factor, scaled by 1000: fullScale / (white - black). A range that
// is empty or inverted (white <= black) stretches nothing (1000).
int32_t StretchGain1000(int32_t white, int32_t black, int32_t fullScale);

// Normalised tint gains of a variant blended by scale, scaled by 1000 so that the
// mid-point of the largest and the smallest is 1000.
void TintGains1000(const float gain[3], float scale, int32_t k[3]);

// Brings the largest of three gained values down to `ceiling` when it is above it,
// keeping the others' distances to the centre in proportion.
void CompressHighlights(int32_t x[3], int32_t ceiling);

// The 8-bit level table of the level path without tint.
void BuildLevelTable8(int16_t table[256], int32_t blackOffset, int32_t black, int32_t gain1000);

// Sharpening amount for a full-image pixel count: sqrt(area / 1e6 / 7) within 0.1..1.
float SharpenStrength(float area);

// One quadrant of a width x height image (k = 0..3: column k % 2, row k / 2).
struct QuadrantRect {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};
QuadrantRect Quadrant(int32_t width, int32_t height, int32_t k);

// Detail-map percentiles of a 2551-bin histogram holding n values.
struct DetailPercentiles {
    int32_t low;
    int32_t high;
};
DetailPercentiles DetailHistogramPercentiles(const int32_t* histogram, int64_t n);

}  // namespace vmr
