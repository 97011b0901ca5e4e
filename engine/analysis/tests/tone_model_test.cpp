// Tone model: window, clip points, black amount, stretch table and the stretch itself.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "analysis/core_profile.h"
#include "test_images.h"

namespace {

using vmr_test::EmptyProfile;
using vmr_test::Image16;
using vmr_test::Image8;
using vmr_test::ProfilePtr;

// Pins the tone model's numbers with tiny or mostly flat pictures whose results can be worked out
// by hand. Tone wraps a picture's plane as a ToneImage, marked 0 for 8-bit and 1 for 16-bit
// samples, and Model supplies an initialised model. The tests go from the tables and clip points
// over the black amount and stretch table to the routines that change pixels in place. Those cases
// build fresh pictures, because a run overwrites its input.
vmr::ToneImage Tone(Image8& image) {
    const vmr::PlaneImage p = image.plane();
    return vmr::ToneImage{0,           3,          p.width,    p.height,  p.rowStride,
                          p.pixelStep, p.channel0, p.channel1, p.channel2};
}
vmr::ToneImage Tone(Image16& image) {
    const vmr::PlaneImage p = image.plane();
    return vmr::ToneImage{1,           3,          p.width,    p.height,  p.rowStride,
                          p.pixelStep, p.channel0, p.channel1, p.channel2};
}

vmr::ToneModel Model() {
    vmr::ToneModel model;
    model.init();
    return model;
}

TEST(ToneModel, InitFillsTablesAndWindow) {
    const vmr::ToneModel m = Model();
    EXPECT_EQ(m.windowLength, 9);
    // The pointer addresses the middle tap, so indices from -100 to 100 must be readable. The nine
    // weights follow 0.1 + 0.1 * cos(pi * k / 5) and the taps beyond 4 are 0.
    const float* w = m.windowCentre();
    const float expected[] = {0.2f, 0.180902f, 0.130902f, 0.069098f, 0.019098f};
    float sum = 0.0f;
    for (int k = -100; k <= 100; ++k) {
        const int a = k < 0 ? -k : k;
        EXPECT_NEAR(w[k], a <= 4 ? expected[a] : 0.0f, 1e-6) << "tap " << k;
        sum += w[k];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    EXPECT_EQ(m.greenLimit[200], 146);
    EXPECT_EQ(m.greenCurve[200], 139);
    EXPECT_EQ(m.blueCurve[200], 100);
    EXPECT_EQ(m.greenCurve[255], 187);
    EXPECT_EQ(m.blueCurve[255], 153);
    for (int i = 1; i < 256; ++i) {
        ASSERT_LE(m.greenLimit[i - 1], m.greenLimit[i]);
        ASSERT_LE(m.greenCurve[i - 1], m.greenCurve[i]);
        ASSERT_LE(m.blueCurve[i - 1], m.blueCurve[i]);
    }
    EXPECT_EQ(m.fKeep, 0.25f);
    EXPECT_EQ(m.fLowClipPercent, 0.01f);
    EXPECT_EQ(m.fHighClipPercent, 0.01f);
}

// The uniform picture ends 4 levels either side of 128, half the span of the 9-tap window. Two
// specks add 2 * 3 = 6 counts, fewer than a = 12, while 40 specks add 120 and hold the clip point
// near their own level.
TEST(ToneModel, ClipPoints) {
    struct Case {
        const char* name;
        int brightSpecks;  // sampled pixels at level 250
        int darkSpecks;    // sampled pixels at level 5
        int32_t low, high;
    };
    // 400 x 400, every second pixel and row sampled: 120000 counts, a = 12, a^1.2 = 19.7.
    const Case cases[] = {
        {"uniform 128", 0, 0, 124, 132},
        {"a few isolated specks are ignored", 2, 2, 124, 132},
        {"a bright cluster stops the walk", 40, 0, 124, 252},
        {"a dark cluster stops the walk", 0, 40, 3, 132},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 image(400, 400);
        image.fill(128, 128, 128);
        // Even columns in an even row lie on the sampled lattice, so the specks are counted.
        // Bright and dark ones use rows 0 and 398 and cannot overwrite one another.
        for (int i = 0; i < c.brightSpecks; ++i) image.set(2 * i, 0, 250, 250, 250);
        for (int i = 0; i < c.darkSpecks; ++i) image.set(2 * i, 398, 5, 5, 5);
        const vmr::ClipPoints points = vmr::EstimateClipPoints(Tone(image), Model());
        EXPECT_EQ(points.low, c.low);
        EXPECT_EQ(points.high, c.high);
    }
}

TEST(ToneModel, RunToneModelStoresTheClipPoints) {
    Image8 image(200, 100);
    image.fill(128, 128, 128);
    ProfilePtr p = EmptyProfile();
    // Preset to a value the run must replace, so the 0 expected below is not left over.
    p->iToneReserved1 = -1;
    EXPECT_EQ(vmr::RunToneModel(image.plane(), p.get()), 0);
    EXPECT_EQ(p->iLowClip, 124);
    EXPECT_EQ(p->iHighClip, 132);
    EXPECT_EQ(p->iToneReserved1, 0);
    EXPECT_EQ(p->toneModel.windowLength, 9);
}

TEST(ToneModel, BlackAmount) {
    struct Case {
        int32_t lowClip, black;
    };
    // The points pin a floor of 1, a plateau of 30 from 40 to 60 and half the low clip at 100. At
    // 255 half would be 127, but 100 is expected.
    for (const Case& c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{20, 20}, Case{40, 30}, Case{59, 30},
                          Case{60, 30}, Case{100, 50}, Case{255, 100}}) {
        EXPECT_EQ(vmr::ToneBlackAmount(c.lowClip), c.black) << "low clip " << c.lowClip;
    }
}

TEST(ToneModel, StretchTable) {
    struct Case {
        int32_t white;
        std::vector<std::pair<int, int>> entries;  // (index, value)
    };
    // For white 200 entry 199 is 199 * 255 / 200 = 253.7, cut to 253. With a white point of 0 or
    // below, entry 0 stays 0 and entry 1 is already full.
    const Case cases[] = {
        {200, {{0, 0}, {199, 253}, {200, 255}, {201, 255}, {255, 255}}},
        {255, {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}}},
        {0, {{0, 0}, {1, 255}, {255, 255}}},
        {-7, {{0, 0}, {1, 255}, {255, 255}}},
    };
    for (const Case& c : cases) {
        uint16_t lut[256];
        vmr::BuildStretchLut(c.white, lut);
        for (auto [i, v] : c.entries) EXPECT_EQ(lut[i], v) << "white " << c.white << " entry " << i;
    }
}

