// Region operations: grey turns, smoothed luma copies, the sharpen-and-tone blend, rectangle
// growing and the blemish stage's image helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/region_ops.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Fills every plane of an image with a reproducible pattern.
void fillPattern(ImageDescriptor* im, uint32_t seed) {
    // Whole strides are written, so padding bytes get the pattern too and later comparisons also
    // notice writes outside the visible width. The same seed and layout give the same bytes, which
    // lets a test rebuild an untouched copy instead of saving one.
    for (int p = 0; p < formatPlaneCount(im->format); ++p) {
        ImagePlane& pl = im->planes[p];
        if (!pl.data) continue;
        uint32_t rows = im->height;
        // Family 3 stores chroma at half height, rounded up so an odd last luma row keeps its
        // chroma row. snapshot repeats this rule; the two must agree, or bytes would be compared
        // that were never filled.
        if (p > 0 && formatFamily(im->format) == 3) rows = (rows + 1) / 2;
        for (uint32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < pl.stride; ++x) {
                seed = seed * 1664525u + 1013904223u;
                // The high byte is used because the low bits of such a generator repeat quickly.
                // The result lies in 40 to 209, which reaches both sides of the lift table's bend
                // at 200.
                pl.data[int64_t(y) * pl.stride + x] = uint8_t(40 + (seed >> 24) % 170);
            }
    }
}

// Joins the planes, padding included, into one vector so two states compare with ==. Unlike
// fillPattern it does not skip null planes, so the image must be fully allocated.
std::vector<uint8_t> snapshot(const ImageDescriptor& im) {
    std::vector<uint8_t> all;
    for (int p = 0; p < formatPlaneCount(im.format); ++p) {
        uint32_t rows = im.height;
        if (p > 0 && formatFamily(im.format) == 3) rows = (rows + 1) / 2;
        all.insert(all.end(), im.planes[p].data, im.planes[p].data + size_t(im.planes[p].stride) * rows);
    }
    return all;
}

// The smallest core extractBlurredLuma can work with here: zeroed, with only the allocator set. It
// owns nothing, so the allocator must outlive it, and a test that puts an image into it must free
// that image.
struct FakeCore {
    RetouchCore core{};
    explicit FakeCore(RetouchAllocator* a) { core.allocator = a; }
};

// The sharpen tests loop over these so planar, semi-planar and both packed byte orders meet the
// same expectations.
const uint32_t kLayouts[] = {kFmtPlanar420, kFmtSemiPlanar420, kFmtPlanar422, kFmtPlanar444,
                             kFmtPacked422YCbYCr, kFmtPacked422CbYCrY};

// In the packed layouts two pixels share four bytes, and the expressions reduce to 2x and 2x + 1:
// pixel 5 is at byte 10 for YCbYCr and byte 11 for CbYCrY. The caller must keep x and y in range.
uint8_t lumaAt(const ImageDescriptor& im, int32_t x, int32_t y) {
    const uint8_t* row = im.planes[0].data + int64_t(y) * im.planes[0].stride;
    if (im.format == kFmtPacked422YCbYCr) return row[(x & ~1) * 2 + (x & 1) * 2];
    if (im.format == kFmtPacked422CbYCrY) return row[(x & ~1) * 2 + 1 + (x & 1) * 2];
    return row[x];
}

}  // namespace

