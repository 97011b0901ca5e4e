// The 128- and 320-pixel level steps and the per-level runner: cell choice of the full-grid
// search, regression clamps, the 24-component shape limits, refused levels and refused
// allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/locator_process.h"
#include "neutral_models.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

struct GridCase {
    const char* name;
    int32_t cols, rows;
    std::vector<int32_t> costs;
    bool found;
    int32_t col, row;
};

}  // namespace

TEST(GridCellChoice, TableOfCases) {
    const int32_t big = 200000;  // nine of them sum beyond 1000000
    const GridCase cases[] = {
        {"equal non-zero costs: first block, top-left cell", 9, 3, std::vector<int32_t>(27, 7), true, 0, 0},
        {"equal costs on a 9 x 5 grid", 9, 5, std::vector<int32_t>(45, -3), true, 0, 0},
        {"all zero: nothing qualifies", 9, 3, std::vector<int32_t>(27, 0), false, 0, 0},
        {"a zero cost is skipped although smallest", 3, 3, {0, 5, 5, 5, 5, 5, 5, 5, 4}, true, 2, 2},
        {"columns outermost inside the block", 3, 3, {9, 1, 9, 1, 9, 9, 9, 9, 9}, true, 0, 1},
        {"block sums at or above 1000000: block (0, 0)", 4, 3,
         {big, big, big, 1, big, big, big, 1, big, big, big, 1}, true, 0, 0},
        {"the lower sum wins over the earlier block", 4, 3, {9, 1, 1, 1, 9, 1, 1, 1, 9, 1, 1, 1}, true, 1, 0},
        {"equal blocks: smaller column, then smaller row", 3, 4, {1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1}, true, 0, 0},
        {"grid of 2 columns", 2, 3, std::vector<int32_t>(6, 5), false, 0, 0},
        {"grid of 2 rows", 5, 2, std::vector<int32_t>(10, 5), false, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t col = -1, row = -1;
        const bool found = pickGridCell(c.costs.data(), c.cols, c.rows, &col, &row);
        EXPECT_EQ(found, c.found) << c.name;
        if (found && c.found) {
            EXPECT_EQ(col, c.col) << c.name;
            EXPECT_EQ(row, c.row) << c.name;
        }
    }
}

namespace {

std::vector<uint8_t> randomPatch(uint32_t seed, int32_t side) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(size_t(side) * size_t(side));
    for (auto& v : p) v = uint8_t(rng() % 256);
    return p;
}

int32_t costAt(const std::vector<uint8_t>& patch, int32_t side, int32_t x, int32_t y, const int32_t* w,
               int32_t kind) {
    uint8_t window[144];
    uint16_t desc[72];
    cutLandmarkWindow(patch.data(), side, side, side, x >> 10, y >> 10, window);
    if (kind)
        computeDescriptorEvenBins(window, desc);
    else
        computeDescriptorMixedBins(window, desc);
    return descriptorResponse(desc, w);
}

}  // namespace

