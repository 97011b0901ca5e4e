// Image formats, image allocation, working copies, region resampling and channel sampling.
// All copies are nearest-neighbour samples in the image's own format.
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {

// Bytes per pixel of plane 0 for a known format code, 0 for any other code.
int32_t formatBytesPerPixel(uint32_t code);

// Allocates the planes of a width x height image of the given code (plane memory is not
// cleared). -4 for a null descriptor, a zero size or code, or a code that cannot be
// allocated (the descriptor is then untouched); -3 when a plane cannot be had (descriptor
// zeroed, nothing kept).
int32_t allocImage(RetouchAllocator* allocator, ImageDescriptor* image, int32_t width, int32_t height, uint32_t code);
// Frees the planes of the format's plane count and zeroes the descriptor.
void freeImage(RetouchAllocator* allocator, ImageDescriptor* image);
// An 8-bit grey image whose stride equals its width.
int32_t allocGreyImage(RetouchAllocator* allocator, ImageDescriptor* image, uint32_t width, uint32_t height);

// A copy whose longer side is at most limit (a plain copy when the image already fits).
int32_t workingCopy(RetouchAllocator* allocator, const ImageDescriptor* image, uint32_t limit, ImageDescriptor* out);
// A copy at the given size (a plain copy when width is not smaller than the image's).
int32_t downscaleImage(RetouchAllocator* allocator, const ImageDescriptor* image, int32_t width, int32_t height,
                       ImageDescriptor* out);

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
int32_t sampleChannel(const ImageDescriptor* image, uint8_t channel, const KitRect* region, ImageDescriptor* grey);

}  // namespace vmrk
