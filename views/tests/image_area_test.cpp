// The before/after pair and the page-cell host: forwarding, synchronisation, the state
// a new inner view gets, the busy spinner; and pictures of both views for a person to
// look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "synthetic_photo.h"
#include "view_test_support.h"
#include "views/DoubleImageArea.h"
#include "views/ImageArea.h"
#include "views/SingleImageArea.h"
#include "views/WaitingSpinnerWidget.h"

using viewtest::TestDocument;

namespace {

// Drives the single view, the before/after pair and the host that swaps one for the other, and
// reads back zoom, shown region, overlays and pixels. The fixtures build a document, size and show
// the widget, and only then hand the image over with setVmrImage, so the first fit already works
// with the final size. Host tests that want an enabled area set the load status to Loaded first,
// because an image still loading starts the spinner and disables the area. The picture tests
// deliver synthetic renderings and compare colours in grabs, using mapFromScene to find the pixel
// that belongs to a scene point.
QPointF centreOf(const QRectF& r) { return r.center(); }

// --- DoubleImageArea ---------------------------------------------------------------------

struct PairFixture : ::testing::Test {
    // The transform defaults to identity; a derived fixture passes another one to get a turned
    // picture. The preview is a tenth of the full size each way, so regions and zoom are checked
    // against the full 2000 by 1200 image while only preview pixels exist.
    explicit PairFixture(QTransform transform = QTransform())
        : doc(QSize(2000, 1200), QSize(200, 120), transform) {
        doc.platform.setPixel(4, 0, 0, qRgb(255, 255, 255));
        doc.deliver(LowResCorrected);
        pair.resize(600, 300);
        pair.show();
        pair.setVmrImage(doc.image);
    }
    // Declared before the pair, so it is built first and destroyed last, and the widget never
    // outlives the document it was given.
    TestDocument doc;
    DoubleImageArea pair;
};

TEST_F(PairFixture, WheelOverTheRightHalfZoomsBothHalves) {
    SingleImageArea* right = pair.rightView();
    // The signal is named by a string, which is matched at run time: if its signature changes, the
    // spy records nothing and the count below fails, while the build still succeeds.
    QSignalSpy zoom(&pair, SIGNAL(zoomChanged(float)));
    const float fitted = pair.zoom();
    // The event goes to the right viewport, yet the left zoom is checked first: that one can only
    // grow if the right half passes its change on.
    guitest::wheel(right->viewport(), right->viewport()->rect().center());
    EXPECT_GT(pair.leftView()->zoom(), fitted);
    EXPECT_FLOAT_EQ(right->zoom(), pair.leftView()->zoom());
    EXPECT_GE(zoom.count(), 1);
    // The same region, within the few view pixels the whole-pixel scrolling loses.
    const double slack = 4.0 / right->zoom();
    // Four view pixels are divided by the zoom to get image pixels, the unit of the region: at a
    // zoom of 0.5 the slack would be 8.
    EXPECT_NEAR(right->shownRegion().center().x(), pair.leftView()->shownRegion().center().x(), slack);
    EXPECT_NEAR(right->shownRegion().center().y(), pair.leftView()->shownRegion().center().y(), slack);
}

TEST_F(PairFixture, WarningsShowOnlyOnTheCorrectedSide) {
    pair.setWhitesBlacksClipping(true, true);
    // One overlay for whites and one for blacks, so two with both warnings on.
    EXPECT_EQ(pair.rightView()->correctedItem()->clippingOverlays().size(), 2);
    for (ImageItem* item : {pair.leftView()->uncorrectedItem(), pair.leftView()->correctedItem(),
                            pair.rightView()->uncorrectedItem()})
        EXPECT_TRUE(item->clippingOverlays().isEmpty());
}

TEST_F(PairFixture, AlwaysSplitAndWithoutDivider) {
    EXPECT_EQ(pair.displayMode(), AbstractImageArea::DisplaySplit);
    // The request has no effect on the pair or its halves: the left stays on before and the right
    // on after, while the pair as a whole still answers split.
    pair.setDisplayMode(AbstractImageArea::DisplayBefore);
    EXPECT_EQ(pair.displayMode(), AbstractImageArea::DisplaySplit);
    EXPECT_EQ(pair.leftView()->displayMode(), AbstractImageArea::DisplayBefore);
    EXPECT_EQ(pair.rightView()->displayMode(), AbstractImageArea::DisplayAfter);
    // Setting a position is accepted without effect, and -1 is the answer that stands for no
    // divider.
    pair.setSliderPosition(5);
    EXPECT_EQ(pair.sliderPosition(), -1.0);
    // The detour through QObject forces the lookup at run time through the meta-object. The result
    // must be the same address the compile-time conversion gives, so code that holds only a
    // QObject can still reach the area interface.
    EXPECT_EQ(qobject_cast<AbstractImageArea*>(static_cast<QObject*>(&pair)),
              static_cast<AbstractImageArea*>(&pair));
}

// Turns the same 2000 by 1200 size the base fixture uses for its document; the two sizes must stay
// equal or the transform would not fit the image.
struct TurnedPairFixture : PairFixture {
    TurnedPairFixture() : PairFixture(viewtest::quarterTurn(QSize(2000, 1200))) {}
};

// The follower takes the leader's region in image coordinates; handing it the scene
// rectangle would show another part of a turned picture.
TEST_F(TurnedPairFixture, TheFollowerShowsTheSamePartOfATurnedImage) {
    // At 0.5 the turned picture is about 600 by 1000 view pixels, larger than one half of the
    // pair, so there is room to scroll to the requested centre.
    pair.setZoom(0.5f);
    pair.centerOn(QPointF(600, 300));
    const QRectF left = pair.leftView()->shownRegion();
    const QRectF right = pair.rightView()->shownRegion();
    // Within the few view pixels the whole-pixel scrolling loses.
    EXPECT_NEAR(centreOf(right).x(), centreOf(left).x(), 4.0 / 0.5);
    // The tolerance is 4 / 0.5 = 8 image pixels, small against the distance between the two places
    // a mix-up of scene and image coordinates would give.
    EXPECT_NEAR(centreOf(right).y(), centreOf(left).y(), 4.0 / 0.5);
    EXPECT_FLOAT_EQ(pair.rightView()->zoom(), 0.5f);
}

// --- ImageArea --------------------------------------------------------------------------

struct HostFixture : ::testing::Test {
    // Marks the image Loaded before the host sees it. Otherwise the spinner would start and the
    // area would be disabled for the tests built on this fixture.
    explicit HostFixture(QTransform transform = QTransform())
        : doc(QSize(2000, 1200), QSize(200, 120), transform) {
        doc.image->setLoadStatus(Loaded);
        area.resize(600, 300);
        area.show();
        area.setVmrImage(doc.image);
    }
    // Delivers the posted events and then handles whatever else is pending, without waiting for
    // more. Called after a view switch, it lets queued resizes and layout work reach the new inner
    // widget before the test reads its state.
    void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    TestDocument doc;
    ImageArea area;
};

TEST_F(HostFixture, TheCurrentViewModeChangesNothing) {
    // The pointer is kept to tell an untouched inner view from a rebuilt one that merely looks the
    // same.
    QWidget* inner = area.innerAreaWidget();
    // Leaves the fitted zoom first, so that a needless rebuild or refit would show in the checks.
    area.setZoom(0.5f);
    const QRectF region = area.shownRegion();
    area.setViewMode(ImageArea::ViewSingle);
    settle();
    EXPECT_EQ(area.innerAreaWidget(), inner);
    EXPECT_FLOAT_EQ(area.zoom(), 0.5f);
    // Compared exactly, without slack: asking for the current mode must not scroll at all.
    EXPECT_EQ(area.shownRegion(), region);
}

TEST_F(HostFixture, InnerSignalsAreTheHostsOwn) {
    QSignalSpy zoom(&area, SIGNAL(zoomChanged(float)));
    QSignalSpy mode(&area, SIGNAL(zoomModeChanged(AbstractImageArea::ZoomMode)));
    QSignalSpy region(&area, SIGNAL(shownRegionChanged(QRectF)));
    area.setZoom(0.5f);
    // Exactly one: a signal forwarded twice, for instance through a doubled connection, would give
    // two.
    EXPECT_EQ(zoom.count(), 1);
    // The area starts fitted, so setting a number changes the mode once, from fit to manual.
    EXPECT_EQ(mode.count(), 1);
    // Only a lower bound, since scaling and scrolling may both move the region during one zoom
    // change.
    EXPECT_GE(region.count(), 1);
}

TEST_F(HostFixture, SliderPositionOnlyInSplitDisplay) {
    // Inside the 2000 wide picture, so the position comes back unchanged.
    area.setSliderPosition(700);
    EXPECT_DOUBLE_EQ(area.sliderPosition(), 700.0);
    area.setDisplayMode(AbstractImageArea::DisplayAfter);
    EXPECT_EQ(area.sliderPosition(), -1.0);
    area.setViewMode(ImageArea::ViewDouble);
    EXPECT_EQ(area.sliderPosition(), -1.0);  // the pair reports split but has no divider
}

TEST_F(HostFixture, StateSurvivesASwitchAndTheDisplayModeStartsAnew) {
    ImagePointSelectionModel point;
    // Only one of the two flags is set, so that swapped or merged flags would be noticed after the
    // switches.
    area.setWhitesBlacksClipping(true, false);
    area.setOverlayTarget(AbstractImageArea::OverlayBefore);
    area.setupSFBFacesLayers();
    area.setupFDFacesLayers();
    area.setupPointSelectionLayer(&point);
    // Deliberately not the default: the single view built later must come up in split, which shows
    // that this setting is not carried over.
    area.setDisplayMode(AbstractImageArea::DisplayAfter);
    area.setViewMode(ImageArea::ViewDouble);
    settle();
    auto* pair = qobject_cast<DoubleImageArea*>(area.innerAreaWidget());
    ASSERT_NE(pair, nullptr);
    // Both halves must receive the state, not just the one that leads.
    for (SingleImageArea* view : {pair->leftView(), pair->rightView()}) {
        EXPECT_EQ(view->vmrImage(), doc.image);
        EXPECT_EQ(view->overlayTarget(), AbstractImageArea::OverlayBefore);
    }
    EXPECT_TRUE(area.sfbFacesLayersWanted());
    EXPECT_TRUE(area.fdFacesLayersWanted());
    EXPECT_TRUE(area.pointSelectionLayerWanted());
    // The same model object is handed on, not a copy, so its owner keeps seeing the picks.
    EXPECT_EQ(area.pointSelectionModel(), &point);

    area.setViewMode(ImageArea::ViewSingle);
    settle();
    auto* single = qobject_cast<SingleImageArea*>(area.innerAreaWidget());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->vmrImage(), doc.image);
    EXPECT_EQ(single->overlayTarget(), AbstractImageArea::OverlayBefore);
    EXPECT_EQ(single->displayMode(), AbstractImageArea::DisplaySplit);  // the new view's own default
    // Whites only, on the uncorrected side, as before the switches.
    EXPECT_EQ(single->uncorrectedItem()->clippingOverlays().size(), 1);
    EXPECT_TRUE(area.whitesClipping());
    EXPECT_FALSE(area.blacksClipping());
    // The image is fully loaded, so handing it to new inner views must not bring the spinner up.
    EXPECT_FALSE(area.spinner()->isVisible());
}

