// Blush's own steps: cheek rectangles (with the missing reference width), stretching, the luma
// table, the cheek mask and the merged cheek regions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stage_test_support.h"
#include "retouchkit/blush.h"
#include "retouchkit/feature_params.h"

using namespace vmrk;
using namespace vmrk_test;

// Tests the blush stage from its small helpers up to whole runs on painted pictures. The helper
// tests pass plain arrays to the scaling and table functions. The others paint an even colour
// through a StageRig, bind it, fill in records and parameters that share face ids, and then hand
// these over with useRecords. The cheek mask is built before the regions, because the width it
// returns in m sets how far each region reaches past its cheeks.
TEST(Blush, CheekRectanglesFollowTheFaceWidth) {
    const int32_t words[10] = {1, 100, 10, 20, 30, 40, 11, 60, 70, 81};
    int32_t out[10] = {};
    out[1] = 50;
    ASSERT_EQ(rescaleCheekRects(words, out), kKitOk);
    const int32_t want[8] = {5, 10, 15, 20, 6, 30, 35, 41};  // halves round up: 5.5 -> 6, 40.5 -> 41
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(out[2 + i], want[i]) << i;
    EXPECT_EQ(out[0], 1);
    // No reference width: refused, nothing divided.
    const int32_t none[10] = {1, 0, 10, 20, 30, 40, 11, 60, 70, 81};
    int32_t kept[10] = {0, 50, -7, -7, -7, -7, -7, -7, -7, -7};
    EXPECT_EQ(rescaleCheekRects(none, kept), kKitBadArgument);
    EXPECT_EQ(kept[2], -7);
}

TEST(Blush, Tables) {
    // The range 50 to 70 is spread over 0 to 255 and truncated: 60 gives 10 * 255 / 20 = 127.5,
    // stored as 127.
    uint8_t b[4] = {50, 60, 70, 50};
    stretchBytesToFullRange(b, 4);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 127);
    EXPECT_EQ(b[2], 255);
    // Equal bytes have a range of 0, which can't be divided by, so they must stay as they are.
    uint8_t flat[3] = {9, 9, 9};
    stretchBytesToFullRange(flat, 3);
    EXPECT_EQ(flat[1], 9);
    uint8_t t[256];
    // At 4096 the target and the index weigh the same: with target 100, entry 200 becomes (100 +
    // 200) / 2 = 150, and odd sums round down.
    ASSERT_EQ(blendTowardsTable(4096, t, 100), kKitOk);
    for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(t[i], (100 + i) / 2) << i;
    // A target of 300 doesn't fit a byte and must give the identity table. Since t still holds the
    // blend from the call above, the loop also shows that the table is written anew.
    ASSERT_EQ(blendTowardsTable(4096, t, 300), kKitOk);
    for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(t[i], i) << i;
}

namespace {

// The boxes are stored with the face width they were measured at. A refWidth of 200 equals the
// width of the face rectangles used here, so the scale is 1 and the boxes read as image pixels.
FaceParamRecord cheeks(int32_t id, int32_t refWidth, KitRect left, KitRect right) {
    FaceParamRecord p{};
    p.faceId = id;
    p.blushDone = 1;
    p.blushRefWidth = refWidth;
    p.leftCheekBox = left;
    p.rightCheekBox = right;
    return p;
}

}  // namespace

TEST(Blush, CheekMaskSkipsFacesWithoutReferenceWidth) {
    StageRig rig(640, 480, kFmtPlanar420);
    rig.paint([](int32_t, int32_t) { return Ycc{150, 110, 150}; });
    rig.bind();
    rig.records = {rig.record(1, {100, 100, 200, 240}, {140, 160, 40, 40}, {220, 160, 40, 40}),
                   rig.record(2, {380, 100, 200, 240}, {420, 160, 40, 40}, {500, 160, 40, 40})};
    rig.params = {cheeks(1, 200, {120, 250, 50, 40}, {230, 250, 50, 40}), cheeks(2, 0, {400, 250, 50, 40}, {510, 250, 50, 40})};
    rig.useRecords();
    ImageDescriptor M{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &M, 640, 480), kKitOk);
    // The mask starts at 0 so that the 0 expected inside the second face's cheek means that
    // nothing was painted there.
    std::memset(M.planes[0].data, 0, 640 * 480);
    int32_t m = 0;
    ASSERT_EQ(buildCheekMask(rig.core, 1, &M, nullptr, &m), kKitOk);
    EXPECT_EQ(m, 50);
    // Column 145, row 270 is the middle of the first face's left cheek (120 + 50 / 2, 250 + 40 /
    // 2); column 425 is the same spot on the second face.
    EXPECT_GT(M.planes[0].data[270 * 640 + 145], 200);
    EXPECT_EQ(M.planes[0].data[270 * 640 + 425], 0);
    // cheekRegions is given no capacity, so the list needs one slot for each record beforehand.
    std::vector<FlaggedRegion> list(2);
    int32_t n = 0;
    cheekRegions(rig.core, 1, &M, m, list.data(), &n);
    // The face without a reference width keeps a region (its cheeks scaled by 0), painted nothing.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list[0].flag, 1);
    EXPECT_EQ(list[0].rect.x, 94);  // 120 - 50 / 2, made even
    EXPECT_EQ(list[0].rect.y, 224);
    RetouchAllocator::freeImage(rig.alloc.get(), &M);
}

