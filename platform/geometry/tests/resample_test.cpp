// Resampling: flat images stay flat, placement into part of an image, sizes.
#include "vmplat/geometry/resample.h"

#include <gtest/gtest.h>

using namespace vmplat;

namespace {

// Checks image scaling mostly through properties that do not depend on exact filter weights: flat
// images stay flat at three quality settings, shrinking averages, and a ramp keeps its order.
// resized returns a new image, drawScaled writes into part of an existing one, and fitInside works
// out a size without touching pixels.
TEST(Resample, FlatImagesStayFlat) {
    for (int quality : {kResampleNearest, kResampleBilinear, kResampleBicubic}) {
        const Image8 src(37, 23, 3, 140);
        for (std::pair<int, int> size :
             {std::make_pair(5, 3), std::make_pair(37, 23), std::make_pair(300, 211)}) {
            const Image8 out = resized(src, size.first, size.second, quality);
            ASSERT_EQ(out.width, size.first);
            for (auto v : out.pixels) ASSERT_EQ(v, 140) << quality;
        }
    }
}

TEST(Resample, ShrinkingAveragesEverySourcePixel) {
    // Alternating columns shrink to their mean rather than to one of them.
    Image8 stripes(64, 4, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x) stripes.row(y)[x] = (x % 2) ? 200 : 0;
    const Image8 small = resized(stripes, 8, 4, kResampleBicubic);
    // Each result pixel stands for eight columns, four of 0 and four of 200, so the mean is 100.
    // The outer two are left out because the filter reaches past the border there.
    for (int x = 1; x < 7; ++x) EXPECT_NEAR(small.at(x, 2), 100, 8) << x;
}

TEST(Resample, UpscaledRampStaysOrdered) {
    Image8 ramp(4, 1, 1);
    for (int x = 0; x < 4; ++x) ramp.row(0)[x] = static_cast<std::uint8_t>(x * 80);
    const Image8 big = resized(ramp, 40, 1, kResampleBilinear);
    for (int x = 1; x < 40; ++x) EXPECT_GE(big.at(x, 0), big.at(x - 1, 0));
    EXPECT_EQ(big.at(0, 0), 0);
    EXPECT_EQ(big.at(39, 0), 240);
}

TEST(Resample, DrawIntoPartLeavesTheRest) {
    Image8 dst(20, 10, 1, 7);
    const Image8 src(4, 4, 1, 99);
    // The rectangle covers columns 5 to 14 and rows -5 to 4. Its upper half is cut off at the
    // image edge, and the pixels just outside it must keep their 7.
    drawScaled(src, dst, 5.0, -5.0, 10.0, 10.0, kResampleBicubic);
    EXPECT_EQ(dst.at(4, 2), 7);
    EXPECT_EQ(dst.at(5, 2), 99);
    EXPECT_EQ(dst.at(14, 4), 99);
    EXPECT_EQ(dst.at(15, 4), 7);
    EXPECT_EQ(dst.at(10, 5), 7);
    // Rectangles entirely outside, empty or not finite draw nothing.
    drawScaled(src, dst, 100.0, 0.0, 5.0, 5.0, kResampleBicubic);
    drawScaled(src, dst, 0.0, 0.0, 0.0, 5.0, kResampleBicubic);
    drawScaled(src, dst, 0.0, 0.0, 1.0 / 0.0, 5.0, kResampleBicubic);
    EXPECT_EQ(dst.at(0, 0), 7);
}

TEST(FitInside, KeepsAspect) {
    struct Case {
        int w, h, size, ow, oh;
    };
    // A side that would round down to nothing is kept at 1, as with 1 x 1000 into 10, but an empty
    // source gives 0 x 0.
    const Case cases[] = {{4000, 3000, 1200, 1200, 900},
                          {3000, 4000, 1200, 900, 1200},
                          {10, 1, 5, 5, 1},
                          {1, 1000, 10, 1, 10},
                          {0, 5, 10, 0, 0}};
    for (const Case& c : cases) {
        // Starting from -1 shows that both outputs are written, even for the empty source.
        int w = -1, h = -1;
        fitInside(c.w, c.h, c.size, w, h);
        EXPECT_EQ(w, c.ow);
        EXPECT_EQ(h, c.oh);
    }
}

}  // namespace
