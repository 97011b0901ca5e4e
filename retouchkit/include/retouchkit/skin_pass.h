// Working state of one skin smoothing pass: the fields the skin classifier, the mask
// refinement, the grid builder and the stage share besides what the core's apply-format
// set-up holds. The apply driver fills the first block before the stage runs.
#pragma once

#include <cstddef>

#include "retouchkit/engine.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// Tone bounds of the tiered band kernels, filled per smoothed region. They belong to the
// pass, so two cores can smooth at the same time.
struct SkinTierTables {
    uint8_t low[256];
    uint8_t high[256];
    int32_t toneLimit;
};

struct SkinSmoothingMemory;

struct SkinPass {
    // Set by the driver before the stage.
    int32_t faceCount;          // faces handed to the apply pass
    int32_t optionFlags;        // bit 0: retouch also without faces
    int32_t skinSmoothLevel;    // 1..255
    int32_t skinSmoothQuality;  // 1..3
    int32_t skinSmoothMode;     // 1..3
    int32_t skinSmoothType;     // 1 or 2
    int32_t skinCoverageMode;   // 1 at the start of every pass; the refinement sets 0 or 2
    int32_t* blockWidths;       // one entry per image column, owned by the driver
    // Where the stage keeps, from one call to the next, what it smoothed (the core's slot; see
    // applySkinSmoothing). Null: every call starts from the image as it finds it.
    SkinSmoothingMemory** memory;

    // Working state of the stage.
    int32_t reducedWidth, reducedHeight;  // from the apply-format set-up
    int32_t reducedValid;
    ImageDescriptor reducedImage;
    ImageDescriptor skinMask;
    ImageDescriptor targetGrid;
    int32_t skinChromaLevel;
    int32_t skinLineOffsetA, skinLineOffsetB;
    int32_t largestFaceArea;
    int32_t smoothWidth, smoothHeight, smoothScaleX, smoothScaleY;
    KitRect smoothRegion;
    int32_t smoothStrength;
    SkinTierTables tiers;
};

// Clears the pass and takes the reduced size from the core's apply-format state; coverage
// mode 1, the classifier fields at their no-sample values.
void initSkinPass(const RetouchCore* core, SkinPass* pass);

// Records in the core's work array: the driver's face records, then the skin regions.
constexpr int32_t kMaxWorkRecords = 100;

}  // namespace vmrk