TEST(Blush, TouchingCheekAreasAreOneRegion) {
    StageRig rig(640, 480, kFmtPlanar420);
    rig.paint([](int32_t, int32_t) { return Ycc{150, 110, 150}; });
    rig.bind();
    rig.records = {rig.record(1, {100, 100, 200, 240}, {140, 160, 40, 40}, {220, 160, 40, 40}),
                   rig.record(2, {300, 100, 200, 240}, {340, 160, 40, 40}, {420, 160, 40, 40})};
    // With a margin of 50 / 2 = 25, the first face's cheeks end at 230 + 50 + 25 = 305 and the
    // second's begin at 320 - 25 = 295, so the two areas overlap.
    rig.params = {cheeks(1, 200, {120, 250, 50, 40}, {230, 250, 50, 40}), cheeks(2, 200, {320, 250, 50, 40}, {430, 250, 50, 40})};
    rig.useRecords();
    ImageDescriptor M{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &M, 640, 480), kKitOk);
    std::memset(M.planes[0].data, 0, 640 * 480);
    int32_t m = 0;
    ASSERT_EQ(buildCheekMask(rig.core, 1, &M, nullptr, &m), kKitOk);
    std::vector<FlaggedRegion> list(2);
    int32_t n = 0;
    cheekRegions(rig.core, 1, &M, m, list.data(), &n);
    ASSERT_EQ(n, 2);
    // Merging leaves both slots in the list but only one flagged. Either slot may hold the joined
    // region, so the rectangle is taken from the flagged one.
    EXPECT_EQ(list[0].flag + list[1].flag, 1);
    const KitRect& r = list[1].flag ? list[1].rect : list[0].rect;
    EXPECT_EQ(r.x, 94);
    // The right end comes from the second face: 430 + 50 + 25 = 505, made even.
    EXPECT_EQ(r.x + r.width, 504);
    RetouchAllocator::freeImage(rig.alloc.get(), &M);
}

TEST(Blush, CheekMaskRefusedAllocations) {
    StageRig rig(640, 480, kFmtPlanar420);
    rig.paint([](int32_t, int32_t) { return Ycc{150, 110, 150}; });
    rig.bind();
    rig.records = {rig.record(1, {100, 100, 200, 240}, {140, 160, 40, 40}, {220, 160, 40, 40})};
    rig.params = {cheeks(1, 200, {120, 250, 50, 40}, {230, 250, 50, 40})};
    rig.useRecords();
    ImageDescriptor M{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &M, 640, 480), kKitOk);
    // The mask itself stays allocated throughout, so its blocks are the level each run must return
    // to.
    const int32_t held = rig.alloc.outstanding();
    int32_t n = 1;
    // Refuses the first allocation, then the second and so on, until a run needs fewer than n and
    // succeeds. The limit of 20 ends the loop if that never happens.
    for (; n < 20; ++n) {
        std::memset(M.planes[0].data, 0, 640 * 480);
        rig.alloc.failAt(n);
        int32_t m = 0;
        const int32_t s = buildCheekMask(rig.core, 1, &M, nullptr, &m);
        EXPECT_EQ(rig.alloc.outstanding(), held);
        if (s == kKitOk) break;
        EXPECT_EQ(s, kKitNoMemory);
    }
    rig.alloc.failAt(0);
    // At least one refusal must have been met before the run that succeeded.
    EXPECT_GT(n, 1);
    RetouchAllocator::freeImage(rig.alloc.get(), &M);
}

