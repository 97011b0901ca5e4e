// Smoothing, histogram mean and the float detail passes of the test pipelines.
#include "analysis/analysis_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "core/table_colour.h"
#include "test_images.h"

namespace {

using vmr_test::EmptyProfile;
using vmr_test::Image16;
using vmr_test::Image8;
using vmr_test::ProfilePtr;
using vmr_test::WorkPtr;

TEST(SmoothRows, Recurrences) {
    struct Case {
        const char* name;
        int32_t width, height;
        float l;
        float value;     // every input value
        float expected;  // every output value
    };
    const float l = 0.7f;
    const Case cases[] = {
        {"1 x 1 is left alone", 1, 1, 0.5f, 42.0f, 42.0f},
        {"l = 0 clears everything", 6, 5, 0.0f, 42.0f, 0.0f},
        {"constant image becomes c l^4", 7, 5, l, 10.0f, 10.0f * l * l * l * l},
        {"width 1: only the columns", 1, 6, l, 10.0f, 10.0f * l * l},
        {"height 1: only the rows", 6, 1, l, 10.0f, 10.0f * l * l},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = std::max(c.width, c.height);
        std::vector<float> N(n);
        vmr::BuildSmoothingNormaliser(c.l, n, N.data());
        std::vector<float> image(size_t(c.width) * c.height, c.value);
        vmr::SmoothRows(image.data(), c.width, c.height, N.data(), c.l);
        for (float v : image) ASSERT_NEAR(v, c.expected, 1e-4);
    }
}

TEST(SmoothRows, AnImpulseSpreadsBothWays) {
    const int32_t w = 9, h = 9;
    const float l = 0.5f;
    std::vector<float> N(9);
    vmr::BuildSmoothingNormaliser(l, 9, N.data());
    std::vector<float> image(w * h, 0.0f);
    image[4 * w + 4] = 100.0f;
    vmr::SmoothRows(image.data(), w, h, N.data(), l);
    const float centre = image[4 * w + 4];
    EXPECT_GT(centre, image[4 * w + 3]);
    EXPECT_GT(image[4 * w + 3], image[4 * w + 2]);
    EXPECT_GT(centre, image[4 * w + 5]);
    EXPECT_GT(image[4 * w + 5], image[4 * w + 6]);
    EXPECT_GT(centre, image[3 * w + 4]);
    EXPECT_GT(centre, image[5 * w + 4]);
    EXPECT_GT(image[0], 0.0f);
}

TEST(HistogramMean, BinsCountFromOne) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int32_t>> bins;
        float mean;  // NaN: not a number expected
    };
    const Case cases[] = {
        {"all in bin 0", {{0, 17}}, 1.0f},
        {"all in bin 255", {{255, 3}}, 256.0f},
        {"bins 0 and 2", {{0, 1}, {2, 1}}, 2.0f},
        {"empty", {}, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> h(256, 0);
        for (auto [bin, count] : c.bins) h[bin] = count;
        const float mean = vmr::HistogramMean(h.data(), 256);
        if (std::isnan(c.mean))
            EXPECT_TRUE(std::isnan(mean));
        else
            EXPECT_FLOAT_EQ(mean, c.mean);
    }
}

// Levels for a pass: black and white of set 0 and of set 2 (tint variant 1).
void SetLevels(VMRCOREPROFILE* p, int32_t black, int32_t white) {
    p->iBlackLevel[0][2] = p->iBlackLevel[2][2] = black;
    p->iWhiteLevel[0] = p->iWhiteLevel[2] = white;
}

template <typename Image>
ProfilePtr Pass(Image& image, int32_t black, int32_t white) {
    WorkPtr work(vmr::CreateWorkImage(image.plane()));
    ProfilePtr p = EmptyProfile();
    SetLevels(p.get(), black, white);
    p->iWidth = work->width;  // as the statistics pass leaves them
    p->iHeight = work->height;
    const vmr::PlaneImage scratch{};
    const int32_t done = work->highDepth ? vmr::AnalysePass16(scratch, work.get(), p.get(), 1.0f)
                                         : vmr::AnalysePass8(scratch, work.get(), p.get(), 1.0f);
    EXPECT_EQ(done, 1);
    return p;
}

