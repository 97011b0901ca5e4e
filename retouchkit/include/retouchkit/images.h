// Image formats, image allocation, working copies, region resampling and channel sampling.
// All copies are nearest-neighbour samples in the image's own format.
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {

// Bytes per pixel of plane 0 for a known format code, 0 for any other code.
int32_t formatBytesPerPixel(uint32_t code);

// The allocator's image services, declared on RetouchAllocator (kit_base.h):
// - allocImage: the planes of a width x height image of the given code (plane memory is not
//   cleared). -4 for a null descriptor, a zero size or code, or a code that cannot be
//   allocated (the descriptor is then untouched); -3 when a plane cannot be had (descriptor
//   zeroed, nothing kept).
// - freeImage: frees the planes of the format's plane count and zeroes the descriptor.
// - allocGreyImage: an 8-bit grey image whose stride equals its width.
// - workingCopy: a copy whose longer side is at most limit (a plain copy when it fits).
// - downscaleImage: a copy at the given size (a plain copy when width is not smaller).

// An image that is a window onto a larger one: the descriptor's pixel (0, 0) sits at
// (originX, originY) of the full image; 0 for a full size means the descriptor's own.
struct ImageWindow {
    ImageDescriptor image;
    int32_t originX, originY;
    int32_t fullWidth, fullHeight;
};
static_assert(offsetof(ImageWindow, originX) == 80);
static_assert(sizeof(ImageWindow) == 96);

// Resamples a region (full-image coordinates) of the window into target, which is already
// allocated in the window's format. -6 for a format it does not handle.
int32_t resampleRegion(const ImageWindow* window, const KitRect* region, ImageDescriptor* target);

// Samples channel 0 (Y), 1 (Cb) or 2 (Cr) of the image, or of a region of it, into an
// already allocated grey image. Unknown channels or formats write nothing.
int32_t sampleChannel(const ImageDescriptor* image, uint8_t channel, const KitRect* region,
                      ImageDescriptor* grey);

}  // namespace vmrk
