// Skin toning: the chroma shift of each type, the mode choice, the rotated face box, the mask
// shaping for face and body mode, and the stage on scenes of skin beside hair, wood and cloth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stage_test_support.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/skin_toning.h"
#include "retouchkit/stage_geometry.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

struct Chroma {
    double hue, colour;  // degrees of (Cb - 128, Cr - 128); its length
};
Chroma chromaOf(double cb, double cr) {
    return {std::atan2(cr - 128, cb - 128) * 180 / 3.14159265358979, std::hypot(cb - 128, cr - 128)};
}

}  // namespace

// The shift of each type on light, medium and dark skin: within the RGB bound, the hue kept in
// its family (a few degrees), colour taken away by white and pale, added by warm and tan (never
// much: a darker, more colourful skin must not go orange), weaker at a lower level.
TEST(SkinToning, ShiftByTypeKeepsTheSkinsHue) {
    struct Skin {
        const char* name;
        uint8_t rgb[3];
    } skins[] = {{"light", {226, 178, 152}}, {"medium", {190, 136, 100}}, {"dark", {118, 78, 58}}, {"deep", {80, 52, 40}}};
    struct Type {
        int32_t type;
        double gainLow, gainHigh;  // the colour after over before, at full strength
    } types[] = {{kToneWhite, 0.55, 0.95}, {kTonePale, 0.7, 0.97}, {kToneWarm, 1.03, 1.2}, {kToneTan, 1.05, 1.3}};
    for (const Skin& k : skins)
        for (const Type& t : types) {
            SCOPED_TRACE(std::string(k.name) + " type " + std::to_string(t.type));
            uint8_t ycc[3];
            kitRgbToYcc(k.rgb[0], k.rgb[1], k.rgb[2], ycc);
            double dCb, dCr, lowCb, lowCr;
            ASSERT_EQ(skinToneShift(t.type, 255, ycc[1], ycc[2], 0, 0, &dCb, &dCr), kKitOk);
            const Chroma before = chromaOf(ycc[1], ycc[2]), after = chromaOf(ycc[1] + dCb, ycc[2] + dCr);
            EXPECT_LE(std::fabs(after.hue - before.hue), 6.5);
            EXPECT_GE(after.colour / before.colour, t.gainLow);
            EXPECT_LE(after.colour / before.colour, t.gainHigh);
            const double most = std::fmax(std::fabs(1.402 * dCr),
                                          std::fmax(std::fabs(0.344 * dCb + 0.714 * dCr), std::fabs(1.772 * dCb)));
            EXPECT_LE(most, kToneMostLevels + 1e-9);
            EXPECT_GT(most, 1.0);
            ASSERT_EQ(skinToneShift(t.type, 64, ycc[1], ycc[2], 0, 0, &lowCb, &lowCr), kKitOk);
            EXPECT_LT(std::hypot(lowCb, lowCr), 0.5 * std::hypot(dCb, dCr));
        }
    double dCb = 1, dCr = 1;
    // A foundation moves some of the way towards its colour, a grey one not at all.
    ASSERT_EQ(skinToneShift(kToneFoundation, 255, 110, 150, 100, 170, &dCb, &dCr), kKitOk);
    EXPECT_LT(dCb, 0);
    EXPECT_GT(dCr, 0);
    EXPECT_LT(std::hypot(dCb, dCr), std::hypot(10.0, 20.0));
    ASSERT_EQ(skinToneShift(kToneFoundation, 255, 110, 150, 128, 129, &dCb, &dCr), kKitOk);
    EXPECT_EQ(dCb, 0);
    EXPECT_EQ(dCr, 0);
    EXPECT_EQ(skinToneShift(9, 100, 110, 150, 0, 0, &dCb, &dCr), kKitBadArgument);
    EXPECT_EQ(dCb, 0);
    EXPECT_EQ(dCr, 0);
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

}  // namespace

TEST(SkinToningStage, WhiteTakesColourFromTheSkinAndLeavesTheGround) {
    for (uint32_t format : {kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr, kFmtPlanar444}) {
        SCOPED_TRACE(format);
        StageRig rig(640, 480, format);
        toningFace(rig, kToneWhite, kToneModeFace, 200);
        EXPECT_EQ(applySkinToning(rig.core), kKitOk);
        double colourBefore = 0, colourAfter = 0;
        for (int32_t y = 230; y < 290; ++y)
            for (int32_t x = 290; x < 350; ++x) {
                const Ycc p = rig.pixel(x, y), o = toningScene(x, y);
                ASSERT_EQ(p.y, o.y) << x << "," << y;  // the lightness stays
                colourBefore += std::hypot(o.cb - 128, o.cr - 128), colourAfter += std::hypot(p.cb - 128, p.cr - 128);
            }
        EXPECT_LT(colourAfter, colourBefore - 3.0 * 60 * 60);
        // The ground is not skin.
        for (int32_t y = 0; y < 480; y += 3)
            for (int32_t x = 0; x < 640; x += 3) {
                if (x >= 260 && x < 380 && y >= 160 && y < 320) continue;
                const Ycc p = rig.pixel(x, y), o = toningScene(x, y);
                ASSERT_TRUE(p.y == o.y && p.cb == o.cb && p.cr == o.cr) << x << "," << y;
            }
        EXPECT_EQ(rig.core->features.toningMode, kToneModeFace);
    }
}

