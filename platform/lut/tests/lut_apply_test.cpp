// Applying tables to pixels: interpolation kinds, the strength rule, channel order,
// composition of groups, and banding over threads.
#include "vmplat/lut/lut_apply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vmsys/threads.h"

using namespace vmplat;

namespace {

// Builds small tables from formulas, runs pixels or single colours through them and compares the
// result with values worked out by hand, with a direct lookup or with a second route to the same
// image. makeTable samples a formula at the grid points, so an entry holds the colour for its own
// position: with n = 5 the step is 0.25 and entry 2 stands for 0.5. Image8 supplies the pixel
// memory that the apply calls change in place, so tests that need the input afterwards keep a
// copy. The later tests check that groups and thread bands agree with plain application.
LookupTable makeTable(int n, const std::function<LutRgb(float, float, float)>& fn) {
    LookupTable t;
    t.resize(n);
    const float s = 1.0f / static_cast<float>(n - 1);
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) t.at(r, g, b) = fn(r * s, g * s, b * s);
    return t;
}

// Each output is a weighted sum plus an offset, which linear interpolation inside a cell
// reproduces whatever the cell size. The weights keep inputs from 0 to 1 inside that range: red
// ends at 0.1 + 0.5 + 0.2 = 0.8 and blue at 0.05 + 0.3 + 0.6 = 0.95, so clamping never alters the
// expected value.
LutRgb affine(float r, float g, float b) {
    return {0.1f + 0.5f * r + 0.2f * g, 0.8f * g + 0.1f * b, 0.05f + 0.3f * r + 0.6f * b};
}

// Owns the bytes while view borrows them through a raw pointer. A copied Image8 would have a view
// that still points at the source's bytes, so tests build a new one and set view.data again after
// replacing the vector's contents.
struct Image8 {
    std::vector<std::uint8_t> bytes;
    WorkImage view;
    Image8(int w, int h, int bpp) {
        // Rows are padded up to a multiple of four bytes: 3 pixels of 3 bytes take 9 and get a
        // stride of 12, while 4 pixels of 3 bytes fill 12 exactly.
        const int stride = (w * bpp + 3) / 4 * 4;
        bytes.assign(static_cast<std::size_t>(stride) * h, 0);
        view.width = w, view.height = h, view.stride = stride, view.bytesPerPixel = bpp;
        view.data = bytes.data();
    }
    std::uint8_t* px(int x, int y) { return bytes.data() + y * view.stride + x * view.bytesPerPixel; }
};

