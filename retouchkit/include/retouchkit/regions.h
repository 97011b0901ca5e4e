// Connected regions of the pixels of one value in an 8-bit mask (8-connectivity), and the
// area filter that keeps the regions above a threshold.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// Links of a circular doubly linked list. A list is a head of links alone; its links point at
// itself when the list is empty.
struct RegionLink {
    RegionLink* next;
    RegionLink* prev;
};

struct MaskRegion {
    int32_t area;            // pixel count
    int32_t x0, y0, x1, y1;  // inclusive bounding box, image coordinates once finished
    uint8_t* map;            // bounding-box bytes: 3 own pixel, 1 value of another region,
                             // 2 other value next to the region, 0 anything else
    KitPoint* points;        // area pixels in breadth-first order from the seed
    int32_t lastX, lastY;    // the pixel that joined last in scan order; the fill's seed
    RegionLink link;
    MaskRegion* parent;  // the record this one was merged into; null for a root
    int32_t kept;        // 1 while a root; the area filter clears it for small regions
    int32_t taken;       // set by the area filter for regions above its threshold
    void* userData;      // free for the caller's use
};
static_assert(offsetof(MaskRegion, map) == 24);
static_assert(offsetof(MaskRegion, points) == 32);
static_assert(offsetof(MaskRegion, lastX) == 40);
static_assert(offsetof(MaskRegion, link) == 48);
static_assert(offsetof(MaskRegion, parent) == 64);
static_assert(offsetof(MaskRegion, kept) == 72);
static_assert(offsetof(MaskRegion, taken) == 76);
static_assert(sizeof(MaskRegion) == 88);

// An inclusive box x0, y0, x1, y1.
struct RegionBox {
    int32_t x0, y0, x1, y1;
};

inline void initRegionList(RegionLink* head) {
    head->next = head->prev = head;
}
inline MaskRegion* regionOf(RegionLink* link) {
    return reinterpret_cast<MaskRegion*>(reinterpret_cast<char*>(link) - offsetof(MaskRegion, link));
}

// Appends the regions of the pixels equal to value (low 8 bits) inside box (none: the whole
// image) to the list at out; the owner is the kit object whose allocator is used. 0 when at
// least one region was appended; 97 when none (also for y1 < y0); -4 when x1 < x0; -3 when
// memory runs out (the regions finished so far stay in the list).
int32_t labelRegions(const void* owner, const ImageDescriptor* grey, RegionLink* out, const RegionBox* box,
                     int32_t value);

// Marks the regions above the threshold as taken and clears kept for the others. 97 when even
// the largest is not above it (nothing changed); 0 otherwise, also for an empty list.
int32_t filterRegionsByArea(RegionLink* list, uint32_t threshold);

// Unlinks and frees every record of the list with its map and points.
void freeRegionList(RetouchAllocator* allocator, RegionLink* list);

}  // namespace vmrk