std::vector<float> Map(const VMRCOREPROFILE& p) {
    const auto* map = static_cast<const float*>(p.pDetailMap);
    EXPECT_NE(map, nullptr);
    if (!map) return {};
    return std::vector<float>(map, map + size_t(p.iWidth) * p.iHeight);
}

TEST(AnalysePass, FlatImageGivesOneDetailBin) {
    // Every detail value falls in one bin b: low = b - 1275 and high two below it.
    Image8 flat8(30, 20);
    flat8.fill(100, 100, 100);
    Image16 flat16(30, 20);
    flat16.fillWith([](int32_t, int32_t, int* r, int* g, int* b) { *r = *g = *b = 25600; });
    ProfilePtr p8 = Pass(flat8, 0, 255);
    ProfilePtr p16 = Pass(flat16, 0, 65280);
    for (const VMRCOREPROFILE* p : {p8.get(), p16.get()}) {
        EXPECT_EQ(p->bDetailMapValid, 1);
        ASSERT_NE(p->pDetailMap, nullptr);
        EXPECT_EQ(p->iDetailHigh, p->iDetailLow - 2);
    }
}

TEST(AnalysePass, DetailBoundsOfAnEdge) {
    // Dark left half, bright right half: detail is negative left of the edge and
    // positive right of it.
    Image8 edge(64, 32);
    edge.fillWith([](int32_t x, int32_t, int* r, int* g, int* b) { *r = *g = *b = x < 32 ? 40 : 200; });
    ProfilePtr p = Pass(edge, 0, 255);
    EXPECT_LT(p->iDetailLow, 0);
    EXPECT_GT(p->iDetailHigh, 0);
    const std::vector<float> map = Map(*p);
    ASSERT_EQ(map.size(), 64u * 32u);
    EXPECT_LT(map[10 * 64 + 31], 0.0f);
    EXPECT_GT(map[10 * 64 + 32], 0.0f);
}

TEST(AnalysePass, DegenerateLevelsLeaveTheLevelsUnstretched) {
    // A white level at or below the black level must neither divide by zero nor turn
    // the stretch negative: the pass then uses the levels as they are (gain 1000),
    // which is what a white level of black + 255 gives.
    Image8 ramp(48, 32);
    ramp.fillWith([](int32_t x, int32_t y, int* r, int* g, int* b) {
        *r = 10 + 4 * x;
        *g = 20 + 5 * y;
        *b = 30 + (x * y) % 90;
    });
    const std::vector<float> expected = Map(*Pass(ramp, 20, 20 + 255));
    for (int32_t white : {20, 10, -100}) {
        SCOPED_TRACE(testing::Message() << "white " << white);
        ProfilePtr p = Pass(ramp, 20, white);
        EXPECT_EQ(Map(*p), expected);
    }

    Image16 ramp16(48, 32);
    ramp16.fillWith([](int32_t x, int32_t y, int* r, int* g, int* b) {
        *r = 1000 + 1000 * x;
        *g = 2000 + 1500 * y;
        *b = 500 + (x * y * 37) % 50000;
    });
    const std::vector<float> expected16 = Map(*Pass(ramp16, 3000, 3000 + 65280));
    ProfilePtr p16 = Pass(ramp16, 3000, 3000);
    EXPECT_EQ(Map(*p16), expected16);
}

TEST(AnalysePass, SixteenBitSteepStretchDoesNotOverflow) {
    // White one level above black: gain 65,280,000, so every sample above black maps to
    // full scale; the product needs 64 bits.
    Image16 two(40, 20);
    two.fillWith(
        [](int32_t x, int32_t, int* r, int* g, int* b) { *r = *g = *b = x < 20 ? 0 : 30000 + x * 100; });
    Image16 binary(40, 20);
    binary.fillWith([](int32_t x, int32_t, int* r, int* g, int* b) { *r = *g = *b = x < 20 ? 0 : 65280; });
    ProfilePtr steep = Pass(two, 0, 1);
    ProfilePtr plain = Pass(binary, 0, 65280);
    EXPECT_EQ(Map(*steep), Map(*plain));
    EXPECT_EQ(steep->iDetailLow, plain->iDetailLow);
    EXPECT_EQ(steep->iDetailHigh, plain->iDetailHigh);
}

