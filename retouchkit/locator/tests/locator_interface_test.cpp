// The locator's interface: creation per configuration, adding faces, the read-out operations,
// the spare list with ageing and reuse by id, and the pool allocator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/landmark_locator.h"
#include "locator/level_models.h"
#include "locator/locator_math.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Exercises the locator through its table of function pointers: create it from a configuration,
// add faces, read points and pose back by index, recycle, release. Faces stand in a list in the
// order added; recycling moves them to a spare list from which later adds take records, so record
// addresses and allocation counts are what many tests compare. Adding a face makes no fit state,
// so tests that need one call placeInitialPose themselves. The closing tests drive the
// fixed-buffer allocator alone, then run a whole locator inside it.
LocatorFaceInput faceInput(int32_t id, int32_t e1x, int32_t e1y, int32_t e2x, int32_t e2y,
                           int32_t boxW = 100) {
    LocatorFaceInput in{};
    in.size = 60;
    in.boxX = 50;
    in.boxY = 60;
    in.boxWidth = boxW;
    in.boxHeight = boxW;
    in.eye1X = e1x;
    in.eye1Y = e1y;
    in.eye2X = e2x;
    in.eye2Y = e2y;
    in.faceId = id;
    return in;
}

// Ties a locator's release to scope. The allocator must outlive this object, so tests declare it
// first. The configuration is a by-value parameter that ends with the constructor, so nothing may
// rely on its address afterwards. After a failed creation the pointer is null and the destructor
// does nothing.
struct Locator {
    explicit Locator(RetouchAllocator* a, LocatorConfig config = {12, 0, 0}) {
        status = createLandmarkLocator(a, &config, &locator);
    }
    ~Locator() {
        if (locator) locator->ops->release(locator);
    }
    int32_t status = 0;
    LandmarkLocator* locator = nullptr;
};

}  // namespace

// A level count of 0 selects four levels. Counts above four are stored as given but add no
// records: 9 reads back as 9 with four models present. In the flags, bit 1 sets tracking and bit 0
// sets altPlacement, so 3 sets both.
TEST(KitLocatorCreate, ConfigurationsSetLevelsAndFlags) {
    struct Case {
        LocatorConfig config;
        int32_t levels, tracking, alt;
    };
    const Case cases[] = {
        {{12, 0, 0}, 4, 0, 0}, {{12, 2, 2}, 2, 1, 0}, {{12, 0, 9}, 9, 0, 0},
        {{12, 1, 1}, 1, 0, 1}, {{12, 3, 3}, 3, 1, 1}, {{12, 0, 4}, 4, 0, 0},
    };
    for (const Case& c : cases) {
        CountingAllocator alloc;
        {
            // The inner scope releases the locator before the counts below are read; without it,
            // outstanding() would still include its blocks.
            Locator l(alloc.get(), c.config);
            ASSERT_EQ(l.status, 0);
            LandmarkLocator* loc = l.locator;
            EXPECT_EQ(loc->levelCount, c.levels);
            EXPECT_EQ(loc->tracking, c.tracking);
            EXPECT_EQ(loc->altPlacement, c.alt);
            EXPECT_EQ(loc->boxScale, 220);
            EXPECT_EQ(loc->ownsAllocator, 0);
            // Records are made from the smallest patch size upwards, so a count of 2 leaves
            // model192 and model320 null.
            const int32_t present = c.levels > 4 ? 4 : c.levels;
            EXPECT_NE(loc->model96, nullptr);
            EXPECT_EQ(loc->model128 != nullptr, present > 1);
            EXPECT_EQ(loc->model192 != nullptr, present > 2);
            EXPECT_EQ(loc->model320 != nullptr, present > 3);
            EXPECT_EQ(loc->ops->faceCount(loc), 0);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.releases(), 0) << "the locator never releases a caller's allocator";
    }
}

