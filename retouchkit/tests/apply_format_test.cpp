/*
 * Checks how a core is prepared for an apply pass: working sizes and fixed-point factors, the
 * chroma order, the pixel reader for each layout, and the patch operations for eyes and luma.
 * Every test first runs setupApplyFormat on an image, then reads the state it left in the core or
 * calls through the core's function pointers. Tests about sizes use descriptors over a dummy
 * buffer, the others small images with known pixels. Chroma swapped by the setup stays swapped
 * until restoreApplyFormat is called, so the two belong together for Cr-first images.
 */
#include "retouchkit/apply_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/images.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

class KitApplyFormat : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), kKitOk); }
    // Release comes first so that the count covers the engine's own memory. Images a test takes
    // from alloc are counted as well, so each must be freed in the test body.
    void TearDown() override {
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    RetouchCore* core() { return engine->core; }
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
};

uint8_t g_dummy[16];
ImageDescriptor sizedImage(uint32_t w, uint32_t h, uint32_t format = kFmtPlanar420) {
    // Size-only tests never read pixels.
    return {format,
            w,
            h,
            0,
            {{int32_t(w), 0, g_dummy}, {int32_t(w / 2), 0, g_dummy}, {int32_t(w / 2), 0, g_dummy}, {}}};
}

TEST_F(KitApplyFormat, WorkingSizesAndFactors) {
    // The longer side is held to 1024 for the analysis image and 320 for the small one, and sizes
    // come out even (301 becomes 300). Factors are in 1/1024 steps: 4000 * 1024 / 320 = 12800, and
    // 301 * 1024 / 300 = 1027 with the fraction cut off. The area is sw * sh / 1024: 320 * 240
    // gives 75 and 300 * 300 gives 87.
    const struct {
        uint32_t w, h, aw, ah, sw, sh, fax, fay, fsx, fsy, area;
    } cases[] = {
        {4000, 3000, 1024, 768, 320, 240, 4000, 4000, 12800, 12800, 75},
        {1000, 700, 1000, 700, 320, 224, 1024, 1024, 3200, 3200, 70},
        {300, 301, 300, 300, 300, 300, 1024, 1027, 1024, 1027, 87},
        {3000, 4000, 768, 1024, 240, 320, 4000, 4000, 12800, 12800, 75},
    };
    for (const auto& c : cases) {
        ImageDescriptor img = sizedImage(c.w, c.h);
        ASSERT_EQ(setupApplyFormat(core(), 0, nullptr, &img, nullptr, nullptr), kKitOk) << c.w << "x" << c.h;
        const ApplyFormatState& f = core()->format;
        EXPECT_EQ(f.analysisWidth, c.aw);
        EXPECT_EQ(f.analysisHeight, c.ah);
        EXPECT_EQ(f.smallWidth, c.sw);
        EXPECT_EQ(f.smallHeight, c.sh);
        EXPECT_EQ(f.imageToAnalysisX, c.fax);
        EXPECT_EQ(f.imageToAnalysisY, c.fay);
        EXPECT_EQ(f.imageToSmallX, c.fsx);
        EXPECT_EQ(f.imageToSmallY, c.fsy);
        EXPECT_EQ(f.analysisToImageX, c.aw * 1024 / c.w);
        EXPECT_EQ(f.smallArea, c.area);
        EXPECT_EQ(f.imageWidth, c.w);
        EXPECT_EQ(f.formatReady, 1);
        EXPECT_EQ(core()->furtherImages[0].owned, 1);  // no second image: the core makes its own
        EXPECT_EQ(core()->furtherImages[1].owned, 1);  // keep flag 0
        ASSERT_NE(f.progress, nullptr);
        EXPECT_EQ(f.progress(nullptr, 0, 100), 0);  // the built-in callback never stops
    }
}

