/*
 * Checks how CropTransform keeps its angle within a turn, which flip flag a flip of the view
 * changes, and that its matrix mirrors before it rotates. The flags apply to the picture before
 * rotation, so at quarter turns the view's horizontal axis is the picture's vertical one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "documents/CropTransform.h"

namespace {

CropTransform at(float angle) {
    CropTransform t;
    t.rotate(angle);
    return t;
}

bool near(const QPointF& a, const QPointF& b) {
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

}  // namespace

// The remainder keeps the sign of the sum: 180 + 270 = 450 gives 90, while -300 - 90 = -390 gives
// -30, not 330.
TEST(CropTransformRotate, StaysInsideAFullTurn) {
    const struct {
        float start;
        float by;
        float expected;
    } cases[] = {
        {180.f, 270.f, 90.f}, {-300.f, -90.f, -30.f}, {270.f, 90.f, 0.f},   {0.f, -90.f, -90.f},
        {-270.f, -90.f, 0.f}, {0.f, 720.f, 0.f},      {90.f, 1000.f, 10.f},
    };
    for (const auto& c : cases) {
        CropTransform t = at(c.start);
        t.rotate(c.by);
        EXPECT_FLOAT_EQ(t.angle(), c.expected) << c.start << " + " << c.by;
    }
}

TEST(CropTransformFlip, FlagThatAViewFlipToggles) {
    const struct {
        float angle;
        bool horizontalFlipTogglesVertical;
    } cases[] = {
        {0.f, false},  {90.f, true},    {180.f, false}, {270.f, true},
        {-90.f, true}, {-180.f, false}, {10.f, false},
    };
    // Both directions are tried from a fresh transform, since a second flip would start from flags
    // already set.
    for (const auto& c : cases) {
        CropTransform h = at(c.angle);
        h.flipHorizontally();
        EXPECT_EQ(h.isFlippedVertically(), c.horizontalFlipTogglesVertical) << c.angle;
        EXPECT_EQ(h.isFlippedHorizontally(), !c.horizontalFlipTogglesVertical) << c.angle;
        CropTransform v = at(c.angle);
        v.flipVertically();
        EXPECT_EQ(v.isFlippedHorizontally(), c.horizontalFlipTogglesVertical) << c.angle;
        EXPECT_EQ(v.isFlippedVertically(), !c.horizontalFlipTogglesVertical) << c.angle;
    }
}

// A flip asked for in view terms mirrors what the view shows, at every quarter turn:
// the new transform is the old one followed by the view's mirror.
TEST(CropTransformFlip, MirrorsTheViewAtEveryQuarterTurn) {
    // Unequal, nonzero coordinates reveal a wrong axis or sign. At 90 degrees the point maps to
    // (-1, 3) and its horizontal mirror is (1, 3), which the vertical flag yields: (3, -1)
    // rotated.
    const QPointF probe(3.0, 1.0);
    for (const float angle : {0.f, 90.f, 180.f, 270.f, -90.f, -180.f, -270.f}) {
        for (const bool horizontal : {true, false}) {
            CropTransform t = at(angle);
            const QTransform before = t.toTransform();
            horizontal ? t.flipHorizontally() : t.flipVertically();
            const QTransform mirror =
                horizontal ? QTransform::fromScale(-1, 1) : QTransform::fromScale(1, -1);
            EXPECT_TRUE(near(t.toTransform().map(probe), mirror.map(before.map(probe))))
                << angle << (horizontal ? " horizontal" : " vertical");
        }
    }
}

TEST(CropTransformMatrix, MirrorsFirstThenRotates) {
    CropSettings s;
    s.flipHorizontal = true;
    s.angle = 90.0;
    const CropTransform t(s);
    EXPECT_TRUE(t.isFlippedHorizontally());
    EXPECT_FLOAT_EQ(t.angle(), 90.f);
    QTransform rotation;
    rotation.rotate(90.0);
    const QPointF p(2.0, 1.0);
    // The order shows: mirroring (2, 1) first and then turning gives (-1, -2), whereas turning
    // first would give (1, 2).
    EXPECT_TRUE(near(t.toTransform().map(p), rotation.map(QPointF(-2.0, 1.0))));
    EXPECT_TRUE(at(0.f).toTransform().isIdentity());
}