TEST_F(HostFixture, AGonePointModelIsHandedOnAsNone) {
    auto point = std::make_unique<ImagePointSelectionModel>();
    area.setupPointSelectionLayer(point.get());
    // Destroys the model while the host still has it set; the switch that follows must not pass a
    // dangling pointer to the new view.
    point.reset();
    area.setViewMode(ImageArea::ViewDouble);
    EXPECT_EQ(area.pointSelectionModel(), nullptr);
    // Wanting the layer is remembered apart from the model, so the flag outlives the model it came
    // with.
    EXPECT_TRUE(area.pointSelectionLayerWanted());
}

TEST_F(HostFixture, AFittedImageIsFittedAgainAfterASwitch) {
    area.setViewMode(ImageArea::ViewDouble);
    settle();
    EXPECT_EQ(area.zoomMode(), AbstractImageArea::ZoomFit);
}

// The parameter says whether the picture is turned.
struct ManualSwitch : ::testing::TestWithParam<bool> {};

// A manual zoom and the centre of the shown region survive both switches, also for a
// turned picture, whose scene and image coordinates differ.
TEST_P(ManualSwitch, KeepsZoomAndCentre) {
    const bool turned = GetParam();
    TestDocument doc(QSize(2000, 1200), QSize(200, 120),
                     turned ? viewtest::quarterTurn(QSize(2000, 1200)) : QTransform());
    doc.image->setLoadStatus(Loaded);
    ImageArea area;
    area.resize(600, 300);
    area.show();
    area.setVmrImage(doc.image);
    // At 0.75 the picture measures 1500 by 900 view pixels, or 900 by 1500 when turned. Both
    // exceed the 600 by 300 area, so it can be centred freely instead of being held in the middle.
    area.setZoom(0.75f);
    area.centerOn(QPointF(700, 400));
    for (ImageArea::ViewMode mode : {ImageArea::ViewDouble, ImageArea::ViewSingle}) {
        SCOPED_TRACE(mode);
        // Read afresh before each switch, so the tolerance below applies to one switch and
        // rounding from the first is not charged to the second.
        const QPointF centre = area.shownRegion().center();
        area.setViewMode(mode);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_FLOAT_EQ(area.zoom(), 0.75f);
        EXPECT_EQ(area.zoomMode(), AbstractImageArea::ZoomManual);
        // Two image pixels are 1.5 view pixels at this zoom, enough for whole-pixel scrolling.
        EXPECT_NEAR(area.shownRegion().center().x(), centre.x(), 2.0);
        EXPECT_NEAR(area.shownRegion().center().y(), centre.y(), 2.0);
    }
}
// Two instantiations with one value each, so the test name itself says which orientation failed.
INSTANTIATE_TEST_SUITE_P(Upright, ManualSwitch, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Turned, ManualSwitch, ::testing::Values(true));