TEST_F(KitApplyFormat, SecondImageGivesTheAnalysisSize) {
    ImageDescriptor img = sizedImage(2000, 1000);
    ImageDescriptor second = sizedImage(501, 250);
    ASSERT_EQ(setupApplyFormat(core(), 1, &second, &img, nullptr, nullptr), kKitOk);
    // The second image replaces the computed size and is cut to even numbers as well: 501 gives
    // 500, although 2000 would otherwise give 1024.
    EXPECT_EQ(core()->format.analysisWidth, 500u);
    EXPECT_EQ(core()->format.analysisHeight, 250u & ~1u);
    EXPECT_EQ(core()->furtherImages[0].owned, 0);  // borrowed
    EXPECT_EQ(core()->furtherImages[1].owned, 0);  // keep flag set
    EXPECT_EQ(core()->furtherImages[0].image.planes[0].data, g_dummy);

    ImageDescriptor larger = sizedImage(2002, 1000);
    EXPECT_EQ(setupApplyFormat(core(), 0, &larger, &img, nullptr, nullptr), kKitBadArgument);
}

TEST_F(KitApplyFormat, RefusedInputs) {
    EXPECT_EQ(setupApplyFormat(core(), 0, nullptr, nullptr, nullptr, nullptr), kKitBadArgument);
    ImageDescriptor grey = sizedImage(100, 100, kFmtGrey);
    EXPECT_EQ(setupApplyFormat(core(), 0, nullptr, &grey, nullptr, nullptr), kKitUnsupported);
    EXPECT_EQ(core()->format.readPixel, nullptr);
    ImageDescriptor rgb = sizedImage(100, 100, kFmtRgb24);
    EXPECT_EQ(setupApplyFormat(core(), 0, nullptr, &rgb, nullptr, nullptr), kKitUnsupported);
    // One pixel has no even working size (and no scale factor to divide by).
    ImageDescriptor tiny = sizedImage(1, 1);
    EXPECT_EQ(setupApplyFormat(core(), 0, nullptr, &tiny, nullptr, nullptr), kKitBadArgument);
    ImageDescriptor thin = sizedImage(1000, 1);
    EXPECT_EQ(setupApplyFormat(core(), 0, nullptr, &thin, nullptr, nullptr), kKitBadArgument);
}

TEST_F(KitApplyFormat, CrFirstImageIsReadCbFirstAndRestored) {
    ImageDescriptor img;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 4, 4, kFmtSemiPlanar420CrFirst), kKitOk);
    std::memset(img.planes[0].data, 77, 16);
    const uint8_t chroma[8] = {200, 100, 201, 101, 210, 110, 211, 111};  // Cr, Cb pairs
    std::memcpy(img.planes[1].data, chroma, 8);
    ASSERT_EQ(setupApplyFormat(core(), 0, nullptr, &img, nullptr, nullptr), kKitOk);
    EXPECT_EQ(core()->format.imageSwapped, 1);
    // The bytes are swapped in place, so the client's buffer is in Cb-first order until
    // restoreApplyFormat runs. applyImage carries the matching format code while img keeps the old
    // one, so code in between must go by applyImage.
    EXPECT_EQ(core()->format.applyImage.format, uint32_t(kFmtSemiPlanar420));
    EXPECT_EQ(img.format, uint32_t(kFmtSemiPlanar420CrFirst));  // the client's code is untouched
    uint8_t px[3];
    // Pixel (3, 2) shares the chroma sample at column 1, row 1, which is the last pair: 211, 111
    // as stored by the client, 111, 211 after the swap.
    core()->format.readPixel(&core()->format.applyImage, 3, 2, px);
    EXPECT_EQ(px[0], 77);
    EXPECT_EQ(px[1], 111);  // Cb
    EXPECT_EQ(px[2], 211);  // Cr
    restoreApplyFormat(core(), &img, nullptr);
    EXPECT_EQ(std::memcmp(img.planes[1].data, chroma, 8), 0);
    RetouchAllocator::freeImage(alloc.get(), &img);
}

