// Integral images of the search rectangle, the skin-map integral and the skin coverage values.
#include <gtest/gtest.h>

#include <cstring>

#include "facedetect/face_scanner.h"
#include "support_counting_allocator.h"

using namespace vmfd;
using fdtest::CountingAllocator;

namespace {

// A scanner with one set of frame buffers filled with known values, so that buildRegionIntegrals
// can be called directly. W doubles as the row stride in the constructor and the accessors, so
// width and height must be even: allocFrameBuffers rounds odd sizes down and the offsets would no
// longer match.
struct Region {
    CountingAllocator alloc;
    FaceScanner* s = nullptr;
    int W, H;
    Region(int w, int h, uint32_t flags = 0x802) : W(w), H(h) {
        FaceScannerConfig c;
        std::memset(&c, 0, sizeof c);
        c.size = 80;
        c.flags = flags;
        // EXPECT rather than ASSERT, because the fatal macros return from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(createFaceScanner(alloc.get(), &c, &s), kFsOk);
        EXPECT_EQ(s->allocFrameBuffers(w, h, 0), kFsOk);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) s->greyImage[0]->data[y * w + x] = uint8_t(x + 10 * y);
        // Starts every test without skin; those that need some fill the map themselves.
        std::memset(s->skinMap[0]->data, 0, size_t(w / 2) * (h / 2));
        // No shift keeps the squared sums exact, and a scale of 1024 gives an area factor of 1024.
        // Tests about either value overwrite it before building.
        s->sqShift = 0;
        s->scale = 1024;
    }
    // The live count is read after release and before the allocator member is destroyed, so every
    // test using this fixture also checks for leaks.
    ~Region() {
        s->ops->release(s);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
    }
    uint32_t sum(int x, int y) const { return s->sumImage[0]->data[y * W + x]; }
    uint32_t sq(int x, int y) const { return s->sqsumImage[0]->data[y * W + x]; }
    uint32_t skin(int x, int y) const { return s->skinIntegral[0]->data[y * (W / 2) + x]; }
    // Sets the three inputs the skin part depends on; must be called before buildRegionIntegrals.
    void enableSkin(FdRect skinRect, uint8_t selector) {
        s->frameState->colourFlag = 1;
        s->frameState->thresholdSelector = selector;
        s->skinRect[0] = skinRect;
    }
};

}  // namespace

// A rectangle may touch the border but not cross it: x 4 with width 12 ends at 16 and is accepted,
// width 13 is refused. Negative origins and sizes are refused too.
TEST(RegionIntegrals, RectangleMustLieInsideTheGreyImage) {
    struct Case {
        FdRect r;
        int built;
    } cases[] = {
        {{0, 0, 16, 12}, 1}, {{4, 2, 12, 10}, 1}, {{4, 2, 13, 10}, 0},
        {{4, 2, 12, 11}, 0}, {{-1, 0, 4, 4}, 0},  {{0, -1, 4, 4}, 0},
        {{0, 0, 16, 1}, 1},  {{15, 0, 1, 12}, 1}, {{0, 0, -3, 4}, 0},
    };
    for (const Case& c : cases) {
        Region g(16, 12);
        // Marker values show that a refused rectangle changes neither the stored rectangle nor the
        // area factor.
        g.s->integralRect[0] = FdRect{7, 7, 7, 7};
        g.s->areaFactor = 99;
        FdRect r = c.r;
        EXPECT_EQ(g.s->buildRegionIntegrals(&r, 1), c.built)
            << c.r.x << "," << c.r.y << "," << c.r.w << "," << c.r.h;
        if (!c.built) {
            EXPECT_EQ(g.s->integralRect[0].x, 7);
            EXPECT_EQ(g.s->areaFactor, 99u);
        } else {
            EXPECT_EQ(g.s->integralRect[0].w, c.r.w);
        }
    }
}

// Compares each entry with a plain double loop over the rectangle. Sums start at the rectangle's
// corner, not the image's, which is why the rectangle is offset to 2,3.
TEST(RegionIntegrals, SumsAndSquaredSumsPerToneMode) {
    struct Case {
        int32_t tone;
        uint32_t shift;
    } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 5}, {4, 11}};
    for (const Case& c : cases) {
        Region g(12, 10);
        g.s->frameState->toneMode = c.tone;
        g.s->sqShift = c.shift;
        FdRect r{2, 3, 8, 6};
        ASSERT_EQ(g.s->buildRegionIntegrals(&r, 1), 1);
        const uint8_t* tone = toneTableFor(c.tone);
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                uint32_t s = 0, q = 0;
                for (int yy = r.y; yy <= y; ++yy) {
                    uint32_t row = 0;
                    for (int xx = r.x; xx <= x; ++xx) {
                        const uint8_t grey = g.s->greyImage[0]->data[yy * 12 + xx];
                        // A null tone table means that grey values are used unchanged.
                        const uint32_t v = tone ? tone[grey] : grey;
                        s += v;
                        row += v * v;
                    }
                    // The shift applies to each row's partial sum before it is added, not to the
                    // total. With shift 2, two rows of 7 give 1 + 1 = 2, whereas 14 >> 2 would be
                    // 3.
                    q += row >> c.shift;
                }
                ASSERT_EQ(g.sum(x, y), s) << c.tone << " at " << x << "," << y;
                ASSERT_EQ(g.sq(x, y), q) << c.tone << " at " << x << "," << y;
            }
    }
}