// Each kind of refusal has its own code: -9 for a wrong size field, -4 for a null configuration or
// output, -1 for a null allocator.
TEST(KitLocatorCreate, BadArgumentsAndSizes) {
    CountingAllocator alloc;
    // An arbitrary non-null value that is only compared, never dereferenced; it shows whether a
    // call wrote to the output.
    LandmarkLocator* sentinel = reinterpret_cast<LandmarkLocator*>(uintptr_t(0x1234));
    LandmarkLocator* out = sentinel;
    LocatorConfig small{11, 0, 0};
    EXPECT_EQ(createLandmarkLocator(alloc.get(), &small, &out), -9);
    EXPECT_EQ(out, sentinel) << "a wrong size leaves out untouched";
    EXPECT_EQ(createLandmarkLocator(alloc.get(), nullptr, &out), -4);
    LocatorConfig good{12, 0, 0};
    EXPECT_EQ(createLandmarkLocator(alloc.get(), &good, nullptr), -4);
    // This failure does clear the output, unlike the wrong size above, so a caller cannot count on
    // one behaviour for every error.
    EXPECT_EQ(createLandmarkLocator(nullptr, &good, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitLocatorCreate, EveryFailedAllocationReleasesWhatWasMade) {
    for (const LocatorConfig config :
         {LocatorConfig{12, 0, 0}, LocatorConfig{12, 0, 1}, LocatorConfig{12, 2, 3}}) {
        CountingAllocator alloc;
        LandmarkLocator* loc = nullptr;
        // The number of failure points must equal the number of allocations a successful creation
        // makes: 3 + 4 = 7 for the default levels, 3 + 1 = 4 for one level and 3 + 3 = 6 for
        // three. A new allocation in the creation path changes these totals.
        const int points = vmrk_test::driveAllocationFailures(
            alloc,
            [&] {
                // Cleared on entry so that the null check below cannot be confused by a pointer
                // left from an earlier call.
                loc = nullptr;
                const int32_t s = createLandmarkLocator(alloc.get(), &config, &loc);
                if (s != 0) {
                    EXPECT_EQ(loc, nullptr);
                }
                return s;
            },
            [&] { loc->ops->release(loc); });
        // The object, one record per level and the two list headers.
        EXPECT_EQ(points, 3 + (config.levelCount == 0 ? 4 : config.levelCount));
    }
}

TEST(KitLocatorCreate, ApiTableAndInfo) {
    const LandmarkLocatorApi* api = getLandmarkLocatorApi();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->empty, nullptr);
    const LocatorInfo* info = api->info();
    EXPECT_EQ(info->size, 64);
    EXPECT_EQ(info->unused, nullptr);
    ASSERT_NE(info->buildDate, nullptr);
    ASSERT_NE(info->versionText, nullptr);
    const uint32_t expected[] = {0x40000001u, 0x30200001u, 0x20200001u, 0x30100001u,
                                 0x30100002u, 0x10200001u, 0u};
    // The seventh entry, 0, is compared as well, so the list has to end with a zero.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(info->formats[i], expected[i]);
    CountingAllocator alloc;
    LocatorConfig config{12, 0, 1};
    LandmarkLocator* loc = nullptr;
    ASSERT_EQ(api->create(alloc.get(), &config, &loc), 0);
    // The table pointer is copied out because loc must not be read once it has been released; the
    // second call shows that releasing null is accepted.
    const LandmarkLocatorOps* ops = loc->ops;
    ops->release(loc);
    ops->release(nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Pins values of the built-in tables, so a changed or shifted table fails here rather than as a
// slightly worse fit. Level 1 works on 37 points, the later levels on 62.
TEST(KitLocatorModels, RecordsPointAtTheCompiledTables) {
    CountingAllocator alloc;
    Locator l(alloc.get());
    const LandmarkLocator* loc = l.locator;
    EXPECT_EQ(loc->model96->count, 10);
    EXPECT_EQ(loc->model96->modelEyeDistance, 4728);
    EXPECT_EQ(loc->model96->modelEyeMouthDistance, 5197);
    EXPECT_EQ(loc->model128->count, 10);
    // Level 1: inner points regressed and described with even bins, contour searched.
    for (int i = 0; i < 37; ++i) {
        EXPECT_EQ(loc->model96->regressed[i] != 0, i < 28) << i;
        EXPECT_EQ(loc->model96->descriptorKind[i] != 0, i < 28) << i;
    }
    // These are x, y pairs for the nine contour points, at 1024 units per pixel: 7 by 1 pixels for
    // the three points at either end and 1 by 3 for the three in the middle.
    const int32_t windows96[18] = {7168, 1024, 7168, 1024, 7168, 1024, 1024, 3072, 1024,
                                   3072, 1024, 3072, 7168, 1024, 7168, 1024, 7168, 1024};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(loc->model96->searchWindows[i], windows96[i]);
    const int32_t shifts[4] = {4, 8, 4, 4};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(loc->model96->sparseShifts[i], shifts[i]);
    const int32_t targets13[13] = {14, 15, 18, 22, 23, 25, 26, 27, 29, 31, 32, 33, 35};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(loc->model96->sparse13.targets[i], targets13[i]);
    // Levels 2 and 3: points 0-46 and 53-55 regressed, every landmark moves, contour windows.
    for (const uint8_t* regressed : {loc->model128->regressed, loc->model192->regressed})
        for (int i = 0; i < 62; ++i) EXPECT_EQ(regressed[i] != 0, i <= 46 || (i >= 53 && i <= 55)) << i;
    for (int i = 0; i < 62; ++i) {
        EXPECT_NE(loc->model128->activeLandmarks[i], 0);
        // The conditional operator binds more loosely than ||, so both index ranges yield 3 and
        // the remaining points 1. Level 4 regresses exactly these 24 points, as the next check
        // shows.
        EXPECT_EQ(loc->model192->activeLandmarks[i], (i >= 12 && i <= 23) || (i >= 32 && i <= 43) ? 3 : 1);
        EXPECT_EQ(loc->model320->regressed[i] != 0, (i >= 12 && i <= 23) || (i >= 32 && i <= 43)) << i;
    }
    for (const int32_t* w : {loc->model128->searchWindows, loc->model192->searchWindows}) {
        // The twelve points outside the regressed ranges, in table order: entry k holds the window
        // of points[k], not of landmark k. The two points at each end search 4 pixels in x, the
        // eight between them 5.
        const int points[12] = {47, 48, 49, 50, 51, 52, 56, 57, 58, 59, 60, 61};
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(w[2 * k], points[k] <= 48 || points[k] >= 60 ? 4096 : 5120) << points[k];
            EXPECT_EQ(w[2 * k + 1], 1024);
        }
    }
    EXPECT_EQ(rectClassifierTables(100), nullptr);
    ASSERT_NE(rectClassifierTables(192), nullptr);
    // Every table kept as 8-byte aligned data is read in place.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(loc->model128->trackingRegressorA) % 8, 0u);
}

// The eye distance is judged when both eyes are complete, otherwise the box width takes its place.
// That is why a box 5000 wide is refused without eyes but accepted with eyes 50 apart.
TEST(KitLocatorFaces, AddFaceLimits) {
    CountingAllocator alloc;
    Locator l(alloc.get());
    LandmarkLocator* loc = l.locator;
    // The eyes lie 2990 apart in x here and 2090 apart in y in the next case; both count as too
    // far.
    LocatorFaceInput far = faceInput(1, 10, 10, 3000, 10);
    EXPECT_EQ(loc->ops->addFace(loc, &far), -103);
    LocatorFaceInput tall = faceInput(1, 10, 10, 10, 2100);
    EXPECT_EQ(loc->ops->addFace(loc, &tall), -103);
    LocatorFaceInput wideNoEyes = faceInput(2, 0, 0, 0, 0, 5000);
    EXPECT_EQ(loc->ops->addFace(loc, &wideNoEyes), -103);
    // A single zero coordinate makes the eye missing, so the box decides again.
    LocatorFaceInput wideOneEyeMissing = faceInput(2, 100, 100, 150, 0, 5000);
    EXPECT_EQ(loc->ops->addFace(loc, &wideOneEyeMissing), -103);
    LocatorFaceInput wideWithEyes = faceInput(3, 100, 100, 150, 100, 5000);
    EXPECT_EQ(loc->ops->addFace(loc, &wideWithEyes), 0);
    LocatorFaceInput badSize = faceInput(4, 100, 100, 150, 100);
    badSize.size = 56;
    EXPECT_EQ(loc->ops->addFace(loc, &badSize), -9);
    EXPECT_EQ(loc->ops->addFace(loc, nullptr), -4);
    EXPECT_EQ(loc->ops->addFace(nullptr, &wideWithEyes), -4);
    // Of all the calls above only wideWithEyes was accepted; a refused face leaves no entry
    // behind.
    EXPECT_EQ(loc->ops->faceCount(loc), 1);
}

// Roll is kept from -179 to 180, and values outside that range become 0 instead of being wrapped
// or clamped. Yaw is clamped instead: 35 becomes 20 and -35 becomes -20, while 7 passes unchanged.
TEST(KitLocatorFaces, RollAndHintsAreStoredAsTheyFit) {
    struct Case {
        int32_t roll, storedRoll;
        bool eyes;
        int32_t yaw, storedYaw;
    };
    const Case cases[] = {
        {180, 180, true, 35, 20},
        {-180, 0, true, -35, -20},
        {181, 0, true, 7, 7},
        {-179, -179, false, 35, 0},
    };
    for (const Case& c : cases) {
        CountingAllocator alloc;
        Locator l(alloc.get());
        // With the first eye's y at 0 the eyes are incomplete, and both hints are then stored as
        // 0, even the pitch of 9 that would fit.
        LocatorFaceInput in = c.eyes ? faceInput(1, 100, 100, 150, 100) : faceInput(1, 100, 0, 150, 100);
        in.roll = c.roll;
        in.yawHint = c.yaw;
        in.pitchHint = 9;
        in.mouthX = 125;
        in.mouthY = 160;
        ASSERT_EQ(l.locator->ops->addFace(l.locator, &in), 0);
        const LocatorFaceInput* copy = l.locator->ops->faceInput(l.locator, 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->size, 60);
        EXPECT_EQ(copy->roll, c.storedRoll);
        EXPECT_EQ(copy->mouthX, 125);
        EXPECT_EQ(copy->mouthY, 160);
        EXPECT_EQ(copy->yawHint, 0) << "the copy's hint fields are not written";
        // The hints live on the face record itself, so they have to be read there and not from the
        // input copy checked above.
        const LocatorFace* face = l.locator->faces->head;
        EXPECT_EQ(face->yawHint, c.storedYaw);
        EXPECT_EQ(face->pitchHint, c.eyes ? 9 : 0);
    }
}

TEST(KitLocatorFaces, ReadOutOperations) {
    CountingAllocator alloc;
    Locator l(alloc.get());
    LandmarkLocator* loc = l.locator;
    // The repeated id is deliberate: adding does not merge equal ids, and findFace returns the
    // first match, index 0 and not 2.
    for (int32_t id : {7, 8, 7}) {
        LocatorFaceInput in = faceInput(id, 100, 100, 150, 100);
        ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
    }
    EXPECT_EQ(loc->ops->faceCount(loc), 3);
    EXPECT_EQ(loc->ops->faceCount(nullptr), 0);
    EXPECT_EQ(loc->ops->findFace(loc, 7), 0);
    EXPECT_EQ(loc->ops->findFace(loc, 8), 1);
    EXPECT_EQ(loc->ops->findFace(loc, 9), -1);
    EXPECT_EQ(loc->ops->findFace(nullptr, 7), -4);
    EXPECT_EQ(loc->ops->faceInput(loc, 3), nullptr);
    EXPECT_EQ(loc->ops->faceInput(loc, -1), nullptr);
    EXPECT_EQ(loc->ops->faceInput(nullptr, 0), nullptr);

    // A dummy non-null pointer and a count of 5 make it visible that the failing call clears both
    // outputs.
    const int32_t* points = reinterpret_cast<const int32_t*>(uintptr_t(8));
    int32_t count = 5;
    EXPECT_EQ(loc->ops->facePoints(loc, 3, &points, &count), -102);
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(loc->ops->facePoints(loc, 1, &points, &count), 0);
    // The returned pointer leads into the face record itself and is no copy, so it follows later
    // changes to the record and must not be used once the record is freed.
    EXPECT_EQ(points, &loc->faces->head->next->points[0][0]);
    EXPECT_EQ(count, 62);
    // A negative index is a bad argument, -4, while an index past the end gives -102. Of the
    // outputs, points is required and count may be null.
    EXPECT_EQ(loc->ops->facePoints(loc, -1, &points, &count), -4);
    EXPECT_EQ(loc->ops->facePoints(loc, 0, nullptr, &count), -4);
    EXPECT_EQ(loc->ops->facePoints(nullptr, 0, &points, nullptr), -4);
    EXPECT_EQ(loc->ops->facePoints(loc, 0, &points, nullptr), 0);

    // Fit states 2 and 3 report 101 and 102 through both read-outs.
    loc->faces->head->fitStatus = kFitReported101;
    loc->faces->head->next->fitStatus = kFitLost;
    // facePose reports the roll held on the record, so setting it directly here is enough to see
    // it come back.
    loc->faces->head->next->roll = -30;
    EXPECT_EQ(loc->ops->facePoints(loc, 0, &points, &count), 101);
    EXPECT_EQ(loc->ops->facePoints(loc, 1, &points, &count), 102);
    int32_t roll = 1, yaw = 1, pitch = 1;
    EXPECT_EQ(loc->ops->facePose(loc, 1, &roll, &yaw, &pitch), 102);
    EXPECT_EQ(roll, -30);
    // An index past the end also clears the outputs that were supplied, and a null yaw pointer is
    // simply skipped.
    EXPECT_EQ(loc->ops->facePose(loc, 5, &roll, nullptr, &pitch), -102);
    EXPECT_EQ(roll, 0);
    EXPECT_EQ(loc->ops->facePose(nullptr, 0, &roll, &yaw, &pitch), -4);
    EXPECT_EQ(loc->ops->facePose(loc, -1, nullptr, nullptr, nullptr), -4);

    // An empty descriptor is enough, because a null locator is refused before the image matters.
    ImageDescriptor image{};
    EXPECT_EQ(loc->ops->process(nullptr, &image), -4);
    EXPECT_EQ(loc->ops->process(loc, nullptr), -4);
}

// With tracking on, the read-out gives 47 points instead of the 62 reported otherwise, so callers
// must use the returned count and not a fixed size.
TEST(KitLocatorFaces, TrackingModeReportsTheTrackedPoints) {
    CountingAllocator alloc;
    Locator l(alloc.get(), {12, kLocatorTracking, 2});
    LocatorFaceInput in = faceInput(1, 100, 100, 150, 100);
    ASSERT_EQ(l.locator->ops->addFace(l.locator, &in), 0);
    const int32_t* points = nullptr;
    int32_t count = 0;
    EXPECT_EQ(l.locator->ops->facePoints(l.locator, 0, &points, &count), 0);
    EXPECT_EQ(count, 47);
}

// The same sequence runs with and without tracking because the two modes choose a spare record
// differently: by face id, or simply the first in the list.
TEST(KitLocatorFaces, RecycledRecordsAreReusedInOrderOrById) {
    for (const int32_t flags : {0, int32_t(kLocatorTracking)}) {
        CountingAllocator alloc;
        Locator l(alloc.get(), {12, flags, 1});
        LandmarkLocator* loc = l.locator;
        for (int32_t id : {1, 2}) {
            LocatorFaceInput in = faceInput(id, 100, 100, 150, 100);
            ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
        }
        LocatorFace* first = loc->faces->head;
        LocatorFace* second = first->next;
        LocatorFaceInput in = faceInput(1, 100, 100, 150, 100);
        // Gives the second record a fit state, so that the tracking case can check that the state
        // comes back together with the record.
        ASSERT_EQ(placeInitialPose(second, loc->model96, 220, 0), 0);
        FaceFitState* secondState = second->fitState;
        // The flag defers the work: the next addFace first moves both faces to the spare list and
        // then takes one back, which leaves one face in use and one spare.
        loc->recyclePending = 1;  // as a process call leaves it
        const int allocations = alloc.allocations();
        // Id 2 belongs to the second record while the spare list starts with the first, so the two
        // ways of choosing give different records.
        in.faceId = 2;
        ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
        EXPECT_EQ(alloc.allocations(), allocations) << "a spare record is reused";
        EXPECT_EQ(loc->recyclePending, 0);
        EXPECT_EQ(loc->ops->faceCount(loc), 1);
        EXPECT_EQ(loc->spareFaces->count, 1u);
        if (flags & kLocatorTracking) {
            EXPECT_EQ(loc->faces->head, second) << "tracking gives a face its own record back";
            EXPECT_EQ(second->fitState, secondState);
        } else {
            EXPECT_EQ(loc->faces->head, first) << "otherwise the head of the spare list";
        }
        EXPECT_EQ(loc->faces->head->age, 0);
        EXPECT_EQ(loc->faces->head->input.faceId, 2);
    }
}

// Face 5 is added once and then stays away while face 6 returns after every recycle. Face 6 gets
// its own record back by id each time, so face 5's record is left to age.
TEST(KitLocatorFaces, SpareRecordsAgeOutAfterThirtyRecycles) {
    CountingAllocator alloc;
    Locator l(alloc.get(), {12, kLocatorTracking, 1});
    LandmarkLocator* loc = l.locator;
    LocatorFaceInput gone = faceInput(5, 100, 100, 150, 100);
    ASSERT_EQ(loc->ops->addFace(loc, &gone), 0);
    ASSERT_EQ(placeInitialPose(loc->faces->head, loc->model96, 220, 0), 0);
    // Counts face 5's record and its fit state, the two blocks that must be gone at the end; face
    // 6's record is not made yet.
    const int outstandingWithFace = alloc.outstanding();
    LocatorFaceInput stays = faceInput(6, 100, 100, 150, 100);
    for (int call = 1; call <= 30; ++call) {
        loc->ops->recycleFaces(loc);
        ASSERT_EQ(loc->ops->addFace(loc, &stays), 0);
        if (call < 30) {
            EXPECT_EQ(loc->spareFaces->count, 1u) << "face 5 still waits after " << call << " recycles";
        }
    }
    EXPECT_EQ(loc->spareFaces->count, 0u) << "absent for 30 recycles: its record is gone";
    EXPECT_EQ(loc->spareFaces->head, nullptr);
    // Both ends of the list have to be cleared when its last record goes, or a later append would
    // link to freed memory.
    EXPECT_EQ(loc->spareFaces->tail, nullptr);
    // Face 6's record was made once; face 5's record and fit state were freed.
    EXPECT_EQ(alloc.outstanding(), outstandingWithFace + 1 - 2);
    LocatorFaceInput back = faceInput(5, 100, 100, 150, 100);
    loc->ops->recycleFaces(loc);
    ASSERT_EQ(loc->ops->addFace(loc, &back), 0);
    EXPECT_EQ(loc->faces->head->fitState, nullptr) << "a returning face starts afresh";
}

// placeInitialPose leaves a non-zero sx, so a zero afterwards can only come from the reset.
// Without tracking the call must leave the state alone.
TEST(KitLocatorFaces, ResetTrackingClearsFitStatesOnlyWhenTracking) {
    for (const int32_t flags : {0, int32_t(kLocatorTracking)}) {
        CountingAllocator alloc;
        Locator l(alloc.get(), {12, flags, 1});
        LocatorFaceInput in = faceInput(1, 100, 100, 150, 100);
        ASSERT_EQ(l.locator->ops->addFace(l.locator, &in), 0);
        ASSERT_EQ(placeInitialPose(l.locator->faces->head, l.locator->model96, 220, 0), 0);
        l.locator->ops->resetTracking(l.locator);
        EXPECT_EQ(l.locator->faces->head->fitState->sx == 0, flags != 0);
    }
}

TEST(KitLocatorFaces, FailedAddFaceAddsNothing) {
    CountingAllocator alloc;
    Locator l(alloc.get());
    LocatorFaceInput in = faceInput(1, 100, 100, 150, 100);
    // Makes the next allocation fail, and 0 below switches this off again. The face must not be
    // linked into the list before its record exists.
    alloc.failAt(1);
    EXPECT_EQ(l.locator->ops->addFace(l.locator, &in), -3);
    alloc.failAt(0);
    EXPECT_EQ(l.locator->ops->faceCount(l.locator), 0);
    EXPECT_EQ(l.locator->faces->head, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Pool allocator
// ---------------------------------------------------------------------------------------------
namespace {
// Backing memory for a pool whose start can be shifted off an 8-byte boundary. The 16 extra bytes
// keep size bytes usable behind the offset, so the offset must not exceed 16. The pool works
// inside this memory, so the buffer has to live longer than the pool.
struct PoolBuffer {
    explicit PoolBuffer(uint32_t size, uint32_t offset = 0) : bytes(size + 16), size(size), offset(offset) {}
    void* data() { return bytes.data() + offset; }
    std::vector<uint8_t> bytes;
    uint32_t size, offset;
};
uintptr_t address(void* p) {
    return reinterpret_cast<uintptr_t>(p);
}
}  // namespace

// The smallest accepted buffer is 131072 bytes; one byte less is refused and the output is set to
// null.
TEST(KitLocatorPool, RefusesSmallOrMissingBuffers) {
    PoolBuffer buffer(131072);
    RetouchAllocator* pool = reinterpret_cast<RetouchAllocator*>(uintptr_t(1));
    EXPECT_EQ(createPoolAllocator(buffer.data(), 131071, &pool), -4);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(createPoolAllocator(nullptr, 131072, &pool), -4);
    EXPECT_EQ(createPoolAllocator(buffer.data(), 131072, nullptr), -4);
    EXPECT_EQ(createPoolAllocator(buffer.data(), 131072, &pool), 0);
    EXPECT_NE(pool, nullptr);
}

TEST(KitLocatorPool, BlocksAreEightAlignedAndSplitOnlyWithRoomToSpare) {
    // Odd offsets and multiples of 4 both force the pool to move its header up to the next
    // boundary inside the buffer.
    for (uint32_t offset : {0u, 1u, 3u, 4u, 5u}) {
        PoolBuffer buffer(131072, offset);
        RetouchAllocator* pool = nullptr;
        ASSERT_EQ(createPoolAllocator(buffer.data(), buffer.size, &pool), 0);
        EXPECT_EQ(address(pool) % 8, 0u) << "header on an 8-byte boundary";
        // One byte takes 16: the next block's data follows 16 data bytes and a 16-byte header.
        void* a = pool->ops->allocate(pool, 1);
        void* b = pool->ops->allocate(pool, 1);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(address(a) % 8, 0u);
        EXPECT_EQ(address(b) - address(a), 32u);
        void* c = pool->ops->allocate(pool, 13);  // rounded to 16 as well
        EXPECT_EQ(address(c) - address(b), 32u);
        // Sizes go up in steps of 8, with 16 for the smallest request: 20 becomes 24, so the next
        // block starts 24 + 16 = 40 bytes later.
        void* d = pool->ops->allocate(pool, 20);  // rounded to 24
        EXPECT_EQ(address(d) - address(c), 32u);
        void* e = pool->ops->allocate(pool, 8);
        EXPECT_EQ(address(e) - address(d), 40u);
        EXPECT_EQ(address(e) % 8, 0u);
    }
}

TEST(KitLocatorPool, SurplusDecidesBetweenWholeAndSplit) {
    // A free block of capacity 64 between two used ones; requests leave surplus 32 or 40.
    struct Case {
        uint32_t request;
        bool split;
    };
    // Requests are rounded first: 17 becomes 24 and leaves 64 - 24 = 40, which is split into a
    // 16-byte header and 24 data bytes. 32 leaves 32, which stays with the block.
    for (const Case c : {Case{32, false}, Case{24, true}, Case{17, true}, Case{64, false}}) {
        PoolBuffer buffer(131072);
        RetouchAllocator* pool = nullptr;
        ASSERT_EQ(createPoolAllocator(buffer.data(), buffer.size, &pool), 0);
        // The blocks on both sides stay in use, so the freed hole cannot merge with a neighbour
        // and keeps its capacity of 64.
        void* before = pool->ops->allocate(pool, 16);
        void* hole = pool->ops->allocate(pool, 64);
        void* after = pool->ops->allocate(pool, 16);
        ASSERT_TRUE(before && hole && after);
        // Use up the rest of the pool, so the hole is the only free block.
        for (uint32_t size = 1u << 17; size >= 8; size /= 2)
            while (pool->ops->allocate(pool, size)) {
            }
        pool->ops->free(pool, hole);
        void* got = pool->ops->allocate(pool, c.request);
        ASSERT_EQ(got, hole) << "the first free block that fits is the hole";
        // When split, a block of 16 + 8 or more data bytes remains in the hole.
        void* rest = pool->ops->allocate(pool, 16);
        // The pool is otherwise full, so this request can succeed only from the part split off the
        // hole.
        EXPECT_EQ(rest != nullptr, c.split) << c.request;
        if (rest) {
            EXPECT_LT(address(rest), address(after));
        }
    }
}

TEST(KitLocatorPool, FreedNeighboursMergeAndReleaseEndsEverything) {
    PoolBuffer buffer(131072);
    RetouchAllocator* pool = nullptr;
    ASSERT_EQ(createPoolAllocator(buffer.data(), buffer.size, &pool), 0);
    void* whole = pool->ops->allocate(pool, 131072 - 200);
    ASSERT_NE(whole, nullptr);
    pool->ops->free(pool, whole);
    std::vector<void*> blocks;
    // Blocks 1 and 3 are freed between used neighbours, 2 then joins both, 0 joins the block after
    // it, 5 joins the free rest of the pool, and 4 closes the last gap. The large request below
    // fits only if all these joins happened.
    for (int i = 0; i < 6; ++i) blocks.push_back(pool->ops->allocate(pool, 1000));
    // Free in an order that exercises joining the previous, the next and both.
    for (int i : {1, 3, 2, 0, 5, 4}) pool->ops->free(pool, blocks[size_t(i)]);
    pool->ops->free(pool, nullptr);
    void* again = pool->ops->allocate(pool, 131072 - 200);
    EXPECT_EQ(again, whole) << "everything merged back into one block";
    EXPECT_EQ(pool->ops->allocate(pool, 131072), nullptr);
    pool->ops->release(pool);
    EXPECT_EQ(pool->ops->allocate(pool, 16), nullptr);
    // Freeing a block after release must not put it back into circulation, so the allocation that
    // follows still fails.
    pool->ops->free(pool, again);
    EXPECT_EQ(pool->ops->allocate(pool, 16), nullptr) << "a released pool hands out nothing";
}

TEST(KitLocatorPool, LocatorRunsInsideAPool) {
    // The smallest size the pool accepts, starting off an 8-byte boundary, has to hold the locator
    // and twenty faces with their fit states.
    PoolBuffer buffer(1u << 17, 4);
    RetouchAllocator* pool = nullptr;
    ASSERT_EQ(getLandmarkLocatorApi()->createPoolAllocator(buffer.data(), buffer.size, &pool), 0);
    LocatorConfig config{12, 0, 0};
    LandmarkLocator* loc = nullptr;
    ASSERT_EQ(createLandmarkLocator(pool, &config, &loc), 0);
    EXPECT_EQ(address(loc) % 8, 0u);
    for (int32_t id = 0; id < 20; ++id) {
        LocatorFaceInput in = faceInput(id, 100 + id, 100, 150 + id, 100);
        ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
        // New faces are appended, so the tail is the one just added.
        ASSERT_EQ(placeInitialPose(loc->faces->tail, loc->model96, 220, 0), 0);
        EXPECT_EQ(address(loc->faces->tail) % 8, 0u);
        EXPECT_EQ(address(loc->faces->tail->fitState) % 8, 0u);
    }
    loc->ops->release(loc);
    // Asking for nearly the whole pool in one piece shows that the blocks were not only freed but
    // also merged.
    void* all = pool->ops->allocate(pool, (1u << 17) - 200);
    EXPECT_NE(all, nullptr) << "release gave every block back";
}
