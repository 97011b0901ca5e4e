// The two layers skin smoothing works on: a tone layer (the luma blurred at about the size of a
// pore) that the band kernels even out, and the grain (luma less its tone) that stays on top, so
// smoothing evens blotches and fine lines but keeps pores, stubble and fine hair.
#pragma once

#include <cstdint>

#include "retouchkit/kit_base.h"

namespace vmrk {

// The tone layer of `rect` (inside the image) of the image's luma: two box means of radius
// `radius` across and two down, read from the image round the rectangle (clamped at its edges),
// so the rectangle's border pixels blur with their real neighbours. `tone` becomes a grey image
// of the rectangle's size (free it with RetouchAllocator::freeImage). 0, -1 for an empty or
// outside rectangle or a radius below 1, -4 for a format without a luma plane the kit reads,
// -3 without memory (nothing allocated then).
int32_t lumaToneLayer(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* rect, int32_t radius,
                      ImageDescriptor* tone);

// A tone change c seen through the edge stop of `limit` L: c L^2 / (L^2 + c^2), rounded. Small
// changes (blotches, redness, the shadow of a fine line) pass nearly whole; a change far beyond
// L comes from a real edge the target blurred across (brow, lid, nostril, lip, jaw) and fades
// back towards nothing, so no halo rings a feature. Never more than L / 2; L <= 0: c itself.
int32_t limitedToneChange(int32_t change, int32_t limit);

// What smoothing changed on the tone layer (smoothed - tone), blurred as lumaToneLayer blurs with
// `radius`: the band kernels' flat blocks change their pixels by one amount each, and the
// change carries nothing finer than the grids' own box means, so the blur takes the blocks'
// steps out and nothing else. `change` becomes a grey image of the layers' size holding
// 128 + the change (saturated at 0 and 255). Statuses as lumaToneLayer.
int32_t blurredToneChange(RetouchAllocator* allocator, const ImageDescriptor* tone, const ImageDescriptor* smoothed,
                          int32_t radius, ImageDescriptor* change);

// Sets the image's luma over `rect` to the original luma plus the tone change (`change` as
// blurredToneChange makes it, through the edge stop of `limit`), where that change is larger
// than what the pixel already carries: regions whose grids overlap then change a pixel once, by
// the larger of their changes, instead of adding up. The grain (original - tone) stays whole.
// `change` has the rectangle's size; `original` is a grey copy of the image's luma before the
// stage, the image's size.
void addToneChange(const ImageDescriptor* change, int32_t limit, const ImageDescriptor* original, ImageDescriptor* image,
                   const KitRect* rect);

}  // namespace vmrk
