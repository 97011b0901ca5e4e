// The lip stages' own steps: the blurred luma copy of the lip region and the sharpening type,
// divisor and threshold. The lip work set, mask and blends come from the make-up helpers.
#pragma once

#include "retouchkit/engine.h"
#include "retouchkit/makeup_layer.h"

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

// Lip sharpening of one face: luma lifted by its detail over `blurred` (region-sized), weighted by
// the lip mask `weights` (scaled over the region) and kept inside the face's outer lip contour
// drawn slightly in; no value passes its 3 x 3 neighbourhood's range by more than a quarter of
// it (at most 6 levels). 0; 97 when
// nothing changed or the contour is not in the image; -4 for bad arguments; -5 for a layout it
// does not handle. With `hold`, a pixel is sharpened only as far as it weighs there (the lips
// the photo shows, where the fitted contour reaches past the face); outside its box not at all.
int32_t sharpenInsideLips(ImageDescriptor* image, const RetouchFaceEntry& face, const ImageDescriptor* blurred,
                          const KitRect* region, const ImageDescriptor* weights, int32_t level,
                          const MakeupWeights* hold = nullptr);

// Lipstick (feature Lipstick): every qualifying face's lips moved toward the lipstick colour
// through the lip mask. 97 when no face qualifies; -3 when the tables or the lip work set cannot
// be had (nothing painted); else the faces' results merged by the driver's rule.
int32_t applyLipstick(RetouchCore* core);

// Lip sharpening (feature LipSharpening): the lips of every qualifying face sharpened against a
// blurred copy under the lip mask. Clamps and stores the sharpening type. 0 when no face
// qualifies (97 for an empty list); -3 without the lip work set; else the merged results.
int32_t applyLipSharpening(RetouchCore* core);

}  // namespace vmrk
