// The skin smoothing stage: skin found on a reduced copy, split into regions appended to the
// core's work records, and the luma of each selected region pulled toward a smoothed target
// by a texture-dependent weight. Runs on the calling thread; changes luma only.
#pragma once

#include "retouchkit/skin_pass.h"

namespace vmrk {

// Smoothing strength curve by level, 0 at level 0 to 2048 at level 255.
extern const int32_t levelCurve[256];

// The tier tables' level offset for a smoothing level (5 at levels 0-25, 45 at 255).
int32_t skinLevelOffset(int32_t level);

// Runs the box mean of the given window over the whole grey image `passes` times; 0 at once
// for a window of 1 or less, else the first non-zero status.
int32_t boxFilterPasses(const RetouchCore* core, ImageDescriptor* image, uint32_t window, int32_t passes);

// The stage. The core's apply-format state describes the image; its work records (face
// records from the driver, with room for 100 records, or none) get the skin-region records
// appended. The pass holds the user's choices, the driver's blockWidths and the coverage mode.
// 0 when something was smoothed; 97 nothing to smooth; 98 stopped; -1 a smoothing rectangle
// outside its grids; -3 no memory; -4 no band kernel for the layout, mode and quality; or the
// status of the reduction or of the skin mask step.
int32_t applySkinSmoothing(RetouchCore* core, SkinPass* pass);

}  // namespace vmrk
