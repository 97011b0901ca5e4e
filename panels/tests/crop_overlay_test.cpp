// The crop overlay over a real image area showing a real photo: where it puts the
// image, the four drags, wheel scaling, ratio changes, and pictures of its guides.
#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>
#include <cmath>
#include <memory>

#include "GuiTestSupport.h"
#include "panels/CropOverlay.h"
#include "view_test_support.h"
#include "views/ImageArea.h"

namespace {

// The folder comes from the VM_SOURCE_DIR environment variable. If it is unset the path starts at
// the root, the image loads as null, and the fixture's constructor reports that.
QString fixturePhoto(const char* name) {
    return QString::fromLocal8Bit(qgetenv("VM_SOURCE_DIR")) + QStringLiteral("/platform/core/tests/data/") +
           QLatin1String(name);
}

// Mouse events take whole pixels, so a converted point can be up to half a pixel off on each axis.
// Tests either build their expected value from the rounded point or allow some slack.
QPoint at(const QPointF& p) {
    return p.toPoint();
}

void expectRectNear(const QRectF& actual, const QRectF& expected, double slack = 1e-6) {
    EXPECT_NEAR(actual.left(), expected.left(), slack);
    EXPECT_NEAR(actual.top(), expected.top(), slack);
    EXPECT_NEAR(actual.right(), expected.right(), slack);
    EXPECT_NEAR(actual.bottom(), expected.bottom(), slack);
}

// rocket.jpg (640 x 427) shown fitted in a 700 x 500 image area, the overlay on it.
struct OverlayOnPhoto : ::testing::Test {
    OverlayOnPhoto() : doc(QSize(640, 427), QSize(640, 427)) {
        const QImage photo(fixturePhoto("rocket.jpg"));
        // A fatal assertion cannot be used in a constructor, so this one records the failure and
        // lets the setup run on.
        EXPECT_FALSE(photo.isNull());
        // Each of the four renderings gets the same photo, so it does not matter which of them the
        // area chooses to draw.
        for (int bit : {1, 2, 4, 8}) doc.platform.setRendering(bit, photo);
        doc.deliver(LowResOriginal | LowResCorrected);
        // Loaded: the area's busy spinner is off and the area takes input.
        doc.image->setLoadStatus(Loaded);
        area.resize(700, 500);
        area.setVmrImage(doc.image);
        area.show();
        area.setZoomMode(AbstractImageArea::ZoomFit);
        QCoreApplication::processEvents();
        // The area is sized, shown and fitted before the overlay is created on it. The overlay is
        // a child of the area, which deletes it.
        overlay = new CropOverlay(&area);
        overlay->show();
        overlay->setMaxCropSize(QSizeF(640, 427));
        // Taken once for the 700 x 500 area; a test that resizes the area must not rely on it
        // afterwards.
        image = overlay->imageRect();
    }
    // Pixels of the overlay for a unit rectangle of the image.
    QRectF pixels(const QRectF& unit) const {
        return QRectF(image.x() + unit.x() * image.width(), image.y() + unit.y() * image.height(),
                      unit.width() * image.width(), unit.height() * image.height());
    }
    // Runs a whole gesture in one go. A test that must look at the rectangle between press and
    // release calls the three steps itself.
    void drag(QPoint from, QPoint to) {
        guitest::mousePress(overlay, from);
        guitest::mouseDrag(overlay, to);
        guitest::mouseRelease(overlay, to);
    }

