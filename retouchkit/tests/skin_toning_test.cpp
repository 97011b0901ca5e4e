// Skin toning: the curves and factors, the tone tables of each type, the mode choice, the rotated
// face box and the mask shaping for face and body mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stage_test_support.h"
#include "retouchkit/feature_params.h"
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
    // A pixel without skin beside the face takes the mean of its surroundings; inside the
    // face's centre the mask keeps its own values. Only the face's own body is toned: from a
    // quarter of the face above it to 1.5 face heights below it, 0.9 face widths to either side (37..57 x 25..50 here:
    // x 19..75), fading out over half a face width; the rest of the photo is left alone.
    for (int32_t d = -1; d <= 1; ++d) {
        std::memset(m.mask.planes[0].data + (61 + d) * 100 + 28, 0, 3);
        std::memset(m.mask.planes[0].data + (35 + d) * 100 + 46, 0, 3);
    }
    KitRect region;
    ASSERT_EQ(shapeToningMask(m.rig.core, &m.mask, 200, kToneModeBody, &region), kKitOk);
    EXPECT_EQ(region.x, 20);
    EXPECT_EQ(region.width, 57);
    EXPECT_EQ(region.height, 62);
    EXPECT_LT(m.at(47, 35), 10);
    EXPECT_GT(m.at(29, 61), 50);
    EXPECT_GE(m.at(32, 72), 195);
    EXPECT_EQ(m.at(90, 10), 0);
    EXPECT_EQ(m.at(5, 61), 0);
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

namespace {

// A face of skin in the middle of a blue-grey ground.
Ycc toningScene(int32_t x, int32_t y) {
    const bool face = x >= 260 && x < 380 && y >= 160 && y < 320;
    const int32_t t = ((x * 3 + y * 7) % 5) - 2, u = ((x * 7 + y * 3) % 5) - 2;
    return face ? Ycc{150 + t, 110 + u, 152 - u} : Ycc{120, 150, 110};
}

void toningFace(StageRig& rig, int32_t type, int32_t mode, int32_t level) {
    rig.paint(toningScene);
    rig.bind();
    rig.records = {rig.record(1, {260, 160, 120, 160}, {280, 200, 30, 20}, {330, 200, 30, 20})};
    rig.useRecords();
    rig.level(kSkinToning, level);
    rig.core->features.toningType = type;
    rig.core->features.toningMode = mode;
}

int32_t meanLuma(StageRig& rig, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int64_t sum = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) sum += rig.pixel(x, y).y;
    return int32_t(sum / ((x1 - x0) * (y1 - y0)));
}

}  // namespace

TEST(SkinToningStage, WhiteTonesTheSkinAndLeavesTheGround) {
    for (uint32_t format : {kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr}) {
        SCOPED_TRACE(format);
        StageRig rig(640, 480, format);
        toningFace(rig, kToneWhite, kToneModeFace, 200);
        const int32_t before = meanLuma(rig, 290, 230, 350, 290);
        EXPECT_EQ(applySkinToning(rig.core), kKitOk);
        EXPECT_GT(meanLuma(rig, 290, 230, 350, 290), before + 3);
        // The ground far from the face is not skin and lies outside the toned region.
        for (int32_t y = 0; y < 480; y += 3)
            for (int32_t x = 0; x < 640; x += 3) {
                if (x >= 160 && x < 480 && y >= 60 && y < 420) continue;
                const Ycc p = rig.pixel(x, y), o = toningScene(x, y);
                ASSERT_TRUE(p.y == o.y && p.cb == o.cb && p.cr == o.cr) << x << "," << y;
            }
        EXPECT_EQ(rig.core->features.toningMode, kToneModeFace);
    }
}

TEST(SkinToningStage, StatusAndModeRules) {
    struct Case {
        const char* name;
        int32_t records;
        int32_t options;
        int32_t type, mode;
        uint8_t targetCb, targetCr;
        int32_t status;
        bool changes;
        int32_t modeAfter;
    } cases[] = {
        {"no face, option bit 0 clear", 0, 0, kToneWhite, kToneModeFace, 128, 128, kKitNothingDone, false, kToneModeFace},
        {"no face, option bit 0 set: the built-in model", 0, 1, kToneWhite, kToneModeFace, 128, 128, kKitOk, true,
         kToneModeFace},
        {"foundation with a grey target", 1, 0, kToneFoundation, kToneModeBody, 128, 128, kKitOk, false, kToneModeFace},
        {"foundation with a coloured target", 1, 0, kToneFoundation, kToneModeFace, 100, 170, kKitOk, true,
         kToneModeFace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig(640, 480, kFmtPlanar420);
        toningFace(rig, c.type, c.mode, 255);
        rig.records.resize(size_t(c.records));
        rig.useRecords();
        rig.core->options = c.options;
        rig.core->features.toningCb = c.targetCb;
        rig.core->features.toningCr = c.targetCr;
        const std::vector<uint8_t> before = rig.snapshot();
        EXPECT_EQ(applySkinToning(rig.core), c.status);
        EXPECT_EQ(rig.snapshot() != before, c.changes);
        EXPECT_EQ(rig.core->features.toningMode, c.modeAfter);
    }
}

TEST(SkinToningStage, ALargeFaceIsTonedInBodyModeAndTheModeIsKept) {
    StageRig rig(640, 480, kFmtPlanar420);
    rig.paint(toningScene);
    rig.bind();
    // The face's longer side is 40 % of the image's longer side.
    rig.records = {rig.record(1, {200, 100, 200, 256}, {240, 180, 40, 30}, {320, 180, 40, 30})};
    rig.useRecords();
    rig.level(kSkinToning, 128);
    rig.core->features.toningType = kToneWarm;
    rig.core->features.toningMode = kToneModeFace;
    EXPECT_EQ(applySkinToning(rig.core), kKitOk);
    EXPECT_EQ(rig.core->features.toningMode, kToneModeBody);
}

TEST(SkinToningStage, EveryAllocationRefusedInTurn) {
    for (int32_t mode : {kToneModeFace, kToneModeBody}) {
        SCOPED_TRACE(mode);
        StageRig rig(640, 480, kFmtPlanar420);
        toningFace(rig, kToneTan, mode, 180);
        EXPECT_GT(refuseEveryAllocation(rig, [&] { return applySkinToning(rig.core); }, true), 2);
    }
}