TEST(Blush, ReductionByTheLongerSide) {
    // Each step is tested on both sides, such as 959 and 960, with the longer side once as width
    // and once as height.
    const int32_t rows[][2] = {{640, 1}, {959, 1}, {960, 2}, {2239, 2}, {2240, 4}, {4159, 4}, {4160, 8}};
    for (const auto& r : rows) {
        EXPECT_EQ(blushReduction(r[0], 100), r[1]) << r[0];
        EXPECT_EQ(blushReduction(100, r[0]), r[1]) << r[0];
    }
}

namespace {

// A face of even skin on a grey ground, its analysis record with both cheeks.
void blushFace(StageRig& rig, int32_t blushDone = 1) {
    rig.paint([](int32_t x, int32_t y) {
        // These bounds match the record's rectangle {100, 100, 200, 240}. They are even, so no
        // subsampled chroma sample mixes face and ground.
        const bool face = x >= 100 && x < 300 && y >= 100 && y < 340;
        return face ? Ycc{150, 110, 150} : Ycc{128, 128, 128};
    });
    rig.bind();
    rig.records = {rig.record(1, {100, 100, 200, 240}, {140, 160, 40, 40}, {220, 160, 40, 40})};
    rig.records[0].shapeOk = 1;
    rig.params = {cheeks(1, 200, {120, 250, 50, 40}, {230, 250, 50, 40})};
    rig.params[0].blushDone = blushDone;
    rig.useRecords();
    rig.level(kBlush, 255);
    // Luma, Cb, Cr: a Cr of 220 against the skin's 150 is what makes the painted cheeks measurably
    // redder.
    const uint8_t colour[3] = {30, 100, 220};
    std::memcpy(rig.core->features.blush, colour, 3);
}

}  // namespace

TEST(BlushStage, PaintsTheCheeksOnly) {
    for (uint32_t format : {kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr}) {
        SCOPED_TRACE(format);
        StageRig rig(640, 480, format);
        blushFace(rig);
        const std::vector<uint8_t> before = rig.snapshot();
        EXPECT_EQ(applyBlush(rig.core), kKitOk);
        // Redder on the cheeks; the grey ground and everything far from the cheeks as it was.
        EXPECT_GT(rig.pixel(145, 270).cr, 160);
        EXPECT_GT(rig.pixel(255, 270).cr, 160);
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x) {
                // The cheeks with their margin of 25 cover columns 95 to 305 and rows 225 to 315;
                // the window left out holds them with some slack.
                if (x >= 60 && x < 340 && y >= 200 && y < 330) continue;
                const Ycc p = rig.pixel(x, y);
                const bool face = x >= 100 && x < 300 && y >= 100 && y < 340;
                const Ycc o = face ? Ycc{150, 110, 150} : Ycc{128, 128, 128};
                ASSERT_TRUE(p.y == o.y && p.cb == o.cb && p.cr == o.cr) << x << "," << y;
            }
        // The luma moves half as far as the chroma, toward the blush luma (raised to 50).
        EXPECT_LT(rig.pixel(145, 270).y, 150);
        // Half the way from 150 to 50 is 100, so even a full-strength cheek stays above 90.
        EXPECT_GT(rig.pixel(145, 270).y, 90);
    }
}

TEST(BlushStage, StatusRules) {
    struct Case {
        const char* name;
        int32_t records;
        bool eyes;
        int32_t blushDone;
        int32_t status;
    } cases[] = {
        {"empty list", 0, true, 1, kKitNothingDone},
        {"no face with both eyes", 1, false, 1, kKitNothingDone},
        {"no cheeks recorded", 1, true, 0, kKitOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig(640, 480, kFmtPlanar420);
        blushFace(rig, c.blushDone);
        // One eye box without width is enough for the face to count as lacking both eyes.
        if (!c.eyes) rig.records[0].entry.eyeBox1.width = 0;
        rig.records.resize(size_t(c.records));
        // The list may have shrunk since blushFace handed it over, so it is handed over again.
        rig.useRecords();
        const std::vector<uint8_t> before = rig.snapshot();
        EXPECT_EQ(applyBlush(rig.core), c.status);
        // This holds for kKitOk too: a face without recorded cheeks is no error, yet nothing may
        // be painted.
        EXPECT_TRUE(rig.snapshot() == before);
    }
}

TEST(BlushStage, EveryAllocationRefusedInTurn) {
    StageRig rig(640, 480, kFmtPlanar420);
    blushFace(rig);
    EXPECT_GT(refuseEveryAllocation(rig, [&] { return applyBlush(rig.core); }, true), 5);
}
