/*
 * Checks the kit's plane filters and region copy against small pictures whose results can be
 * worked out by hand or recomputed plainly. The box mean works in place, so its tests save or
 * compute what they expect before calling it, then compare the whole plane. That also catches
 * writes outside the region. Allocating calls go through a CountingAllocator, which can be told to
 * fail and whose outstanding count shows whether memory was given back. Refused or failed filter
 * calls must also leave the pixels as they were.
 */
#include "retouchkit/filters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/images.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// A kit object head, so the filters find their allocator the way they do on a core.
struct Owner {
    // The tests leave this null and fill in only the allocator. It stays first so that the
    // allocator keeps its place in the head.
    const void* ops;
    RetouchAllocator* allocator;
};

// A grey plane with its own pixels. img points into px, so px must not be resized after
// construction, and a copied Grey would have an img that still points at the original's pixels.
struct Grey {
    std::vector<uint8_t> px;
    ImageDescriptor img;
    Grey(uint32_t w, uint32_t h, uint8_t value = 0) : px(size_t(w) * h, value) {
        // The row step equals the width, so rows follow each other without padding; at() and the
        // reference rely on that.
        img = {kFmtGrey, w, h, 0, {{int32_t(w), 0, px.data()}, {}, {}, {}}};
    }
    uint8_t& at(int x, int y) { return px[size_t(y) * img.width + x]; }
};

// The filter's result computed plainly from an untouched copy: window mean with the three
// arithmetic cases (full, cut only vertically, cut horizontally).
std::vector<uint8_t> referenceBoxMean(const std::vector<uint8_t>& src, int W, int H, KitRect r,
                                      uint32_t window) {
    // Starting from a copy leaves pixels outside r at their source values, so comparing whole
    // planes also proves that the filter wrote nothing there.
    std::vector<uint8_t> out = src;
    // An even window becomes the next odd one, so it has a centre pixel: 4 gives n 5 and half 2.
    const int n = int(window | 1u), half = n >> 1;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) {
            // The ends are exclusive and clipped to the image, not to the region, so pixels
            // outside r still count in the means along its border.
            const int x0 = std::max(0, x - half), x1 = std::min(W, x + half + 1);
            const int y0 = std::max(0, y - half), y1 = std::min(H, y + half + 1);
            uint32_t s = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) s += src[size_t(yy) * W + xx];
            // The clipped size picks the arithmetic. The three cases round differently, so they
            // can't be merged into one division. For n 5, a full window multiplies by 2^20 / 25
            // rounded to nearest, 41943. Three rows of five multiply by 2^20 / 15 rounded down,
            // 69905. A window short of columns divides exactly, whatever its row count.
            const uint32_t cols = uint32_t(x1 - x0), rows = uint32_t(y1 - y0);
            uint32_t v;
            if (cols == uint32_t(n) && rows == uint32_t(n))
                v = (s * ((((1u << 21) / (n * n)) + 1) >> 1)) >> 20;
            else if (cols == uint32_t(n))
                v = (s * ((1u << 20) / (n * rows))) >> 20;
            else
                v = s / (cols * rows);
            out[size_t(y) * W + x] = uint8_t(v);
        }
    return out;
}

TEST(KitRegionIntegralImage, SumsOfARegion) {
    Grey g(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) g.at(x, y) = uint8_t(10 * y + x);
    // The table has one more row and column than the region, so a 2 x 2 region fills 3 x 3
    // entries.
    const KitRect r = {1, 1, 2, 2};  // values 11 12 / 21 22
    uint32_t out[9];
    // Filling with ones shows that the function itself writes the zero first row and column.
    std::memset(out, 0xFF, sizeof out);
    regionIntegralImage(4, g.px.data(), &r, out);
    // Each entry sums the region's pixels above and to the left of it: 23 is 11 + 12, 32 is 11 +
    // 21, and 66 is all four.
    const uint32_t expect[9] = {0, 0, 0, 0, 11, 23, 0, 32, 66};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expect[i]) << i;
}

