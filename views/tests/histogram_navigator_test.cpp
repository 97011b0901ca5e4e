// The histogram panel (drawing of the table, the clipping switches, the fold, what the
// platform is asked) and the navigator (the outline of the shown part, dragging the view
// across the whole photo, also a turned one).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <memory>

#include "GuiTestSupport.h"
#include "environment/environment.h"
#include "model/LayerMask.h"
#include "view_test_support.h"
#include "views/HistogramWidget.h"
#include "views/ImageArea.h"
#include "views/ImageNavigator.h"

using viewtest::TestDocument;

namespace {

const QRgb kBackground = qRgb(61, 61, 61);

// QRect's right() and bottom() are inclusive, hence the <= in both loops: QRect(1, 1, 297, 96)
// covers x from 1 to 297 and y from 1 to 96. The rectangle must lie inside the image; an empty one
// gives false.
bool anyPixel(const QImage& image, const QRect& where, const std::function<bool(QRgb)>& test) {
    for (int y = where.top(); y <= where.bottom(); ++y)
        for (int x = where.left(); x <= where.right(); ++x)
            if (test(image.pixel(x, y))) return true;
    return false;
}

// --- Histogram -------------------------------------------------------------------------

TEST(HistogramDrawing, NarrowerThan256PixelsShowsTheInvalidText) {
    struct Case {
        int width;
        bool text;
    };
    std::uint8_t table[Histogram::kTableSize] = {};
    // The first 256 entries are the red curve. The rest stay zero, so a drawn curve shows up as
    // red and nothing else.
    for (int i = 0; i < 256; ++i) table[i] = std::uint8_t(i);  // a red ramp
    // The two widths sit on either side of the limit: at 255 the grey text replaces the curve, at
    // 256 the curve replaces the text. Checking both colours each time rules out a picture with
    // both or neither.
    for (const Case& c : {Case{255, true}, Case{256, false}}) {
        Histogram h;
        h.setTable(table);
        h.resize(c.width, 100);
        const QImage picture = h.grab().toImage();
        const bool grey = anyPixel(picture, picture.rect(), [](QRgb p) { return p == qRgb(117, 117, 117); });
        const bool red = anyPixel(picture, picture.rect(), [](QRgb p) { return qRed(p) > 150 && qGreen(p) < 100; });
        EXPECT_EQ(grey, c.text) << c.width;
        EXPECT_EQ(red, !c.text) << c.width;
    }
}

TEST(HistogramDrawing, ZerosLieOnTheBottomAnd255ReachesTheTop) {
    Histogram h;
    h.resize(300, 100);
    const QImage empty = h.grab().toImage();
    // Inside the outline the painter's initial pen draws round the background.
    EXPECT_FALSE(anyPixel(empty, QRect(1, 1, 297, 96), [](QRgb p) { return p != kBackground; }))
        << "a zero table draws nothing above the bottom edge";
    std::uint8_t table[Histogram::kTableSize] = {};
    for (int i = 0; i < 256; ++i) table[i] = 255;  // red only, full height
    h.setTable(table);
    const QImage full = h.grab().toImage();
    // Row 1 is the first one inside the outline, so red here means that the value 255 uses the
    // full height. The same colour at row 50 shows a filled area and not just a line along the
    // top.
    const QRgb top = full.pixel(150, 1);
    EXPECT_GT(qRed(top), 150);
    EXPECT_LT(qGreen(top), 100);
    EXPECT_EQ(full.pixel(150, 50), top) << "filled all the way down";
}

struct HistogramPanel : ::testing::Test {
    // The fold is read from the settings, so they are emptied before a test body creates its
    // panel.
    HistogramPanel() { guitest::clearSettings(); }
    QSettings settings() { return QSettings(Environment::organisationName(), QCoreApplication::applicationName()); }
};

TEST_F(HistogramPanel, ClippingSwitchesReportWhitesFirst) {
    HistogramWidget panel;
    QSignalSpy changed(&panel, &HistogramWidget::changed);
    panel.blacksCheckBox()->click();
    ASSERT_EQ(changed.size(), 1);
    // The signal carries whites first and blacks second, so switching on the blacks alone reports
    // false, true.
    EXPECT_EQ(changed.takeFirst(), (QList<QVariant>{false, true}));
    // Switches the blacks off again and discards that report, so the next step starts with both
    // switches off and an empty spy.
    panel.blacksCheckBox()->click();
    changed.clear();
    panel.setClipping(true, false);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.takeFirst(), (QList<QVariant>{true, false}));
    // Setting the values already in force must report nothing, or a receiver that sets the
    // switches in reply could go round in circles.
    panel.setClipping(true, false);
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(HistogramPanel, AStoredFoldStartsHiddenAndTheHeaderOpensIt) {
    settings().setValue("ShowHistogram", false);
    HistogramWidget panel;
    panel.show();
    EXPECT_FALSE(panel.histogram()->isVisible());
    EXPECT_EQ(panel.showButton()->arrowType(), Qt::LeftArrow);
    // The click goes to the header, while the arrow belongs to the other button: both must follow
    // the same fold, left when hidden and down when open.
    panel.headerButton()->click();
    EXPECT_TRUE(panel.histogram()->isVisible());
    EXPECT_EQ(panel.showButton()->arrowType(), Qt::DownArrow);
    EXPECT_TRUE(settings().value("ShowHistogram").toBool());
}

TEST_F(HistogramPanel, ThePlatformFillsTheTableAndAFailureKeepsIt) {
    TestDocument doc(QSize(400, 300), QSize(200, 150));
    HistogramWidget panel;
    doc.platform.histogramTable.assign(1024, 0);
    // The table holds four runs of 256 entries, so this is entry 128 of the last run. One value
    // that is not zero is enough to tell a filled table from a cleared one.
    doc.platform.histogramTable[768 + 128] = 200;
    doc.platform.histogramStatus = 0;
    CropGeometry box = CropGeometry::defaults();
    box.width = 0.5f;
    panel.updateHistogram(&doc.facade, 0, &box);
    EXPECT_EQ(panel.histogram()->table()[768 + 128], 200);
    // Compares addresses, not contents: the platform must receive the caller's own box and not a
    // copy.
    EXPECT_EQ(doc.platform.lastHistogramRegion, &box) << "the crop box passes through as it is";
    EXPECT_FALSE(doc.platform.lastHistogramUncorrected);
    doc.platform.histogramStatus = -1;
    // The second argument is now 1, which reaches the platform as the uncorrected request. The
    // status of -1 makes the call fail after it was recorded, so both effects can be checked at
    // once.
    panel.updateHistogram(&doc.facade, 1, nullptr);
    EXPECT_TRUE(doc.platform.lastHistogramUncorrected);
    EXPECT_EQ(panel.histogram()->table()[768 + 128], 200) << "a failed call keeps the curves";
    // Without a facade there is nothing to ask, and the table stays as it was. Only
    // clearHistogram() below empties it.
    panel.updateHistogram(nullptr, 0, nullptr);
    EXPECT_EQ(panel.histogram()->table()[768 + 128], 200);
    panel.clearHistogram();
    EXPECT_EQ(panel.histogram()->table()[768 + 128], 0);
}

// --- ImageNavigator --------------------------------------------------------------------

void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button) {
    // Moves carry the button as held, so they reach a widget without mouse tracking.
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    // sendEvent() delivers before it returns, so a test can read the area's region on the next
    // line without turning the loop. It also leaves the event with the caller, which is why a
    // local one will do.
    QApplication::sendEvent(w, &e);
}

