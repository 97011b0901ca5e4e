// Skin toning: the curves and factors, the tone tables of each type, the mode choice, the rotated
// face box and the mask shaping for face and body mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stage_test_support.h"
#include "retouchkit/skin_toning.h"
#include "retouchkit/stage_geometry.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

const int32_t kRows[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};

bool isIdentity(const uint8_t* t) {
    for (int32_t i = 0; i < 256; ++i)
        if (t[i] != i) return false;
    return true;
}

}  // namespace

TEST(SkinToning, CurvesPassThroughTheirRows) {
    struct Case {
        const char* name;
        const uint8_t* table;
        uint8_t rows[9];
    } cases[] = {
        {"white luma", kToneWhiteLuma, {0, 58, 111, 152, 181, 206, 226, 243, 255}},
        {"neutral Cb", kToneNeutralCb, {0, 40, 77, 108, 128, 148, 179, 216, 255}},
        {"neutral Cr", kToneNeutralCr, {0, 39, 75, 107, 128, 149, 181, 217, 255}},
        {"pale luma", kTonePaleLuma, {0, 39, 73, 106, 137, 168, 198, 227, 255}},
        {"warm luma", kToneWarmLuma, {0, 30, 61, 92, 123, 155, 187, 221, 255}},
        {"warm Cb", kToneWarmCb, {0, 30, 56, 85, 128, 171, 200, 226, 255}},
        {"strong chroma", kToneStrongChroma, {0, 30, 54, 83, 128, 173, 202, 226, 255}},
        {"tan luma", kToneTanLuma, {0, 16, 34, 53, 76, 102, 137, 188, 255}},
        {"mild chroma", kToneMildChroma, {0, 29, 60, 92, 128, 164, 196, 227, 255}},
        {"foundation high", kToneFoundationHigh, {0, 50, 97, 138, 156, 202, 225, 242, 255}},
        {"foundation low", kToneFoundationLow, {0, 14, 31, 54, 111, 118, 159, 206, 254}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(c.table[kRows[i]], c.rows[i]) << kRows[i];
        const bool low = c.table == kToneFoundationLow;
        for (int32_t i = 0; i < 255; ++i) {
            if (low && i >= 128 && i < 140) continue;
            EXPECT_LE(c.table[i], c.table[i + 1]) << i;
        }
    }
    // The lower bound falls to 102 after 128 and stays there up to 140.
    for (int32_t i = 128; i < 134; ++i) EXPECT_GE(kToneFoundationLow[i], kToneFoundationLow[i + 1]) << i;
    for (int32_t i = 134; i <= 140; ++i) EXPECT_EQ(kToneFoundationLow[i], 102) << i;
}

TEST(SkinToning, FaceSizeChoosesTheMode) {
    struct Case {
        int32_t type, mode, largest, expected;
    } cases[] = {
        {kToneWhite, kToneModeFace, 400, kToneModeBody},  // 40 %: 10 x 1000 / 400 = 25
        {kToneWhite, kToneModeFace, 380, kToneModeFace},  // 38 %: 26
        {kToneWhite, kToneModeBody, 100, kToneModeBody},
        {kToneFoundation, kToneModeBody, 100, kToneModeFace},  // a small face: face mode
        {kToneFoundation, kToneModeFace, 500, kToneModeBody},  // a large one: body mode
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseToneMode(c.type, c.mode, 1000, 700, c.largest), c.expected) << c.type << " " << c.largest;
}

TEST(SkinToning, ToneTablesByType) {
    uint8_t y[256], cb[256], cr[256], want[256];
    // Foundation towards grey changes nothing at any level.
    for (int32_t level : {1, 100, 255}) {
        ASSERT_EQ(buildSkinToneTables(kToneFoundation, level, 150, 300, 128, 128, y, cb, cr), kKitOk);
        EXPECT_TRUE(isIdentity(y) && isIdentity(cb) && isIdentity(cr)) << level;
    }
    // White: the chroma weight is 16 x min(level + 30, 255).
    struct White {
        int32_t level, weight;
    } whites[] = {{255, 4080}, {200, 3680}, {10, 640}};
    for (const White& w : whites) {
        ASSERT_EQ(buildSkinToneTables(kToneWhite, w.level, 150, 300, 0, 0, y, cb, cr), kKitOk);
        blendToneCurve(kToneNeutralCb, w.weight, want);
        EXPECT_EQ(std::memcmp(cb, want, 256), 0) << w.level;
        blendToneCurve(kToneNeutralCr, w.weight, want);
        EXPECT_EQ(std::memcmp(cr, want, 256), 0) << w.level;
        // Mean luma 150: factor 1.0 (index 15), so luma takes the same weight.
        blendToneCurve(kToneWhiteLuma, (4096 * w.weight) / 4096, want);
        EXPECT_EQ(std::memcmp(y, want, 256), 0) << w.level;
    }
    // Pale at 255 moves chroma past its curve: weight 4895.
    ASSERT_EQ(buildSkinToneTables(kTonePale, 255, 150, 300, 0, 0, y, cb, cr), kKitOk);
    blendToneCurve(kToneNeutralCb, 4895, want);
    EXPECT_EQ(std::memcmp(cb, want, 256), 0);
    EXPECT_LT(cb[32], kToneNeutralCb[32] + 2);
    EXPECT_GT(cb[32], kToneNeutralCb[32]);
    // Tan on a skin far from grey: Cb unchanged, Cr along the mild curve.
    ASSERT_EQ(buildSkinToneTables(kToneTan, 100, 150, 700, 0, 0, y, cb, cr), kKitOk);
    EXPECT_TRUE(isIdentity(cb));
    blendToneCurve(kToneMildChroma, 1600, want);
    EXPECT_EQ(std::memcmp(cr, want, 256), 0);
    // Tan nearer grey: both chroma tables move, Cb along the mild curve above 399.
    ASSERT_EQ(buildSkinToneTables(kToneTan, 100, 150, 500, 0, 0, y, cb, cr), kKitOk);
    blendToneCurve(kToneMildChroma, 1600 * 2703 / 4096, want);
    EXPECT_EQ(std::memcmp(cb, want, 256), 0);
    blendToneCurve(kToneStrongChroma, ((4096 * 450 / 1000) * 1600) / 4096, want);
    EXPECT_EQ(std::memcmp(cr, want, 256), 0);
    // Warm: its own luma and Cb curves, strong chroma for Cr.
    ASSERT_EQ(buildSkinToneTables(kToneWarm, 255, 150, 300, 0, 0, y, cb, cr), kKitOk);
    blendToneCurve(kToneWarmCb, 4080, want);
    EXPECT_EQ(std::memcmp(cb, want, 256), 0);
    // A saturated foundation target pulls chroma within the widened bounds.
    ASSERT_EQ(buildSkinToneTables(kToneFoundation, 255, 150, 300, 100, 170, y, cb, cr), kKitOk);
    EXPECT_TRUE(isIdentity(y));
    EXPECT_LT(cb[128], 128);
    EXPECT_GT(cr[128], 128);
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_GE(cb[i], kToneFoundationLow[i] < i ? kToneFoundationLow[i] : 0) << i;
        EXPECT_LE(cr[i], kToneFoundationHigh[i] > i ? kToneFoundationHigh[i] : 255) << i;
    }
    EXPECT_EQ(buildSkinToneTables(9, 100, 150, 300, 0, 0, y, cb, cr), kKitBadArgument);
    EXPECT_TRUE(isIdentity(y) && isIdentity(cb) && isIdentity(cr));
}