TEST(LookupColour, KindsDifferInsideACell) {
    // Only the far corner (1,1,1) is white: tetrahedral gives the smallest fraction,
    // trilinear the product, nearest the rounded corner.
    LookupTable t = makeTable(2, [](float r, float g, float b) {
        // The exact float comparison works because a table of size 2 is sampled at exactly 0 and
        // 1.
        const float v = (r == 1.0f && g == 1.0f && b == 1.0f) ? 1.0f : 0.0f;
        return LutRgb{v, v, v};
    });
    struct Case {
        float r, g, b;
        int kind;
        float expected;
    };
    // With one cell, the coordinates are the fractions themselves. For (0.6, 0.5, 0.8) the
    // tetrahedral result is the smallest, 0.5, and the trilinear one is 0.6 * 0.5 * 0.8 = 0.24.
    // Nearest takes 0.5 up to the white corner, but green 0.4 goes down to 0 and gives black. The
    // first three rows make green, then blue the smallest fraction, so different tetrahedra are
    // visited.
    const Case cases[] = {
        {0.6f, 0.5f, 0.8f, kLutTetrahedral, 0.5f}, {0.9f, 0.2f, 0.4f, kLutTetrahedral, 0.2f},
        {0.3f, 0.7f, 0.1f, kLutTetrahedral, 0.1f}, {0.6f, 0.5f, 0.8f, kLutTrilinear, 0.24f},
        {0.6f, 0.5f, 0.8f, kLutNearest, 1.0f},     {0.6f, 0.4f, 0.8f, kLutNearest, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(lookupColour(t, c.r, c.g, c.b, c.kind).r, c.expected, 1e-5)
            << c.r << c.g << c.b << c.kind;
}

// Nearest is left out because it returns a stored entry without blending, so it can't match the
// formula between grid points.
TEST(LookupColour, AffineTablesAreReproducedExactly) {
    LookupTable t = makeTable(5, affine);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int i = 0; i < 500; ++i) {
        const float r = u(rng), g = u(rng), b = u(rng);
        const LutRgb want = affine(r, g, b);
        for (int kind : {kLutTrilinear, kLutTetrahedral}) {
            // lookupColour takes grid coordinates, not colours from 0 to 1: five entries per axis
            // span 0 to 4, hence the factor 4.
            const LutRgb got = lookupColour(t, r * 4, g * 4, b * 4, kind);
            EXPECT_NEAR(got.r, want.r, 1e-5);
            EXPECT_NEAR(got.g, want.g, 1e-5);
            EXPECT_NEAR(got.b, want.b, 1e-5);
        }
    }
}

// Red and blue get the bad value while green stays on the grid. The checks ask for a finite colour
// and don't pin which entry is returned, so the side to which NaN is held is left open here.
TEST(LookupColour, CoordinatesOutsideTheGridAreHeld) {
    LookupTable t = makeTable(3, affine);
    const float bad[] = {-5.0f,
                         7.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         1e30f};
    for (float v : bad)
        for (int kind : {kLutNearest, kLutTrilinear, kLutTetrahedral}) {
            const LutRgb got = lookupColour(t, v, 1.0f, v, kind);
            EXPECT_TRUE(std::isfinite(got.r) && std::isfinite(got.g) && std::isfinite(got.b));
        }
}

// A table that doubles red: red 60 becomes 120 once and 240 twice.
TEST(ApplyLookupTable, StrengthRule) {
    LookupTable doubler = makeTable(2, [](float r, float g, float b) { return LutRgb{2 * r, g, b}; });
    struct Case {
        int strength;
        int red;
    };
    // Up to 100 the result moves from the input towards one application: at 50, 60 + (120 - 60) *
    // 0.5 = 90. Above 100 it moves from the first application towards the second: at 150, 120 +
    // (240 - 120) * 0.5 = 180. Values below 0 act as 0 and values above 200 act as 200.
    const Case cases[] = {{-5, 60}, {0, 60}, {50, 90}, {100, 120}, {150, 180}, {200, 240}, {250, 240}};
    for (const Case& c : cases) {
        Image8 img(4, 2, 3);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) img.px(x, y)[0] = 60, img.px(x, y)[1] = 77, img.px(x, y)[2] = 200;
        applyLookupTable(&doubler, img.view, false, kLutTetrahedral, c.strength);
        // The last pixel of the last row is read, so a walk that stops early or uses a wrong step
        // shows up. The tolerance of one level absorbs float error before the conversion to a
        // byte.
        EXPECT_NEAR(img.px(3, 1)[0], c.red, 1) << c.strength;
        EXPECT_NEAR(img.px(3, 1)[1], 77, 1) << c.strength;
        EXPECT_NEAR(img.px(3, 1)[2], 200, 1) << c.strength;
    }
}

// The same bytes are read in both orders. With bgr set, red is p[2] and its 200 survives;
// otherwise red is p[0] and its 10 survives. The fourth sample must keep its 99 in both cases,
// although the table sets the other channels to zero.
TEST(ApplyLookupTable, ChannelOrderAndFourthSample) {
    // Red only: green and blue go to zero.
    LookupTable redOnly = makeTable(2, [](float r, float, float) { return LutRgb{r, 0, 0}; });
    for (bool bgr : {false, true}) {
        Image8 img(2, 1, 4);
        std::uint8_t* p = img.px(1, 0);
        p[0] = 10, p[1] = 20, p[2] = 200, p[3] = 99;
        applyLookupTable(&redOnly, img.view, bgr, kLutTetrahedral, 100);
        if (bgr) {
            EXPECT_EQ(p[0], 0);
            EXPECT_NEAR(p[2], 200, 1);
        } else {
            EXPECT_NEAR(p[0], 10, 1);
            EXPECT_EQ(p[2], 0);
        }
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[3], 99);
    }
}

// Dividing the stride by the width would give 12 / 3 = 4 here, which would skip samples and write
// into the padding.
TEST(ApplyLookupTable, NarrowThreeSampleImagesStepByThree) {
    // Three pixels of three samples pad to 12 bytes, as long as four samples per pixel;
    // the bytes-per-pixel field keeps the walk on three.
    LookupTable invert = makeTable(2, [](float r, float g, float b) { return LutRgb{1 - r, 1 - g, 1 - b}; });
    Image8 img(3, 1, 3);
    ASSERT_EQ(img.view.stride, 12);
    for (int i = 0; i < 9; ++i) img.bytes[static_cast<std::size_t>(i)] = 0;
    applyLookupTable(&invert, img.view, true, kLutTetrahedral, 100);
    // Black input inverts to 1.0, nominally 255; the bound of 254 leaves room for float error and
    // truncation.
    for (int i = 0; i < 9; ++i) EXPECT_GE(img.bytes[static_cast<std::size_t>(i)], 254) << i;
    EXPECT_EQ(img.bytes[9], 0);  // padding untouched
}

