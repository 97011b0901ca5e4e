/*
 * Exercises the image half of the kit: pixel-format queries, plane allocation and release, bounded
 * working copies, downscaling, channel sampling and region resampling. Images come from a counting
 * allocator or are laid over local arrays, then go through one kit call, and the resulting bytes
 * are compared with values worked out from a known input pattern. The allocator's counters carry
 * the memory half of the checks: what was requested, what is still held, and whether a refused
 * call asked for memory. An allocated descriptor goes back to the allocator it came from, while
 * one laid over a local array is never passed to freeImage.
 */
#include "retouchkit/images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/primitives.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Fills every plane byte with a value derived from plane, row and column.
void fillPattern(ImageDescriptor& img, int planes) {
    // The value wraps modulo 256, so plane 1, row 2, column 3 holds 97 + 62 + 21 = 180.
    // Neighbouring planes, rows and columns differ, which makes a sample taken from the wrong
    // place show up in a comparison. The column loop runs over the whole stride, so interleaved
    // and packed rows are filled to their last byte.
    for (int p = 0; p < planes; ++p) {
        // Family 3 is 4:2:0, whose chroma planes hold half the rows, rounded down. Using the full
        // height here would write past the end of those planes.
        const uint32_t rows = (p > 0 && formatFamily(img.format) == 3) ? img.height / 2 : img.height;
        for (uint32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < img.planes[p].stride; ++c)
                img.planes[p].data[int64_t(r) * img.planes[p].stride + c] = uint8_t(p * 97 + r * 31 + c * 7);
    }
}

// The rows ending in 0 pin the answer for codes that are not recognised, including near misses
// such as 0x40000002 beside the valid 0x40000001. A caller can therefore take 0 to mean an unknown
// format.
TEST(KitImageFormats, BytesPerPixel) {
    const struct {
        uint32_t code;
        int32_t bytes;
    } cases[] = {
        {0x10100001, 1}, {0x30200001, 1}, {0x40000001, 1}, {0x50300001, 1}, {0x30D00001, 1}, {0x11100001, 2},
        {0x20000003, 2}, {0x41000001, 2}, {0x51200001, 2}, {0x10000001, 3}, {0x50000001, 3}, {0x50000009, 3},
        {0x10000002, 4}, {0x50000004, 4}, {0x5000000C, 4}, {0x21000001, 4}, {0x11000001, 6}, {0x51000009, 6},
        {0x51000004, 8}, {0, 0},          {0x60000001, 0}, {0xF0000001, 0}, {0x40000002, 0}, {0x30200002, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(formatBytesPerPixel(c.code), c.bytes) << std::hex << c.code;
}

// The 5 x 3 size is odd both ways so that rounding shows. Planar 4:2:0 chroma is 5 / 2 = 2 wide
// and 3 / 2 = 1 high, giving 2 bytes, while 4:2:2 keeps the 3 rows and needs 6. Semi-planar 4:2:0
// chroma keeps the luma stride of 5 for its single row.
TEST(KitImageAllocation, PlaneGeometryPerFormat) {
    CountingAllocator alloc;
    const struct {
        uint32_t code;
        int planes;
        int32_t strides[3];
        uint32_t sizes[3];
    } cases[] = {
        {kFmtPlanar420, 3, {5, 2, 2}, {15, 2, 2}},
        {kFmtPlanar422, 3, {5, 2, 2}, {15, 6, 6}},
        {kFmtPlanar444, 3, {5, 5, 5}, {15, 15, 15}},
        {kFmtSemiPlanar420, 2, {5, 5, 0}, {15, 5, 0}},
        {kFmtSemiPlanar420CrFirst, 2, {5, 5, 0}, {15, 5, 0}},
        {0x20100001, 2, {5, 10, 0}, {15, 30, 0}},
        {kFmtPacked422YCbYCr, 1, {10, 0, 0}, {30, 0, 0}},
        {kFmtRgb24, 1, {15, 0, 0}, {45, 0, 0}},
        {kFmtRgb32, 1, {20, 0, 0}, {60, 0, 0}},
        {kFmtGrey, 1, {5, 0, 0}, {15, 0, 0}},
    };
    for (const auto& c : cases) {
        ImageDescriptor img;
        // One allocator serves the whole table, so the recorded sizes are dropped before each
        // case; otherwise sizes[p] would refer to planes of an earlier format.
        alloc.clearSizes();
        ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 5, 3, c.code), kKitOk)
            << std::hex << c.code;
        EXPECT_EQ(img.format, c.code);
        EXPECT_EQ(img.width, 5u);
        EXPECT_EQ(img.height, 3u);
        const std::vector<uint32_t> sizes = alloc.sizes();
        // Has to be an ASSERT: the loop below indexes sizes by plane and would run past the end if
        // fewer requests had been made.
        ASSERT_EQ(int(sizes.size()), c.planes);
        // Runs over the four plane slots of the descriptor, not just those in use, because slots
        // beyond the format's plane count must read as stride 0 and a null pointer.
        for (int p = 0; p < 4; ++p) {
            if (p < c.planes) {
                EXPECT_EQ(img.planes[p].stride, c.strides[p]) << std::hex << c.code << " plane " << p;
                EXPECT_EQ(sizes[p], c.sizes[p]) << std::hex << c.code << " plane " << p;
                EXPECT_NE(img.planes[p].data, nullptr);
            } else {
                EXPECT_EQ(img.planes[p].stride, 0);
                EXPECT_EQ(img.planes[p].data, nullptr);
            }
        }
        RetouchAllocator::freeImage(alloc.get(), &img);
        // Release also resets the descriptor, so a format of 0 marks an image that holds nothing.
        EXPECT_EQ(img.format, 0u);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(KitImageAllocation, RejectedArgumentsLeaveTheDescriptorAlone) {
    CountingAllocator alloc;
    ImageDescriptor img;
    // A filler that no successful or zeroing path would produce, so the comparison after the
    // refused call catches a write to any byte, padding included.
    std::memset(&img, 0xAB, sizeof img);
    ImageDescriptor before = img;
    EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 5, 3, 0x10000002),
              kKitBadArgument);  // size known, layout not
    EXPECT_EQ(std::memcmp(&img, &before, sizeof img), 0);
    EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 0, 3, kFmtGrey), kKitBadArgument);
    EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 5, 0, kFmtGrey), kKitBadArgument);
    EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 5, 3, 0), kKitBadArgument);
    // The sizes are signed, and a negative one has to be refused as such; converted to unsigned,
    // -5 would become 4294967291 and look like a very wide image.
    EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, -5, 3, kFmtGrey), kKitBadArgument);
    EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), nullptr, 5, 3, kFmtGrey), kKitBadArgument);
    EXPECT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &img, 0, 3), kKitBadArgument);
    EXPECT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &img, 3, 0), kKitBadArgument);
    EXPECT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), nullptr, 3, 3), kKitBadArgument);
    // Arguments are checked before memory is requested, so none of the refusals above may have
    // reached the allocator.
    EXPECT_EQ(alloc.allocations(), 0);
}

