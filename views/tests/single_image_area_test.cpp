// The single view: zoom steps and bounds, anchors, regions and unit rectangles, the
// renderings it picks by zoom, the press that shows the uncorrected rendering, wheel
// and pinch, clipping warnings and the mask preview jobs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGestureEvent>
#include <QPinchGesture>
#include <QPointer>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest/QTest>
#include <memory>

#include "GuiTestSupport.h"
#include "view_test_support.h"
#include "views/SingleImageArea.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread sanitizer: its own locks are invisible to it, so only
// the accesses of instrumented code count (the Executor marks Qt's hand-over itself).
extern "C" const char* __tsan_default_options() {
    // The sanitizer's runtime looks this function up by its unmangled name, hence extern "C", and
    // calls it while starting up, so it must not rely on anything set up by the program.
    return "ignore_noninstrumented_modules=1";
}
#endif

using viewtest::TestDocument;
using viewtest::renderingColour;
using viewtest::waitUntil;

namespace {

// A view of a bare geometry model (no document): what the zoom rules need.
struct ModelView {
    // The model's preview is a tenth of the full size in each direction. The view is resized and
    // shown before it gets the model, so the first fit refers to the intended viewport.
    ModelView(QSize full, QSize viewport = QSize(400, 300)) {
        model.setSize(QSize(full.width() / 10, full.height() / 10), full);
        view.resize(viewport);
        view.show();
        view.setImageModel(&model);
    }
    // The view receives the address of this model, so the model is declared first and is destroyed
    // after the view.
    ImageModel model;
    SingleImageArea view;
};

// Steps are counted in device pixels, that is zoom times ratio: with ratio 2, 0.5 goes to 0.625,
// which is 1.25 / 2. Values between steps go to the nearest step in the chosen direction, 0.95 up
// to 1.0 and 1.1 down to 1.0, and the ends 3.0 and 0.05 hold.
TEST(SingleImageArea, ZoomSteps) {
    struct Case {
        double dpr;
        float start;
        bool in;
        float expected;
    } cases[] = {
        {1, 3.0f, true, 3.0f},  {1, 0.05f, false, 0.05f}, {1, 1.0f, true, 1.25f}, {1, 1.0f, false, 0.9f},
        {2, 0.5f, true, 0.625f}, {2, 0.5f, false, 0.45f}, {1, 0.95f, true, 1.0f},  {1, 1.1f, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dpr " << c.dpr << " from " << c.start << (c.in ? " in" : " out"));
        // The fit zoom is about 400 / 40000 = 0.01, below the minimum of 0.05, so the fit zoom
        // can't get in the way as a lower bound.
        ModelView mv(QSize(40000, 30000));  // fits far below the smallest step
        mv.view.setDevicePixelRatioForZoom(c.dpr);
        mv.view.setZoom(c.start);
        // Checks that the start value was accepted as it is; had it been limited, the step would
        // be measured from another zoom.
        ASSERT_FLOAT_EQ(mv.view.zoom(), c.start);
        if (c.in)
            mv.view.zoomIn();
        else
            mv.view.zoomOut();
        EXPECT_FLOAT_EQ(mv.view.zoom(), c.expected);
        // Stepping makes the mode manual, also at a limit where the zoom itself doesn't change.
        EXPECT_EQ(mv.view.zoomMode(), AbstractImageArea::ZoomManual);
    }
}

// The order of the limits matters. The request is held between 0.05 and 3.0, but the fit zoom has
// the last word: 100 x 50 in a 400 x 300 view fits at about 4, and that is used although it
// exceeds 3.0.
TEST(SingleImageArea, SetZoomBounds) {
    struct Case {
        QSize full;
        float requested;
        bool expectFit;
        float expected;
    } cases[] = {
        {QSize(40000, 30000), 10.0f, false, 3.0f},
        {QSize(40000, 30000), 0.01f, false, 0.05f},
        {QSize(2000, 1200), 0.01f, true, 0.0f},  // the fit zoom (about 0.2) is larger
        {QSize(2000, 1200), 2.0f, false, 2.0f},
        // Every zoom is at least the fit zoom, also a fit zoom above the maximum: a
        // small picture is never shown smaller than the view can hold.
        {QSize(100, 50), 1.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.full.width() << " wide, zoom " << c.requested);
        ModelView mv(c.full);
        mv.view.setZoom(c.requested);
        // The fit zoom is asked from the view instead of being calculated here, because it is not
        // exactly the quotient of viewport and image size.
        const float expected = c.expectFit ? mv.view.fitZoom() : c.expected;
        EXPECT_FLOAT_EQ(mv.view.zoom(), expected);
        // The zoom the view reports and the scale it paints with have to agree, or mapping between
        // view and scene would be off.
        EXPECT_FLOAT_EQ(float(mv.view.transform().m11()), mv.view.zoom());
    }
}

TEST(SingleImageArea, SetZoomWithTheCurrentValueOnlyMakesTheModeManual) {
    ModelView mv(QSize(2000, 1200));
    ASSERT_EQ(mv.view.zoomMode(), AbstractImageArea::ZoomFit);
    const float fitted = mv.view.zoom();
    QSignalSpy zoom(&mv.view, &SingleImageArea::zoomChanged);
    QSignalSpy mode(&mv.view, &SingleImageArea::zoomModeChanged);
    // Asking for the zoom already in force still counts as a decision by the user: the view stops
    // following the fit, so the mode is announced. The scale is the same, so zoomChanged stays
    // silent.
    mv.view.setZoom(fitted);
    EXPECT_EQ(mv.view.zoomMode(), AbstractImageArea::ZoomManual);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(zoom.count(), 0);
    EXPECT_FLOAT_EQ(mv.view.zoom(), fitted);
}

// Maps one viewport point to the scene before and after zooming and expects the same place. The
// tolerance of 2 allows for scroll positions being whole pixels.
TEST(SingleImageArea, AnchoredZoomKeepsThePointUnderTheAnchor) {
    for (const QPoint anchor : {QPoint(100, 80), QPoint(350, 260), QPoint(0, 0)}) {
        SCOPED_TRACE(testing::Message() << anchor.x() << "," << anchor.y());
        ModelView mv(QSize(40000, 30000));
        mv.view.setZoom(0.5f);
        // Starts in the middle of a large picture, where there is room to scroll on every side.
        // Near an edge the scroll range would end and the anchor could not be held.
        mv.view.centerOn(QPointF(20000, 15000));
        // QPoint(0, 0) is Qt's null point and is taken as "no anchor", which means the middle of
        // the viewport. A caller can't anchor at the top left pixel this way.
        const QPoint probe = anchor.isNull() ? mv.view.viewport()->rect().center() : anchor;
        const QPointF before = mv.view.mapToScene(probe);
        mv.view.setZoom(1.5f, anchor);
        EXPECT_FLOAT_EQ(mv.view.zoom(), 1.5f);
        const QPointF after = mv.view.mapToScene(probe);
        EXPECT_NEAR(after.x(), before.x(), 2.0);
        EXPECT_NEAR(after.y(), before.y(), 2.0);
    }
}

TEST(SingleImageArea, NewImageSizeFitsAnewAndSaysSo) {
    TestDocument doc(QSize(400, 240), QSize(200, 120));
    SingleImageArea view;
    view.resize(300, 200);
    view.show();
    view.setVmrImage(doc.image);
    // Leaves the fit mode on purpose, so that the return to it below is a change that can be seen.
    view.setZoom(1.0f);
    ASSERT_EQ(view.zoomMode(), AbstractImageArea::ZoomManual);
    QSignalSpy mode(&view, &SingleImageArea::zoomModeChanged);
    // Mind the argument order: the model takes the preview size first, the document takes the full
    // size first. The model is updated before the document, since the document's call is what
    // makes the view react.
    doc.model->setSize(QSize(100, 60), QSize(200, 120));
    doc.image->setImageSizes(QSize(200, 120), QSize(100, 60));
    EXPECT_EQ(view.zoomMode(), AbstractImageArea::ZoomFit);
    ASSERT_EQ(mode.count(), 1);
    EXPECT_EQ(mode.first().first().value<AbstractImageArea::ZoomMode>(), AbstractImageArea::ZoomFit);
    EXPECT_FLOAT_EQ(view.zoom(), view.fitZoom());
    // The item measures the full size, 200 x 120, and not the preview's 100 x 60: the scene uses
    // full-resolution units whatever picture is shown.
    EXPECT_EQ(view.uncorrectedItem()->size(), QSizeF(200, 120));
}

// Unit rectangles are relative to the crop and not to the whole image. The crop (0.25, 0.1, 0.5,
// 0.5) of 2000 x 1200 is the scene (500, 120, 1000, 600), so the rectangle at (600, 200) sized 300
// x 100 becomes about (0.1, 0.133, 0.3, 0.167).
TEST(SingleImageArea, UnitRectanglesRoundTripAlsoWithAnOffsetCrop) {
    for (const QRectF crop : {QRectF(), QRectF(0.25, 0.1, 0.5, 0.5)}) {
        ModelView mv(QSize(2000, 1200));
        mv.model.setCrop(crop);
        const QRectF scene = mv.view.sceneRect();
        ASSERT_EQ(scene, mv.model.fullResCropRect());
        EXPECT_EQ(toUnitRect(&mv.view, scene), QRectF(0, 0, 1, 1));
        const QRectF r(scene.left() + 100, scene.top() + 80, 300, 100);
        const QRectF back = fromUnitRect(&mv.view, toUnitRect(&mv.view, r));
        EXPECT_NEAR(back.left(), r.left(), 1e-9);
        EXPECT_NEAR(back.top(), r.top(), 1e-9);
        EXPECT_NEAR(back.width(), r.width(), 1e-9);
        EXPECT_NEAR(back.height(), r.height(), 1e-9);
    }
    ModelView mv(QSize(2000, 1200));
    // A null rectangle stays null both ways, so "no region" survives the conversion instead of
    // turning into a place at the crop's corner.
    EXPECT_TRUE(toUnitRect(&mv.view, QRectF()).isNull());
    EXPECT_TRUE(fromUnitRect(&mv.view, QRectF()).isNull());
}

// A region is enlarged around its centre until showing it needs no zoom above 3. With ratio 1 that
// is 300 / 3 = 100 pixels, so 40 x 40 at (1000, 600), centred on (1020, 620), becomes 100 x 100 at
// (970, 570). With ratio 2 it is 600 / 3 = 200.
TEST(SingleImageArea, RegionLimitedToMaxZoom) {
    struct Case {
        const char* name;
        double dpr;
        QRectF crop;
        QRect region, expected;
    } cases[] = {
        // 400 x 300 view at fit zoom: 300 device pixels for the region's height.
        {"small face grows to three device pixels per pixel", 1, QRectF(), QRect(1000, 600, 40, 40),
         QRect(970, 570, 100, 100)},
        {"twice the device pixels grow it twice as much", 2, QRectF(), QRect(1000, 600, 40, 40),
         QRect(920, 520, 200, 200)},
        {"moved inside the crop at a corner", 1, QRectF(), QRect(0, 0, 40, 40), QRect(0, 0, 100, 100)},
        {"moved inside the crop at the far corner", 1, QRectF(), QRect(1960, 1160, 40, 40),
         QRect(1900, 1100, 100, 100)},
        {"large region stays", 1, QRectF(), QRect(200, 200, 1000, 800), QRect(200, 200, 1000, 800)},
        {"outside the crop comes back unchanged", 1, QRectF(0.25, 0.1, 0.5, 0.5), QRect(0, 0, 40, 40),
         QRect(0, 0, 40, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelView mv(QSize(2000, 1200));
        mv.model.setCrop(c.crop);
        mv.view.setDevicePixelRatioForZoom(c.dpr);
        // Near an edge the grown region is shifted and not cut: centred on (1980, 1180) it would
        // reach 2030 and 1230, so it moves back to start at (1900, 1100) and keeps its 100 x 100.
        EXPECT_EQ(mv.view.regionLimitedToMaxZoom(c.region), c.expected);
    }
    // Without an image there is no crop and no zoom to work from; the answer is an empty
    // rectangle, which callers have to expect.
    SingleImageArea bare;
    EXPECT_TRUE(bare.regionLimitedToMaxZoom(QRect(0, 0, 10, 10)).isEmpty());
}

// The quarter turn takes the image point (x, y) to the scene point (1200 - y, x), so (500, 300)
// appears at (900, 500). centerOn() and shownRegionChanged speak image coordinates, shownRegion()
// speaks scene coordinates; mixing them goes unnoticed on an upright photo.
TEST(SingleImageArea, RegionsCrossInImageCoordinatesWhenTheImageIsTurned) {
    const QSize full(2000, 1200);
    ModelView mv(full);
    mv.model.setTransform(viewtest::quarterTurn(full));
    ASSERT_EQ(mv.model.fullResCropRect(), QRectF(0, 0, 1200, 2000));
    QSignalSpy region(&mv.view, &SingleImageArea::shownRegionChanged);
    mv.view.setZoom(1.0f);
    mv.view.centerOn(QPointF(500, 300));  // an image point
    const QPointF sceneCentre = mv.view.mapToScene(mv.view.viewport()->rect().center());
    EXPECT_NEAR(sceneCentre.x(), 1200 - 300, 2.0);
    EXPECT_NEAR(sceneCentre.y(), 500, 2.0);
    ASSERT_GE(region.count(), 1);
    // Setting the zoom may already have announced a region, so the last signal is the one that
    // belongs to centerOn().
    const QRectF imageRegion = region.last().first().toRectF();
    EXPECT_NEAR(imageRegion.center().x(), 500, 2.0);
    EXPECT_NEAR(imageRegion.center().y(), 300, 2.0);
    // shownRegion answers in scene coordinates.
    EXPECT_NEAR(mv.view.shownRegion().center().x(), 900, 2.0);
}

// --- Renderings --------------------------------------------------------------------------

struct RenderingsFixture : ::testing::Test {
    // Preview ten times smaller than the full size; at fit zoom (about 0.07) the preview
    // is shown smaller than its own pixels.
    RenderingsFixture() : doc(QSize(2000, 1200), QSize(200, 120)) {
        // The size is fixed before the image is set, because the expected zoom values of these
        // tests follow from a viewport of 150 x 100.
        view.resize(150, 100);
        view.show();
        view.setVmrImage(doc.image);
    }
    // Reads pixel (1, 1) because some tests repaint single pixels in the top row. The colour tells
    // which rendering the item holds: renderingColour() is called with the rendering's flag, 1 and
    // 4 for the previews, 2 and 8 for the full resolution.
    QRgb itemColour(ImageItem* item) const { return item->picture().pixel(1, 1); }
    // Declared before the view, so the document and its platform outlive the view that shows them.
    TestDocument doc;
    SingleImageArea view;
};

TEST_F(RenderingsFixture, FullResolutionOnlyWhenThePreviewWouldBeMagnified) {
    ASSERT_EQ(view.viewport()->size(), QSize(150, 100));
    // The width decides, as 150 / 2000 is less than 100 / 1200. The value is 145 / 2000 = 0.0725,
    // so five of the 150 pixels aren't used by the fit.
    ASSERT_NEAR(view.zoom(), 0.0725, 1e-6);
    EXPECT_FALSE(doc.image->shouldComputeFullRes());
    EXPECT_EQ(itemColour(view.uncorrectedItem()), renderingColour(1));
    EXPECT_EQ(itemColour(view.correctedItem()), renderingColour(4));

    // The preview is 200 wide for 2000 full pixels, so 0.1 shows it one to one. Full resolution is
    // asked for only above that, since it is costly and would add nothing visible below.
    view.zoomIn();  // 0.1: the preview at its own size
    EXPECT_FLOAT_EQ(view.zoom(), 0.1f);
    EXPECT_FALSE(doc.image->shouldComputeFullRes());
    view.zoomIn();  // 0.2: magnified
    EXPECT_TRUE(doc.image->shouldComputeFullRes());
    // Until the full resolution arrives the previews stay.
    EXPECT_EQ(itemColour(view.correctedItem()), renderingColour(4));

    // Both renderings arrive in one delivery, and the signal must come once for it and not once
    // for each rendering.
    QSignalSpy edited(&view, &SingleImageArea::editedLowResUpdated);
    doc.deliver(FullResOriginal | FullResCorrected);
    EXPECT_EQ(itemColour(view.uncorrectedItem()), renderingColour(2));
    EXPECT_EQ(itemColour(view.correctedItem()), renderingColour(8));
    EXPECT_EQ(edited.count(), 1);

    // The view goes back to the previews although the full resolution is at hand: the zoom
    // decides, and not what is available.
    view.zoomOut();
    view.zoomOut();
    EXPECT_FALSE(doc.image->shouldComputeFullRes());
    EXPECT_EQ(itemColour(view.uncorrectedItem()), renderingColour(1));
    EXPECT_EQ(itemColour(view.correctedItem()), renderingColour(4));
}

TEST_F(RenderingsFixture, UnderAMonitorProfileTheItemsDrawTheScreenCopiesAndWarnFromSrgb) {
    // Stands for the conversion to the screen's colours that the test platform applies, which is
    // strong enough that a screen copy can't be mistaken for the sRGB rendering.
    auto negative = [](QRgb c) { return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c)); };
    doc.platform.monitorProfile = true;
    // White in sRGB and therefore black in the screen copy, so the two possible sources of the
    // clipping warnings give opposite results at this pixel.
    doc.platform.setPixel(4, 0, 0, qRgb(255, 255, 255));
    doc.deliver(LowResOriginal | LowResCorrected);
    EXPECT_EQ(itemColour(view.uncorrectedItem()), negative(renderingColour(1)));
    EXPECT_EQ(itemColour(view.correctedItem()), negative(renderingColour(4)));
    // The document's sRGB renderings stay what the platform's display buffers hold.
    EXPECT_EQ(doc.image->image(LowResCorrected).pixel(1, 1), renderingColour(4));
    // The clipping warnings are worked out from the sRGB rendering: white there, black on screen.
    view.setWhitesBlacksClipping(true, true);
    // The whites' overlay comes first and marks in opaque red. Had the screen copy been examined,
    // the second overlay would mark this pixel as black instead.
    ASSERT_EQ(view.correctedItem()->clippingOverlays().size(), 2);
    EXPECT_EQ(view.correctedItem()->clippingOverlays()[0].pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(view.correctedItem()->clippingOverlays()[1].pixel(0, 0), 0u);
    // Without the profile the items draw the renderings themselves again.
    doc.platform.monitorProfile = false;
    // The switch of the profile has no effect on the items by itself here; they are filled again
    // by the delivery that follows it.
    doc.deliver(LowResOriginal | LowResCorrected);
    EXPECT_EQ(itemColour(view.correctedItem()), renderingColour(4));
}

TEST_F(RenderingsFixture, SameRenderingHandedAgainIsNotReplaced) {
    // A QImage's cache key stays the same for copies that share their pixels and differs for new
    // pixels, so it shows whether the item was given another picture without comparing contents.
    const qint64 held = view.correctedItem()->picture().cacheKey();
    emit doc.image->requestImageChange(LowResCorrected);  // the document's own copy again
    EXPECT_EQ(view.correctedItem()->picture().cacheKey(), held);
    doc.deliver(LowResCorrected);  // a new rendering
    EXPECT_NE(view.correctedItem()->picture().cacheKey(), held);
}

// The divider sits in the middle, at about x = 75. The probe at x = 40 is left of it, on the
// uncorrected side, and the one at x = 110 is on the corrected side, so the press must change the
// second probe alone.
TEST_F(RenderingsFixture, LeftPressInSplitShowsTheUncorrectedRenderingUntilRelease) {
    view.centerPreviewSlider();
    QSignalSpy selected(&view, &SingleImageArea::imageAreaSelected);
    auto colours = [this] {
        const QImage shot = view.viewport()->grab().toImage();
        return std::make_pair(shot.pixel(40, 40), shot.pixel(110, 40));
    };
    EXPECT_EQ(colours(), std::make_pair(renderingColour(1), renderingColour(4)));
    guitest::mousePress(view.viewport(), QPoint(110, 40));
    // The press also reports the area as selected, as a click into a cell needs it, and the press
    // keeps its own effect besides.
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(colours(), std::make_pair(renderingColour(1), renderingColour(1)));
    guitest::mouseRelease(view.viewport(), QPoint(110, 40));
    EXPECT_EQ(colours(), std::make_pair(renderingColour(1), renderingColour(4)));
}

TEST_F(RenderingsFixture, DisplayModesComposeTheScene) {
    EXPECT_EQ(view.displayMode(), AbstractImageArea::DisplaySplit);
    EXPECT_EQ(view.uncorrectedItem()->parentItem(), view.splitView()->leftClipper());
    QSignalSpy slider(&view, &SingleImageArea::sliderPositionChanged);
    // In scene units: 1000 is the middle of the 2000 pixels of full width, not a position in the
    // viewport.
    view.setSliderPosition(1000);
    EXPECT_DOUBLE_EQ(view.sliderPosition(), 1000.0);
    EXPECT_EQ(slider.count(), 1);
    view.setDisplayMode(AbstractImageArea::DisplayAfter);
    EXPECT_EQ(view.correctedItem()->parentItem(), view.clipper());
    // The item that isn't needed is taken out of the scene but kept by the view, so it can return
    // when the mode changes.
    EXPECT_EQ(view.uncorrectedItem()->scene(), nullptr);
    EXPECT_EQ(view.sliderPosition(), -1.0);
    // Outside the split mode there is no divider: the position reads -1, and setting it is ignored
    // and emits nothing.
    view.setSliderPosition(10);
    EXPECT_EQ(slider.count(), 1);
    view.setDisplayMode(AbstractImageArea::DisplayBefore);
    EXPECT_EQ(view.uncorrectedItem()->parentItem(), view.clipper());
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_EQ(shot.pixel(75, 50), renderingColour(1));
}

TEST_F(RenderingsFixture, WheelAndPinchZoomOnlyWhileEnabled) {
    const QPoint centre = view.viewport()->rect().center();
    auto pinch = [this](qreal factor) {
        // The event doesn't take ownership of its gestures, so the gesture is deleted by hand.
        // That can be done right away, because sendEvent() has handled the event by the time it
        // returns.
        auto* gesture = new QPinchGesture;
        gesture->setChangeFlags(QPinchGesture::ScaleFactorChanged);
        gesture->setScaleFactor(factor);
        QGestureEvent event({gesture});
        const bool handled = QApplication::sendEvent(&view, &event);
        delete gesture;
        return handled;
    };
    const float fitted = view.zoom();
    view.enableWheelEvents(false);
    guitest::wheel(view.viewport(), centre, 120);
    // The pinch is still reported as handled while zooming is off, so it isn't offered to anything
    // else; just its effect is left out.
    EXPECT_TRUE(pinch(2.0));
    EXPECT_FLOAT_EQ(view.zoom(), fitted);
    EXPECT_EQ(view.zoomMode(), AbstractImageArea::ZoomFit);

    view.enableWheelEvents();
    // One wheel notch (120) does the same as one zoomIn(): from the fit zoom of 0.0725 to the step
    // 0.1.
    guitest::wheel(view.viewport(), centre, 120);
    EXPECT_FLOAT_EQ(view.zoom(), 0.1f);
    guitest::wheel(view.viewport(), centre, -120);
    // One notch down would lead to 0.05, but the fit zoom of 0.0725 is larger and stops it there.
    EXPECT_FLOAT_EQ(view.zoom(), 0.05f > fitted ? 0.05f : fitted);
    pinch(2.0);
    // A pinch multiplies the zoom and doesn't snap to steps: 2 x 0.0725 = 0.145.
    EXPECT_NEAR(view.zoom(), 2 * std::max(0.05f, fitted), 1e-6);
    EXPECT_EQ(view.zoomMode(), AbstractImageArea::ZoomManual);
}

// --- Clipping warnings ------------------------------------------------------------------

TEST_F(RenderingsFixture, WarningsFollowTheTargetAndTheirSource) {
    // Rendering 4 gets a white and a black pixel, rendering 1 a black one at another place. Which
    // pixels are marked thus tells which rendering the overlays were computed from.
    doc.platform.setPixel(4, 0, 0, qRgb(255, 255, 255));
    doc.platform.setPixel(4, 1, 0, qRgb(0, 0, 0));
    doc.platform.setPixel(1, 2, 0, qRgb(0, 0, 0));
    doc.deliver(LowResOriginal | LowResCorrected);
    view.setWhitesBlacksClipping(true, true);
    const auto& after = view.correctedItem()->clippingOverlays();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].pixel(0, 0), 0xFFFF0000u);  // whites first
    EXPECT_EQ(after[1].pixel(1, 0), 0xFF0000FFu);
    EXPECT_TRUE(view.uncorrectedItem()->clippingOverlays().isEmpty());

    // The target moves the existing overlays at once ...
    view.setOverlayTarget(AbstractImageArea::OverlayBefore);
    ASSERT_EQ(view.uncorrectedItem()->clippingOverlays().size(), 2);
    // Still the mark of the corrected rendering's white pixel: moving the overlays to the other
    // item doesn't recompute them.
    EXPECT_EQ(view.uncorrectedItem()->clippingOverlays()[0].pixel(0, 0), 0xFFFF0000u);
    EXPECT_TRUE(view.correctedItem()->clippingOverlays().isEmpty());
    // ... and the next refresh computes them from the uncorrected preview.
    doc.deliver(LowResOriginal);
    const auto& before = view.uncorrectedItem()->clippingOverlays();
    ASSERT_EQ(before.size(), 2);
    // The uncorrected preview isn't white at this place, so the red mark from before must have
    // gone.
    EXPECT_EQ(before[0].pixel(0, 0), 0u);
    EXPECT_EQ(before[1].pixel(2, 0), 0xFF0000FFu);

    view.setWhitesBlacksClipping(false, true);
    // With the whites switched off the list has a single entry, and the blacks' overlay moves up
    // to position 0. A position in this list therefore says nothing without the switches.
    ASSERT_EQ(view.uncorrectedItem()->clippingOverlays().size(), 1);
    EXPECT_EQ(view.uncorrectedItem()->clippingOverlays()[0].pixel(2, 0), 0xFF0000FFu);

    // A new image with another preview size replaces both overlays.
    TestDocument other(QSize(1000, 500), QSize(100, 50));
    view.setVmrImage(other.image);
    EXPECT_EQ(view.whitesOverlay().size(), QSize(100, 50));
    EXPECT_EQ(view.blacksOverlay().size(), QSize(100, 50));
    // Without an image, overlays and pictures are all dropped. It also takes the view off `other`,
    // which is destroyed at the end of this test, before the view of the fixture.
    view.setVmrImage(SharedVmrImage());
    EXPECT_TRUE(view.whitesOverlay().isNull());
    EXPECT_TRUE(view.uncorrectedItem()->clippingOverlays().isEmpty());
    EXPECT_TRUE(view.correctedItem()->picture().isNull());
}

TEST(SingleImageArea, AnswersTheInterfaceCastAndItsSignalsBySignature) {
    SingleImageArea view;
    QObject* object = &view;
    // The interface isn't necessarily at the same address as the QObject, so both casts must yield
    // the adjusted pointer. A plain reinterpretation of the address would not do.
    AbstractImageArea* area = qobject_cast<AbstractImageArea*>(object);
    ASSERT_EQ(area, static_cast<AbstractImageArea*>(&view));
    EXPECT_EQ(object->qt_metacast("AbstractImageArea"), static_cast<void*>(area));
    // QMetaType::type() answers 0 for a name it doesn't know. Registration under these exact names
    // is what lets signal spies and queued connections carry the values.
    EXPECT_NE(QMetaType::type("AbstractImageArea::ZoomMode"), 0);
    EXPECT_NE(QMetaType::type("AbstractImageArea::DisplayMode"), 0);
    EXPECT_NE(QMetaType::type("AbstractImageArea::OverlayTarget"), 0);
    // The string form is matched by text, so the signal has to be declared with the scoped type
    // name. A mismatch shows at run time as an invalid spy and not when compiling.
    QSignalSpy mode(object, SIGNAL(zoomModeChanged(AbstractImageArea::ZoomMode)));
    ASSERT_TRUE(mode.isValid());
    area->setZoomMode(AbstractImageArea::ZoomFill);
    EXPECT_EQ(mode.count(), 1);
}

// --- Mask previews --------------------------------------------------------------------

struct MaskJobs : ::testing::Test {
    // The preview jobs run in the global thread pool and wait at the platform's gate, which puts
    // the test in control of when a rendering finishes.
    MaskJobs() : doc(QSize(400, 240), QSize(200, 120)), view(new SingleImageArea) {
        view->resize(200, 150);
        view->setVmrImage(doc.image);
    }
    ~MaskJobs() override {
        // The order matters. Opening the gate first frees any job still waiting, else
        // waitForDone() would block for good. Then results on their way are delivered while the
        // view and the document exist, and last the view goes.
        doc.platform.maskGate.release(100);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        // A test may have deleted the view already. The QPointer is null then, and deleting null
        // does nothing.
        delete view.data();
    }
    // The job in flight has been reached by the pool and waits at the gate.
    void awaitRendering() { doc.platform.maskEntered.acquire(); }
    // Says that the job has ended, not that its result has reached the items; that takes a turn of
    // the event loop as well, so tests add a wait for it.
    bool jobSettled() { return view->maskJob().isFinished(); }
    TestDocument doc;
    QPointer<SingleImageArea> view;
};

// The first request starts a job and the other two merge into one pending request: three requests
// lead to two renderings. The second starts after the last request was made, so the final state is
// covered without queueing a job for each change.
TEST_F(MaskJobs, ABurstRendersTheFirstAndOneMoreForTheLatestState) {
    emit doc.image->showMask();
    emit doc.image->showMask();
    emit doc.image->showMask();
    awaitRendering();
    // The count is reliable only after awaitRendering(): the job counts in a pool thread, and
    // without that wait it might not have started.
    EXPECT_EQ(doc.platform.maskCalls.load(), 1);
    EXPECT_TRUE(view->maskShowPending());
    doc.platform.maskGate.release();
    // The first result comes back through the event loop and starts the pending one.
    ASSERT_TRUE(waitUntil([this] { return doc.platform.maskCalls.load() == 2; }));
    // The second job is held at the gate here, so the previews checked next can only come from the
    // first one, and the pending flag must be cleared already.
    awaitRendering();
    EXPECT_EQ(view->correctedItem()->maskPreviews().size(), 2);
    EXPECT_EQ(view->uncorrectedItem()->maskPreviews().size(), 2);
    EXPECT_FALSE(view->maskShowPending());
    doc.platform.maskGate.release();
    ASSERT_TRUE(waitUntil([this] { return jobSettled(); }));
    // Lets any surplus job finish and report before counting, so that a third rendering would be
    // noticed.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(doc.platform.maskCalls.load(), 2);
    EXPECT_FALSE(view->correctedItem()->maskPreviews().first().isNull());
}

TEST_F(MaskJobs, AfterHidingTheFirstShowOnlyReArms) {
    // Ten permits in advance: the jobs of this test pass the gate without stopping, since it is
    // about requests and not about timing.
    doc.platform.maskGate.release(10);
    emit doc.image->showMask();
    // Waits for the previews too, since the end of the job alone doesn't mean that they have been
    // handed to the items.
    ASSERT_TRUE(waitUntil([this] { return jobSettled() && !view->correctedItem()->maskPreviews().isEmpty(); }));
    emit doc.image->hideMask();
    ASSERT_TRUE(waitUntil([this] { return view->correctedItem()->maskPreviews().isEmpty(); }));
    // Hiding leaves the job marked as cancelled even though it had already finished. This mark is
    // what the next request to show the mask runs into.
    EXPECT_TRUE(view->maskJob().isCanceled());
    // This request clears the cancelled mark and starts no rendering, so the count stays at 1 and
    // the previews stay empty. The request after it starts the second job.
    emit doc.image->showMask();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(doc.platform.maskCalls.load(), 1);
    EXPECT_FALSE(view->maskJob().isCanceled());
    emit doc.image->showMask();
    ASSERT_TRUE(waitUntil([this] { return !view->correctedItem()->maskPreviews().isEmpty(); }));
    EXPECT_EQ(doc.platform.maskCalls.load(), 2);
}

TEST_F(MaskJobs, HidingWhileAJobRunsDropsItsResult) {
    emit doc.image->showMask();
    awaitRendering();
    emit doc.image->hideMask();
    // Turns the loop before the gate opens, so that hiding has been dealt with while the job is
    // still certain to be running.
    QCoreApplication::processEvents();
    doc.platform.maskGate.release();
    ASSERT_TRUE(waitUntil([this] { return jobSettled(); }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The rendering did finish, but its result belongs to a mask that is hidden by now. Applying
    // it would bring the mask back.
    EXPECT_TRUE(view->correctedItem()->maskPreviews().isEmpty());
    EXPECT_TRUE(view->uncorrectedItem()->maskPreviews().isEmpty());
}

TEST_F(MaskJobs, AViewDestroyedWithAJobRunningDropsTheResult) {
    emit doc.image->showMask();
    awaitRendering();
    // Deletes through the QPointer, so the destructor of the fixture finds it null. The job is
    // still at the gate, and from here on its result has no view to go to.
    delete view.data();
    doc.platform.maskGate.release();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The job ran to its end with the view gone. It depends on the document and its platform,
    // which are still there.
    EXPECT_EQ(doc.platform.maskCalls.load(), 1);
    EXPECT_FALSE(doc.image.isNull());
}

}  // namespace
