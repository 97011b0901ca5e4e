// The locator input of a detected face: scaling to the working copy, missing coordinates kept
// missing, the hints.
#include <gtest/gtest.h>

#include "locator/face_input.h"

using namespace vmrk;

// Checks two helpers that prepare the locator's input: one picks the longest side of the working
// copy, at most 1280 and without enlarging smaller images, the other moves a face record into that
// copy's coordinates with a single fixed-point factor. The test fills a face, converts it once and
// compares the result, then expects a refusal for a null face, a zero source side and a null
// output.
TEST(LocatorFaceInputFromFace, ScalesToTheWorkingCopy) {
    const struct {
        int32_t w, h, longest;
    } sides[] = {{6000, 4000, 1280}, {1280, 900, 1280}, {800, 1200, 1200}, {1281, 10, 1280}};
    for (const auto& s : sides) EXPECT_EQ(locatorWorkingLongest(s.w, s.h), s.longest) << s.w << "x" << s.h;

    VMR_FACE face{};
    face.id = 7;
    face.faceRect = {3000, 1500, 900, 901};
    face.leftEye = {3200, 1800};
    face.rightEye = {3600, 0};  // a missing coordinate
    face.mouthPoint = {3400, 2200};
    face.yawValue = -35;
    face.rollAngle = 12;
    LocatorFaceInput in{};
    ASSERT_EQ(locatorInputFromFace(&face, 6000, 1280, &in), 0);
    // v = 1280 x 1024 / 6000 = 218; c' = round(c x 218 / 1024).
    EXPECT_EQ(in.size, 60);
    EXPECT_EQ(in.boxX, 639);   // 3000 x 218 / 1024 = 638.7
    EXPECT_EQ(in.boxY, 319);   // 319.3
    EXPECT_EQ(in.boxWidth, 192);  // 191.6
    EXPECT_EQ(in.boxHeight, 192);
    // The factor is cut to 218 before use and that shows here: the exact ratio gives 3200 x 1280 /
    // 6000 = 682.7.
    EXPECT_EQ(in.eye1X, 681);  // 681.3
    EXPECT_EQ(in.eye1Y, 383);  // 383.2
    EXPECT_EQ(in.eye2X, 766);  // 766.4
    EXPECT_EQ(in.eye2Y, 0);
    EXPECT_EQ(in.mouthX, 724);  // 723.8
    EXPECT_EQ(in.mouthY, 468);  // 468.4
    EXPECT_EQ(in.faceId, 7);
    EXPECT_EQ(in.roll, 0);
    EXPECT_EQ(in.yawHint, -35);  // addFace clamps it
    EXPECT_EQ(in.pitchHint, 0);

    EXPECT_EQ(locatorInputFromFace(nullptr, 6000, 1280, &in), kKitBadArgument);
    EXPECT_EQ(locatorInputFromFace(&face, 0, 1280, &in), kKitBadArgument);
    EXPECT_EQ(locatorInputFromFace(&face, 6000, 1280, nullptr), kKitBadArgument);
}
