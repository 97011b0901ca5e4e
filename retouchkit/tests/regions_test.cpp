/*
 * Checks how a mask is split into 8-connected regions of one pixel value, and how those regions
 * are then marked by area. A test draws its mask as text, labels it into the fixture's circular
 * list and reads the records back through regionsOf. The records come from a counting allocator
 * that reaches the labelling through Owner, so the teardown can tell a leak from a balanced run.
 * List and allocator are shared by all runs of a test, so one that labels again frees the list in
 * between. Random masks are compared with an independent flood fill.
 */
#include "retouchkit/regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit_test_support.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Handed to labelRegions as its first argument. The callee cannot know this local type by name, so
// the order of the fields is what lets it find the allocator; ops stays null throughout these
// tests.
struct Owner {
    const void* ops;
    RetouchAllocator* allocator;
};

// A mask drawn as text: '#' is the value 1, '.' is 0.
struct Mask {
    // img points into this buffer, so a copied Mask would still describe the original's pixels.
    std::vector<uint8_t> px;
    ImageDescriptor img;
    int w = 0, h = 0;
    explicit Mask(const std::vector<std::string>& rows) {
        // The width comes from the first row, so there must be at least one row and the rows must
        // be equally long: px is packed with no padding.
        h = int(rows.size());
        w = int(rows[0].size());
        for (const auto& r : rows)
            for (char c : r) px.push_back(c == '#' ? 1 : 0);
        // Taken after the loop because push_back may move the buffer that data() points to.
        img = {kFmtGrey, uint32_t(w), uint32_t(h), 0, {{w, 0, px.data()}, {}, {}, {}}};
    }
};

// Walks from the link after the head until it is back at the head, so an empty list gives an empty
// vector. The records still belong to the list and the pointers die with freeRegionList.
std::vector<MaskRegion*> regionsOf(RegionLink* list) {
    std::vector<MaskRegion*> v;
    for (RegionLink* l = list->next; l != list; l = l->next) v.push_back(regionOf(l));
    return v;
}

class KitRegions : public ::testing::Test {
protected:
    void SetUp() override { initRegionList(&list); }
    void TearDown() override {
        // Tests that have already emptied the list come through here too, so freeing has to leave
        // a valid empty list behind.
        freeRegionList(alloc.get(), &list);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
    // Declared before owner, whose initialiser calls alloc.get().
    CountingAllocator alloc;
    Owner owner{nullptr, alloc.get()};
    RegionLink list;
};

TEST_F(KitRegions, NoPixelOfTheValue) {
    Mask m({"....", "...."});
    EXPECT_EQ(labelRegions(&owner, &m.img, &list, nullptr, 1), kKitNothingDone);
    EXPECT_EQ(list.next, &list);
}

TEST_F(KitRegions, BadBoxes) {
    Mask m({"##", "##"});
    // A box is x0, y0, x1, y1 with both ends included. Here x0 = 1 lies past x1 = 0, which is an
    // argument error, whereas y0 past y1 below counts as nothing to do.
    const RegionBox noColumns = {1, 0, 0, 1};
    EXPECT_EQ(labelRegions(&owner, &m.img, &list, &noColumns, 1), kKitBadArgument);
    const RegionBox noRows = {0, 1, 1, 0};
    EXPECT_EQ(labelRegions(&owner, &m.img, &list, &noRows, 1), kKitNothingDone);
    EXPECT_EQ(list.next, &list);
}

// The pixels (0,0), (1,1) and (2,2) share corners but no edges, so joining by edges alone would
// give three regions of area 1.
TEST_F(KitRegions, CornerTouchingPixelsAreOneRegion) {
    Mask m({"#...", ".#..", "..#.", "...."});
    ASSERT_EQ(labelRegions(&owner, &m.img, &list, nullptr, 0x101), kKitOk);  // only the low byte counts
    auto rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0]->area, 3);
}

TEST_F(KitRegions, UShapeIsOneRegion) {
    Mask m({"#...#", "#...#", "#..##", "#####"});
    ASSERT_EQ(labelRegions(&owner, &m.img, &list, nullptr, 1), kKitOk);
    auto rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0]->area, 12);
    EXPECT_EQ(rs[0]->x0, 0);
    EXPECT_EQ(rs[0]->y0, 0);
    EXPECT_EQ(rs[0]->x1, 4);
    EXPECT_EQ(rs[0]->y1, 3);
    EXPECT_EQ(rs[0]->kept, 1);
    EXPECT_EQ(rs[0]->taken, 0);
    EXPECT_EQ(alloc.outstanding(), 3);  // the record, its map and its points: merged arms are freed
}