TEST(GridSearch, EveryColumnAndRowOfTheRangeIsACandidate) {
    // Against the costs measured here at every whole-pixel offset: the point moves to the
    // chosen cell's offset. Points near the patch edges read clamped windows.
    CountingAllocator alloc;
    const auto patch = randomPatch(5, 128);
    std::mt19937 rng(9);
    for (int trial = 0; trial < 24; ++trial) {
        std::vector<int32_t> w(72);
        for (auto& v : w) v = int32_t(rng() % 2001) - 1000;
        const int32_t hx = (trial % 2 ? 5 : 4) * 1024, hy = 1024 + (trial % 3 == 2 ? 512 : 0);
        const int32_t kind = trial % 2;
        int32_t point[2] = {int32_t(rng() % (128 * 1024)), int32_t(rng() % (128 * 1024))};
        if (trial == 0) point[0] = 1024, point[1] = 127 * 1024 + 1000;  // both edges
        const int32_t cols = (hx >> 9) + 1, rows = (hy >> 9) + 1;
        std::vector<int32_t> costs(size_t(cols * rows));
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c)
                costs[size_t(r * cols + c)] =
                    costAt(patch, 128, point[0] - hx + c * 1024, point[1] - hy + r * 1024, w.data(), kind);
        int32_t col = 0, row = 0;
        int32_t expect[2] = {point[0], point[1]};
        if (pickGridCell(costs.data(), cols, rows, &col, &row)) {
            expect[0] += -hx + col * 1024;
            expect[1] += -hy + row * 1024;
        }
        searchPointOnGrid(alloc.get(), patch.data(), 128, point, w.data(), hx, hy, kind);
        EXPECT_EQ(point[0], expect[0]) << trial;
        EXPECT_EQ(point[1], expect[1]) << trial;
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(GridSearch, AnAllZeroGridDoesNotMove) {
    // A flat patch gives zero descriptors, so every cost is 0 whatever the weights.
    CountingAllocator alloc;
    std::vector<uint8_t> flat(128 * 128, 90);
    std::vector<int32_t> w(72, 1000);
    int32_t point[2] = {64 * 1024 + 300, 60 * 1024};
    searchPointOnGrid(alloc.get(), flat.data(), 128, point, w.data(), 4096, 1024, 1);
    EXPECT_EQ(point[0], 64 * 1024 + 300);  // all costs 0: no move
    EXPECT_EQ(point[1], 60 * 1024);
}

TEST(GridSearch, RefusedBuffersAndTooSmallRangesLeaveThePoint) {
    CountingAllocator alloc;
    const auto patch = randomPatch(3, 128);
    std::vector<int32_t> w(72, -700);
    for (int n = 1; n <= 3; ++n) {
        alloc.failAt(n);
        int32_t point[2] = {60 * 1024, 60 * 1024};
        searchPointOnGrid(alloc.get(), patch.data(), 128, point, w.data(), 4096, 1024, 1);
        EXPECT_EQ(point[0], 60 * 1024) << n;
        EXPECT_EQ(point[1], 60 * 1024) << n;
        EXPECT_EQ(alloc.outstanding(), 0) << n;
    }
    alloc.failAt(0);
    for (const auto& range : {std::pair<int32_t, int32_t>{1023, 1024}, {4096, 0}, {-4096, 1024}, {70000, 1024}}) {
        int32_t point[2] = {60 * 1024, 60 * 1024};
        searchPointOnGrid(alloc.get(), patch.data(), 128, point, w.data(), range.first, range.second, 1);
        EXPECT_EQ(point[0], 60 * 1024);
        EXPECT_EQ(point[1], 60 * 1024);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(LevelRegression, MovesAreClampedPerLevelInEitherDirection) {
    // One non-zero descriptor value of 1024 and a weight of +-6144 ask for 6 px.
    struct Case {
        int32_t limit, weight, expectX, expectY;
    } cases[] = {
        {kMaxMove128, 6144, -5120, 5120},  // dx = 6 px asked, 5 applied (y asks -6)
        {kMaxMove128, -6144, 5120, -5120},
        {kMaxMove320, 6144, -3072, 3072},
        {kMaxMove320, -6144, 3072, -3072},
        {kMaxMove128, 2048, -2048, 2048},  // inside the limit: as asked
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> desc(62 * 72, 0);
        desc[size_t(20 * 72)] = 1024;
        std::vector<uint8_t> regressed(62, 0), active(62, 1);
        regressed[20] = 1;
        std::vector<int32_t> w(144, 0);
        w[0] = c.weight;
        w[72] = -c.weight;
        std::vector<int32_t> pts(124, 50 * 1024);
        regressLevelPoints(desc.data(), regressed.data(), active.data(), w.data(), c.limit, pts.data());
        EXPECT_EQ(pts[40] - 50 * 1024, c.expectX) << c.limit << " " << c.weight;
        EXPECT_EQ(pts[41] - 50 * 1024, c.expectY) << c.limit << " " << c.weight;
        for (int i = 0; i < 124; ++i) {
            if (i != 40 && i != 41) {
                EXPECT_EQ(pts[size_t(i)], 50 * 1024);
            }
        }
    }
}

TEST(LevelRegression, AnInactiveRegressedPointUsesNoEntry) {
    std::vector<uint16_t> desc(62 * 72, 0);
    desc[size_t(3 * 72)] = 1024;
    desc[size_t(5 * 72)] = 1024;
    std::vector<uint8_t> regressed(62, 0), active(62, 1);
    regressed[3] = regressed[5] = 1;
    active[3] = 0;
    std::vector<int32_t> w(288, 0);
    w[0] = 1024;        // entry 0: 1 px
    w[144] = 3 * 1024;  // entry 1: 3 px
    std::vector<int32_t> pts(124, 0);
    regressLevelPoints(desc.data(), regressed.data(), active.data(), w.data(), kMaxMove128, pts.data());
    EXPECT_EQ(pts[6], 0);
    EXPECT_EQ(pts[10], -1024);  // point 5 took entry 0
}

TEST(LevelShapeLimits, ParametersBeyondTheLimitTakeItWithTheirSign) {
    // Mean 0; component 0 is x of point 0, component 1 is y of point 1, each of unit length.
    std::vector<int32_t> model(size_t(25 * 124), 0);
    model[size_t(124 + 0)] = 65536;
    model[size_t(2 * 124 + 62 + 1)] = 65536;
    std::vector<int32_t> limits(24, 5 * 65536);  // parameters are 64 per 1/1024 pixel: 5 px
    struct Case {
        int32_t x0, y1, ex0, ey1;
    } cases[] = {
        {10240, -10240, 5120, -5120}, {-10240, 10240, -5120, 5120}, {2048, -4096, 2048, -4096}, {5120, -5120, 5120, -5120},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> pts(124, 777);
        pts[0] = c.x0;
        pts[3] = c.y1;
        constrainShape24(model.data(), limits.data(), pts.data());
        EXPECT_EQ(pts[0], c.ex0) << c.x0;
        EXPECT_EQ(pts[3], c.ey1) << c.y1;
        EXPECT_EQ(pts[1], 0);  // every other coordinate is rebuilt from the mean
    }
}

namespace {

// A locator with one face placed from its eyes on a flat grey image.
struct PlacedFace {
    CountingAllocator alloc;
    LandmarkLocator* loc = nullptr;
    LocatorFace* face = nullptr;
    std::vector<uint8_t> pixels;
    ImageDescriptor image{};

    // Eyes 200 px apart: a face large enough for every level, the 320-pixel one included.
    PlacedFace() : pixels(800 * 800) {
        for (int32_t y = 0; y < 800; ++y)
            for (int32_t x = 0; x < 800; ++x) pixels[size_t(y * 800 + x)] = uint8_t((x * 3 + y * 5 + (x * y) % 7) & 255);
        image.format = kFmtGrey;
        image.width = image.height = 800;
        image.planes[0].stride = 800;
        image.planes[0].data = pixels.data();
        LocatorConfig config{12, 0, 4};
        EXPECT_EQ(createLandmarkLocator(alloc.get(), &config, &loc), 0);
        LocatorFaceInput in{};
        in.size = 60;
        in.eye1X = 300, in.eye1Y = 350, in.eye2X = 500, in.eye2Y = 350;
        EXPECT_EQ(loc->ops->addFace(loc, &in), 0);
        face = loc->faces->head;
        EXPECT_EQ(placeInitialPose(face, loc->model96, 220, 0), 0);
        placeShapeByPose(face->fitState);
    }
    ~PlacedFace() {
        if (loc) loc->ops->release(loc);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    std::vector<int32_t> fitted() const {
        return std::vector<int32_t>(face->fitState->fittedPoints, face->fitState->fittedPoints + 124);
    }
};

}  // namespace

TEST(LevelRunner, LevelsOutsideOneToFourAreRefusedUntouched) {
    PlacedFace f;
    const auto before = f.fitted();
    for (int32_t level : {0, 5, -1}) {
        const int before_allocs = f.alloc.allocations();
        EXPECT_EQ(refineOnPatch(&f.image, f.face, f.loc->model96, f.loc->model128, f.loc->model192, f.loc->model320,
                                level, 0),
                  kKitUnsupported);
        EXPECT_EQ(f.alloc.allocations(), before_allocs);
        EXPECT_EQ(f.fitted(), before);
    }
}

TEST(LevelRunner, RefusedAllocationsAtEveryLevel) {
    // The first two allocations are the level's main buffers and the next ones the cutter's:
    // -3 and the face untouched. The step's own allocations follow: the level still answers 0.
    // Nothing leaks either way.
    for (int32_t level = 1; level <= 4; ++level) {
        PlacedFace f;
        const int base = f.alloc.outstanding();
        const int start = f.alloc.allocations();
        ASSERT_EQ(refineOnPatch(&f.image, f.face, f.loc->model96, f.loc->model128, f.loc->model192, f.loc->model320,
                                level, 0),
                  0);
        const int perRun = f.alloc.allocations() - start;
        int stepRefusals = 0;
        ASSERT_GE(perRun, 3) << level;
        for (int n = 1; n <= perRun; ++n) {
            placeInitialPose(f.face, f.loc->model96, 220, 0);
            placeShapeByPose(f.face->fitState);
            const auto before = f.fitted();
            f.alloc.failAt(n);
            const int32_t rc = refineOnPatch(&f.image, f.face, f.loc->model96, f.loc->model128, f.loc->model192,
                                             f.loc->model320, level, 0);
            f.alloc.failAt(0);
            if (n <= 2) {
                EXPECT_EQ(rc, kKitNoMemory) << level << " " << n;
            }
            EXPECT_TRUE(rc == kKitNoMemory || rc == kKitOk) << level << " " << n << " " << rc;
            if (rc == kKitNoMemory) {
                EXPECT_EQ(f.fitted(), before) << level << " " << n;
            }
            stepRefusals += rc == kKitOk;
            EXPECT_EQ(f.alloc.outstanding(), base) << level << " " << n;
        }
        EXPECT_GE(stepRefusals, 1) << level;  // every step allocates something of its own
    }
}

TEST(LevelRunner, CoarsePassRefusedBuffers) {
    PlacedFace f;
    const int base = f.alloc.outstanding();
    const auto before = f.fitted();
    for (int n = 1; n <= 2; ++n) {
        f.alloc.failAt(n);
        EXPECT_EQ(coarsePass(&f.image, f.face, f.loc->model96, 0), kKitNoMemory);
        f.alloc.failAt(0);
        EXPECT_EQ(f.fitted(), before);
        EXPECT_EQ(f.alloc.outstanding(), base);
    }
}

TEST(LevelRunner, AFaceThatCannotBeCutReportsTheCutterStatus) {
    // The 128-pixel level enlarges; a face far too small for the 192-pixel level cannot be cut.
    PlacedFace f;
    f.face->input.eye1X = 390, f.face->input.eye2X = 410;
    placeInitialPose(f.face, f.loc->model96, 220, 0);
    placeShapeByPose(f.face->fitState);
    const auto before = f.fitted();
    const int32_t rc = refineOnPatch(&f.image, f.face, nullptr, nullptr, f.loc->model192, nullptr, 3, 0);
    EXPECT_EQ(rc, kKitUnsupported);
    EXPECT_EQ(f.fitted(), before);
}

TEST(LevelRunner, NeutralStepsKeepThePlacedFace) {
    // Zero tables: the shape models with zero limits rebuild each level's mean face, aligned by
    // a similarity to where the points were. The placement scales x and y apart, so the first
    // rebuild moves points by a little (within 2% of the 200 px eye distance); after that the
    // levels hold the face within about a pixel (what the integer frames leave depends on the
    // mean face: up to 1.45 px along the contour with the shipped one).
    PlacedFace f;
    static const vmrk_test::NeutralModels neutral;
    neutral.install(f.loc);
    const auto placed = f.fitted();
    auto runLevels = [&] {
        EXPECT_EQ(coarsePass(&f.image, f.face, f.loc->model96, 0), 0);
        for (int32_t level = 2; level <= 4; ++level)
            EXPECT_EQ(refineOnPatch(&f.image, f.face, nullptr, f.loc->model128, f.loc->model192, f.loc->model320,
                                    level, 0),
                      0)
                << level;
    };
    runLevels();
    const auto once = f.fitted();
    for (int i = 0; i < 124; ++i) EXPECT_NEAR(once[size_t(i)], placed[size_t(i)], 4 * 1024) << i;
    runLevels();
    const auto twice = f.fitted();
    for (int i = 0; i < 124; ++i) EXPECT_NEAR(twice[size_t(i)], once[size_t(i)], 1536) << i;
    // The held face is the placed mean face, a frontal one: the pose estimate reads it as facing
    // the camera, to within the few degrees the trained coefficients are off on training faces.
    EXPECT_LE(std::abs(f.face->fitState->yawEstimate), 5);
    EXPECT_LE(std::abs(f.face->fitState->pitchEstimate), 5);
}