TEST(RotateGreyImage, SizesByAngle) {
    struct Case {
        int32_t angle, w, h, outW, outH;
        bool copy;
    };
    // cos 5 deg = 65287, sin 5 deg = 5712: 40 x 20 turned by 5 degrees is 42 x 23.
    const Case cases[] = {
        {0, 40, 20, 40, 20, true}, {2, 40, 20, 40, 20, true},   {-2, 40, 20, 40, 20, true},
        {3, 40, 20, 42, 23, false}, {-3, 40, 20, 42, 23, false}, {90, 40, 20, 20, 40, false},
        {-90, 40, 20, 20, 40, false}, {180, 40, 20, 40, 20, false},
    };
    CountingAllocator alloc;
    std::vector<uint8_t> src(40 * 20);
    // Source values run from 1 to 250 and are never 0, so a zero in the output can only be
    // background.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(1 + i % 250);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        uint8_t* out = nullptr;
        int32_t ow = -1, oh = -1;
        ASSERT_EQ(rotateGreyImage(alloc.get(), src.data(), c.w, c.h, c.angle, &out, &ow, &oh), kKitOk);
        EXPECT_EQ(ow, c.outW);
        EXPECT_EQ(oh, c.outH);
        if (c.copy) {
            EXPECT_EQ(std::memcmp(out, src.data(), src.size()), 0);
        }
        if (c.angle == 3) {
            EXPECT_EQ(out[0], 0);  // turned corners stay empty
            EXPECT_EQ(out[ow * oh - 1], 0);
        }
        // The result belongs to the caller and must go back to the same allocator, or the
        // outstanding count at the end would not be 0.
        kitFree(alloc.get(), out);
    }
    // 90 degrees: the picture turns by -90 (counter-clockwise on screen): the source's right
    // column becomes the top row (the centre sits at the half-size point, rounded down).
    uint8_t* out = nullptr;
    int32_t ow, oh;
    ASSERT_EQ(rotateGreyImage(alloc.get(), src.data(), 40, 20, 90, &out, &ow, &oh), kKitOk);
    // Row i takes source column 40 - i. Row 0 would need column 40, one past the last, so it is
    // left out of the count and checked for zeros instead; 20 x 39 = 780 pixels must match.
    int32_t same = 0;
    for (int32_t i = 1; i < oh; ++i)
        for (int32_t j = 0; j < ow; ++j) same += out[i * ow + j] == src[j * 40 + (40 - i)];
    EXPECT_EQ(same, ow * (oh - 1));
    for (int32_t j = 0; j < ow; ++j) EXPECT_EQ(out[j], 0);
    kitFree(alloc.get(), out);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(RotateGreyImage, RefusesBadInputAndMemory) {
    CountingAllocator alloc;
    uint8_t px[4] = {1, 2, 3, 4};
    // The outputs start non-empty, so the checks show that a refused call resets them. A caller
    // may then free or test the pointer without looking at the status first.
    uint8_t* out = px;
    int32_t ow = 9, oh = 9;
    EXPECT_EQ(rotateGreyImage(alloc.get(), nullptr, 2, 2, 0, &out, &ow, &oh), kKitBadArgument);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ow, 0);
    EXPECT_EQ(rotateGreyImage(alloc.get(), px, 0, 2, 0, &out, &ow, &oh), kKitBadArgument);
    EXPECT_EQ(rotateGreyImage(alloc.get(), px, 2, 0, 0, &out, &ow, &oh), kKitBadArgument);
    // Earlier calls fail on their arguments; this one has valid input and a real turn, so the
    // refused allocation decides the status.
    alloc.failAt(1);
    EXPECT_EQ(rotateGreyImage(alloc.get(), px, 2, 2, 30, &out, &ow, &oh), kKitNoMemory);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(ExtractBlurredLuma, CopiesLumaOfEveryLayout) {
    CountingAllocator alloc;
    FakeCore fc(alloc.get());
    const uint32_t layouts[] = {kFmtPlanar420, kFmtSemiPlanar420, kFmtPlanar422, kFmtPlanar444,
                                kFmtPacked422YCbYCr, kFmtPacked422CbYCrY};
    for (uint32_t fmt : layouts) {
        SCOPED_TRACE(fmt);
        // extractBlurredLuma reads its source from the core's applyImage, so the image is
        // allocated directly into that slot.
        ImageDescriptor& im = fc.core.format.applyImage;
        ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &im, 32, 16, fmt), kKitOk);
        fillPattern(&im, fmt);
        // In the packed layouts an odd x starts on the second luma sample of a pair, which a copy
        // working in whole pairs would get wrong.
        const KitRect r{3, 5, 9, 7};  // odd corner and width
        ImageDescriptor g{};
        ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &g, 9, 7), kKitOk);
        // Window 1 means no smoothing, so the output must match the source luma byte for byte.
        ASSERT_EQ(extractBlurredLuma(&fc.core, &r, 1, &g), kKitOk);
        int32_t wrong = 0;
        for (int32_t i = 0; i < 7; ++i)
            for (int32_t j = 0; j < 9; ++j) wrong += g.planes[0].data[i * 9 + j] != lumaAt(im, 3 + j, 5 + i);
        EXPECT_EQ(wrong, 0);
        // A smoothed copy of a flat region stays flat (the box mean may lose a level or two
        // on windows cut by the border).
        std::memset(im.planes[0].data, 90, size_t(im.planes[0].stride) * im.height);
        ASSERT_EQ(extractBlurredLuma(&fc.core, &r, 5, &g), kKitOk);
        for (int32_t k = 0; k < 63; ++k) EXPECT_NEAR(g.planes[0].data[k], 90, 4);
        RetouchAllocator::freeImage(alloc.get(), &g);
        RetouchAllocator::freeImage(alloc.get(), &im);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(ExtractBlurredLuma, FailuresFreeTheGreyImage) {
    CountingAllocator alloc;
    FakeCore fc(alloc.get());
    ImageDescriptor& im = fc.core.format.applyImage;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &im, 32, 16, kFmtPlanar420), kKitOk);
    ImageDescriptor g{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &g, 8, 8), kKitOk);
    // 28 + 8 passes the 32-pixel width, so the rectangle fails although its size matches the grey
    // image.
    const KitRect outside{28, 10, 8, 8};
    EXPECT_EQ(extractBlurredLuma(&fc.core, &outside, 1, &g), kKitBadArgument);
    // Inside the image, but 9 wide against a grey image of 8. The next call still needs that grey
    // image, so these two argument failures must leave it allocated, unlike the memory and format
    // failures after them.
    const KitRect wrongSize{0, 0, 9, 8};
    EXPECT_EQ(extractBlurredLuma(&fc.core, &wrongSize, 1, &g), kKitBadArgument);
    // The box filter's work memory refused: its status, the grey image freed and zeroed.
    const KitRect r{0, 0, 8, 8};
    // Armed only after the images exist, so the refusal hits the filter's own request.
    alloc.failAt(1);
    EXPECT_EQ(extractBlurredLuma(&fc.core, &r, 5, &g), kKitNoMemory);
    alloc.failAt(0);
    EXPECT_EQ(g.planes[0].data, nullptr);
    EXPECT_EQ(g.width, 0u);
    RetouchAllocator::freeImage(alloc.get(), &g);  // harmless
    // The failed call has already released the grey image, so a new one is needed for the format
    // case.
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &g, 8, 8), kKitOk);
    RetouchAllocator::freeImage(alloc.get(), &im);
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &im, 32, 16, kFmtGrey), kKitOk);
    // A grey source is not accepted even though it has luma. This failure also frees the grey
    // image, so the test releases only the source before the final count.
    EXPECT_EQ(extractBlurredLuma(&fc.core, &r, 1, &g), kKitUnsupported);
    EXPECT_EQ(g.planes[0].data, nullptr);
    RetouchAllocator::freeImage(alloc.get(), &im);
    EXPECT_EQ(alloc.outstanding(), 0);
}