TEST_F(KitApplyFormat, CrFirstSecondImageIsSwappedToo) {
    ImageDescriptor img = sizedImage(8, 8);
    ImageDescriptor second;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &second, 4, 2, kFmtSemiPlanar420CrFirst), kKitOk);
    const uint8_t chroma[4] = {1, 2, 3, 4};
    std::memcpy(second.planes[1].data, chroma, 4);
    ASSERT_EQ(setupApplyFormat(core(), 0, &second, &img, nullptr, nullptr), kKitOk);
    EXPECT_EQ(core()->format.secondSwapped, 1);
    // The pairs 1, 2 and 3, 4 become 2, 1 and 4, 3 in the caller's own buffer. The main image is
    // planar here, so the swap of the second is tested by itself.
    EXPECT_EQ(second.planes[1].data[0], 2);
    restoreApplyFormat(core(), &img, &second);
    EXPECT_EQ(std::memcmp(second.planes[1].data, chroma, 4), 0);
    RetouchAllocator::freeImage(alloc.get(), &second);
}

TEST_F(KitApplyFormat, PixelReaderPerFormat) {
    // A 4 x 2 image in each layout whose pixel (3, 1) has Y 90, Cb 140, Cr 160.
    uint8_t y[8] = {10, 11, 12, 13, 14, 15, 16, 90};
    uint8_t cb444[8] = {0, 0, 0, 0, 0, 0, 0, 140}, cr444[8] = {0, 0, 0, 0, 0, 0, 0, 160};
    uint8_t cb422[4] = {0, 0, 0, 140}, cr422[4] = {0, 0, 0, 160};
    uint8_t cb420[2] = {0, 140}, cr420[2] = {0, 160};
    uint8_t uv[4] = {0, 0, 140, 160};
    // Row 1 starts at byte 8 and the group for columns 2 and 3 at byte 12. Its first luma is 70
    // and its second 90, so a reader that ignores the odd column gives 70.
    uint8_t packed1[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 70, 140, 90, 160};
    uint8_t packed2[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 140, 70, 160, 90};
    const ImageDescriptor images[] = {
        {kFmtPlanar444, 4, 2, 0, {{4, 0, y}, {4, 0, cb444}, {4, 0, cr444}, {}}},
        {kFmtPlanar422, 4, 2, 0, {{4, 0, y}, {2, 0, cb422}, {2, 0, cr422}, {}}},
        {kFmtPlanar420, 4, 2, 0, {{4, 0, y}, {2, 0, cb420}, {2, 0, cr420}, {}}},
        {kFmtSemiPlanar420, 4, 2, 0, {{4, 0, y}, {4, 0, uv}, {}, {}}},
        {kFmtPacked422YCbYCr, 4, 2, 0, {{8, 0, packed1}, {}, {}, {}}},
        {kFmtPacked422CbYCrY, 4, 2, 0, {{8, 0, packed2}, {}, {}, {}}},
    };
    for (const ImageDescriptor& src : images) {
        // Setup gets a copy that claims 400 x 200 pixels over the same tiny buffers, which holds
        // only while setup reads no pixels of these formats. The reader then gets the true 4 x 2
        // source.
        ImageDescriptor big = src;
        big.width = 400;
        big.height = 200;
        ASSERT_EQ(setupApplyFormat(core(), 0, nullptr, &big, nullptr, nullptr), kKitOk);
        uint8_t px[3];
        core()->format.readPixel(&src, 3, 1, px);
        EXPECT_EQ(px[0], 90) << std::hex << src.format;
        EXPECT_EQ(px[1], 140) << std::hex << src.format;
        EXPECT_EQ(px[2], 160) << std::hex << src.format;
    }
}

// A w x h grey-like planar image whose right half is the mirror of its left half.
struct MirrorPair {
    ImageDescriptor img;
    KitRect a, b;
};

