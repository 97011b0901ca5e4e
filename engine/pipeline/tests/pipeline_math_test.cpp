// The pipelines' arithmetic at the edges the correction relies on.
#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "pipeline_fixtures.h"

namespace vmr {
namespace {

// Compresses around the mid-point c of the largest and smallest channel, where d is their distance
// from it and f = (ceiling - c) / d. For 300, 100, 100 that is (255 - 200) / 100 = 0.55, so 300
// becomes 200 + 55 and 100 becomes 200 - 55.
TEST(HighlightCompression, LargestLandsOnCeilingOthersKeepProportion) {
    struct Case {
        std::array<int32_t, 3> in;
        int32_t ceiling;
        std::array<int32_t, 3> out;
    };
    const Case cases[] = {
        {{300, 100, 100}, 255, {255, 145, 145}},  // c 200, d 100, f 0.55
        {{256, 256, 255}, 255, {255, 255, 255}},  // d 0: every channel takes (int)c
        {{255, 10, 0}, 255, {255, 10, 0}},        // nothing above the ceiling: unchanged
        {{100, 300, 100}, 255, {145, 255, 145}},  // the largest may be any channel
        {{70000, 30000, 30000}, 65535, {65535, 34465, 34465}},
    };
    for (const Case& c : cases) {
        // The function works in place on a plain array, so the input is copied and the case stays
        // intact for the failure message.
        int32_t x[3] = {c.in[0], c.in[1], c.in[2]};
        CompressHighlights(x, c.ceiling);
        EXPECT_EQ((std::array<int32_t, 3>{x[0], x[1], x[2]}), c.out)
            << c.in[0] << "," << c.in[1] << "," << c.in[2];
    }
}

// An entry is (index - black - offset) * gain / 1000, cut to a whole number and held within 0 to
// 255. With offset 2, black 10 and gain 1108, index 240 gives 228 * 1.108 = 252.6, stored as 252,
// and index 243 is the first to reach 255.
TEST(LevelTable, ClampsAndStretches) {
    struct Entry {
        int32_t index;
        int16_t value;
    };
    struct Case {
        int32_t blackOffset, black, gain;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {0, 10, 1000, {{0, 0}, {10, 0}, {11, 1}, {255, 245}}},
        {2, 10, 1108, {{0, 0}, {11, 0}, {12, 0}, {13, 1}, {240, 252}, {242, 254}, {243, 255}, {255, 255}}},
        {0, 0, 1000, {{0, 0}, {128, 128}, {255, 255}}},
    };
    for (const Case& c : cases) {
        int16_t table[256];
        BuildLevelTable8(table, c.blackOffset, c.black, c.gain);
        for (const Entry& e : c.entries)
            EXPECT_EQ(table[e.index], e.value)
                << "offset " << c.blackOffset << " black " << c.black << " i " << e.index;
    }
}

// The gain is in thousandths and cut, not rounded: 255000 / 230 = 1108.7 gives 1108. In the last
// row the span is 4294967295, which needs 64-bit arithmetic; the quotient is below one, hence 0.
TEST(StretchGain, GuardsAnEmptyOrInvertedRange) {
    struct Case {
        int32_t white, black, fullScale, gain;
    };
    const Case cases[] = {
        {240, 10, 255, 1108},  // 255 / 230
        {255, 0, 255, 1000},
        {10, 10, 255, 1000},  // empty range: no stretch rather than a division by zero
        {5, 10, 255, 1000},   // inverted range
        {0, 0, 65280, 1000},
        {65280, 0, 65280, 1000},
        {32640, 0, 65280, 2000},
        {INT32_MAX, INT32_MIN, 65280, 0},  // a span beyond int32 stays finite
    };
    for (const Case& c : cases)
        EXPECT_EQ(StretchGain1000(c.white, c.black, c.fullScale), c.gain) << c.white << " " << c.black;
}

// Between its limits the amount is the square root of area / 7000000, so 2000 by 1500 gives the
// root of 0.4286, or 0.654654. The floor of 0.1 meets the curve at 70000 pixels and the ceiling of
// 1 at seven million.
TEST(SharpenAmount, FollowsTheFullImagePixelCount) {
    struct Case {
        float area, amount;
    };
    const Case cases[] = {
        {100.0f, 0.1f}, {70000.0f, 0.1f}, {2000.0f * 1500.0f, 0.654654f}, {7.0e6f, 1.0f}, {5.0e7f, 1.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(SharpenStrength(c.area), c.amount, 1e-5f) << c.area;
}

// Quadrants run top left, top right, bottom left, bottom right. Halves round down and the right
// and bottom parts take the rest, so width 5 splits into 2 and 3. At 1 by 1 the first three are
// empty and the last holds the pixel.
TEST(QuadrantSplit, CoversTheImageWithoutOverlap) {
    struct Case {
        int32_t width, height;
        std::array<QuadrantRect, 4> rects;
    };
    const Case cases[] = {
        {5, 3, {{{0, 0, 2, 1}, {2, 0, 3, 1}, {0, 1, 2, 2}, {2, 1, 3, 2}}}},
        {4, 4, {{{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 2, 2}}}},
        {1, 1, {{{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}}}},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 4; ++k) {
            const QuadrantRect q = Quadrant(c.width, c.height, k);
            const QuadrantRect& e = c.rects[k];
            EXPECT_EQ(q.left, e.left) << c.width << "x" << c.height << " k " << k;
            EXPECT_EQ(q.top, e.top) << c.width << "x" << c.height << " k " << k;
            EXPECT_EQ(q.width, e.width) << c.width << "x" << c.height << " k " << k;
            EXPECT_EQ(q.height, e.height) << c.width << "x" << c.height << " k " << k;
        }
    }
}

// Mode m interpolates from the first column to column index m + 1, so mode 3 at full scale reaches
// 70. The cap comes after the interpolation and turns that 70 into 45.
TEST(StrengthResolution, InterpolatesTheAutomaticTable) {
    auto profile = pipetest::NeutralProfile();
    const int32_t row[5] = {40, 55, 60, 65, 70};
    std::memcpy(profile->iAutoStrength[2], row, sizeof row);
    struct Case {
        int32_t tintOn, tintMode;
        float scale;
        int32_t maxStrength, strength;
    };
    const Case cases[] = {
        {0, 1, 0.5f, 100, 40}, {0, 3, 1.0f, 100, 40},  // tint off: the neutral column whatever the mode
        {1, 1, 0.5f, 100, 50},                         // 40 + 20 * 0.5
        {1, 3, 1.0f, 100, 70}, {1, 3, 1.0f, 45, 45},   // capped
        {1, 9, 1.0f, 100, 60},                         // an unknown mode takes the default variant (1)
    };
    for (const Case& c : cases)
        EXPECT_EQ(InterpolatedStrength(*profile, 2, TintSet(c.tintOn, c.tintMode), c.scale, c.maxStrength),
                  c.strength)
            << c.tintOn << " " << c.tintMode << " " << c.scale;
}

// Each gain is divided by the mean of the largest and smallest and expressed in thousandths, cut
// to a whole number. For 2, 1, 1 the mid-point is 1.5, giving 1333 and 666. A scale of 0 cancels
// the tint and leaves 1000 throughout.
TEST(TintGains, NormaliseToTheMidPointOfLargestAndSmallest) {
    struct Case {
        std::array<float, 3> gain;
        float scale;
        std::array<int32_t, 3> k;
    };
    const Case cases[] = {
        {{1.0f, 1.0f, 1.0f}, 1.0f, {1000, 1000, 1000}},   {{1.25f, 1.0f, 0.75f}, 1.0f, {1250, 1000, 750}},
        {{1.25f, 1.0f, 0.75f}, 0.0f, {1000, 1000, 1000}}, {{2.0f, 1.0f, 1.0f}, 1.0f, {1333, 666, 666}},
        {{0.0f, 0.0f, 0.0f}, 1.0f, {1000, 1000, 1000}},  // no usable mid-point
    };
    for (const Case& c : cases) {
        int32_t k[3];
        TintGains1000(c.gain.data(), c.scale, k);
        EXPECT_EQ((std::array<int32_t, 3>{k[0], k[1], k[2]}), c.k) << c.gain[0] << " " << c.scale;
    }
}

TEST(DetailPercentiles, CountFromBothEnds) {
    // Bin 1275 is the centre of the 2551 bins. Five of the hundred counts sit ten bins below it
    // and five sit twenty above, so each end of the search has to stop at its own small group and
    // not run on to the large middle one.
    std::vector<int32_t> h(2551, 0);
    h[1275 - 10] = 5;  // value -10
    h[1275] = 90;      // value 1
    h[1275 + 20] = 5;  // value 21
    DetailPercentiles p = DetailHistogramPercentiles(h.data(), 100);
    EXPECT_EQ(p.low, 1265 - 1275);
    // The upper end is measured from 1277 and the lower from 1275, so bin 1295 reads as 18, not
    // 20.
    EXPECT_EQ(p.high, 1295 - 1277);
    std::vector<int32_t> empty(2551, 0);
    p = DetailHistogramPercentiles(empty.data(), 0);
    EXPECT_LE(p.high, p.low);  // no spread: the blend takes curve A alone
}

}  // namespace
}  // namespace vmr
