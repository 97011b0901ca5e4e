// Shine removal's mask: search areas, rectangle scaling, the per-face colour model and the
// closed, cleaned and hole-filled mask in every layout it samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "retouchkit/apply_format.h"
#include "retouchkit/shine_mask.h"
#include "skin_test_support.h"

using namespace vmrk;
using skintest::OwnedImage;
using skintest::Yuv;

namespace {

TEST(ShineSearchRect, GrowsAlongTheRollAndStaysEven) {
    struct Case {
        int32_t roll;
        KitRect expected;
    } cases[] = {
        // h 260: q 65, k 20. Upright: 45 more above and below, 20 less left and right.
        {0, {240, 64, 160, 350}},
        {-1, {240, 64, 160, 350}},   // the 360 degree entry
        {1, {234, 64, 170, 350}},    // 5 degrees: sin 9, cos 100
        {180, {240, 64, 160, 350}},  // cos -100: the same magnitudes
        {-180, {240, 64, 160, 350}},
        {90, {174, 130, 290, 220}},  // sideways: wider, shorter
        {540, {240, 64, 160, 350}},  // out of range: taken as 180
    };
    for (const Case& c : cases) {
        FaceWorkRecord r{};
        r.entry.faceRect = {220, 110, 200, 260};
        r.entry.rollAngle = c.roll;
        KitRect out;
        faceSkinSearchRect(&r, &out, 640, 480);
        EXPECT_EQ(out.x, c.expected.x) << c.roll;
        EXPECT_EQ(out.y, c.expected.y) << c.roll;
        EXPECT_EQ(out.width, c.expected.width) << c.roll;
        EXPECT_EQ(out.height, c.expected.height) << c.roll;
    }
    // Clipped to the limits.
    FaceWorkRecord r{};
    r.entry.faceRect = {500, 300, 200, 260};
    KitRect out;
    faceSkinSearchRect(&r, &out, 640, 480);
    EXPECT_EQ(out.x + out.width, 640);
    EXPECT_EQ(out.y, 254);
    EXPECT_EQ(out.height, 224);  // 225 rows left, rounded down to even
}

TEST(ShineScaleRect, KitRoundingWithHalvesAwayFromZero) {
    const KitRect in{-3, 3, 5, 7};
    KitRect out;
    scaleRectFixed(&in, &out, 512, 512);  // halves
    EXPECT_EQ(out.x, -2);
    EXPECT_EQ(out.y, 2);
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.height, 4);
    scaleRectFixed(&in, &out, 3072, 1024);
    EXPECT_EQ(out.x, -9);
    EXPECT_EQ(out.width, 15);
    EXPECT_EQ(out.height, 7);
}

// A core set up for one image with its pass, the reduced image and face records.
struct ShineRig {
    vmrk_test::CountingAllocator alloc;
    RetouchCore core{};
    SkinPass pass{};
    std::vector<FaceWorkRecord> records;
    explicit ShineRig(OwnedImage& img) {
        core.allocator = alloc.get();
        EXPECT_EQ(setupApplyFormat(&core, 1, nullptr, &img.d, nullptr, nullptr), 0);
        initSkinPass(&core, &pass);
        EXPECT_EQ(RetouchAllocator::downscaleImage(alloc.get(), &core.format.applyImage, pass.reducedWidth,
                                                   pass.reducedHeight, &pass.reducedImage),
                  0);
    }
    void setFaces(std::vector<FaceWorkRecord> r) {
        records = std::move(r);
        core.stageRecords = records.data();
        core.stageRecordCount = int32_t(records.size());
    }
    std::vector<uint8_t> mask() { return skintest::maskBytes(pass.skinMask); }
    uint8_t cell(int x, int y) { return pass.skinMask.planes[0].data[y * pass.skinMask.planes[0].stride + x]; }
    ~ShineRig() {
        RetouchAllocator::freeImage(alloc.get(), &pass.skinMask);
        RetouchAllocator::freeImage(alloc.get(), &pass.reducedImage);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
};

// 640 x 480: a skin ellipse (centre 320, 240; radii 100 x 130) with luma noise of sigma 6 and
// a dark eye of radius 10 at (280, 200), on a blue background.
void paintFace(OwnedImage& img, int faceLuma = 160, int noiseSigma = 6) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, double(noiseSigma));
    const int w = int(img.d.width);
    std::vector<int> n(size_t(w) * img.d.height);
    for (int& v : n) v = noiseSigma ? int(std::lround(noise(rng))) : 0;
    img.paint([&](int x, int y) {
        const int dx = x - 320, dy = y - 240;
        if (dx * dx * 169 + dy * dy * 100 > 100 * 100 * 169) return Yuv{100, 160, 110};
        const int ex = x - 280, ey = y - 200;
        if (ex * ex + ey * ey <= 100) return Yuv{30, 128, 128};
        return Yuv{std::clamp(faceLuma + n[size_t(y) * w + x], 0, 255), 110, 156};
    });
}