TEST(SkinToning, RotatedFaceBox) {
    struct Case {
        KitRect face;
        int32_t roll, yaw;
        KitRect expected;
    } cases[] = {
        // Upright and frontal: a quarter of the height above and below, nothing sideways.
        {{100, 100, 80, 120}, 0, 0, {100, 70, 80, 180}},
        // Yaw 45 shifts an upright face by an eighth of its width towards the yaw; roll 90 turns
        // the growth sideways.
        {{100, 100, 80, 120}, 0, 45, {110, 70, 80, 180}},
        {{100, 100, 80, 120}, 0, -90, {90, 70, 80, 180}},
        {{100, 100, 80, 120}, 90, 0, {80, 100, 120, 120}},
        // Small faces get 3 more on each side.
        {{100, 100, 10, 12}, 0, 0, {96, 94, 16, 24}},
        // The top clamped at the frame (the height keeps both moves).
        {{0, 10, 80, 120}, 0, 0, {0, 0, 80, 180}},
    };
    for (const Case& c : cases) {
        RetouchFaceEntry e{};
        e.faceRect = c.face;
        e.rollAngle = c.roll;
        e.yawCode = c.yaw;
        KitRect out;
        rotatedFaceBox(&e, 400, 400, kFmtPlanar420, &out);
        EXPECT_EQ(out.x, c.expected.x) << c.roll;
        EXPECT_EQ(out.y, c.expected.y) << c.roll;
        EXPECT_EQ(out.width, c.expected.width) << c.roll;
        EXPECT_EQ(out.height, c.expected.height) << c.roll;
    }
    EXPECT_EQ(rollTableIndex(-3), 72);
    EXPECT_EQ(rollTableIndex(3), 1);
    EXPECT_EQ(rollTableIndex(0), 0);
    EXPECT_EQ(rollTableIndex(-180), 36);
}

