// Level-1 stages with small hand-built tables: the 37-point set and its redrawing, the
// alignment and the appearance-driven update, refinement and constraints, the sparse
// regressors.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "level96_fixture.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;
using vmrk_test::Model96;

namespace {

// Drives the level-1 stage functions one at a time with small tables, so that each expected value
// can be worked out by hand. Coordinates are fixed point with 1024 units to a pixel, stored as x,
// y pairs. The tests go from converting between 62 and 37 points, through alignment to the centred
// model mean and the update from the appearance residual, to regression, contour search, the group
// and shape constraints and the sparse regressors. A Model96 holds the editable tables; tests
// change entries first and then take the LevelModel96 from model().
std::vector<int32_t> randomShape62(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> s(124);
    for (auto& v : s) v = int32_t(rng() % (80 * 1024)) + 8 * 1024 - 4000;
    return s;
}

}  // namespace

// ----- point set ---------------------------------------------------------------------------

TEST(KitLocatorLevel96Points, ReduceThenExpandKeepsTheCarriedLandmarks) {
    // These 23 landmarks must survive the round trip bit for bit, so neither direction may round
    // them. The others are rebuilt from neighbouring points and need not match a random shape.
    const int kept[] = {0, 3, 6, 9, 12, 15, 18, 21, 24, 26, 28, 30, 32, 34, 35, 36, 38, 41, 44, 46, 47, 54, 61};
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // Coordinates run from 4192 to 86111 units, about 4 to 84 pixels, and are mostly not whole
        // pixels.
        const auto shape = randomShape62(seed);
        int32_t p37[74], back[124];
        reducePointsTo37(shape.data(), p37);
        expandPointsTo62(p37, back);
        for (int i : kept) {
            EXPECT_EQ(back[2 * i], shape[size_t(2 * i)]) << "landmark " << i;
            EXPECT_EQ(back[2 * i + 1], shape[size_t(2 * i + 1)]) << "landmark " << i;
        }
    }
}

TEST(KitLocatorLevel96Points, ExpansionReadsOnlyThe37Points) {
    const auto shape = randomShape62(3);
    int32_t p37[74];
    reducePointsTo37(shape.data(), p37);
    int32_t a[124], b[124];
    // The two outputs start with different contents in every slot. A slot that is left unwritten,
    // or read before it is written, makes the results differ.
    for (int i = 0; i < 124; ++i) a[i] = 777 * i, b[i] = -5 - i;
    expandPointsTo62(p37, a);
    expandPointsTo62(p37, b);
    EXPECT_EQ(std::vector<int32_t>(a, a + 124), std::vector<int32_t>(b, b + 124));
}

TEST(KitLocatorLevel96Points, FlatBrowKeepsItsOutlineOnItsLine) {
    int32_t p[74] = {};
    // The 17 extra units keep the line off the pixel grid, so rounding to whole pixels would show
    // in the y values.
    const int32_t y = 30 * 1024 + 17;
    p[0] = 20 * 1024, p[1] = y;  // inner end
    p[2] = 32 * 1024, p[3] = y;  // centre
    p[4] = 44 * 1024, p[5] = y;  // outer end
    int32_t L[124];
    expandPointsTo62(p, L);
    // The brow's width, 44 - 20 = 24 pixels. A third is 8 pixels and a quarter 6, which puts the
    // six x values at 20, 40, 24, 44, 26 and 38 pixels.
    const int32_t w = 24 * 1024;
    const int32_t expectedX[6] = {20 * 1024, 32 * 1024 + w / 3, 32 * 1024 - w / 3, 44 * 1024, 32 * 1024 - w / 4,
                                  32 * 1024 + w / 4};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(L[2 * i + 1], y) << i;
        EXPECT_EQ(L[2 * i], expectedX[i]) << i;
    }
}