TEST(ImageAreaSpinner, ShownOnlyWhileTheImageHasSomethingToLoad) {
    struct Case {
        const char* name;
        bool nullImage;
        LoadStatus status;
        bool spinning;
    } cases[] = {
        {"not loaded", false, NotLoaded, true},
        {"preview only", false, LowResLoaded, true},
        {"unloaded", false, Unloaded, true},
        // Nothing left to wait for: a spinner already running must stop, or it would
        // keep the area disabled for good.
        {"full resolution", false, Loaded, false},
        {"failed", false, LoadFailed, false},
        {"no image", true, NotLoaded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageArea area;
        area.resize(300, 200);
        area.show();
        TestDocument loading(QSize(400, 240), QSize(200, 120));
        area.setVmrImage(loading.image);  // a running spinner to begin with
        // These two are preconditions, hence ASSERT: without a running spinner and a disabled
        // area, the cases that expect them to stop would prove nothing.
        ASSERT_TRUE(area.spinner()->isSpinning());
        ASSERT_FALSE(area.isEnabled());
        TestDocument doc(QSize(400, 240), QSize(200, 120));
        doc.image->setLoadStatus(c.status);
        // The status is set before the image is handed over, so the result comes from setVmrImage
        // itself and not from a status change.
        area.setVmrImage(c.nullImage ? SharedVmrImage() : doc.image);
        EXPECT_EQ(area.spinner()->isSpinning(), c.spinning);
        EXPECT_EQ(area.spinner()->isVisible(), c.spinning);
        // Spinning, visible and disabled go together: the area takes input exactly when the
        // spinner is off.
        EXPECT_EQ(area.isEnabled(), !c.spinning);
    }
}

TEST(ImageAreaSpinner, AnyStatusChangeOfTheShownImageHidesIt) {
    ImageArea area;
    area.resize(300, 200);
    area.show();
    TestDocument first(QSize(400, 240), QSize(200, 120));
    TestDocument second(QSize(400, 240), QSize(200, 120));
    area.setVmrImage(first.image);
    // Taking the second image must also end the interest in the first, which stays alive and
    // changes status below.
    area.setVmrImage(second.image);
    first.image->setLoadStatus(Loaded);  // no longer shown: ignored
    EXPECT_TRUE(area.spinner()->isSpinning());
    second.image->setLoadStatus(Unloaded);  // a status that would show it still hides it
    EXPECT_FALSE(area.spinner()->isSpinning());
    EXPECT_FALSE(area.spinner()->isVisible());
    EXPECT_TRUE(area.isEnabled());
}

// --- Pictures ------------------------------------------------------------------------

struct Pictures : ::testing::Test {
    // The renderings are registered before deliver hands them to the image. Both previews are half
    // size, and the flag picks the corrected look, whose sun is blown out.
    Pictures() : doc(QSize(1800, 1200), QSize(900, 600)) {
        doc.platform.setRendering(LowResOriginal, viewtest::syntheticPhoto(QSize(900, 600), false));
        doc.platform.setRendering(LowResCorrected, viewtest::syntheticPhoto(QSize(900, 600), true));
        doc.deliver(LowResOriginal | LowResCorrected);
        doc.image->setLoadStatus(Loaded);
    }
    TestDocument doc;
};

TEST_F(Pictures, SplitViewWithCentredDividerAndBothWarnings) {
    SingleImageArea view;
    view.resize(720, 500);
    view.show();
    view.setVmrImage(doc.image);
    view.centerPreviewSlider();
    view.setWhitesBlacksClipping(true, true);
    QCoreApplication::processEvents();
    const QString path = guitest::grabToBuildTree(&view, QStringLiteral("views_split_view.png"));
    ASSERT_FALSE(path.isEmpty());
    const QImage shot(path);
    // The divider position is in scene coordinates; centred, it should land at half of the 720
    // pixel width.
    const QPointF divider = view.mapFromScene(QPointF(view.sliderPosition(), 0));
    EXPECT_NEAR(divider.x(), 360, 3);
    // The sun is blown out on the corrected (right) side: red warning there.
    const QPoint sun = view.mapFromScene(QPointF(1800 * 0.72, 1200 * 0.22));
    // The sun lies at scene point (1296, 264), right of the middle at 900, so the corrected item
    // is what shows there.
    EXPECT_EQ(shot.pixel(sun), qRgb(255, 0, 0));
    // The viewport does not clear itself: the view paints the margin around the picture,
    // also after the picture covered it at a larger zoom.
    EXPECT_EQ(shot.pixel(0, 0), qRgb(27, 27, 27));
    // At 1.0 the picture is 1800 by 1200 and covers the view including its corners. The grab makes
    // the view paint in that state before the fitted margin is asked for again.
    view.setZoom(1.0f);
    view.viewport()->grab();
    view.setZoomMode(AbstractImageArea::ZoomFit);
    const QImage again = view.viewport()->grab().toImage();
    EXPECT_EQ(again.pixel(0, 0), qRgb(27, 27, 27));
    EXPECT_EQ(again.pixel(again.width() - 1, again.height() - 1), qRgb(27, 27, 27));
}

TEST_F(Pictures, EveryMarginPixelIsPaintedAtAnyZoomAndPlacement) {
    // The viewport keeps what it showed before; a margin strip that falls a row or a
    // column short, or is only partly covered, lets the old picture through. The target
    // starts magenta to show such pixels.
    struct Case {
        AbstractImageArea::DisplayMode mode;
        QSize viewport;
        float zoom;  // 0: fitted
        QPointF centre;
    };
    // The odd sizes make fractional edges: 721 / 1800 is about 0.4006, giving a height near 480.7.
    // In the third case the picture is about 565 by 376 in a 640 by 333 viewport, in the fourth
    // about 528 by 352 in 601 by 211, so the margins are left and right.
    const Case cases[] = {
        {AbstractImageArea::DisplayAfter, QSize(721, 497), 0.0f, QPointF()},
        {AbstractImageArea::DisplaySplit, QSize(721, 497), 0.0f, QPointF()},
        // Narrower than the viewport one way, panned the other.
        {AbstractImageArea::DisplaySplit, QSize(640, 333), 0.3137f, QPointF(300.25, 880.75)},
        {AbstractImageArea::DisplayAfter, QSize(601, 211), 0.2931f, QPointF(1700.5, 100.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewport.width());
        SingleImageArea view;
        view.setDisplayMode(c.mode);
        view.resize(c.viewport);
        view.show();
        view.setVmrImage(doc.image);
        QCoreApplication::processEvents();
        if (c.mode == AbstractImageArea::DisplaySplit) view.centerPreviewSlider();
        // Zoom comes before the centre, since the range that can be scrolled depends on the zoom.
        if (c.zoom > 0) {
            view.setZoom(c.zoom);
            view.centerOn(c.centre);
        }
        QCoreApplication::processEvents();
        QImage target(c.viewport, QImage::Format_RGB32);
        target.fill(qRgb(255, 0, 255));
        {
            // The inner block ends the painter before the target's pixels are read.
            QPainter painter(&target);
            view.viewport()->render(&painter);
        }
        // One pixel more on each side for the picture's soft edge.
        const QRect picture =
            view.mapFromScene(QRectF(0, 0, 1800, 1200)).boundingRect().adjusted(-1, -1, 1, 1);
        int stale = 0, margin = 0, wrongMargin = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const QRgb p = target.pixel(x, y);
                // Counted over the whole target, picture included. A half covered margin pixel,
                // about (141, 13, 141), slips past this test but fails the exact margin colour
                // below.
                if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) > 200) ++stale;
                if (picture.contains(x, y)) continue;
                ++margin;
                if (p != qRgb(27, 27, 27)) ++wrongMargin;
            }
        EXPECT_EQ(stale, 0);
        // Guards the next check, which would pass on nothing if no pixel lay outside the picture.
        EXPECT_GT(margin, 0) << "each case leaves some margin";
        EXPECT_EQ(wrongMargin, 0);
    }
}

TEST_F(Pictures, BeforeAndAfterSideBySide) {
    DoubleImageArea pair;
    pair.resize(900, 320);
    pair.show();
    pair.setVmrImage(doc.image);
    pair.setWhitesBlacksClipping(true, true);
    QCoreApplication::processEvents();
    const QString path = guitest::grabToBuildTree(&pair, QStringLiteral("views_double_image_area.png"));
    ASSERT_FALSE(path.isEmpty());
    const QImage shot(path);
    // The left sun is uncorrected and unmarked, the right one is marked.
    const QPoint leftSun = pair.leftView()->mapFromScene(QPointF(1800 * 0.72, 1200 * 0.22));
    // The mapped point is relative to the right view, while the grab shows the whole pair, so the
    // view's own offset is added.
    const QPoint rightSun =
        pair.rightView()->mapFromScene(QPointF(1800 * 0.72, 1200 * 0.22)) + pair.rightView()->pos();
    EXPECT_NE(shot.pixel(leftSun), qRgb(255, 0, 0));
    EXPECT_EQ(shot.pixel(rightSun), qRgb(255, 0, 0));
}

}  // namespace