// Both sides are valid on their own here; it is the product that does not fit, hence the
// out-of-memory status instead of a bad-argument one. 70000 x 70000 is 4,900,000,000, above the
// 32-bit limit of 4,294,967,295.
TEST(KitImageAllocation, SizesBeyondThirtyTwoBitsAreOutOfMemory) {
    CountingAllocator alloc;
    ImageDescriptor img;
    EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 70000, 70000, kFmtGrey), kKitNoMemory);
    // 0x40000000 pixels of 4 bytes come to exactly 2 to the power 32, which wraps to 0 in 32-bit
    // arithmetic. A size computed that way would pass as a tiny request, so the overflow has to be
    // noticed before allocating.
    EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 0x40000000, 1, kFmtRgb32), kKitNoMemory);
    EXPECT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &img, 70000, 70000), kKitNoMemory);
    EXPECT_EQ(img.format, 0u);
    EXPECT_EQ(alloc.allocations(), 0);
}

TEST(KitImageAllocation, EveryOutOfMemoryPathZeroesAndFrees) {
    CountingAllocator alloc;
    ImageDescriptor img;
    // The helper takes the call to try and the clean-up for a successful attempt, and returns how
    // many failure points it met. Planar 4:2:0 has three, one for each plane; the grey image
    // further down has one.
    const int points = vmrk_test::driveAllocationFailures(
        alloc,
        [&] {
            const int32_t s = RetouchAllocator::allocImage(alloc.get(), &img, 6, 4, kFmtPlanar420);
            if (s != kKitOk) {
                // A failure at the second or third plane comes after earlier planes were obtained.
                // Comparing the whole descriptor with zeroes makes sure no pointer to such a plane
                // is left behind for a later freeImage to release again.
                ImageDescriptor zero{};
                EXPECT_EQ(std::memcmp(&img, &zero, sizeof img), 0);
            }
            return s;
        },
        [&] { RetouchAllocator::freeImage(alloc.get(), &img); });
    EXPECT_EQ(points, 3);
    EXPECT_EQ(vmrk_test::driveAllocationFailures(
                  alloc, [&] { return RetouchAllocator::allocGreyImage(alloc.get(), &img, 6, 4); },
                  [&] { RetouchAllocator::freeImage(alloc.get(), &img); }),
              1);
}