    // Declared before the area so that it outlives the widget that shows its image.
    viewtest::TestDocument doc;
    ImageArea area;
    CropOverlay* overlay = nullptr;
    QRectF image;
};

TEST_F(OverlayOnPhoto, ImageRectangleIsThePhotoFittedIntoTheAreaLessFivePixelsAndCentred) {
    EXPECT_EQ(overlay->size(), area.size());
    // 695 / 640 is about 1.086 and 495 / 427 about 1.159, so the width limits the scale: the photo
    // becomes 695 x 463.7, with its left edge at 2.5 and its top at about 18.2.
    const QSizeF fitted = QSizeF(640, 427).scaled(QSizeF(695, 495), Qt::KeepAspectRatio);
    EXPECT_NEAR(image.width(), fitted.width(), 1e-9);
    EXPECT_NEAR(image.height(), fitted.height(), 1e-9);
    EXPECT_NEAR(image.center().x(), 350.0, 1e-9);
    EXPECT_NEAR(image.center().y(), 250.0, 1e-9);

    // The area draws the photo exactly there: find its edges in the area's own picture.
    overlay->hide();
    const QImage shot = area.grab().toImage();
    // Inside the view's frame lines.
    const QRgb background = shot.pixel(3, 3);
    // The bounds start inside out, so the first pixel that differs from the background sets all
    // four.
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    for (int y = 3; y < shot.height() - 3; ++y)
        for (int x = 3; x < shot.width() - 3; ++x)
            if (shot.pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_NEAR(left, image.left(), 2.0);
    // right is the index of the last photo pixel, while the rectangle's right edge lies just after
    // it, hence the added one.
    EXPECT_NEAR(right + 1, image.right(), 2.0);
    EXPECT_NEAR(top, image.top(), 2.0);
    EXPECT_NEAR(bottom + 1, image.bottom(), 2.0);
}

TEST_F(OverlayOnPhoto, FreePressFarOutsideDrawsANewRectangleByItsBottomRightCorner) {
    overlay->setCropRect(QRectF(0.5, 0.5, 0.3, 0.3));
    const QPoint press = at(image.topLeft() + QPointF(40, 30));
    const QPoint release = press + QPoint(120, 90);
    drag(press, release);
    // Both ends are whole pixels, so the new rectangle must match them closely; nothing of the old
    // one may remain.
    expectRectNear(overlay->cropRectPixels(), QRectF(QPointF(press), QPointF(release)));
}

TEST_F(OverlayOnPhoto, LockedPressFarOutsideSeedsATenthPixelSquareThenFollowsTheDiagonals) {
    // A rectangle of 3 : 2 in pixels near the bottom right, its ratio locked.
    overlay->setCropRect(QRectF(0.6, 0.7, 1.5 * 0.2 * image.height() / image.width(), 0.2));
    // The width above was converted through the image's size, so the rectangle is already 1.5 in
    // pixels, about 139 x 93, and locking that ratio does not replace it.
    overlay->setAspectRatio(1.5);
    const QPoint press = at(image.topLeft() + QPointF(40, 30));
    guitest::mousePress(overlay, press);
    // The press alone makes the seed, which is square; the locked ratio takes effect with the
    // first move.
    EXPECT_NEAR(overlay->cropRectPixels().width(), 0.1, 1e-9);
    EXPECT_NEAR(overlay->cropRectPixels().height(), 0.1, 1e-9);
    const QPointF anchor = QPointF(press) + QPointF(0.1, 0.1);
    // The cursor off the diagonal: the corner lands on the nearer diagonal.
    guitest::mouseDrag(overlay, press + QPoint(200, 60));
    const QRectF r = overlay->cropRectPixels();
    EXPECT_NEAR(r.width() / r.height(), 1.5, 1e-9);
    // Drawn from the seed's far corner down and to the right, along the diagonal.
    EXPECT_NEAR(r.left(), anchor.x(), 1e-9);
    EXPECT_NEAR(r.top(), anchor.y(), 1e-9);
    // The cursor is 199.9 across and 59.9 down from the anchor. Following the height alone would
    // give a width of only about 90, so this bound shows that the horizontal distance counts too.
    EXPECT_GT(r.width(), 150.0);
    guitest::mouseRelease(overlay, press + QPoint(200, 60));
    EXPECT_NEAR(overlay->cropRectPixels().width() / overlay->cropRectPixels().height(), 1.5, 1e-9);
}

TEST_F(OverlayOnPhoto, MoveStopsAtTheImageBorder) {
    overlay->setCropRect(QRectF(0.3, 0.3, 0.4, 0.4));
    const QRectF before = overlay->cropRectPixels();
    // The drag overshoots both borders by far. The size must survive, so the rectangle is stopped
    // as a whole and not cut off at the border.
    drag(at(before.center()), at(before.center() + QPointF(1000, 1000)));
    const QRectF after = overlay->cropRectPixels();
    EXPECT_NEAR(after.width(), before.width(), 1e-9);
    EXPECT_NEAR(after.height(), before.height(), 1e-9);
    EXPECT_NEAR(after.right(), image.right(), 1e-9);
    EXPECT_NEAR(after.bottom(), image.bottom(), 1e-9);
}

TEST_F(OverlayOnPhoto, DraggingTheLeftSidePastTheRightTurnsTheRectangleOver) {
    overlay->setCropRect(QRectF(0.2, 0.2, 0.3, 0.5));
    const QRectF before = overlay->cropRectPixels();
    const QPoint press = at(QPointF(before.left(), before.center().y()));
    // The rectangle is 208.5 pixels wide, so the left side travels 268 and ends about 60 beyond
    // the right one. The old right side then becomes the new left.
    const QPoint release = press + QPoint(int(before.width()) + 60, 0);
    drag(press, release);
    const QRectF after = overlay->cropRectPixels();
    EXPECT_NEAR(after.left(), before.right(), 1.0);
    EXPECT_NEAR(after.right(), release.x(), 1.0);
    EXPECT_NEAR(after.top(), before.top(), 1e-9);
    EXPECT_NEAR(after.bottom(), before.bottom(), 1e-9);
}

// A rectangle narrower than 40 pixels: a press between its sides is in both side bands.
TEST_F(OverlayOnPhoto, InANarrowRectangleFreeDragMovesTheRightSideAspectDragTheLeft) {
    struct Case {
        const char* label;
        bool locked;
        bool rightMoves;
    };
    for (const Case& c : {Case{"free", false, true}, Case{"locked", true, false}}) {
        SCOPED_TRACE(c.label);
        // Unlocks first, so that a lock set in one round cannot affect the rectangle placed in the
        // next.
        overlay->setFreeAspect();
        const QRectF narrow(image.left() + 200, image.top() + 100, 30, 150);
        overlay->setCropRect(QRectF((narrow.x() - image.x()) / image.width(), (narrow.y() - image.y()) / image.height(),
                                    narrow.width() / image.width(), narrow.height() / image.height()));
        // Locks the rectangle's own ratio, 0.2, because a different one would make it fill the
        // image and no longer be narrow.
        if (c.locked) overlay->setAspectRatio(30.0 / 150.0);
        const QRectF before = overlay->cropRectPixels();
        const QPoint press = at(before.center());
        // The centre is 15 pixels from either side. Moving a side by 50 therefore widens the
        // rectangle to 80 if it is the right one, or carries it past the other if it is the left.
        drag(press, press + QPoint(50, 0));
        const QRectF after = overlay->cropRectPixels();
        if (c.rightMoves) {
            EXPECT_NEAR(after.left(), before.left(), 1e-9);
            EXPECT_NEAR(after.right(), before.right() + 50, 1.0);
        } else {
            // The left side was taken; it crossed the anchored right side.
            EXPECT_NEAR(after.left(), before.right(), 1e-6);
            EXPECT_NEAR(after.width() / after.height(), 30.0 / 150.0, 1e-9);
        }
    }
}

TEST_F(OverlayOnPhoto, OneWheelNotchScalesAboutTheCursorAndNothingOutsideTheRectangle) {
    overlay->setCropRect(QRectF(0.3, 0.3, 0.3, 0.3));
    const QRectF before = overlay->cropRectPixels();
    // The cursor is off the centre, so scaling about the rectangle's own centre would fail the
    // check.
    const QPoint cursor = at(before.center() + QPointF(10, -5));
    guitest::wheel(overlay, cursor, 120);
    // One notch of 120 gives a factor of about 1.077, so the 208.5-pixel width grows to about
    // 224.6. The point under the cursor stays put and each corner moves away from it by that
    // factor.
    const double f = 1.0 + 120.0 / 1553.28;
    const QPointF p(cursor);
    expectRectNear(overlay->cropRectPixels(),
                   QRectF(p + (before.topLeft() - p) * f, p + (before.bottomRight() - p) * f), 1e-6);

    const QRectF grown = overlay->cropRectPixels();
    guitest::wheel(overlay, at(image.topLeft() + QPointF(3, 3)), 120);
    expectRectNear(overlay->cropRectPixels(), grown);
    // The area under the overlay never hears of it.
    EXPECT_EQ(area.zoomMode(), AbstractImageArea::ZoomFit);
}

TEST_F(OverlayOnPhoto, AWheelStepThatWouldLeaveTheImageIsRefused) {
    overlay->setCropRect(QRectF(0.0, 0.0, 1.0, 1.0));
    guitest::wheel(overlay, at(image.center()), 120);
    expectRectNear(overlay->cropRectPixels(), image);
}

TEST_F(OverlayOnPhoto, ItsOwnRatioKeepsTheRectangleAnotherFillsTheImage) {
    const QRectF own = pixels(QRectF(0.1, 0.2, 0.4, 0.3));
    overlay->setCropRect(QRectF(0.1, 0.2, 0.4, 0.3));
    // The ratio is measured in pixels, here about 2.0; the unit fractions alone would give 0.4 /
    // 0.3, about 1.33, and count as a different ratio.
    overlay->setAspectRatio(own.width() / own.height());
    expectRectNear(overlay->cropRectPixels(), own);

    overlay->setAspectRatio(1.0);
    const QRectF square = overlay->cropRectPixels();
    // The largest square is limited by the image's height, so its side is about 463.7 and it is
    // centred across the width.
    EXPECT_NEAR(square.width(), image.height(), 1e-9);
    EXPECT_NEAR(square.height(), image.height(), 1e-9);
    EXPECT_NEAR(square.center().x(), image.center().x(), 1e-9);

    overlay->resetCrop();
    expectRectNear(overlay->cropRect(), QRectF(0, 0, 1, 1));
    // Resetting brings back the whole image although that is not square, and still leaves the
    // ratio locked.
    EXPECT_TRUE(overlay->aspectLocked());
}

TEST_F(OverlayOnPhoto, ResizingTheAreaKeepsTheRectanglesPlaceOnTheImage) {
    overlay->setCropRect(QRectF(0.1, 0.2, 0.4, 0.3));
    area.resize(900, 420);
    overlay->repaint();
    EXPECT_EQ(overlay->size(), area.size());
    // Compared in unit coordinates, since the pixel position changes with the fitted image and the
    // fixture's image rectangle belongs to the old size.
    expectRectNear(overlay->cropRect(), QRectF(0.1, 0.2, 0.4, 0.3), 1e-9);
}

// A flat rectangle or a ratio of zero must not leave a locked ratio the drags divide by.
TEST_F(OverlayOnPhoto, AFlatRectangleKeepsTheLockedRatioUsable) {
    overlay->setAspectRatio(1.5);
    overlay->setCropRect(QRectF(0.2, 0.5, 0.4, 0.0));
    // A ratio of zero is refused, and neither it nor the flat rectangle set before it may replace
    // the 1.5.
    overlay->setAspectRatio(0.0);
    EXPECT_DOUBLE_EQ(overlay->aspectRatio(), 1.5);
    const QRectF flat = overlay->cropRectPixels();
    drag(at(QPointF(flat.left(), flat.top())), at(QPointF(flat.left() - 60, flat.top())));
    const QRectF r = overlay->cropRectPixels();
    EXPECT_TRUE(std::isfinite(r.width()) && std::isfinite(r.height()));
    EXPECT_TRUE(image.contains(r));
}

TEST(CropOverlayGrid, SpacingIsHalfTheResolutionAndNeverBelowOnePixel) {
    struct Case {
        int dpi;
        int spacing;
    };
    // Halving is in whole numbers: 3 gives 1 and 96 gives 48, while 0 and 1 would give 0 and are
    // raised to 1.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{96, 48}, Case{100, 50}}) {
        EXPECT_EQ(CropOverlay::gridSpacing(c.dpi), c.spacing) << c.dpi << " dpi";
    }
}

TEST_F(OverlayOnPhoto, GuidesArePaintedOverThePhoto) {
    overlay->setAspectRatio(1.5);
    // The rectangle is set after the ratio because a new ratio can make it fill the image.
    overlay->setCropRect(QRectF(0.15, 0.1, 0.6, 0.6));
    struct Case {
        int style;
        const char* file;
    };
    for (const Case& c : {Case{0, "crop-overlay-grid.png"}, Case{1, "crop-overlay-thirds.png"},
                          Case{2, "crop-overlay-golden-ratio.png"}, Case{3, "crop-overlay-golden-spiral.png"}}) {
        overlay->setGuideStyle(c.style);
        // Grabbing the area also paints its child overlay, so shading and guides are in the
        // picture.
        const QImage shot = area.grab().toImage();
        EXPECT_FALSE(guitest::grabToBuildTree(&area, QString::fromLatin1(c.file)).isEmpty());
        // Outside the rectangle the photo is shaded: darker than inside the same row.
        const QRectF r = overlay->cropRectPixels();
        // The sample lies 4 pixels inside the photo's left edge, well short of the rectangle,
        // which starts about 104 pixels in (0.15 x 695).
        const QColor shaded = shot.pixelColor(at(QPointF(image.left() + 4, r.center().y())));
        EXPECT_LT(shaded.lightness(), 140) << c.file;
        // The rectangle's border is the light grey line.
        bool border = false;
        // The top edge lies between pixels, at about 64.5, so rows 63 to 66 are searched and one
        // exact match in any of them is enough.
        for (int y = int(std::floor(r.top())) - 1; y <= int(std::ceil(r.top())) + 1; ++y)
            border = border || shot.pixel(int(r.center().x()) + 30, y) == qRgb(240, 240, 240);
        EXPECT_TRUE(border) << c.file;
    }
}

}  // namespace
