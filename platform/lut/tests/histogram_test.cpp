// The view histogram: channel bins, scaling, regions, smoothing and empty regions.
#include "vmplat/lut/histogram.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vmplat;

namespace {

struct Pixels {
    std::vector<std::uint8_t> bytes;
    HistogramSource src;
    Pixels(int w, int h, int bpp) {
        src.width = w, src.height = h, src.bytesPerPixel = bpp, src.stride = (w * bpp + 3) / 4 * 4;
        bytes.assign(static_cast<std::size_t>(src.stride) * h, 0);
        src.pixels = bytes.data();
    }
    std::uint8_t* px(int x, int y) { return bytes.data() + y * src.stride + x * src.bytesPerPixel; }
};

TEST(Histogram, ConstantRedClipsWhenOtherPeaksAreLower) {
    Pixels p(64, 16, 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* q = p.px(x, y);
            q[2] = 10;                                      // red (blue-first)
            q[1] = static_cast<std::uint8_t>(x * 4);        // green spread
            q[0] = static_cast<std::uint8_t>(255 - x * 4);  // blue spread
        }
    std::uint8_t out[1024];
    ASSERT_TRUE(computeHistogram(out, p.src, nullptr, 0));
    EXPECT_EQ(out[10], 255);
    EXPECT_EQ(out[11], 0);
    // Green bins: 16 counts, peak of four consecutive = 16/4 = 4 -> 16 * 254 / 4 clips too;
    // the scaling follows the smallest colour peak.
    EXPECT_EQ(out[256 + 4], 255);
    EXPECT_EQ(out[256 + 5], 0);
}

TEST(Histogram, ChannelOrderAndLuminance) {
    for (bool bgr : {true, false}) {
        Pixels p(4, 4, 4);
        p.src.bgr = bgr;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                std::uint8_t* q = p.px(x, y);
                q[0] = 255, q[1] = 255, q[2] = 255, q[3] = 7;
            }
        p.px(0, 0)[0] = 0;  // one pixel with byte 0 at 0
        std::uint8_t out[1024];
        ASSERT_TRUE(computeHistogram(out, p.src, nullptr, 0));
        const int redBase = 0, blueBase = 512;
        const int zeroChannel = bgr ? blueBase : redBase;
        EXPECT_GT(out[zeroChannel + 0], 0) << bgr;
        EXPECT_EQ(out[(bgr ? redBase : blueBase) + 0], 0) << bgr;
        EXPECT_EQ(out[768 + 255], 255);  // white has luminance 255, not 0
    }
}

TEST(Histogram, EmptyRegionGivesEmptyHistogram) {
    Pixels p(8, 8, 3);
    for (auto& v : p.bytes) v = 100;
    const HistogramRegion regions[] = {
        {0.5f, 0.5f, 0.0f, 0.0f}, {5.0f, 5.0f, 0.5f, 0.5f}, {-3.0f, 0.5f, 1.0f, 1.0f}};
    for (const HistogramRegion& r : regions) {
        for (int smooth : {0, 1}) {
            std::uint8_t out[1024];
            std::fill(out, out + 1024, 0xAB);
            ASSERT_TRUE(computeHistogram(out, p.src, &r, smooth));
            for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << i;
        }
    }
}

TEST(Histogram, RegionCountsOnlyItsPixels) {
    Pixels p(10, 10, 3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) p.px(x, y)[1] = x < 5 ? 20 : 200;
    struct Crop {
        float centerX, centerY, width, height;
    };
    const HistogramRegion left = histogramRegionOf(Crop{0.25f, 0.5f, 0.5f, 1.0f});
    std::uint8_t out[1024];
    ASSERT_TRUE(computeHistogram(out, p.src, &left, 0));
    EXPECT_GT(out[256 + 20], 0);
    EXPECT_EQ(out[256 + 200], 0);
}

TEST(Histogram, SmoothedPeakScalesTo254) {
    Pixels p(16, 16, 3);
    for (auto& v : p.bytes) v = 128;
    std::uint8_t out[1024];
    ASSERT_TRUE(computeHistogram(out, p.src, nullptr, 1));
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(out[c * 256 + 128], 253);
        EXPECT_LE(out[c * 256 + 128], 254);
        EXPECT_NEAR(out[c * 256 + 127], 254 * 0.242 / 0.383, 1.5);
        EXPECT_EQ(out[c * 256 + 124], 0);
    }
}

TEST(Histogram, BadSourceIsRefused) {
    Pixels p(4, 4, 3);
    std::uint8_t out[1024];
    HistogramSource s = p.src;
    s.stride = 5;
    EXPECT_FALSE(computeHistogram(out, s, nullptr, 0));
    s = p.src;
    s.pixels = nullptr;
    EXPECT_FALSE(computeHistogram(out, s, nullptr, 0));
}

TEST(SmoothHistogram, SameSizeAndEdgeFree) {
    const double values[6] = {4, 4, 4, 4, 4, 4};
    const double kernel[3] = {1, 2, 1};
    const std::vector<double> same = smoothHistogram(values, 6, kernel, 3, true);
    ASSERT_EQ(same.size(), 6u);
    for (double v : same) EXPECT_DOUBLE_EQ(v, 4.0);
    const double ramp[5] = {0, 4, 8, 4, 0};
    const std::vector<double> inner = smoothHistogram(ramp, 5, kernel, 3, false);
    ASSERT_EQ(inner.size(), 3u);
    EXPECT_DOUBLE_EQ(inner[0], 4.0);
    EXPECT_DOUBLE_EQ(inner[1], 6.0);
    // The kernel is applied reversed: an asymmetric kernel shows it.
    const double step[3] = {0, 0, 10};
    const double k2[2] = {1, 0};
    const std::vector<double> shifted = smoothHistogram(step, 3, k2, 2, false);
    EXPECT_DOUBLE_EQ(shifted[1], 10.0);  // values[1+1] * kernel[0]
}

}  // namespace