namespace {

// Shared scene for the sharpen tests: a patterned 24 x 12 image, a flat blurred copy of the region
// at level 120, two tone tables and a 5 x 3 weight grid. The constructor uses EXPECT because
// gtest's fatal assertions return from the function and cannot be used in constructors. Both
// images are released by the destructor through the allocator held here.
struct SharpenSetup {
    CountingAllocator alloc;
    ImageDescriptor im{}, blurred{};
    uint8_t identity[256], lift[256];
    std::vector<uint8_t> weights;
    SharpenSetup(uint32_t fmt, const KitRect& r, uint8_t weight) {
        EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &im, 24, 12, fmt), kKitOk);
        fillPattern(&im, 7);
        EXPECT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &blurred, uint32_t(r.width), uint32_t(r.height)),
                  kKitOk);
        std::memset(blurred.planes[0].data, 120, size_t(r.width) * r.height);
        // lift adds 40 up to input 199 (239) and stays at 240 from 200 on, so it never overflows a
        // byte.
        for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i), lift[i] = uint8_t(i < 200 ? i + 40 : 240);
        weights.assign(5 * 3, weight);
    }
    ~SharpenSetup() {
        RetouchAllocator::freeImage(alloc.get(), &im);
        RetouchAllocator::freeImage(alloc.get(), &blurred);
    }
};

}  // namespace

