// The driver's eye stages on a synthetic face: where the enlarged circle fits, enlargement by the
// analysed eyes with the status across faces, dark circles over the caller's entries, eye
// enhancement stopping at a first failing eye, and every refused allocation.
#include <gtest/gtest.h>

#include <vector>

#include "stage_test_support.h"
#include "retouchkit/eye_enhance.h"
#include "retouchkit/eye_stages.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// Skin with two eyes (white, a dark iris ring, a black pupil) and darker skin below each eye.
Ycc eyeFace(int32_t x, int32_t y) {
    const int32_t t = ((x * 5 + y * 11) % 7) - 3;
    for (int32_t ex : {270, 370}) {
        const int32_t dx = x - ex, dy = y - 230, d2 = dx * dx + dy * dy;
        if (d2 < 5 * 5) return {20, 128, 128};
        if (d2 < 11 * 11) return {70 + t, 135, 120};
        if (dx * dx + 4 * dy * dy < 24 * 24) return {210 + t, 128, 128};
        if (dy > 12 && dy < 40 && dx * dx < 30 * 30) return {110 + t, 112, 150};
    }
    return {160 + t, 110, 152};
}

void setUpEyeFace(StageRig& rig, uint32_t ids = 1) {
    rig.paint(eyeFace);
    rig.bind();
    rig.records.clear();
    for (uint32_t i = 0; i < ids; ++i)
        rig.records.push_back(rig.record(int32_t(i + 1), {200, 120, 240, 280}, {240, 200, 60, 60}, {340, 200, 60, 60}));
    rig.useRecords();
}

FaceParamRecord analysedEyes(int32_t id, int32_t radius = 12) {
    FaceParamRecord p{};
    p.faceId = id;
    p.eyesFound = 1;
    p.eyeRefWidth = 240;
    p.eyes[0].found = 1;
    p.eyes[0].refinedBox = {40, 80, 60, 60};
    p.eyes[0].irisCentre = {70, 110};
    p.eyes[0].irisRadius = radius;
    p.eyes[1] = p.eyes[0];
    p.eyes[1].refinedBox.x = 140;
    p.eyes[1].irisCentre.x = 170;
    return p;
}

RetouchFaceEntry entryOf(int32_t id, KitRect face, KitRect eye0, KitRect eye1) {
    RetouchFaceEntry e{};
    e.size = kRetouchFaceEntrySize;
    e.faceId = id;
    e.faceRect = face;
    e.eyeBox0 = eye0;
    e.eyeBox1 = eye1;
    return e;
}

// The squares round the two enlarged circles (radius 12 reaches at most 40 at any level).
const std::vector<KitRect> kCircles = {{230, 190, 80, 80}, {330, 190, 80, 80}};

int32_t changedOutside(StageRig& rig, const std::vector<KitRect>& allowed) {
    StageRig plain(int32_t(rig.image.width), int32_t(rig.image.height), rig.image.format);
    plain.paint(eyeFace);
    int32_t outside = 0;
    for (int32_t y = 0; y < int32_t(rig.image.height); ++y)
        for (int32_t x = 0; x < int32_t(rig.image.width); ++x) {
            const Ycc a = plain.pixel(x, y), b = rig.pixel(x, y);
            if (a.y == b.y && a.cb == b.cb && a.cr == b.cr) continue;
            bool in = false;
            for (const KitRect& r : allowed) in = in || (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
            outside += !in;
        }
    return outside;
}

}  // namespace