namespace {

Ycc yccOf(const uint8_t* rgb) {
    uint8_t c[3];
    kitRgbToYcc(rgb[0], rgb[1], rgb[2], c);
    return {c[0], c[1], c[2]};
}

// A person at a bar: a face and neck of one skin, blonde hair over and beside the face, a wooden
// counter below and to the sides of the neck, a red top beside the neck, a pale wall behind.
struct BarScene {
    Ycc skin, hair, wood, top, wall;
    enum Region { kWall, kHair, kFace, kNeck, kTop, kWood };
    static Region regionAt(int32_t x, int32_t y) {
        if (x >= 260 && x < 380 && y >= 160 && y < 320) return kFace;
        if (x >= 240 && x < 400 && y >= 110 && y < 280) return kHair;
        if (x >= 290 && x < 350 && y >= 320 && y < 400) return kNeck;
        if (x >= 230 && x < 410 && y >= 330 && y < 400) return kTop;
        if (y >= 400 || (y >= 330 && (x < 230 || x >= 410))) return kWood;
        return kWall;
    }
    Ycc at(int32_t x, int32_t y) const {
        const int32_t t = ((x * 3 + y * 7) % 5) - 2, u = ((x * 7 + y * 3) % 5) - 2;
        Ycc c = wall;
        switch (regionAt(x, y)) {
            case kFace:
            case kNeck: c = skin; break;
            case kHair: c = hair; break;
            case kTop: c = top; break;
            case kWood: c = wood; break;
            default: break;
        }
        return {c.y + 2 * t, c.cb + u, c.cr - u};
    }
};

}  // namespace

// The fault seen on party photos: the toning tinted blonde hair, a wooden counter and clothes
// beside the skin, reddened light skin and turned dark skin orange. Now, on every type, mode and
// skin: hair, wood and the top keep their colour, the skin keeps its lightness and its hue family,
// and Full Body tones the neck of the same skin too.
TEST(SkinToningStage, OnlyTheFacesOwnSkinIsToned) {
    const struct Skin {
        const char* name;
        uint8_t skin[3], hair[3];
    } skins[] = {
        {"light skin, blonde hair", {226, 178, 152}, {214, 180, 120}},
        {"medium skin, blonde hair", {196, 140, 104}, {206, 170, 112}},
        {"dark skin, dark blonde hair", {120, 80, 60}, {150, 118, 72}},
    };
    const uint8_t wood[3] = {150, 96, 56}, top[3] = {170, 40, 60}, wall[3] = {214, 210, 200};
    const int32_t types[] = {kToneWarm, kToneTan, kToneWhite, kTonePale, kToneFoundation};
    for (const Skin& k : skins)
        for (int32_t mode : {kToneModeBody, kToneModeFace})
            for (int32_t type : types) {
                SCOPED_TRACE(std::string(k.name) + ", mode " + std::to_string(mode) + ", type " + std::to_string(type));
                const BarScene scene{yccOf(k.skin), yccOf(k.hair), yccOf(wood), yccOf(top), yccOf(wall)};
                StageRig rig(640, 480, kFmtPlanar420);
                rig.paint([&](int32_t x, int32_t y) { return scene.at(x, y); });
                rig.bind();
                rig.records = {rig.record(1, {260, 160, 120, 160}, {280, 200, 30, 20}, {330, 200, 30, 20})};
                rig.useRecords();
                rig.level(kSkinToning, 255);
                rig.core->features.toningType = type;
                rig.core->features.toningMode = mode;
                rig.core->features.toningCb = 110, rig.core->features.toningCr = 160;  // a rosy foundation
                ASSERT_EQ(applySkinToning(rig.core), kKitOk);
                int32_t tinted = 0;
                double faceCb = 0, faceCr = 0, beforeCb = 0, beforeCr = 0, neck = 0, faceMove = 0;
                int32_t faceN = 0, neckN = 0;
                for (int32_t y = 0; y < 480; ++y)
                    for (int32_t x = 0; x < 640; ++x) {
                        const Ycc p = rig.pixel(x, y), o = scene.at(x & ~1, y & ~1);
                        ASSERT_EQ(p.y, scene.at(x, y).y) << x << "," << y;  // no lightness moves anywhere
                        const int32_t moved = std::max(std::abs(p.cb - o.cb), std::abs(p.cr - o.cr));
                        const BarScene::Region region = BarScene::regionAt(x, y);
                        if (region == BarScene::kFace && x >= 280 && x < 360 && y >= 190 && y < 300) {
                            faceCb += p.cb, faceCr += p.cr, beforeCb += o.cb, beforeCr += o.cr, ++faceN;
                            faceMove += moved;
                        } else if (region == BarScene::kNeck && y >= 360) {
                            neck += moved, ++neckN;
                        } else if (region != BarScene::kFace && region != BarScene::kNeck) {
                            // Within 8 pixels of the skin a chroma block or two may take a trace.
                            const bool nearSkin = (x >= 252 && x < 388 && y >= 152 && y < 328) ||
                                                  (x >= 282 && x < 358 && y >= 312 && y < 408);
                            tinted += moved > (nearSkin ? 3 : 1);
                        }
                    }
                EXPECT_EQ(tinted, 0) << "pixels of hair, wood, top or wall moved";
                const Chroma before = chromaOf(beforeCb / faceN, beforeCr / faceN), after = chromaOf(faceCb / faceN, faceCr / faceN);
                EXPECT_GT(faceMove / faceN, 1.5);
                EXPECT_LE(std::fabs(after.hue - before.hue), 8.0) << before.hue << " -> " << after.hue;
                EXPECT_LE(after.colour / before.colour, 1.3) << before.colour << " -> " << after.colour;
                // Full Body: the neck well below the face box takes the tone as well (a foundation
                // starts from face mode).
                if (mode == kToneModeBody && type != kToneFoundation) {
                    EXPECT_GT(neck / neckN, 0.5 * faceMove / faceN);
                }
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
