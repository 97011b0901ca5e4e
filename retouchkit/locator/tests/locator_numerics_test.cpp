// Locator angles, placement of the model shape by a pose, the initial placement from eyes or
// box, and the smoothing of tracked landmarks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "../../tests/kit_test_support.h"
#include "locator/landmark_locator.h"
#include "locator/locator_math.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

// Checks the integer arithmetic that turns eyes or a box into a first pose, places the model shape
// by it and smooths tracked points. Angles count 1/128 degree, so a full turn is 46080, and fitted
// points are in 1/1024 pixel. The placement tests build a face record by hand, let
// placeInitialPose create its fit state through the counting allocator, and read the pose back or
// pass it on to placeShapeByPose. No locator owns these records, so each such test frees the fit
// state itself. The smoothing test feeds one fit state frame by frame, each call building on what
// the last one left.
TEST(KitLocatorAngles, FixedAtan2OnTheAxes) {
    struct Case {
        int32_t y, x, angle;
    };
    // The answers carry small offsets: (0, 1) gives 5 rather than 0, and the other axes lie 3
    // above 11520, 23040 and 34560. The placement tests expect that 5 again.
    const Case cases[] = {{0, 0, 0}, {0, 1, 5}, {1, 0, 11523}, {0, -1, 23043}, {-1, 0, 34563}};
    for (const Case& c : cases) EXPECT_EQ(fixedAtan2(c.y, c.x), c.angle) << c.y << ", " << c.x;
}

TEST(KitLocatorAngles, FixedAtan2FollowsTheDirectionAllRound) {
    for (int32_t deg = 0; deg < 360; deg += 7) {
        const double r = deg * M_PI / 180;
        const int32_t x = int32_t(std::lround(100000 * std::cos(r))),
                      y = int32_t(std::lround(100000 * std::sin(r)));
        const int32_t a = fixedAtan2(y, x);
        double diff = a - deg * 128.0;
        // At 0 degrees an answer just below 46080 is as close as one just above 0, so a difference
        // of more than half a turn is taken back by a whole one.
        if (diff > 23040) diff -= 46080;
        EXPECT_LT(std::fabs(diff), 64) << deg;  // within half a degree
    }
    // The most negative inputs neither overflow nor lose their direction.
    EXPECT_NEAR(fixedAtan2(INT32_MIN, 0), 34560, 64);
    EXPECT_NEAR(fixedAtan2(0, INT32_MIN), 23040, 64);
    EXPECT_NEAR(fixedAtan2(INT32_MIN, INT32_MIN), 28800, 64);
}

TEST(KitLocatorAngles, TableCosineAtEveryQuarterDegree) {
    for (int32_t k = 0; k <= 1440; ++k) {
        const double want = 65536 * std::cos(k * M_PI / 720);
        EXPECT_LE(std::fabs(tableCosine(k * 32) - want), 1.0) << k;
        EXPECT_LE(std::fabs(tableCosine(k * 32 - 46080 * 3) - want), 1.0) << k;
    }
    struct Case {
        int32_t angle, value;
    };
    // 16 lies half way between two quarter degrees. At 11519 the exact value is about 8.9, so the
    // expected 8 pins the interpolation to rounding down there.
    const Case cases[] = {{0, 65536},  {11520, 0},     {23040, -65536}, {34560, 0},
                          {-11520, 0}, {46080, 65536}, {16, 65535},     {11519, 8}};
    for (const Case& c : cases) EXPECT_EQ(tableCosine(c.angle), c.value) << c.angle;
    // Between quarter degrees the interpolation stays within 2.
    EXPECT_NEAR(tableCosine(INT32_MIN),
                65536 * std::cos(2 * M_PI * std::fmod(double(INT32_MIN), 46080) / 46080), 2);
    EXPECT_NEAR(tableCosine(INT32_MAX),
                65536 * std::cos(2 * M_PI * std::fmod(double(INT32_MAX), 46080) / 46080), 2);
    EXPECT_EQ(locatorCosineTable[360], 0);
    EXPECT_EQ(locatorCosineTable[361], 0);
}

