// Descriptor window search: grid size, sampled columns, the best block and the best non-zero
// cell, windows at the patch edges and every block refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/level_fits.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

std::vector<uint8_t> randomPatch(uint32_t seed, int32_t side = 96) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(size_t(side) * size_t(side));
    for (auto& v : p) v = uint8_t(rng() % 256);
    return p;
}

std::vector<int32_t> randomWeights(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> w(72);
    for (auto& v : w) v = int32_t(rng() % 4001) - 2000;
    return w;
}

// Ramp along x: every window has the same descriptor, so every sampled cell the same response.
std::vector<uint8_t> rampPatch() {
    std::vector<uint8_t> p(96 * 96);
    for (int32_t y = 0; y < 96; ++y)
        for (int32_t x = 0; x < 96; ++x) p[size_t(y * 96 + x)] = uint8_t(20 + 2 * x);
    return p;
}

}  // namespace

TEST(KitLocatorWindowSearch, MovesFollowTheSampledColumnsOfTheWindow) {
    struct Case {
        int32_t wx, wy;
        uint32_t gridBytes;
        std::set<int32_t> xMoves, yMoves;  // pixels, when the point moves
    } cases[] = {
        {1024, 1024, 3 * 3 * 4, {-1, 1}, {-1, 0, 1}},
        {3072, 2048, 7 * 5 * 4, {-3, -1, 1, 3}, {-2, -1, 0, 1, 2}},
        {2048, 1024, 5 * 3 * 4, {-2, 0, 2}, {-1, 0, 1}},
        {7168, 1024, 15 * 3 * 4, {-7, -5, -3, -1, 1, 3, 5, 7}, {-1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.wx << " x " << c.wy);
        std::set<int32_t> seenX;
        int moved = 0;
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            CountingAllocator alloc;
            const auto patch = randomPatch(seed);
            const auto w = randomWeights(seed + 100);
            int32_t p[2] = {int32_t(30 + seed) * 1024 + 512, int32_t(40 + seed % 7) * 1024 + 100};
            const int32_t before[2] = {p[0], p[1]};
            searchLandmarkByDescriptor(alloc.get(), patch.data(), p, w.data(), packSearchWindow(c.wx, c.wy),
                                       int32_t(seed & 1));
            EXPECT_EQ(alloc.sizes().front(), c.gridBytes);
            EXPECT_EQ(alloc.outstanding(), 0);
            const int32_t dx = p[0] - before[0], dy = p[1] - before[1];
            if (dx == 0 && dy == 0) continue;
            ++moved;
            ASSERT_EQ(dx % 1024, 0);
            ASSERT_EQ(dy % 1024, 0);
            EXPECT_TRUE(c.xMoves.count(dx / 1024)) << dx;
            EXPECT_TRUE(c.yMoves.count(dy / 1024)) << dy;
            seenX.insert(dx / 1024);
        }
        EXPECT_GT(moved, 20);
        EXPECT_GE(seenX.size(), 2u);
    }
}

TEST(KitLocatorWindowSearch, ZeroResponseIsNeverChosen) {
    // Flat patch but a bright column 7 pixels right of the point: only the candidate one pixel
    // right sees it. The other sampled cells respond exactly 0 (better than any positive value)
    // and are passed over; of the three equal right cells the first row wins.
    std::vector<uint8_t> patch(96 * 96, 80);
    for (int32_t y = 0; y < 96; ++y) patch[size_t(y * 96 + 47)] = 200;
    std::vector<int32_t> w(72, 3000);
    CountingAllocator alloc;
    int32_t p[2] = {40 * 1024, 48 * 1024};
    searchLandmarkByDescriptor(alloc.get(), patch.data(), p, w.data(), packSearchWindow(1024, 1024), 1);
    EXPECT_EQ(p[0], 41 * 1024);
    EXPECT_EQ(p[1], 47 * 1024);

    // A flat patch gives zeros everywhere: the point stays.
    std::vector<uint8_t> flat(96 * 96, 80);
    int32_t q[2] = {40 * 1024 + 7, 48 * 1024 + 9};
    searchLandmarkByDescriptor(alloc.get(), flat.data(), q, w.data(), packSearchWindow(3072, 2048), 0);
    EXPECT_EQ(q[0], 40 * 1024 + 7);
    EXPECT_EQ(q[1], 48 * 1024 + 9);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitLocatorWindowSearch, EqualBlocksAndCellsGoToTheFirst) {
    // Every sampled cell responds the same: the first block (column 0, row 0) and in it the
    // first cell win.
    const auto patch = rampPatch();
    struct Case {
        int32_t wx, wy, weight;
    } cases[] = {{3072, 2048, -1024}, {1024, 1024, -500}, {2048, 3072, -7}};
    for (const Case& c : cases) {
        std::vector<int32_t> w(72, c.weight);
        CountingAllocator alloc;
        int32_t p[2] = {48 * 1024, 48 * 1024};
        searchLandmarkByDescriptor(alloc.get(), patch.data(), p, w.data(), packSearchWindow(c.wx, c.wy), 1);
        EXPECT_EQ(p[0], 48 * 1024 - c.wx) << c.wx;
        EXPECT_EQ(p[1], 48 * 1024 - c.wy) << c.wy;
    }
    // Positive responses: the sum of a block with three zero cells is still the same for all
    // blocks, so again the first block; its first non-zero cell wins.
    std::vector<int32_t> w(72, 1024);
    CountingAllocator alloc;
    int32_t p[2] = {48 * 1024, 48 * 1024};
    searchLandmarkByDescriptor(alloc.get(), patch.data(), p, w.data(), packSearchWindow(3072, 2048), 1);
    EXPECT_EQ(p[0], 48 * 1024 - 3072);
    EXPECT_EQ(p[1], 48 * 1024 - 2048);
}