// The parameter chooses between an upright photo and one turned by a quarter, so the same checks
// run with and without a transform between image and scene.
struct NavigatorFixture : ::testing::TestWithParam<bool> {
    NavigatorFixture()
        : turned(GetParam()),
          doc(QSize(2000, 1200), QSize(200, 120), turned ? viewtest::quarterTurn(QSize(2000, 1200)) : QTransform()) {
        area.resize(400, 300);
        area.show();
        area.setVmrImage(doc.image);
        // At zoom 1 the 400 x 300 view shows a small part of the 2000 x 1200 photo, which leaves
        // room to drag in both directions.
        area.setZoom(1.0f);
        navigator.resize(300, 200);
        navigator.show();
        navigator.setImage(doc.image);
        navigator.setImageArea(&area);
        navigator.grab();
    }
    // The shown part in image coordinates.
    QRectF shown() const { return doc.model->transform().inverted().mapRect(area.shownRegion()); }
    // The photo as the navigator draws it: scaled into 300 x 200 and centred.
    QRectF drawn() const {
        const QSizeF scene = turned ? QSizeF(1200, 2000) : QSizeF(2000, 1200);
        // Upright, 2000 x 1200 shrinks by 0.15 to 300 x 180 and starts at (0, 10). Turned, 1200 x
        // 2000 shrinks by 0.1 to 120 x 200 and starts at (90, 0).
        const QSizeF fit = scene.scaled(QSizeF(300, 200), Qt::KeepAspectRatio);
        return QRectF(QPointF((300 - fit.width()) / 2, (200 - fit.height()) / 2), fit);
    }

    // The order of these members matters: doc is built from turned, so turned comes first. On the
    // way out the navigator goes before the area it points to, and both go before the document.
    bool turned;
    TestDocument doc;
    ImageArea area;
    ImageNavigator navigator;
};

