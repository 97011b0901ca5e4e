// Blemish removal's own routines: the face region and its reduction, the channel tables, the
// blurred channel copies, the weighted blend towards them and the repair of a face region.
// The stage itself also needs the skin colour model of the skin-colour helpers.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// The table applied to the blurred value of channel 0 (Y), 1 (Cb) or 2 (Cr) before blending.
const uint8_t* blemishTable(int32_t channel);

// Byte offset of channel 0 (Y), 1 (U), 2 (V) or 3 (second Y) in the two-pixel group for the
// packed and semi-planar codes at column x; 0 for other codes.
int32_t packedChannelOffset(int32_t channel, int32_t x, uint32_t format);

// Every byte v of the grey image becomes (v - min) x n / (max - min); all 0 when max equals min.
void stretchToRange(ImageDescriptor* grey, int32_t n);

// A new image of the source's size and format with its planes copied. The allocation's status.
int32_t duplicateImage(RetouchAllocator* allocator, const ImageDescriptor* source, ImageDescriptor* out);

// A width x height grey image sampled from channel c of the region of image, box-filtered once
// with window. 0; the allocation's or the filter's status (out empty then).
int32_t extractBlurredChannel(RetouchCore* core, const ImageDescriptor* image, int32_t channel, int32_t width,
                              int32_t height, const KitRect* region, int32_t window, ImageDescriptor* out);

// Moves channel c of the target over region (its origin) towards table[blurred] by the weights,
// cell by cell of the grid (weights and blurred bilinear inside each cell of s x s pixels, s a
// power of two). 0; -4 for a target without planes or bounds missing or outside it; -6 for a
// layout without that channel.
int32_t blendChannelTowards(int32_t channel, ImageDescriptor* target, const ImageDescriptor* blurred,
                            const ImageDescriptor* weights, const KitRect* region, const KitRect* bounds,
                            const KitRect* grid, const uint8_t* table, int32_t s);

// The reduction of a face region whose longer side (at least 300) is m: 1 below 450, else the
// largest power of two not above m / 300 rounded.
int32_t blemishScaleFactor(int32_t m);

// The face region F of a face (target frame) and the enlarged region G round it, clamped to the
// image and even for the format.
void blemishRegions(const RetouchFaceEntry* face, int32_t width, int32_t height, uint32_t format, KitRect* F,
                    KitRect* G);

// The repair of one face: the enlarged region G reduced by s, its channels blurred, and each
// channel of the target moved towards the table value of the blurred one by the weights (the
// size of G / s). 0; 97 for a layout without a repair; the first failure.
int32_t repairBlemishes(RetouchCore* core, const KitRect* G, const KitRect* reducedG, const ImageDescriptor* weights,
                        int32_t s);

// The blemish removal stage (feature BlemishRemoval): small patches darker or redder than the
// skin round them, inside each face's oval off its eyes, nose and mouth, healed from clean skin
// beside them with its grain. 97 for level 0, an empty target or no faces; per face 97 (no skin
// colour or no spot), -3, -4 or -6, merged by the driver's rule (a later success replaces an
// earlier failure; a 97 after a success keeps 0).
int32_t applyBlemishRemoval(RetouchCore* core);

}  // namespace vmrk
