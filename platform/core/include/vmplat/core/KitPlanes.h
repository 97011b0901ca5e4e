// The working image as the retouch kit's planar 4:2:0 (luma, Cb, Cr planes packed one after
// the other in one buffer) and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "retouchkit/kit_base.h"
#include "vmplat/lut/work_image.h"

namespace vmplat {

// Bytes of the planes of a w x h image: w x h luma, then two (w + 1) / 2 x (h + 1) / 2 chroma planes.
std::size_t kitPlaneBytes(std::int32_t width, std::int32_t height);

// Converts the image (8 or 16 bits, three or four samples, red first or blue first) into the
// planes at pixels and describes them in d. Chroma is taken from the top-left pixel of each
// 2 x 2 block; 16-bit samples use their high byte.
void toKitPlanes(const WorkImage& image, bool bgr, std::uint8_t* pixels, vmrk::ImageDescriptor* d);

// Writes the planes back into the image they were made from, from row 6 down. The image must
// still hold the pixels the planes were made from: a pixel whose luma and chroma came back as
// they went out keeps its own samples (a round trip through 4:2:0 would blur the colour of the
// whole photo); a pixel whose block's chroma came back as it went out moves each channel by its
// luma change from its own value (its colour and grain stay), one whose chroma moved takes the
// planes' colour; a 16-bit sample is rewritten only where its 8-bit value changed.
void fromKitPlanes(const std::uint8_t* pixels, bool bgr, WorkImage& image);

// Test seam: false keeps both conversions on the loops every x86-64 processor runs, even where
// AVX2 is there (they must give the same bytes).
void allowKitPlanesAvx2(bool allowed);

}  // namespace vmplat
