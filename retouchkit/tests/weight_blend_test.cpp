// Region table blends: the map blend's even region and stretched, bounded map; the grid
// blend's cells, its refused grids and its byte differences; the bright tail level of a region.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/catchlights.h"
#include "retouchkit/weight_blend.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// A YUV image whose planes are vectors of exactly their size, so that a read or write past a
// plane is caught by the address sanitizer.
struct Yuv {
    std::vector<uint8_t> planes[3];
    ImageDescriptor d{};
    int32_t cw = 0, ch = 0;  // chroma plane size
    Yuv(uint32_t format, int32_t w, int32_t h, uint8_t fill) {
        d.format = format;
        d.width = uint32_t(w);
        d.height = uint32_t(h);
        planes[0].assign(size_t(w) * h, fill);
        d.planes[0] = {w, 0, planes[0].data()};
        if (format == kFmtSemiPlanar420) {
            planes[1].assign(size_t(w) * (h / 2), fill);
            d.planes[1] = {w, 0, planes[1].data()};
            return;
        }
        cw = format == kFmtPlanar444 ? w : w / 2;
        ch = format == kFmtPlanar420 ? h / 2 : h;
        for (int p = 1; p <= 2; ++p) {
            planes[p].assign(size_t(cw) * ch, fill);
            d.planes[p] = {cw, 0, planes[p].data()};
        }
    }
    uint8_t at(int p, int32_t x, int32_t y) const { return planes[p][size_t(y) * d.planes[p].stride + x]; }
};

struct Table {
    uint8_t t[256];
    static Table constant(uint8_t v) {
        Table r;
        std::memset(r.t, v, 256);
        return r;
    }
    static Table identity() {
        Table r;
        for (int v = 0; v < 256; ++v) r.t[v] = uint8_t(v);
        return r;
    }
};

// The plane samples that changed, as a rectangle (x, y, w, h); all zero when none did.
KitRect changedBox(const Yuv& im, int p, int32_t pw, int32_t ph, uint8_t fill) {
    int32_t x0 = pw, y0 = ph, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < ph; ++y)
        for (int32_t x = 0; x < pw; ++x)
            if (im.at(p, x, y) != fill) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

// The map blend works on an even region: a region at x = 5 starts at 4 and covers an even
// width; on a subsampled chroma plane the trimmed region is halved.
TEST(WeightMapBlend, RegionIsTrimmedToEven) {
    struct Case {
        uint32_t format;
        int32_t channel;
        KitRect region;
        KitRect changed;  // in the plane's own samples
    } cases[] = {
        {kFmtPlanar444, 0, {5, 1, 5, 3}, {4, 0, 4, 2}},
        {kFmtPlanar444, 0, {4, 2, 4, 2}, {4, 2, 4, 2}},
        {kFmtPlanar444, 1, {3, 3, 3, 5}, {2, 2, 2, 4}},
        {kFmtSemiPlanar420, 0, {5, 1, 5, 3}, {4, 0, 4, 2}},
        {kFmtPlanar420, 1, {5, 1, 5, 3}, {2, 0, 2, 1}},
        {kFmtPlanar422, 2, {5, 1, 5, 3}, {2, 0, 2, 2}},
    };
    const Table white = Table::constant(255);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " channel " << c.channel << " x "
                                        << c.region.x);
        Yuv im(c.format, 16, 8, 0);
        const std::vector<uint8_t> map(size_t(c.region.width) * c.region.height, 255);
        ASSERT_EQ(blendTableByWeightMap(c.channel, &im.d, &c.region, white.t, map.data(), c.region.width,
                                        c.region.height),
                  kKitOk);
        const int32_t pw = c.channel == 0 ? 16 : im.cw, ph = c.channel == 0 ? 8 : im.ch;
        const KitRect got = changedBox(im, c.channel, pw, ph, 0);
        EXPECT_EQ(got.x, c.changed.x);
        EXPECT_EQ(got.y, c.changed.y);
        EXPECT_EQ(got.width, c.changed.width);
        EXPECT_EQ(got.height, c.changed.height);
        // Inside, every sample took the full weight: 255 x 255 >> 8.
        EXPECT_EQ(im.at(c.channel, c.changed.x, c.changed.y), 254);
    }
}

