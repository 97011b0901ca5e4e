// The 96-pixel level fit with small hand-built tables: the path choice, the pass table, the
// plausibility check of the sparse path, patch edges, refused blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "level96_fixture.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;
using vmrk_test::Model96;

namespace {

// The generator is seeded by the caller, so every run sees the same pixels and a failure can be
// repeated. Giving each test its own seed keeps their patches different.
std::vector<uint8_t> randomPatch96(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(96 * 96);
    for (auto& v : p) v = uint8_t(rng() % 256);
    return p;
}

// A face with its own fit state, as the level fit expects to find it. The face points into this
// same object, so a copy would still write to the state of the one it was copied from; build it in
// place.
struct Face96 {
    explicit Face96(RetouchAllocator* a) {
        face.allocator = a;
        face.fitState = &state;
        face.input.size = 60;
        // A marker no passing fit is expected to leave behind: the sparse path replaces it with 0,
        // the appearance path with a positive score, and a fit that fails on its main blocks
        // leaves it as it is.
        state.fitScore = 12345;
    }
    void eyes(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        face.input.eye1X = x1, face.input.eye1Y = y1, face.input.eye2X = x2, face.input.eye2Y = y2;
    }
    // Input starts zeroed, so a test that never calls this has the mouth at (0, 0), which together
    // with eyes selects the sparse path.
    void mouth(int32_t x, int32_t y) { face.input.mouthX = x, face.input.mouthY = y; }
    FaceFitState state{};
    LocatorFace face{};
};

// The model's mean is stored as 37 points, while the fit takes 62 landmarks as interleaved x and
// y. The expansion gives a start that already agrees with the model.
void meanLandmarks(Model96& f, int32_t* landmarks) {
    int32_t p[74];
    for (int i = 0; i < 37; ++i) p[2 * i] = f.mean37[i][0], p[2 * i + 1] = f.mean37[i][1];
    expandPointsTo62(p, landmarks);
}

// Blocks are told apart by byte size alone, so a stage can be counted only while its size is
// shared with no other block of the run.
size_t countSize(const std::vector<uint32_t>& sizes, uint32_t s) {
    return size_t(std::count(sizes.begin(), sizes.end(), s));
}

// Byte sizes by which the tests recognise a stage: 80 for the mouth, 72 for the contour, 48 for an
// appearance projection. If the fit changes the layout of a block, its size has to change here
// too.
constexpr uint32_t kMouthBlock = 10 * 8, kContourBlock = 9 * 8, kAppearanceBlock = 48;
constexpr uint32_t kSideGrid = 15 * 3 * 4, kChinGrid = 3 * 7 * 4, kLimitedSideGrid = 7 * 3 * 4;

}  // namespace