TEST(KitLocatorLevel96Points, EyeLowerLidInnerPointIsLimitedDifferentlyOnTheTwoSides) {
    // Corners 4 pixels either side of the centre: dIn = 2 pixels, dOut = 4 pixels, 3 dOut / 5
    // = 2457 units.
    int32_t p[74] = {};
    const int32_t c = 30 * 1024, c2 = 60 * 1024;
    p[12] = c + 4096, p[13] = 40 * 1024;   // 6: inner corner of the left eye
    p[14] = c, p[15] = 42 * 1024;          // 7: lower lid
    p[16] = c - 4096, p[17] = 40 * 1024;   // 8: outer corner
    p[18] = c, p[19] = 38 * 1024;          // 9: upper lid
    p[20] = c2 - 4096, p[21] = 40 * 1024;  // 10: inner corner of the right eye
    p[22] = c2, p[23] = 38 * 1024;         // 11: upper lid
    p[24] = c2 + 4096, p[25] = 40 * 1024;  // 12: outer corner
    p[26] = c2, p[27] = 42 * 1024;         // 13: lower lid
    int32_t L[124];
    expandPointsTo62(p, L);
    EXPECT_EQ(L[2 * 13], c + 2048);
    EXPECT_EQ(L[2 * 17], c + 2048);
    EXPECT_EQ(L[2 * 19], c2 - 2048);
    // 3 x 4096 / 5 = 2457.6 is cut to 2457. The other three points stop at 2048, half the distance
    // from the eye's centre to its corner.
    EXPECT_EQ(L[2 * 23], c2 - 2457);
}

// ----- alignment and update ----------------------------------------------------------------

namespace {

// Everything an appearance update needs, with zero work buffers and fit state. The face holds
// pointers to this object's own allocator and state, so the object must not be copied or moved. A
// test that edits the fixture has to assign model again; centred is built once, from the unedited
// mean.
struct Update {
    Update() {
        // work has no initialiser of its own, and its parameters and descriptors must start at
        // zero for the expected values to hold.
        std::memset(&work, 0, sizeof work);
        face.allocator = alloc.get();
        face.fitState = &state;
        model = fixture.model();
        buildCentredModelMean(&model, centred);
    }
    // Current points = the model mean moved by whole pixels.
    void pointsAtMean(int32_t dx, int32_t dy) {
        for (int i = 0; i < 37; ++i)
            work.points[2 * i] = fixture.mean37[i][0] + dx * 1024, work.points[2 * i + 1] = fixture.mean37[i][1] + dy * 1024;
    }
    CountingAllocator alloc;
    Model96 fixture;
    LevelModel96 model{};
    FaceFitState state{};
    LocatorFace face{};
    Level96Work work;
    // The model mean moved to its centre, in units 64 times finer than the points; hence the shift
    // by 6 in the alignment test.
    int32_t centred[74];
};

}  // namespace

// 1024 stands for a factor of 1, so a = 1024 and b = 0 mean neither scaling nor rotation. The
// whole movement has to end up in the offsets.
TEST(KitLocatorLevel96Update, AlignmentOfTheMeanMovedByWholePixelsIsTheIdentity) {
    Update u;
    const int32_t moves[][2] = {{0, 0}, {3, -2}, {-7, 5}};
    for (const auto& m : moves) {
        u.pointsAtMean(m[0], m[1]);
        // Starting from -1 shows that all four members are written.
        ShapeSimilarity s{-1, -1, -1, -1};
        alignToShapeMean(u.work.points, u.centred, &s);
        EXPECT_EQ(s.a, 1024);
        EXPECT_EQ(s.b, 0);
        // (mx >> 6) - cx: the model mean's centroid relative to the origin minus the points'.
        int64_t sx = 0, sy = 0, mx = 0, my = 0;
        for (int i = 0; i < 37; ++i)
            sx += u.work.points[2 * i], sy += u.work.points[2 * i + 1], mx += u.centred[2 * i], my += u.centred[2 * i + 1];
        // The order matters for the last unit: the sum is divided by 37 first, which cuts toward
        // zero, and only then shifted, which rounds down. Combining the two steps can give a
        // result one unit off for negative sums.
        EXPECT_EQ(s.ox, int32_t((mx / 37) >> 6) - int32_t(sx / 37));
        EXPECT_EQ(s.oy, int32_t((my / 37) >> 6) - int32_t(sy / 37));
    }
}

