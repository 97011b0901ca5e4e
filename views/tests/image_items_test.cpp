// The graphics items of the views: pictures replaced by identity, the split divider's
// model, clips and handle, and the clipping warnings' pixel rules.
#include <gtest/gtest.h>

#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>

#include "GuiTestSupport.h"
#include "views/ClippingOverlays.h"
#include "views/ImageItem.h"
#include "views/ImagePointSelectionModel.h"
#include "views/SplitView.h"

namespace {

// Pins down the graphics items and their pixel functions: when an image item takes a new picture,
// how the divider model drives the two clippers and the slider, which pixels count as clipped, and
// when the point model announces a pick. Divider changes go through the model, and the tests read
// them back from the clip rectangles and the slider. Slider tests send mouse events through a real
// view and move the animation and timer by hand instead of waiting. Items handed to the split view
// stay with the caller, so the fixture deletes them itself, after the split view.
QImage flat(QSize size, QRgb colour, QImage::Format format = QImage::Format_RGB888) {
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// --- ImageItem ------------------------------------------------------------------

TEST(ImageItem, ReplacesThePictureOnlyForAnotherImage) {
    ImageItem item;
    EXPECT_TRUE(item.boundingRect().isEmpty());
    const QImage a = flat(QSize(8, 4), qRgb(10, 20, 30));
    item.setImage(a);
    // Three-byte renderings are held as 32-bit pixels, converted once on arrival.
    EXPECT_EQ(item.picture().format(), QImage::Format_RGB32);
    EXPECT_EQ(item.picture().pixel(3, 2), qRgb(10, 20, 30));
    // The cache key identifies the pixel data, so an unchanged key shows that the converted
    // picture was kept and not rebuilt with equal pixels.
    const qint64 held = item.picture().cacheKey();

    item.setImage(a);  // the same image again: nothing converted anew
    EXPECT_EQ(item.picture().cacheKey(), held);
    QImage sameData = a;  // a copy sharing the data has the same key
    item.setImage(sameData);
    EXPECT_EQ(item.picture().cacheKey(), held);

    const QImage b = flat(QSize(8, 4), qRgb(200, 0, 0));
    item.setImage(b);
    // The item remembers the key of the image it was given, not that of its converted picture;
    // only the former can be compared with the next image handed in.
    EXPECT_EQ(item.imageKey(), b.cacheKey());
    EXPECT_EQ(item.picture().pixel(0, 0), qRgb(200, 0, 0));

    // A null image clears the picture instead of being ignored.
    item.setImage(QImage());
    EXPECT_TRUE(item.picture().isNull());
}

TEST(ImageItem, SizeChangesOnlyBeyondTheFuzzyTolerance) {
    ImageItem item;
    item.setSize(QSizeF(100, 50));
    EXPECT_EQ(item.boundingRect(), QRectF(0, 0, 100, 50));
    // A relative difference of 1e-14 counts as unchanged, while 1e-9 further down is taken over.
    // This keeps rounding noise in computed sizes from disturbing the item.
    item.setSize(QSizeF(100 * (1 + 1e-14), 50));
    EXPECT_EQ(item.size(), QSizeF(100, 50));
    item.setSize(QSizeF(100 * (1 + 1e-9), 50));
    EXPECT_NE(item.size(), QSizeF(100, 50));
}

TEST(ImageItem, PaintsPictureThenWarningsThenMasksOverTheFullRectangle) {
    QGraphicsScene scene;
    // The scene owns the item once it is added, so the test does not delete it.
    auto* item = new ImageItem;
    scene.addItem(item);
    item->setSize(QSizeF(40, 20));
    item->setImage(flat(QSize(4, 2), qRgb(0, 0, 255)));  // a preview stretched over the full size
    QImage warning(QSize(4, 2), QImage::Format_ARGB32_Premultiplied);
    warning.fill(Qt::transparent);
    // The 4 by 2 warning is stretched over 40 by 20, so this one pixel covers the block from (0,
    // 0) to (9, 9), where (3, 3) is sampled.
    warning.setPixel(0, 0, qRgb(255, 0, 0));
    item->setClippingOverlays({warning});
    QImage mask(QSize(2, 1), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    // With only two pixels across, each covers 20 columns: this one paints the right half green
    // and the left half stays transparent.
    mask.setPixel(1, 0, qRgb(0, 255, 0));
    item->setMaskPreviews({mask});

    QImage out(40, 20, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    // Source and target rectangles are equal, so item coordinates can be used directly as pixel
    // positions below.
    scene.render(&painter, QRectF(0, 0, 40, 20), QRectF(0, 0, 40, 20));
    painter.end();
    EXPECT_EQ(out.pixel(3, 3), qRgb(255, 0, 0));    // warning over the picture
    EXPECT_EQ(out.pixel(35, 5), qRgb(0, 255, 0));   // mask over everything
    // Row 15 falls in the second, transparent row of the warning and column 5 in the transparent
    // half of the mask.
    EXPECT_EQ(out.pixel(5, 15), qRgb(0, 0, 255));   // the picture itself
}

// --- SplitViewModel ---------------------------------------------------------------

TEST(SplitViewModel, DividerKeepsItsRelativePlaceAndParksOnTheFirstRectangle) {
    SplitViewModel model;
    // Connected before the first rectangle, so that parking is counted too: the three changes are
    // to 9, 40 and 70.
    QSignalSpy pos(&model, &SplitViewModel::requestPosChange);
    model.setSplitRect(QRectF(10, 0, 100, 50));
    // One unit left of the edge at 10, hence 9.
    EXPECT_DOUBLE_EQ(model.splitterPos(), 9.0);  // parked left of the first rectangle
    model.setSplitterPos(40);                     // 30 from the left edge
    // The relative place is (40 - 10) / 100 = 0.3, and 10 + 0.3 * 200 gives 70.
    model.setSplitRect(QRectF(10, 0, 200, 50));
    EXPECT_DOUBLE_EQ(model.splitterPos(), 70.0);  // twice the distance
    EXPECT_EQ(pos.count(), 3);
}

TEST(SplitViewModel, ChangesWithinTheFuzzyToleranceEmitNothing) {
    SplitViewModel model;
    model.setSplitRect(QRectF(0, 0, 100, 100));
    model.setSplitterPos(50);
    // The spies come after the setup, so the changes that established the state are not counted.
    QSignalSpy pos(&model, &SplitViewModel::requestPosChange);
    QSignalSpy rect(&model, &SplitViewModel::requestRectChange);
    QSignalSpy zoom(&model, &SplitViewModel::requestZoomChange);
    QSignalSpy split(&model, &SplitViewModel::requestHasSplitChange);
    model.setSplitterPos(50 * (1 + 1e-13));
    model.setSplitRect(QRectF(0, 0, 100 * (1 + 1e-13), 100));
    // Never set before in this test, so silence here also shows that the model starts at a zoom of
    // 1, as the next line shows that it starts with a split.
    model.setZoom(1.0 + 1e-13);
    model.setHasSplit(true);
    // Counts cannot be negative, so a sum of zero means that none of the four signals fired.
    EXPECT_EQ(pos.count() + rect.count() + zoom.count() + split.count(), 0);
    model.setSplitterPos(50 * (1 + 1e-9));
    EXPECT_EQ(pos.count(), 1);
}

// --- SplitView --------------------------------------------------------------------

struct SplitFixture : ::testing::Test {
    // The items are handed over before the rectangle is set, so the first layout already has both
    // in their clippers.
    SplitFixture() {
        split = new SplitView;
        scene.addItem(split);
        left = new ImageItem;
        right = new ImageItem;
        split->setItems(left, right);
        split->setSplitRect(QRectF(0, 0, 200, 100));
    }
    // A graphics item deletes its children when it dies, so the split view has to release both
    // items first; the parent check confirms this before they are deleted here. It runs before the
    // scene is destroyed, and deleting the split view also takes it out of the scene.
    ~SplitFixture() override {
        // The items belong to whoever handed them over; the split view leaves them alone.
        delete split;
        EXPECT_EQ(left->parentItem(), nullptr);
        delete left;
        delete right;
    }
    QGraphicsScene scene;
    SplitView* split;
    ImageItem* left;
    ImageItem* right;
};

TEST_F(SplitFixture, FirstRectangleShowsTheCorrectedItemWithTheHandleAtTheEdge) {
    // The left edge is 0, so the parked place is -1, and the whole width goes to the right
    // clipper.
    EXPECT_DOUBLE_EQ(split->model()->splitterPos(), -1.0);
    EXPECT_TRUE(split->leftClipper()->rect().width() == 0.0);
    EXPECT_EQ(split->rightClipper()->rect(), QRectF(0, 0, 200, 100));
    // While parked, the line is hidden but the handle stays, as it is what the user clicks to
    // start the sweep.
    EXPECT_FALSE(split->slider()->line()->isVisible());
    EXPECT_TRUE(split->slider()->handle()->isVisible());
    EXPECT_DOUBLE_EQ(split->slider()->x(), -1.0);
}

TEST_F(SplitFixture, ClearingHasSplitGivesTheLeftItemEverything) {
    split->model()->setSplitterPos(60);
    // The divider splits the 200 wide rectangle without gap or overlap: 60 on the left and 140 on
    // the right.
    EXPECT_EQ(split->leftClipper()->rect(), QRectF(0, 0, 60, 100));
    EXPECT_EQ(split->rightClipper()->rect(), QRectF(60, 0, 140, 100));
    split->setHasSplit(false);
    EXPECT_EQ(split->leftClipper()->rect(), QRectF(0, 0, 200, 100));
    EXPECT_TRUE(split->rightClipper()->rect().isEmpty());
    EXPECT_FALSE(split->slider()->isVisible());
    // The position was kept while the split was off, so the divider returns to 60 and does not
    // park again.
    split->setHasSplit(true);
    EXPECT_EQ(split->leftClipper()->rect(), QRectF(0, 0, 60, 100));
    EXPECT_TRUE(split->slider()->isVisible());
}

TEST_F(SplitFixture, HandedItemsReplaceThePreviousOnesWithoutDeletingThem) {
    auto* other = new ImageItem;
    split->setItems(other, right);
    EXPECT_EQ(left->parentItem(), nullptr);
    // Released from the scene as well as from the clipper, so the caller again holds a free item.
    EXPECT_EQ(left->scene(), nullptr);
    EXPECT_EQ(other->parentItem(), split->leftClipper());
    // Puts the original back before the other is deleted, so the split view does not keep a
    // deleted item and the fixture tears down its own pair.
    split->setItems(left, right);
    delete other;
}

TEST_F(SplitFixture, HandleIsDrawnFromTheResourceAtTwentyViewPixels) {
    const QImage handle = split->slider()->handle()->pixmap().toImage();
    ASSERT_EQ(handle.size(), QSize(150, 150));
    EXPECT_GT(qAlpha(handle.pixel(75, 75)), 200);  // the resource was found and drawn
    EXPECT_EQ(qAlpha(handle.pixel(0, 0)), 0);
    split->setZoom(2.0);
    // The pixmap is 150 pixels wide, so at zoom 2 the scale must be 20 / (150 * 2), about 0.067,
    // to keep the size on screen constant.
    EXPECT_DOUBLE_EQ(split->slider()->handle()->scale() * 150 * 2.0, 20.0);
    // The handle sits 40 view pixels above the bottom edge, which at zoom 2 is 20 scene units: 100
    // - 20 = 80.
    EXPECT_DOUBLE_EQ(split->slider()->handle()->y(), 100 - 40 / 2.0);
}

// Mouse on the slider, through a real view so the scene routes press, move and release.
struct SliderFixture : SplitFixture {
    // Without scroll bars and frame the viewport is the full 260 by 160, the same size as the
    // scene rectangle. One scene unit is therefore one view pixel, and mouse distances can be
    // compared with divider positions directly.
    SliderFixture() {
        view.setScene(&scene);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(260, 160);
        view.setSceneRect(-30, -30, 260, 160);
        view.show();
    }
    // Runs before the base destructor, so the view lets go of the scene while the items are still
    // alive.
    ~SliderFixture() override { view.setScene(nullptr); }
    // Goes from slider to scene to view coordinates. The result is valid only until the divider
    // moves, so it is asked for again after a new position is set.
    QPoint handlePoint() const {
        return view.mapFromScene(split->slider()->mapToScene(split->slider()->handle()->pos()));
    }
    QGraphicsView view;
};

TEST_F(SliderFixture, ClickOnTheParkedHandleSweepsAcrossAndComesBack) {
    QPropertyAnimation* animation = split->slider()->animation();
    guitest::mouseClick(view.viewport(), handlePoint());
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->duration(), 1000);
    // One unit past the right edge at 200, mirroring the parked place at -1; the left item is then
    // fully uncovered.
    EXPECT_DOUBLE_EQ(animation->endValue().toDouble(), 201.0);
    QTimer* back = split->slider()->returnTimer();
    ASSERT_TRUE(back->isActive());
    EXPECT_EQ(back->interval(), 2500);  // counted from the click, not from the sweep's end

    // Jumps to the end of the 1000 ms run, which finishes the animation at once and writes the end
    // value to the model.
    animation->setCurrentTime(1000);  // the sweep ends
    EXPECT_DOUBLE_EQ(split->model()->splitterPos(), 201.0);
    // Fires the timer's signal by name instead of waiting 2.5 seconds, which sets off the way
    // back.
    QMetaObject::invokeMethod(back, "timeout");
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(animation->endValue().toDouble(), -1.0);
    animation->setCurrentTime(1000);
    EXPECT_DOUBLE_EQ(split->model()->splitterPos(), -1.0);
}

TEST_F(SliderFixture, ClickElsewhereParksAndADragDoesNotSweep) {
    split->model()->setSplitterPos(100);
    guitest::mouseClick(view.viewport(), handlePoint());
    QPropertyAnimation* animation = split->slider()->animation();
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
    // From any place other than the parked one, shown here with 100, a click goes back to -1 and
    // needs no timer for a return.
    EXPECT_DOUBLE_EQ(animation->endValue().toDouble(), -1.0);
    EXPECT_FALSE(split->slider()->returnTimer()->isActive());
    // Stopped by hand, or the animation would keep moving the divider during the drag that
    // follows.
    animation->stop();

    // A drag that ends on the left follows the mouse and starts nothing.
    split->model()->setSplitterPos(100);
    const QPoint start = handlePoint();
    guitest::mousePress(view.viewport(), start);
    guitest::mouseDrag(view.viewport(), start - QPoint(60, 0));
    // The dragged state is checked between two moves, since the release clears it.
    EXPECT_TRUE(split->isSliderDragged());
    guitest::mouseDrag(view.viewport(), start - QPoint(110, 0));
    guitest::mouseRelease(view.viewport(), start - QPoint(110, 0));
    // 100 - 110 = -10: a drag may leave the divider beyond the edge and is not pulled to the
    // parked -1. The tolerance of 1 covers rounding to view pixels.
    EXPECT_NEAR(split->model()->splitterPos(), -10.0, 1.0);
    EXPECT_NE(animation->state(), QAbstractAnimation::Running);
    EXPECT_FALSE(split->slider()->returnTimer()->isActive());
    EXPECT_FALSE(split->isSliderDragged());
    // Left of the edge the clip width stops at zero and does not turn negative.
    EXPECT_TRUE(split->leftClipper()->rect().width() == 0.0);
}

TEST_F(SliderFixture, PendingReturnIsDroppedWithTheSlider) {
    guitest::mouseClick(view.viewport(), handlePoint());
    // A QPointer becomes null when its object is destroyed, so it can be asked about the timer
    // after the slider is gone.
    QPointer<QTimer> back = split->slider()->returnTimer();
    ASSERT_TRUE(back && back->isActive());
    // The view is detached first, so that it has no scene to follow while the split view is
    // deleted.
    view.setScene(nullptr);
    delete split;
    split = new SplitView;  // the fixture deletes one
    EXPECT_TRUE(back.isNull());
}

// --- Clipping warnings ------------------------------------------------------------

TEST(ClippingWarnings, PixelRules) {
    // One channel at 254 or more is enough for the whites warning, so (10, 10, 255) counts and
    // (253, 253, 253) does not. Blacks needs all three channels at 0: a single 1 already rules it
    // out.
    struct Case {
        QRgb pixel;
        bool white, black;
    } cases[] = {
        {qRgb(254, 10, 10), true, false},  {qRgb(10, 10, 255), true, false}, {qRgb(10, 254, 10), true, false},
        {qRgb(253, 253, 253), false, false}, {qRgb(0, 0, 0), false, true},   {qRgb(0, 0, 1), false, false},
        {qRgb(1, 0, 0), false, false},
    };
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_ARGB32,
                                  QImage::Format_Indexed8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << " pixel " << std::hex << c.pixel);
            // Built in 32 bits first, because setPixel on an indexed image takes a colour table
            // index and not a colour.
            QImage source = flat(QSize(3, 2), qRgb(128, 128, 128), QImage::Format_RGB32);
            // Not in the first row or column: with three-byte pixels a row of 9 bytes is padded to
            // 12, so wrong stepping between rows would be caught here.
            source.setPixel(1, 1, c.pixel);
            source = source.convertToFormat(format);
            QImage whites, blacks;
            computeClippingOverlays(source, whites, blacks);
            ASSERT_EQ(whites.format(), QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(whites.pixel(1, 1), c.white ? 0xFFFF0000u : 0u);
            EXPECT_EQ(blacks.pixel(1, 1), c.black ? 0xFF0000FFu : 0u);
            // The grey neighbour must stay fully transparent, so that the picture shows through
            // the overlay.
            EXPECT_EQ(whites.pixel(0, 0), 0u);
            EXPECT_EQ(blacks.pixel(0, 0), 0u);
            // The threshold mask agrees with the whites warning.
            const QImage mask = createThresholdMask(source, QColor(254, 254, 254), 0, true);
            ASSERT_EQ(mask.format(), QImage::Format_MonoLSB);
            EXPECT_EQ(mask.pixelIndex(1, 1), c.white ? 1 : 0);
            // Passing 1 instead of 0 as the third argument inverts the mask, so the clipped pixel
            // reads 0.
            EXPECT_EQ(createThresholdMask(source, QColor(254, 254, 254), 1, true).pixelIndex(1, 1), c.white ? 0 : 1);
        }
    }
}

TEST(ClippingWarnings, TransparentBlackIsNotOpaqueBlack) {
    QImage source(2, 1, QImage::Format_ARGB32);
    // The two pixels differ in alpha only, so the blacks rule has to look at it as well as at the
    // colour channels.
    source.setPixel(0, 0, qRgba(0, 0, 0, 255));
    source.setPixel(1, 0, qRgba(0, 0, 0, 0));
    QImage whites, blacks;
    computeClippingOverlays(source, whites, blacks);
    EXPECT_EQ(blacks.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(blacks.pixel(1, 0), 0u);
}

TEST(ClippingWarnings, OnePassMatchesTheMaskRouteOnAPhotoLikeImage) {
    // An odd width in a three-byte format, so rows are padded: 97 * 3 = 291 bytes become 292.
    QImage source(97, 61, QImage::Format_RGB888);
    // A fixed seed gives the same picture on each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            auto pick = [&] {
                // Three draws in ten give the limits 0, 255 or 254. Evenly spread values would
                // almost never yield a black pixel, which needs three zeros; this way about one in
                // a thousand of the 5917 pixels is black.
                const int r = int(rng.bounded(10));
                return r == 0 ? 0 : r == 1 ? 255 : r == 2 ? 254 : int(rng.bounded(256));
            };
            source.setPixel(x, y, qRgb(pick(), pick(), pick()));
        }
    QImage whites, blacks;
    computeClippingOverlays(source, whites, blacks);
    // The reference: fill, then the mask as alpha channel.
    QImage refWhites(source.size(), QImage::Format_ARGB32_Premultiplied);
    refWhites.fill(QColor(255, 0, 0, 255));
    // The mask has one bit per pixel. The colour table turns 0 into black and 1 into white, which
    // become alpha 0 and 255, so the red stays only where the mask is set.
    refWhites.setAlphaChannel(createThresholdMask(source, QColor(254, 254, 254), 0, true)
                                  .convertToFormat(QImage::Format_Indexed8, {0xFF000000u, 0xFFFFFFFFu}));
    QImage refBlacks(source.size(), QImage::Format_ARGB32_Premultiplied);
    refBlacks.fill(QColor(0, 0, 255, 255));
    // Matches opaque black exactly, alpha included, which is the same rule as for the blacks
    // overlay.
    refBlacks.setAlphaChannel(source.createMaskFromColor(qRgba(0, 0, 0, 255), Qt::MaskInColor)
                                  .convertToFormat(QImage::Format_Indexed8, {0xFF000000u, 0xFFFFFFFFu}));
    EXPECT_EQ(whites, refWhites);
    EXPECT_EQ(blacks, refBlacks);
}

