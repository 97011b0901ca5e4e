// Region filters and image copies shared by the analysis and the retouch stages.
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {

// The allocator of any kit object: by the object convention it is the record's second field.
inline RetouchAllocator* ownerAllocator(const void* owner) {
    struct KitObjectHead {
        const void* ops;
        RetouchAllocator* allocator;
    };
    return static_cast<const KitObjectHead*>(owner)->allocator;
}

// (width + 1) x (height + 1) unsigned sums of the region of an 8-bit plane: row 0 and column 0
// are zero, entry (j + 1, i + 1) sums columns 0..i of rows 0..j.
void regionIntegralImage(uint32_t rowPitch, const uint8_t* plane, const KitRect* region, uint32_t* out);

// In-place box mean of an 8-bit grey image with packed rows (or of a region of it; pixels
// outside the region but inside the image take part). An even window acts as the next odd
// one. 0 (also for a window below 2); -4 for a region outside the image; -3 when the ring of
// running sums cannot be allocated from the owner's allocator.
int32_t boxMeanFilter(const void* owner, ImageDescriptor* grey, const KitRect* region, uint32_t window);

// Sets every byte of the region of plane 0 to value. No checks.
void fillPlaneRect(const KitRect* region, ImageDescriptor* image, uint8_t value);

// Destination byte = value where the 3 x 3 neighbourhood of the source pixel holds value, fill
// elsewhere. Packed masks of width x height. 0, or -3 without work memory.
int32_t dilateMask3x3(RetouchAllocator* allocator, const uint8_t* source, uint32_t width, uint32_t height,
                      uint8_t* destination, uint8_t value, uint8_t fill);

// Copies a region of the source into a newly allocated image of the same format (the region
// aligned to the chroma grid). 0; -4 bad source or region; the allocation's status; -6 for a
// format it cannot copy (the destination is then allocated and stays with the caller).
int32_t copyImageRegion(RetouchAllocator* allocator, const KitRect* region, const ImageDescriptor* source,
                        ImageDescriptor* destination);

}  // namespace vmrk