TEST_F(KitRegions, SinglePixelRegionAndItsMap) {
    Mask m({"...", ".#.", "..."});
    ASSERT_EQ(labelRegions(&owner, &m.img, &list, nullptr, 1), kKitOk);
    auto rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0]->area, 1);
    // points holds image coordinates, while map is indexed from the corner of the region's own
    // box: map[0] is pixel (1,1) here.
    EXPECT_EQ(rs[0]->points[0].x, 1);
    EXPECT_EQ(rs[0]->points[0].y, 1);
    EXPECT_EQ(rs[0]->map[0], 3);
}

TEST_F(KitRegions, MapMarksOwnOtherAndNeighbourPixels) {
    // Two regions whose boxes overlap: the diagonal one's box holds a pixel of the other.
    Mask m({"#..", ".#.", "#.#", "..."});
    ASSERT_EQ(labelRegions(&owner, &m.img, &list, nullptr, 1), kKitOk);
    auto rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 1u);  // all four pixels touch diagonally
    Mask m2({"##..#", "##...", "....."});
    freeRegionList(alloc.get(), &list);
    ASSERT_EQ(labelRegions(&owner, &m2.img, &list, nullptr, 1), kKitOk);
    rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 2u);
    // Regions are output in the order they finish: the single pixel at (4, 0) ends first.
    MaskRegion* square = rs[0]->area == 4 ? rs[0] : rs[1];
    EXPECT_EQ(square->x1, 1);
    EXPECT_EQ(std::vector<uint8_t>(square->map, square->map + 4), (std::vector<uint8_t>{3, 3, 3, 3}));
    // A box that holds another region's pixel and pixels of another value.
    Mask m3({"#.#", "#..", "##."});
    freeRegionList(alloc.get(), &list);
    ASSERT_EQ(labelRegions(&owner, &m3.img, &list, nullptr, 1), kKitOk);
    rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 2u);
    MaskRegion* big = rs[0]->area == 4 ? rs[0] : rs[1];
    ASSERT_EQ(big->area, 4);
    // Box 0..1 x 0..2: own pixels 3, (1,0) and (1,1) and (1,2)... (1,2) is own; (1,0), (1,1) are 0 next to
    // it.
    EXPECT_EQ(std::vector<uint8_t>(big->map, big->map + 6), (std::vector<uint8_t>{3, 2, 3, 2, 3, 3}));
    Mask m4({"#.#", "..#", "##."});
    freeRegionList(alloc.get(), &list);
    ASSERT_EQ(labelRegions(&owner, &m4.img, &list, nullptr, 1), kKitOk);
    rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 2u);
    MaskRegion* right = rs[0]->x0 == 1 ? rs[0] : rs[1];  // (2,0), (2,1), (1,2), (0,2) form one region
    MaskRegion* single = right == rs[0] ? rs[1] : rs[0];
    EXPECT_EQ(single->area, 1);
    EXPECT_EQ(right->area, 4);
}

TEST_F(KitRegions, BoxLabelsOnlyItsRowSegmentInImageCoordinates) {
    Mask m({"######", "######", "######", "##.###", "######"});
    const RegionBox box = {2, 3, 5, 3};
    ASSERT_EQ(labelRegions(&owner, &m.img, &list, &box, 1), kKitOk);
    auto rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0]->area, 3);
    EXPECT_EQ(rs[0]->x0, 3);
    EXPECT_EQ(rs[0]->x1, 5);
    EXPECT_EQ(rs[0]->y0, 3);
    EXPECT_EQ(rs[0]->y1, 3);
    // Compared as a set, so the order of the points does not matter. Column 2 is a gap in row 3,
    // which is why the region starts at 3 although the box starts at 2.
    std::set<std::pair<int, int>> pts;
    for (int i = 0; i < rs[0]->area; ++i) pts.insert({rs[0]->points[i].x, rs[0]->points[i].y});
    EXPECT_EQ(pts, (std::set<std::pair<int, int>>{{3, 3}, {4, 3}, {5, 3}}));
}

// Plain flood fill of the 8-connected components, for comparison.
std::set<std::set<std::pair<int, int>>> components(const Mask& m) {
    // Set when a pixel is pushed rather than when it is popped, so no pixel enters the stack
    // twice.
    std::vector<int> seen(m.px.size(), 0);
    std::set<std::set<std::pair<int, int>>> out;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            if (!m.px[y * m.w + x] || seen[y * m.w + x]) continue;
            std::set<std::pair<int, int>> comp;
            std::vector<std::pair<int, int>> stack = {{x, y}};
            seen[y * m.w + x] = 1;
            while (!stack.empty()) {
                auto [cx, cy] = stack.back();
                stack.pop_back();
                comp.insert({cx, cy});
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx, ny = cy + dy;
                        // Tested before indexing: nx = -1 would otherwise read the end of the row
                        // above.
                        if (nx < 0 || ny < 0 || nx >= m.w || ny >= m.h) continue;
                        if (m.px[ny * m.w + nx] && !seen[ny * m.w + nx]) {
                            seen[ny * m.w + nx] = 1;
                            stack.push_back({nx, ny});
                        }
                    }
            }
            out.insert(comp);
        }
    return out;
}