TEST(KitLocatorLevel96Update, WithTheIdentitySimilarityPointsAreModelFramePointsMinusTheOffset) {
    Update u;
    u.pointsAtMean(4, -3);
    ShapeSimilarity s;
    // The similarity has to be taken before the update, because the update overwrites the points
    // it is computed from.
    alignToShapeMean(u.work.points, u.centred, &s);
    ASSERT_EQ(s.a, 1024);
    ASSERT_EQ(s.b, 0);
    updateShapeByAppearance(&u.face, &u.model, &u.work, u.centred, 0);
    for (int i = 0; i < 37; ++i) {
        EXPECT_EQ(u.work.points[2 * i], u.work.modelPoints[2 * i] - s.ox) << i;
        EXPECT_EQ(u.work.points[2 * i + 1], u.work.modelPoints[2 * i + 1] - s.oy) << i;
    }
    // Zero tables and pass 0 without hints: the parameters stay 0 and the points are the model
    // mean placed where the points were.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(u.work.params[k], 0);
    // One unit of tolerance covers the rounding between the finer model frame and the points.
    for (int i = 0; i < 37; ++i) EXPECT_NEAR(u.work.points[2 * i], u.fixture.mean37[i][0] + 4 * 1024, 1) << i;
}

TEST(KitLocatorLevel96Update, StartingParametersAreProjectedAfterPassZeroOrWithAHint) {
    // Component 1 reads x of point 0 (64 per unit): a point 50 units off its mean projects to
    // 3200; pass 0 without hints starts from zero.
    struct Case {
        uint32_t pass;
        int32_t yaw, pitch;
        int32_t expected;
    } cases[] = {{0, 0, 0, 0}, {0, 5, 0, 3200}, {0, 0, -3, 3200}, {1, 0, 0, 3200}, {2, 0, 0, 3200}};
    for (const Case& c : cases) {
        // A new object for each case, since parameters and points would otherwise carry over from
        // the case before.
        Update u;
        u.fixture.unitComponent(1, 0, false);
        u.model = u.fixture.model();
        u.face.yawHint = c.yaw;
        u.face.pitchHint = c.pitch;
        u.pointsAtMean(0, 0);
        // 50 units times 64 gives the expected 3200. The tables that could add an increment are
        // zero, so params[0] shows the starting value alone.
        u.work.points[0] += 50;
        updateShapeByAppearance(&u.face, &u.model, &u.work, u.centred, c.pass);
        EXPECT_EQ(u.work.params[0], c.expected) << "pass " << c.pass << " yaw " << c.yaw << " pitch " << c.pitch;
        for (int k = 1; k < 6; ++k) EXPECT_EQ(u.work.params[k], 0);
    }
}

// With all points in one place there is no extent to align, and a and b both become 0. The update
// must cope with this zero scale: every point ends at minus the offset.
TEST(KitLocatorLevel96Update, AllPointsEqualGiveMinusTheOffset) {
    Update u;
    for (int i = 0; i < 37; ++i) u.work.points[2 * i] = 40 * 1024 + 5, u.work.points[2 * i + 1] = 50 * 1024 - 9;
    ShapeSimilarity s;
    alignToShapeMean(u.work.points, u.centred, &s);
    EXPECT_EQ(s.a, 0);
    EXPECT_EQ(s.b, 0);
    updateShapeByAppearance(&u.face, &u.model, &u.work, u.centred, 0);
    for (int i = 0; i < 37; ++i) {
        EXPECT_EQ(u.work.points[2 * i], -s.ox);
        EXPECT_EQ(u.work.points[2 * i + 1], -s.oy);
    }
}

TEST(KitLocatorLevel96Update, AlignmentNeedsNoMemory) {
    // Every allocation refused: the similarity is still computed, and the update gives the
    // same points as with memory (the zero appearance model has nothing to add).
    Update a, b;
    a.pointsAtMean(2, 1);
    b.pointsAtMean(2, 1);
    // Only b is made to fail, so a serves as the reference for the same input.
    b.alloc.failAt(1);
    updateShapeByAppearance(&a.face, &a.model, &a.work, a.centred, 1);
    updateShapeByAppearance(&b.face, &b.model, &b.work, b.centred, 1);
    EXPECT_EQ(std::vector<int32_t>(a.work.points, a.work.points + 74), std::vector<int32_t>(b.work.points, b.work.points + 74));
    EXPECT_EQ(b.alloc.outstanding(), 0);
}

