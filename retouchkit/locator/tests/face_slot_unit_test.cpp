// The face slot unit: matching, the class decision, the eye patches, the face patch and its
// geometry, and every refused allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/face_slot_unit.h"
#include "locator/level_models.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// The face slot unit is driven on synthetic grey images, from its helper functions up to whole
// process calls. Grey owns the pixels its descriptor points at, entry builds a face record, and
// Unit creates, configures and releases a unit over a counting allocator. Expected values are
// mostly worked out by hand from box sizes and eye positions. Leak checks compare the allocator's
// outstanding count with zero after the work is done.
struct Grey {
    std::vector<uint8_t> pixels;
    ImageDescriptor d{};
    Grey(int32_t w, int32_t h, uint8_t fill) : pixels(size_t(w) * h, fill) {
        d.format = 0x40000001u;
        d.width = uint32_t(w);
        d.height = uint32_t(h);
        d.planes[0].stride = w;
        d.planes[0].data = pixels.data();
    }
    // No bounds check: coordinates, and the discs drawn through here, must lie inside the image.
    uint8_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * d.width + x]; }
    void disc(int32_t cx, int32_t cy, int32_t r, uint8_t v) {
        for (int32_t y = cy - r; y <= cy + r; ++y)
            for (int32_t x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) at(x, y) = v;
    }
};

// Eyes default to 0, which the pupil refinement treats as missing, so entries made without them
// exercise matching alone.
FaceSlotEntry entry(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, int32_t e1x = 0, int32_t e1y = 0,
                    int32_t e2x = 0, int32_t e2y = 0) {
    FaceSlotEntry e{};
    e.size = 44;
    e.boxX = x, e.boxY = y, e.boxWidth = w, e.boxHeight = h;
    e.eye1X = e1x, e.eye1Y = e1y, e.eye2X = e2x, e.eye2Y = e2y;
    e.faceId = id;
    return e;
}

// Ties a unit's life to the test scope, so a test that ends early through an ASSERT still releases
// it.
struct Unit {
    CountingAllocator alloc;
    FaceSlotUnit* u = nullptr;
    explicit Unit(int32_t slots = 20, int32_t mode = 0) {
        EXPECT_EQ(createFaceSlotUnit(alloc.get(), &u), kKitOk);
        const FaceSlotConfig config = {12, slots, mode};
        EXPECT_EQ(u->ops->configure(u, &config), kKitOk);
    }
    ~Unit() {
        // Release has to come first, because the unit's own memory counts as outstanding until
        // then.
        if (u) u->ops->release(u);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
};

}  // namespace

// Boxes are x, y, width, height. Equal boxes score 100 and boxes that merely touch at x = 110
// score 0. A shift by 10 leaves an overlap of 90 x 100 out of 10000, hence 90. In the nested case
// 12.5 is cut to 12.
TEST(FaceSlotUnit, OverlapScores) {
    struct Case {
        int32_t a[4], b[4], score;
    } cases[] = {
        {{10, 10, 100, 100}, {10, 10, 100, 100}, 100},
        {{10, 10, 100, 100}, {30, 30, 50, 50}, 12},  // (50 x 100 x 50 / 10000) x 50 / 100
        {{10, 10, 100, 100}, {110, 10, 100, 100}, 0},
        {{10, 10, 100, 100}, {20, 10, 100, 100}, 90},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boxOverlapScore(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]), c.score);
    }
}