TEST(ToneModel, StretchPixels) {
    struct Case {
        const char* name;
        int r, g, b;
        int er, eg, eb;
    };
    // White 200: o = 255 for a red of 200, factor 1.275.
    const Case cases[] = {
        // Red strongest with green below greenLimit[200] = 146: three quarters follow the curves.
        {"red dominant", 200, 120, 100, 255, 164, 146},
        // Grey counts as red-dominant but takes the plain stretch only.
        {"grey", 100, 100, 100, 127, 127, 127},
        {"black stays black", 0, 0, 0, 0, 0, 0},
    };
    const vmr::ToneModel model = Model();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image8 image(1, 1);
        image.set(0, 0, c.r, c.g, c.b);
        vmr::ApplyToneStretch(Tone(image), model, 200);
        EXPECT_EQ(image.px(0, 0)[0], c.er);
        EXPECT_EQ(image.px(0, 0)[1], c.eg);
        EXPECT_EQ(image.px(0, 0)[2], c.eb);

        Image16 deep(1, 1);
        deep.set(0, 0, c.r * 256, c.g * 256, c.b * 256);
        vmr::ApplyToneStretch(Tone(deep), model, 200);
        // The decisions use the high bytes; the plain part scales the full samples.
        if (c.r == 200) {
            // Blue is 0.25 * 25600 * 1.275 + 0.75 * 153 * 256 = 37536, with 0.25 as the keep share
            // and 153 as blueCurve[255]. Its high byte is the 8-bit result, 146.
            EXPECT_EQ(deep.words[0], 65280);
            EXPECT_EQ(deep.words[1], 42048);
            EXPECT_EQ(deep.words[2], 37536);
        } else {
            EXPECT_EQ(deep.words[0] >> 8, c.er);
            EXPECT_EQ(deep.words[1] >> 8, c.eg);
            EXPECT_EQ(deep.words[2] >> 8, c.eb);
        }
    }
}

TEST(ToneModel, SubtractBlack) {
    struct Case {
        int32_t amount;
        int sample, expected;
    };
    // The amount is capped at 254, so 300 takes 255 down to 1 and not to 0.
    for (const Case& c : {Case{10, 5, 0}, Case{10, 10, 0}, Case{10, 11, 1}, Case{10, 255, 245},
                          Case{300, 255, 1}, Case{0, 77, 77}}) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << " sample " << c.sample);
        Image8 image(2, 1);
        image.fill(c.sample, c.sample, c.sample);
        vmr::SubtractBlack(Tone(image), c.amount);
        EXPECT_EQ(image.px(1, 0)[0], c.expected);
        EXPECT_EQ(image.px(1, 0)[2], c.expected);

        Image16 deep(2, 1);
        deep.fillWith([&](int32_t, int32_t, int* r, int* g, int* b) { *r = *g = *b = c.sample * 256 + 7; });
        vmr::SubtractBlack(Tone(deep), c.amount);
        // The low byte 7 survives where the high bytes cancel: 10 * 256 + 7 less 10 * 256 leaves
        // 7, while the 8-bit sample goes to 0.
        const int n = std::min(c.amount, 254) * 256;
        const int expected16 = c.sample * 256 + 7 >= n ? c.sample * 256 + 7 - n : 0;
        EXPECT_EQ(deep.words[3], expected16);
    }
}

// With both steps 130 - 30 = 100, and 100 * 255 / 200 = 127.5 is cut to 127. Without black the
// white point stays at 230, and 130 * 255 / 230 gives 144.
TEST(ToneModel, BuildApplyLutCombinesBlackAndStretch) {
    struct Case {
        bool table, black;
        int expected;
    };
    // Low clip 40 gives black 30; high clip 230 less that gives white 200.
    for (const Case& c :
         {Case{false, false, 130}, Case{false, true, 100}, Case{true, true, 127}, Case{true, false, 144}}) {
        SCOPED_TRACE(testing::Message() << "table " << c.table << " black " << c.black);
        ProfilePtr p = EmptyProfile();
        p->toneModel.init();
        p->iLowClip = 40;
        p->iHighClip = 230;
        Image8 image(3, 2);
        image.fill(130, 130, 130);
        vmr::ToneModel::buildApplyLut(Tone(image), *p, c.table, c.black);
        EXPECT_EQ(image.px(2, 1)[1], c.expected);
    }
}

}  // namespace