FaceWorkRecord faceRecord() {
    FaceWorkRecord r{};
    r.entry.size = 104;
    r.entry.faceRect = {220, 110, 200, 260};
    r.stageFlag = 1;
    r.smallRect = {110, 55, 100, 130};
    return r;
}

const uint32_t kShineLayouts[] = {kFmtPlanar444, kFmtPlanar422, kFmtPlanar420, kFmtSemiPlanar420,
                                  kFmtPacked422YCbYCr, kFmtPacked422CbYCrY};

TEST(ShineMask, MarksTheFaceSkinFillsTheEyeAndLeavesTheBackground) {
    for (uint32_t fmt : kShineLayouts) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        OwnedImage img(fmt, 640, 480);
        paintFace(img);
        ShineRig rig(img);
        rig.setFaces({faceRecord()});
        ASSERT_EQ(applyDeflash(&rig.core, &rig.pass), 0);
        EXPECT_EQ(rig.pass.skinChromaLevel, 15);
        EXPECT_EQ(rig.pass.skinLineOffsetA, 464580);
        EXPECT_EQ(rig.pass.skinLineOffsetB, -1512621);
        ASSERT_EQ(rig.pass.skinMask.width, 80u);
        ASSERT_EQ(rig.pass.skinMask.height, 60u);
        for (uint8_t v : rig.mask()) {
            EXPECT_TRUE(v == 0 || v == 254) << int(v);
        }
        EXPECT_EQ(rig.cell(40, 30), 254);            // face centre
        EXPECT_EQ(rig.cell(280 / 8, 200 / 8), 254);  // the eye, a hole in the skin, is filled
        EXPECT_EQ(rig.cell(2, 2), 0);                // background
        EXPECT_EQ(rig.cell(40, 30 + 140 / 8), 0);    // below the chin
        int skin = 0;
        for (uint8_t v : rig.mask()) skin += v == 254;
        // The ellipse covers about 25 x 32.5 cells x pi / 4 of the search area.
        EXPECT_GT(skin, 450);
        EXPECT_LT(skin, 800);
        const int32_t* mean = rig.records[0].skinMeanColour;
        EXPECT_NEAR(mean[0], 160, 3);
        EXPECT_NEAR(mean[1], 110, 2);
        EXPECT_NEAR(mean[2], 156, 2);
    }
}

TEST(ShineMask, LumaFloorFollowsFaceSizeAndCoverageMode) {
    // A flat face of luma 54: with the floor at 20 its cells are skin, at 60 none is.
    struct Case {
        int32_t coverageMode;
        KitRect smallRect;
        int32_t status;
    } cases[] = {
        {1, {110, 55, 100, 130}, 0},   // 160 - 100 = 60 off a third of 480: floor by mode, 20
        {2, {110, 55, 100, 130}, 97},  // mode 2: floor 60
        {2, {80, 40, 155, 160}, 0},    // 160 - 155 within 9: floor 20 whatever the mode
        {2, {80, 40, 150, 160}, 97},   // 10 off: mode 2 again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coverageMode << " " << c.smallRect.width);
        OwnedImage img(kFmtPlanar420, 640, 480);
        img.paint([](int, int) { return Yuv{54, 110, 156}; });
        ShineRig rig(img);
        rig.pass.skinCoverageMode = c.coverageMode;
        FaceWorkRecord r = faceRecord();
        r.smallRect = c.smallRect;
        rig.setFaces({r});
        EXPECT_EQ(applyDeflash(&rig.core, &rig.pass), c.status);
    }
}