// Fills the luma with noise and leaves the chroma unset. The caller owns the image and has to free
// it with the same allocator.
MirrorPair makeMirrorPair(RetouchAllocator* alloc, uint32_t format, int32_t side, bool highContrast) {
    MirrorPair m;
    EXPECT_EQ(RetouchAllocator::allocImage(alloc, &m.img, 2 * side, side, format), kKitOk);
    const int bpp = format == kFmtPacked422CbYCrY ? 2 : 1;
    const int off = format == kFmtPacked422CbYCrY ? 1 : 0;
    uint32_t seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t v = highContrast ? ((seed >> 16) & 1 ? 255 : 0) : uint8_t(seed >> 24);
            uint8_t* row = m.img.planes[0].data + int64_t(y) * m.img.planes[0].stride;
            row[x * bpp + off] = v;
            // Column x is copied to 2 * side - 1 - x: for side 16, column 0 goes to 31 and column
            // 15 to 16.
            row[(2 * side - 1 - x) * bpp + off] = v;
        }
    m.a = {0, 0, side, side};
    m.b = {side, 0, side, side};
    return m;
}

TEST_F(KitApplyFormat, MirroredPatchesScoreFullSimilarity) {
    for (uint32_t format : {uint32_t(kFmtPlanar420), uint32_t(kFmtPacked422CbYCrY)}) {
        for (int32_t side : {16, 200}) {
            MirrorPair m = makeMirrorPair(alloc.get(), format, side, true);
            ASSERT_EQ(setupApplyFormat(core(), 0, nullptr, &m.img, nullptr, nullptr), kKitOk);
            // 200 x 200 of 0/255 noise overflows 64-bit products.
            EXPECT_EQ(core()->eyePatchScore(core(), &m.img, &m.a, &m.b), 1024)
                << std::hex << format << " " << side;
            RetouchAllocator::freeImage(alloc.get(), &m.img);
        }
    }
}

TEST_F(KitApplyFormat, DifferentPatchesScoreLess) {
    MirrorPair m = makeMirrorPair(alloc.get(), kFmtPlanar420, 32, false);
    ASSERT_EQ(setupApplyFormat(core(), 0, nullptr, &m.img, nullptr, nullptr), kKitOk);
    // Brighten box b uniformly: the structure stays, the luminance term drops.
    for (int y = 0; y < 32; ++y)
        for (int x = 32; x < 64; ++x) {
            uint8_t& p = m.img.planes[0].data[y * 64 + x];
            // Halving flattens the contrast and adding 120 lifts the mean: 40 becomes 140 and 200
            // becomes 220. Results stay within 120 to 247, so nothing is cut off.
            p = uint8_t(p / 2 + 120);
        }
    const int32_t s = core()->eyePatchScore(core(), &m.img, &m.a, &m.b);
    EXPECT_LT(s, 1024);
    EXPECT_GT(s, 0);
    // Inverted structure scores below zero.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            m.img.planes[0].data[y * 64 + 63 - x] = uint8_t(255 - m.img.planes[0].data[y * 64 + x]);
    EXPECT_LT(core()->eyePatchScore(core(), &m.img, &m.a, &m.b), 0);
    // Empty boxes, boxes reaching outside the image and an image without pixels give 0.
    const KitRect empty = {0, 0, 0, 5};
    const KitRect outside = {40, 0, 32, 32};
    EXPECT_EQ(core()->eyePatchScore(core(), &m.img, &empty, &m.b), 0);
    EXPECT_EQ(core()->eyePatchScore(core(), &m.img, &m.a, &outside), 0);
    ImageDescriptor none{};
    EXPECT_EQ(core()->eyePatchScore(core(), &none, &m.a, &m.b), 0);
    RetouchAllocator::freeImage(alloc.get(), &m.img);
}

TEST_F(KitApplyFormat, EyeChoicePicksTheDarkerBox) {
    ImageDescriptor img;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 16, 8, kFmtPlanar420), kKitOk);
    std::memset(img.planes[0].data, 100, 16 * 8);
    ASSERT_EQ(setupApplyFormat(core(), 0, nullptr, &img, nullptr, nullptr), kKitOk);
    const KitRect a = {0, 0, 8, 8}, b = {8, 0, 8, 8};
    EXPECT_EQ(core()->eyeChoice(core(), &img, &a, &b), 1);  // equal sums
    img.planes[0].data[3 * 16 + 12] = 99;                   // b one unit darker
    EXPECT_EQ(core()->eyeChoice(core(), &img, &a, &b), 2);
    // The answer is the position in the call, not a place in the image: with the arguments
    // exchanged the same darker box gives 1 instead of 2.
    EXPECT_EQ(core()->eyeChoice(core(), &img, &b, &a), 1);
    RetouchAllocator::freeImage(alloc.get(), &img);
}

