// Shine removal: its curves, the search area, the map's enlargement, region merging, the curve
// choice by the brightest skin, and the stage on a synthetic face in every layout it takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stage_test_support.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/shine_removal.h"
#include "retouchkit/skin_smoothing.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

const int32_t kRows[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};

struct CurveCase {
    const char* name;
    const uint8_t* table;
    uint8_t rows[9];
};

// A face of skin with two shiny patches (forehead and nose), dark eyes, on a blue-grey ground.
// The skin texture keeps the colour statistics from collapsing to a point.
Ycc shinyFace(int32_t x, int32_t y) {
    const int32_t dx = x - 320, dy = y - 250;
    if (dx * dx * 169 + dy * dy * 100 > 100 * 169 * 100) return {90, 140, 120};
    for (int32_t ex : {275, 365})
        if ((x - ex) * (x - ex) + (y - 225) * (y - 225) < 12 * 12) return {40, 128, 128};
    const int32_t t = ((x * 7 + y * 13) % 9) - 4;
    const int32_t f = (x - 320) * (x - 320) + (y - 170) * (y - 170), n = (x - 320) * (x - 320) + (y - 280) * (y - 280);
    if (f < 18 * 18 || n < 12 * 12) return {222 + t / 2, 110, 150};
    return {150 + t, 110 + t / 4, 152};
}

void setUpShinyFace(StageRig& rig) {
    rig.paint(shinyFace);
    rig.bind();
    rig.records = {rig.record(1, {220, 150, 200, 230}, {255, 205, 40, 40}, {345, 205, 40, 40})};
    rig.useRecords();
    rig.level(kDeflash, 255);
}

}  // namespace

TEST(ShineRemoval, CurvesPassThroughTheirRowsAndNeverFall) {
    const CurveCase cases[] = {
        {"T1", kShineLumaLow, {0, 33, 64, 95, 123, 149, 171, 190, 206}},
        {"T2", kShineLumaHigh, {0, 32, 64, 95, 125, 154, 180, 204, 224}},
        {"T3", kShineCrLow, {0, 23, 50, 86, 128, 170, 206, 233, 255}},
        {"T4", kShineCrHigh, {0, 19, 44, 82, 128, 175, 212, 237, 255}},
        {"S", kShineSpread, {0, 81, 156, 216, 255, 255, 255, 255, 255}},
    };
    for (const CurveCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(c.table[kRows[i]], c.rows[i]) << kRows[i];
        for (int32_t i = 0; i < 255; ++i) EXPECT_LE(c.table[i], c.table[i + 1]) << i;
    }
    for (int32_t i = 0; i <= 25; ++i) EXPECT_EQ(kShineLumaLow[i], i);
    for (int32_t i = 0; i <= 93; ++i) EXPECT_EQ(kShineLumaHigh[i], i);
    const uint8_t start[6] = {0, 3, 5, 8, 10, 13};
    EXPECT_EQ(std::memcmp(kShineSpread, start, 6), 0);
    EXPECT_EQ(kShineSpread[126] < 255, true);
    EXPECT_EQ(kShineSpread[127], 255);
}

TEST(ShineRemoval, SearchAreaFollowsTheRoll) {
    struct Case {
        KitRect face;
        int32_t roll;
        KitRect expected;
    } cases[] = {
        // h = 120: q = 30, h / 9 = 13; upright: 17 more above and below, 13 less on each side.
        {{100, 100, 90, 120}, 0, {112, 82, 64, 154}},
        // Roll 90 (index 18): the growth swaps axes.
        {{100, 100, 90, 120}, 90, {82, 112, 124, 94}},
        // Roll -3 takes index 72 (360 degrees), as upright.
        {{100, 100, 90, 120}, -3, {112, 82, 64, 154}},
        // At the frame's corner only the corner is clamped.
        {{4, 4, 90, 120}, 0, {16, 0, 64, 154}},
    };
    for (const Case& c : cases) {
        FaceWorkRecord r{};
        r.entry.faceRect = c.face;
        r.entry.rollAngle = c.roll;
        KitRect out;
        shineRegionOfFace(&r, 640, 480, &out);
        EXPECT_EQ(out.x, c.expected.x) << c.roll;
        EXPECT_EQ(out.y, c.expected.y) << c.roll;
        EXPECT_EQ(out.width, c.expected.width) << c.roll;
        EXPECT_EQ(out.height, c.expected.height) << c.roll;
    }
}