// The expected scores follow the second largest of the three values, times 100 and shifted right
// by 16, with a cap of 100. For the tie this is 70000000 >> 16 = 1068, reported as 100.
TEST(FaceSlotUnit, ClassDecision) {
    struct Case {
        int32_t c[3];
        int32_t keepHistory;
        int32_t cls, score;
    } cases[] = {
        {{5000, 70000, -3}, 0, 2, 7},     // r = 5000: 500000 >> 16
        {{-1, -5, -9}, 0, 0, 0},          // all negative
        {{900000, 10, 20}, 0, 1, 0},      // r = 20
        {{10, 20, 900000}, 0, 4, 0},      // class 4 when it alone is best
        {{700000, 700000, 5}, 0, 1, 100}, // a tie goes to class 1; the score is capped
    };
    for (const Case& c : cases) {
        FaceSlot s{};
        decideFaceClass(&s, c.c, c.keepHistory);
        EXPECT_EQ(s.classCode, c.cls) << c.c[0] << " " << c.c[1] << " " << c.c[2];
        EXPECT_EQ(s.score, c.score) << c.c[0] << " " << c.c[1] << " " << c.c[2];
        // Without history a decision leaves the pending count and the ring position at zero.
        EXPECT_EQ(s.pendingCount, 0);
        EXPECT_EQ(s.ringPosition, 0);
    }
    // With history, ten equal values decide that value and the ring wraps round.
    FaceSlot s{};
    const int32_t v[3] = {-40, 7000, 3000};
    for (int32_t k = 0; k < 10; ++k) decideFaceClass(&s, v, 1);
    EXPECT_EQ(s.ringPosition, 0);
    EXPECT_EQ(s.classCode, 2);
    // The runner-up 3000 gives 300000 >> 3 = 37500, which is below 65536, so the expected score is
    // 0.
    EXPECT_EQ(s.score, (3000 * 100 >> 3) >> 16);
    // One outlier among ten is trimmed away.
    FaceSlot t{};
    for (int32_t k = 0; k < 9; ++k) decideFaceClass(&t, v, 1);
    // A plain mean would let this value win: nine times -40 plus 9000000, over ten, is 899964, far
    // above 7000. Class 2 therefore survives only if extremes are discarded.
    const int32_t outlier[3] = {9000000, 7000, 3000};
    decideFaceClass(&t, outlier, 1);
    EXPECT_EQ(t.classCode, 2);
}

