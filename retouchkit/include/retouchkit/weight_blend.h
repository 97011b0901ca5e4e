// Table blends weighted by a grey map over a region of an image: every sample p becomes
// p + (weight x (table[p] - p) >> 8), the weight (0..255) read from the map at the sample's
// position in the region.
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {

// Channel 0 (luma) of planar 4:4:4, 4:2:2, 4:2:0 and semi-planar 4:2:0; channels 1 and 2 (Cb,
// Cr) of the planar layouts. The region is trimmed to even x, y, width and height; the map
// (any size) is stretched over the trimmed region, its indexes kept inside the map; a chroma
// sample of a subsampled plane reads the map at its top-left luma position. 0; -4 (no planes,
// region outside the image or trimmed to nothing, no table or map); -6 another layout or
// channel. Nothing is touched before the checks pass.
int32_t blendTableByWeightMap(int32_t channel, ImageDescriptor* image, const KitRect* region, const uint8_t* table,
                              const uint8_t* map, int32_t mapWidth, int32_t mapHeight);

// The same with a coarse grid: the cell size c = region width / grid width must be a power of
// two and the grid must have two rows or more (-4 otherwise). Each grid sample starts a c x c
// cell; inside it the weight is interpolated bilinearly between the sample, its right
// neighbour, the one below and the one below-right; the last grid column varies only
// vertically and the last grid row repeats the interpolation of the row before it. The table
// is turned in place into signed differences table[v] - v, kept within -128..127, so once the
// checks pass the caller's table is overwritten.
int32_t blendTableByWeightGrid(int32_t channel, ImageDescriptor* image, const KitRect* region, uint8_t* table,
                               const uint8_t* grid, int32_t gridWidth, int32_t gridHeight);

// Teeth whitening's blend of all three planes of any of the six apply layouts. The planar
// planes and the semi-planar luma go through the two routines above (step 1: the map has one
// cell per pixel; a power of two above 1: the grid); the packed 4:2:2 layouts and the
// semi-planar chroma pairs take the weight of the pair's first (top-left) pixel, interpolated
// between map cells step pixels apart (past the last column and row the last values repeat).
// The tables are not changed. 0; -4; -6.
int32_t blendTablesAllPlanes(ImageDescriptor* image, const KitRect* region, const uint8_t* const tables[3],
                             const uint8_t* map, int32_t mapWidth, int32_t mapHeight, int32_t step);

}  // namespace vmrk
