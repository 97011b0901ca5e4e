// Catchlights: a small light picture drawn into each iris, cut to the band between the lids,
// turned with the eye line and fitted to the iris size; plus the small helpers it shares.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// The level at which the brightest 4 percent of the rectangle's luma begin, minus one (0 at the
// least). 0; -4 no planes or a rectangle outside the image; -6 other formats; -3 no memory.
int32_t brightTailLevel(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* rect,
                        int32_t* level);

// Fills the (allocated) destination grey image from the source by nearest neighbour.
void pointSampleGrey(const ImageDescriptor* source, ImageDescriptor* destination);

// Copies an eye measurement, scaling x values by fx and y values by fy (1/1024 units, rounded).
void scaleCatchlightRecord(const EyeResult* source, EyeResult* destination, int32_t fx, int32_t fy);

// The stage. 0 faces processed; 97 level 0, no face records or a template without both planes;
// -4 a mode outside 1..5 (image untouched) or a face outside the working image (also after
// earlier faces changed); -3 the template cannot be decoded; else the first allocation, turn or
// blend error. A face whose iris squares come out empty is skipped.
int32_t addCatchlights(RetouchCore* core);

}  // namespace vmrk