TEST(EyeStages, WarpFitsTheImage) {
    struct Case {
        int32_t cx, cy, radius, level, expected;
    } cases[] = {
        {10, 10, 10, 1, -1},    // d = 10, e = 8: reaches past the left edge
        {12, 12, 10, 1, 0},     // e = 12, y = 12
        {628, 100, 10, 1, 0},   // e + d = 638 < 640
        {632, 100, 10, 1, -1},  // e = 632: 642
        {300, 469, 10, 1, 0},   // y + d = 478
        {300, 470, 10, 1, -1},  // 480 is past the last row
        {300, 455, 10, 100, 0}, // level 100: d = 20
        {300, 460, 10, 100, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eyeWarpFits(c.cx, c.cy, c.radius, 640, 480, c.level), c.expected) << c.cx << "," << c.cy << " " << c.level;
}

TEST(EyeStages, EnlargementNeedsAnalysedEyes) {
    {
        StageRig rig(640, 480, kFmtPlanar420);
        setUpEyeFace(rig);
        rig.level(kEyeEnlargement, 200);
        const auto before = rig.snapshot();
        EXPECT_EQ(applyEyeEnlargement(rig.core, &rig.call), kKitNothingDone);
        EXPECT_TRUE(rig.snapshot() == before);
        // A record whose eyes were not both found.
        rig.params = {analysedEyes(1)};
        rig.params[0].eyesFound = 0;
        rig.useRecords();
        EXPECT_EQ(applyEyeEnlargement(rig.core, &rig.call), kKitNothingDone);
        rig.params[0].eyesFound = 1;
        rig.params[0].eyes[1].found = 0;
        EXPECT_EQ(applyEyeEnlargement(rig.core, &rig.call), kKitNothingDone);
        EXPECT_TRUE(rig.snapshot() == before);
    }
    // A success followed or preceded by a face without a record: 0 either way.
    for (int32_t analysed : {1, 2}) {
        StageRig rig(640, 480, kFmtPlanar420);
        setUpEyeFace(rig, 2);
        rig.params = {analysedEyes(analysed)};
        rig.useRecords();
        rig.level(kEyeEnlargement, 200);
        EXPECT_EQ(applyEyeEnlargement(rig.core, &rig.call), kKitOk) << analysed;
        EXPECT_EQ(changedOutside(rig, kCircles), 0);
        EXPECT_NE(rig.pixel(262, 230).y, eyeFace(262, 230).y);
    }
}

TEST(EyeStages, EnlargementFailuresEndTheStage) {
    {
        // An eye whose circle leaves the image.
        StageRig rig(640, 480, kFmtPlanar420);
        setUpEyeFace(rig);
        rig.params = {analysedEyes(1, 200)};
        rig.useRecords();
        rig.level(kEyeEnlargement, 200);
        const auto before = rig.snapshot();
        EXPECT_EQ(applyEyeEnlargement(rig.core, &rig.call), kKitFailed);
        EXPECT_TRUE(rig.snapshot() == before);
    }
    {
        // A face that does not lie in the image.
        StageRig rig(640, 480, kFmtPlanar420);
        setUpEyeFace(rig);
        rig.records[0].entry.faceRect.width = 460;
        rig.params = {analysedEyes(1)};
        rig.useRecords();
        rig.level(kEyeEnlargement, 200);
        EXPECT_EQ(applyEyeEnlargement(rig.core, &rig.call), kKitBadArgument);
    }
}

TEST(EyeStages, EnlargementInEveryLayout) {
    for (uint32_t format : {kFmtPlanar420, kFmtPlanar422, kFmtPlanar444, kFmtSemiPlanar420, kFmtPacked422YCbYCr,
                            kFmtPacked422CbYCrY}) {
        SCOPED_TRACE(format);
        StageRig rig(640, 480, format);
        setUpEyeFace(rig);
        rig.params = {analysedEyes(1)};
        rig.useRecords();
        rig.level(kEyeEnlargement, 255);
        EXPECT_EQ(applyEyeEnlargement(rig.core, &rig.call), kKitOk);
        EXPECT_EQ(changedOutside(rig, kCircles), 0);
    }
}

TEST(EyeStages, EnlargementRefusedAllocations) {
    StageRig rig(640, 480, kFmtPlanar420);
    setUpEyeFace(rig);
    rig.params = {analysedEyes(1)};
    rig.useRecords();
    rig.level(kEyeEnlargement, 200);
    EXPECT_GT(refuseEveryAllocation(rig, [&] { return applyEyeEnlargement(rig.core, &rig.call); }, false), 2);
}

// Dark circles read the caller's entries (target frame), not the work list.
TEST(EyeStages, DarkCirclesLightenBelowTheEyesOfEveryEntry) {
    StageRig rig(640, 480, kFmtPlanar420);
    setUpEyeFace(rig);
    std::vector<RetouchFaceEntry> entries(2);
    entries[0] = entryOf(1, {200, 120, 240, 280}, {240, 200, 60, 60}, {340, 200, 60, 60});
    entries[1] = entryOf(2, {20, 20, 100, 100}, {30, 40, 30, 30}, {0, 0, 0, 0});
    rig.call.callerEntries = entries.data();
    rig.call.callerCount = 2;
    rig.level(kEyeCircles, 255);
    EXPECT_EQ(applyEyeCircles(rig.core, &rig.call), kKitOk);
    int32_t lighter = 0;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            const Ycc a = eyeFace(x, y), b = rig.pixel(x, y);
            EXPECT_GE(b.y, a.y) << x << "," << y;
            lighter += b.y > a.y;
            if (b.y != a.y) {
                // Only below the first entry's eyes.
                EXPECT_TRUE(x >= 220 && x < 420 && y >= 215 && y < 300) << x << "," << y;
            }
        }
    EXPECT_GT(lighter, 200);
    EXPECT_EQ(changedOutside(rig, {{220, 215, 200, 85}}), 0);
}