TEST(ShineRemoval, EnlargementInterpolatesAndKeepsFlatMapsFlat) {
    CountingAllocator alloc;
    ImageDescriptor s{}, d{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &s, 2, 2), kKitOk);
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &d, 4, 4), kKitOk);
    const uint8_t src[4] = {0, 200, 100, 100};
    std::memcpy(s.planes[0].data, src, 4);
    ASSERT_EQ(enlargeGreyBilinear(&s, &d), kKitOk);
    const uint8_t* o = d.planes[0].data;
    // Row 0: 0, 100, then the last column; row 2 halfway to the second row.
    EXPECT_EQ(o[0], 0);
    EXPECT_EQ(o[1], 100);
    EXPECT_EQ(o[2], 200);
    EXPECT_EQ(o[3], 200);
    EXPECT_EQ(o[8], 100);
    EXPECT_EQ(o[12], 100);
    std::memset(s.planes[0].data, 77, 4);
    ASSERT_EQ(enlargeGreyBilinear(&s, &d), kKitOk);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(o[i], 77);
    s.format = kFmtPlanar420;
    EXPECT_EQ(enlargeGreyBilinear(&s, &d), kKitUnsupported);
    s.format = kFmtGrey;
    RetouchAllocator::freeImage(alloc.get(), &s);
    RetouchAllocator::freeImage(alloc.get(), &d);
}

TEST(ShineRemoval, TouchingRegionsMergeOnce) {
    struct Case {
        const char* name;
        KitRect a, b;
        int32_t flagA, flagB;
        KitRect survivor;
    } cases[] = {
        {"apart", {0, 0, 10, 10}, {11, 0, 10, 10}, 1, 1, {11, 0, 10, 10}},
        {"touching, equal: the later survives", {0, 0, 10, 10}, {10, 0, 10, 10}, 0, 1, {0, 0, 20, 10}},
        {"the larger absorbs", {0, 0, 20, 20}, {15, 15, 10, 10}, 1, 0, {0, 0, 25, 25}},
        {"the later larger absorbs", {15, 15, 10, 10}, {0, 0, 20, 20}, 0, 1, {0, 0, 25, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlaggedRegion list[2] = {{c.a, 1, 0}, {c.b, 1, 1}};
        mergeFlaggedRegions(list, 2);
        EXPECT_EQ(list[0].flag, c.flagA);
        EXPECT_EQ(list[1].flag, c.flagB);
        const KitRect& r = (c.flagB ? list[1] : list[0]).rect;
        EXPECT_EQ(r.x, c.survivor.x);
        EXPECT_EQ(r.y, c.survivor.y);
        EXPECT_EQ(r.width, c.survivor.width);
        EXPECT_EQ(r.height, c.survivor.height);
    }
    // The third touches neither alone, only the box the first two became.
    FlaggedRegion row[3] = {{{0, 0, 10, 10}, 1, 0}, {{8, 8, 10, 10}, 1, 1}, {{0, 18, 4, 4}, 1, 2}};
    mergeFlaggedRegions(row, 3);
    EXPECT_EQ(row[0].flag + row[1].flag + row[2].flag, 1);
}

// A flat patch under full weight: the blend shows which curves the brightest skin luma picks.
TEST(ShineRemoval, BrightestSkinPicksTheCurves) {
    struct Case {
        int32_t brightest;
        const uint8_t* luma;
        const uint8_t* cr;
    } cases[] = {
        {225, nullptr, nullptr},
        {240, nullptr, nullptr},
        {224, kShineLumaHigh, kShineCrHigh},
        {200, kShineLumaHigh, kShineCrHigh},
        {199, kShineLumaHigh, kShineCrLow},
        {184, kShineLumaHigh, kShineCrLow},
        {183, kShineLumaLow, kShineCrLow},
        {120, kShineLumaLow, kShineCrLow},
    };
    const int32_t Y0 = 200, Cb0 = 120, Cr0 = 170;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brightest);
        StageRig rig(256, 256, kFmtPlanar420);
        rig.paint([&](int32_t, int32_t) { return Ycc{Y0, Cb0, Cr0}; });
        rig.bind();
        rig.records = {rig.record(1, {64, 64, 96, 96}, {80, 90, 24, 24}, {120, 90, 24, 24})};
        FaceWorkRecord& r = rig.records[0];
        r.highlightFlag = 1;
        r.highlightRadius = 6;
        r.brightestSkinLuma = c.brightest;
        r.skinMeanColour[1] = Cb0;
        r.skinMeanColour[2] = Cr0;
        rig.useRecords();
        ImageDescriptor q{};
        ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &q, 64, 64), kKitOk);
        std::memset(q.planes[0].data, 255, 64 * 64);
        ASSERT_EQ(applyShineCorrection(rig.core, &q), kKitOk);
        RetouchAllocator::freeImage(rig.alloc.get(), &q);
        // The blurred copy of a flat patch as the kit's box mean leaves it.
        auto blurred = [&](int32_t v) {
            ImageDescriptor g{};
            EXPECT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &g, 16, 16), kKitOk);
            std::memset(g.planes[0].data, v, 256);
            EXPECT_EQ(boxFilterPasses(rig.core, &g, 3, 1), kKitOk);
            const int32_t b = g.planes[0].data[8 * 16 + 8];
            RetouchAllocator::freeImage(rig.alloc.get(), &g);
            return b;
        };
        const int32_t bY = blurred(Y0), bCb = blurred(Cb0), bCr = blurred(Cr0);
        // Under full weight a sample takes the corrected value itself.
        const int32_t z = c.luma ? c.luma[bY] : bY;
        const int32_t y = z < Y0 ? z : Y0;
        const int32_t zc = c.cr ? c.cr[bCr] : bCr;
        const Ycc p = rig.pixel(112, 112);
        EXPECT_EQ(p.y, y);
        EXPECT_EQ(p.cb, (bCb + Cb0) / 2);
        EXPECT_EQ(p.cr, (zc + Cr0) / 2);
    }
}