TEST(ShineMask, StopsAtTheFirstFaceWithoutSkinAndRefusesOtherLayouts) {
    {
        // The first face is blown out (luma 250): 97 even though the second has skin.
        OwnedImage img(kFmtPlanar420, 640, 480);
        paintFace(img, 250, 0);
        ShineRig rig(img);
        FaceWorkRecord second = faceRecord();
        rig.setFaces({faceRecord(), second});
        EXPECT_EQ(applyDeflash(&rig.core, &rig.pass), 97);
        EXPECT_EQ(rig.records[1].skinMeanColour[0], 0);
    }
    {
        // Invalid records and empty face boxes are not examined: the constants stay unset.
        OwnedImage img(kFmtPlanar420, 640, 480);
        paintFace(img);
        ShineRig rig(img);
        FaceWorkRecord off = faceRecord(), empty = faceRecord();
        off.stageFlag = 0;
        empty.entry.faceRect.width = 0;
        rig.setFaces({off, empty});
        EXPECT_EQ(applyDeflash(&rig.core, &rig.pass), 0);
        EXPECT_NE(rig.pass.skinChromaLevel, 15);
        for (uint8_t v : rig.mask()) {
            EXPECT_EQ(v, 0);
        }
    }
    {
        // A layout the apply pass turns away earlier; the stage checks it again.
        OwnedImage img(kFmtPacked422YCbYCr, 640, 480);
        paintFace(img);
        ShineRig rig(img);
        rig.setFaces({faceRecord()});
        rig.core.format.applyImage.format = kFmtPacked422Alt;
        EXPECT_EQ(applyDeflash(&rig.core, &rig.pass), -8);
        EXPECT_EQ(rig.pass.skinChromaLevel, 15);
    }
    {
        // An analysis grid of zero size would divide by zero.
        OwnedImage img(kFmtPlanar420, 640, 480);
        paintFace(img);
        ShineRig rig(img);
        rig.setFaces({faceRecord()});
        rig.core.format.analysisWidth = 0;
        EXPECT_EQ(applyDeflash(&rig.core, &rig.pass), -4);
    }
}

TEST(ShineMask, MaskSizeRoundsUp) {
    OwnedImage img(kFmtPlanar420, 801, 600);
    img.paint([](int, int) { return Yuv{100, 128, 128}; });
    ShineRig rig(img);
    rig.setFaces({});
    EXPECT_EQ(applyDeflash(&rig.core, &rig.pass), 0);
    EXPECT_EQ(rig.pass.skinMask.width, 101u);
    EXPECT_EQ(rig.pass.skinMask.height, 75u);
}

TEST(ShineMask, EveryAllocationFailingInTurn) {
    OwnedImage img(kFmtPlanar420, 640, 480);
    paintFace(img);
    ShineRig rig(img);
    rig.setFaces({faceRecord()});
    const int before = rig.alloc.allocations();
    ASSERT_EQ(applyDeflash(&rig.core, &rig.pass), 0);
    const std::vector<uint8_t> good = rig.mask();
    const int total = rig.alloc.allocations() - before;
    RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);
    const int base = rig.alloc.outstanding();
    for (int k = 1; k <= total; ++k) {
        rig.alloc.failAt(k);
        const int32_t s = applyDeflash(&rig.core, &rig.pass);
        // A failing region labelling is not reported: the mask is then only closed.
        EXPECT_TRUE(s == -3 || s == 0) << k << ": " << s;
        RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);
        EXPECT_EQ(rig.alloc.outstanding(), base) << k;
    }
    rig.alloc.failAt(0);
}

}  // namespace
