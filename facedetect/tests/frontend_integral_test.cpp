// Sine table, inverse sine, tone tables, integral images and the rotated patch sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "facedetect/face_scanner.h"

using namespace vmfd;

// The table holds sines of whole degrees from 0 to 90, scaled so that 65536 stands for 1. Each
// entry has to be the nearest integer: one degree is 1143.7 and is stored as 1144.
TEST(SineTable, EntriesAndQuarterReduction) {
    struct Entry {
        int i;
        int32_t v;
    } entries[] = {{0, 0}, {1, 1144}, {30, 32768}, {45, 46341}, {60, 56756}, {89, 65526}, {90, 65536}};
    for (const Entry& e : entries) EXPECT_EQ(SineTable[e.i], e.v) << e.i;
    for (int i = 0; i <= 90; ++i)
        EXPECT_EQ(SineTable[i], std::lround(std::sin(i * M_PI / 180.0) * 65536.0)) << i;

    // Covers the four quadrants, negative angles and more than one full turn. The remainder
    // operator of C++ keeps the sign, so -135 needs more than a plain % 360 to arrive at 225,
    // where both values are -46341.
    struct Angle {
        int32_t a, sin, cos;
    } angles[] = {
        {0, 0, 65536},       {30, 32768, 56756},    {90, 65536, 0},   {150, 32768, -56756},
        {180, 0, -65536},    {210, -32768, -56756}, {270, -65536, 0}, {330, -32768, 56756},
        {360, 0, 65536},     {-30, -32768, 56756},  {-90, -65536, 0}, {-135, -46341, -46341},
        {405, 46341, 46341}, {-720, 0, 65536},
    };
    for (const Angle& a : angles) {
        EXPECT_EQ(sineDegrees(a.a), a.sin) << a.a;
        EXPECT_EQ(cosineDegrees(a.a), a.cos) << a.a;
    }
}

// Input outside 0 to 65536 is clamped: -5 gives 0 degrees and 70000 gives 90. Otherwise the
// nearest entry wins, so 65535 gives 90, being 1 away from 65536 but 9 away from 65526.
TEST(AsinDegrees, ExactNearestAndTies) {
    struct Case {
        int32_t s, deg;
    } cases[] = {{32768, 30}, {65536, 90}, {0, 0}, {-5, 0}, {70000, 90}, {46341, 45}, {1, 0}, {65535, 90}};
    for (const Case& c : cases) EXPECT_EQ(asinDegrees(c.s), c.deg) << c.s;
    // Stops at 89 because each step looks at the gap between entry i and entry i + 1.
    for (int i = 0; i < 90; ++i) {
        const int32_t lo = SineTable[i], hi = SineTable[i + 1];
        EXPECT_EQ(asinDegrees(lo), i);
        EXPECT_EQ(asinDegrees(hi), i + 1);
        const int32_t twice = lo + hi;
        // An even sum has an exact midpoint, which goes to the larger angle. Between 0 and 1144
        // the midpoint 572 gives 1 degree and 571 gives 0.
        if (twice % 2 == 0) {
            EXPECT_EQ(asinDegrees(twice / 2), i + 1) << "tie between " << i << " and " << i + 1;
            EXPECT_EQ(asinDegrees(twice / 2 - 1), i);
        } else {
            // An odd sum has no tie: the two integers around the middle belong to different sides.
            // Between 1144 and 2287, 1715 gives 1 degree and 1716 gives 2.
            EXPECT_EQ(asinDegrees(twice / 2), i);
            EXPECT_EQ(asinDegrees(twice / 2 + 1), i + 1);
        }
    }
}