// A weight moves a sample by its share of the way to the corrected value, rounded to the
// nearest level: no weight leaves it, and the faint weights at the soft edge of the map, which
// run out in ones and twos over the background and collars round a face, move a sample whose
// corrected value lies within a few levels of it by nothing. (Flat skin of the face's mean
// colour and no curve: the corrected values are the blurred flat patch, a level off at most.)
TEST(ShineRemoval, WeightsMoveASampleByTheirShareOfTheWay) {
    const int32_t Y0 = 200, Cb0 = 120, Cr0 = 170;
    struct Case {
        int32_t weight;
        int32_t cbSkin;  // the face's mean Cb; the corrected Cb lies halfway between it and the blurred Cb
    } cases[] = {{0, Cb0}, {1, Cb0}, {2, Cb0}, {8, Cb0}, {255, Cb0}, {1, Cb0 + 60}, {2, Cb0 + 60},
                 {64, Cb0 + 60}, {128, Cb0 + 60}, {255, Cb0 + 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "weight " << c.weight << ", skin Cb " << c.cbSkin);
        StageRig rig(256, 256, kFmtPlanar420);
        rig.paint([&](int32_t, int32_t) { return Ycc{Y0, Cb0, Cr0}; });
        rig.bind();
        rig.records = {rig.record(1, {64, 64, 96, 96}, {80, 90, 24, 24}, {120, 90, 24, 24})};
        FaceWorkRecord& r = rig.records[0];
        r.highlightFlag = 1;
        r.highlightRadius = 6;
        r.brightestSkinLuma = 240;  // no curve
        r.skinMeanColour[1] = c.cbSkin;
        r.skinMeanColour[2] = Cr0;
        rig.useRecords();
        ImageDescriptor q{};
        ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &q, 64, 64), kKitOk);
        std::memset(q.planes[0].data, c.weight, 64 * 64);
        ASSERT_EQ(applyShineCorrection(rig.core, &q), kKitOk);
        RetouchAllocator::freeImage(rig.alloc.get(), &q);
        auto blurred = [&](int32_t v) {
            ImageDescriptor g{};
            EXPECT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &g, 16, 16), kKitOk);
            std::memset(g.planes[0].data, v, 256);
            EXPECT_EQ(boxFilterPasses(rig.core, &g, 3, 1), kKitOk);
            const int32_t b = g.planes[0].data[8 * 16 + 8];
            RetouchAllocator::freeImage(rig.alloc.get(), &g);
            return b;
        };
        auto moved = [&](int32_t s, int32_t t) { return s + int32_t(std::lround(c.weight * (t - s) / 255.0)); };
        const int32_t bY = blurred(Y0), tCb = (blurred(Cb0) + c.cbSkin) / 2, tCr = (blurred(Cr0) + Cr0) / 2;
        ASSERT_LE(std::abs(bY - Y0), 1);
        const Ycc p = rig.pixel(112, 112);
        EXPECT_EQ(p.y, bY < Y0 ? moved(Y0, bY) : Y0);
        EXPECT_EQ(p.cb, moved(Cb0, tCb));
        EXPECT_EQ(p.cr, moved(Cr0, tCr));
        if (c.weight <= 2) {
            EXPECT_EQ(p.y, Y0);
            EXPECT_EQ(p.cr, Cr0);
        }
        if (c.weight == 0 || (c.weight <= 2 && std::abs(tCb - Cb0) <= 60)) {
            EXPECT_EQ(p.cb, Cb0);
        }
    }
}

