// Small generated images for the engine tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "vmr_engine.h"

namespace vmrtest {

inline int32_t BytesPerPixelOf(int32_t format) {
    static const int32_t kBpp[8] = {3, 3, 4, 6, 8, 4, 6, 8};
    return (format >= 0 && format < 8) ? kBpp[format] : 3;
}

// A bitmap that owns its pixels: seeded noise over a smooth gradient, rows padded.
struct OwnedBitmap {
    std::vector<uint8_t> data;
    VMRBITMAP bmp{};

    OwnedBitmap(int32_t width, int32_t height, int32_t format, uint32_t seed = 1, int32_t padding = 4) {
        const int32_t bpp = BytesPerPixelOf(format);
        bmp.iWidth = width;
        bmp.iHeight = height;
        bmp.iStride = width * bpp + padding;
        bmp.eFormat = format;
        data.resize(static_cast<size_t>(bmp.iStride) * static_cast<size_t>(height));
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < bmp.iStride; ++x)
                data[static_cast<size_t>(y) * bmp.iStride + x] =
                    static_cast<uint8_t>((x * 7 + y * 3 + static_cast<int32_t>(rng() % 64)) & 0xFF);
        bmp.pData = data.data();
    }
    VMRBITMAP* get() { return &bmp; }
};

}  // namespace vmrtest
