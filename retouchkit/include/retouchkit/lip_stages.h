// The lip stages' own steps: the blurred luma copy of the lip region and the sharpening type,
// divisor and threshold. The lip work set, mask and blends come from the make-up helpers.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// A grey image of the region's size holding the target's luma there, box-filtered four times
// with window (not at all below 2). 0; -4 for an empty region or no out; -3 (out empty); the
// copy's status (out empty).
int32_t blurredLumaCopy(RetouchCore* core, const KitRect* region, int32_t window, ImageDescriptor* out);

// Clamps the core's lip sharpening type into 1..3, stores it back and returns the blur divisor
// (96, 48 or 32).
int32_t lipSharpeningDivisor(RetouchCore* core);

// The sharpening threshold of a level (0..255).
inline int32_t lipSharpeningThreshold(int32_t level) {
    return 209 - level * 60 / 255;
}

}  // namespace vmrk