TEST(ShineRemoval, DarkensTheShineOnlyInsideTheFace) {
    StageRig rig(640, 480, kFmtPlanar420);
    setUpShinyFace(rig);
    StageRig plain(640, 480, kFmtPlanar420);
    plain.paint(shinyFace);
    ASSERT_EQ(applyShineRemoval(rig.core, &rig.call), kKitOk);
    EXPECT_EQ(rig.records[0].highlightFlag, 1);
    EXPECT_GE(rig.records[0].brightestSkinLuma, 150);
    int32_t changed = 0;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            const Ycc a = plain.pixel(x, y), b = rig.pixel(x, y);
            EXPECT_LE(b.y, a.y) << x << "," << y;
            const bool differs = a.y != b.y || a.cb != b.cb || a.cr != b.cr;
            changed += differs;
            // The correction stays within the face's search area grown by a quarter of its width.
            if (differs) {
                EXPECT_TRUE(x >= 150 && x < 490 && y >= 60 && y < 440) << x << "," << y;
            }
        }
    EXPECT_GT(changed, 100);
    EXPECT_LT(rig.pixel(320, 170).y, plain.pixel(320, 170).y);
    EXPECT_LT(rig.pixel(320, 280).y, plain.pixel(320, 280).y);
}

// The same face in the layouts with the same chroma grid gives the same pixels.
TEST(ShineRemoval, LayoutsGiveTheSameResult) {
    const uint32_t pairs[][2] = {{kFmtPlanar420, kFmtSemiPlanar420},
                                 {kFmtPlanar422, kFmtPacked422YCbYCr},
                                 {kFmtPlanar422, kFmtPacked422CbYCrY}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p[1]);
        StageRig a(640, 480, p[0]), b(640, 480, p[1]);
        setUpShinyFace(a);
        setUpShinyFace(b);
        ASSERT_EQ(applyShineRemoval(a.core, &a.call), kKitOk);
        ASSERT_EQ(applyShineRemoval(b.core, &b.call), kKitOk);
        int32_t differ = 0;
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x) {
                const Ycc pa = a.pixel(x, y), pb = b.pixel(x, y);
                differ += pa.y != pb.y || pa.cb != pb.cb || pa.cr != pb.cr;
            }
        EXPECT_EQ(differ, 0);
    }
}

TEST(ShineRemoval, NothingToDo) {
    {
        // Eye squares cleared by the driver (too small): never corrected.
        StageRig rig(640, 480, kFmtPlanar420);
        setUpShinyFace(rig);
        rig.records[0].entry.eyeBox0 = rig.records[0].entry.eyeBox1 = {0, 0, 0, 0};
        rig.records[0].highlightFlag = 1;
        const auto before = rig.snapshot();
        EXPECT_EQ(applyShineRemoval(rig.core, &rig.call), kKitNothingDone);
        EXPECT_EQ(rig.records[0].highlightFlag, 0);
        EXPECT_TRUE(rig.snapshot() == before);
    }
    {
        // A face box in the dark: nothing there can be skin.
        StageRig rig(640, 480, kFmtPlanar420);
        rig.paint([](int32_t x, int32_t y) { return x < 160 && y < 200 ? Ycc{12, 128, 128} : shinyFace(x, y); });
        rig.bind();
        rig.records = {rig.record(1, {20, 20, 120, 140}, {40, 60, 30, 30}, {90, 60, 30, 30})};
        rig.useRecords();
        rig.level(kDeflash, 255);
        const auto before = rig.snapshot();
        EXPECT_EQ(applyShineRemoval(rig.core, &rig.call), kKitNothingDone);
        EXPECT_EQ(rig.records[0].highlightFlag, 0);
        EXPECT_TRUE(rig.snapshot() == before);
    }
    {
        StageRig rig(640, 480, kFmtPlanar420);
        rig.paint(shinyFace);
        rig.bind();
        rig.useRecords();
        EXPECT_EQ(applyShineRemoval(rig.core, &rig.call), kKitNothingDone);
    }
}

// A low level gives a weaker correction than a high one.
TEST(ShineRemoval, LevelScalesTheMap) {
    int32_t sum[2] = {};
    const int32_t levels[2] = {40, 255};
    for (int32_t i = 0; i < 2; ++i) {
        StageRig rig(640, 480, kFmtPlanar420);
        setUpShinyFace(rig);
        rig.level(kDeflash, levels[i]);
        StageRig plain(640, 480, kFmtPlanar420);
        plain.paint(shinyFace);
        ASSERT_EQ(applyShineRemoval(rig.core, &rig.call), kKitOk);
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x) sum[i] += plain.pixel(x, y).y - rig.pixel(x, y).y;
    }
    EXPECT_GT(sum[0], 0);
    EXPECT_LT(2 * sum[0], sum[1]);
}

TEST(ShineRemoval, EveryRefusedAllocationLeavesTheImage) {
    StageRig rig(640, 480, kFmtPlanar420);
    setUpShinyFace(rig);
    const int32_t n = refuseEveryAllocation(rig, [&] { return applyShineRemoval(rig.core, &rig.call); }, true);
    EXPECT_GT(n, 5);
}
