// The core profile of one analysed image, the working copy the statistics run on, and
// the analysis driver that builds the one from the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine_types.h"
#include "tone_model.h"
#include "vmr_engine.h"

// Several tables hold five columns, one per statistics set: set 0 is the unchanged
// image, set v + 1 the image as tint variant v would correct it. Every level in them is
// counted with iBlackOffset subtracted. Allocated from the C heap, never from the host.
struct VMRCOREPROFILE {
    int32_t bAbnormalTint[4];  // per variant: 1 when any gain differs from 1.0
    float fTintGain[4][3];     // per variant: red, green, blue gain
    int32_t iBlackOffset;      // lowest sample of any channel of the working image
    int32_t iBlackLevel[5][201];
    int32_t iWhiteLevel[5];
    int32_t iAutoStrength[6][5];  // row = aggressiveness (3..5: shadows faded), column = set
    int32_t iFaceBrightening[3];
    int32_t iFaceCount;
    float fFaceAreaRatio;
    float fFaceClipShare;
    int32_t iFaceStrength[3][5];
    VMRFAEFACE* pFaceList;
    int32_t iFaceImageWidth;
    int32_t iFaceImageHeight;
    int32_t bDetailMapValid;
    int32_t iDetailLow;
    int32_t iDetailHigh;
    void* pDetailMap;  // engine buffer, one value per pixel of the analysed image
    int32_t iWidth;
    int32_t iHeight;
    // Tone-result block; the reserved words are written as zero.
    int32_t iToneReserved0;
    int64_t iToneReserved1;
    int32_t iToneReserved2;
    int32_t iHighClip;
    int32_t iToneReserved3;
    int32_t iLowClip;
    vmr::ToneModel toneModel;
};
static_assert(
    offsetof(VMRCOREPROFILE, fTintGain) == 16 && offsetof(VMRCOREPROFILE, iBlackOffset) == 64 &&
        offsetof(VMRCOREPROFILE, iBlackLevel) == 68 && offsetof(VMRCOREPROFILE, iWhiteLevel) == 4088 &&
        offsetof(VMRCOREPROFILE, iAutoStrength) == 4108 && offsetof(VMRCOREPROFILE, iFaceCount) == 4240 &&
        offsetof(VMRCOREPROFILE, pFaceList) == 4312 && offsetof(VMRCOREPROFILE, bDetailMapValid) == 4328 &&
        offsetof(VMRCOREPROFILE, pDetailMap) == 4344 && offsetof(VMRCOREPROFILE, iWidth) == 4352 &&
        offsetof(VMRCOREPROFILE, iToneReserved1) == 4368 && offsetof(VMRCOREPROFILE, iHighClip) == 4380 &&
        offsetof(VMRCOREPROFILE, iLowClip) == 4388 && offsetof(VMRCOREPROFILE, toneModel) == 4392,
    "VMRCOREPROFILE layout");

namespace vmr {

// Interleaved working copy of the analysed view: three samples a pixel in the order
// blue, green, red (bytes, or unsigned 16-bit words).
struct WorkImage {
    uint8_t* pixels;    // engine buffer
    int32_t highDepth;  // 0: 8-bit, 1: 16-bit
    int32_t height;
    int32_t width;
    int32_t rowStride;  // bytes: 8-bit rows padded to 4 bytes, 16-bit width * 6
};

// Failure values of an analysis that yields no profile.
enum CoreProfileFailure : int32_t {
    kCoreAnalysisFailed = 0,    // no memory, or a pass failed
    kCoreStatisticsFailed = 1,  // a histogram buffer or the level statistics failed
    kCoreImageRejected = 2,     // every sample at one level, or too few busy bins
};

// Either a new profile (failure unused) or no profile and the failure value.
struct CoreProfileResult {
    VMRCOREPROFILE* profile;
    int32_t failure;
};

// The whole analysis of one view. tintAnalysis 0 leaves every gain at 1.0; faceMode 0
// skips the face pass, 1 runs it, 2 runs its fast form. The view is only read.
CoreProfileResult BuildCoreProfileWithFaces(const PlaneImage& image, int32_t statsOption,
                                            int32_t tintAnalysis, int32_t faceMode);

// The same with the failure value in an out-argument: the profile, or null and *failure.
VMRCOREPROFILE* BuildCoreProfileWithFacesChecked(const PlaneImage& image, int32_t statsOption,
                                                 int32_t tintAnalysis, int32_t faceMode, int32_t* failure);

// Null when memory is short (or the view is too large to copy).
WorkImage* CreateWorkImage(const PlaneImage& image);
void FreeWorkImage(WorkImage* work);

CoreProfileResult BuildCoreProfile(WorkImage* work, int32_t statsOption, int32_t tintAnalysis);
// The same analysis for the one-pass test pipelines: float detail map from AnalysePass8/16.
CoreProfileResult BuildCoreProfileForTest(WorkImage* work);

// Frees the detail map and the record; the face list is not touched.
void FreeCoreProfileData(VMRCOREPROFILE* profile);
// Frees the face list, then as FreeCoreProfileData. Null is ignored.
void ReleaseCoreProfile(VMRCOREPROFILE* profile);

// Last analysis step: the tone model and its two clip points, from the 8-bit view.
int32_t RunToneModel(const PlaneImage& image, VMRCOREPROFILE* profile);

}  // namespace vmr