TEST(KitLocatorAngles, NearestShiftRoundsHalvesAwayFromZero) {
    struct Case {
        int64_t v;
        int32_t n;
        int64_t r;
    };
    // Adding half and shifting would give 0 for -512, since (-512 + 512) >> 10 = 0; the expected
    // -1 rules that out. 4728 / 8 is exactly 591 and 5197 / 8 = 649.6 goes up to 650, the two
    // divisors used in the eye placement below.
    const Case cases[] = {{-512, 10, -1}, {512, 10, 1},    {-511, 10, 0},  {511, 10, 0},
                          {1536, 10, 2},  {-1536, 10, -2}, {4728, 3, 591}, {5197, 3, 650}};
    for (const Case& c : cases) EXPECT_EQ(nearestShift(c.v, c.n), c.r) << c.v;
}

TEST(KitLocatorPlacement, ShapeByPoseTurnsScalesAndMoves) {
    FaceFitState st{};
    st.sx = st.sy = 1 << 25;  // one pixel per model unit
    st.tx = 1000 * 1024;
    st.ty = 2000 * 1024;
    st.modelPoints[0] = 4096;  // point 0 at (4096, 0)
    st.modelPoints[3] = -320;  // point 1 at (0, -320); placement resolves 32 model units
    st.modelPoints[48] = 10, st.modelPoints[49] = 20;  // points 24 and 26: 25 lies between
    st.modelPoints[52] = 31, st.modelPoints[53] = 40;
    placeShapeByPose(&st);
    EXPECT_EQ(st.fittedPoints[0], (1000 + 4096) * 1024);
    EXPECT_EQ(st.fittedPoints[1], 2000 * 1024);
    EXPECT_EQ(st.fittedPoints[3], (2000 - 320) * 1024);
    // Point 25 has model coordinates of 0 here, so placed like the others it would land on the
    // position itself. It must be the middle of the placed points 24 and 26, rounded down by the
    // shift.
    EXPECT_EQ(st.fittedPoints[50], (st.fittedPoints[48] + st.fittedPoints[52]) >> 1);
    EXPECT_EQ(st.fittedPoints[51], (st.fittedPoints[49] + st.fittedPoints[53]) >> 1);
    // A quarter turn takes +x to +y; negative angles are reduced into the turn first.
    for (int32_t angle : {11520, 11520 - 46080}) {
        st.angle = angle;
        placeShapeByPose(&st);
        EXPECT_EQ(st.fittedPoints[0], 1000 * 1024) << angle;
        EXPECT_EQ(st.fittedPoints[1], (2000 + 4096) * 1024) << angle;
    }
    // Half the scale halves the offsets from the position.
    st.angle = 0;
    st.sx = 1 << 24;
    placeShapeByPose(&st);
    EXPECT_EQ(st.fittedPoints[0], (1000 + 2048) * 1024);
}

namespace {
// Makes a record with no locator behind it. fitState starts as null, so the first placeInitialPose
// allocates it from the given allocator and the caller has to free it. The box is centred on (100,
// 110) and gives the pose when an eye coordinate is 0.
LocatorFace eyeFace(RetouchAllocator* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    LocatorFace f{};
    f.allocator = a;
    f.input.size = 60;
    f.input.boxX = 50;
    f.input.boxY = 60;
    f.input.boxWidth = 100;
    f.input.boxHeight = 100;
    f.input.eye1X = x1, f.input.eye1Y = y1, f.input.eye2X = x2, f.input.eye2Y = y2;
    return f;
}
LevelModel96 neutralModel() {
    LevelModel96 m{};
    fillLevelModel96(&m);
    return m;
}
}  // namespace