TEST(EyeStages, DarkCirclesRefusedAllocations) {
    StageRig rig(640, 480, kFmtPlanar420);
    setUpEyeFace(rig);
    RetouchFaceEntry e = entryOf(1, {200, 120, 240, 280}, {240, 200, 60, 60}, {340, 200, 60, 60});
    rig.call.callerEntries = &e;
    rig.call.callerCount = 1;
    rig.level(kEyeCircles, 255);
    EXPECT_GT(refuseEveryAllocation(rig, [&] { return applyEyeCircles(rig.core, &rig.call); }, false), 5);
}

TEST(EyeStages, EnhancementStopsAtTheFirstFailingEye) {
    StageRig rig(640, 480, kFmtPlanar420);
    setUpEyeFace(rig);
    rig.level(kEyeEnhancement, 255);
    const auto before = rig.snapshot();
    rig.alloc.failAt(1);
    EXPECT_EQ(applyEyeEnhancement(rig.core), kKitNoMemory);
    rig.alloc.failAt(0);
    // Neither the first eye nor the second was touched.
    EXPECT_TRUE(rig.snapshot() == before);
    EXPECT_EQ(applyEyeEnhancement(rig.core), kKitOk);
    EXPECT_EQ(changedOutside(rig, {{200, 170, 240, 120}}), 0);
}

// Across faces a failed face's status sticks: a later face's success must not hide a face left
// unlightened for lack of memory.
TEST(EyeStages, DarkCirclesAFailedFaceIsNotHiddenByALaterOne) {
    StageRig rig(640, 480, kFmtPlanar420);
    setUpEyeFace(rig);
    const RetouchFaceEntry e = entryOf(1, {200, 120, 240, 280}, {240, 200, 60, 60}, {340, 200, 60, 60});
    const std::vector<RetouchFaceEntry> two = {e, e};
    rig.call.callerEntries = two.data();
    rig.level(kEyeCircles, 255);
    auto allocations = [&](int32_t faces) {
        rig.call.callerCount = faces;
        const int32_t before = rig.alloc.allocations();
        EXPECT_EQ(applyEyeCircles(rig.core, &rig.call), kKitOk);
        return rig.alloc.allocations() - before;
    };
    const int32_t tmpl = allocations(0), perFace = allocations(1) - tmpl;
    ASSERT_GT(perFace, 0);
    const struct {
        const char* what;
        int32_t refused, status;
    } cases[] = {
        {"nothing refused", 0, kKitOk},
        {"the first face's first block", tmpl + 1, kKitNoMemory},
        {"the second face's first block", tmpl + perFace + 1, kKitNoMemory},
    };
    rig.call.callerCount = 2;
    for (const auto& c : cases) {
        rig.alloc.failAt(c.refused);
        EXPECT_EQ(applyEyeCircles(rig.core, &rig.call), c.status) << c.what;
    }
    rig.alloc.failAt(0);
}

// Without the driver's face work records (no faces given) there is nothing to lighten.
TEST(EyeStages, DarkCirclesWithoutFaceRecordsDoNothing) {
    StageRig rig(640, 480, kFmtPlanar420);
    setUpEyeFace(rig);
    rig.records.clear();
    rig.useRecords();
    RetouchFaceEntry e = entryOf(1, {200, 120, 240, 280}, {240, 200, 60, 60}, {340, 200, 60, 60});
    rig.call.callerEntries = &e;
    rig.call.callerCount = 1;
    rig.level(kEyeCircles, 255);
    const auto before = rig.snapshot();
    EXPECT_EQ(applyEyeCircles(rig.core, &rig.call), kKitNothingDone);
    EXPECT_TRUE(rig.snapshot() == before);
}