// Mode 0 means no table and returns null, and an unlisted mode such as 9 gets the same value as
// mode 4. The table of mode 1 ends at 254, while the others reach 255.
TEST(ToneTables, AnchorsShapeAndSelection) {
    struct Anchor {
        int32_t mode;
        int index;
        uint8_t value;
    } anchors[] = {
        {1, 1, 31},    {1, 2, 50},    {1, 4, 73},    {1, 8, 100},   {1, 16, 130},  {1, 32, 160},
        {1, 64, 191},  {1, 96, 210},  {1, 128, 223}, {1, 192, 241}, {1, 224, 249}, {1, 254, 254},
        {1, 255, 254}, {2, 1, 27},    {2, 128, 193}, {2, 255, 255}, {3, 1, 15},    {3, 128, 180},
        {3, 255, 255}, {4, 1, 15},    {4, 8, 36},    {4, 32, 63},   {4, 64, 83},   {4, 128, 111},
        {4, 192, 146}, {4, 224, 173}, {4, 240, 194}, {4, 254, 234}, {4, 255, 255}, {9, 128, 111},
    };
    for (const Anchor& a : anchors) {
        const uint8_t* t = toneTableFor(a.mode);
        ASSERT_NE(t, nullptr) << a.mode;
        EXPECT_EQ(t[a.index], a.value) << "mode " << a.mode << " index " << a.index;
    }
    EXPECT_EQ(toneTableFor(0), nullptr);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(ToneTables[k][0], 0) << k;
        // The tables may repeat a value but never step down, so a brighter input cannot become
        // darker than a dimmer one.
        for (int i = 1; i < 256; ++i) EXPECT_LE(ToneTables[k][i - 1], ToneTables[k][i]) << k << " " << i;
    }
    // The power curves are exact: floor(255 * (i / 255)^p).
    for (int i = 0; i < 256; ++i) {
        const double x = i / 255.0;
        // A tolerance of 0 demands equality. The small 1e-9 keeps floor from dropping to the next
        // lower integer when rounding in pow leaves an exact result a hair short.
        EXPECT_NEAR(ToneTables[1][i], std::floor(255.0 * std::pow(x, 0.4) + 1e-9), 0) << i;
        EXPECT_NEAR(ToneTables[2][i], std::floor(255.0 * std::sqrt(x) + 1e-9), 0) << i;
    }
}