TEST(ApplyLookupTable, SixteenBitSamples) {
    LookupTable halve = makeTable(2, [](float r, float g, float b) { return LutRgb{r / 2, g / 2, b / 2}; });
    std::vector<std::uint16_t> px = {65535, 40000, 2000, 1234};
    WorkImage img;
    // Stride and bytesPerPixel count bytes, not samples: four 16-bit samples make 8 bytes, and
    // with one pixel that is the whole row.
    img.sampleType = 1, img.width = 1, img.height = 1, img.stride = 8, img.bytesPerPixel = 8;
    img.data = reinterpret_cast<std::uint8_t*>(px.data());
    applyLookupTable(&halve, img, false, kLutTetrahedral, 100);
    // Half of 65535 is 32767.5, and the tolerance accepts either neighbour. The fourth sample is
    // compared exactly because the table must not touch it.
    EXPECT_NEAR(px[0], 32767, 1);
    EXPECT_NEAR(px[1], 20000, 1);
    EXPECT_NEAR(px[2], 1000, 1);
    EXPECT_EQ(px[3], 1234);
}

// The per-image coordinate tables give what a direct lookup of each pixel gives.
TEST(ApplyLookupTable, MatchesDirectLookupOfEveryPixel) {
    LookupTable t = makeTable(7, [](float r, float g, float b) {
        return LutRgb{r * g, std::sqrt(b), 1 - r * b};
    });
    for (int strength : {60, 100}) {
        Image8 img(256, 4, 3);
        // Along a row each channel passes through all 256 byte values: red and blue move by one
        // per pixel, and green by 7, which shares no factor with 256. An error in a single
        // coordinate table entry therefore has a pixel that reveals it.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 256; ++x)
                img.px(x, y)[0] = static_cast<std::uint8_t>(x),
                          img.px(x, y)[1] = static_cast<std::uint8_t>(x * 7 + y),
                          img.px(x, y)[2] = static_cast<std::uint8_t>(255 - x + y * 50);
        // Application is in place, so the input must be saved for the direct lookups below.
        const std::vector<std::uint8_t> before = img.bytes;
        applyLookupTable(&t, img.view, false, kLutTetrahedral, strength);
        // Seven entries per axis span 0 to 6, so byte 255 lands on grid coordinate 6.
        const float toGrid = 6.0f / 255.0f;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 256; ++x) {
                const std::uint8_t* src = before.data() + y * img.view.stride + x * 3;
                const float r = src[0], g = src[1], b = src[2];
                const LutRgb once = lookupColour(t, r * toGrid, g * toGrid, b * toGrid, kLutTetrahedral);
                LutRgb want = once;
                if (strength < 100) {
                    // Strength 60 blends the input, brought to the range 0 to 1, with the
                    // looked-up colour. The results are compared exactly, so a change in the order
                    // of float operations, here or in the tested code, can tip a truncated value
                    // by one level.
                    const float f = strength / 100.0f;
                    const float cr = r * (1.0f / 255.0f), cg = g * (1.0f / 255.0f), cb = b * (1.0f / 255.0f);
                    want = {cr + (once.r - cr) * f, cg + (once.g - cg) * f, cb + (once.b - cb) * f};
                }
                // Conversion truncates instead of rounding, so 0.5 becomes 127. Putting the
                // comparison with zero first also sends NaN to 0, since that comparison is false
                // for NaN.
                auto conv = [](float v) {
                    const float s = v * 255.0f;
                    return s > 0.0f ? (s >= 255.0f ? 255 : static_cast<int>(s)) : 0;
                };
                ASSERT_EQ(img.px(x, y)[0], conv(want.r)) << x << "," << y;
                ASSERT_EQ(img.px(x, y)[1], conv(want.g)) << x << "," << y;
                ASSERT_EQ(img.px(x, y)[2], conv(want.b)) << x << "," << y;
            }
    }
}

// A null table and a table that was never resized both count as nothing to apply; neither may
// alter the image.
TEST(ApplyLookupTable, NothingWithoutTableOrGrid) {
    Image8 img(2, 2, 3);
    img.bytes[0] = 33;
    LookupTable empty;
    applyLookupTable(nullptr, img.view, false, kLutTetrahedral, 100);
    applyLookupTable(&empty, img.view, false, kLutTetrahedral, 100);
    EXPECT_EQ(img.bytes[0], 33);
}

