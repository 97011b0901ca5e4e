// Mask dilation, the 4 x 4 box mean of the smoothing grids, and the builder of the weight and
// target grids of one smoothing region.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/skin_pass.h"

namespace vmrk {

// destination = value where a source pixel within r columns and rows holds value, fill
// elsewhere (packed rows; source and destination may be one buffer). 0, or -3 (untouched).
int32_t dilateMaskValue(RetouchAllocator* allocator, const uint8_t* source, uint32_t width, uint32_t height,
                        uint8_t* destination, int32_t r, uint8_t value, uint8_t fill);

// Inner pixels (9 from every edge) become the truncated mean of the 4 x 4 block of rows
// i - 2..i + 1 and columns x - 2..x + 1; progress once per row. 0, -3, or 98 when stopped.
int32_t boxMean4x4InPlace(const RetouchCore* core, ImageDescriptor* image);

// The deviation estimate of a window variance.
uint32_t sigmaFromVariance(uint32_t v);

// Fills weightGrid and the pass's targetGrid over the pass's smoothRegion. 0; -4 for an
// unsupported format; -3 without ring memory; 98 when the progress callback stops it.
// Regions with fewer than 18 rows or columns of nodes have no computed node: both grids stay
// at 0 and the result is 0.
int32_t buildSmoothingGrids(const RetouchCore* core, SkinPass* pass, ImageDescriptor* weightGrid,
                            const KitRect* region, const FaceWorkRecord* features, int32_t largeFace);

}  // namespace vmrk
