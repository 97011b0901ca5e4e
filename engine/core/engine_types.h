// Internal types shared by the engine's stages and its analysis.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmr {

// A region of an image as the engine sees it; never owns its pixels. The sample of
// channel c at (x, y) lies y * rowStride + x * pixelStep bytes after channel c's pointer.
struct PlaneImage {
    int32_t highDepth;  // 0: 8-bit samples, 1: 16-bit samples
    int32_t width;
    int32_t height;
    int32_t rowStride;  // bytes
    int32_t pixelStep;  // bytes
    uint8_t* channel0;  // first red sample
    uint8_t* channel1;  // first green sample
    uint8_t* channel2;  // first blue sample
};
static_assert(sizeof(PlaneImage) == 48 && offsetof(PlaneImage, channel0) == 24, "PlaneImage layout");

// Full scales of the engine's arithmetic: 8-bit 255, 16-bit 255 * 256.
constexpr int32_t kFullScale8 = 255;
constexpr int32_t kFullScale16 = 65280;

}  // namespace vmr