// The test above takes its expected values from the same tone tables as the scanner, so this one
// pins a few mapped values as constants. In a 1 x 1 rectangle the sum is the mapped value itself.
TEST(RegionIntegrals, ToneModesMapSingleValues) {
    struct Case {
        int32_t tone;
        uint8_t grey, v;
    } cases[] = {{0, 1, 1}, {0, 128, 128}, {2, 1, 27}, {2, 128, 193}, {3, 1, 15}, {3, 128, 180}};
    for (const Case& c : cases) {
        Region g(4, 4);
        g.s->greyImage[0]->data[0] = c.grey;
        g.s->frameState->toneMode = c.tone;
        FdRect r{0, 0, 1, 1};
        ASSERT_EQ(g.s->buildRegionIntegrals(&r, 1), 1);
        EXPECT_EQ(g.sum(0, 0), c.v) << c.tone << " " << int(c.grey);
    }
}

TEST(RegionIntegrals, AreaFactorFromTheWindowScale) {
    struct Case {
        int32_t scale;
        uint32_t factor;
    } cases[] = {{1024, 1024}, {2048, 256}, {0, 1}, {40000, 1}, {931, 1238}};
    for (const Case& c : cases) {
        Region g(4, 4);
        g.s->scale = c.scale;
        // A non-zero view makes the reset to 0 visible.
        g.s->curView = 45;
        FdRect r{0, 0, 4, 4};
        ASSERT_EQ(g.s->buildRegionIntegrals(&r, 1), 1);
        EXPECT_EQ(g.s->areaFactor, c.factor) << c.scale;
        EXPECT_EQ(g.s->curView, 0);
    }
}

TEST(RegionIntegrals, SkinIntegralOverTheHalfResolutionRectangle) {
    Region g(16, 12);
    for (int i = 0; i < 8 * 6; ++i) g.s->skinMap[0]->data[i] = uint8_t(i % 3);
    // Marks cells that were never written; a real total here cannot exceed 48 * 2 = 96.
    for (int i = 0; i < 8 * 6; ++i) g.s->skinIntegral[0]->data[i] = 0xFFFFFFFF;
    // Columns 1 to 3 of the half map stand for pixel columns 2 to 7, so the odd left edge at 3 is
    // widened to take in the whole cell.
    g.enableSkin(FdRect{3, 2, 5, 6}, 0);  // half resolution: x0 1, width 3; y0 1, height 3
    FdRect r{0, 0, 16, 12};
    ASSERT_EQ(g.s->buildRegionIntegrals(&r, 1), 1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 4;
            if (!inside) {
                EXPECT_EQ(g.skin(x, y), 0xFFFFFFFFu) << x << "," << y;
                continue;
            }
            // The integral begins at the rectangle's first cell, so cells to the left and above
            // contribute nothing.
            uint32_t want = 0;
            for (int yy = 1; yy <= y; ++yy)
                for (int xx = 1; xx <= x; ++xx) want += g.s->skinMap[0]->data[yy * 8 + xx];
            EXPECT_EQ(g.skin(x, y), want) << x << "," << y;
        }
}

// Coverage is a fraction where 1024 means full. A map of ones over 8 x 6 cells totals 48: measured
// against 48 cells that is 1024, against twice as many it is 512. Selector 0 and slice mode 0
// report full coverage whatever the map holds.
TEST(RegionIntegrals, SkinCoverageValues) {
    struct Case {
        const char* name;
        uint8_t mapValue;
        uint8_t selector;
        int sliceMode;
        int32_t darkFraction;
        uint32_t c0, c1, c2;
    } cases[] = {
        {"selector 0", 2, 0, 1, 0, 1024, 1024, 1024},
        {"slice mode 0", 0, 1, 0, 0, 1024, 1024, 1024},
        {"no skin", 0, 1, 1, 0, 0, 0, 0},
        {"possible skin everywhere, selector 1", 1, 1, 1, 0, 1024, 512, 1024},
        {"possible skin everywhere, selector 2", 1, 2, 1, 0, 512, 512, 1024},
        {"skin everywhere, selector 2", 2, 2, 1, 0, 1024, 1024, 1024},  // 2048 clamps
    };
    for (const Case& c : cases) {
        Region g(16, 12);
        std::memset(g.s->skinMap[0]->data, c.mapValue, 8 * 6);
        g.enableSkin(FdRect{0, 0, 16, 12}, c.selector);
        g.s->frameState->darkFraction = c.darkFraction;
        // A stale value that must be replaced in every case, including those that do not measure
        // the map.
        g.s->frameState->skinCoverage[0] = 7;
        FdRect r{0, 0, 16, 12};
        ASSERT_EQ(g.s->buildRegionIntegrals(&r, c.sliceMode), 1) << c.name;
        const uint32_t* cov = g.s->frameState->skinCoverage;
        EXPECT_EQ(cov[0], c.c0) << c.name;
        EXPECT_EQ(cov[1], c.c1) << c.name;
        EXPECT_EQ(cov[2], c.c2) << c.name;
    }
}

