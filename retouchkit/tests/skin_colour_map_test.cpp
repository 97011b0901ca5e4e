// Skin colour statistics, the likelihood map with the built-in model and with a face's own
// model, the chroma regions and the power-of-two rounding.
#include "retouchkit/skin_colour_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "kit_test_support.h"
#include "skin_test_support.h"

using namespace vmrk;
using skintest::OwnedImage;
using skintest::Yuv;

namespace {

struct GreyMap {
    std::vector<uint8_t> px;
    ImageDescriptor d{};
    GreyMap(int w, int h, uint8_t v) : px(size_t(w) * h, v) {
        d.format = kFmtGrey, d.width = uint32_t(w), d.height = uint32_t(h);
        d.planes[0] = {w, 0, px.data()};
    }
};

}  // namespace

TEST(SkinColourMap, ResponseCurveAsTabulated) {
    // The sum of the 256 tabulated values, taken once from the table as published.
    EXPECT_EQ(std::accumulate(skinResponseCurve, skinResponseCurve + 256, 0), 19807);
    EXPECT_EQ(skinResponseCurve[0], 1);
    EXPECT_EQ(skinResponseCurve[255], 255);
    for (int i = 1; i < 256; ++i) ASSERT_GE(skinResponseCurve[i], skinResponseCurve[i - 1]);
}

TEST(SkinColourMap, BuiltInModelScoresItsOwnColourFull) {
    EXPECT_EQ(kBuiltInChromaSaturation, 0x22D000);
    EXPECT_EQ(kBuiltInLumaMean, 0x82000);
    for (uint32_t f : {kFmtPlanar420, kFmtSemiPlanar420, kFmtPlanar422, kFmtPlanar444, kFmtPacked422YCbYCr,
                       kFmtPacked422CbYCrY}) {
        SCOPED_TRACE(f);
        OwnedImage img(f, 32, 16);
        img.paint([](int x, int) { return x < 16 ? Yuv{130, 114, 147} : Yuv{60, 160, 100}; });
        GreyMap map(32, 16, 7);
        ASSERT_EQ(buildSkinLikelihoodMap(&img.d, kBuiltInSkinMean, kBuiltInSkinAxes, kBuiltInChromaSaturation, &map.d),
                  kKitOk);
        EXPECT_EQ(map.px[0], 255);
        EXPECT_EQ(map.px[15], 255);
        EXPECT_EQ(map.px[16], 7);  // the farthest colour is not written
        // A uniform image of the model's own colour: largest distance 0, the map left as it was.
        img.paint([](int, int) { return Yuv{130, 114, 147}; });
        GreyMap clear(32, 16, 9);
        EXPECT_EQ(buildSkinLikelihoodMap(&img.d, kBuiltInSkinMean, kBuiltInSkinAxes, kBuiltInChromaSaturation,
                                         &clear.d),
                  kKitNothingDone);
        for (uint8_t v : clear.px) ASSERT_EQ(v, 9);
        // Uniform off the axis: every pixel is the farthest colour, nothing is written.
        img.paint([](int, int) { return Yuv{90, 120, 150}; });
        EXPECT_EQ(buildSkinLikelihoodMap(&img.d, kBuiltInSkinMean, kBuiltInSkinAxes, kBuiltInChromaSaturation,
                                         &clear.d),
                  kKitOk);
        for (uint8_t v : clear.px) ASSERT_EQ(v, 9);
    }
    OwnedImage rgb(kFmtPlanar420, 8, 8);
    rgb.d.format = kFmtRgb24;
    GreyMap map(8, 8, 0);
    EXPECT_EQ(buildSkinLikelihoodMap(&rgb.d, kBuiltInSkinMean, kBuiltInSkinAxes, kBuiltInChromaSaturation, &map.d),
              kKitUnsupported);
}

