// The records that cross the platform interface: the image description the platform
// hands out and the result of a synchronous apply. The filter plug-in and the UI
// library are built separately and share these, so their layout is pinned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmplat {

struct PlatformImage {
    std::int32_t sampleType = 0;  // 0: 8 bits per sample, 1: 16 bits per sample
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    // Samples per pixel (3 or 4); in 16-bit working images the bytes per pixel (6 or 8).
    std::int32_t channels = 0;
    bool hasAlpha = false;  // every pixel has four samples (the stride leaves room for them)
    bool bgrOrder = false;  // the first three samples are blue, green, red
    // The first, second and third sample of the first pixel (interleaved samples).
    std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};

    bool operator==(const PlatformImage& o) const {
        return sampleType == o.sampleType && width == o.width && height == o.height && stride == o.stride &&
               channels == o.channels && hasAlpha == o.hasAlpha && bgrOrder == o.bgrOrder &&
               planes[0] == o.planes[0] && planes[1] == o.planes[1] && planes[2] == o.planes[2];
    }
};

static_assert(sizeof(bool) == 1, "flag bytes");
static_assert(sizeof(PlatformImage) == 48 && offsetof(PlatformImage, channels) == 16 &&
                  offsetof(PlatformImage, hasAlpha) == 20 && offsetof(PlatformImage, bgrOrder) == 21 &&
                  offsetof(PlatformImage, planes) == 24,
              "PlatformImage layout");

struct ApplyResult {
    std::uint8_t valid = 0;             // the fields below come from a finished apply
    std::uint8_t noiseFlag = 0;         // noise found for the main layer's noise preset
    std::uint8_t abnormalTint = 0;      // the engine's abnormal-tint answer for the main layer's tint method
    std::uint8_t strengthReported = 0;  // an engine pass ran with automatic strength selection
    std::int32_t reportedStrength = 0;  // the exposure strength the engine chose then
};

static_assert(sizeof(ApplyResult) == 8 && offsetof(ApplyResult, reportedStrength) == 4, "ApplyResult layout");

// Channels of an 8-bit (or 16-bit) description by the stride rule: four when every row
// has room for four samples per pixel.
inline bool strideHoldsFourSamples(std::int32_t stride, std::int32_t width, bool sixteenBit) {
    return static_cast<std::int64_t>(stride) >= static_cast<std::int64_t>(width) * (sixteenBit ? 8 : 4);
}

}  // namespace vmplat