TEST(SharpenToneRegion, NeutralSettingsLeaveEveryLayoutUnchanged) {
    const KitRect r{3, 1, 13, 9};
    for (uint32_t fmt : kLayouts) {
        SCOPED_TRACE(fmt);
        {
            // With weight 0 the blend must return the original, however strong the tables and
            // level are.
            SharpenSetup s(fmt, r, 0);  // zero weights, strong tables
            const auto before = snapshot(s.im);
            EXPECT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, s.lift, s.lift, s.lift, s.weights.data(), 5, 3, 160),
                      kKitOk);
            EXPECT_TRUE(snapshot(s.im) == before);
        }
        {
            // The opposite route to no change: full weight, but level 255 makes the sharpening
            // factor (255 - 255) / 85 = 0 and the identity tables map each value to itself.
            SharpenSetup s(fmt, r, 255);  // full weight, level 255, identity tables
            const auto before = snapshot(s.im);
            EXPECT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, s.identity, s.identity, s.identity, s.weights.data(),
                                        5, 3, 255),
                      kKitOk);
            EXPECT_TRUE(snapshot(s.im) == before);
        }
    }
}

TEST(SharpenToneRegion, ChangesExactlyTheEvenAlignedRegion) {
    const KitRect r{3, 3, 9, 5};  // pass covers columns 2..9 and rows 2..5 (packed: all five rows from 2)
    for (uint32_t fmt : kLayouts) {
        SCOPED_TRACE(fmt);
        SharpenSetup s(fmt, r, 255);
        // A full descriptor rather than a snapshot, because lumaAt needs the layout to find a
        // pixel. Refilling with seed 7 recreates what SharpenSetup started from.
        ImageDescriptor before{};
        ASSERT_EQ(RetouchAllocator::allocImage(s.alloc.get(), &before, 24, 12, fmt), kKitOk);
        fillPattern(&before, 7);
        ASSERT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, s.lift, s.identity, s.identity, s.weights.data(), 5, 3, 255),
                  kKitOk);
        const bool packed = fmt == kFmtPacked422YCbYCr || fmt == kFmtPacked422CbYCrY;
        const int32_t lastRow = packed ? 6 : 5;
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                // The corner rounds down to even and the size drops to even: x 3 becomes 2 and
                // width 9 becomes 8, ending at column 9. Rows do the same except in the packed
                // layouts, which have no vertically shared chroma and keep all five.
                const bool inside = x >= 2 && x <= 9 && y >= 2 && y <= lastRow;
                const int32_t a = lumaAt(before, x, y), b = lumaAt(s.im, x, y);
                if (inside) {
                    // Weight 255 is divided by 256, so the result stops just short of the table
                    // value: 100 lifts towards 140, and 40 x 255 >> 8 = 39 gives 139. Only the
                    // first table is a lift, and only luma is compared.
                    EXPECT_EQ(b, a + ((((a < 200 ? a + 40 : 240)) - a) * 255 >> 8)) << x << "," << y;
                } else {
                    EXPECT_EQ(b, a) << x << "," << y;
                }
            }
        RetouchAllocator::freeImage(s.alloc.get(), &before);
    }
}