TEST(RegionIntegrals, SkinCoverageOfALargeMapEqualsThatOfASmallOne) {
    // 3000 x 3000 of skin gives a skin total of 4.5 M, past where the total shifted by 10
    // leaves 32 bits; the coverage must not depend on the photo's size.
    struct Case {
        // A side of 3000 gives 1500 * 1500 = 2.25 million cells; with value 2 the total is 4.5
        // million, and times 1024 that is 4.608 billion, above 2^32. With value 1 the product is
        // 2.304 billion, which fits unsigned but not signed 32 bits.
        int side;
        uint8_t mapValue;
        uint8_t selector;
        uint32_t c0, c1, c2;
    } cases[] = {
        {16, 2, 1, 1024, 1024, 1024},
        {3000, 2, 1, 1024, 1024, 1024},
        {3000, 2, 2, 1024, 1024, 1024},
        {3000, 1, 2, 512, 512, 1024},
    };
    for (const Case& c : cases) {
        Region g(c.side, c.side);
        std::memset(g.s->skinMap[0]->data, c.mapValue, size_t(c.side / 2) * size_t(c.side / 2));
        g.enableSkin(FdRect{0, 0, c.side, c.side}, c.selector);
        FdRect r{0, 0, c.side, c.side};
        ASSERT_EQ(g.s->buildRegionIntegrals(&r, 1), 1) << c.side;
        const uint32_t* cov = g.s->frameState->skinCoverage;
        EXPECT_EQ(cov[0], c.c0) << c.side << " map " << int(c.mapValue) << " selector " << int(c.selector);
        EXPECT_EQ(cov[1], c.c1) << c.side << " map " << int(c.mapValue) << " selector " << int(c.selector);
        EXPECT_EQ(cov[2], c.c2) << c.side << " map " << int(c.mapValue) << " selector " << int(c.selector);
    }
}

// A skin rectangle with zero width or height switches colour use off for the frame, while the grey
// integrals are still built and the call succeeds. The marker values show that coverage and skin
// integral are left alone.
TEST(RegionIntegrals, EmptySkinRectangleClearsTheColourFlag) {
    struct Case {
        FdRect skin;
    } cases[] = {{{0, 0, 16, 0}}, {{0, 0, 0, 12}}};
    for (const Case& c : cases) {
        Region g(16, 12);
        g.enableSkin(c.skin, 1);
        g.s->frameState->skinCoverage[0] = 7;
        g.s->skinIntegral[0]->data[0] = 0xABCDu;
        FdRect r{0, 0, 16, 12};
        ASSERT_EQ(g.s->buildRegionIntegrals(&r, 1), 1);
        EXPECT_EQ(g.s->frameState->colourFlag, 0);
        EXPECT_EQ(g.s->frameState->skinCoverage[0], 7u);
        EXPECT_EQ(g.s->skinIntegral[0]->data[0], 0xABCDu);
    }
}

TEST(RegionIntegrals, SkinRectangleWithoutAreaGivesNoCoverageInsteadOfDividingByZero) {
    // One pixel wide or high: hw or hh is 0, so the coverage area is 0.
    struct Case {
        FdRect skin;
    } cases[] = {{{4, 4, 1, 8}}, {{4, 4, 8, 1}}, {{0, 0, 1, 1}}};
    for (const Case& c : cases) {
        Region g(16, 12);
        // The map is all skin, so a coverage of 0 can only come from the missing area.
        std::memset(g.s->skinMap[0]->data, 2, 8 * 6);
        g.enableSkin(c.skin, 1);
        FdRect r{0, 0, 16, 12};
        ASSERT_EQ(g.s->buildRegionIntegrals(&r, 1), 1);
        for (uint32_t v : g.s->frameState->skinCoverage) EXPECT_EQ(v, 0u);
    }
}