// Walks one unit through creation, processing, a rejected configuration and recovery. The steps
// build on each other, since later expectations depend on the face count and slot count left by
// earlier calls.
TEST(FaceSlotUnit, CreateConfigureAndStatuses) {
    CountingAllocator alloc;
    FaceSlotUnit* u = nullptr;
    EXPECT_EQ(createFaceSlotUnit(alloc.get(), nullptr), kKitBadArgument);
    EXPECT_EQ(createFaceSlotUnit(nullptr, &u), kKitFailed);
    EXPECT_EQ(u, nullptr);
    const FaceSlotUnitApi* api = getFaceSlotUnitApi();
    EXPECT_EQ(api->table->info(api)->size, 32);
    // Starts as a non-null pointer that is never dereferenced, so the null check afterwards proves
    // that the failed call cleared it.
    FaceSlotUnit* other = reinterpret_cast<FaceSlotUnit*>(&alloc);
    EXPECT_EQ(api->table->createVariant(api, nullptr, nullptr, &other), kKitUnsupported);
    EXPECT_EQ(other, nullptr);
    ASSERT_EQ(api->table->create(api, alloc.get(), &u), kKitOk);
    EXPECT_EQ(u->slotCount, 20u);
    EXPECT_EQ(u->keepHistory, 1);
    EXPECT_EQ(u->ops->unsupported(u), kKitUnsupported);

    Grey g(64, 64, 128);
    Grey rgb(64, 64, 128);
    rgb.d.format = 0x10200001u;
    FaceSlotEntry e[2] = {entry(1, 0, 0, 10, 10), entry(2, 20, 20, 10, 10)};
    EXPECT_EQ(u->ops->process(u, 1, e, 1, &rgb.d), kKitUnsupported);
    // 21 faces are one more than the default 20 slots. The count checked next is still 0, so a
    // rejected call does not register its faces.
    EXPECT_EQ(u->ops->process(u, 1, e, 21, &g.d), kKitBadArgument);
    EXPECT_EQ(u->lastFaceCount, 0);
    EXPECT_EQ(u->ops->process(u, 1, e, 2, &g.d), kKitOk);
    EXPECT_EQ(u->lastFaceCount, 2);
    int32_t cls = -1, score = -1;
    EXPECT_EQ(u->ops->faceClass(u, 1, &cls, &score), kKitOk);
    EXPECT_EQ(cls, 0);
    // Two faces were processed, so indices 0 and 1 are valid and 2 is the first one refused.
    EXPECT_EQ(u->ops->faceClass(u, 2, &cls, &score), kKitBadArgument);
    // Count 0 clears the slots but the last count still answers.
    EXPECT_EQ(u->ops->process(u, 1, e, 0, &g.d), kKitOk);
    EXPECT_EQ(u->order[0]->faceId, 0);
    EXPECT_EQ(u->ops->faceClass(u, 1, &cls, &score), kKitOk);

    // Mode 7 is refused, and the refusal also takes the slots away: process and faceClass then
    // fail until a valid configuration arrives.
    const FaceSlotConfig bad = {12, 5, 7};
    EXPECT_EQ(u->ops->configure(u, &bad), kKitBadArgument);
    EXPECT_EQ(u->slotCount, 0u);
    EXPECT_EQ(u->ops->process(u, 1, e, 1, &g.d), kKitFailed);
    EXPECT_EQ(u->ops->faceClass(u, 0, &cls, &score), kKitFailed);
    // The first value is the size of the configuration in bytes; 8 ends before the mode field, so
    // the default applies.
    const FaceSlotConfig shortForm = {8, 3, 1};  // no mode: history kept
    EXPECT_EQ(u->ops->configure(u, &shortForm), kKitOk);
    EXPECT_EQ(u->keepHistory, 1);
    EXPECT_EQ(u->slotCount, 3u);
    EXPECT_EQ(u->ops->release(u), kKitOk);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Slots are compared by address, which shows whether a face kept its slot or was given another
// one.
TEST(FaceSlotUnit, SlotsFollowFacesByIdThenOverlap) {
    Unit unit(4, 0);
    Grey g(200, 200, 128);
    FaceSlotEntry first[2] = {entry(7, 10, 10, 100, 100), entry(8, 120, 120, 50, 50)};
    ASSERT_EQ(unit.u->ops->process(unit.u, 1, first, 2, &g.d), kKitOk);
    FaceSlot* slot7 = unit.u->order[0];
    FaceSlot* slot8 = unit.u->order[1];
    // Serves as a marker. These entries have no eyes, so processing makes no new decision that
    // would overwrite it.
    slot7->classCode = 4;  // a decision made earlier
    // Same id, box moved far: the id wins and the slot keeps its history.
    FaceSlotEntry moved[2] = {entry(8, 120, 120, 50, 50), entry(7, 60, 60, 100, 100)};
    ASSERT_EQ(unit.u->ops->process(unit.u, 1, moved, 2, &g.d), kKitOk);
    // The faces arrive in swapped order, so order has to follow the input while the slots behind
    // it stay with their ids.
    EXPECT_EQ(unit.u->order[0], slot8);
    EXPECT_EQ(unit.u->order[1], slot7);
    EXPECT_EQ(slot7->classCode, 4);
    EXPECT_EQ(slot7->x, 60);
    // A new id on the same box takes the slot over through the overlap.
    FaceSlotEntry renamed[1] = {entry(9, 60, 60, 100, 100)};
    ASSERT_EQ(unit.u->ops->process(unit.u, 1, renamed, 1, &g.d), kKitOk);
    EXPECT_EQ(unit.u->order[0], slot7);
    EXPECT_EQ(slot7->faceId, 9);
    EXPECT_EQ(slot7->classCode, 4);
    // A smaller box inside does not (score 12).
    FaceSlotEntry inside[1] = {entry(10, 85, 85, 50, 50)};
    // The 50 x 50 box lies inside the 100 x 100 one with the same proportions as the case scoring
    // 12 in OverlapScores. Class 0 instead of the marker 4 shows that the face began with a
    // cleared slot.
    ASSERT_EQ(unit.u->ops->process(unit.u, 1, inside, 1, &g.d), kKitOk);
    EXPECT_EQ(unit.u->order[0]->faceId, 10);
    EXPECT_EQ(unit.u->order[0]->classCode, 0);
}

// The widths sit on both sides of the steps at 48, 80 and 272, so a comparison off by one shows
// up.
TEST(FaceSlotUnit, EyePatchGeometry) {
    struct Case {
        int32_t width, c;
    } steps[] = {{47, 1}, {48, 2}, {79, 2}, {80, 3}, {100, 3}, {272, 5}, {271, 4}};
    for (const Case& s : steps) {
        EXPECT_EQ(faceSizeStep(s.width), s.c) << s.width;
    }
    int32_t x = 0, y = 0;
    ASSERT_EQ(eyePatchCorner(100, 100, 200, 100, 3, 0, &x, &y), kKitOk);
    EXPECT_EQ(x, 97);
    EXPECT_EQ(y, 97);
    // The corner depends on which eye is asked for: the first patch starts 3 pixels left of its
    // eye, the second 5.
    ASSERT_EQ(eyePatchCorner(100, 100, 200, 100, 3, 1, &x, &y), kKitOk);
    EXPECT_EQ(x, 195);
    EXPECT_EQ(y, 97);
    // Coinciding eyes define no direction to lay a patch along.
    EXPECT_EQ(eyePatchCorner(100, 100, 100, 100, 3, 0, &x, &y), kKitNothingDone);
}

// With P = 11 and r = 2 the inner pixels run from 2 to 8 in both axes, so the first winner is (2,
// 8) and the second (8, 8).
TEST(FaceSlotUnit, UniformEyePatchesPickTheFirstInnerPixelOfTheirScan) {
    // On a uniform patch only the ring-mean border stays 255: the first eye's winner is the
    // inner pixel nearest the bottom left, the second eye's nearest the bottom right.
    CountingAllocator alloc;
    Grey g(300, 200, 90);
    FaceSlotEntry e = entry(1, 50, 50, 100, 100, 100, 100, 200, 100);  // c = 3, P = 11, r = 2
    ASSERT_EQ(refineEyePupils(alloc.get(), &g.d, &e), kKitOk);
    // The plateau reaches c = 3 pixels up and towards the patch's middle and none into the
    // 255 border, so the pupil moves half of that: (2 + 3 / 2, 8 - 3 / 2) into the patch.
    EXPECT_EQ(e.eye1X, 97 + 2 + 1);
    EXPECT_EQ(e.eye1Y, 97 + 8 - 1);
    int32_t x = 0, y = 0;
    // The first eye has already moved to (100, 104), and the second patch is laid out from that
    // refined position. This is why its corner is x = 194 here and not the 195 of the level pair.
    eyePatchCorner(100, 104, 200, 100, 3, 1, &x, &y);
    EXPECT_EQ(x, 194);
    EXPECT_EQ(y, 97);
    EXPECT_EQ(e.eye2X, x + 8 - 1);
    EXPECT_EQ(e.eye2Y, y + 8 - 1);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// The discs are centred 2 and 3 pixels from the first given eye and 1 and 1 from the second,
// within reach of the patches. One pixel of tolerance allows for the integer centring.
TEST(FaceSlotUnit, PupilsMoveOntoDarkDiscs) {
    CountingAllocator alloc;
    Grey g(400, 300, 170);
    g.disc(152, 143, 3, 20);
    g.disc(251, 141, 3, 20);
    FaceSlotEntry e = entry(1, 100, 80, 200, 200, 150, 140, 250, 140);  // c = 4, P = 14
    ASSERT_EQ(refineEyePupils(alloc.get(), &g.d, &e), kKitOk);
    EXPECT_NEAR(e.eye1X, 152, 1);
    EXPECT_NEAR(e.eye1Y, 143, 1);
    EXPECT_NEAR(e.eye2X, 251, 1);
    EXPECT_NEAR(e.eye2Y, 141, 1);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// The cases fail for different reasons: a missing value, no direction, a patch crossing the left
// or bottom edge, and a white image whose ring means equal the 255 border.
TEST(FaceSlotUnit, EyesThatCannotBeRefinedLeaveTheEntryAlone) {
    CountingAllocator alloc;
    Grey g(300, 200, 120);
    Grey white(300, 200, 255);
    struct Case {
        const char* name;
        Grey* image;
        FaceSlotEntry e;
    } cases[] = {
        {"missing eye value", &g, entry(1, 50, 50, 100, 100, 0, 100, 200, 100)},
        {"coinciding eyes", &g, entry(1, 50, 50, 100, 100, 100, 100, 100, 100)},
        {"patch beyond the left edge", &g, entry(1, 0, 50, 100, 100, 2, 100, 200, 100)},
        {"patch beyond the bottom", &g, entry(1, 50, 50, 100, 100, 100, 198, 200, 198)},
        {"no pixel below 255", &white, entry(1, 50, 50, 100, 100, 100, 100, 200, 100)},
    };
    for (Case& c : cases) {
        const FaceSlotEntry before = c.e;
        EXPECT_EQ(refineEyePupils(alloc.get(), &c.image->d, &c.e), kKitNothingDone) << c.name;
        // Compares the whole record, so a change to one eye before the other one failed would be
        // noticed.
        EXPECT_EQ(std::memcmp(&before, &c.e, sizeof before), 0) << c.name;
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Eyes 100 pixels apart on a level line give numbers that can be checked by hand. The image size
// test then uses the resulting square at its exact limits.
TEST(FaceSlotUnit, FacePatchGeometryOfALevelPair) {
    FacePatchGeometry g;
    ASSERT_EQ(facePatchGeometry(100, 100, 200, 100, &g), kKitOk);
    EXPECT_EQ(g.t, 5);
    EXPECT_EQ(g.S, 0);
    EXPECT_EQ(g.C, 1023);
    EXPECT_EQ(g.k, 16);
    EXPECT_EQ(g.sh, 9);
    EXPECT_EQ(g.Cx, 150 * 1024);
    EXPECT_GT(g.Cy, 149 * 1024);
    EXPECT_LT(g.Cy, 150 * 1024);
    EXPECT_EQ(g.L, 234);
    EXPECT_EQ(g.f, 4);
    EXPECT_EQ(g.U, 60);
    EXPECT_EQ(g.left, 30);
    EXPECT_EQ(g.top, 29);
    // The square of side 240 needs an image wider than 270 and taller than 269.
    CountingAllocator alloc;
    FacePatchWork work{};
    const FaceSlotEntry e = entry(1, 50, 50, 100, 100, 100, 100, 200, 100);
    // The square has side 60 * 4 = 240. From left 30 it ends at 270 and from top 29 at 269, and
    // the image must be larger than both: 270 wide fails, 271 passes; 269 high fails, 270 passes.
    Grey tight(270, 300, 100), enough(271, 270, 100), low(271, 269, 100);
    EXPECT_EQ(cutFacePatch(alloc.get(), &tight.d, &e, &work), kKitNothingDone);
    EXPECT_EQ(cutFacePatch(alloc.get(), &low.d, &e, &work), kKitNothingDone);
    EXPECT_EQ(cutFacePatch(alloc.get(), &enough.d, &e, &work), kKitOk);
    EXPECT_EQ(work.patchValid, 1);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(facePatchGeometry(100, 100, 100, 100, &g), kKitNothingDone);
}

// The eyes lie on the light-dark border at y = 200. The eye line falls near row 0.6 / 2.2 * 32,
// about 8.7, so row 2 lies above it and rows 12 and 30 below.
TEST(FaceSlotUnit, FacePatchIsLevelAndTurnsOverWithTheEyeOrder) {
    // Light above the eye line, dark below: the level patch shows the light band at its top
    // (0.6 eye distances above the line out of 2.2), and the swapped pair turns it over.
    CountingAllocator alloc;
    Grey g(500, 500, 40);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 500; ++x) g.at(x, y) = 220;
    // Averages the middle 24 of 32 columns, which keeps the patch's side edges out of the result.
    auto rowMean = [](const FacePatchWork& w, int32_t r) {
        int32_t s = 0;
        for (int32_t c = 4; c < 28; ++c) s += w.patch[r * 32 + c];
        return s / 24;
    };
    FacePatchWork level{}, swapped{};
    const FaceSlotEntry e = entry(1, 150, 150, 200, 200, 200, 200, 300, 200);
    ASSERT_EQ(cutFacePatch(alloc.get(), &g.d, &e, &level), kKitOk);
    EXPECT_GT(rowMean(level, 2), 200);
    EXPECT_LT(rowMean(level, 12), 60);
    EXPECT_LT(rowMean(level, 30), 60);
    // Same two eyes in the opposite order, so the patch is turned by half a circle and its top
    // rows look at the dark half.
    const FaceSlotEntry r = entry(1, 150, 150, 200, 200, 300, 200, 200, 200);
    ASSERT_EQ(cutFacePatch(alloc.get(), &g.d, &r, &swapped), kKitOk);
    EXPECT_LT(rowMean(swapped, 2), 60);
    EXPECT_GT(rowMean(swapped, 30), 200);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// The feature counts come in pairs per class, and a pair adds up to 200: 175 + 25, 184 + 16 and
// 187 + 13.
TEST(FaceSlotUnit, ShippedTablesKeepEveryFaceAtClassZero) {
    const FaceClassScorers* t = shippedFaceClassScorers();
    const int32_t counts[6] = {175, 25, 184, 16, 187, 13};
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(t->counts[k], counts[k]);
    }
    // The offsets travel with the trained tables.
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(t->offsets[k], faceClassTables(k)->offset);
    }

    Unit unit(100, 1);
    Grey g(400, 400, 150);
    g.disc(150, 150, 4, 10);
    g.disc(250, 150, 4, 10);
    FaceSlotEntry e[1] = {entry(3, 100, 100, 200, 200, 150, 150, 250, 150)};
    ASSERT_EQ(unit.u->ops->process(unit.u, 1, e, 1, &g.d), kKitOk);
    // A valid patch shows that the face was really cut out, so class 0 below is not the result of
    // eyes or a patch being refused.
    EXPECT_EQ(unit.u->order[0]->patchValid, 1);
    int32_t cls = -1, score = -1;
    ASSERT_EQ(unit.u->ops->faceClass(unit.u, 0, &cls, &score), kKitOk);
    EXPECT_EQ(cls, 0);
    EXPECT_EQ(score, 0);
}

// With bonus and weight 0 the other five features add nothing, whatever the image shows. If the
// whole magnitude fell into bin 8, the weighted one would add (65536 * 2000) >> 5 = 4096000.
TEST(FaceSlotUnit, HandMadeTablesDecideTheClass) {
    // One feature per table: all vertical-gradient magnitude of the whole patch in bin 8 or 0
    // scores its weight; class 2's table alone weighs it.
    static OrientationFeature one[6] = {};
    for (auto& f : one) {
        f.index = 0;
        f.width = 16;
        f.height = 16;
        f.bin = 8;
    }
    one[2].weight = 2000;  // class 2 at 32
    static FaceClassScorers tables = {{&one[0], &one[1], &one[2], &one[3], &one[4], &one[5]}, {1, 1, 1, 1, 1, 1}, {0, 0, 0}};
    Unit unit(100, 1);
    // The unit holds a pointer to the tables, so they must outlive it, and they have to be in
    // place before process runs.
    unit.u->classTables = &tables;
    Grey g(400, 400, 150);
    // Brightness grows by one every two rows, which gives vertical gradients with positive gy;
    // orientationBin puts those into bin 8.
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 400; ++x) g.at(x, y) = uint8_t(y / 2);
    // Dark discs at the given eye positions give the pupil refinement something to settle on.
    g.disc(150, 150, 4, 0);
    g.disc(250, 150, 4, 0);
    FaceSlotEntry e[1] = {entry(3, 100, 100, 200, 200, 150, 150, 250, 150)};
    ASSERT_EQ(unit.u->ops->process(unit.u, 1, e, 1, &g.d), kKitOk);
    EXPECT_EQ(unit.u->order[0]->classCode, 2);
}

// Refuses the n-th allocation for n from 1 to 39 over create, configure and process. Whatever step
// is hit, the outcome must be success or kKitNoMemory, with nothing leaked and no bad free.
TEST(FaceSlotUnit, EveryRefusedAllocation) {
    Grey g(400, 400, 150);
    g.disc(150, 150, 4, 10);
    g.disc(250, 150, 4, 10);
    for (int32_t n = 1; n < 40; ++n) {
        // A fresh allocator per round, so leaks and bad frees are charged to the round that caused
        // them.
        CountingAllocator alloc;
        FaceSlotUnit* u = nullptr;
        alloc.failAt(n);
        int32_t status = createFaceSlotUnit(alloc.get(), &u);
        if (status == kKitOk) {
            const FaceSlotConfig config = {12, 100, 1};
            status = u->ops->configure(u, &config);
            if (status == kKitOk) {
                // The first face has eyes and takes the route through pupils and patch; the second
                // has none, which covers a mixed call.
                FaceSlotEntry e[2] = {entry(3, 100, 100, 200, 200, 150, 150, 250, 150), entry(4, 0, 0, 50, 50)};
                status = u->ops->process(u, 1, e, 2, &g.d);
            }
            // Runs after a failed configure or process too, so release has to cope with a partly
            // built unit.
            u->ops->release(u);
        }
        EXPECT_TRUE(status == kKitOk || status == kKitNoMemory) << n << " " << status;
        EXPECT_EQ(alloc.outstanding(), 0) << n;
        EXPECT_EQ(alloc.badFrees(), 0) << n;
    }
}