namespace {

Yuv noiseColour(int x, int y) {
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return Yuv{int(40 + (h >> 24) % 200), int(90 + (h >> 16) % 60), int(120 + (h >> 8) % 60)};
}

// The map by its rule, one map sample at a time, on an image painted with noiseColour: the
// nearest source pixel's likelihood, or the sample left as it was where the pixel is the
// farthest colour.
void plainLikelihoodMap(uint32_t format, int W, int H, const int32_t* mean, const int32_t* axes,
                        int64_t saturation, GreyMap& map) {
    const int mw = int(map.d.width), mh = int(map.d.height);
    const bool halfWidth = format != kFmtPlanar444,
               halfHeight = format == kFmtPlanar420 || format == kFmtSemiPlanar420;
    auto read = [&](int x, int y, int* v) {
        const Yuv c = noiseColour(halfWidth ? x & ~1 : x, halfHeight ? y & ~1 : y);
        v[0] = noiseColour(x, y).y, v[1] = c.cb, v[2] = c.cr;
    };
    auto distance = [&](const int* v) {
        const int64_t a = int64_t(axes[0]) * (v[0] - mean[0]) + int64_t(axes[3]) * (v[1] - mean[1]) +
                          int64_t(axes[6]) * (v[2] - mean[2]);
        const int64_t b = int64_t(axes[1]) * (v[0] - mean[0]) + int64_t(axes[4]) * (v[1] - mean[1]) +
                          int64_t(axes[7]) * (v[2] - mean[2]);
        return (a < 0 ? -a : a) + (b < 0 ? -b : b);
    };
    int64_t dmax = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int v[3];
            read(x, y, v);
            dmax = std::max(dmax, distance(v));
        }
    const int L = mean[0] < 80 ? 40 : (mean[0] < 120 ? 60 : 80);
    const uint32_t sx = uint32_t((uint64_t(W) << 16) / uint32_t(mw)),
                   sy = uint32_t((uint64_t(H) << 16) / uint32_t(mh));
    for (int j = 0; j < mh; ++j)
        for (int i = 0; i < mw; ++i) {
            int v[3];
            read(int((uint32_t(i) * sx) >> 16), int((uint32_t(j) * sy) >> 16), v);
            const int64_t d = distance(v);
            if (d >= dmax) continue;
            int64_t e = 4096 - d * 4096 / dmax;
            if (v[0] < L) {
                const int64_t f = int64_t(v[0]) * 4096 / L;
                e = (e * ((f * ((f * f) >> 12)) >> 12)) >> 12;
            }
            int r = skinResponseCurve[(e * 255 + 2048) >> 12];
            const int region = skinChromaRegion(v[1], v[2], saturation);
            r >>= region == 2 ? 0 : (region == 1 ? 1 : 2);
            map.px[size_t(j) * mw + i] = uint8_t(r);
        }
}

}  // namespace

// Maps larger than the image (each source pixel sampled by several map samples, in runs that
// differ from row to row and column to column), smaller and the same size, wider than one part
// of a row, on every layout, against the rule one sample at a time.
TEST(SkinColourMap, EveryMapSizeMatchesTheRuleSampleBySample) {
    const struct {
        int w, h, mw, mh;
    } sizes[] = {{320, 240, 600, 450}, {40, 30, 600, 7},   {48, 64, 48, 64},
                 {300, 200, 77, 51},   {1100, 6, 1300, 5}, {2, 2, 9, 9}};
    const int32_t mean[3] = {128, 112, 150};
    const int32_t axes[9] = {-90, 10, 120, 60, 8, 5, 4, 125, 1};
    for (uint32_t f : {kFmtPlanar420, kFmtSemiPlanar420, kFmtPlanar422, kFmtPlanar444, kFmtPacked422YCbYCr,
                       kFmtPacked422CbYCrY})
        for (const auto& s : sizes) {
            SCOPED_TRACE(testing::Message() << std::hex << f << std::dec << " " << s.w << "x" << s.h
                                            << " map " << s.mw << "x" << s.mh);
            OwnedImage img(f, s.w, s.h);
            img.paint(noiseColour);
            GreyMap map(s.mw, s.mh, 0xA5), expect(s.mw, s.mh, 0xA5);
            plainLikelihoodMap(f, s.w, s.h, mean, axes, 9000000, expect);
            ASSERT_EQ(buildSkinLikelihoodMap(&img.d, mean, axes, 9000000, &map.d), kKitOk);
            ASSERT_EQ(map.px, expect.px);
        }
}

