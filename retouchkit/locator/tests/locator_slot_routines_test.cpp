// Image routines of the face slot unit: the shared cosine, the orientation bins and map, the
// boosted feature score (including cells whose fraction needs more than 32 bits), the bright
// spot flattening, the ring mean and halving in place.
#include <gtest/gtest.h>

#include <vector>

#include "locator/locator_math.h"
#include "locator/slot_routines.h"

using namespace vmrk;

TEST(SlotRoutines, TableCosineAtTheFixedAngles) {
    const struct {
        int32_t angle, cosine;
    } cases[] = {{0, 65536}, {11520, 0}, {23040, -65536}, {34560, 0}, {-11520, 0}, {46080, 65536}, {16, 65535}};
    for (const auto& c : cases) EXPECT_EQ(tableCosine(c.angle), c.cosine) << c.angle;
}

TEST(SlotRoutines, OrientationBins) {
    const struct {
        int32_t gx, gy, bin;
    } cases[] = {
        {0, 0, 8}, {0, 5, 8}, {0, -5, 0}, {-1, 0, 4}, {7, 7, 6}, {-7, -7, 6}, {3, -3, 2},
        // Just below and at the bounds: t = -22506 is bin 1, t = 22507 bin 7, 22508 bin 8.
        {8192, -22507, 0}, {8192, -22506, 1}, {8192, 22507, 7}, {8192, 22508, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(orientationBin(c.gx, c.gy), c.bin) << c.gx << "," << c.gy;
}

TEST(SlotRoutines, GradientMapCountsOutsidePixelsAsZero) {
    // A 4 x 4 patch of 10s: inside the differences are 0; at the edges the missing neighbour is 0.
    std::vector<uint8_t> p(16, 10);
    p[5] = 40;  // (row 1, column 1)
    int16_t gx[16], gy[16], m[16];
    uint8_t bins[16];
    gradientOrientationMap(p.data(), 4, gx, gy, m, bins);
    EXPECT_EQ(gx[0], 10);    // column 0: p[0][1]
    EXPECT_EQ(gx[3], -10);   // column 3: -p[0][2]
    EXPECT_EQ(gy[0], 10);    // row 0: p[1][0]
    EXPECT_EQ(gy[12], -10);  // row 3: -p[2][0]
    EXPECT_EQ(gx[4], 40);    // (1, 0): p[1][1] - 0
    EXPECT_EQ(gx[6], -30);   // (1, 2): p[1][3] - p[1][1]
    EXPECT_EQ(gx[10], 0);
    EXPECT_EQ(gy[10], 0);
    EXPECT_EQ(bins[10], 8);
    // (0, 0): gx = gy = 10, m = 20 - 5.
    EXPECT_EQ(m[0], 15);
    EXPECT_EQ(bins[0], 6);
}

namespace {

OrientationFeature feature(int32_t index, int32_t w, int32_t h, int32_t bin, int32_t threshold, int32_t bonus,
                           int32_t weight) {
    OrientationFeature f{};
    f.index = uint16_t(index);
    f.width = int8_t(w);
    f.height = int8_t(h);
    f.bin = uint8_t(bin);
    f.threshold = uint16_t(threshold);
    f.bonus = int16_t(bonus);
    f.weight = int16_t(weight);
    return f;
}

}  // namespace

TEST(SlotRoutines, FeatureScoreCells) {
    const int32_t N = 32;
    std::vector<int16_t> m(N * N, 0);
    std::vector<uint8_t> bins(N * N, 3);
    // No gradient: fraction 0, which never exceeds a threshold, and a zero weighted term.
    const OrientationFeature empty = feature(0, 4, 4, 3, 0, 1000, 32);
    EXPECT_EQ(orientationFeatureScore(m.data(), bins.data(), N, &empty, 1), 0);

    // All gradient in the feature's bin: fraction 65536 beats the largest threshold.
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) m[size_t(r * N + c)] = 1;
    const OrientationFeature full = feature(0, 4, 4, 3, 65535, 1000, 32);
    EXPECT_EQ(orientationFeatureScore(m.data(), bins.data(), N, &full, 1), 1000 + 65536);

    // Half in the bin: fraction 32768; at the threshold no bonus, one below it the bonus.
    for (int32_t c = 0; c < 4; ++c) bins[size_t(c)] = 5, bins[size_t(N + c)] = 5;
    const OrientationFeature half[2] = {feature(0, 4, 4, 3, 32768, 7, -64), feature(0, 4, 4, 3, 32767, 7, 0)};
    EXPECT_EQ(orientationFeatureScore(m.data(), bins.data(), N, half, 2), -65536 + 7);
}

TEST(SlotRoutines, FeatureScoreOfALargeStrongCellNeedsNoMoreThanItsFraction) {
    // A 20 x 20 cell of maximal magnitude: hit x 65536 is far beyond 32 bits.
    const int32_t N = 32;
    std::vector<int16_t> m(N * N, 382);
    std::vector<uint8_t> bins(N * N, 2);
    for (int32_t c = 0; c < 20; ++c) bins[size_t(c)] = 7;  // the first row out of the bin: 380 of 400
    const OrientationFeature f = feature(0, 20, 20, 2, 0, 0, 32);
    EXPECT_EQ(orientationFeatureScore(m.data(), bins.data(), N, &f, 1), (380 * 65536) / 400);
}

TEST(SlotRoutines, FlattenBrightSpotsReplacesOnlyAboveSixtyFive) {
    // a = 2: the 3 x 3 window without its centre.
    for (const auto& c : {std::pair<int32_t, bool>{65, false}, {66, true}}) {
        std::vector<uint8_t> buf(25, 100);
        buf[12] = uint8_t(100 + c.first);
        flattenBrightSpots(buf.data(), 2, 5, 5);
        EXPECT_EQ(buf[12], c.second ? 100 : 100 + c.first) << c.first;
    }
}

TEST(SlotRoutines, FlattenBrightSpotsSeesEarlierReplacements) {
    // Two bright neighbours in a row: the first is replaced, so the second sees the flattened
    // value in its window and is replaced too.
    std::vector<uint8_t> buf(25, 10);
    buf[11] = 200;
    buf[12] = 200;
    flattenBrightSpots(buf.data(), 2, 5, 5);
    EXPECT_EQ(buf[11], (10 * 7 + 200) / 8);
    EXPECT_EQ(buf[12], (10 * 7 + buf[11]) / 8);
}

TEST(SlotRoutines, RingMeanLeavesABorderAt255) {
    const int32_t w = 9, h = 7;
    std::vector<uint8_t> src(size_t(w * h));
    for (int32_t i = 0; i < w * h; ++i) src[size_t(i)] = uint8_t(i);
    for (int32_t a : {2, 4, 5}) {
        const int32_t s = a / 2;
        std::vector<uint8_t> dst(size_t(w * h), 0);
        ringMeanFilter(src.data(), dst.data(), a, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool border = x < s || y < s || x >= w - s || y >= h - s;
                if (border) {
                    EXPECT_EQ(dst[size_t(y * w + x)], 255) << a << " " << x << "," << y;
                } else {
                    int32_t sum = 0;
                    for (int32_t dy = -s; dy <= s; ++dy)
                        for (int32_t dx = -s; dx <= s; ++dx)
                            if (dx || dy) sum += src[size_t((y + dy) * w + x + dx)];
                    EXPECT_EQ(dst[size_t(y * w + x)], sum / ((2 * s + 1) * (2 * s + 1) - 1));
                }
            }
    }
}

TEST(SlotRoutines, HalveRegionInPlace32To16) {
    std::vector<uint8_t> buf(32 * 32);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) buf[size_t(y * 32 + x)] = uint8_t((x * 7 + y * 3) & 255);
    const std::vector<uint8_t> src = buf;
    halveRegion(buf.data(), 32, 32, 32, buf.data(), 16);
    for (int32_t r = 0; r < 16; ++r)
        for (int32_t c = 0; c < 16; ++c) {
            const int32_t s = src[size_t(2 * r * 32 + 2 * c)] + src[size_t(2 * r * 32 + 2 * c + 1)] +
                              src[size_t((2 * r + 1) * 32 + 2 * c)] + src[size_t((2 * r + 1) * 32 + 2 * c + 1)];
            EXPECT_EQ(buf[size_t(r * 16 + c)], s >> 2) << r << "," << c;
        }
}

TEST(SlotRoutines, HalveRegionOddSizesDropTheLastRowAndColumn) {
    std::vector<uint8_t> src(5 * 3, 9), dst(4, 0xEE);
    src[4] = 255;  // last column, never read
    halveRegion(src.data(), 5, 3, 5, dst.data(), 2);
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(dst[1], 9);
    EXPECT_EQ(dst[2], 0xEE);  // one output row only
}
