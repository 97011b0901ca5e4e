// Apply-format set-up: records the client's image in the core, brings Cr-first semi-planar
// input into Cb-first order, picks the per-format pixel reader and operations, and works out
// the reduced working sizes and the scale factors between them and the image.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// 0; -4 for a null core or image, a working size larger than the image or an image too small
// to have one; -6 for an unsupported format. The caller must swap the chroma pairs back
// (restoreApplyFormat) on every path once this has run.
int32_t setupApplyFormat(RetouchCore* core, int32_t keepThirdImage, const ImageDescriptor* secondImage,
                         ImageDescriptor* image, ProgressCallback progress, void* context);

// Swaps back the chroma pairs the last set-up swapped in the image and in the second image.
void restoreApplyFormat(RetouchCore* core, ImageDescriptor* image, ImageDescriptor* secondImage);

// Exchanges the two bytes of every chroma pair of a semi-planar image in place (when plane 1
// exists with an even, non-zero stride and the image has at least two rows).
void swapChromaPairs(ImageDescriptor* image);

}  // namespace vmrk