TEST(KitBoxMeanFilter, SmallWindowsChangeNothing) {
    CountingAllocator alloc;
    Owner owner = {nullptr, alloc.get()};
    Grey g(9, 9);
    // The step of 37 makes neighbours differ, so a blur would show.
    for (size_t i = 0; i < g.px.size(); ++i) g.px[i] = uint8_t(i * 37);
    const std::vector<uint8_t> before = g.px;
    EXPECT_EQ(boxMeanFilter(&owner, &g.img, nullptr, 0), kKitOk);
    EXPECT_EQ(boxMeanFilter(&owner, &g.img, nullptr, 1), kKitOk);
    EXPECT_EQ(g.px, before);
    // Windows 0 and 1 both mean a single pixel, so the filter must return before it asks for
    // working memory.
    EXPECT_EQ(alloc.allocations(), 0);
}

// On a constant image the true mean is the constant itself, so any difference comes from the
// fixed-point reciprocals. With window 5 at y 0, 15 pixels of 255 sum to 3825, and 3825 x 69905 >>
// 20 is 254.
TEST(KitBoxMeanFilter, ConstantImageCases) {
    CountingAllocator alloc;
    Owner owner = {nullptr, alloc.get()};
    const struct {
        uint32_t window;
        uint8_t c;
        int x, y;
        uint8_t expect;
    } cases[] = {
        {7, 255, 10, 10, 255},  // full window, reciprocal 21400
        {7, 255, 0, 10, 255},   // cut horizontally: exact division
        {7, 255, 0, 0, 255},    // corner
        {5, 255, 10, 0, 254},   // cut only vertically, 3 rows: reciprocal 69905 loses one
        {5, 1, 10, 0, 0},      {5, 100, 10, 1, 99},  // 4 rows
        {5, 100, 10, 10, 99},                        // full window 5: 25 x 41943 falls one short of 2^20
        {9, 255, 10, 10, 254},                       // full window 9: 81 x 12945 falls short too
        {4, 100, 10, 0, 99},                         // an even window acts as the next odd one
        {3, 200, 10, 0, 200},  // n x rows = 6: 2^20 / 6 still loses one? no: 174762 x 1200 >> 20 = 199
    };
    for (const auto& c : cases) {
        // The filter overwrites its input, so each case needs a fresh image.
        Grey g(20, 20, c.c);
        ASSERT_EQ(boxMeanFilter(&owner, &g.img, nullptr, c.window), kKitOk);
        if (c.window == 3) {
            // At y 0 a window of 3 covers two rows of three columns. The expected value is
            // therefore worked out here from the six-pixel reciprocal, not read from the table.
            EXPECT_EQ(g.at(c.x, c.y), uint8_t((uint32_t(6 * c.c) * ((1u << 20) / 6)) >> 20));
        } else {
            EXPECT_EQ(g.at(c.x, c.y), c.expect)
                << "window " << c.window << " c " << int(c.c) << " at " << c.x << "," << c.y;
        }
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitBoxMeanFilter, CornerIsTheTruncatedMeanOfTheCornerBlock) {
    CountingAllocator alloc;
    Owner owner = {nullptr, alloc.get()};
    Grey g(10, 10);
    std::mt19937 rng(7);
    for (auto& p : g.px) p = uint8_t(rng());
    // The sum has to be taken before the call, which overwrites these pixels. At (0, 0) a window
    // of 5 reaches two pixels right and down, leaving a 3 x 3 block and an exact division by 9.
    uint32_t s = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) s += g.at(x, y);
    ASSERT_EQ(boxMeanFilter(&owner, &g.img, nullptr, 5), kKitOk);
    EXPECT_EQ(g.at(0, 0), uint8_t(s / 9));
}