TEST(ClippingWarnings, BuffersAreReusedForTheSameSizeAndReplacedForAnother) {
    QImage whites, blacks;
    computeClippingOverlays(flat(QSize(20, 10), qRgb(255, 255, 255)), whites, blacks);
    // Read through constBits because bits could detach the image and change the very address that
    // is compared.
    const uchar* w = whites.constBits();
    const uchar* b = blacks.constBits();
    // The second picture is the opposite of the first, so leftovers in the reused buffers would
    // show: the old whites must be cleared to 0 and not just left alone.
    computeClippingOverlays(flat(QSize(20, 10), qRgb(0, 0, 0)), whites, blacks);
    EXPECT_EQ(whites.constBits(), w);
    EXPECT_EQ(blacks.constBits(), b);
    EXPECT_EQ(whites.pixel(5, 5), 0u);
    EXPECT_EQ(blacks.pixel(5, 5), 0xFF0000FFu);
    computeClippingOverlays(flat(QSize(30, 10), qRgb(0, 0, 0)), whites, blacks);
    EXPECT_EQ(whites.size(), QSize(30, 10));
    EXPECT_EQ(blacks.size(), QSize(30, 10));
    // A null source empties both results, so no warning from the previous picture survives.
    computeClippingOverlays(QImage(), whites, blacks);
    EXPECT_TRUE(whites.isNull());
    EXPECT_TRUE(blacks.isNull());
    EXPECT_TRUE(createThresholdMask(QImage(), Qt::white, 0, true).isNull());
}