// A zero coordinate counts as a missing point. In these rows the sparse path needs nonzero eye
// coordinates and at least one zero in the mouth, so (125, 0) is no mouth. A missing eye leads to
// the appearance path even when the mouth is missing too.
TEST(KitLocatorLevel96Fit, EyesWithoutMouthTakeTheSparsePathAndScoreZero) {
    struct Case {
        int32_t eyes[4], mouth[2];
        bool sparse;
    } cases[] = {
        {{100, 100, 150, 100}, {0, 0}, true},
        {{100, 100, 150, 100}, {125, 0}, true},
        {{100, 100, 150, 100}, {0, 160}, true},
        {{100, 100, 150, 100}, {125, 160}, false},
        {{100, 0, 150, 100}, {0, 0}, false},
        {{0, 100, 150, 100}, {125, 160}, false},
        {{100, 100, 150, 0}, {0, 0}, false},
        {{0, 0, 0, 0}, {0, 0}, false},
    };
    const auto patch = randomPatch96(1);
    for (const Case& c : cases) {
        Model96 f;
        const LevelModel96 m = f.model();
        CountingAllocator alloc;
        Face96 face(alloc.get());
        face.eyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        face.mouth(c.mouth[0], c.mouth[1]);
        // The predicate is checked by itself first; the score and the borrowed blocks below then
        // show that the fit really took the same path.
        EXPECT_EQ(level96UsesSparsePath(&face.face), c.sparse);
        int32_t pts[124];
        meanLandmarks(f, pts);
        ASSERT_EQ(fitLevel96(&face.face, &m, patch.data(), pts, 0), 0);
        const auto sizes = alloc.sizes();
        if (c.sparse) {
            EXPECT_EQ(face.state.fitScore, 0);
            EXPECT_EQ(countSize(sizes, kAppearanceBlock), 0u);
        } else {
            // Zero appearance model: the whole descriptor mass is residual.
            EXPECT_GT(face.state.fitScore, 0);
            // One fit projects onto the appearance model twice, and each projection borrows one
            // block of this size.
            EXPECT_EQ(countSize(sizes, kAppearanceBlock), 2u);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(KitLocatorLevel96Fit, PassesRunTheirStages) {
    // Which stages ran, seen in the blocks they borrowed: the mouth and contour models, the
    // search grids of the refinement, the appearance projections.
    struct Case {
        bool sparse;
        uint32_t pass;
        // Expected number of blocks of each kind. Sparse pass 0 skips the mouth and contour
        // models, while the appearance path uses them in pass 0 only.
        size_t mouth, contour, sideGrids, limitedGrids, chinGrids, projections;
    } cases[] = {
        {false, 0, 1, 1, 6, 0, 3, 2},
        {false, 1, 0, 0, 6, 0, 3, 2},
        {false, 2, 0, 0, 0, 0, 0, 2},  // no refinement, no group models; constrained and measured
        {false, 7, 0, 0, 0, 0, 0, 2},  // larger passes act as 2
        {true, 0, 0, 0, 0, 6, 3, 0},
        {true, 1, 1, 1, 0, 6, 3, 0},
        {true, 2, 1, 1, 0, 6, 3, 0},
    };
    const auto patch = randomPatch96(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.sparse ? "sparse" : "appearance") << " pass " << c.pass);
        Model96 f;
        const LevelModel96 m = f.model();
        CountingAllocator alloc;
        Face96 face(alloc.get());
        face.eyes(100, 100, 150, 100);
        if (!c.sparse) face.mouth(125, 160);
        int32_t pts[124];
        meanLandmarks(f, pts);
        ASSERT_EQ(fitLevel96(&face.face, &m, patch.data(), pts, c.pass), 0);
        const auto sizes = alloc.sizes();
        // The limited side windows and the chin windows are both 84 bytes.
        EXPECT_EQ(countSize(sizes, kMouthBlock), c.mouth);
        EXPECT_EQ(countSize(sizes, kContourBlock), c.contour);
        EXPECT_EQ(countSize(sizes, kSideGrid), c.sideGrids);
        // Equal sizes force a sum: a sparse row expects 6 + 3 = 9 such blocks, an appearance row 0
        // + 3 = 3. The 180-byte count above still separates the two kinds of side window.
        EXPECT_EQ(countSize(sizes, kChinGrid), c.limitedGrids + c.chinGrids);
        EXPECT_EQ(countSize(sizes, kAppearanceBlock), c.projections);
        if (!c.sparse) {
            EXPECT_GT(face.state.fitScore, 0);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(KitLocatorLevel96Fit, ImplausibleRegressionResultFallsBackToTheBackup) {
    // Ramp patch: value 7 of point 0's descriptor and value 0 of point 32's are 7281. Weight
    // -4 moves point 0 by -7281 in x, +4 moves point 2 by +7281 in x; in the second set +4
    // moves point 32 by +7281 in y. Unit components keep those coordinates through the shape
    // model; points 0, 2 and 32 are landmarks 0, 3 and 54.
    struct Case {
        bool yCase;
        int32_t start;    // x of point 0, or y of point 32
        // Each pair of rows straddles a limit by one unit of 1/1024 pixel. Point 0 may land on x =
        // 5120 (5 * 1024) but not on 5119; point 32 may land on y = 93184 (91 * 1024) but not on
        // 93185.
        bool kept;
    } cases[] = {
        {false, 5120 + 7281, true},
        {false, 5119 + 7281, false},
        {true, 93184 - 7281, true},
        {true, 93185 - 7281, false},
    };
    const auto patch = vmrk_test::rampPatch96();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.yCase ? "y " : "x ") << c.start);
        Model96 f;
        // Arguments are component, point and whether the coordinate is y. Each coordinate the
        // regression moves needs a component of its own, or the shape model would pull it back and
        // the expected 7281 would not survive.
        f.unitComponent(1, 0, false);
        f.unitComponent(2, 2, false);
        f.unitComponent(3, 32, true);
        f.features[0][0] = 7;
        f.sparseWeight(0, 0, 0, false, -4);
        f.sparseWeight(0, 0, 2, false, 4);
        // Features index the descriptors laid end to end, 72 values per point: value 0 of point 32
        // is 72 * 32 = 2304, just as index 7 above is value 7 of point 0.
        f.features[1][0] = 72 * 32;
        if (c.yCase) f.sparseWeight(1, 0, 10, true, 4);  // target 10 of the second set is point 32
        const LevelModel96 m = f.model();
        int32_t p[74];
        for (int i = 0; i < 37; ++i) p[2 * i] = f.mean37[i][0], p[2 * i + 1] = f.mean37[i][1];
        if (c.yCase)
            p[2 * 32 + 1] = c.start, p[0] = 12401;  // point 0 lands on 5120: plausible
        else
            p[0] = c.start;
        int32_t L[124];
        expandPointsTo62(p, L);
        CountingAllocator alloc;
        Face96 face(alloc.get());
        face.eyes(100, 100, 150, 100);
        ASSERT_EQ(fitLevel96(&face.face, &m, patch.data(), L, 0), 0);
        const bool moved = c.kept;
        EXPECT_EQ(L[0], moved ? p[0] - 7281 : p[0]);
        // Landmark 3 is checked because the fallback restores the whole shape: when only point 0
        // or point 32 crosses its limit, this landmark must lose its own move as well.
        EXPECT_EQ(L[2 * 3], moved ? p[4] + 7281 : p[4]);
        if (c.yCase) {
            EXPECT_EQ(L[2 * 54 + 1], moved ? c.start + 7281 : c.start);
        }
        EXPECT_EQ(face.state.fitScore, 0);
    }
}

// The first three blocks are the ones the fit can't do without. Refusing any of them must give -3
// before points or score are touched; later blocks are optional, as the next test shows.
TEST(KitLocatorLevel96Fit, FailedMainBlocksChangeNothing) {
    const auto patch = randomPatch96(3);
    Model96 f;
    const LevelModel96 m = f.model();
    for (int n = 1; n <= 3; ++n) {
        CountingAllocator alloc;
        alloc.failAt(n);
        Face96 face(alloc.get());
        face.mouth(40, 60);
        int32_t pts[124];
        // A slanting row of values from 20480 to 61439, far from any face shape, so that even a
        // partial write to the points would show in the comparison.
        for (int i = 0; i < 124; ++i) pts[i] = 20 * 1024 + i * 333;
        int32_t before[124];
        std::memcpy(before, pts, sizeof pts);
        EXPECT_EQ(fitLevel96(&face.face, &m, patch.data(), pts, 0), -3) << n;
        EXPECT_EQ(std::memcmp(pts, before, sizeof pts), 0);
        EXPECT_EQ(face.state.fitScore, 12345);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    CountingAllocator alloc;
    Face96 face(alloc.get());
    int32_t pts[124] = {};
    EXPECT_EQ(fitLevel96(&face.face, &m, nullptr, pts, 0), -4);
    EXPECT_EQ(fitLevel96(&face.face, nullptr, patch.data(), pts, 0), -4);
    EXPECT_EQ(fitLevel96(nullptr, &m, patch.data(), pts, 0), -4);
}

TEST(KitLocatorLevel96Fit, EveryStageBlockRefusedIsSkipped) {
    const auto patch = randomPatch96(4);
    struct Case {
        bool sparse;
        uint32_t pass;
    } cases[] = {{false, 0}, {false, 2}, {true, 1}};
    for (const Case& c : cases) {
        Model96 f;
        const LevelModel96 m = f.model();
        // The face lives only inside this call, but the allocator belongs to the caller, which can
        // therefore count the blocks still outstanding after the fit. Points are reset to the mean
        // each time, so one refused block can't influence the next run.
        auto run = [&](CountingAllocator& alloc, int32_t* pts) {
            Face96 face(alloc.get());
            face.eyes(100, 100, 150, 100);
            if (!c.sparse) face.mouth(125, 160);
            meanLandmarks(f, pts);
            return fitLevel96(&face.face, &m, patch.data(), pts, c.pass);
        };
        CountingAllocator counter;
        int32_t pts[124];
        ASSERT_EQ(run(counter, pts), 0);
        // A run with nothing refused tells how many blocks there are, so the loop reaches each of
        // them without a fixed number that would go stale when a stage is added.
        const int total = counter.allocations();
        for (int n = 1; n <= total; ++n) {
            CountingAllocator alloc;
            alloc.failAt(n);
            EXPECT_EQ(run(alloc, pts), n <= 3 ? -3 : 0) << n;
            EXPECT_EQ(alloc.outstanding(), 0) << n;
        }
    }
}

TEST(KitLocatorLevel96Fit, PointsAtThePatchEdgesReadInsideIt) {
    // Strong random tables push the points about; every descriptor window is clamped into the
    // patch (the sanitizer build checks the reads).
    std::mt19937 rng(5);
    Model96 f;
    // The remainder is made signed before the subtraction; in unsigned arithmetic, values below
    // 10000 would wrap around. All tables draw from one generator in turn, so adding or moving a
    // loop changes the tables filled after it.
    for (auto& v : f.regressors) v = int32_t(rng() % 20001) - 10000;
    for (auto& v : f.searchWeights) v = int32_t(rng() % 20001) - 10000;
    for (auto& v : f.paramRegression) v = int32_t(rng() % 201) - 100;
    for (int s = 0; s < 4; ++s)
        for (auto& v : f.weights[s]) v = int16_t(int32_t(rng() % 2001) - 1000);
    // Rows 1 to 9 get random components of 74 values each; row 0 stays as the fixture built it.
    for (int k = 1; k <= 9; ++k)
        for (int j = 0; j < 74; ++j) f.shape37[size_t(k * 74 + j)] = int32_t(rng() % 2001) - 1000;
    const LevelModel96 m = f.model();
    const auto patch = randomPatch96(6);
    // Whole pixels: two inside the border, then the outermost ones, 0 and 95. All 62 landmarks are
    // stacked on the same spot, and where they end is not checked, since only the reads, the
    // status and the returned blocks matter.
    const int32_t at[][2] = {{2, 2}, {93, 93}, {2, 93}, {93, 2}, {0, 0}, {95, 95}};
    for (const auto& a : at) {
        for (uint32_t pass = 0; pass < 3; ++pass) {
            for (bool sparse : {false, true}) {
                CountingAllocator alloc;
                Face96 face(alloc.get());
                face.eyes(100, 100, 150, 100);
                if (!sparse) face.mouth(125, 160);
                int32_t pts[124];
                for (int i = 0; i < 62; ++i) pts[2 * i] = a[0] * 1024, pts[2 * i + 1] = a[1] * 1024;
                EXPECT_EQ(fitLevel96(&face.face, &m, patch.data(), pts, pass), 0);
                EXPECT_EQ(alloc.outstanding(), 0);
            }
        }
    }
}
