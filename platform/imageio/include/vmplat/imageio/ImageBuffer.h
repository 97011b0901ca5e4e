// Pixel buffers of the image input and output code, with sizes computed in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vmsys/blocks.h"

namespace vmplat::imageio {

// Bytes per row: width x bitsPerPixel / 8 rounded up to a multiple of 4; -1 when the
// row would not fit an int32.
int64_t rowStride(int64_t width, int64_t bitsPerPixel);

// An upright image: 8-bit buffers hold blue, green, red; 16-bit buffers red, green,
// blue in host order. Rows are `stride` bytes apart.
struct ImageBuffer {
    int32_t bitsPerSample = 8;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t channels = 3;
    bool bgrOrder = true;
    uint64_t byteCount = 0;
    vmsys::blocks::PixelBytes pixels;  // from the block cache

    bool empty() const { return pixels.empty(); }
    int32_t pixelBytes() const { return channels * bitsPerSample / 8; }
    uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * size_t(stride); }
    const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * size_t(stride); }

    // Sizes a zeroed 3-channel buffer. With roomForTurning the block also holds the
    // image turned a quarter with one spare row. False (and nothing allocated) when
    // any size would not fit an int32.
    bool allocate(int32_t bits, int32_t w, int32_t h, bool roomForTurning = false);
    void release() { *this = ImageBuffer{}; }
};

// Turns an image by an EXIF orientation (1 to 8; other values leave it as it is);
// orientations 5 to 8 exchange width and height. The result is tightly strided to
// rowStride. False when the turned buffer would not fit.
bool orientImage(const ImageBuffer& src, int32_t orientation, ImageBuffer& dst);
// The orientation that undoes `orientation`.
int32_t inverseOrientation(int32_t orientation);

enum class Filter { Linear, Cubic };
// Scales into a new buffer of newWidth x newHeight with the same layout.
bool resampleImage(const ImageBuffer& src, int32_t newWidth, int32_t newHeight, Filter filter,
                   ImageBuffer& dst);

}  // namespace vmplat::imageio