TEST_F(KitApplyFormat, BlendLumaPatchBrightensUnderTheMask) {
    ImageDescriptor img;
    ASSERT_EQ(RetouchAllocator::allocImage(alloc.get(), &img, 400, 200, kFmtPlanar420), kKitOk);
    std::memset(img.planes[0].data, 100, 400 * 200);
    ASSERT_EQ(setupApplyFormat(core(), 0, nullptr, &img, nullptr, nullptr), kKitOk);
    uint8_t patchPx[4] = {200, 200, 200, 0}, maskPx[4] = {255, 0, 128, 255};
    ImageDescriptor patch = {kFmtGrey, 2, 2, 0, {{2, 0, patchPx}, {}, {}, {}}};
    ImageDescriptor mask = {kFmtGrey, 2, 2, 0, {{2, 0, maskPx}, {}, {}, {}}};
    // The patch is centred with half pixels rounded up: (5 - 2) / 2 = 1.5 gives the offset 2.
    const KitRect box = {10, 20, 5, 5};  // patch at (10 + 2, 20 + 2)
    ASSERT_EQ(core()->blendLumaPatch(core(), &img, &patch, &mask, &box, 0), 0);
    for (int i = 0; i < 400 * 200; ++i) ASSERT_EQ(img.planes[0].data[i], 100);  // zero strength
    // Strength 256 passes nearly the whole difference: 73 * 255 * 256 >> 16 = 72, so 100 becomes
    // 172, and mask 128 gives 36, so 136.
    ASSERT_EQ(core()->blendLumaPatch(core(), &img, &patch, &mask, &box, 256), 0);
    // s = 300, t = 45, target = 45 + (210 x 40000 >> 16) = 173; y = 100 + (73 x m x 256 >> 16).
    EXPECT_EQ(img.planes[0].data[22 * 400 + 12], 100 + (73 * 255 * 256 >> 16));
    EXPECT_EQ(img.planes[0].data[22 * 400 + 13], 100);  // mask 0
    EXPECT_EQ(img.planes[0].data[23 * 400 + 12], 100 + (73 * 128 * 256 >> 16));
    EXPECT_EQ(img.planes[0].data[23 * 400 + 13], 100);  // patch 0: target 0, never lowered
    // A box smaller than the patch at the image corner writes only inside the image.
    uint8_t bigPatch[16 * 16], bigMask[16 * 16];
    std::memset(bigPatch, 255, sizeof bigPatch);
    std::memset(bigMask, 255, sizeof bigMask);
    ImageDescriptor p16 = {kFmtGrey, 16, 16, 0, {{16, 0, bigPatch}, {}, {}, {}}};
    ImageDescriptor m16 = {kFmtGrey, 16, 16, 0, {{16, 0, bigMask}, {}, {}, {}}};
    const KitRect small = {0, 0, 2, 2};
    EXPECT_EQ(core()->blendLumaPatch(core(), &img, &p16, &m16, &small, 0xFFFFFF), 0);
    // With a box smaller than the patch the call still returns 0, and the corner pixel keeps its
    // value even at this huge strength.
    EXPECT_EQ(img.planes[0].data[0], 100);
    const KitRect corner = {390, 190, 20, 20};  // patch at (392, 192), cut by the image
    EXPECT_EQ(core()->blendLumaPatch(core(), &img, &p16, &m16, &corner, 0xFFFFFF), 0);
    // Uncut, the patch would cover columns 392 to 407 and rows 192 to 207; this is the last pixel
    // inside the image. With mask 255 and this strength a rise of 2 already passes 32 unsigned
    // bits, so the product needs wider arithmetic before the clamp to 255.
    EXPECT_EQ(img.planes[0].data[199 * 400 + 399], 255);  // clamped, not wrapped
    RetouchAllocator::freeImage(alloc.get(), &img);
}

}  // namespace
