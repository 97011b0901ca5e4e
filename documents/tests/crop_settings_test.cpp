/*
 * Checks CropSettings with two tables: when two settings count as equal, and which clipped,
 * centre-based box toCropBox() makes of a rectangle given by its corner.
 */
#include <gtest/gtest.h>

#include <functional>

#include "documents/CropSettings.h"

TEST(CropSettingsEquality, FuzzyAngleAndRectangle) {
    // The angle rows fit a relative tolerance of one part in 1e12, as in qFuzzyCompare: at 45 it
    // allows about 4.5e-11, so 1e-13 passes and 1e-9 fails. Against zero it allows nothing, so
    // even 1e-300 differs.
    const struct {
        const char* what;
        std::function<void(CropSettings&, CropSettings&)> change;
        bool equal;
    } cases[] = {
        {"defaults", [](CropSettings&, CropSettings&) {}, true},
        {"angles 1e-13 apart at 45",
         [](CropSettings& a, CropSettings& b) { a.angle = 45.0, b.angle = 45.0 + 1e-13; }, true},
        {"angles 1e-9 apart at 45",
         [](CropSettings& a, CropSettings& b) { a.angle = 45.0, b.angle = 45.0 + 1e-9; }, false},
        {"0 against 1e-300", [](CropSettings&, CropSettings& b) { b.angle = 1e-300; }, false},
        {"crop switch", [](CropSettings&, CropSettings& b) { b.cropOn = true; }, false},
        {"vertical flip", [](CropSettings&, CropSettings& b) { b.flipVertical = true; }, false},
        {"rectangle x almost equal",
         [](CropSettings& a, CropSettings& b) { a.rect.setX(0.25), b.rect.setX(0.25 + 1e-15); }, true},
        {"rectangle height", [](CropSettings&, CropSettings& b) { b.rect.setHeight(0.5); }, false},
    };
    for (const auto& c : cases) {
        CropSettings a;
        CropSettings b;
        c.change(a, b);
        EXPECT_EQ(a == b, c.equal) << c.what;
        EXPECT_EQ(a != b, !c.equal) << c.what;
    }
}

// The rectangle is turned back about the centre (0.5, 0.5), replaced by its bounding box and
// clipped to 0..1. In the last row x 0.5..1.5 becomes y -0.5..0.5, clipped to 0..0.5: centre 0.25,
// height 0.5. At 45 degrees the unit square's bounding box is about 1.414 wide, so clipping gives
// back the full picture.
TEST(CropSettingsBox, Cases) {
    const struct {
        const char* what;
        CropSettings settings;
        CropGeometry expected;
    } cases[] = {
        {"crop off ignores everything",
         {false, true, true, 30.0, QRectF(0.1, 0.1, 0.2, 0.2)},
         {0, 0, 0.f, 0.5f, 0.5f, 1.f, 1.f}},
        {"no rotation keeps the rectangle",
         {true, true, false, 0.0, QRectF(0.1, 0.2, 0.4, 0.5)},
         {1, 0, 0.f, 0.3f, 0.45f, 0.4f, 0.5f}},
        // Turned back by -90 degrees (y pointing down): the left half becomes the bottom half.
        {"quarter turn swaps the sides",
         {true, false, true, 90.0, QRectF(0.0, 0.0, 0.5, 1.0)},
         {0, 1, 90.f, 0.5f, 0.75f, 1.f, 0.5f}},
        {"a rectangle reaching outside after rotation is clipped",
         {true, false, false, 45.0, QRectF(0, 0, 1, 1)},
         {0, 0, 45.f, 0.5f, 0.5f, 1.f, 1.f}},
        {"clipped on one side",
         {true, false, false, 90.0, QRectF(0.5, 0.0, 1.0, 1.0)},
         {0, 0, 90.f, 0.5f, 0.25f, 1.f, 0.5f}},
    };
    for (const auto& c : cases) {
        const CropGeometry g = c.settings.toCropBox();
        EXPECT_EQ(g.flipHorizontal, c.expected.flipHorizontal) << c.what;
        EXPECT_EQ(g.flipVertical, c.expected.flipVertical) << c.what;
        EXPECT_FLOAT_EQ(g.angle, c.expected.angle) << c.what;
        // Turning the corners leaves rounding errors, so the box gets a tolerance while the flips
        // must match exactly.
        EXPECT_NEAR(g.centerX, c.expected.centerX, 1e-6f) << c.what;
        EXPECT_NEAR(g.centerY, c.expected.centerY, 1e-6f) << c.what;
        EXPECT_NEAR(g.width, c.expected.width, 1e-6f) << c.what;
        EXPECT_NEAR(g.height, c.expected.height, 1e-6f) << c.what;
    }
}
