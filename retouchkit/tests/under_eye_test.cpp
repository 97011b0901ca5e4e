// Dark-circle lightening: region placement, border crops, the curve, and the per-eye loop the
// driver runs, with the kit's crescent template.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/templates.h"
#include "retouchkit/under_eye.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// An image with a known luma pattern inside a RetouchCore, all of it allocated through a counting
// allocator. The image lives as long as the scene, so tests compare the outstanding blocks with
// imageBlocks and not with 0.
struct UnderEyeScene {
    CountingAllocator alloc;
    RetouchCore core{};
    int imageBlocks = 0;
    UnderEyeScene(int32_t w, int32_t h, int32_t level, uint32_t fmt = kFmtPlanar420) {
        core.allocator = alloc.get();
        core.featureLevels[kEyeCircles] = level;
        ImageDescriptor& im = core.format.applyImage;
        EXPECT_EQ(RetouchAllocator::allocImage(alloc.get(), &im, w, h, fmt), kKitOk);
        imageBlocks = alloc.outstanding();
        // Fills whole strides with 150 to 156, row padding included, because luma() copies the
        // padding too and compares it.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < im.planes[0].stride; ++x)
                im.planes[0].data[y * im.planes[0].stride + x] = uint8_t(150 + ((x * 5 + y * 3) % 7));
    }
    ~UnderEyeScene() { RetouchAllocator::freeImage(alloc.get(), &core.format.applyImage); }
    // A dark band (the shadow) below an eye square.
    void shadowUnder(const KitRect& eye) {
        ImageDescriptor& im = core.format.applyImage;
        // For an eye at y 80 with height 40 these are rows 120 to 139. The loops stop at the right
        // and bottom borders, while the test inside skips the samples of an eye that starts left
        // of or above the image. The pattern falls to 100 at the lowest, so a single pass cannot
        // wrap below 0.
        for (int32_t y = eye.y + eye.height; y < eye.y + eye.height * 3 / 2 && y < int32_t(im.height); ++y)
            for (int32_t x = eye.x; x < eye.x + eye.width && x < int32_t(im.width); ++x)
                if (x >= 0 && y >= 0) im.planes[0].data[y * im.planes[0].stride + x] -= 50;
    }
    std::vector<uint8_t> luma() const {
        const ImageDescriptor& im = core.format.applyImage;
        return std::vector<uint8_t>(im.planes[0].data, im.planes[0].data + size_t(im.planes[0].stride) * im.height);
    }
    // The driver's loop over both eyes of one face.
    int32_t runLoop(const KitRect& e0, const KitRect& e1, int32_t roll) {
        ImageDescriptor g0{};
        // Decoded once and kept unchanged for both eyes; each eye gets its own turned copy, since
        // the clipping step crops the image it is given.
        const int32_t s = decodeTemplateToGrey(alloc.get(), &underEyeTemplates, 0, &g0);
        if (s != kKitOk) return s;
        int32_t angle = 0, distance = 0;
        eyeBoxAngleDistance(&e0, &e1, roll, &angle, &distance);
        for (const KitRect* eye : {&e0, &e1}) {
            // Both start out zeroed, so they can be tested for a null plane and handed to
            // freeImage even when the step that should fill them failed.
            ImageDescriptor g{}, m{};
            KitRect p;
            uint8_t* turned = nullptr;
            int32_t tw = 0, th = 0;
            // The template is turned by -angle, while the region below takes the angle itself.
            if (rotateGreyImage(alloc.get(), g0.planes[0].data, int32_t(g0.width), int32_t(g0.height), -angle, &turned,
                                &tw, &th) == kKitOk) {
                // The turned buffer becomes the plane of g, which then owns it: freeing g at the
                // end of the pass releases it. The rows are packed, so the stride equals the
                // width.
                g.format = kFmtGrey;
                g.width = uint32_t(tw);
                g.height = uint32_t(th);
                g.planes[0] = {tw, 0, turned};
            }
            underEyeRegion(alloc.get(), eye, angle, &m, &p);
            if (m.planes[0].data && g.planes[0].data) {
                // The order matters: clipping cuts the rectangle, the mask and the template to the
                // part inside the image, and brightening then works with the cut versions.
                clipUnderEyeRegion(&core, &p, &m, &g);
                brightenUnderEye(&core, &p, &m, &g);
            }
            RetouchAllocator::freeImage(alloc.get(), &m);
            RetouchAllocator::freeImage(alloc.get(), &g);
        }
        RetouchAllocator::freeImage(alloc.get(), &g0);
        // An eye whose mask or turned template could not be made is skipped without an error.
        // Apart from this, the loop returns only the status of a failed template decode.
        return kKitOk;
    }
};

}  // namespace

