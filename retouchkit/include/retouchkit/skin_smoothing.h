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
//
// The platform retouches a photo face by face, one call each, so that every face keeps its own
// levels. With the pass's memory given, a call with faces that follows calls for other faces on
// the image they left takes the luma of a pixel that an earlier call smoothed, and that nothing
// has changed since, as it was before that smoothing: its tone layer reads the unsmoothed skin
// and the pixel changes once, by the larger of the two changes, where the faces' skin overlaps.
// The memory is kept only while the core's analysed faces outnumber the calls' faces so far;
// a call for a face the memory already holds, a call without faces, an image of another size or
// one that no longer holds what the smoothing wrote starts anew.
int32_t applySkinSmoothing(RetouchCore* core, SkinPass* pass);

// Frees what the stage keeps between calls (nothing when null); *memory becomes null.
void releaseSkinSmoothingMemory(RetouchAllocator* allocator, SkinSmoothingMemory** memory);

}  // namespace vmrk