// Lets callers clean up without tracking whether an allocation succeeded: a zeroed descriptor and
// a null pointer are both accepted, and neither leads to a bad free.
TEST(KitImageAllocation, FreeOfZeroedDescriptorFreesNothing) {
    CountingAllocator alloc;
    ImageDescriptor img{};
    RetouchAllocator::freeImage(alloc.get(), &img);
    RetouchAllocator::freeImage(alloc.get(), nullptr);
    EXPECT_EQ(img.format, 0u);
    EXPECT_EQ(alloc.badFrees(), 0);
}

TEST(KitImageAllocation, GreyImageStrideIsItsWidth) {
    CountingAllocator alloc;
    ImageDescriptor img;
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &img, 7, 3), kKitOk);
    EXPECT_EQ(img.format, uint32_t(kFmtGrey));
    EXPECT_EQ(img.planes[0].stride, 7);
    // No row padding is added even for an odd width: 7 x 3 is a request of exactly 21 bytes.
    EXPECT_EQ(alloc.sizes()[0], 21u);
    RetouchAllocator::freeImage(alloc.get(), &img);
}

// The longer side becomes the limit and the shorter one follows in proportion: 335 * 320 / 1000 =
// 107.2, cut to 107. Formats with subsampled chroma then need an even size in the direction they
// subsample, and 107 goes up to 108, not down to 106. Grey and 4:4:4 keep 107 because they have no
// shared chroma samples.
TEST(KitWorkingCopy, LongerSideIsLimitedAndMadeEven) {
    CountingAllocator alloc;
    const struct {
        uint32_t code;
        int32_t w, h;
        uint32_t limit, ew, eh;
    } cases[] = {
        {kFmtPlanar420, 1280, 960, 320, 320, 240},
        {kFmtPlanar420, 1000, 335, 320, 320, 108},  // 107 made even
        {kFmtPlanar420, 335, 1000, 320, 108, 320},
        {kFmtPlanar422, 1000, 335, 320, 320, 107},  // 4:2:2 evens only the width
        {kFmtPlanar422, 335, 1000, 320, 108, 320},
        {kFmtGrey, 335, 1000, 320, 107, 320},
        {kFmtPlanar444, 1000, 335, 320, 320, 107},
    };
    for (const auto& c : cases) {
        ImageDescriptor src, out;
        ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, c.w, c.h, c.code), kKitOk);
        fillPattern(src, formatPlaneCount(c.code));
        ASSERT_EQ(RetouchAllocator::workingCopy(alloc.get(), &src, c.limit, &out), kKitOk);
        EXPECT_EQ(out.width, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.eh) << c.w << "x" << c.h;
        EXPECT_EQ(out.format, c.code);
        RetouchAllocator::freeImage(alloc.get(), &out);
        RetouchAllocator::freeImage(alloc.get(), &src);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

// The limit equals the longer side, so this also fixes the boundary: 64 against a limit of 64
// counts as within it and must not be rescaled.
TEST(KitWorkingCopy, ImageWithinTheLimitIsCopiedByteForByte) {
    CountingAllocator alloc;
    for (uint32_t code : {uint32_t(kFmtPlanar420), uint32_t(kFmtSemiPlanar420), uint32_t(kFmtPacked422CbYCrY),
                          uint32_t(kFmtRgb24)}) {
        ImageDescriptor src, out;
        ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 64, 48, code), kKitOk);
        const int planes = formatPlaneCount(code);
        fillPattern(src, planes);
        ASSERT_EQ(RetouchAllocator::workingCopy(alloc.get(), &src, 64, &out), kKitOk);
        ASSERT_EQ(out.width, 64u);
        for (int p = 0; p < planes; ++p) {
            // Mirrors the row count in fillPattern for a height of 48: 24 chroma rows in 4:2:0, 48
            // rows otherwise. Multiplied by the source stride it covers the plane in one
            // comparison, which relies on the copy having the same stride.
            const uint32_t rows = (p > 0 && formatFamily(code) == 3) ? 24 : 48;
            EXPECT_EQ(
                std::memcmp(out.planes[p].data, src.planes[p].data, size_t(rows) * src.planes[p].stride), 0)
                << std::hex << code << " plane " << p;
        }
        RetouchAllocator::freeImage(alloc.get(), &out);
        RetouchAllocator::freeImage(alloc.get(), &src);
    }
}