// Planar 4:2:0 maps that sample no source pixel twice across are worked out a row at a time, in
// vector registers: byte for byte the per-pixel rule's map, with either chroma-region set, dark and
// bright models, rows wider than one span of the loops, odd heights and odd map sizes, and a
// model far from the image's colours.
TEST(SkinColourMap, RowLoopsGiveThePerPixelMap) {
    struct Case {
        int w, h, mw, mh;
        int32_t mean[3];
        int32_t axes[9];
        int64_t saturation;
        int dark;  // luma taken off every pixel (dark pixels are damped)
    };
    const Case cases[] = {
        {320, 240, 600, 450, {128, 112, 150}, {-90, 10, 120, 60, 8, 5, 4, 125, 1}, 9000000, 0},
        {320, 240, 600, 450, {128, 112, 150}, {-90, 10, 120, 60, 8, 5, 4, 125, 1}, 557 * 4096, 0},
        {346, 347, 346, 347, {70, 118, 140}, {-96, 0, 127, 64, 6, 0, 3, 127, 0}, 557 * 4096, 35},
        {1100, 9, 1300, 17, {100, 120, 135}, {127, -20, 3, 0, 127, 9, -40, 2, 126}, 9000000, 20},
        {1026, 5, 1027, 5, {200, 100, 170}, {-128, 128, 128, 128, -128, 128, 128, 128, -128}, 557 * 4096, 0},
        {2, 2, 9, 9, {130, 114, 147}, {-96, 0, 127, 64, 6, 0, 3, 127, 0}, 557 * 4096, 0},
        {64, 48, 64, 48, {20, 250, 5}, {-128, -128, 128, 128, 127, -128, 1, 1, 1}, 9000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " map " << c.mw << "x" << c.mh << " mean "
                                        << c.mean[0] << " saturation " << c.saturation);
        OwnedImage img(kFmtPlanar420, c.w, c.h);
        img.paint([&](int x, int y) {
            Yuv v = noiseColour(x, y);
            v.y = std::max(0, v.y - c.dark);
            return v;
        });
        GreyMap byPixel(c.mw, c.mh, 0xA5);
        chooseSkinMapLoops(kSkinMapPerPixel);
        ASSERT_EQ(buildSkinLikelihoodMap(&img.d, c.mean, c.axes, c.saturation, &byPixel.d), kKitOk);
        for (int32_t loops : {kSkinMapRows, kSkinMapRowsAvx2}) {
            SCOPED_TRACE(loops);
            GreyMap byRows(c.mw, c.mh, 0xA5);
            chooseSkinMapLoops(loops);
            ASSERT_EQ(buildSkinLikelihoodMap(&img.d, c.mean, c.axes, c.saturation, &byRows.d), kKitOk);
            EXPECT_EQ(byRows.px, byPixel.px);
        }
        chooseSkinMapLoops(kSkinMapRowsAvx2);
    }
}

TEST(SkinColourMap, DarkPixelsAreDampedByTheCubeOfTheirLuma) {
    // Axes that ignore luma: the distance is chroma only, so a dark pixel of the mean chroma has
    // closeness 4096, times (20 / 80)^3 = 64, which reads curve entry 4.
    const int32_t mean[3] = {150, 114, 147};
    const int32_t axes[9] = {0, 0, 127, 127, 0, 0, 0, 127, 0};
    OwnedImage img(kFmtPlanar444, 4, 1);
    const Yuv px[4] = {{20, 114, 147}, {100, 114, 147}, {100, 60, 200}, {79, 114, 147}};
    img.paint([&](int x, int) { return px[x]; });
    GreyMap map(4, 1, 0);
    ASSERT_EQ(buildSkinLikelihoodMap(&img.d, mean, axes, 557 * 4096, &map.d), kKitOk);
    EXPECT_EQ(map.px[0], skinResponseCurve[4]);
    EXPECT_EQ(map.px[1], 255);
    EXPECT_LT(map.px[3], 255);
}

TEST(SkinColourMap, ChromaRegions) {
    // The built-in colour lies in the pale set's inner region; far colours fall outside both.
    EXPECT_EQ(skinChromaRegion(114, 147, 557 * 4096), 2);
    EXPECT_EQ(skinChromaRegion(200, 60, 557 * 4096), 0);
    // The saturated set applies above 8189951 (a squared chroma distance of 2000 or more).
    int differ = 0;
    for (int cb = 60; cb < 200; cb += 3)
        for (int cr = 60; cr < 220; cr += 3)
            differ += skinChromaRegion(cb, cr, 8189951) != skinChromaRegion(cb, cr, 8189952);
    EXPECT_GT(differ, 0);
    EXPECT_EQ(skinChromaRegion(110, 160, 2000 * 4096), skinChromaRegion(110, 160, 8189952));
}