TEST_F(KitRegions, RandomMasksMatchAFloodFill) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 80; ++trial) {
        const int w = 1 + int(rng() % 24), h = 1 + int(rng() % 24);
        const int density = 20 + int(rng() % 60);
        std::vector<std::string> rows(h, std::string(w, '.'));
        for (auto& r : rows)
            for (char& c : r) c = int(rng() % 100) < density ? '#' : '.';
        Mask m(rows);
        const int32_t status = labelRegions(&owner, &m.img, &list, nullptr, 1);
        const auto expect = components(m);
        ASSERT_EQ(status, expect.empty() ? kKitNothingDone : kKitOk);
        std::set<std::set<std::pair<int, int>>> got;
        for (MaskRegion* r : regionsOf(&list)) {
            std::set<std::pair<int, int>> comp;
            for (int i = 0; i < r->area; ++i) comp.insert({r->points[i].x, r->points[i].y});
            // A set drops duplicates, so equal sizes prove that no point was listed twice.
            ASSERT_EQ(int(comp.size()), r->area);
            int minX = m.w, maxX = -1, minY = m.h, maxY = -1;
            for (auto [x, y] : comp) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
            EXPECT_EQ(r->x0, minX);
            EXPECT_EQ(r->x1, maxX);
            EXPECT_EQ(r->y0, minY);
            EXPECT_EQ(r->y1, maxY);
            EXPECT_EQ(r->points[0].x, r->lastX);  // the fill starts at the last pixel joined
            EXPECT_EQ(r->points[0].y, r->lastY);
            got.insert(comp);
        }
        ASSERT_EQ(got, expect) << "trial " << trial;
        freeRegionList(alloc.get(), &list);
        ASSERT_EQ(alloc.outstanding(), 0);
    }
}

TEST_F(KitRegions, EveryOutOfMemoryPathFreesTheWorkingRecords) {
    // Three arms merge in row 2 and row 4 adds two separate pairs, so a refusal can hit while
    // records merge or after some regions are finished.
    Mask m({"#.#.#", "#.#.#", "#####", ".....", "##.##"});
    int refusals = 0;
    // Refuses the n-th allocation of a run, with a larger n each time, until a run needs fewer
    // than n and succeeds.
    for (int n = 1; n < 100; ++n) {
        alloc.failAt(n);
        const int32_t status = labelRegions(&owner, &m.img, &list, nullptr, 1);
        freeRegionList(alloc.get(), &list);  // what was finished before the failure is the caller's
        ASSERT_EQ(alloc.outstanding(), 0) << n;
        if (status != kKitNoMemory) {
            EXPECT_EQ(status, kKitOk);
            break;
        }
        ++refusals;
    }
    // The last refusal is still armed, as the successful run did not reach it.
    alloc.failAt(0);
    EXPECT_GT(refusals, 5);
}

TEST_F(KitRegions, AreaFilter) {
    Mask m({"###.#.##", "###...##", "........", "#......."});  // areas 6, 1, 4, 1
    ASSERT_EQ(labelRegions(&owner, &m.img, &list, nullptr, 1), kKitOk);
    auto rs = regionsOf(&list);
    ASSERT_EQ(rs.size(), 4u);
    // The limit is strict: area 6 does not pass a limit of 6. With no region above it, the flags
    // are left alone.
    EXPECT_EQ(filterRegionsByArea(&list, 6), kKitNothingDone);  // not even the largest is above
    for (MaskRegion* r : rs) {
        EXPECT_EQ(r->kept, 1);
        EXPECT_EQ(r->taken, 0);
    }
    // Now areas 6 and 4 are taken and the two single pixels lose their kept mark.
    EXPECT_EQ(filterRegionsByArea(&list, 3), kKitOk);
    for (MaskRegion* r : rs) {
        EXPECT_EQ(r->taken, r->area > 3 ? 1 : 0) << r->area;
        EXPECT_EQ(r->kept, r->area > 3 ? 1 : 0) << r->area;
    }
    for (MaskRegion* r : rs) r->kept = 1, r->taken = 0;
    EXPECT_EQ(filterRegionsByArea(&list, 0), kKitOk);
    for (MaskRegion* r : rs) EXPECT_EQ(r->taken, 1);
    RegionLink empty;
    initRegionList(&empty);
    // An empty list is success, unlike a list in which no region passes.
    EXPECT_EQ(filterRegionsByArea(&empty, 0), kKitOk);
}

}  // namespace