namespace {

// A core with one prepared face and a mask full of skin likelihood.
struct MaskRig {
    StageRig rig{800, 640, kFmtPlanar420};
    ImageDescriptor mask{};
    MaskRig() {
        rig.paint([](int32_t, int32_t) { return Ycc{128, 128, 128}; });
        rig.bind();
        rig.records = {rig.record(1, {300, 200, 160, 200}, {330, 260, 40, 40}, {400, 260, 40, 40})};
        rig.useRecords();
        EXPECT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &mask, 100, 80), kKitOk);
        std::memset(mask.planes[0].data, 200, 100 * 80);
    }
    ~MaskRig() { RetouchAllocator::freeImage(rig.alloc.get(), &mask); }
    uint8_t at(int32_t x, int32_t y) const { return mask.planes[0].data[y * 100 + x]; }
};

}  // namespace

TEST(SkinToning, FaceModeKeepsTheFaceBox) {
    MaskRig m;
    KitRect region;
    ASSERT_EQ(shapeToningMask(m.rig.core, &m.mask, 200, kToneModeFace, &region), kKitOk);
    // The face (37..57 x 25..50 in mask pixels) stays toned, far corners not.
    EXPECT_GT(m.at(47, 37), 150);
    EXPECT_EQ(m.at(2, 2), 0);
    EXPECT_EQ(m.at(97, 77), 0);
    // The region is the face boxes grown by 3/8 of the face, inside the mask.
    EXPECT_GT(region.x, 0);
    EXPECT_LT(region.x, 37);
    EXPECT_LE(region.x + region.width, 100);
    EXPECT_GT(region.width, 20);
}

TEST(SkinToning, BodyModeLiftsSkinAroundTheFace) {
    MaskRig m;
    // A pixel without skin away from the face takes the mean of its surroundings; inside the
    // face's centre the mask keeps its own values.
    for (int32_t d = -1; d <= 1; ++d) {
        std::memset(m.mask.planes[0].data + (61 + d) * 100 + 10, 0, 3);
        std::memset(m.mask.planes[0].data + (35 + d) * 100 + 46, 0, 3);
    }
    KitRect region;
    ASSERT_EQ(shapeToningMask(m.rig.core, &m.mask, 200, kToneModeBody, &region), kKitOk);
    EXPECT_EQ(region.x, 0);
    EXPECT_EQ(region.width, 100);
    EXPECT_EQ(region.height, 80);
    EXPECT_LT(m.at(47, 35), 10);
    EXPECT_GT(m.at(11, 61), 50);
    EXPECT_GE(m.at(90, 10), 195);
}

TEST(SkinToning, MaskShapingRefusedAllocations) {
    for (int32_t mode : {kToneModeFace, kToneModeBody}) {
        MaskRig m;
        const std::vector<uint8_t> original(m.mask.planes[0].data, m.mask.planes[0].data + 8000);
        const int32_t held = m.rig.alloc.outstanding();
        int32_t n = 1;
        for (;; ++n) {
            std::memcpy(m.mask.planes[0].data, original.data(), 8000);
            m.rig.alloc.failAt(n);
            KitRect region;
            const int32_t s = shapeToningMask(m.rig.core, &m.mask, 200, mode, &region);
            EXPECT_EQ(m.rig.alloc.outstanding(), held) << n;
            if (s == kKitOk) break;
            EXPECT_EQ(s, kKitNoMemory) << n;
        }
        m.rig.alloc.failAt(0);
        EXPECT_GT(n, 1) << mode;
    }
}