TEST(SkinColourMap, StatisticsLeaveOutBlueAndGrey) {
    OwnedImage img(kFmtPlanar420, 16, 8);
    img.paint([](int x, int) {
        if (x < 4) return Yuv{100, 110, 150};
        if (x < 8) return Yuv{140, 110, 150};
        if (x < 12) return Yuv{250, 180, 120};  // strongly blue
        return Yuv{30, 128, 130};                // nearly grey
    });
    int32_t mean[3], cov[9];
    const KitRect r{0, 0, 16, 8};
    ASSERT_EQ(measureSkinColourStats(&img.d, &r, mean, cov), kKitOk);
    EXPECT_EQ(mean[0], 120);
    EXPECT_EQ(mean[1], 110);
    EXPECT_EQ(mean[2], 150);
    EXPECT_EQ(cov[0], 400);  // luma 100 and 140 in equal parts
    EXPECT_EQ(cov[1], 0);
    EXPECT_EQ(cov[4], 0);
    const KitRect greyOnly{12, 0, 4, 8};
    EXPECT_EQ(measureSkinColourStats(&img.d, &greyOnly, mean, cov), kKitNothingDone);
    EXPECT_EQ(mean[0], 0);
    const KitRect outside{12, 0, 8, 8};
    EXPECT_EQ(measureSkinColourStats(&img.d, &outside, mean, cov), kKitBadArgument);
}

TEST(SkinColourMap, FaceModelSamplesTheMiddleOfTheFace) {
    // A 60 x 50 face at (20, 31) on a reduced image of the analysis grid's scale samples the
    // 40 x 40 pixels from (30, 36), 10 to the right and 5 below its corner: only they have luma 150.
    vmrk_test::CountingAllocator alloc;
    RetouchCore core{};
    core.allocator = alloc.get();
    core.format.analysisWidth = 128;
    core.format.analysisHeight = 96;
    SkinPass pass{};
    OwnedImage reduced(kFmtPlanar420, 128, 96);
    reduced.paint([](int x, int y) {
        const bool inside = x >= 30 && x < 70 && y >= 36 && y < 76;
        return Yuv{inside ? 150 : 50, inside ? 112 : 108, inside ? 152 : 156};
    });
    pass.reducedImage = reduced.d;
    GreyMap map(16, 12, 0);
    pass.skinMask = map.d;
    FaceWorkRecord face{};
    face.entry.faceRect = {20, 31, 60, 50};
    int64_t luma = 0, sat = 0;
    ASSERT_EQ(buildFaceSkinMap(&core, &pass, &face, &luma, &sat), kKitOk);
    EXPECT_EQ(luma, 150 * 4096);
    EXPECT_EQ(sat, (16 * 16 + 24 * 24) * 4096);
    // The map is bright on the sampled colour and dark on the other.
    EXPECT_GT(map.px[6 * 16 + 5], 200);
    EXPECT_LT(map.px[0], 64);
    // Without a face: the built-in model's values.
    EXPECT_EQ(buildFaceSkinMap(&core, &pass, nullptr, &luma, &sat), kKitOk);
    EXPECT_EQ(luma, 130 * 4096);
    EXPECT_EQ(sat, 557 * 4096);
    // A face with nothing countable: 97, the map untouched.
    reduced.paint([](int, int) { return Yuv{100, 128, 128}; });
    std::fill(map.px.begin(), map.px.end(), 3);
    EXPECT_EQ(buildFaceSkinMap(&core, &pass, &face, &luma, &sat), kKitNothingDone);
    for (uint8_t v : map.px) ASSERT_EQ(v, 3);
    core.format.analysisWidth = 0;
    EXPECT_EQ(buildFaceSkinMap(&core, &pass, &face, &luma, &sat), kKitBadArgument);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(SkinColourMap, NearestPowerOfTwo) {
    const int cases[][2] = {{-3, 1}, {0, 1}, {1, 1}, {3, 2}, {5, 4}, {6, 4}, {7, 8}, {12, 8}, {13, 16}, {24, 16}};
    for (const auto& c : cases) {
        EXPECT_EQ(nearestPowerOfTwo(c[0]), c[1]) << c[0];
    }
}