TEST(ApplyLookupTable, OutOfRangeEntriesClampAndNeverEscapeTheGrid) {
    // The grid points for red are 0, 0.5 and 1, so the first is -50 and the other two are 50.
    // Green is NaN throughout and blue reaches 1e30.
    LookupTable wild = makeTable(3, [](float r, float, float b) {
        return LutRgb{r > 0.4f ? 50.0f : -50.0f, std::numeric_limits<float>::quiet_NaN(), b * 1e30f};
    });
    Image8 img(16, 4, 3);
    for (std::size_t i = 0; i < img.bytes.size(); ++i) img.bytes[i] = static_cast<std::uint8_t>(i * 37);
    // Strengths above 100 look up the first result again, so these entries take part in choosing
    // the next grid position and not just in the output. Without holding them to the grid, the
    // second lookup could index outside the table.
    applyLookupTable(&wild, img.view, false, kLutTetrahedral, 200);
    applyLookupTable(&wild, img.view, false, kLutTrilinear, 150);
    EXPECT_EQ(img.px(0, 0)[1], 0);  // NaN becomes 0
}

// Banding gives the same bytes whatever the processor count, also when threads fail.
TEST(ApplyLookupTable, BandsMatchOneThread) {
    LookupTable t = makeTable(9, [](float r, float g, float b) {
        return LutRgb{r * g, std::sqrt(b), 1 - r};
    });
    // 301 rows don't divide evenly by 2, 3 or 8, so the bands can't all have the same height.
    Image8 ref(37, 301, 4);
    std::mt19937 rng(3);
    for (auto& v : ref.bytes) v = static_cast<std::uint8_t>(rng());
    const std::vector<std::uint8_t> original = ref.bytes;
    // The reference is made with one processor; the runs below must equal it byte for byte,
    // including the random fourth samples.
    vmsys::setProcessorCountOverride(1);
    applyLookupTable(&t, ref.view, true, kLutTetrahedral, 130);
    struct Setting {
        int processors;
        int failNth;
    };
    // The last setting makes a thread start fail with eight processors, and the rows meant for
    // that thread must still be processed exactly once. At strength 130, a skipped or repeated
    // band would change the bytes.
    for (Setting s : {Setting{2, 0}, Setting{3, 0}, Setting{8, 0}, Setting{8, 2}}) {
        Image8 img(37, 301, 4);
        img.bytes = original;
        // Assigning to the vector may move its storage, so the view is pointed at it again.
        img.view.data = img.bytes.data();
        vmsys::setProcessorCountOverride(s.processors);
        vmsys::failNthThreadStart(s.failNth);
        applyLookupTable(&t, img.view, true, kLutTetrahedral, 130);
        // Both overrides outlive the call they are meant for, so they are put back to 0 to keep
        // them out of later tests.
        vmsys::failNthThreadStart(0);
        EXPECT_EQ(img.bytes, ref.bytes) << s.processors << " " << s.failNth;
    }
    vmsys::setProcessorCountOverride(0);
}

// The answer is 1 when the accumulated table can still be used, which includes a null table or
// strength 0 that leaves it without a grid. It is 0 when the table can't be merged: it has no
// grid, or its size differs from the one already accumulated, as with 33 after 16. The first
// merged table sets the size.
TEST(ComposeLookupTable, Answers) {
    LookupTable a = makeTable(16, affine);
    LookupTable b = makeTable(33, affine);
    LookupTable empty;
    LookupTable acc;
    EXPECT_EQ(composeLookupTable(acc, nullptr, 100), 1);
    EXPECT_EQ(composeLookupTable(acc, &a, 0), 1);
    EXPECT_FALSE(acc.hasGrid());
    EXPECT_EQ(composeLookupTable(acc, &empty, 100), 0);
    EXPECT_EQ(composeLookupTable(acc, &a, 100), 1);
    ASSERT_EQ(acc.gridSize, 16);
    for (std::size_t i = 0; i < acc.entries.size(); ++i) {
        EXPECT_NEAR(acc.entries[i].r, a.entries[i].r, 1e-5);
        EXPECT_NEAR(acc.entries[i].b, a.entries[i].b, 1e-5);
    }
    EXPECT_EQ(composeLookupTable(acc, &b, 100), 0);
}

