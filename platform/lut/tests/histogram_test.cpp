// The view histogram: channel bins, scaling, regions, smoothing and empty regions.
#include "vmplat/lut/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// Large images are counted on several threads; the table must equal a plain count.
TEST(Histogram, LargeImagesCountLikeOneThread) {
    Pixels p(2100, 1200, 3);  // above the size from which the rows are split
    std::mt19937 rng(7);
    for (std::uint8_t& v : p.bytes) v = static_cast<std::uint8_t>(rng() % 256);
    for (const bool region : {false, true}) {
        HistogramRegion r{0.4f, 0.55f, 0.7f, 0.8f};
        std::uint8_t out[1024];
        ASSERT_TRUE(computeHistogram(out, p.src, region ? &r : nullptr, 0));
        int x0 = 0, y0 = 0, x1 = 2100, y1 = 1200;
        if (region) {
            const double w = double(r.width) * 2100, h = double(r.height) * 1200;
            x0 = int(double(r.centerX) * 2100 - w / 2), y0 = int(double(r.centerY) * 1200 - h / 2);
            x1 = int(double(r.centerX) * 2100 - w / 2 + w), y1 = int(double(r.centerY) * 1200 - h / 2 + h);
        }
        std::uint64_t bins[4][256] = {};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* q = p.px(x, y);
                const int red = q[2], green = q[1], blue = q[0];
                ++bins[0][red], ++bins[1][green], ++bins[2][blue];
                ++bins[3][static_cast<int>(0.59 * green + 0.3 * red + 0.11 * blue) % 256];
            }
        double peaks[4];
        for (int c = 0; c < 4; ++c) {
            std::uint64_t best = 0;
            // Between the bands of eight levels at either end, where clipped values pile up.
            for (int j = 8; j + 4 <= 248; ++j)
                best = std::max(best, bins[c][j] + bins[c][j + 1] + bins[c][j + 2] + bins[c][j + 3]);
            peaks[c] = double(best) / 4.0;
        }
        const double colour = 254.0 / std::min({peaks[0], peaks[1], peaks[2]}), lum = 254.0 / peaks[3];
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) {
                const double v = double(bins[c][i]) * (c == 3 ? lum : colour);
                const int expected = v > 0.0 ? int(std::min(255.0, v)) : 0;
                ASSERT_EQ(out[c * 256 + i], expected) << "channel " << c << " bin " << i << " region " << region;
            }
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

namespace {

// A bright (or dark) picture: most pixels clipped at one end, the rest spread between.
TEST(Histogram, ClippedEndsDoNotFlattenTheBinsBetween) {
    const struct {
        const char* label;
        int clippedLow, clippedHigh;  // per cent of the pixels at `black` and at `white`
        int black, white;
    } cases[] = {{"highlights clipped", 0, 60, 0, 255},
                 {"shadows clipped", 60, 0, 0, 255},
                 {"both ends clipped", 35, 35, 0, 255},
                 // A correction moves clipped white and black a few levels inwards.
                 {"highlights clipped, then corrected", 0, 60, 0, 252},
                 {"both ends clipped, then corrected", 35, 35, 4, 251}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Pixels p(200, 100, 3);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                std::uint8_t* q = p.px(x, y);
                int v = 20 + (x * 7 + y * 3) % 180;  // 20 .. 199
                if (y < c.clippedLow) v = c.black;
                else if (y >= 100 - c.clippedHigh) v = c.white;
                q[0] = q[1] = q[2] = static_cast<std::uint8_t>(v);
            }
        std::uint8_t out[1024];
        ASSERT_TRUE(computeHistogram(out, p.src, nullptr, 0));
        for (int channel = 0; channel < 3; ++channel) {
            int lowest = 255;
            for (int bin = 20; bin < 200; ++bin) lowest = std::min<int>(lowest, out[channel * 256 + bin]);
            // Every bin between is drawn at a good part of the height, not flattened to zero.
            EXPECT_GT(lowest, 100) << "channel " << channel;
        }
        // Luminance rounds some greys one level down, so its bins between are uneven; their
        // tallest still reaches the top.
        EXPECT_GT(*std::max_element(out + 768 + 20, out + 768 + 200), 200);
        if (c.clippedHigh) EXPECT_EQ(out[c.white], 255);
        if (c.clippedLow) EXPECT_EQ(out[c.black], 255);
    }
}

// Only a picture with nothing between the ends is scaled by them.
TEST(Histogram, APictureOfEndsOnlyStillShows) {
    Pixels p(8, 8, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* q = p.px(x, y);
            q[0] = q[1] = q[2] = x < 4 ? 0 : 255;
        }
    std::uint8_t out[1024];
    ASSERT_TRUE(computeHistogram(out, p.src, nullptr, 0));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[255], 255);
    EXPECT_EQ(out[128], 0);
}

}  // namespace