TEST(SharpenToneRegion, LowLevelsSharpenAndHighLevelsSoften) {
    const KitRect r{0, 0, 8, 4};
    SharpenSetup s(kFmtPlanar444, r, 255);
    std::memset(s.im.planes[0].data, 150, size_t(s.im.planes[0].stride) * 12);  // above the blur (120)
    ASSERT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, s.identity, s.identity, s.identity, s.weights.data(), 5, 3, 170),
              kKitOk);
    // k = (255 - 170) / 85 = 1: J = Y + (Y - B) = 180, blended with weight 255: 150 + 29.
    EXPECT_EQ(s.im.planes[0].data[0], 179);
    // The first call wrote its result in place, so the flat 150 has to be restored before the
    // second level is tried.
    std::memset(s.im.planes[0].data, 150, size_t(s.im.planes[0].stride) * 12);
    // Above 255 the factor turns negative: (255 - 298) / 85 is about -0.5, which pulls 150 roughly
    // halfway towards the blur at 120. Only the direction and limits are checked.
    ASSERT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, s.identity, s.identity, s.identity, s.weights.data(), 5, 3, 298),
              kKitOk);
    EXPECT_LT(s.im.planes[0].data[0], 150);
    EXPECT_GT(s.im.planes[0].data[0], 120);
}

TEST(SharpenToneRegion, BadArgumentsWriteNothing) {
    const KitRect r{2, 2, 8, 6};
    SharpenSetup s(kFmtPlanar420, r, 255);
    const auto before = snapshot(s.im);
    // Same 8 x 6 size as the blurred image, so the position alone is wrong: 20 + 8 passes the
    // width of 24.
    const KitRect outside{20, 2, 8, 6};
    EXPECT_EQ(sharpenToneRegion(&s.im, &s.blurred, &outside, s.lift, s.lift, s.lift, s.weights.data(), 5, 3, 200),
              kKitBadArgument);
    EXPECT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, nullptr, s.lift, s.lift, s.weights.data(), 5, 3, 200),
              kKitBadArgument);
    EXPECT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, s.lift, s.lift, s.lift, nullptr, 5, 3, 200), kKitBadArgument);
    EXPECT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, s.lift, s.lift, s.lift, s.weights.data(), 0, 3, 200),
              kKitBadArgument);
    const uint32_t fmt = s.im.format;
    // Only the tag changes; the planes still belong to the 4:2:0 image. It has to be put back
    // before snapshot, which uses the format to work out planes and rows.
    s.im.format = kFmtYCbCr24;
    EXPECT_EQ(sharpenToneRegion(&s.im, &s.blurred, &r, s.lift, s.lift, s.lift, s.weights.data(), 5, 3, 200),
              kKitUnsupported);
    s.im.format = fmt;
    EXPECT_TRUE(snapshot(s.im) == before);
}

// The first two deltas move the corner and the last two the far edges, so the size grows by their
// difference: 10 + 5 + 5 = 20, even when the corner is held at 0. The size is then cut to the 100
// x 50 image, as in 100 - 88 = 12. 4:2:0 evens out both axes, 4:2:2 only x and width, and grey
// neither.
TEST(GrowRectClamped, ClampsAndAligns) {
    struct Case {
        KitRect in;
        int32_t dt, dl, db, dr;
        uint32_t fmt;
        KitRect out;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, -5, -5, 5, 5, kFmtGrey, {0, 0, 20, 20}},  // the corner stops at 0
        {{3, 3, 9, 9}, -1, -1, 1, 1, kFmtGrey, {2, 2, 11, 11}},
        {{3, 3, 9, 9}, -1, -1, 2, 2, kFmtPlanar420, {2, 2, 12, 12}},
        {{3, 3, 9, 9}, 0, 0, 1, 1, kFmtPlanar420, {2, 2, 10, 10}},
        {{3, 3, 9, 9}, 0, 0, 0, 0, kFmtPlanar422, {2, 3, 8, 9}},
        {{90, 40, 20, 20}, -2, -2, 30, 30, kFmtGrey, {88, 38, 12, 12}},
    };
    for (const Case& c : cases) {
        KitRect o = c.in;
        // Input and output are the same rectangle, so the function must not read a field after
        // overwriting it.
        growRectClamped(&o, &o, c.dt, c.dl, c.db, c.dr, 100, 50, c.fmt);
        EXPECT_EQ(o.x, c.out.x);
        EXPECT_EQ(o.y, c.out.y);
        EXPECT_EQ(o.width, c.out.width);
        EXPECT_EQ(o.height, c.out.height);
    }
}