// The source rows are 10 bytes apart but carry 4 pixels, and the copy is packed to a stride of 4.
// The copy thus has to go row by row: output byte 4, the start of row 1, must be source byte 10,
// whereas one block copy would put source byte 4 there.
TEST(KitWorkingCopy, CopyHonoursASourceStrideWiderThanTheRow) {
    CountingAllocator alloc;
    std::vector<uint8_t> pixels(10 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    ImageDescriptor src = {kFmtGrey, 4, 3, 0, {{10, 0, pixels.data()}, {}, {}, {}}};
    ImageDescriptor out;
    ASSERT_EQ(RetouchAllocator::workingCopy(alloc.get(), &src, 100, &out), kKitOk);
    ASSERT_EQ(out.planes[0].stride, 4);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out.planes[0].data[r * 4 + c], pixels[r * 10 + c]);
    RetouchAllocator::freeImage(alloc.get(), &out);
}

TEST(KitWorkingCopy, EveryOutOfMemoryPathLeavesNothing) {
    // The source image lives in its own allocator so that the failures driven through alloc hit
    // the requests of workingCopy alone.
    CountingAllocator source, alloc;
    ImageDescriptor src, out;
    ASSERT_EQ(RetouchAllocator::allocImage(source.get(), &src, 64, 48, kFmtPlanar420), kKitOk);
    fillPattern(src, 3);
    for (uint32_t limit : {64u, 32u}) {  // plain copy, then downscale
        // Three failure points for both limits means that the downscale to 32 x 24, like the plain
        // copy, requests just the three output planes and no scratch buffer.
        EXPECT_EQ(vmrk_test::driveAllocationFailures(
                      alloc, [&] { return RetouchAllocator::workingCopy(alloc.get(), &src, limit, &out); },
                      [&] { RetouchAllocator::freeImage(alloc.get(), &out); }),
                  3)
            << limit;
    }
    RetouchAllocator::freeImage(source.get(), &src);
}

TEST(KitWorkingCopy, RejectsImagesWithoutPixelsAndAZeroLimit) {
    CountingAllocator alloc;
    uint8_t px[16] = {};
    ImageDescriptor good = {kFmtGrey, 4, 4, 0, {{4, 0, px}, {}, {}, {}}};
    ImageDescriptor out;
    // Each variant starts from the valid descriptor and spoils one field, so a refusal can be
    // traced to that field alone.
    ImageDescriptor noPlane = good;
    noPlane.planes[0].data = nullptr;
    ImageDescriptor noStride = good;
    noStride.planes[0].stride = 0;
    ImageDescriptor noFormat = good;
    noFormat.format = 0;
    ImageDescriptor noWidth = good;
    noWidth.width = 0;
    for (const ImageDescriptor* bad : {&noPlane, &noStride, &noFormat, &noWidth})
        EXPECT_EQ(RetouchAllocator::workingCopy(alloc.get(), bad, 10, &out), kKitBadArgument);
    EXPECT_EQ(RetouchAllocator::workingCopy(alloc.get(), nullptr, 10, &out), kKitBadArgument);
    EXPECT_EQ(RetouchAllocator::workingCopy(alloc.get(), &good, 0, &out), kKitBadArgument);
    EXPECT_EQ(alloc.allocations(), 0);
}