// A map narrower or lower than half the region is stretched over it without reading past its
// last cell (the map vector has exactly the map's size).
TEST(WeightMapBlend, MapIsStretchedAndStaysInside) {
    struct Case {
        std::vector<uint8_t> map;
        int32_t mapWidth, mapHeight;
        std::vector<uint8_t> firstRow;  // luma row 0 of an 8 x 2 region on black
    } cases[] = {
        // Columns round(u x 3 / 8): 0 0 1 1 2 2 2 3, the last kept on cell 2.
        {{0, 128, 255}, 3, 1, {0, 0, 127, 127, 254, 254, 254, 254}},
        {{200}, 1, 1, {199, 199, 199, 199, 199, 199, 199, 199}},
        // A map of the region's size is read one to one.
        {{0, 10, 20, 30, 40, 50, 60, 255, 1, 1, 1, 1, 1, 1, 1, 1}, 8, 2, {0, 9, 19, 29, 39, 49, 59, 254}},
    };
    const Table white = Table::constant(255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mapWidth);
        Yuv im(kFmtPlanar444, 8, 2, 0);
        const KitRect region{0, 0, 8, 2};
        ASSERT_EQ(blendTableByWeightMap(0, &im.d, &region, white.t, c.map.data(), c.mapWidth, c.mapHeight),
                  kKitOk);
        for (int32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(im.at(0, x, 0), c.firstRow[size_t(x)]) << x;
        }
    }
}

TEST(WeightMapBlend, RefusalsTouchNothing) {
    const Table white = Table::constant(255);
    const std::vector<uint8_t> map(64, 255);
    const KitRect good{2, 2, 4, 4};
    struct Case {
        const char* what;
        uint32_t format;
        int32_t channel;
        KitRect region;
        bool table, weights, planes;
        int32_t mapWidth;
        int32_t want;
    } cases[] = {
        {"region outside", kFmtPlanar444, 0, {6, 6, 4, 4}, true, true, true, 4, kKitBadArgument},
        {"negative corner", kFmtPlanar444, 0, {-1, 0, 4, 4}, true, true, true, 4, kKitBadArgument},
        {"width trims to zero", kFmtPlanar444, 0, {3, 2, 1, 4}, true, true, true, 4, kKitBadArgument},
        {"height trims to zero", kFmtPlanar444, 1, {2, 3, 4, 1}, true, true, true, 4, kKitBadArgument},
        {"no table", kFmtPlanar444, 0, good, false, true, true, 4, kKitBadArgument},
        {"no map", kFmtPlanar444, 0, good, true, false, true, 4, kKitBadArgument},
        {"empty map", kFmtPlanar444, 0, good, true, true, true, 0, kKitBadArgument},
        {"no planes", kFmtPlanar444, 0, good, true, true, false, 4, kKitBadArgument},
        {"channel 3", kFmtPlanar444, 3, good, true, true, true, 4, kKitUnsupported},
        {"semi-planar chroma", kFmtSemiPlanar420, 1, good, true, true, true, 4, kKitUnsupported},
        {"packed", kFmtPacked422YCbYCr, 0, good, true, true, true, 4, kKitUnsupported},
        {"grey", kFmtGrey, 0, good, true, true, true, 4, kKitUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Yuv im(kFmtPlanar444, 8, 8, 7);
        im.d.format = c.format;
        if (!c.planes)
            for (ImagePlane& p : im.d.planes) p = {0, 0, nullptr};
        EXPECT_EQ(blendTableByWeightMap(c.channel, &im.d, &c.region, c.table ? white.t : nullptr,
                                        c.weights ? map.data() : nullptr, c.mapWidth, 4),
                  c.want);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(changedBox(im, p, 8, 8, 7).width, 0) << p;
        }
    }
    EXPECT_EQ(blendTableByWeightMap(0, nullptr, &good, white.t, map.data(), 4, 4), kKitBadArgument);
}

// With the identity table every difference is 0: nothing moves, whatever the weights.
TEST(WeightGridBlend, IdentityTableChangesNothing) {
    struct Case {
        uint32_t format;
        int32_t channel;
    } cases[] = {{kFmtPlanar444, 0}, {kFmtPlanar420, 1}, {kFmtPlanar422, 2}, {kFmtSemiPlanar420, 0}};
    const uint8_t grid[12] = {255, 0, 255, 17, 128, 255, 0, 64, 255, 255, 200, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        Yuv im(c.format, 16, 12, 0);
        for (auto& plane : im.planes)
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 37);
        const Yuv before = im;
        Table t = Table::identity();
        const KitRect region{0, 0, 16, 12};  // 4 x 3 cells of 4 pixels
        ASSERT_EQ(blendTableByWeightGrid(c.channel, &im.d, &region, t.t, grid, 4, 3), kKitOk);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(im.planes[p], before.planes[p]) << p;
        }
        // The table now holds the differences, all 0.
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(t.t[v], 0) << v;
        }
    }
}