TEST(BlemishHelpers, PositionedGreyAndReducedCopy) {
    CountingAllocator alloc;
    ImageWindow w;
    // Garbage beforehand shows that a refused request clears the whole window, so freeing it
    // afterwards cannot touch a stray pointer.
    std::memset(&w, 0x5a, sizeof w);
    EXPECT_EQ(allocPositionedGrey(alloc.get(), &w, 10, 0), kKitBadArgument);
    const ImageWindow zero{};
    EXPECT_EQ(std::memcmp(&w, &zero, sizeof w), 0);
    ASSERT_EQ(allocPositionedGrey(alloc.get(), &w, 10, 6), kKitOk);
    EXPECT_EQ(w.image.format, uint32_t(kFmtGrey));
    EXPECT_EQ(w.image.planes[0].stride, 10);
    EXPECT_EQ(w.originX, 0);
    RetouchAllocator::freeImage(alloc.get(), &w.image);
    // Running out of memory must leave the same zeroed window as a bad size.
    alloc.failAt(1);
    EXPECT_EQ(allocPositionedGrey(alloc.get(), &w, 10, 6), kKitNoMemory);
    EXPECT_EQ(std::memcmp(&w, &zero, sizeof w), 0);
    alloc.failAt(0);

    struct Case {
        uint32_t fmt;
        int32_t factor;
        int32_t status;
        uint32_t w, h;
    };
    // The 101 x 51 region at factor 2 becomes 50 x 25. Only 4:2:0 needs an even height and drops
    // to 24; 4:2:2 needs just the even width it already has.
    const Case cases[] = {
        {kFmtPlanar420, 2, kKitOk, 50, 24},
        {kFmtGrey, 2, kKitOk, 50, 25},
        {kFmtPlanar422, 2, kKitOk, 50, 25},
        {kFmtPlanar420, 0, kKitBadArgument, 0, 0},  // would divide by zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        ImageDescriptor src{}, out{};
        ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 200, 120, c.fmt), kKitOk);
        fillPattern(&src, 3);
        const KitRect r{10, 20, 101, 51};
        EXPECT_EQ(reducedRegionCopy(alloc.get(), &src, &r, c.factor, &out), c.status);
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
        if (c.status == kKitOk) {
            // The first output pixel is the source pixel at the region's corner (10, 20),
            // unchanged.
            EXPECT_EQ(out.planes[0].data[0], src.planes[0].data[20 * src.planes[0].stride + 10]);
        }
        // Also runs after the refused factor, where the output is still empty and the free has
        // nothing to release.
        RetouchAllocator::freeImage(alloc.get(), &out);
        RetouchAllocator::freeImage(alloc.get(), &src);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(LipWorkSet, ReleaseFreesEverything) {
    CountingAllocator alloc;
    MeshTemplate t{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &t.image, 8, 8), kKitOk);
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &t.spare, 4, 4), kKitOk);
    t.points = static_cast<int32_t*>(kitAlloc(alloc.get(), 2000));
    t.indexList = static_cast<uint8_t*>(kitAlloc(alloc.get(), 32));
    // An absent list is a normal state, so release has to cope with a partly filled set.
    t.triangles = nullptr;
    EXPECT_EQ(releaseLipWorkSet(alloc.get(), &t), kKitOk);
    EXPECT_EQ(t.points, nullptr);
    EXPECT_EQ(t.indexList, nullptr);
    EXPECT_EQ(t.image.planes[0].data, nullptr);
    // Release clears the pointers, so a second call finds nothing to free; badFrees would reveal a
    // block returned twice.
    EXPECT_EQ(releaseLipWorkSet(alloc.get(), &t), kKitOk);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}