// The step is held as 16.16 fixed point: 5 / 2 = 2.5 is 163840. Target index 1 lands on 2.5 and
// the fraction is dropped, giving source index 2; rounding up would read 3 instead.
TEST(KitDownscale, NearestNeighbourAtSixteenSixteenSteps) {
    CountingAllocator alloc;
    uint8_t px[25];
    for (int i = 0; i < 25; ++i) px[i] = uint8_t(i);
    ImageDescriptor src = {kFmtGrey, 5, 5, 0, {{5, 0, px}, {}, {}, {}}};
    ImageDescriptor out;
    ASSERT_EQ(RetouchAllocator::downscaleImage(alloc.get(), &src, 2, 2, &out), kKitOk);
    // Step 2.5: source columns and rows 0 and 2.
    EXPECT_EQ(out.planes[0].data[0], 0);
    EXPECT_EQ(out.planes[0].data[1], 2);
    EXPECT_EQ(out.planes[0].data[2], 10);
    EXPECT_EQ(out.planes[0].data[3], 12);
    RetouchAllocator::freeImage(alloc.get(), &out);
}

// Downscaling four-byte RGB also reorders the bytes: source pixel 2 is 8, 9, 10, 11 and arrives as
// 10, 9, 8, 11, with the fourth byte staying in place. Callers must expect the changed order in
// the output even though they passed no request for it.
TEST(KitDownscale, RgbFourByteCopyExchangesFirstAndThirdBytes) {
    CountingAllocator alloc;
    uint8_t px[4 * 4 * 2];
    for (int i = 0; i < 32; ++i) px[i] = uint8_t(i);
    ImageDescriptor src = {kFmtRgb32, 4, 2, 0, {{16, 0, px}, {}, {}, {}}};
    ImageDescriptor out;
    ASSERT_EQ(RetouchAllocator::downscaleImage(alloc.get(), &src, 2, 1, &out), kKitOk);
    const uint8_t expect[8] = {2, 1, 0, 3, 10, 9, 8, 11};  // source pixels 0 and 2 of row 0
    EXPECT_EQ(std::memcmp(out.planes[0].data, expect, 8), 0);
    RetouchAllocator::freeImage(alloc.get(), &out);
}

// Luma is stepped in pixels and chroma in pairs, so the two lumas of a target pair may come from
// different source pairs. Copying whole four-byte groups would give 100, 101 for the first pair
// instead of 100, 102.
TEST(KitDownscale, PackedPairsTakeTwoLumasAndOneChromaPair) {
    CountingAllocator alloc;
    // 8 x 1 packed Y0 Cb Y1 Cr: luma i = 100 + i, pair k chroma = (10 + k, 20 + k).
    uint8_t px[16];
    for (int k = 0; k < 4; ++k) {
        px[4 * k] = uint8_t(100 + 2 * k);
        px[4 * k + 1] = uint8_t(10 + k);
        px[4 * k + 2] = uint8_t(101 + 2 * k);
        px[4 * k + 3] = uint8_t(20 + k);
    }
    ImageDescriptor src = {kFmtPacked422YCbYCr, 8, 1, 0, {{16, 0, px}, {}, {}, {}}};
    ImageDescriptor out;
    ASSERT_EQ(RetouchAllocator::downscaleImage(alloc.get(), &src, 4, 1, &out), kKitOk);
    // Step 2: target pair 0 = luma of pixels 0 and 2, chroma of pair 0; pair 1 = pixels 4, 6, pair 2.
    const uint8_t expect[8] = {100, 10, 102, 20, 104, 12, 106, 22};
    EXPECT_EQ(std::memcmp(out.planes[0].data, expect, 8), 0);
    RetouchAllocator::freeImage(alloc.get(), &out);
}

// The chroma plane is 8 bytes wide with 4 pairs in a row. A pair must move as a unit and keep its
// stored order, so Cr stays in the even bytes of the output.
TEST(KitDownscale, SemiPlanarKeepsCrFirstPairs) {
    CountingAllocator alloc;
    ImageDescriptor src, out;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 8, 4, kFmtSemiPlanar420CrFirst), kKitOk);
    std::memset(src.planes[0].data, 50, 32);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 4; ++k) {
            src.planes[1].data[r * 8 + 2 * k] = uint8_t(200 + k);      // Cr
            src.planes[1].data[r * 8 + 2 * k + 1] = uint8_t(100 + k);  // Cb
        }
    ASSERT_EQ(RetouchAllocator::downscaleImage(alloc.get(), &src, 4, 2, &out), kKitOk);
    EXPECT_EQ(out.planes[1].data[0], 200);
    EXPECT_EQ(out.planes[1].data[1], 100);
    EXPECT_EQ(out.planes[1].data[2], 202);  // pair 1 from byte offset 4 (step 2)
    EXPECT_EQ(out.planes[1].data[3], 102);
    RetouchAllocator::freeImage(alloc.get(), &out);
    RetouchAllocator::freeImage(alloc.get(), &src);
}