// The weighted sum is first cut to 32 bits and then limited, in that order. 30000 x 2^20 =
// 31457280000, and taking away 7 x 2^32 leaves 1392508928; 20000 x 2^20 less 5 x 2^32 is
// -503316480. A limit of INT32_MAX lets these cut values through unchanged.
TEST(KitLocatorLevel96Update, IncrementsAreCutToThirtyTwoBitsAndLimitedWithTheirSign) {
    struct Case {
        uint16_t value;   // appearance value 0 (the only non-zero residual)
        int32_t weight;   // regression weight of value 0 for parameter k
        int32_t limit;
        int32_t expected;
    } cases[] = {
        {1, 5000, 5000, 5000},          // at its limit: unchanged
        {1, 5001, 5000, 5000},          // beyond: the limit
        {1, -5001, 5000, -5000},        // with its sign
        {1, -5000, 5000, -5000},
        {30000, 1 << 20, INT32_MAX, 1392508928},  // 30000 x 2^20 cut to its low 32 bits
        {20000, 1 << 20, INT32_MAX, -503316480},  // the cut turns it negative
    };
    for (int k = 0; k < 6; ++k) {
        for (const Case& c : cases) {
            Update u;
            u.pointsAtMean(0, 0);
            u.work.appearance[0] = c.value;
            // Each parameter has a row of kAppearanceValues weights, so this index is the weight
            // of value 0 in row k.
            u.fixture.paramRegression[size_t(k) * kAppearanceValues] = c.weight;
            u.fixture.stepLimits[size_t(k)] = c.limit;
            u.model = u.fixture.model();
            updateShapeByAppearance(&u.face, &u.model, &u.work, u.centred, 0);
            EXPECT_EQ(u.work.increments[k], c.expected) << "parameter " << k << " weight " << c.weight;
            // Pass 0 starts the parameters from zero, so after one update they equal the
            // increments.
            EXPECT_EQ(u.work.params[k], c.expected);
        }
    }
}

// The first kAppearanceValues entries hold the measured descriptors and the second half their
// reconstruction. The residual is the first minus the second, kept in 16 bits.
TEST(KitLocatorLevel96Update, ResidualWrapsToSixteenBitsAndScoresItsAbsoluteSum) {
    Level96Work w;
    std::memset(&w, 0, sizeof w);
    for (int i = 0; i < kAppearanceValues; ++i) w.appearance[i] = w.appearance[kAppearanceValues + i] = uint16_t(i * 7);
    measureAppearanceResidual(&w);
    EXPECT_EQ(w.fitScore, 0);
    for (int i = 0; i < kAppearanceValues; ++i) ASSERT_EQ(w.residual[i], 0);

    w.appearance[0] = 0, w.appearance[kAppearanceValues] = 40000;  // -40000 wraps to 25536
    w.appearance[1] = 65535, w.appearance[kAppearanceValues + 1] = 0;  // 65535 wraps to -1
    w.appearance[2] = 100, w.appearance[kAppearanceValues + 2] = 4196;  // -4096
    measureAppearanceResidual(&w);
    EXPECT_EQ(w.residual[0], 25536);
    EXPECT_EQ(w.residual[1], -1);
    EXPECT_EQ(w.residual[2], -4096);
    // The sum uses the values after wrapping, so entry 0 adds 25536 and not 40000: 29633 >> 11 =
    // 14.
    EXPECT_EQ(w.fitScore, (25536 + 1 + 4096) >> 11);
}

