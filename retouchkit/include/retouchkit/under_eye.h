// Dark-circle lightening under one eye: a crescent template turned with the eye line is placed
// below the eye, and the darker luma there is pulled towards a lifted target that keeps the fine
// skin texture. Only the luma changes.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// The region mask M (grey, 255 inside the turned region, even sizes) and its placement P in
// working-image pixels for an eye square and an eye-line angle (degrees). On a failed allocation
// M stays empty.
void underEyeRegion(RetouchAllocator* allocator, const KitRect* eyeSquare, int32_t angle, ImageDescriptor* mask,
                    KitRect* placement);

// Crops P, M and the template G to the working image when P reaches outside it. 0 (also when
// nothing needed cropping); the crop's status when a crop fails.
int32_t clipUnderEyeRegion(RetouchCore* core, KitRect* placement, ImageDescriptor* mask, ImageDescriptor* tmpl);

// The lightening curve for the mean smoothed luma m of the region (identity for a dark mean).
void underEyeCurve(int32_t mean, uint8_t* curve);

// Lightens the luma of P weighted by the template stretched over it and the core's dark-circle
// level. 0; -6 for an unsupported working-image format; a smoothed copy's allocation or filter
// status (nothing changed).
int32_t brightenUnderEye(RetouchCore* core, const KitRect* placement, const ImageDescriptor* mask,
                         const ImageDescriptor* tmpl);

}  // namespace vmrk