// The first call fills an empty accumulator with the wild entries; the next two use those entries
// as input colours, once above 100 and once below. Just the answers are checked, since the point
// is that lookups from NaN, 20 or 1e30 stay on the grid.
TEST(ComposeLookupTable, WildEntriesStayInsideTheGrid) {
    LookupTable wild = makeTable(4, [](float r, float g, float) {
        return LutRgb{r * 40 - 20, std::numeric_limits<float>::quiet_NaN(), g > 0.5f ? 1e30f : -1e30f};
    });
    LookupTable acc;
    EXPECT_EQ(composeLookupTable(acc, &wild, 100), 1);
    EXPECT_EQ(composeLookupTable(acc, &wild, 170), 1);
    EXPECT_EQ(composeLookupTable(acc, &wild, 40), 1);
}

TEST(ApplyTableGroup, ComposedMatchesSeparate) {
    LookupTable warm = makeTable(16, [](float r, float g, float b) {
        return LutRgb{std::min(1.0f, r * 1.1f), g, b * 0.9f};
    });
    LookupTable gamma = makeTable(16, [](float r, float g, float b) {
        return LutRgb{r * r, std::sqrt(g), b};
    });
    Image8 a(64, 64, 3), b(64, 64, 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (Image8* img : {&a, &b}) {
                img->px(x, y)[0] = static_cast<std::uint8_t>(x * 4),
                           img->px(x, y)[1] = static_cast<std::uint8_t>(y * 4);
                img->px(x, y)[2] = static_cast<std::uint8_t>((x + y) * 2);
            }
    // The null table and the one at strength 0 are skipped, which is why the separate route below
    // has two steps, in the same order.
    EXPECT_TRUE(applyTableGroup(a.view, false, {{&warm, 70}, {nullptr, 100}, {&gamma, 100}, {&warm, 0}}));
    applyLookupTable(&warm, b.view, false, kLutTetrahedral, 70);
    applyLookupTable(&gamma, b.view, false, kLutTetrahedral, 100);
    // The routes can't agree exactly: separate application truncates to bytes between the tables,
    // while the composed table is interpolated between 16 entries per axis. Three levels cover
    // both effects.
    for (std::size_t i = 0; i < a.bytes.size(); ++i) EXPECT_NEAR(a.bytes[i], b.bytes[i], 3) << i;
}

TEST(ApplyTableGroup, MixedGridSizesFallBackToSeparateApplication) {
    LookupTable look16 = makeTable(16, [](float r, float g, float b) { return LutRgb{g, b, r}; });
    LookupTable table33 = makeTable(33, [](float r, float g, float b) { return LutRgb{1 - r, g * g, b}; });
    Image8 a(20, 20, 3), b(20, 20, 3);
    for (std::size_t i = 0; i < a.bytes.size(); ++i)
        a.bytes[i] = b.bytes[i] = static_cast<std::uint8_t>(i * 13);
    // False doesn't mean failure here: the image has been changed, but table by table because 16
    // and 33 can't be composed. Both routes then do the same work, so the bytes must be equal.
    EXPECT_FALSE(applyTableGroup(a.view, true, {{&look16, 80}, {&table33, 120}}));
    applyLookupTable(&look16, b.view, true, kLutTetrahedral, 80);
    applyLookupTable(&table33, b.view, true, kLutTetrahedral, 120);
    EXPECT_EQ(a.bytes, b.bytes);
}

// A group without a usable table returns true, the same answer as a composed group, and leaves the
// pixels alone.
TEST(ApplyTableGroup, NothingToApplyLeavesTheImage) {
    Image8 img(4, 4, 3);
    for (auto& v : img.bytes) v = 77;
    EXPECT_TRUE(applyTableGroup(img.view, false, {{nullptr, 100}}));
    EXPECT_TRUE(applyTableGroup(img.view, false, {}));
    for (auto v : img.bytes) EXPECT_EQ(v, 77);
}

// The sign picks the table and the magnitude is the strength: -30 gives the first table at 30, and
// 30 gives the second at 30. Zero goes with the first at strength 0. The smallest int has no
// positive counterpart, so plain negation would overflow; the expected strength is 200.
TEST(FinishingTableChoice, ValueSelectsTableAndStrength) {
    struct Case {
        int value;
        bool second;
        int strength;
    };
    const Case cases[] = {{-30, false, 30},
                          {30, true, 30},
                          {0, false, 0},
                          {1, true, 1},
                          {std::numeric_limits<int>::min(), false, 200}};
    for (const Case& c : cases) {
        FinishingTableChoice got = finishingTableChoice(c.value);
        EXPECT_EQ(got.second, c.second) << c.value;
        EXPECT_EQ(got.strength, c.strength) << c.value;
    }
}

}  // namespace