// Shrinking 640 x 480 to 64 x 48 steps luma by 10, but the 320 x 240 chroma planes by 5, so both
// cover the same picture area. Expected values are cast to a byte because the pattern wraps in the
// source too. The null third argument leaves the sampling to span the whole image.
TEST(KitSampleChannel, EveryTenthPixelOfEveryTenthRow) {
    CountingAllocator alloc;
    ImageDescriptor src, grey;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &src, 640, 480, kFmtPlanar420), kKitOk);
    for (int r = 0; r < 480; ++r)
        for (int c = 0; c < 640; ++c) src.planes[0].data[r * 640 + c] = uint8_t(r * 3 + c);
    for (int r = 0; r < 240; ++r)
        for (int c = 0; c < 320; ++c) {
            src.planes[1].data[r * 320 + c] = uint8_t(r + 2 * c);
            src.planes[2].data[r * 320 + c] = uint8_t(5 * r + c);
        }
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &grey, 64, 48), kKitOk);
    sampleChannel(&src, 0, nullptr, &grey);
    for (int j = 0; j < 48; ++j)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(grey.planes[0].data[j * 64 + i], uint8_t(10 * j * 3 + 10 * i));
    sampleChannel(&src, 1, nullptr, &grey);
    for (int j = 0; j < 48; ++j)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(grey.planes[0].data[j * 64 + i], uint8_t(5 * j + 2 * 5 * i));
    sampleChannel(&src, 2, nullptr, &grey);
    // Cell (1, 1) comes from chroma row 5, column 5, where the pattern gives 25 + 5 = 30.
    EXPECT_EQ(grey.planes[0].data[1 * 64 + 1], uint8_t(5 * 5 + 5));
    RetouchAllocator::freeImage(alloc.get(), &grey);
    RetouchAllocator::freeImage(alloc.get(), &src);
}

// Channel numbers name the component, not its position in memory: 0 is luma, 1 is Cb and 2 is Cr,
// whatever order the format stores them in.
TEST(KitSampleChannel, ChromaOfSemiPlanarAndPackedLayouts) {
    CountingAllocator alloc;
    ImageDescriptor grey;
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &grey, 2, 1), kKitOk);
    // Semi-planar 4 x 2: one chroma row of two pairs.
    uint8_t y[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t uv[4] = {10, 20, 11, 21};
    ImageDescriptor sp = {kFmtSemiPlanar420, 4, 2, 0, {{4, 0, y}, {4, 0, uv}, {}, {}}};
    sampleChannel(&sp, 1, nullptr, &grey);
    EXPECT_EQ(grey.planes[0].data[0], 10);
    EXPECT_EQ(grey.planes[0].data[1], 11);
    sp.format = kFmtSemiPlanar420CrFirst;  // the same bytes read as Cr, Cb pairs
    sampleChannel(&sp, 1, nullptr, &grey);
    EXPECT_EQ(grey.planes[0].data[0], 20);
    // Packed Cb Y0 Cr Y1, 4 x 1.
    uint8_t packed[8] = {10, 1, 20, 2, 11, 3, 21, 4};
    ImageDescriptor pk = {kFmtPacked422CbYCrY, 4, 1, 0, {{8, 0, packed}, {}, {}, {}}};
    // Four luma pixels go into two grey ones, a step of 2, so pixels 0 and 2 are read at bytes 1
    // and 5. The chroma has two pairs for two outputs, a step of 1, and Cr is read at bytes 2 and
    // 6.
    sampleChannel(&pk, 0, nullptr, &grey);
    EXPECT_EQ(grey.planes[0].data[0], 1);
    EXPECT_EQ(grey.planes[0].data[1], 3);
    sampleChannel(&pk, 2, nullptr, &grey);
    EXPECT_EQ(grey.planes[0].data[0], 20);
    EXPECT_EQ(grey.planes[0].data[1], 21);
    // Unknown channel or format writes nothing.
    grey.planes[0].data[0] = 99;
    sampleChannel(&pk, 3, nullptr, &grey);
    ImageDescriptor rgb = {kFmtRgb24, 4, 1, 0, {{12, 0, packed}, {}, {}, {}}};
    sampleChannel(&rgb, 0, nullptr, &grey);
    EXPECT_EQ(grey.planes[0].data[0], 99);
    RetouchAllocator::freeImage(alloc.get(), &grey);
}