TEST(KitLocatorLevel96Update, IdenticalDescriptorsAndReconstructionScoreZero) {
    // The appearance mean holds the descriptors themselves: the reconstruction equals them.
    Update u;
    std::mt19937 rng(4);
    for (int i = 0; i < kAppearanceValues; ++i) {
        u.work.appearance[i] = uint16_t(rng() % 8000);
        // The appearance mean carries 16 fractional bits, hence the shift; values below 8000 still
        // fit into 32 bits after it.
        u.fixture.appearance[size_t(i)] = int32_t(u.work.appearance[i]) << 16;
    }
    u.fixture.appearance[size_t(kAppearanceValues + 5)] = 300;  // a component that sees nothing
    u.model = u.fixture.model();
    // Projection fills the second half of the vector, so it has to run before the residual is
    // measured.
    projectAppearanceVector(u.alloc.get(), u.work.appearance, u.model.appearanceModel);
    measureAppearanceResidual(&u.work);
    EXPECT_EQ(u.work.fitScore, 0);
    for (int i = 0; i < kAppearanceValues; ++i) ASSERT_EQ(u.work.residual[i], 0);
}

// ----- refinement and constraints ----------------------------------------------------------

TEST(KitLocatorLevel96Refine, RegressionIsLimitedToFivePixelsBeforeItIsSubtracted) {
    struct Case {
        int32_t response;  // descriptor value 1024 times this weight, shifted by 10
        int32_t move;
    } cases[] = {{6000, -5120}, {-6000, 5120}, {5120, -5120}, {-5121, 5120}, {100, -100}, {0, 0}};
    for (const Case& c : cases) {
        Model96 f;
        f.regressors[0] = c.response;       // x weight 0 of point 0
        // A point has 72 weights for x followed by 72 for y. The opposite sign here makes y move
        // against x, which would expose swapped rows.
        f.regressors[72] = -c.response;     // y weight 0
        const LevelModel96 m = f.model();
        std::vector<uint16_t> appearance(2 * kAppearanceValues, 0);
        // 1024 cancels the shift by 10, so the weight itself is the response: 6000 is limited to
        // 5120 and then subtracted, giving -5120.
        appearance[0] = 1024;
        int32_t pts[74];
        for (int i = 0; i < 37; ++i) pts[2 * i] = f.mean37[i][0], pts[2 * i + 1] = f.mean37[i][1];
        std::vector<uint8_t> patch(96 * 96, 60);
        CountingAllocator alloc;
        refineLevel96Points(alloc.get(), patch.data(), &m, pts, appearance.data(), 0);
        EXPECT_EQ(pts[0], f.mean37[0][0] + c.move) << c.response;
        EXPECT_EQ(pts[1], f.mean37[0][1] - c.move) << c.response;
        for (int i = 1; i < 37; ++i) EXPECT_EQ(pts[2 * i], f.mean37[i][0]);  // flat patch: searches find 0
    }
}