// --- Point model ------------------------------------------------------------------

TEST(ImagePointSelectionModel, ClampsToTheUnitSquareAndAnnouncesOnlyChanges) {
    ImagePointSelectionModel model;
    QSignalSpy picked(&model, &ImagePointSelectionModel::pointSelected);
    // The rows run in order on one model, so each result depends on the row before. The last one
    // shows that comparing comes after clamping: (2, -3) becomes (1, 0), which is already stored
    // with the same flag, and nothing is announced.
    struct Case {
        QPointF in;
        bool moving;
        QPointF stored;
        int announced;
    } cases[] = {
        {QPointF(0.25, 0.75), false, QPointF(0.25, 0.75), 1},
        {QPointF(0.25, 0.75 + 1e-13), false, QPointF(0.25, 0.75), 0},  // within 1e-12: nothing
        {QPointF(0.25, 0.75), true, QPointF(0.25, 0.75), 1},           // the moving flag alone counts
        {QPointF(1.5, -0.2), true, QPointF(1.0, 0.0), 1},
        {QPointF(2.0, -3.0), true, QPointF(1.0, 0.0), 0},
    };
    for (const Case& c : cases) {
        // Cleared per row, so the count covers this one call.
        picked.clear();
        model.setPoint(c.in, c.moving);
        EXPECT_EQ(model.point(), c.stored);
        EXPECT_EQ(picked.count(), c.announced);
    }
}

}  // namespace
