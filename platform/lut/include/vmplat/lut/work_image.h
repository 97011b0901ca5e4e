// The working image that the colour passes change in place: interleaved samples, 8 or
// 16 bits each, three or four samples per pixel.
#pragma once

#include <cstdint>

namespace vmplat {

struct WorkImage {
    std::int32_t sampleType = 0;  // 0: 8 bits per sample, 1: 16 bits per sample
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;         // bytes from one row to the next
    std::int32_t bytesPerPixel = 0;  // 3 or 4 (8-bit), 6 or 8 (16-bit); 0 when unknown
    std::uint8_t* data = nullptr;    // first sample of the first pixel

    bool sixteenBit() const { return sampleType == 1; }
    // Samples per pixel. The bytes-per-pixel field decides when it is set: the row test
    // alone (stride at least four samples per pixel) takes a narrow three-sample image
    // whose padded rows happen to be long enough for four samples as a four-sample one.
    int samplesPerPixel() const {
        const int sampleBytes = sixteenBit() ? 2 : 1;
        if (bytesPerPixel == 3 * sampleBytes) return 3;
        if (bytesPerPixel == 4 * sampleBytes) return 4;
        return static_cast<std::int64_t>(stride) >= static_cast<std::int64_t>(4) * sampleBytes * width ? 4
                                                                                                       : 3;
    }
    // True when the fields describe pixels that can be walked safely.
    bool valid() const {
        if (data == nullptr || width <= 0 || height <= 0) return false;
        const std::int64_t rowBytes =
            static_cast<std::int64_t>(width) * samplesPerPixel() * (sixteenBit() ? 2 : 1);
        return stride >= rowBytes;
    }
};

}  // namespace vmplat