TEST(KitLocatorLevel96Refine, LimitedWindowSearchesTheSideContourOverThreePixels) {
    // The grids show the windows: 15 x 3 cells for +-7 pixels, 7 x 3 for +-3; the chin points
    // (+-1 x +-3 pixels) keep 3 x 7.
    struct Case {
        // The expected sizes are in bytes at 4 per cell: 15 x 3 x 4 = 180, while both 7 x 3 and 3
        // x 7 give 84. With the limit on, all nine grids therefore have the same size.
        int32_t limit;
        std::vector<uint32_t> grids;
    } cases[] = {{0, {180, 180, 180, 84, 84, 84, 180, 180, 180}}, {1, {84, 84, 84, 84, 84, 84, 84, 84, 84}}};
    for (const Case& c : cases) {
        Model96 f;
        const LevelModel96 m = f.model();
        std::vector<uint16_t> appearance(2 * kAppearanceValues, 0);
        int32_t pts[74];
        for (int i = 0; i < 37; ++i) pts[2 * i] = f.mean37[i][0], pts[2 * i + 1] = f.mean37[i][1];
        const auto patch = vmrk_test::rampPatch96();
        CountingAllocator alloc;
        refineLevel96Points(alloc.get(), patch.data(), &m, pts, appearance.data(), c.limit);
        // Blocks of 144 bytes belong to other work and are left out, which leaves one grid for
        // each of the nine contour points in search order.
        std::vector<uint32_t> grids;
        for (uint32_t s : alloc.sizes())
            if (s != 144) grids.push_back(s);
        EXPECT_EQ(grids, c.grids) << "limitWindow " << c.limit;
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// Points 18 to 27 are the mouth and 28 to 36 the contour. Each group's table keeps all x means
// first, then all y means, then one row of the same layout per component.
TEST(KitLocatorLevel96Refine, GroupAtItsMeanGivesZeroCoefficientsAndTheRoundedMean) {
    Model96 f;
    // Means off the 1/1024 grid and components that would show any non-zero coefficient.
    for (int j = 0; j < 20; ++j) f.mouth[size_t(j)] += 37 * (j + 1) - 20 * 32;
    for (int j = 0; j < 18; ++j) f.contour[size_t(j)] -= 45 * j;
    for (int k = 1; k <= 4; ++k)
        for (int j = 0; j < 20; ++j) f.mouth[size_t(k * 20 + j)] = 5000 * ((j * k) % 5 - 2);
    for (int k = 1; k <= 6; ++k)
        for (int j = 0; j < 18; ++j) f.contour[size_t(k * 18 + j)] = 7000 * ((j + k) % 3 - 1);
    const LevelModel96 m = f.model();
    int32_t pts[74];
    // The starting points are the means cut down by >> 6, while the results are rounded to
    // nearest: a mean of 100 starts as 1 and comes back as 2, since 100 / 64 = 1.56.
    for (int j = 0; j < 10; ++j) pts[2 * (18 + j)] = f.mouth[size_t(j)] >> 6, pts[2 * (18 + j) + 1] = f.mouth[size_t(10 + j)] >> 6;
    for (int j = 0; j < 9; ++j) pts[2 * (28 + j)] = f.contour[size_t(j)] >> 6, pts[2 * (28 + j) + 1] = f.contour[size_t(9 + j)] >> 6;
    CountingAllocator alloc;
    constrainMouthPoints(alloc.get(), &m, pts);
    constrainContourPoints(alloc.get(), &m, pts);
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(pts[2 * (18 + j)], int32_t(nearestShift(int64_t(f.mouth[size_t(j)]) * 256, 14)));
        EXPECT_EQ(pts[2 * (18 + j) + 1], int32_t(nearestShift(int64_t(f.mouth[size_t(10 + j)]) * 256, 14)));
    }
    for (int j = 0; j < 9; ++j) EXPECT_EQ(pts[2 * (28 + j)], int32_t(nearestShift(int64_t(f.contour[size_t(j)]) * 256, 14)));
    EXPECT_EQ(alloc.outstanding(), 0);

    // A refused block leaves the group as it was.
    int32_t moved[74];
    // Moved well away from the mean, so a constraint that still ran would change the points
    // visibly.
    for (int i = 0; i < 74; ++i) moved[i] = pts[i] + 999;
    int32_t before[74];
    std::memcpy(before, moved, sizeof moved);
    alloc.failAt(1);
    constrainMouthPoints(alloc.get(), &m, moved);
    // The failure applies to one request and was used up by the mouth group, so it is set again
    // for the contour.
    alloc.failAt(1);
    constrainContourPoints(alloc.get(), &m, moved);
    EXPECT_EQ(std::memcmp(moved, before, sizeof moved), 0);
}

TEST(KitLocatorLevel96Refine, ShapeCoefficientsAreLimitedOnlyWhenAsked) {
    // Unit component 1 on x of point 0: its coefficient is 64 x the displacement (50 -> 3200).
    struct Case {
        int32_t limit, clamp, expected;
    } cases[] = {{3200, 1, 50}, {3000, 1, 47}, {3000, 0, 50}, {1 << 30, 1, 50}};
    // A coefficient of 3200 limited to 3000 gives 3000 / 64 = 46.9, rounded to 47. Both signs are
    // tried because the limit acts on the magnitude.
    for (const Case& c : cases) {
        for (int sign : {1, -1}) {
            Model96 f;
            f.unitComponent(1, 0, false);
            // Limits are stored without an entry for the mean, so index 0 belongs to component 1.
            f.coeffLimits[0] = c.limit;
            const LevelModel96 m = f.model();
            int32_t pts[74];
            for (int i = 0; i < 37; ++i) pts[2 * i] = f.mean37[i][0], pts[2 * i + 1] = f.mean37[i][1];
            pts[0] += sign * 50;
            constrainShape37(&m, pts, c.clamp);
            EXPECT_EQ(pts[0] - f.mean37[0][0], sign * c.expected) << "limit " << c.limit << " clamp " << c.clamp;
        }
    }
}

// ----- sparse regressors -------------------------------------------------------------------

TEST(KitLocatorLevel96Sparse, OutputsAreShiftedSumsOfSingleValuesQuarteredIntoThePoint) {
    Model96 f;
    std::vector<uint16_t> appearance(2 * kAppearanceValues, 0);
    appearance[0] = 1000, appearance[1] = 3, appearance[2663] = 65535;
    // The sparse weights refer to positions in this list, and the list names the appearance
    // values. 2663 is the last descriptor value.
    f.features[0][0] = 0, f.features[0][1] = 1, f.features[0][2] = 2663;
    f.sparseWeight(0, 0, 0, false, 100);   // (100 x 1000) >> 4 = 6250
    f.sparseWeight(0, 1, 0, false, -7);    // (-21) >> 4 = -2 (arithmetic, per product)
    f.sparseWeight(0, 2, 5, true, -32768);  // (-32768 x 65535) >> 4
    const LevelModel96 m = f.model();
    int32_t pts[74] = {};
    applySparseRegressors(m.sparse20, 20, 1440, 4, appearance.data(), pts);
    // Each product is shifted before the sum: 6250 - 2 = 6248, and the final >> 2 moves the point
    // by 1562 units.
    EXPECT_EQ(pts[0], (6250 + (-21 >> 4)) >> 2);
    // The largest magnitude a 16-bit weight and a 16-bit value can give, -2147450880, still fits
    // into 32 bits, so no wider type is needed for a single product.
    EXPECT_EQ(pts[2 * 5 + 1], ((-32768 * 65535) >> 4) >> 2);
    for (int i = 0; i < 74; ++i)
        if (i != 0 && i != 11) {
            EXPECT_EQ(pts[i], 0) << i;
        }

    // Zero weights move nothing.
    Model96 zero;
    const LevelModel96 mz = zero.model();
    int32_t still[74];
    for (int i = 0; i < 74; ++i) still[i] = 1000 * i;
    for (int s = 0; s < 4; ++s) {
        // The sets must stand in the same order as kSparseTargets and kSparseFeatures, because s
        // indexes all three.
        const SparseRegressorSet* sets[4] = {&mz.sparse20, &mz.sparse13, &mz.sparse17, &mz.sparse8};
        applySparseRegressors(*sets[s], kSparseTargets[s], kSparseFeatures[s], 4, appearance.data(), still);
    }
    for (int i = 0; i < 74; ++i) EXPECT_EQ(still[i], 1000 * i);
}

TEST(KitLocatorLevel96Sparse, IndicesOutsideThePointsOrTheVectorAreIgnored) {
    Model96 f;
    // Both halves are filled, so reading the reconstruction by mistake would add 500 x 1000 and
    // could not pass unnoticed.
    std::vector<uint16_t> appearance(2 * kAppearanceValues, 500);
    // 2664 is one past the last descriptor value, and 0xFFFFFFFF would turn into -1 if the index
    // were treated as signed.
    f.features[1][0] = 2664;       // the reconstruction, not a descriptor value
    f.features[1][1] = 0xFFFFFFFFu;
    // 37 is one past the last point and -1 one before the first; a write to either would land
    // outside pts.
    f.targets[1][0] = 37;
    f.targets[1][1] = -1;
    f.sparseWeight(1, 0, 2, false, 1000);
    f.sparseWeight(1, 1, 2, false, 1000);
    f.sparseWeight(1, 2, 0, false, 1000);
    f.sparseWeight(1, 2, 1, false, 1000);
    const LevelModel96 m = f.model();
    int32_t pts[74] = {};
    // A shift of 0 keeps the products at full size, so even one wrongly used index would move a
    // point.
    applySparseRegressors(m.sparse13, 13, 936, 0, appearance.data(), pts);
    for (int i = 0; i < 74; ++i) EXPECT_EQ(pts[i], 0) << i;
}
