/*
 * Pins the kit's integer helpers to fixed expected values, so a change in rounding, clamping or
 * table data shows up as a failing number. The lookup tables are checked first, by checksum and
 * then by formula, because later tests lean on them: the rotation test reads the step tables and
 * the angle search is compared with a plain scan of the degree table. The geometry tests fill
 * small records by hand and compare the scaled or validated result. The spline tests run in two
 * stages, preparing second derivatives and then evaluating with them, and use a counting allocator
 * to watch the work memory.
 */
#include "retouchkit/primitives.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "kit_test_support.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// Taking the array by reference lets N be deduced, so the whole table is summed, padding included.
// The plain sum misses two swapped entries; the weighted sum catches them, since positions count
// from 1 and even element 0 carries weight.
template <typename T, size_t N>
void checksum(const T (&table)[N], int64_t* sum, int64_t* weighted) {
    *sum = 0;
    *weighted = 0;
    for (size_t i = 0; i < N; ++i) {
        *sum += table[i];
        *weighted += int64_t(i + 1) * table[i];
    }
}

// Sums and position-weighted sums of the tables as the kit's reference lists them.
TEST(KitPrimitiveTables, ChecksumsOfTheCompiledInTables) {
    int64_t s, w;
    checksum(sqrtSeedTable, &s, &w);
    EXPECT_EQ(s, 43428);
    EXPECT_EQ(w, 6704546);
    checksum(cosStepTable, &s, &w);
    EXPECT_EQ(s, 65563);
    EXPECT_EQ(w, 2425819);
    checksum(sinStepTable, &s, &w);
    EXPECT_EQ(s, 26);
    EXPECT_EQ(w, -54035434);
    checksum(sinDegreeTable, &s, &w);
    EXPECT_EQ(s, 3787608);
    EXPECT_EQ(w, 221884067);
}

TEST(KitPrimitiveTables, KnownEntriesAndRelations) {
    // Each seed is the root in sixteenths, rounded down: for 2, 16 x 1.414 = 22.6 gives 22. The
    // largest, for 255, is 255.5 and becomes 255, so the table still fits in bytes.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(sqrtSeedTable[i], uint8_t(std::floor(16 * std::sqrt(double(i))))) << i;
    EXPECT_EQ(cosStepTable[19], -5711);  // one unit nearer zero than rounding gives
    EXPECT_EQ(cosStepTable[24], -32767);
    // 210 degrees, where the shifted cosine would be entry 24 with -32767. The two tables differ
    // by one unit here, so neither can be generated from the other without this exception.
    EXPECT_EQ(sinStepTable[42], -32768);  // the one sine entry that is not the shifted cosine
    // Sine is cosine shifted by 90 degrees, which is 18 steps of 5. Adding 72 keeps the index from
    // going negative: k = 0 reads cosine entry 54. Entry 72 repeats the full turn and reads 54 as
    // well.
    for (int k = 0; k <= 72; ++k)
        if (k != 42) {
            ASSERT_EQ(sinStepTable[k], cosStepTable[(k - 18 + 72) % 72]) << k;
        }
    for (int k = 73; k < 80; ++k) {
        EXPECT_EQ(cosStepTable[k], 0);
        EXPECT_EQ(sinStepTable[k], 0);
    }
    // Entries are 16.16 fixed point, so 90 degrees is 65536, one more than 16 bits can hold.
    for (int k = 0; k <= 90; ++k)
        ASSERT_EQ(sinDegreeTable[k], int32_t(std::lround(65536.0 * std::sin(k * M_PI / 180.0)))) << k;
    EXPECT_EQ(sinDegreeTable[91], 0);
}

// Adding half and shifting would send -512 to 0; the expected -1 needs the sign handled
// separately. INT32_MAX must round up to 2097152, although adding the half of 512 to it no longer
// fits in 32 bits.
TEST(KitRoundShift, HalvesAwayFromZero) {
    const struct {
        int32_t v, r10, r16;
    } cases[] = {
        {512, 1, 0},
        {511, 0, 0},
        {-512, -1, 0},
        {-511, 0, 0},
        {1536, 2, 0},
        {-1536, -2, 0},
        {32768, 32, 1},
        {32767, 32, 0},
        {-32768, -32, -1},
        {-32767, -32, 0},
        {INT32_MIN, -2097152, -32768},
        {INT32_MAX, 2097152, 32768},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundShift10(c.v), c.r10) << c.v;
        EXPECT_EQ(roundShift16(c.v), c.r16) << c.v;
    }
    // The 64-bit form must keep values beyond 32 bits intact and round the same way: -98304 is
    // -1.5 and goes to -2.
    EXPECT_EQ(roundShift16(int64_t(3) << 40), int64_t(3) << 24);
    EXPECT_EQ(roundShift16(int64_t(-98304)), -2);
}