TEST(KitLocatorWindowSearch, CandidatesAtTheEdgesReadInsideThePatch) {
    // Points at and beyond the patch edges: the clamping cutter keeps every window inside
    // (the sanitizer build checks the reads).
    const auto patch = randomPatch(5);
    const auto w = randomWeights(6);
    const int32_t at[][2] = {{2, 2}, {93, 93}, {0, 95}, {95, 0}, {-4, 50}, {50, 100}};
    for (const auto& a : at) {
        CountingAllocator alloc;
        int32_t p[2] = {a[0] * 1024, a[1] * 1024};
        searchLandmarkByDescriptor(alloc.get(), patch.data(), p, w.data(), packSearchWindow(7168, 3072), 0);
        EXPECT_LE(std::abs(p[0] - a[0] * 1024), 7168);
        EXPECT_LE(std::abs(p[1] - a[1] * 1024), 3072);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    // The 192 level image with its own stride.
    const auto big = randomPatch(8, 192);
    const int32_t corners[][2] = {{0, 0}, {191, 0}, {0, 191}, {191, 191}};
    for (const auto& a : corners) {
        CountingAllocator alloc;
        int32_t p[2] = {a[0] * 1024, a[1] * 1024};
        searchLandmarkInImage(alloc.get(), big.data(), 192, 192, p, w.data(), 5120, 1024, 1);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(KitLocatorWindowSearch, WindowsBelowOnePixelStayInTheirGrid) {
    const auto patch = randomPatch(9);
    const auto w = randomWeights(10);
    const int32_t windows[][2] = {{0, 0}, {512, 1024}, {1024, 0}, {0, 2048}, {-1024, 1024}};
    for (const auto& win : windows) {
        CountingAllocator alloc;
        int32_t p[2] = {48 * 1024, 48 * 1024};
        searchLandmarkByDescriptor(alloc.get(), patch.data(), p, w.data(), packSearchWindow(win[0], win[1]), 1);
        EXPECT_LE(std::abs(p[0] - 48 * 1024), std::max(win[0], 0));
        EXPECT_LE(std::abs(p[1] - 48 * 1024), std::max(win[1], 0));
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(KitLocatorWindowSearch, AnyRefusedBlockLeavesThePointAndNothingAllocated) {
    const auto patch = randomPatch(11);
    const auto w = randomWeights(12);
    for (int n = 1; n <= 3; ++n) {
        CountingAllocator alloc;
        alloc.failAt(n);
        int32_t p[2] = {40 * 1024 + 3, 50 * 1024 + 5};
        searchLandmarkByDescriptor(alloc.get(), patch.data(), p, w.data(), packSearchWindow(3072, 2048), 1);
        EXPECT_EQ(p[0], 40 * 1024 + 3) << n;
        EXPECT_EQ(p[1], 50 * 1024 + 5) << n;
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(KitLocatorWindowSearch, BlockAndCellTiesGoToTheSmallerColumnThenTheSmallerRow) {
    // An 11 x 5 grid (+-5 pixels by +-2). Blocks (column 0, row 1) and (column 2, row 0) tie
    // for the best sum (v + w), block (0, 0) holds only v: visiting columns outermost takes
    // (0, 1), whose best cell is w at (0, 3); visiting rows outermost would take (2, 0) with
    // its w at (4, 0).
    const int32_t C = 11, R = 5, v = -50, w = -80;
    std::vector<int32_t> grid(size_t(C * R), 0);
    auto cell = [&](int32_t c, int32_t r) -> int32_t& { return grid[size_t(r * C + c)]; };
    cell(2, 1) = v;
    cell(0, 3) = w;
    cell(4, 0) = w;
    int32_t col = -7, row = -7;
    EXPECT_TRUE(pickSearchCell(grid.data(), C, R, &col, &row));
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 3);

    struct Case {
        std::vector<int32_t> values;  // 3 x 3 grid, row-major
        int32_t col, row;
        bool found;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, -1, false},     // all zero: no cell
        {{5, 0, 5, 0, 0, 0, 5, 0, 5}, 0, 0, true},        // equal cells: first column, first row
        {{0, 0, 4, 0, 0, 0, 4, 0, 0}, 0, 2, true},        // columns outermost: (0, 2) before (2, 0)
        {{0, 0, 0, 0, 0, -1, 0, 0, 0}, 2, 1, true},
        {{999999, 0, 0, 0, 0, 0, 0, 0, 1000000}, 0, 0, true},  // 1000000 itself never qualifies
        {{1000000, 0, 0, 0, 0, 0, 0, 0, 0}, -1, -1, false},
    };
    for (const Case& c : cases) {
        int32_t cc = -7, rr = -7;
        EXPECT_EQ(pickSearchCell(c.values.data(), 3, 3, &cc, &rr), c.found);
        EXPECT_EQ(cc, c.col);
        EXPECT_EQ(rr, c.row);
    }

    // Block sums of 1000000 or more never replace the start: block (0, 0) is used, and in it
    // the smallest non-zero cell.
    std::vector<int32_t> big(size_t(5 * 3), 0);
    big[0] = 500000, big[2] = 600000, big[4] = 500000;  // row 0, columns 0, 2 and 4
    EXPECT_TRUE(pickSearchCell(big.data(), 5, 3, &col, &row));
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 0);
}
