// Profiles, edge responses, traces, point rotation and the mouth-opening mask.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/ridge_tools.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

struct Grey {
    std::vector<uint8_t> px;
    // d points into px, so a copied Grey would still describe the original's pixels.
    ImageDescriptor d{};
    Grey(int32_t w, int32_t h, uint8_t v) : px(size_t(w) * h, v) {
        d.format = kFmtGrey;
        d.width = uint32_t(w);
        d.height = uint32_t(h);
        d.planes[0] = {w, 0, px.data()};
    }
    uint8_t& at(int32_t x, int32_t y) { return px[size_t(y) * d.width + x]; }
};

}  // namespace

// Worked for {0, 100} to 5: source 1 lands at output ceil(1 x 5 / 2) = 3, so the outputs before it
// climb by 33, and output 4 carries the same step past the end to 133.
TEST(ResampleProfile, CopiesShrinksAndGrows) {
    struct Case {
        std::vector<int32_t> src;
        int32_t m;
        std::vector<int32_t> want;
    } cases[] = {
        {{5, 6, 7}, 3, {5, 6, 7}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 5, {0, 2, 4, 6, 8}},
        {{0, 10, 20, 30, 40, 50, 60}, 3, {0, 20, 50}},  // i x 2389 / 1024 rounded
        // Growing places source k at output ceil(k x m / n) and interpolates between.
        {{0, 100}, 5, {0, 33, 66, 100, 133}},
        {{0, 100, 200}, 6, {0, 50, 100, 150, 200, 250}},
        {{7}, 4, {7, 7, 7, 7}},  // one source value cannot be interpolated: it fills
    };
    for (const Case& c : cases) {
        // Filled with -1 so that an output left unwritten shows up.
        std::vector<int32_t> dst(size_t(c.m), -1);
        resampleProfile(c.src.data(), int32_t(c.src.size()), dst.data(), c.m);
        EXPECT_EQ(dst, c.want) << "n " << c.src.size() << " m " << c.m;
    }
    int32_t untouched = 5;
    resampleProfile(nullptr, 3, &untouched, 1);
    EXPECT_EQ(untouched, 5);
}

TEST(VerticalMean5, WritesOnlyRowsWithFiveNeighbours) {
    const int32_t w = 3, h = 7;
    // The source rises evenly by 10 a row, so a mean over rows y - 2 to y + 2 equals the middle
    // value. Source values reach 62 at most, so 99 can only be the untouched filling.
    std::vector<uint8_t> src(size_t(w) * h), dst(size_t(w) * h, 99);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) src[size_t(y) * w + x] = uint8_t(10 * y + x);
    verticalMean5(src.data(), dst.data(), w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t want = (y >= 2 && y <= h - 3) ? uint8_t(10 * y + x) : 99;
            EXPECT_EQ(dst[size_t(y) * w + x], want) << x << "," << y;
        }
    // Integer mean truncates.
    const uint8_t col[5] = {0, 0, 0, 0, 4};
    uint8_t out[5] = {};
    verticalMean5(col, out, 1, 5);
    EXPECT_EQ(out[2], 0);
}

// The response is the sum of the bytes after a position minus the sum of those before it, as many
// on each side as the half-width. The range is half open and out is indexed from its start, so in
// the second call out[0] is position 6: (80 + 80) - (50 + 60) = 50.
TEST(EdgeResponseRun, ClampsToTheRunAndChecksItsEnd) {
    const uint8_t run[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    int32_t out[8] = {};
    // Position 0 with half-width 2: (20 + 30) - (10 + 10), the first byte repeated before the run.
    ASSERT_EQ(edgeResponseRun(run, run + 8, out, 0, 3, 2), kKitOk);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[1], (30 + 40) - (10 + 10));
    EXPECT_EQ(out[2], (40 + 50) - (10 + 20));
    // Near the end the last byte repeats.
    ASSERT_EQ(edgeResponseRun(run, run + 8, out, 6, 8, 2), kKitOk);
    EXPECT_EQ(out[0], (80 + 80) - (50 + 60));
    EXPECT_EQ(out[1], (80 + 80) - (60 + 70));
    // Position 8 lies past the run of 8 bytes, so the request is turned down.
    EXPECT_EQ(edgeResponseRun(run, run + 8, out, 6, 9, 2), kKitNothingDone);
    EXPECT_EQ(edgeResponseRun(nullptr, run + 8, out, 0, 1, 2), kKitNothingDone);
    EXPECT_EQ(edgeResponseRun(run, run + 8, nullptr, 0, 1, 2), kKitNothingDone);
}