TEST_P(NavigatorFixture, ACornerToCornerDragCrossesTheWholePhoto) {
    const QRectF d = drawn();
    // One pixel inside the corner, so the press surely hits the photo. Upright, that pixel is
    // almost 7 scene units from the corner, yet the view's edges must come within 2 of the
    // scene's.
    send(&navigator, QEvent::MouseButtonPress, d.topLeft().toPoint() + QPoint(1, 1), Qt::LeftButton);
    const QRectF start = area.shownRegion();
    const QRectF scene = doc.model->fullResCropRect();
    EXPECT_NEAR(start.left(), scene.left(), 2.0);
    EXPECT_NEAR(start.top(), scene.top(), 2.0);
    send(&navigator, QEvent::MouseMove, d.center().toPoint(), Qt::LeftButton);
    send(&navigator, QEvent::MouseMove, d.bottomRight().toPoint() - QPoint(1, 1), Qt::LeftButton);
    const QRectF end = area.shownRegion();
    EXPECT_NEAR(end.right(), scene.right(), 2.0);
    EXPECT_NEAR(end.bottom(), scene.bottom(), 2.0);
    send(&navigator, QEvent::MouseButtonRelease, d.bottomRight().toPoint(), Qt::LeftButton);
    // send() marks the left button as held during this move, so the navigator cannot rely on the
    // event's buttons; the release itself must have ended the drag.
    send(&navigator, QEvent::MouseMove, d.center().toPoint(), Qt::LeftButton);
    EXPECT_EQ(area.shownRegion(), end) << "released: moves do nothing";
}

TEST_P(NavigatorFixture, LeavingStopsTheDragAndTheRightButtonDoesNothing) {
    const QRectF d = drawn();
    const QRectF before = area.shownRegion();
    send(&navigator, QEvent::MouseButtonPress, d.center().toPoint(), Qt::RightButton);
    send(&navigator, QEvent::MouseMove, d.topLeft().toPoint(), Qt::RightButton);
    EXPECT_EQ(area.shownRegion(), before);
    send(&navigator, QEvent::MouseButtonPress, d.center().toPoint(), Qt::LeftButton);
    // Taken after the press, because pressing may already move the view. The later move is
    // compared with this region and not with the one from the start.
    const QRectF pressed = area.shownRegion();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&navigator, &leave);
    EXPECT_FALSE(navigator.isDragging());
    send(&navigator, QEvent::MouseMove, d.topLeft().toPoint(), Qt::LeftButton);
    EXPECT_EQ(area.shownRegion(), pressed);
}

// The centre of the red outline in a navigator's drawing.
QPointF redCentre(ImageNavigator& navigator) {
    // Unites all pure red pixels into their bounding box. The centre of that box is the centre of
    // the outline, although the outline itself is not filled.
    const QImage picture = navigator.grab().toImage();
    QRect red;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) == qRgb(255, 0, 0)) red |= QRect(x, y, 1, 1);
    // With no red at all the result lies far outside the widget, so the comparison in the test
    // fails clearly.
    return red.isEmpty() ? QPointF(-100, -100) : QRectF(red).center();
}

TEST_P(NavigatorFixture, TheRedOutlineSitsWhereTheViewLooks) {
    // Far enough from the photo's edges that the view can really be centred there: half a view is
    // 200 x 150, and the nearest edge is 300 away.
    area.centerOn(QPointF(1500, 300));  // image coordinates
    const QPointF scenePoint = doc.model->transform().map(QPointF(1500, 300));
    const QRectF d = drawn();
    // Navigator pixels per scene unit: 300 / 2000 = 0.15 upright and 120 / 1200 = 0.1 turned. With
    // no turn the point (1500, 300) is expected at (0, 10) + (225, 45) = (225, 55).
    const double s = d.width() / (turned ? 1200.0 : 2000.0);
    const QPointF expected = d.topLeft() + scenePoint * s;
    ASSERT_TRUE(shown().contains(QPointF(1500, 300)));
    // Following the area's reports, and taking the area's region when it starts to follow.
    ImageNavigator fresh;
    fresh.resize(300, 200);
    fresh.show();
    fresh.setImage(doc.image);
    // Attached after the area has moved, so no report of that move reaches it. It has to read the
    // region by itself to draw the outline in the right place.
    fresh.setImageArea(&area);
    for (ImageNavigator* n : {&navigator, &fresh}) {
        const QPointF centre = redCentre(*n);
        EXPECT_NEAR(centre.x(), expected.x(), 3.0) << (n == &fresh ? "fresh" : "following");
        EXPECT_NEAR(centre.y(), expected.y(), 3.0) << (n == &fresh ? "fresh" : "following");
    }
}

// Bool() supplies false and true, so each of the fixture's tests runs once upright and once
// turned.
INSTANTIATE_TEST_SUITE_P(UprightAndTurned, NavigatorFixture, ::testing::Bool());

TEST(Navigator, DrawsNothingWithoutADocumentOrModel) {
    ImageNavigator navigator;
    navigator.resize(100, 80);
    const QImage blank = navigator.grab().toImage();
    TestDocument doc(QSize(400, 300), QSize(200, 150));
    navigator.setImage(doc.image);
    const QImage drawn = navigator.grab().toImage();
    EXPECT_NE(drawn, blank);
    // The image stays set in the navigator while its model disappears. The navigator must not keep
    // the model alive, and it has to go back to the blank picture.
    doc.model.reset();  // the model goes away
    EXPECT_EQ(navigator.imageModel(), nullptr);
    EXPECT_EQ(navigator.grab().toImage(), blank);
}

}  // namespace