TEST(AnalysePass, TintVariantOneShapesTheLuminance) {
    // Gains (1, 1, 2) normalise to 667, 667, 1333: a pixel (90, 90, 150) has blue 200
    // and so the brighter luminance of the two halves is blue's.
    Image8 image(32, 16);
    image.fillWith([](int32_t x, int32_t, int* r, int* g, int* b) {
        *r = *g = 90;
        *b = x < 16 ? 60 : 150;
    });
    ProfilePtr neutral = Pass(image, 0, 255);
    WorkPtr work(vmr::CreateWorkImage(image.plane()));
    ProfilePtr tinted = EmptyProfile();
    SetLevels(tinted.get(), 0, 255);
    tinted->iWidth = 32;
    tinted->iHeight = 16;
    tinted->bAbnormalTint[1] = 1;
    tinted->fTintGain[1][0] = tinted->fTintGain[1][1] = 1.0f;
    tinted->fTintGain[1][2] = 2.0f;
    ASSERT_EQ(vmr::AnalysePass8(vmr::PlaneImage{}, work.get(), tinted.get(), 1.0f), 1);
    // The edge between the halves is stronger once blue is boosted.
    const std::vector<float> a = Map(*neutral), b = Map(*tinted);
    EXPECT_GT(std::fabs(b[8 * 32 + 16]), std::fabs(a[8 * 32 + 16]));
}

}  // namespace

namespace {

TEST(TableColourStageFloat, MatchesTheEightBitStageAtUnitLuminanceRatio) {
    // With every luminance equal to the pixel's brightest channel the ratio is 1 in
    // both stages, so the float stage must give the 8-bit stage's bytes.
    Image8 photo = vmr_test::LoadChelsea();
    ASSERT_GT(photo.width, 0) << "fixture missing";
    const int32_t w = photo.width, h = photo.height;
    std::vector<float> lumF(size_t(w) * h);
    std::vector<int16_t> lum8(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = photo.px(x, y);
            const int m = std::max({p[0], p[1], p[2]});
            lumF[size_t(y) * w + x] = float(m);
            lum8[size_t(y) * w + x] = int16_t(m * 128);
        }
    for (int32_t mode : {1, 2, 3}) {
        for (float amount : {0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " amount " << amount);
            Image8 a = photo, b = photo;
            uint8_t* pa = a.bytes.data();
            uint8_t* pb = b.bytes.data();
            ASSERT_EQ(
                vmr::TableColourStageFloat(pa, pa + 1, pa + 2, lumF.data(), w, h, 3, a.stride, mode, amount),
                1);
            ASSERT_EQ(
                vmr::TableColourStage8(pb, pb + 1, pb + 2, lum8.data(), w, h, 3, b.stride, mode, amount), 1);
            EXPECT_TRUE(a.bytes == b.bytes);
            EXPECT_FALSE(a.bytes == photo.bytes) << "the stage changes a photo";
        }
    }
}

TEST(TableColourStageFloat, ModesAndLuminanceRatio) {
    struct Case {
        const char* name;
        int32_t mode;
        float amount;
        float luminance;
        int r, g, b;
        int er, eg, eb;
    };
    const Case cases[] = {
        {"mode 4 leaves the pixel alone", 4, 1.0f, 50.0f, 100, 50, 25, 100, 50, 25},
        {"mode 0 leaves the pixel alone", 0, 1.0f, 50.0f, 100, 50, 25, 100, 50, 25},
        {"luminance 0 makes the pixel black", 1, 1.0f, 0.0f, 100, 50, 25, 0, 0, 0},
        {"amount 0: only the luminance ratio", 1, 0.0f, 200.0f, 100, 50, 25, 200, 100, 50},
        {"black pixel with luminance stays black", 2, 1.0f, 80.0f, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 image(2, 2);
        image.fill(c.r, c.g, c.b);
        std::vector<float> lum(4, c.luminance);
        uint8_t* p = image.bytes.data();
        EXPECT_EQ(
            vmr::TableColourStageFloat(p, p + 1, p + 2, lum.data(), 2, 2, 3, image.stride, c.mode, c.amount),
            1);
        EXPECT_EQ(image.px(1, 1)[0], c.er);
        EXPECT_EQ(image.px(1, 1)[1], c.eg);
        EXPECT_EQ(image.px(1, 1)[2], c.eb);
    }
}

}  // namespace