// Results are rounded down, and 0xFFFE0001 is 65535 squared, the largest square that fits.
// Everything above it, up to 0xFFFFFFFF, still gives 65535.
TEST(KitTableIntegerSqrt, EdgeValuesAndEverySquare) {
    const struct {
        uint32_t x, r;
    } cases[] = {
        {0, 0},
        {1, 1},
        {255, 15},
        {256, 16},
        {1023, 31},
        {1024, 32},
        {65535, 255},
        {65536, 256},
        {0xFFFE0000u, 65534},
        {0xFFFE0001u, 65535},
        {0xFFFFFFFFu, 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(tableIntegerSqrt(c.x), c.r) << c.x;
    // The root changes only at a square, so the two values around each square are where an error
    // of one would appear. The loop starts at 1 because 0 - 1 would wrap, and ends at 65535
    // because 65536 squared wraps to 0.
    for (uint32_t k = 1; k <= 65535; ++k) {
        ASSERT_EQ(tableIntegerSqrt(k * k), k) << k;
        ASSERT_EQ(tableIntegerSqrt(k * k - 1), k - 1) << k;
    }
}

// Zero has no set bit and yields -1, so a caller must not shift by the result without checking it.
// For 6, binary 110, the answer is 2.
TEST(KitHighestSetBit, Values) {
    const struct {
        uint32_t x;
        int32_t r;
    } cases[] = {{0, -1}, {1, 0}, {2, 1}, {6, 2}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
    for (const auto& c : cases) EXPECT_EQ(highestSetBit(c.x), c.r) << c.x;
}

// Expected points follow from index ((362 - angle) mod 360) / 5. The extra 2 turns the truncating
// division into rounding, so -2 to 2 all land on step 0, while 3 gives 359 / 5 = 71. Positive
// angles turn counter-clockwise on screen, where y grows downward.
TEST(KitRotatePointAbout, FiveDegreeSteps) {
    const KitPoint centre = {200, 300};
    const KitPoint right = {300, 300};
    const struct {
        int32_t angle;
        KitPoint expect;
    } cases[] = {
        {0, {300, 300}},     {2, {300, 300}},   {-2, {300, 300}},
        {90, {200, 200}},                        // 100 pixels above (index 54: cos 0, sin -65536)
        {-90, {200, 400}},                       // 100 pixels below
        {180, {100, 300}},   {3, {300, 291}},    // index 71: -5 degrees; 100 x sin 5 = 8.7
        {-3, {300, 309}},    {363, {300, 291}},  // beyond a turn: the same step as 3 (the table is never
                                                 // left)
        {-1000, {250, 213}},
    };
    for (const auto& c : cases) {
        KitPoint out;
        rotatePointAbout(&right, &centre, &out, c.angle);
        if (c.angle == -1000) {
            // 362 + 1000 = 1362 -> 282 degrees -> index 56 (280 degrees).
            EXPECT_EQ(out.x, 200 + roundShift16(cosStepTable[56] * 100));
            EXPECT_EQ(out.y, 300 + roundShift16(sinStepTable[56] * 100));
            continue;
        }
        EXPECT_EQ(out.x, c.expect.x) << c.angle;
        EXPECT_EQ(out.y, c.expect.y) << c.angle;
    }
}

// The sine of 1 degree is 1144, so the border between 0 and 1 lies at 572: 571 stays at 0 and 573
// goes to 1.
TEST(KitNearestAngleIndex, NearestWholeDegreeWithTiesUpward) {
    const struct {
        int32_t v, r;
    } cases[] = {{0, 0}, {65536, 90}, {65535, 90}, {32768, 30}, {1144, 1}, {571, 0}, {573, 1}};
    for (const auto& c : cases) EXPECT_EQ(nearestAngleIndex(c.v), c.r) << c.v;
    // Every input against the plain nearest entry (ties to the higher degree).
    for (int32_t v = 0; v <= 65536; ++v) {
        // Because k climbs and the comparison is <=, an equal distance replaces the earlier
        // choice. At 572 both neighbours are 572 away and the result is 1.
        int best = 0;
        for (int k = 1; k <= 90; ++k)
            if (std::abs(sinDegreeTable[k] - v) <= std::abs(sinDegreeTable[best] - v)) best = k;
        ASSERT_EQ(nearestAngleIndex(v), best) << v;
    }
}

// Angles run from the centre of a to the centre of b and are positive downward, the opposite sense
// to rotatePointAbout. Straight left is 180, not -180. An offset of (-10, -10) has length 14.14,
// reported as 14.
TEST(KitEyeBoxAngleDistance, DirectionsAndDistance) {
    const KitRect a = {100, 100, 20, 20};  // centre (110, 110)
    const struct {
        KitRect b;
        int32_t angle, distance;
    } cases[] = {
        {{110, 100, 20, 20}, 0, 10},   // right
        {{100, 110, 20, 20}, 90, 10},  // below
        {{90, 100, 20, 20}, 180, 10},  // left
        {{100, 90, 20, 20}, -90, 10},  // above
        {{90, 90, 20, 20}, -135, 14},  // up and left
        {{103, 104, 20, 20}, 53, 5},   // (3, 4)
        {{100, 100, 20, 20}, 7, 0},    // same centre: fallback
        {{130, 130, 0, 20}, 7, 0},     // empty box: fallback
    };
    for (const auto& c : cases) {
        // Values no case expects, so an output left unwritten fails, including in the two fallback
        // rows where the passed 7 and a distance of 0 must be stored.
        int32_t angle = -999, distance = -999;
        eyeBoxAngleDistance(&a, &c.b, 7, &angle, &distance);
        EXPECT_EQ(angle, c.angle) << c.b.x << "," << c.b.y;
        EXPECT_EQ(distance, c.distance) << c.b.x << "," << c.b.y;
    }
}

// Corners are carried as offsets from the source anchor, scaled by the ratio of reference sizes
// and added to the target's anchor. With equal sizes only the anchor moves: 10 - 50 + 55 = 15. The
// caller must fill the target's reference size and anchor first.
TEST(KitRescaleRegionRecord, CarriesAQuadToAnotherReferenceBox) {
    AnchoredQuad src = {30, 40, 100, 120, 50, 60, {{10, 20}, {90, 20}, {90, 100}, {10, 100}}, 1, 77};
    AnchoredQuad dst{};
    dst.refWidth = 100;
    dst.refHeight = 120;
    dst.anchorX = 55;
    dst.anchorY = 58;
    rescaleRegionRecord(&src, &dst);
    EXPECT_EQ(dst.sizeX, 30);
    EXPECT_EQ(dst.sizeY, 40);
    EXPECT_EQ(dst.corners[0].x, 15);
    EXPECT_EQ(dst.corners[0].y, 18);
    EXPECT_EQ(dst.corners[2].x, 95);
    EXPECT_EQ(dst.corners[2].y, 98);
    EXPECT_EQ(dst.valid, 1);
    EXPECT_EQ(dst.extra, 77);
    EXPECT_EQ(dst.refWidth, 100);  // inputs stay as the caller set them

    // A zero anchor leaves the bare scaled offsets visible, with x doubled (200 / 100) and y
    // halved (60 / 120).
    AnchoredQuad twice{};
    twice.refWidth = 200;
    twice.refHeight = 60;
    rescaleRegionRecord(&src, &twice);
    EXPECT_EQ(twice.sizeX, 60);
    EXPECT_EQ(twice.sizeY, 20);
    EXPECT_EQ(twice.corners[1].x, 80);   // (90 - 50) x 2
    EXPECT_EQ(twice.corners[1].y, -20);  // (20 - 60) / 2

    // A source without a reference box cannot be carried over (no division by zero).
    AnchoredQuad empty{};
    // Marked valid on purpose, so the cleared flag below must come from the zero reference size.
    // The corners then collapse onto the target's anchor.
    empty.valid = 1;
    AnchoredQuad out{};
    out.refWidth = 10;
    out.refHeight = 10;
    out.anchorX = 4;
    out.anchorY = 5;
    rescaleRegionRecord(&empty, &out);
    EXPECT_EQ(out.valid, 0);
    EXPECT_EQ(out.corners[3].x, 4);
    EXPECT_EQ(out.corners[3].y, 5);
}

// Factors are in 1/1024 units, so 512 halves x and width while 2048 doubles y and height.
TEST(KitScaleFaceEntry, ScalesBoxesAndKeepsTheRest) {
    KitPoint landmarks[2] = {};
    RetouchFaceEntry src{};
    src.size = 104;
    src.faceId = 3;
    src.faceRect = {100, 200, 300, 400};
    src.rollAngle = -12;
    src.yawCode = 45;
    src.eyeBox0 = {10, 20, 30, 40};
    src.eyeBox1 = {-10, -20, 31, 41};
    src.thirdRect = {1, 2, 3, 4};
    src.landmarks = landmarks;
    // The count exceeds the two-element array, so the test holds only if the pointer and count are
    // copied without reading the points.
    src.landmarkCount = 250;
    src.extraPoint = {5, 6};
    RetouchFaceEntry dst;
    // A recognisable fill shows which fields the call leaves alone, as extraPoint.x does below.
    std::memset(&dst, 0x11, sizeof dst);
    scaleFaceEntry(&src, &dst, 512, 2048);
    EXPECT_EQ(dst.size, 104);
    EXPECT_EQ(dst.faceId, 3);
    EXPECT_EQ(dst.rollAngle, -12);
    EXPECT_EQ(dst.yawCode, 45);
    EXPECT_EQ(dst.landmarks, landmarks);
    EXPECT_EQ(dst.landmarkCount, 250);
    EXPECT_EQ(dst.extraPoint.y, 6);
    EXPECT_EQ(dst.extraPoint.x, 0x11111111);  // not part of the copy
    const KitRect faceRect = {50, 400, 150, 800}, eye0 = {5, 40, 15, 80}, eye1 = {-5, -40, 16, 82},
                  third = {1, 4, 2, 8};
    EXPECT_EQ(std::memcmp(&dst.faceRect, &faceRect, 16), 0);
    EXPECT_EQ(std::memcmp(&dst.eyeBox0, &eye0, 16), 0);
    EXPECT_EQ(std::memcmp(&dst.eyeBox1, &eye1, 16), 0);  // -5 and 15.5 -> 16 round away from zero
    EXPECT_EQ(std::memcmp(&dst.thirdRect, &third, 16), 0);
}

// The main box must lie inside the 100 x 80 image. A non-empty a or b must also lie inside and
// overlap or touch main; an empty one is ignored. Edges are exclusive, so x 94 with width 6 just
// fits.
TEST(KitCheckRegionsInImage, Cases) {
    const KitRect empty = {0, 0, 0, 0};
    const struct {
        KitRect main, a, b;
        int32_t expect;
    } cases[] = {
        {{10, 10, 50, 50}, {20, 20, 10, 10}, {30, 30, 5, 5}, 1},
        {{10, 10, 50, 50}, {20, 20, 10, 10}, {0, 0, 0, 5}, 1},  // empty b
        {{10, 10, 50, 50}, {60, 10, 10, 10}, empty, 1},         // a touches main along an edge
        {{10, 10, 50, 50}, {61, 10, 10, 10}, empty, 0},         // a one pixel apart
        {{10, 10, 50, 50}, {95, 10, 6, 10}, empty, 0},          // x + width one past the image
        {{10, 10, 50, 50}, {94, 10, 6, 10}, empty, 0},          // inside but apart from main
        {{0, 0, 100, 80}, {94, 10, 6, 10}, empty, 1},
        {{0, 0, 100, 80}, {0, 0, 0, 0}, {94, 75, 6, 6}, 0},  // b past the bottom
        {{0, 0, 101, 80}, empty, empty, 0},                  // main wider than the image
        {{-1, 0, 10, 10}, empty, empty, 0},
        {{0, 0, 0, 0}, empty, empty, 1},  // an empty main passes
        {{10, 10, 50, 50}, {-1, 10, 5, 5}, empty, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkRegionsInImage(&c.main, &c.a, &c.b, 100, 80), c.expect)
            << c.main.x << " " << c.a.x << "," << c.a.y << " " << c.b.x;
    EXPECT_EQ(checkRegionsInImage(nullptr, &empty, &empty, 100, 80), 0);
}

// One usable plane in any position is enough, but it needs a non-zero stride as well as data, and
// the descriptor needs a format and a height.
TEST(KitImageHasPlanes, Cases) {
    uint8_t px[4];
    const ImageDescriptor good = {kFmtGrey, 2, 2, 0, {{2, 0, px}, {}, {}, {}}};
    ImageDescriptor thirdPlaneOnly = {kFmtGrey, 2, 2, 0, {{}, {}, {2, 0, px}, {}}};
    ImageDescriptor noStride = good, noFormat = good, noHeight = good;
    noStride.planes[0].stride = 0;
    noFormat.format = 0;
    noHeight.height = 0;
    EXPECT_EQ(imageHasPlanes(&good), 1);
    EXPECT_EQ(imageHasPlanes(&thirdPlaneOnly), 1);
    EXPECT_EQ(imageHasPlanes(&noStride), 0);
    EXPECT_EQ(imageHasPlanes(&noFormat), 0);
    EXPECT_EQ(imageHasPlanes(&noHeight), 0);
    EXPECT_EQ(imageHasPlanes(nullptr), 0);
}

// Knots count from 1, so the arrays hold one element more than the count passed in.
TEST(KitCubicSpline, EvenKnotsAreClampedAndKnotsAreReproduced) {
    CountingAllocator alloc;
    // Knots 1..5 (element 0 unused), 16.16 values.
    const int64_t xs[6] = {0, 0, 10, 20, 30, 40};
    const int64_t ys[6] = {0, 0, 100, 50, 80, 60};
    int64_t y2[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(prepareCubicSpline(alloc.get(), xs, ys, 5, y2), kKitOk);
    EXPECT_EQ(y2[0], -1);  // element 0 is never written
    for (int i = 1; i <= 5; ++i) {
        EXPECT_GE(y2[i], -7208) << i;
        EXPECT_LE(y2[i], 7209) << i;
    }
    for (int i = 1; i <= 5; ++i) {
        // At a knot the answer must be the knot's own value exactly, whatever the second
        // derivatives are. The odd start value exposes an output that was not written.
        int64_t out = -12345;
        evalCubicSpline(xs, ys, y2, 5, xs[i], &out);
        EXPECT_EQ(out, ys[i]) << i;
    }
    // Halfway between 100 and 50, the curve must stay strictly between its neighbours.
    int64_t mid = -12345;
    evalCubicSpline(xs, ys, y2, 5, 15, &mid);
    EXPECT_GT(mid, 50);
    EXPECT_LT(mid, 100);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(KitCubicSpline, FirstForwardFactorOfEvenKnotsIsClamped) {
    CountingAllocator alloc;
    // Even knots on a straight line: the forward factor -0.25 (-16384) is clamped to -7208,
    // the steep end slope clamps the last value to -7208, and the back-substitution gives
    // (-7208 x -7208) >> 16 = 792 (it would be 1802 without the first clamp).
    const int64_t xs[4] = {0, 1, 2, 3};
    const int64_t ys[4] = {0, 0, 1000, 2000};
    int64_t y2[4] = {};
    ASSERT_EQ(prepareCubicSpline(alloc.get(), xs, ys, 3, y2), kKitOk);
    EXPECT_EQ(y2[3], -7208);
    EXPECT_EQ(y2[2], 792);
    EXPECT_EQ(y2[1], 0);
}

TEST(KitCubicSpline, FailuresWriteNothing) {
    CountingAllocator alloc;
    const int64_t xs[4] = {0, 0, 5, 5};  // not strictly increasing
    const int64_t good[4] = {0, 0, 5, 9};
    const int64_t ys[4] = {0, 1, 2, 3};
    int64_t y2[4] = {9, 9, 9, 9};
    EXPECT_EQ(prepareCubicSpline(alloc.get(), xs, ys, 3, y2), kKitBadArgument);
    EXPECT_EQ(prepareCubicSpline(alloc.get(), good, ys, 1, y2), kKitBadArgument);
    // The knots are valid this time, so the refused work memory is the only cause of failure, and
    // y2 must still hold its 9s.
    alloc.failAt(1);
    EXPECT_EQ(prepareCubicSpline(alloc.get(), good, ys, 3, y2), kKitNoMemory);
    for (int64_t v : y2) EXPECT_EQ(v, 9);
    int64_t out = 42;
    // Knots 2 and 3 are both at 5, so the interval has no width to divide by and the output keeps
    // its old value.
    evalCubicSpline(xs, ys, y2, 3, 5, &out);  // zero-length interval
    EXPECT_EQ(out, 42);
}

}  // namespace