// Inside a cell the weight runs bilinearly to the right and lower samples; the last grid
// column varies only vertically; the last grid row repeats the row of cells before it.
TEST(WeightGridBlend, CellsInterpolateBetweenGridSamples) {
    const uint8_t grid[6] = {0, 200, 100, 40, 255, 0};  // 2 x 3, cells of 2 pixels
    const int32_t weights[6][4] = {
        {0, 100, 200, 200}, {50, 85, 120, 120}, {100, 70, 40, 40},
        {177, 98, 20, 20},  {100, 70, 40, 40},  {177, 98, 20, 20},
    };
    Yuv im(kFmtPlanar444, 6, 8, 0);
    Table t = Table::constant(127);  // difference 127 from black
    const KitRect region{1, 1, 4, 6};
    ASSERT_EQ(blendTableByWeightGrid(0, &im.d, &region, t.t, grid, 2, 3), kKitOk);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 1 && y < 7;
            const int32_t want = inside ? (127 * weights[y - 1][x - 1]) >> 8 : 0;
            EXPECT_EQ(im.at(0, x, y), want) << x << "," << y;
        }

    // A 4:2:0 chroma plane: cells of 4 luma pixels are 2 samples, offsets count in luma pixels.
    Yuv c(kFmtPlanar420, 8, 8, 0);
    const uint8_t ramp[4] = {0, 255, 0, 255};
    Table t2 = Table::constant(127);
    const KitRect all{0, 0, 8, 8};
    ASSERT_EQ(blendTableByWeightGrid(1, &c.d, &all, t2.t, ramp, 2, 2), kKitOk);
    const uint8_t chroma[4] = {0, 63, 126, 126};  // weights 0, 127, 255, 255
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(c.at(1, x, y), chroma[x]) << x << "," << y;
        }
}

// Differences beyond a signed byte are held at -128 and 127 instead of wrapping round.
TEST(WeightGridBlend, DifferencesAreHeldToASignedByte) {
    struct Case {
        uint8_t fill, target, want;
    } cases[] = {
        {0, 255, 126},    // +255 held at 127: 127 x 255 >> 8
        {255, 0, 127},    // -255 held at -128: 255 + (-128 x 255 >> 8)
        {100, 227, 226},  // +127 fits
        {200, 72, 72},    // -128 fits
    };
    const uint8_t grid[4] = {255, 255, 255, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fill));
        Yuv im(kFmtPlanar444, 4, 4, c.fill);
        Table t = Table::constant(c.target);
        const KitRect region{0, 0, 4, 4};
        ASSERT_EQ(blendTableByWeightGrid(0, &im.d, &region, t.t, grid, 2, 2), kKitOk);
        EXPECT_EQ(im.at(0, 0, 0), c.want);
        EXPECT_EQ(im.at(0, 3, 3), c.want);
    }
}

// A cell that is not a power of two, a grid of one row and a grid wider than the region are
// refused before the table or a pixel is touched.
TEST(WeightGridBlend, RefusedGridsTouchNothing) {
    struct Case {
        const char* what;
        KitRect region;
        int32_t gridWidth, gridHeight;
        int32_t want;
    } cases[] = {
        {"cell of 3", {0, 0, 12, 8}, 4, 2, kKitBadArgument},
        {"cell of 6", {0, 0, 12, 8}, 2, 2, kKitBadArgument},
        {"one row", {0, 0, 8, 8}, 4, 1, kKitBadArgument},
        {"no columns", {0, 0, 8, 8}, 0, 2, kKitBadArgument},
        {"wider than the region", {0, 0, 4, 8}, 8, 2, kKitBadArgument},
        {"region outside", {4, 0, 12, 8}, 4, 2, kKitBadArgument},
    };
    const std::vector<uint8_t> grid(64, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Yuv im(kFmtPlanar444, 12, 8, 9);
        Table t = Table::constant(250);
        EXPECT_EQ(blendTableByWeightGrid(0, &im.d, &c.region, t.t, grid.data(), c.gridWidth, c.gridHeight), c.want);
        EXPECT_EQ(changedBox(im, 0, 12, 8, 9).width, 0);
        EXPECT_EQ(t.t[0], 250);
    }
}

TEST(BrightTailLevel, AllTwoHundredRegionGivesOneNinetyNine) {
    CountingAllocator alloc;
    struct Case {
        uint32_t format;
    } cases[] = {{kFmtGrey}, {kFmtPlanar420}, {kFmtSemiPlanar420}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        Yuv im(c.format == kFmtGrey ? kFmtPlanar444 : c.format, 8, 8, 200);
        im.d.format = c.format;
        const KitRect region{2, 2, 4, 4};
        int32_t level = -1;
        ASSERT_EQ(brightTailLevel(alloc.get(), &im.d, &region, &level), kKitOk);
        EXPECT_EQ(level, 199);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}