TEST(KitLocatorPlacement, FromTheEyes) {
    CountingAllocator alloc;
    const LevelModel96 model = neutralModel();
    LocatorFace face = eyeFace(alloc.get(), 100, 100, 150, 100);
    ASSERT_EQ(placeInitialPose(&face, &model, 220, 0), 0);
    const FaceFitState* st = face.fitState;
    // angle 5 = fixedAtan2(0, 50), t = 50, v = (50 x 72942) >> 16 = 55, D = 591, De = 650;
    // at angle 5 the squared cosine is 1024 and the squared sine 0.
    EXPECT_EQ(st->angle, 5);
    EXPECT_EQ(face.input.roll, 0);
    EXPECT_EQ(st->sx, 50 * 4096 * 973 / 591);
    EXPECT_EQ(st->sy, 55 * 4096 * 968 / 650);
    // 250 x 512 is the mean of the two eye x values in 1/1024 pixel. 34560 - 5 is just short of
    // 270 degrees, where the cosine is slightly negative, so the second term takes a little off.
    EXPECT_EQ(st->tx, 250 * 512 + ((55 * tableCosine(34560 - 5)) >> 7));
    // 100 pixels for the eye line, then (55 x 65535) >> 7 = 28159, about 27.5 pixels or half the
    // eye-to-mouth distance, then 10 x 55 = 550 for the push down.
    EXPECT_EQ(st->ty, 200 * 512 + ((55 * 65535) >> 7) + 10 * 55);
    // The placement also writes to the input: the box width of 100 becomes 110, and later calls on
    // this record start from that.
    EXPECT_EQ(face.input.boxWidth, 220 * 50 / 100);
    EXPECT_EQ(std::memcmp(st->modelPoints, model.placementShape, sizeof(st->modelPoints)), 0);
    // With altPlacement the second scale factors.
    ASSERT_EQ(placeInitialPose(&face, &model, 220, 1), 0);
    EXPECT_EQ(face.fitState->sx, 50 * 4096 * 1018 / 591);
    EXPECT_EQ(face.fitState->sy, 55 * 4096 * 1000 / 650);
    // A mouth point gives the eye-to-mouth distance: 60 below the eye midpoint.
    face.input.mouthX = 125, face.input.mouthY = 160;
    ASSERT_EQ(placeInitialPose(&face, &model, 220, 0), 0);
    EXPECT_EQ(face.fitState->sy, 60 * 4096 * 968 / 650);
    // Rolled eyes: the roll of the eye line in whole degrees, -179..180.
    LocatorFace rolled = eyeFace(alloc.get(), 150, 100, 100, 110);
    ASSERT_EQ(placeInitialPose(&rolled, &model, 220, 0), 0);
    EXPECT_EQ(rolled.input.roll, 168);
    ASSERT_EQ(placeInitialPose(&rolled, &model, 220, 0), 0);
    rolled.input.eye2Y = 90;
    ASSERT_EQ(placeInitialPose(&rolled, &model, 220, 0), 0);
    // The eye vector (-50, -10) points to about 191.3 degrees. 191 is above 180, so a whole turn
    // comes off: 191 - 360 = -169.
    EXPECT_EQ(rolled.input.roll, (fixedAtan2(-10, -50) >> 7) - 360);
    EXPECT_EQ(rolled.input.roll, -169);
    kitFree(alloc.get(), face.fitState);
    kitFree(alloc.get(), rolled.fitState);
}

