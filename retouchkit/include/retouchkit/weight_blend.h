// Table blends weighted by a grey map over a region of an image: every sample x becomes
// x + ((table[x] - x) * w >> 8), w the map's weight (0..255) at the sample's luma position
// (a chroma sample takes its top-left luma pixel's weight).
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {

// The map has the region's size. Plane 0, 1 or 2; planar 4:4:4, 4:2:2 and 4:2:0 for every
// plane, semi-planar 4:2:0 for plane 0. 0; -4 (no planes, region outside the image, no table
// or map, a map smaller than the region); -6 for another format or plane.
int32_t blendTableByWeightMap(int32_t plane, ImageDescriptor* image, const KitRect* region, const uint8_t* table,
                              const uint8_t* map, int32_t mapWidth, int32_t mapHeight);

// The same with a map coarser than the region by a power of two (region = map size x step):
// each weight is interpolated bilinearly between the four surrounding cells, which lie step
// pixels apart (past the last column and row the last values repeat).
int32_t blendTableByWeightGrid(int32_t plane, ImageDescriptor* image, const KitRect* region, const uint8_t* table,
                               const uint8_t* map, int32_t mapWidth, int32_t mapHeight);

// All three planes of any of the six apply layouts (packed 4:2:2 pairs and semi-planar chroma
// pairs take the first pixel's weight) with map cells step pixels apart (1: one per pixel).
// 0; -4; -6.
int32_t blendTablesAllPlanes(ImageDescriptor* image, const KitRect* region, const uint8_t* const tables[3],
                             const uint8_t* map, int32_t mapWidth, int32_t mapHeight, int32_t step);

}  // namespace vmrk