TEST(KitBoxMeanFilter, InPlaceResultMatchesAPlainComputation) {
    CountingAllocator alloc;
    Owner owner = {nullptr, alloc.get()};
    std::mt19937 rng(11);
    for (int trial = 0; trial < 60; ++trial) {
        const int W = 8 + int(rng() % 30), H = 8 + int(rng() % 30);
        // Windows run from 2 to 8, so they act as 3 to 9. An image 8 pixels wide can thus be
        // narrower than the window.
        const uint32_t window = 2 + rng() % 7;
        // Braces are needed here: with parentheses this line would declare a function, not a Grey.
        Grey g{uint32_t(W), uint32_t(H)};
        for (auto& p : g.px) p = uint8_t(rng());
        KitRect r = {0, 0, W, H};
        const bool withRegion = trial % 2 == 1;
        if (withRegion) {
            // The origin is drawn first and the size from what remains, so the region has at least
            // one pixel and always fits the image.
            r.x = int(rng() % uint32_t(W));
            r.y = int(rng() % uint32_t(H));
            r.width = 1 + int(rng() % uint32_t(W - r.x));
            r.height = 1 + int(rng() % uint32_t(H - r.y));
        }
        const std::vector<uint8_t> expect = referenceBoxMean(g.px, W, H, r, window);
        ASSERT_EQ(boxMeanFilter(&owner, &g.img, withRegion ? &r : nullptr, window), kKitOk);
        ASSERT_EQ(g.px, expect) << "trial " << trial << " " << W << "x" << H << " window " << window;
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Rows wide against the window (most columns see a whole window), windows wider than the image
// or than the region's distance to an edge, and regions reaching either edge or neither.
TEST(KitBoxMeanFilter, WideRowsAndLargeWindowsMatchAPlainComputation) {
    CountingAllocator alloc;
    Owner owner = {nullptr, alloc.get()};
    // Window 37 on 203 x 31 has whole columns for x 18 to 184 but never whole rows, so it uses the
    // vertically cut case there. Window 71 on 64 x 40 divides exactly everywhere. The single pixel
    // at (16, 16) of 33 x 33 has a full 31 x 31 window.
    const struct {
        int W, H;
        uint32_t window;
        KitRect r;  // width 0: the whole image
    } cases[] = {
        {203, 31, 37, {0, 0, 0, 0}},     {203, 31, 36, {50, 3, 100, 20}}, {203, 31, 37, {0, 5, 30, 9}},
        {203, 31, 37, {180, 0, 23, 31}}, {64, 40, 71, {0, 0, 0, 0}},      {64, 40, 63, {1, 1, 62, 38}},
        {97, 12, 95, {0, 0, 0, 0}},      {300, 9, 3, {0, 0, 0, 0}},       {33, 33, 31, {16, 16, 1, 1}},
    };
    std::mt19937 rng(29);
    for (const auto& c : cases) {
        Grey g{uint32_t(c.W), uint32_t(c.H)};
        for (auto& p : g.px) p = uint8_t(rng());
        const KitRect r = c.r.width ? c.r : KitRect{0, 0, c.W, c.H};
        const std::vector<uint8_t> expect = referenceBoxMean(g.px, c.W, c.H, r, c.window);
        // A null region must give the same result as the full rectangle passed to the reference.
        ASSERT_EQ(boxMeanFilter(&owner, &g.img, c.r.width ? &r : nullptr, c.window), kKitOk);
        ASSERT_EQ(g.px, expect) << c.W << "x" << c.H << " window " << c.window << " region " << r.x << ","
                                << r.y << " " << r.width << "x" << r.height;
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitBoxMeanFilter, RegionAtTheLeftEdgeFiltersOnlyItsPixels) {
    CountingAllocator alloc;
    Owner owner = {nullptr, alloc.get()};
    Grey g(16, 12);
    std::mt19937 rng(3);
    for (auto& p : g.px) p = uint8_t(rng());
    const std::vector<uint8_t> before = g.px;
    const KitRect r = {0, 2, 5, 6};
    // The region covers x 0 to 4 and y 2 to 7, but its windows read as far as x 6 and y 0 to 9.
    ASSERT_EQ(boxMeanFilter(&owner, &g.img, &r, 5), kKitOk);
    EXPECT_EQ(g.px, referenceBoxMean(before, 16, 12, r, 5));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            if (x >= 5 || y < 2 || y >= 8) {
                ASSERT_EQ(g.at(x, y), before[size_t(y) * 16 + x]) << x << "," << y;
            }
}

TEST(KitBoxMeanFilter, RegionOutsideTheImageIsRefused) {
    CountingAllocator alloc;
    Owner owner = {nullptr, alloc.get()};
    Grey g(10, 10, 50);
    // The dark pixel would give away a blur that ran: its own window would average 24 x 50 over 25
    // pixels and turn it from 0 to 47.
    g.at(3, 3) = 0;
    const std::vector<uint8_t> before = g.px;
    // In turn: too wide, pushed past the right edge, past the bottom edge, and starting left of
    // the image. The filter must refuse these, not clip them.
    const KitRect cases[] = {{0, 0, 11, 10}, {1, 0, 10, 10}, {0, 5, 10, 6}, {-1, 0, 5, 5}};
    for (const KitRect& r : cases) EXPECT_EQ(boxMeanFilter(&owner, &g.img, &r, 5), kKitBadArgument);
    EXPECT_EQ(g.px, before);
}

TEST(KitBoxMeanFilter, OutOfMemoryChangesNothing) {
    CountingAllocator alloc;
    Owner owner = {nullptr, alloc.get()};
    Grey g(10, 10, 50);
    g.at(3, 3) = 0;
    const std::vector<uint8_t> before = g.px;
    // The first allocation the filter makes fails, and it must notice before writing to the plane.
    alloc.failAt(1);
    EXPECT_EQ(boxMeanFilter(&owner, &g.img, nullptr, 5), kKitNoMemory);
    EXPECT_EQ(g.px, before);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitFillPlaneRect, SetsOnlyTheRegion) {
    Grey g(6, 4, 1);
    const KitRect r = {2, 1, 3, 2};
    fillPlaneRect(&r, &g.img, 9);
    int nines = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(g.at(x, y), inside ? 9 : 1);
            nines += g.at(x, y) == 9;
        }
    // The region is 3 x 2, hence six pixels.
    EXPECT_EQ(nines, 6);
}

TEST(KitDilateMask, NeighbourhoodsOfTheValue) {
    CountingAllocator alloc;
    const int W = 7, H = 5;
    struct Case {
        std::vector<std::pair<int, int>> set;
        std::vector<std::pair<int, int>> expect;  // every pixel that becomes the value
    };
    // Lists the pixels of a rectangle with both corners included, so square(0, 0, 1, 1) has four.
    auto square = [](int x0, int y0, int x1, int y1) {
        std::vector<std::pair<int, int>> v;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) v.push_back({x, y});
        return v;
    };
    const Case cases[] = {
        {{}, {}},
        {{{3, 2}}, square(2, 1, 4, 3)},
        {{{0, 0}}, square(0, 0, 1, 1)},
        {{{6, 4}}, square(5, 3, 6, 4)},
        {{{1, 2}, {2, 2}, {3, 2}}, square(0, 1, 4, 3)},  // one run
    };
    for (const Case& c : cases) {
        // Source background 5 and old destination 77 both differ from the two output values.
        // Either one left in dst would show a pixel that was copied or skipped instead of set to
        // 200 or 0.
        std::vector<uint8_t> src(W * H, 5), dst(W * H, 77);
        for (auto [x, y] : c.set) src[y * W + x] = 200;
        ASSERT_EQ(dilateMask3x3(alloc.get(), src.data(), W, H, dst.data(), 200, 0), kKitOk);
        std::vector<uint8_t> expect(W * H, 0);
        for (auto [x, y] : c.expect) expect[y * W + x] = 200;
        EXPECT_EQ(dst, expect) << c.set.size();
    }
    alloc.failAt(1);
    std::vector<uint8_t> src(W * H, 200), dst(W * H, 77);
    EXPECT_EQ(dilateMask3x3(alloc.get(), src.data(), W, H, dst.data(), 200, 0), kKitNoMemory);
    // On failure the destination keeps its old contents; it is not cleared.
    EXPECT_EQ(dst, std::vector<uint8_t>(W * H, 77));
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitCopyImageRegion, PlanarFourTwoZeroAlignsToEvenCoordinates) {
    CountingAllocator alloc;
    ImageDescriptor src, dst;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 10, 8, kFmtPlanar420), kKitOk);
    for (int i = 0; i < 80; ++i) src.planes[0].data[i] = uint8_t(i);
    for (int i = 0; i < 20; ++i) {
        src.planes[1].data[i] = uint8_t(100 + i);
        src.planes[2].data[i] = uint8_t(200 + i);
    }
    const KitRect r = {3, 2, 4, 5};  // odd x and odd height
    // The copy allocates dst itself, so dst needs no setup, but the caller must free it with the
    // same allocator. Here x 3 moves back to 2 and height 5 drops to 4, so the first luma byte is
    // 2 x 10 + 2 = 22.
    ASSERT_EQ(copyImageRegion(alloc.get(), &r, &src, &dst), kKitOk);
    EXPECT_EQ(dst.width, 4u);
    EXPECT_EQ(dst.height, 4u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.planes[0].data[y * 4 + x], uint8_t((2 + y) * 10 + 2 + x));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            // Chroma has half the size both ways, five bytes to a row, so the copy starts at row
            // 1, column 1: byte 6, value 106.
            EXPECT_EQ(dst.planes[1].data[y * 2 + x], uint8_t(100 + (1 + y) * 5 + 1 + x));
            EXPECT_EQ(dst.planes[2].data[y * 2 + x], uint8_t(200 + (1 + y) * 5 + 1 + x));
        }
    RetouchAllocator::freeImage(alloc.get(), &dst);
    RetouchAllocator::freeImage(alloc.get(), &src);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitCopyImageRegion, SemiPlanarAndPackedRows) {
    CountingAllocator alloc;
    ImageDescriptor src, dst;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 8, 4, kFmtSemiPlanar420), kKitOk);
    for (int i = 0; i < 16; ++i) src.planes[1].data[i] = uint8_t(i);
    const KitRect r = {2, 2, 4, 2};
    ASSERT_EQ(copyImageRegion(alloc.get(), &r, &src, &dst), kKitOk);
    const uint8_t expect[4] = {10, 11, 12, 13};  // chroma row 1, bytes 2..5
    EXPECT_EQ(std::memcmp(dst.planes[1].data, expect, 4), 0);
    RetouchAllocator::freeImage(alloc.get(), &dst);
    RetouchAllocator::freeImage(alloc.get(), &src);

    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 6, 2, kFmtPacked422YCbYCr), kKitOk);
    for (int i = 0; i < 24; ++i) src.planes[0].data[i] = uint8_t(i);
    // Two bytes per pixel make a row 12 bytes, so row 1 from x 2 starts at byte 12 + 4 = 16.
    const KitRect p = {3, 1, 3, 1};  // 4:2:2 aligns x and width only: x 2, width 2
    ASSERT_EQ(copyImageRegion(alloc.get(), &p, &src, &dst), kKitOk);
    EXPECT_EQ(dst.width, 2u);
    EXPECT_EQ(dst.height, 1u);
    const uint8_t packed[4] = {16, 17, 18, 19};
    EXPECT_EQ(std::memcmp(dst.planes[0].data, packed, 4), 0);
    RetouchAllocator::freeImage(alloc.get(), &dst);
    RetouchAllocator::freeImage(alloc.get(), &src);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitCopyImageRegion, RefusedSourcesAndRegions) {
    CountingAllocator alloc;
    ImageDescriptor src, dst{};
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 10, 8, kFmtGrey), kKitOk);
    // The last two start inside the 10 x 8 image but end at column 11 and row 9.
    const KitRect bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 0, 2},
                           {0, 0, 2, 0},  {9, 0, 2, 2},  {0, 7, 2, 2}};
    for (const KitRect& r : bad) EXPECT_EQ(copyImageRegion(alloc.get(), &r, &src, &dst), kKitBadArgument);
    const KitRect ok = {0, 0, 2, 2};
    EXPECT_EQ(copyImageRegion(alloc.get(), nullptr, &src, &dst), kKitBadArgument);
    EXPECT_EQ(copyImageRegion(alloc.get(), &ok, nullptr, &dst), kKitBadArgument);
    // This shares src's pixels and owns nothing, so it is never freed.
    ImageDescriptor noPlanes = src;
    noPlanes.planes[0].data = nullptr;
    EXPECT_EQ(copyImageRegion(alloc.get(), &ok, &noPlanes, &dst), kKitBadArgument);
    // Only src is still held, so none of the refused calls left a destination behind.
    EXPECT_EQ(alloc.outstanding(), 1);
    // Allocation failure passes the allocator's status on.
    alloc.failAt(1);
    EXPECT_EQ(copyImageRegion(alloc.get(), &ok, &src, &dst), kKitNoMemory);
    // Turns the forced failure off so that the next allocImage can succeed.
    alloc.failAt(0);
    RetouchAllocator::freeImage(alloc.get(), &src);
    // A layout the copy does not handle: -6 with the destination allocated for the caller.
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 4, 4, kFmtRgb32), kKitOk);
    EXPECT_EQ(copyImageRegion(alloc.get(), &ok, &src, &dst), kKitUnsupported);
    EXPECT_EQ(dst.format, uint32_t(kFmtRgb32));
    // dst has to be freed even though the copy returned an error, or the final count would not
    // reach zero.
    RetouchAllocator::freeImage(alloc.get(), &dst);
    RetouchAllocator::freeImage(alloc.get(), &src);
    EXPECT_EQ(alloc.outstanding(), 0);
}

}  // namespace