TEST(KitLocatorPlacement, CloseOrMissingEyesReport102) {
    CountingAllocator alloc;
    const LevelModel96 model = neutralModel();
    struct Case {
        int32_t x1, y1, x2, y2;
        bool fromBox;
    };
    // Both groups answer 102, so the status alone does not tell them apart. Eyes 20, 21 or 0
    // pixels apart are present but too close; one coordinate of 0 makes the eyes count as missing,
    // and the pose then comes from the box.
    const Case cases[] = {
        {100, 100, 120, 100, false}, {100, 100, 121, 100, false}, {100, 100, 100, 100, false},
        {0, 100, 150, 100, true},    {100, 0, 150, 100, true},    {100, 100, 0, 100, true},
        {100, 100, 150, 0, true},
    };
    for (const Case& c : cases) {
        LocatorFace face = eyeFace(alloc.get(), c.x1, c.y1, c.x2, c.y2);
        // The eye line overwrites this roll with 0, while the box placement turns it into the
        // angle, so the checks below see which way was taken.
        face.input.roll = -30;
        EXPECT_EQ(placeInitialPose(&face, &model, 220, 0), 102)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        const FaceFitState* st = face.fitState;
        if (c.fromBox) {
            // k = 220 x nearestShift(4728, 5) = 32560; u = ((100 x 100 / 220) x 73400) >> 16 = 50.
            EXPECT_EQ(st->angle, -30 * 128 + 46080);
            // The division comes first and drops the fraction: 9980000 / 32560 = 306, then x 1024.
            // Likewise 10130000 / 32560 = 311 in the next line.
            EXPECT_EQ(st->sx, (100 * 99800 / 32560) * 1024);
            EXPECT_EQ(st->sy, ((100 * 101300 / 32560) * 74056) >> 6);
            EXPECT_EQ(st->tx, 100 * 1024);
            EXPECT_EQ(st->ty, 110 * 1024 + 500);
            EXPECT_EQ(face.input.roll, -30) << "the box placement keeps the roll";
        } else {
            EXPECT_EQ(face.input.roll, 0);
        }
        kitFree(alloc.get(), face.fitState);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitLocatorPlacement, YawHintSelectsTheOtherFactorsAndMeasuresTheShape) {
    CountingAllocator alloc;
    const LevelModel96 model = neutralModel();
    // From the box: 73400 for the height and no extra push down.
    LocatorFace box = eyeFace(alloc.get(), 0, 0, 0, 0);
    box.yawHint = 5;
    ASSERT_EQ(placeInitialPose(&box, &model, 220, 0), 102);
    EXPECT_EQ(box.fitState->sy, ((100 * 101300 / 32560) * 73400) >> 6);
    EXPECT_EQ(box.fitState->ty, 110 * 1024);
    // From the eyes with altPlacement: 1018 and 990; the distances are measured on the shape,
    // whose eye and mouth distances are the model's within rounding.
    LocatorFace eyes = eyeFace(alloc.get(), 100, 100, 150, 100);
    eyes.yawHint = 5;
    ASSERT_EQ(placeInitialPose(&eyes, &model, 220, 1), 0);
    // A larger divisor gives a smaller result, so 593 makes the lower bound and 590 the upper one,
    // around the 591 of the model.
    EXPECT_GE(eyes.fitState->sx, 50 * 4096 * 1018 / 593);
    EXPECT_LE(eyes.fitState->sx, 50 * 4096 * 1018 / 590);
    EXPECT_GE(eyes.fitState->sy, 55 * 4096 * 990 / 652);
    EXPECT_LE(eyes.fitState->sy, 55 * 4096 * 990 / 648);
    EXPECT_EQ(eyes.fitState->ty, 200 * 512 + ((55 * 65535) >> 7)) << "no push down with a yaw hint";
    kitFree(alloc.get(), box.fitState);
    kitFree(alloc.get(), eyes.fitState);
}

TEST(KitLocatorPlacement, FitStateMadeOnceAndClearedEveryCall) {
    CountingAllocator alloc;
    const LevelModel96 model = neutralModel();
    LocatorFace face = eyeFace(alloc.get(), 100, 100, 150, 100);
    // Makes the first allocation fail; the 0 below switches that off. fitState must still be null
    // after the failure, so that the next call allocates again.
    alloc.failAt(1);
    EXPECT_EQ(placeInitialPose(&face, &model, 220, 0), -3);
    EXPECT_EQ(face.fitState, nullptr);
    alloc.failAt(0);
    ASSERT_EQ(placeInitialPose(&face, &model, 220, 0), 0);
    FaceFitState* st = face.fitState;
    // Marks of an earlier fit. The next call has to keep the allocation but clear its contents, or
    // a new face would inherit an old history.
    st->history[2][5] = 77;
    st->fitScore = 9;
    const int made = alloc.allocations();
    ASSERT_EQ(placeInitialPose(&face, &model, 220, 0), 0);
    EXPECT_EQ(face.fitState, st);
    EXPECT_EQ(alloc.allocations(), made);
    EXPECT_EQ(st->history[2][5], 0);
    EXPECT_EQ(st->fitScore, 0);
    kitFree(alloc.get(), st);
}

TEST(KitLocatorPlacement, ModelsWithoutUsableDistancesAreRefused) {
    CountingAllocator alloc;
    LevelModel96 model = neutralModel();
    model.modelEyeDistance = 3;  // nearestShift(3, 3) = 0 would divide by zero
    LocatorFace face = eyeFace(alloc.get(), 100, 100, 150, 100);
    EXPECT_EQ(placeInitialPose(&face, &model, 220, 0), -6);
    LocatorFace boxFace = eyeFace(alloc.get(), 0, 0, 0, 0);
    // 15 / 8 would still round to 2, but the box placement shifts by 5 and 15 / 32 rounds to 0, so
    // its limit is higher.
    model.modelEyeDistance = 15;  // nearestShift(15, 5) = 0
    EXPECT_EQ(placeInitialPose(&boxFace, &model, 220, 0), -6);
    model.modelEyeDistance = 4728;
    model.modelEyeMouthDistance = 3;
    EXPECT_EQ(placeInitialPose(&face, &model, 220, 0), -6);
    kitFree(alloc.get(), face.fitState);
    kitFree(alloc.get(), boxFace.fitState);
}

TEST(KitLocatorPlacement, PlacedNeutralShapeLandsOnTheFace) {
    CountingAllocator alloc;
    const LevelModel96 model = neutralModel();
    LocatorFace face = eyeFace(alloc.get(), 400, 300, 500, 300);
    ASSERT_EQ(placeInitialPose(&face, &model, 220, 0), 0);
    placeShapeByPose(face.fitState);
    const int32_t* p = face.fitState->fittedPoints;
    // Mean of one axis over a run of points, in pixels. Points 12 to 17 are the first eye, 18 to
    // 23 the second, 32 to 43 the mouth.
    auto meanOf = [&](int first, int count, int axis) {
        int64_t s = 0;
        for (int i = first; i < first + count; ++i) s += p[2 * i + axis];
        return double(s) / count / 1024;
    };
    // The placement scales are 0.973 and 0.968 of the eye line and eye-to-mouth distance.
    EXPECT_NEAR(meanOf(12, 6, 0), 400 + 100 * 0.0135, 3);
    EXPECT_NEAR(meanOf(18, 6, 0), 500 - 100 * 0.0135, 3);
    // The eye line sits a little low: the position is pushed down by 10/1024 of the eye-to-mouth
    // distance and the shape is scaled by 0.968 about a point below the eyes.
    EXPECT_NEAR(meanOf(12, 12, 1), 300, 5);
    EXPECT_NEAR(meanOf(32, 12, 1), 300 + 111 * 0.968, 4);
    EXPECT_GT(p[2 * 54 + 1], p[2 * 41 + 1]) << "chin below the mouth";
    kitFree(alloc.get(), face.fitState);
}

// The first three calls only fill the three history rows; smoothing shows from frame 3 on. From
// then x, which grows every frame, goes three quarters of the way to the new fit, while y, which
// turns back every frame, keeps its last reported value.
TEST(KitLocatorTracking, SteadyMotionFollowsByThreeQuartersJitterHoldsStill) {
    FaceFitState st{};
    int32_t previous[124];
    // Point 3's x moves right by 400 per frame; its y jitters up and down.
    auto frame = [&](int32_t k) {
        // previous has to be the shape last reported, smoothing included, so it is copied before
        // the new fit overwrites the points. Frame 4 therefore averages with 11100, not with the
        // fitted 11200.
        std::memcpy(previous, st.fittedPoints, sizeof(previous));
        for (int i = 0; i < 124; ++i) st.fittedPoints[i] = 5000 + i;
        st.fittedPoints[6] = 10000 + 400 * k;
        st.fittedPoints[7] = 20000 + (k % 2 ? 300 : -300);
        return smoothTrackedShape(&st, previous);
    };
    for (int32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(frame(k), 0);
        EXPECT_EQ(st.fittedPoints[6], 10000 + 400 * k) << "history not yet filled: fit reported unchanged";
    }
    EXPECT_EQ(st.history[0][3], 10000 + 800);
    EXPECT_EQ(st.history[2][3], 10000);
    EXPECT_EQ(st.history[0][62 + 3], 20000 - 300) << "y values follow the x block";
    ASSERT_EQ(frame(3), 0);
    // (33600 + 10800) / 4 = 11100, three quarters of the step from 10800 to 11200.
    EXPECT_EQ(st.fittedPoints[6], (3 * 11200 + 10800) >> 2);
    EXPECT_EQ(st.fittedPoints[7], 20000 - 300) << "a reversal keeps the previous value";
    EXPECT_EQ(st.fittedPoints[8], 5000 + 8) << "a still coordinate stays where it is";
    EXPECT_EQ(st.history[0][3], 11200) << "the history takes the fitted, not the smoothed values";
    ASSERT_EQ(frame(4), 0);
    EXPECT_EQ(st.fittedPoints[6], (3 * 11600 + ((3 * 11200 + 10800) >> 2)) >> 2);
    EXPECT_EQ(smoothTrackedShape(nullptr, previous), -4);
}