TEST(KitSampleChannel, EmptyGreyImageWritesNothing) {
    uint8_t px[4] = {1, 2, 3, 4};
    ImageDescriptor src = {kFmtGrey, 2, 2, 0, {{2, 0, px}, {}, {}, {}}};
    uint8_t out[1] = {7};
    ImageDescriptor grey = {kFmtGrey, 0, 0, 0, {{0, 0, out}, {}, {}, {}}};
    sampleChannel(&src, 0, nullptr, &grey);  // no division by a zero size
    EXPECT_EQ(out[0], 7);
}

// The region is given in full-image coordinates and the window origin is subtracted before
// reading, so (100, 60) becomes pixel (0, 0) of an 8 x 8 window. Without that subtraction the read
// would start far outside it. The step is 2 in luma and, on the halved chroma planes, 2 again.
TEST(KitResampleRegion, WindowOriginAtTheRegionCornerReadsPixelZero) {
    CountingAllocator alloc;
    ImageWindow win{};
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &win.image, 8, 8, kFmtPlanar420), kKitOk);
    fillPattern(win.image, 3);
    win.originX = 100;
    win.originY = 60;
    const KitRect region = {100, 60, 8, 8};
    ImageDescriptor target;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &target, 4, 4, kFmtPlanar420), kKitOk);
    ASSERT_EQ(resampleRegion(&win, &region, &target), kKitOk);
    EXPECT_EQ(target.planes[0].data[0], win.image.planes[0].data[0]);
    EXPECT_EQ(target.planes[0].data[1], win.image.planes[0].data[2]);
    EXPECT_EQ(target.planes[0].data[4], win.image.planes[0].data[2 * 8]);
    EXPECT_EQ(target.planes[1].data[0], win.image.planes[1].data[0]);
    EXPECT_EQ(target.planes[2].data[1 * 2 + 1], win.image.planes[2].data[2 * 4 + 2]);
    RetouchAllocator::freeImage(alloc.get(), &target);
    RetouchAllocator::freeImage(alloc.get(), &win.image);
}

// An odd corner falls between chroma samples: 3 / 2 is 1.5, while the integer start is 1. The half
// step added at a step of 1 gives positions 1.5 and 2.5, which truncate to samples 1 and 2.
TEST(KitResampleRegion, OddRegionCornerCentresTheChroma) {
    CountingAllocator alloc;
    ImageWindow win{};
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &win.image, 16, 16, kFmtPlanar420), kKitOk);
    fillPattern(win.image, 3);
    const KitRect region = {3, 3, 8, 8};
    ImageDescriptor target;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &target, 8, 8, kFmtPlanar420), kKitOk);
    ASSERT_EQ(resampleRegion(&win, &region, &target), kKitOk);
    // Luma starts at (3, 3); chroma from (1, 1) plus half a step: (floor(0.5), ...) = (1, 1), then 2, ...
    EXPECT_EQ(target.planes[0].data[0], win.image.planes[0].data[3 * 16 + 3]);
    EXPECT_EQ(target.planes[1].data[0], win.image.planes[1].data[1 * 8 + 1]);
    EXPECT_EQ(target.planes[1].data[1], win.image.planes[1].data[1 * 8 + 2]);
    RetouchAllocator::freeImage(alloc.get(), &target);
    RetouchAllocator::freeImage(alloc.get(), &win.image);
}

// RGB is valid for allocation and downscaling but not for this call, and the status is
// kKitUnsupported, distinct from the bad-argument one.
TEST(KitResampleRegion, UnsupportedFormatIsRefused) {
    uint8_t px[12] = {};
    ImageWindow win{};
    win.image = {kFmtRgb24, 2, 2, 0, {{6, 0, px}, {}, {}, {}}};
    uint8_t out[12] = {};
    ImageDescriptor target = {kFmtRgb24, 2, 2, 0, {{6, 0, out}, {}, {}, {}}};
    const KitRect region = {0, 0, 2, 2};
    EXPECT_EQ(resampleRegion(&win, &region, &target), kKitUnsupported);
}

}  // namespace
