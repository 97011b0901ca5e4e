// Rows of windows walk side by side (eight or sixteen neighbouring windows a column step apart,
// read from the integral split by column); every window must get exactly what its own walk
// gives, for every shipped cascade, symmetry, scale and step, strict and tolerant, whichever
// windows of the group take part; and whole detections must come out the same on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cascade_model.h"
#include "regression_fixtures.h"
#include "scene_fixtures.h"
#include "support_counting_allocator.h"
#include "walk_fixtures.h"
#include "walk_plans.h"

namespace {

using namespace vmfd;

// Puts the walk path and the plane limit back when a test ends, however it ends.
struct PathGuard {
    int saved = plannedBatchPath();
    ~PathGuard() {
        setPlannedBatchPath(saved);
        setLanePlaneLimit(0);
        setRowTestChecks(false);
    }
};

using fdwalk::areaFactorOf;
using fdwalk::Integral;
using fdwalk::modelSizeOf;

std::vector<const CascadeModel*> faceCascades() { return fdwalk::shippedCascades(false); }

// The side-by-side paths this processor has: 1 (AVX2 gathers), 2 (AVX-512 register lookups).
std::vector<int> lanePaths() {
    PathGuard guard;
    std::vector<int> paths;
    for (const int path : {1, 2}) {
        setPlannedBatchPath(path);
        if (plannedBatchPath() == path) paths.push_back(path);
    }
    return paths;
}

// The integral split for rows of windows `step` columns apart whose first window's origin is
// column xStart - 1, over rows 5 .. height - 5; `store` holds the planes.
LanePlanes splitRows(const Integral& im, int32_t step, int32_t xStart, std::vector<uint32_t>& store) {
    store.assign(lanePlaneEntries(im.height - 10, im.width, step) + 16, 0);
    LanePlanes planes{};
    planes.data = store.data();
    planes.step = step;
    planes.firstRow = 5;
    planes.rows = im.height - 10;
    planes.rowLength = im.width;
    planes.columnBase = xStart - 1;
    fillLanePlanes(planes, im.sum.data());
    return planes;
}

TEST(LaneWalks, WindowsSideBySideGiveTheirOwnWalks) {
    const std::vector<int> paths = lanePaths();
    if (paths.empty()) GTEST_SKIP() << "no AVX2 on this processor: windows walk one by one";
    PathGuard guard;
    for (const int path : paths) {
        SCOPED_TRACE("path " + std::to_string(path));
        setPlannedBatchPath(path);
        const int width = plannedLaneWidth();
        const Integral im(420, 300, 11);
        const std::vector<const CascadeModel*> cascades = faceCascades();
        ASSERT_FALSE(cascades.empty());
        auto cache = std::make_unique<WalkPlanCache>();
        clearWalkPlans(*cache);
        auto layout = std::make_unique<LaneLayout>();
        struct Mode {
            int32_t tolerance, roll;
        } modes[] = {{0, 0}, {70, 0}, {127, 30}, {100, 90}};
        const int32_t steps[] = {2, 3, 5, 8, 13};
        // Sixteen-lane walks take the upper byte too.
        const unsigned memberSets[] = {0xFFFFu, 0x8001u, 0x0180u, 0x5AA5u, 0xC33Cu, 0x817Eu};
        std::mt19937 rng(17);
        size_t windows = 0, passed = 0, mismatches = 0;
        for (const Mode& m : modes)
            for (const int32_t step : steps)
                for (const CascadeModel* cascade : cascades) {
                    const int P = modelSizeOf(*cascade);
                    const int t = static_cast<int>(rng() % kSymmetryCount);
                    const int32_t scale = 1024 + static_cast<int32_t>(rng() % 2500);
                    const int n = (scale * P) >> 10;
                    WalkPlan* plan = findWalkPlan(*cache, *cascade, &kEvaluatorTables[t], scale, P, im.width);
                    ASSERT_NE(plan, nullptr);
                    // The row's first window somewhere inside, the planes over rows 5 .. height - 5.
                    const int32_t xStart = 6 + static_cast<int32_t>(rng() % 20);
                    std::vector<uint32_t> store;
                    const LanePlanes planes = splitRows(im, step, xStart, store);
                    layout->cascade = cascade;
                    layout->table = &kEvaluatorTables[t];
                    layout->ready = 0;
                    const int32_t positions = (im.width - 6 - n - xStart) / step;
                    for (int round = 0; round < 3; ++round) {
                        const int32_t y =
                            6 + static_cast<int32_t>(rng() % static_cast<unsigned>(im.height - n - 12));
                        for (int32_t first = 0; first + width <= positions; first += width) {
                            const unsigned members =
                                memberSets[(first / width + round) % 6] & ((1u << width) - 1u);
                            alignas(64) int32_t bases[kMaxLanes], contrasts[kMaxLanes], out[kMaxLanes],
                                gathered[kMaxLanes];
                            for (int l = 0; l < width; ++l) {
                                bases[l] = (y - 1) * im.width + (xStart + (first + l) * step - 1);
                                contrasts[l] = 14 + static_cast<int32_t>(rng() % 300);
                                out[l] = gathered[l] = 12345;
                            }
                            runPlannedLanes(*plan, layout.get(), planes, y - 1, first, width, members,
                                            im.sum.data(), bases, contrasts, areaFactorOf(scale), m.tolerance,
                                            m.roll, out);
                            // Without a split integral (wide column steps) the corners are gathered.
                            runPlannedLanes(*plan, nullptr, LanePlanes{}, y - 1, first, width, members,
                                            im.sum.data(), bases, contrasts, areaFactorOf(scale), m.tolerance,
                                            m.roll, gathered);
                            for (int l = 0; l < width; ++l) {
                                if (!(members >> l & 1u)) {
                                    EXPECT_EQ(out[l], 12345) << "a window outside the members was written";
                                    EXPECT_EQ(gathered[l], 12345)
                                        << "a window outside the members was written";
                                    continue;
                                }
                                const int expected =
                                    runPlannedCascade(*plan, im.sum.data() + bases[l], contrasts[l],
                                                      areaFactorOf(scale), m.tolerance, m.roll);
                                ++windows;
                                passed += expected >= 0 ? 1 : 0;
                                if (gathered[l] != expected && ++mismatches <= 10)
                                    ADD_FAILURE() << "without planes: tolerance " << m.tolerance << " roll "
                                                  << m.roll << " step " << step << " scale " << scale << ": "
                                                  << gathered[l] << " != " << expected;
                                if (out[l] != expected && ++mismatches <= 10) {
                                    ADD_FAILURE() << "tolerance " << m.tolerance << " roll " << m.roll
                                                  << " step " << step << " table " << t << " scale " << scale
                                                  << " window " << first + l << " of row " << y << ": "
                                                  << out[l] << " != " << expected;
                                }
                            }
                        }
                    }
                }
        EXPECT_EQ(mismatches, 0u) << "of " << windows;
        EXPECT_GT(windows, 10000u);
        // The tolerant walks carry some windows through every classifier (the block patterns too).
        EXPECT_GT(passed, 0u) << "of " << windows;
    }
}

// Windows over 704 pixels bin their sums in 64 bits, which the side-by-side steps do not: every
// lane walk of such windows, on planes, gathered or paired, gives each its own walk.
TEST(LaneWalks, WideWindowsGetTheirOwnWalks) {
    PathGuard guard;
    const Integral im(1100, 860, 19);
    const std::vector<const CascadeModel*> cascades = faceCascades();
    auto cache = std::make_unique<WalkPlanCache>();
    clearWalkPlans(*cache);
    auto layout = std::make_unique<LaneLayout>();
    const int32_t step = 3, xStart = 8, scale = 36000;
    std::vector<uint32_t> store;
    const LanePlanes planes = splitRows(im, step, xStart, store);
    std::mt19937 rng(29);
    size_t walks = 0, passed = 0;
    // Rounds enough for the narrowest lanes too: the walks that carry a window through every
    // classifier are few among random windows, and eight lanes a walk see half of what sixteen see.
    constexpr int kRounds = 8;
    for (const int path : lanePaths()) {
        setPlannedBatchPath(path);
        const int width = plannedLaneWidth();
        for (int round = 0; round < kRounds; ++round) {
            for (const CascadeModel* cascade : cascades) {
                const int P = modelSizeOf(*cascade);
                const int n = (scale * P) >> 10;
                const int t = static_cast<int>(rng() % kSymmetryCount);
                WalkPlan* plan = findWalkPlan(*cache, *cascade, &kEvaluatorTables[t], scale, P, im.width);
                ASSERT_NE(plan, nullptr);
                layout->cascade = cascade;
                layout->table = &kEvaluatorTables[t];
                layout->ready = 0;
                const int32_t y = 6 + static_cast<int32_t>(rng() % static_cast<unsigned>(im.height - n - 12));
                const int32_t first = static_cast<int32_t>(rng() % 40);
                alignas(64) int32_t bases[kMaxLanes], contrasts[kMaxLanes], index[kMaxLanes];
                for (int l = 0; l < kMaxLanes; ++l) {
                    bases[l] = (y - 1) * im.width + (xStart + (first + l) * step - 1);
                    contrasts[l] = 14 + static_cast<int32_t>(rng() % 300);
                    index[l] = l;
                }
                const unsigned members = (1u << width) - 1u;
                alignas(64) int32_t onPlanes[kMaxLanes], gathered[kMaxLanes], paired[kMaxLanes];
                const int32_t area = areaFactorOf(scale);
                const int32_t tolerance = (t & 1) ? 127 : 0;
                runPlannedLanes(*plan, layout.get(), planes, y - 1, first, width, members, im.sum.data(), bases,
                                contrasts, area, tolerance, 0, onPlanes);
                runPlannedLanes(*plan, nullptr, LanePlanes{}, y - 1, first, width, members, im.sum.data(), bases,
                                contrasts, area, tolerance, 0, gathered);
                if (width == kMaxLanes)
                    runPlannedLanePair(*plan, layout.get(), planes, y - 1, first, first + kMaxLanes, index,
                                       0xFFFFu, im.sum.data(), bases, contrasts, area, tolerance, 0, paired);
                for (int l = 0; l < width; ++l) {
                    const int expected =
                        runPlannedCascade(*plan, im.sum.data() + bases[l], contrasts[l], area, tolerance, 0);
                    EXPECT_EQ(onPlanes[l], expected) << "path " << path << " lane " << l;
                    EXPECT_EQ(gathered[l], expected) << "path " << path << " lane " << l << ", gathered";
                    if (width == kMaxLanes) EXPECT_EQ(paired[l], expected) << "lane " << l << ", paired";
                    ++walks;
                    passed += expected >= 0 ? 1 : 0;
                }
            }
        }
    }
    if (walks == 0) GTEST_SKIP() << "no AVX2 on this processor: windows walk one by one";
    EXPECT_GT(passed, 0u) << "of " << walks;
}

TEST(LaneWalks, PlanesHoldEveryColumnOfItsPhase) {
    const Integral im(37, 9, 2);
    struct Case {
        int32_t step, firstRow, rows, columnBase;
    } cases[] = {{1, 0, 9, 0}, {2, 1, 7, 3}, {3, 0, 9, 5}, {7, 2, 5, 1}, {16, 0, 9, 0}};
    for (const Case& c : cases) {
        std::vector<uint32_t> store(lanePlaneEntries(c.rows, im.width, c.step), 0xDEADBEEFu);
        LanePlanes planes{};
        planes.data = store.data();
        planes.step = c.step;
        planes.firstRow = c.firstRow;
        planes.rows = c.rows;
        planes.rowLength = im.width;
        planes.columnBase = c.columnBase;
        fillLanePlanes(planes, im.sum.data());
        ASSERT_EQ(static_cast<uint64_t>(planes.planeSize) * c.step, store.size()) << "step " << c.step;
        for (int32_t r = 0; r < c.step; ++r)
            for (int32_t y = 0; y < c.rows; ++y)
                for (int32_t m = 0; m < planes.stride; ++m) {
                    const int32_t x = r + m * c.step;
                    const uint32_t want = x < im.width ? im.sum[static_cast<size_t>(c.firstRow + y) * im.width + x] : 0u;
                    const uint32_t got = store[static_cast<size_t>(r) * planes.planeSize +
                                               static_cast<size_t>(y) * planes.stride + m];
                    if (got != want) {
                        ADD_FAILURE() << "step " << c.step << " phase " << r << " row " << y << " entry " << m;
                        return;
                    }
                }
    }
}

// A band of rows split for a scan row must hold every integral row its windows read, lie
// inside the built rows, and be kept while it still holds them (each row split about once).
TEST(LaneWalks, BandsHoldTheRowsTheirWindowsRead) {
    struct Case {
        int32_t builtFirst, builtRows, bandRows, side, rowStep;
    } cases[] = {{0, 300, 57, 14, 5}, {0, 300, 57, 28, 3}, {12, 240, 134, 56, 5},
                 {3, 100, 40, 19, 1}, {0, 5657, 3900, 1949, 100}, {7, 50, 50, 24, 2}};
    for (const Case& c : cases) {
        LanePlanes planes{};
        planes.rows = c.bandRows;
        planes.firstRow = INT32_MIN;
        const int32_t builtEnd = c.builtFirst + c.builtRows;
        int splits = 0, walkedRows = 0;
        for (int32_t top = c.builtFirst - 3; top + c.side < builtEnd + 3; top += c.rowStep) {
            const int32_t bottom = top + c.side;
            const int32_t first = laneBandStart(planes, top, bottom, c.builtFirst, builtEnd);
            if (first != INT32_MIN) {
                planes.firstRow = first;
                ++splits;
            }
            if (top < c.builtFirst || bottom >= builtEnd) continue;  // no window of the row is walked
            ++walkedRows;
            ASSERT_NE(planes.firstRow, INT32_MIN) << "side " << c.side << " top " << top;
            EXPECT_GE(top, planes.firstRow) << "side " << c.side << " top " << top;
            EXPECT_LT(bottom, planes.firstRow + planes.rows) << "side " << c.side << " top " << top;
            EXPECT_GE(planes.firstRow, c.builtFirst) << "side " << c.side << " top " << top;
            EXPECT_LE(planes.firstRow + planes.rows, builtEnd) << "side " << c.side << " top " << top;
        }
        EXPECT_GT(walkedRows, 0);
        // Each split moves the band on by at least its rows less a window's height.
        const int32_t advance = c.bandRows - c.side - c.rowStep;
        EXPECT_LE(splits, 1 + (c.builtRows + advance - 1) / std::max(advance, 1)) << "side " << c.side;
    }
}

// ---- whole detections on both paths ----

using fdfixtures::fixturePath;
using fdfixtures::Grey;
using fdfixtures::readPgm;

using fdscene::detect;
using fdscene::scene;

TEST(LaneWalks, DetectionsAreTheSameWindowByWindowAndSideBySide) {
    const std::vector<int> paths = lanePaths();
    if (paths.empty()) GTEST_SKIP() << "no AVX2 on this processor: windows walk one by one";
    PathGuard guard;
    const Grey g = scene(480, 300);
    // The kit's twelve rolls with both turned views, and the default still-mode list.
    static const int16_t kitAngles[] = {0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, kAngleListEnd};
    struct Case {
        const char* name;
        uint32_t format, flags;
        const int16_t* angles;
    } cases[] = {{"grey, kit set-up", 1, 0x822, kitAngles},
                 {"colour, kit set-up", 3, 0x822, kitAngles},
                 {"colour, default angles", 3, 0x802, nullptr},
                 {"grey, default angles", 1, 0x802, nullptr}};
    size_t faces = 0;
    // Every first test taken from a row walk is made again window by window: a wrong one may
    // not change what is found, but it must not happen.
    setRowTestChecks(true);
    for (const Case& c : cases) {
        setPlannedBatchPath(0);
        const std::string single = detect(g, c.format, c.flags, c.angles);
        for (const int path : paths) {
            setPlannedBatchPath(path);
            const std::string lanes = detect(g, c.format, c.flags, c.angles);
            EXPECT_EQ(lanes, single) << c.name << ", path " << path;
            // Planes of a band of rows at a time, split again as the scan moves down (as on
            // photos too large to split whole): small bands for the small windows, none for the
            // large.
            for (const uint64_t limit : {30000u, 70000u}) {
                setLanePlaneLimit(limit);
                EXPECT_EQ(detect(g, c.format, c.flags, c.angles), single)
                    << c.name << ", path " << path << ", bands under " << limit;
            }
            setLanePlaneLimit(0);
        }
        std::istringstream lines(single);
        std::string line;
        while (std::getline(lines, line)) faces += line.rfind("status", 0) == 0 || line == "no scanner" ? 0 : 1;
    }
    EXPECT_GT(faces, 0u) << "the scene should hold faces the detector finds";
    // The split integral is kept from pass to pass of one picture (on a small one every pass
    // splits at the same step); a scanner that detected in another picture of the same size
    // first, its buffers back at the same addresses, must not walk that picture's planes.
    Grey crop;
    crop.width = crop.height = 112;
    crop.pixels.resize(static_cast<size_t>(crop.width) * crop.height);
    Grey upsideDown = crop;
    for (int y = 0; y < crop.height; ++y)
        for (int x = 0; x < crop.width; ++x) {
            const uint8_t v = g.pixels[static_cast<size_t>(120 + y) * g.width + 180 + x];
            crop.pixels[static_cast<size_t>(y) * crop.width + x] = v;
            upsideDown.pixels[static_cast<size_t>(crop.height - 1 - y) * crop.width + x] = v;
        }
    for (const int path : paths) {
        setPlannedBatchPath(path);
        const std::string alone = detect(crop, 3, 0x822, kitAngles);
        EXPECT_NE(alone.find('\n'), alone.size() - 1) << "the crop should hold a face the detector finds";
        EXPECT_EQ(detect(crop, 3, 0x822, kitAngles, &upsideDown), alone) << "path " << path;
    }
    EXPECT_GT(rowTestsChecked(), 0u);
    EXPECT_EQ(rowTestMismatches(), 0u) << "of " << rowTestsChecked() << " first tests taken from row walks";
}

}  // namespace