TEST(RidgeTraces, FlatImageDriftsAndRidgesAreFollowed) {
    Grey flat(8, 10, 50);
    std::vector<int32_t> out(8, -1);
    // With nothing to follow, the result shows the tie rule: one row down for each column away
    // from the start at column 3, row 5. Column 7 reaches 5 + 4 = 9, the last row. The upper trace
    // and the path trace drift up instead, to 5 - 4 = 1.
    traceRidgeLower(&flat.d, 3, 5, 7, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{8, 7, 6, 5, 6, 7, 8, 9}));
    traceRidgeUpper(&flat.d, 3, 5, 7, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{2, 3, 4, 5, 4, 3, 2, 1}));
    minPathTrace(&flat.d, 3, 5, 7, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{2, 3, 4, 5, 4, 3, 2, 1}));

    // A bright diagonal ridge is followed; a dark one by the valley trace; columns after the
    // last column copy it.
    Grey img(8, 10, 50), dark(8, 10, 200);
    for (int32_t x = 0; x < 8; ++x) {
        img.at(x, 2 + x) = 200;
        dark.at(x, 2 + x) = 10;
    }
    // Column 5 is the last one traced, so columns 6 and 7 repeat its row 7 although the ridge goes
    // on.
    traceRidgeLower(&img.d, 0, 2, 5, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 7, 7}));
    // Started mid-ridge at column 4, so the trace has to run both left and right.
    traceRidgeUpper(&img.d, 4, 6, 7, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    minPathTrace(&dark.d, 7, 9, 7, out.data());
    EXPECT_EQ(out, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(ColumnConvolve, WritesRowsWithAFullWindow) {
    const int32_t pitch = 2, rows = 6;
    const uint8_t plane[12] = {128, 0, 129, 0, 130, 0, 140, 0, 128, 0, 100, 0};
    const int32_t kernel[3] = {-1, 0, 1};
    int32_t out[6] = {7, 7, 7, 7, 7, 7};
    columnConvolve(plane, pitch, rows, 0, kernel, 3, out);
    // For row 1 the kernel gives 130 - 128 = 2, for row 4 it gives 100 - 140 = -40. Rows 0 and 5
    // lack a neighbour and keep their 7.
    const int32_t want[6] = {7, 2, 11, -2, -40, 7};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
    // An empty kernel clears the whole output, the edge rows included.
    columnConvolve(plane, pitch, rows, 0, kernel, 0, out);
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], 0) << i;
}

// The point starts 1000 to the right of the centre, far enough for a five-degree turn to show in
// whole units. A positive angle takes it towards smaller y: 90 moves it from (1100, 100) to (100,
// -900).
TEST(RotatePoints, TurnsByTheNearestFiveDegreeStep) {
    const KitPoint centre = {100, 100};
    struct Case {
        int32_t angle;
        KitPoint want;
    } cases[] = {
        {2, {1100, 100}},    // rounds to no turn
        {3, {1096, 13}},     // -5 degrees: 1000 cos 5 = 996.2, -1000 sin 5 = -87.2
        {90, {100, -900}},   // -90 degrees
        {-90, {100, 1100}},
        {180, {-900, 100}},
    };
    for (const Case& c : cases) {
        KitPoint p = {1100, 100};
        // Source and target are the same point, so the new x must not be used when y is worked
        // out.
        rotatePoints(&p, 1, &centre, c.angle, &p);  // in place
        EXPECT_EQ(p.x, c.want.x) << c.angle;
        EXPECT_EQ(p.y, c.want.y) << c.angle;
    }
    // Far points do not wrap round in the products.
    KitPoint far = {100 + 100000, 100};
    rotatePoints(&far, 1, &centre, -90, &far);
    EXPECT_EQ(far.x, 100);
    EXPECT_EQ(far.y, 100 + 100000);
}