namespace {

// A grey image with packed rows: the row length is the width, so w also serves as the stride in
// the calls below.
struct Plane {
    int w, h;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

Plane patterned(int w, int h) {
    Plane p{w, h, std::vector<uint8_t>(size_t(w) * h)};
    // The product x * y keeps the pattern from being a plain sum of a row part and a column part,
    // so exchanged axes or a wrong row length change the sums.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.px[size_t(y) * w + x] = uint8_t((x * 37 + y * 91 + x * y) & 255);
    return p;
}

}  // namespace

// Entry (x, y) holds the sum from the rectangle's own corner up to and including (x, y), stored at
// the image coordinates. There is no leading row or column of zeros, and entries outside the
// rectangle of the sum image must stay untouched.
TEST(BuildIntegralImages, SumsAtTheRectanglesOwnCoordinates) {
    const int W = 9, H = 7;
    struct Case {
        const char* name;
        FdRect rect;
        int fill;  // -1: pattern
        uint32_t shift;
        bool tone;
    } cases[] = {
        {"zeros", {0, 0, W, H}, 0, 0, false},
        {"ones", {2, 1, 5, 4}, 1, 0, false},
        {"pattern", {1, 2, 8, 5}, -1, 0, false},
        {"pattern, shift 3", {0, 0, W, H}, -1, 3, false},
        {"pattern, tone table", {3, 0, 4, 7}, -1, 1, true},
        {"one row", {0, 3, W, 1}, -1, 0, false},
        {"one column", {4, 0, 1, H}, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plane p = patterned(W, H);
        if (c.fill >= 0) std::fill(p.px.begin(), p.px.end(), uint8_t(c.fill));
        const uint8_t* tone = c.tone ? toneTableFor(4) : nullptr;
        // A marker value in both outputs; finding it again outside the rectangle shows that
        // nothing was written there.
        std::vector<uint32_t> sum(size_t(W) * H, 0xDEADBEEF), sq(size_t(W) * H, 0xDEADBEEF);
        buildIntegralImages(W, p.px.data(), W, sum.data(), sq.data(), c.shift, tone, c.rect);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool inside =
                    x >= c.rect.x && x < c.rect.x + c.rect.w && y >= c.rect.y && y < c.rect.y + c.rect.h;
                if (!inside) {
                    EXPECT_EQ(sum[size_t(y) * W + x], 0xDEADBEEFu) << x << "," << y;
                    continue;
                }
                uint32_t s = 0, q = 0;
                for (int yy = c.rect.y; yy <= y; ++yy) {
                    uint32_t rowSq = 0;
                    for (int xx = c.rect.x; xx <= x; ++xx) {
                        // The tone table is applied first, so both the sum and the squares are
                        // built from the mapped value.
                        const uint32_t v = tone ? tone[p.at(xx, yy)] : p.at(xx, yy);
                        s += v;
                        rowSq += v * v;
                    }
                    // Each row's sum of squares is shifted before it is added to the rows above,
                    // so rounding down happens once per row. Shifting the total of several rows
                    // would give larger values.
                    q += rowSq >> c.shift;
                }
                EXPECT_EQ(sum[size_t(y) * W + x], s) << x << "," << y;
                EXPECT_EQ(sq[size_t(y) * W + x], q) << x << "," << y;
            }
        if (c.fill == 1) {  // ones: sum(x, y) = (x - x0 + 1)(y - y0 + 1)
            // Five columns by four rows of ones, so the entry at (6, 4) is 20.
            EXPECT_EQ(sum[size_t(4) * W + 6], uint32_t((6 - 2 + 1) * (4 - 1 + 1)));
        }
    }
}

// The running squares are 1, 2, 3, 4, and shifted right by 2 they become 0, 0, 0, 1. Shifting each
// square before adding would give zeros throughout. The plain sums are not shifted.
TEST(BuildIntegralImages, ShiftAppliesToTheRunningRowSum) {
    const uint8_t row[4] = {1, 1, 1, 1};
    uint32_t sum[4], sq[4];
    buildIntegralImages(4, row, 4, sum, sq, 2, nullptr, FdRect{0, 0, 4, 1});
    EXPECT_EQ(std::vector<uint32_t>(sq, sq + 4), (std::vector<uint32_t>{0, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint32_t>(sum, sum + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(BuildIntegralImages, WindowVarianceIsExactWithShiftZero) {
    const int W = 16, H = 12;
    Plane p = patterned(W, H);
    std::vector<uint32_t> sum(size_t(W) * H), sq(size_t(W) * H);
    buildIntegralImages(W, p.px.data(), W, sum.data(), sq.data(), 0, nullptr, FdRect{0, 0, W, H});
    auto I = [&](const std::vector<uint32_t>& v, int x, int y) { return v[size_t(y) * W + x]; };
    const int n = 6;
    // Windows start at 1 because the four-corner formula reads the entries just left of and above
    // the window, and the images have no zero border to stand in for column or row -1.
    for (int y = 1; y + n <= H; ++y)
        for (int x = 1; x + n <= W; ++x) {
            // Intermediate results may wrap below zero. Unsigned arithmetic is modulo 2^32, so the
            // final value is still right, as a 6 x 6 window sums to at most 36 * 255 = 9180.
            const uint32_t S = I(sum, x - 1 + n, y - 1 + n) - I(sum, x - 1 + n, y - 1) -
                               I(sum, x - 1, y - 1 + n) + I(sum, x - 1, y - 1);
            const uint32_t Q = I(sq, x - 1 + n, y - 1 + n) - I(sq, x - 1 + n, y - 1) -
                               I(sq, x - 1, y - 1 + n) + I(sq, x - 1, y - 1);
            int64_t s = 0, q = 0;
            for (int yy = y; yy < y + n; ++yy)
                for (int xx = x; xx < x + n; ++xx) {
                    s += p.at(xx, yy);
                    q += p.at(xx, yy) * p.at(xx, yy);
                }
            // Compares n * n times the window variance in units of n * n, which avoids a division.
            // The casts widen the products to 64 bits before they are formed.
            ASSERT_EQ(int64_t(Q) * n * n - int64_t(S) * S, q * n * n - s * s) << x << "," << y;
        }
}

TEST(SampleRotatedPatch, NearestModeCopiesAndTurns) {
    const Plane src = patterned(10, 8);
    // Angle 0, same scale: an exact copy of the rectangle at (x0, y0); outside samples are 128.
    {
        std::vector<uint8_t> dst(6 * 5, 0);
        // The patch reaches columns 6 to 11 and rows 5 to 9 of a 10 x 8 source, so its last two
        // columns and last two rows fall outside. A step of 1024 is one source pixel per patch
        // pixel.
        sampleRotatedPatch(src.w, src.h, src.px.data(), 6, 5, dst.data(), 0, 6, 5, 0, 0, 1024);
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 6; ++i) {
                const int sx = 6 + i, sy = 5 + j;
                const uint8_t want = (sx < src.w && sy < src.h) ? src.at(sx, sy) : 128;
                EXPECT_EQ(dst[size_t(j) * 6 + i], want) << i << "," << j;
            }
    }
    // Negative origin: the columns left of the source are 128.
    {
        std::vector<uint8_t> dst(4 * 2, 0);
        sampleRotatedPatch(src.w, src.h, src.px.data(), 4, 2, dst.data(), 0, -2, 0, 0, 0, 1024);
        EXPECT_EQ(dst[0], 128);
        EXPECT_EQ(dst[1], 128);
        EXPECT_EQ(dst[2], src.at(0, 0));
        // Index 7 is column 3 of row 1; with the origin at -2 it samples source column 1.
        EXPECT_EQ(dst[7], src.at(1, 1));
    }
    // Quarter turns about (cx, cy): destination pixel p samples c + R(p - c).
    struct Turn {
        int32_t angle;
        int cosv, sinv;
    } turns[] = {{90, 0, 1}, {-90, 0, -1}, {180, -1, 0}};
    for (const Turn& t : turns) {
        // Chosen so that the three turns stay inside the source, which means real pixels are
        // compared everywhere. For 90 degrees the first patch pixel has dx = dy = -2 and samples
        // (5 + 2, 4 - 2) = (7, 2).
        const int cx = 5, cy = 4, x0 = 3, y0 = 2;
        std::vector<uint8_t> dst(4 * 4, 0);
        sampleRotatedPatch(src.w, src.h, src.px.data(), 4, 4, dst.data(), t.angle, x0, y0, cx, cy, 1024);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const int dx = x0 + i - cx, dy = y0 + j - cy;
                const int sx = cx + t.cosv * dx - t.sinv * dy;
                const int sy = cy + t.sinv * dx + t.cosv * dy;
                const uint8_t want = (sx >= 0 && sy >= 0 && sx < src.w && sy < src.h) ? src.at(sx, sy) : 128;
                EXPECT_EQ(dst[size_t(j) * 4 + i], want) << t.angle << " " << i << "," << j;
            }
    }
}

TEST(SampleRotatedPatch, BilinearModeNeverSamplesFromTheFirstRowOrColumn) {
    // A bright first row and column around a flat plane: bilinear samples anchored there are
    // 128, so the 250 never leaks in. (At the far edges the anchor must leave room for its
    // right and lower neighbour; the sanitizer build catches any read past the plane.)
    const int W = 12, H = 12;
    Plane src{W, H, std::vector<uint8_t>(size_t(W) * H, 60)};
    // The first index walks along the top row, the second down the left column.
    for (int i = 0; i < W; ++i) src.px[i] = src.px[size_t(i) * W] = 250;
    // Each case leaves the copying mode through its angle or its step: 90 degrees is a quarter
    // turn but has step 1100, and angle 0 has step 1023. The last angle also exceeds a full turn.
    struct Case {
        int32_t angle, step;
    } cases[] = {{45, 1024}, {0, 1023}, {-30, 900}, {90, 1100}, {720 + 10, 1024}};
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(16 * 16, 0);
        sampleRotatedPatch(W, H, src.px.data(), 16, 16, dst.data(), c.angle, -2, -2, 6, 6, c.step);
        int flat = 0;
        for (uint8_t v : dst) {
            EXPECT_TRUE(v == 60 || v == 128) << c.angle << " " << int(v);
            flat += v == 60;
        }
        // Without this, a sampler that returned 128 for every pixel would pass.
        EXPECT_GT(flat, 0) << c.angle;
    }
}

TEST(SampleRotatedPatch, BilinearInterpolatesBetweenNeighbours) {
    // A horizontal ramp 0, 40, 80, ... sampled half a pixel to the right lands in between.
    const int W = 8, H = 4;
    Plane src{W, H, std::vector<uint8_t>(size_t(W) * H)};
    // The remainder keeps the ramp at or below 200, so 40 * x does not overflow a byte at the
    // right end.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src.px[size_t(y) * W + x] = uint8_t(40 * (x % 6));
    std::vector<uint8_t> dst(2, 0);
    // step 512 from x0 = 2: samples at 2.0 and 2.5 (bilinear because the step is not 1024).
    sampleRotatedPatch(W, H, src.px.data(), 2, 1, dst.data(), 0, 2, 1, 0, 0, 512);
    EXPECT_EQ(dst[0], 80);
    EXPECT_EQ(dst[1], 100);
}