TEST(UnderEye, Curve) {
    struct Case {
        int32_t mean, at, value;
    };
    // The points either rise by half (127 to 191, 64 to 96, 58 to 87) or stay where they are. With
    // a mean of 0 or 1 the sampled values stay unchanged.
    const Case cases[] = {{217, 127, 191}, {217, 255, 255}, {250, 0, 0},   {250, 64, 96},
                          {0, 77, 77},     {1, 200, 200},   {100, 58, 87}, {100, 117, 117},
                          {100, 186, 186}};
    for (const Case& c : cases) {
        uint8_t curve[256];
        underEyeCurve(c.mean, curve);
        EXPECT_EQ(curve[c.at], c.value) << c.mean << " " << c.at;
    }
}

TEST(UnderEye, RegionPlacement) {
    CountingAllocator alloc;
    struct Case {
        KitRect eye;
        int32_t angle;
        KitRect p;
    };
    // For an eye of 40 the region is 60 wide and 30 high, 1.5 and 0.75 times the eye. It is
    // centred on the eye at x = 120 and starts three quarters down the square, at 100 + 30.
    const Case cases[] = {
        {{100, 100, 40, 40}, 0, {90, 130, 60, 30}},
        {{100, 100, 41, 41}, 0, {90, 130, 60, 30}},  // odd sizes round down to even
    };
    for (const Case& c : cases) {
        ImageDescriptor m{};
        KitRect p;
        underEyeRegion(alloc.get(), &c.eye, c.angle, &m, &p);
        EXPECT_EQ(p.x, c.p.x);
        EXPECT_EQ(p.y, c.p.y);
        EXPECT_EQ(p.width, c.p.width);
        EXPECT_EQ(p.height, c.p.height);
        EXPECT_EQ(m.width, uint32_t(c.p.width));
        // Without a turn the mask is full right into its corner.
        EXPECT_EQ(m.planes[0].data[0], 255);
        RetouchAllocator::freeImage(alloc.get(), &m);
    }
    // Turned by 20 degrees: even sizes, the centre moves sideways with the turn.
    ImageDescriptor m{};
    KitRect p;
    const KitRect eye{100, 100, 40, 40};
    underEyeRegion(alloc.get(), &eye, 20, &m, &p);
    EXPECT_EQ(m.width % 2, 0u);
    EXPECT_EQ(m.height % 2, 0u);
    // The box round a 60 x 30 region turned by 20 degrees is about 60 x 0.94 + 30 x 0.34 = 67
    // wide.
    EXPECT_GT(m.width, 60u);
    EXPECT_EQ(m.planes[0].data[0], 0);  // turned corner
    RetouchAllocator::freeImage(alloc.get(), &m);
    alloc.failAt(1);
    underEyeRegion(alloc.get(), &eye, 0, &m, &p);
    // The null plane is the sign of failure that runLoop tests for.
    EXPECT_EQ(m.planes[0].data, nullptr);
    alloc.failAt(0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(UnderEye, LevelZeroLeavesTheImageByteIdentical) {
    UnderEyeScene s(320, 240, 0);
    // The second eye lies 4 pixels lower, so the pair is slightly tilted although the roll is 0.
    const KitRect e0{80, 80, 40, 40}, e1{180, 84, 40, 40};
    s.shadowUnder(e0);
    s.shadowUnder(e1);
    const auto before = s.luma();
    ASSERT_EQ(s.runLoop(e0, e1, 0), kKitOk);
    EXPECT_TRUE(s.luma() == before);
    EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
}

TEST(UnderEye, FullLevelLightensTheShadowOnly) {
    UnderEyeScene s(320, 240, 255);
    const KitRect e0{80, 80, 40, 40}, e1{180, 80, 40, 40};
    s.shadowUnder(e0);
    s.shadowUnder(e1);
    const auto before = s.luma();
    ASSERT_EQ(s.runLoop(e0, e1, 0), kKitOk);
    const auto after = s.luma();
    int32_t darkened = 0, lifted = 0, aboveChanged = 0;
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            // Uses 320, the image width, as the stride of the copied luma.
            const int32_t k = y * 320 + x;
            darkened += after[k] < before[k];
            if (y < 80) aboveChanged += after[k] != before[k];
        }
    // The middle of the shadow under the first eye (rows 120-139; the region is rows 110-139).
    for (int32_t y = 120; y < 140; ++y)
        for (int32_t x = 92; x < 108; ++x) lifted += after[y * 320 + x] > before[y * 320 + x] + 3;
    EXPECT_EQ(darkened, 0);
    EXPECT_EQ(aboveChanged, 0);
    // The window has 20 rows of 16 samples, and more than half of the 320 must rise by more than 3
    // levels.
    EXPECT_GT(lifted, 20 * 16 / 2);
}

TEST(UnderEye, RegionCrossingTheBorderIsCropped) {
    UnderEyeScene s(200, 150, 255);
    // The regions span x from -20 to 40 and from 160 to 220 in an image 200 wide, and rows 130 to
    // 160 where the image ends at 150.
    const KitRect e0{-10, 100, 40, 40}, e1{170, 100, 40, 40};  // regions leave left, right and bottom
    s.shadowUnder(e0);
    s.shadowUnder(e1);
    const auto before = s.luma();
    ASSERT_EQ(s.runLoop(e0, e1, 0), kKitOk);
    EXPECT_FALSE(s.luma() == before);
    EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);

    // The crop itself.
    ImageDescriptor m{}, g{};
    KitRect p;
    const KitRect eye{-10, 100, 40, 40};
    underEyeRegion(s.alloc.get(), &eye, 0, &m, &p);
    // Only the sizes are checked from here on, so a grey image of the template's size is enough
    // and its pixels do not matter.
    ASSERT_EQ(RetouchAllocator::allocGreyImage(s.alloc.get(), &g, 150, 100), kKitOk);
    ASSERT_EQ(clipUnderEyeRegion(&s.core, &p, &m, &g), kKitOk);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 130);
    EXPECT_EQ(p.width, 40);   // 60 wide from -20
    EXPECT_EQ(p.height, 20);  // 30 high from 130, the image ends at 150
    EXPECT_EQ(m.width, 40u);
    EXPECT_EQ(m.height, 20u);
    EXPECT_EQ(g.width, 100u);  // 150 / 60 of the mask crop
    // The mask keeps 20 of its 30 rows, so the template keeps 100 x 20 / 30 = 66.7 rows, rounded
    // to 67.
    EXPECT_EQ(g.height, 67u);
    RetouchAllocator::freeImage(s.alloc.get(), &m);
    RetouchAllocator::freeImage(s.alloc.get(), &g);
    // Back at the baseline once the cropped images are freed, so the uncropped ones were not left
    // behind.
    EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks);
}

