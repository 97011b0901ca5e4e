// The display buffers and their screen copies: sRGB at four bytes a pixel, the screen copy
// converted through one shared transform, the same bytes however the rows are banded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vmplat/core/DisplayFill.h"
#include "vmsys/colour.h"

namespace {

using vmplat::PixelBuffer;

// An 8-bit source of 3 or 4 bytes a pixel, rows padded, filled with a pattern.
void makeSource(PixelBuffer& b, int width, int height, int bytesPerPixel) {
    b.bitsPerSample = 8;
    b.channels = static_cast<std::uint8_t>(bytesPerPixel);
    b.width = width;
    b.height = height;
    b.stride = (width * bytesPerPixel + 3) / 4 * 4 + 8;
    ASSERT_TRUE(b.allocate(nullptr, static_cast<std::int64_t>(b.stride) * height));
    std::uint32_t seed = 12345;
    for (std::int32_t i = 0; i < b.byteCount; ++i)
        b.pixels[i] = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
}

std::vector<std::uint8_t> bytesOf(const PixelBuffer& b) {
    return std::vector<std::uint8_t>(b.pixels, b.pixels + static_cast<std::int64_t>(b.stride) * b.height);
}

struct Released {
    std::vector<PixelBuffer*> buffers;
    ~Released() {
        for (PixelBuffer* b : buffers) b->release(nullptr);
    }
};

TEST(DisplayFill, SrgbCopyAndScreenCopyWhateverTheBands) {
    const auto toScreen =
        vmsys::colour::screenTransform(vmsys::colour::buildProfile(vmsys::colour::StandardProfile::ProPhoto));
    ASSERT_TRUE(toScreen);
    for (int bytesPerPixel : {3, 4}) {
        SCOPED_TRACE(bytesPerPixel);
        PixelBuffer source;
        Released kept{{&source}};
        makeSource(source, 37, 41, bytesPerPixel);
        std::vector<std::uint8_t> display, screen;
        for (int bands : {1, 2, 7, 41, 0}) {
            SCOPED_TRACE(bands);
            PixelBuffer d, s;
            Released r{{&d, &s}};
            ASSERT_TRUE(vmplat::fillDisplayBuffers(source, d, &s, toScreen.get(), bands));
            EXPECT_EQ(d.width, 37);
            EXPECT_EQ(d.stride, 37 * 4);
            EXPECT_EQ(s.stride, 37 * 4);
            EXPECT_EQ(d.channels, 4);
            if (display.empty()) {
                display = bytesOf(d);
                screen = bytesOf(s);
                // The display buffer is the source's sRGB, opaque; the screen copy is it converted.
                for (int y = 0; y < 41; ++y)
                    for (int x = 0; x < 37; ++x) {
                        const std::uint8_t* p = source.pixels + y * source.stride + x * bytesPerPixel;
                        const std::uint8_t* q = d.pixels + y * d.stride + x * 4;
                        ASSERT_EQ(std::vector<std::uint8_t>(q, q + 4),
                                  (std::vector<std::uint8_t>{p[0], p[1], p[2], 255}));
                    }
                std::vector<std::uint8_t> converted = display;
                toScreen->apply(converted.data(), 37, 41, 37 * 4);
                EXPECT_EQ(screen, converted);
                EXPECT_NE(screen, display);
            } else {
                EXPECT_EQ(bytesOf(d), display);
                EXPECT_EQ(bytesOf(s), screen);
            }
        }
        // Without a transform the screen copy is not made.
        PixelBuffer d, s;
        Released r{{&d, &s}};
        ASSERT_TRUE(vmplat::fillDisplayBuffers(source, d, &s, nullptr));
        EXPECT_EQ(bytesOf(d), display);
        EXPECT_FALSE(s.hasPixels());
    }
}

TEST(DisplayFill, RefusesWhatItCannotFill) {
    PixelBuffer source, d, s;
    Released r{{&d, &s, &source}};
    EXPECT_TRUE(vmplat::fillDisplayBuffers(source, d, &s, nullptr));  // nothing to fill
    EXPECT_FALSE(d.hasPixels());
    makeSource(source, 8, 8, 3);
    ASSERT_TRUE(d.allocate(nullptr, 8 * 4 * 7));  // a row short
    EXPECT_FALSE(vmplat::fillDisplayBuffers(source, d, &s, nullptr));
    source.bitsPerSample = 16;
    d.release(nullptr);
    EXPECT_FALSE(vmplat::fillDisplayBuffers(source, d, &s, nullptr));
}

}  // namespace