namespace {

// A 40 x 30 mouth region: red lips (chroma 180) above and below a dark opening (rows 13..16,
// chroma 128), skin chroma 150 elsewhere; curves given at half the region's scale.
struct MouthGrid {
    static constexpr int32_t w = 40, h = 30;
    std::vector<uint8_t> luma, chroma;
    std::vector<int32_t> upper, lower, mid;
    MouthBlock block{};
    // The default opening is bright enough to count as teeth; a test passes 30 to get a dark one.
    MouthGrid(uint8_t openingLuma = 90) : luma(size_t(w) * h, 150), chroma(size_t(w) * h, 150) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 4; x < 36; ++x) {
                const size_t k = size_t(y) * w + x;
                if (y >= 7 && y <= 12) chroma[k] = 180;
                if (y >= 17 && y <= 22) chroma[k] = 180;
                if (y >= 13 && y <= 16) {
                    chroma[k] = 128;
                    luma[k] = openingLuma;
                }
            }
        upper.assign(20, 5);   // row 10 at full scale
        lower.assign(20, 10);  // row 20
        mid.assign(20, 7);     // row 14
        // The block borrows the three vectors, so the grid has to outlive it, and a copied grid
        // would still point at the original's curves.
        block.upperRidge = upper.data();
        block.lowerRidge = lower.data();
        block.midLine = mid.data();
        // Curve columns, not pixels: with the width 20 that the tests pass and curveRefWidth 10
        // the scale is 2, so columns 3 to 16 become 6 to 32, and curve rows 5, 10 and 7 become 10,
        // 20 and 14.
        block.firstColumn = 3;
        block.lastColumn = 16;
        block.curveLength = 20;
        block.curveRefWidth = 10;
        block.mouthDone = 1;
    }
};

}  // namespace

TEST(TeethMask, OpeningBetweenTheLipsIsMarked) {
    MouthGrid g;
    CountingAllocator alloc;
    // 7 is no mask value, so a byte that was not written fails the check below.
    std::vector<uint8_t> mask(size_t(g.w) * g.h, 7);
    std::vector<int32_t> top(g.w, -1), bottom(g.w, -1);
    ASSERT_EQ(findTeethMask(alloc.get(), 20, g.w, g.h, g.luma.data(), g.chroma.data(), &g.block, mask.data(), top.data(),
                            bottom.data()),
              kKitOk);
    // Processed columns 6..32; the ones outside copy the nearest processed column.
    for (int32_t x = 0; x < g.w; ++x) {
        EXPECT_GE(top[x], 11) << x;
        EXPECT_LE(top[x], 14) << x;
        EXPECT_GE(bottom[x], 15) << x;
        EXPECT_LE(bottom[x], 18) << x;
    }
    int32_t marked = 0;
    for (int32_t y = 0; y < g.h; ++y)
        for (int32_t x = 0; x < g.w; ++x) {
            const uint8_t m = mask[size_t(y) * g.w + x];
            ASSERT_LE(m, 1);
            if (m) {
                ++marked;
                EXPECT_TRUE(x >= 6 && x <= 32) << x;
                // Lips are 180 and skin is 150, so a limit of 128 leaves just the opening, rows 13
                // to 16.
                EXPECT_LE(g.chroma[size_t(y) * g.w + x], 128) << x << "," << y;  // lip pixels are cleared
            }
        }
    EXPECT_GE(marked, 9);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(TeethMask, DarkOpeningOrMissingArgumentsFindNothing) {
    CountingAllocator alloc;
    std::vector<uint8_t> mask(size_t(MouthGrid::w) * MouthGrid::h);
    {
        MouthGrid g(30);  // a dark opening (below 50) is not teeth
        EXPECT_EQ(findTeethMask(alloc.get(), 20, g.w, g.h, g.luma.data(), g.chroma.data(), &g.block, mask.data(),
                                nullptr, nullptr),
                  kKitNothingDone);
    }
    MouthGrid g;
    // The mask is required, while the two edge arrays were null in the call above without being an
    // argument error.
    EXPECT_EQ(findTeethMask(alloc.get(), 20, g.w, g.h, g.luma.data(), g.chroma.data(), &g.block, nullptr, nullptr,
                            nullptr),
              kKitBadArgument);
    g.block.curveRefWidth = 0;  // no scale to divide by
    EXPECT_EQ(findTeethMask(alloc.get(), 20, g.w, g.h, g.luma.data(), g.chroma.data(), &g.block, mask.data(), nullptr,
                            nullptr),
              kKitBadArgument);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(TeethMask, EveryAllocationFailureIsReportedAndBalanced) {
    MouthGrid g;
    CountingAllocator alloc;
    std::vector<uint8_t> mask(size_t(g.w) * g.h);
    // The result goes into the caller's mask and nothing else is kept, so the second function,
    // passed empty, has nothing to release.
    const int points = driveAllocationFailures(
        alloc,
        [&] {
            return findTeethMask(alloc.get(), 20, g.w, g.h, g.luma.data(), g.chroma.data(), &g.block, mask.data(),
                                 nullptr, nullptr);
        },
        [] {});
    EXPECT_EQ(points, 6);
}