TEST(UnderEye, UnsupportedFormatAndRefusedAllocations) {
    UnderEyeScene s(320, 240, 200);
    const KitRect e0{80, 80, 40, 40}, e1{180, 80, 40, 40};
    ImageDescriptor m{}, g{};
    KitRect p;
    underEyeRegion(s.alloc.get(), &e0, 0, &m, &p);
    ASSERT_EQ(RetouchAllocator::allocGreyImage(s.alloc.get(), &g, 150, 100), kKitOk);
    // Changes only the format tag; the planes stay allocated as they were.
    s.core.format.applyImage.format = kFmtGrey;
    EXPECT_EQ(brightenUnderEye(&s.core, &p, &m, &g), kKitUnsupported);
    // Put back before the loop below and the destructor use the image, so both see the format it
    // was allocated with.
    s.core.format.applyImage.format = kFmtPlanar420;
    RetouchAllocator::freeImage(s.alloc.get(), &m);
    RetouchAllocator::freeImage(s.alloc.get(), &g);
    // The image is not reset between the runs, so the lightening adds up. That does not matter
    // here, where only statuses and block counts are compared.
    for (int n = 1; n < 40; ++n) {
        s.alloc.failAt(n);
        const int32_t st = s.runLoop(e0, e1, 0);
        s.alloc.failAt(0);
        // Both are right: a refusal during the template decode is reported, a later one may just
        // leave an eye as it was.
        EXPECT_TRUE(st == kKitOk || st == kKitNoMemory) << n;
        EXPECT_EQ(s.alloc.outstanding(), s.imageBlocks) << n;
        EXPECT_EQ(s.alloc.badFrees(), 0);
    }
}
