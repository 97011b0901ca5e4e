// The window answers each user action at once: one click on the crop panel's turn button
// turns once, whatever the crop session's state (real mouse events on the window's own
// controls); a new view tells its zoom and region at once after a switch of view; the main
// view shows a graduated-filter change in every view and zoom of a large photo.
#include <QAbstractButton>
#include <QApplication>
#include <QRadioButton>
#include <QToolButton>
#include <QSignalSpy>
#include <QUndoGroup>
#include <QUndoStack>
#include <QtTest/QTest>

#include "mainwindow/MainWindowForm.h"
#include "panels/CropOverlay.h"
#include "panels/CropWidget.h"
#include "documents/ImageModel.h"
#include "views/ImageArea.h"
#include "views/ImageNavigator.h"
#include "views/OpenFileManager.h"
#include "views/PageGridView.h"
#include "views/DoubleImageArea.h"
#include "views/ImageItem.h"
#include "views/SingleImageArea.h"
#include "panels/GraduatedFilterWidget.h"
#include "controls/SpinBoxWrappers.h"
#include <QCheckBox>
#include <QSpinBox>
#include "window_test_support.h"
#include "vm_sanitized.h"

using namespace wintest;

namespace {

struct TurnCase {
    const char* name;
    int width;
    int height;
    bool inSession;
};

class TurnButton : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnButton, EveryClickTurnsOnceAsTheShortcutDoes) {
    const TurnCase c = GetParam();
    clearSettings();
    const QString folder = scratch() + "/turn-" + c.name;
    QDir().mkpath(folder);
    const QString photo = smallJpeg(folder, QStringLiteral("photo.jpg"), c.width, c.height);
    WindowUnderTest w(desktopOptions({photo}));
    MainWindow* window = w.window.get();
    window->resize(1288, 761);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(image);
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));

    CropWidget* crop = window->form()->cropWidget;
    crop->findChild<QToolButton*>(QStringLiteral("showButton"))->setChecked(true);
    auto* turn = crop->findChild<QAbstractButton*>(QStringLiteral("rotateCWButton"));
    ASSERT_TRUE(turn);
    auto* start = crop->findChild<QAbstractButton*>(QStringLiteral("startCroppingButton"));
    auto* groupSwitch = crop->findChild<QRadioButton*>(QStringLiteral("groupRadioButton"));
    for (int click = 1; click <= 4; ++click) {
        if (c.inSession) {
            QTest::mouseClick(start, Qt::LeftButton, Qt::NoModifier, start->rect().center());
            ASSERT_TRUE(settle([&] { return crop->overlay() != nullptr; })) << "click " << click;
        }
        QTest::mouseClick(turn, Qt::LeftButton, Qt::NoModifier, turn->rect().center());
        settle([] { return false; }, 5);
        EXPECT_DOUBLE_EQ(image->cropSettings().angle, (90.0 * click) >= 360.0 ? 0.0 : 90.0 * click)
            << "click " << click;
        EXPECT_TRUE(groupSwitch->isChecked()) << "click " << click;
        // A turn is recorded as a step of its own; outside a session it never opens one.
        if (!c.inSession) {
            EXPECT_FALSE(crop->overlay()) << "click " << click;
        }
    }
    // The shortcut turns the same way, once per press.
    QTest::keyClick(window, Qt::Key_R, Qt::AltModifier);
    settle([] { return false; }, 5);
    EXPECT_DOUBLE_EQ(image->cropSettings().angle, 90.0);
    image.clear();
    clearSettings();
}

// A value typed into a number box of the side bar is one undo step, and Ctrl+Z with the
// box still focused takes it back; the next-photo key works from the box as well.
TEST(NumberBoxKeys, UndoTakesTheTypedValueBackAndCtrlRightGoesToTheNextPhoto) {
    clearSettings();
    const QString folder = scratch() + "/number-box-keys";
    WindowUnderTest w(desktopOptions({smallJpeg(folder, QStringLiteral("a.jpg")), smallJpeg(folder, QStringLiteral("b.jpg"))}));
    MainWindow* window = w.window.get();
    window->resize(1288, 761);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::setActiveWindow(window);
    SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(image);
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack() && image->uberParams(); }));
    const int before = image->uberParams()->value;
    auto* box = window->form()->strengthWidget->findChild<SpinBoxWrapper*>(QStringLiteral("strengthSpinBox"));
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->isVisible());

    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("30"));
    ASSERT_TRUE(settle([&] { return image->uberParams()->value == 30; }));
    const int steps = image->undoStack()->index();
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(settle([&] { return image->uberParams()->value == before; })) << image->uberParams()->value;
    EXPECT_EQ(image->undoStack()->index(), steps - 1) << "the typed value is one step";
    EXPECT_TRUE(settle([&] { return box->value() == before; }));

    QSignalSpy nextPage(window->form()->actionNextPage, &QAction::triggered);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(nextPage.count(), 1);
    image.clear();
    clearSettings();
}

INSTANTIATE_TEST_SUITE_P(Photos, TurnButton,
                         ::testing::Values(TurnCase{"square_no_session", 400, 400, false},
                                           TurnCase{"square_in_session", 400, 400, true},
                                           TurnCase{"landscape_no_session", 1600, 1200, false},
                                           TurnCase{"landscape_in_session", 1600, 1200, true}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The three ways the window shows one photo: the single view with the corrected image
// only, the single view split by its divider, and the two views side by side.
enum class Look { Single, Split, Dual };
const char* lookName(Look l) {
    return l == Look::Single ? "single" : l == Look::Split ? "split" : "dual";
}

struct SwitchCase {
    Look from;
    Look to;
    bool manualZoom;
};

class ViewSwitch : public ::testing::TestWithParam<SwitchCase> {};

void showLook(MainWindow* window, Look look) {
    Ui::MainWindow* ui = window->form();
    QAbstractButton* button = look == Look::Dual ? ui->doubleViewButton : ui->singleViewButton;
    if (!button->isChecked()) QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    settle([] { return false; }, 10);
    if (look != Look::Dual)
        ui->pageGridView->currentItem()->imageArea()->setDisplayMode(
            look == Look::Single ? AbstractImageArea::DisplayAfter : AbstractImageArea::DisplaySplit);
    settle([] { return false; }, 10);
}

TEST_P(ViewSwitch, TheNewViewsZoomAndRegionReachTheReadOutAndTheNavigator) {
    const SwitchCase c = GetParam();
    clearSettings();
    WindowUnderTest w(desktopOptions({sourcePhoto("rocket.jpg")}));
    MainWindow* window = w.window.get();
    Ui::MainWindow* ui = window->form();
    window->resize(1288, 761);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    settle([] { return false; }, 20);
    showLook(window, c.from);
    ImageArea* area = ui->pageGridView->currentItem()->imageArea();
    if (c.manualZoom) area->setZoom(0.37f);
    else area->setZoomMode(AbstractImageArea::ZoomFit);
    settle([] { return false; }, 10);

    showLook(window, c.to);
    area = ui->pageGridView->currentItem()->imageArea();
    ASSERT_TRUE(area);
    const int percent = int(double(area->zoom()) * window->devicePixelRatioF() * 100.0);
    EXPECT_EQ(ui->zoomLabel->text(), QStringLiteral("%1%").arg(percent));
    ImageModel* model = area->imageModel();
    ASSERT_TRUE(model);
    const QRectF shown = model->transform().inverted().mapRect(area->shownRegion());
    const QRectF told = ui->navigator->shownRegion();
    EXPECT_NEAR(told.width(), shown.width(), 2.0) << lookName(c.from) << " to " << lookName(c.to);
    EXPECT_NEAR(told.height(), shown.height(), 2.0);
    EXPECT_NEAR(told.center().x(), shown.center().x(), 2.0);
    EXPECT_NEAR(told.center().y(), shown.center().y(), 2.0);
    clearSettings();
}

std::vector<SwitchCase> everySwitch() {
    std::vector<SwitchCase> cases;
    for (Look from : {Look::Single, Look::Split, Look::Dual})
        for (Look to : {Look::Single, Look::Split, Look::Dual})
            if (from != to)
                for (bool manual : {false, true}) cases.push_back({from, to, manual});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Looks, ViewSwitch, ::testing::ValuesIn(everySwitch()),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             return std::string(lookName(info.param.from)) + "_to_" + lookName(info.param.to) +
                                    (info.param.manualZoom ? "_manual" : "_fit");
                         });

}  // namespace

namespace {

double meanLuma(const QImage& picture) {
    if (picture.isNull()) return -1.0;
    const QImage small = picture.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    double sum = 0.0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) sum += qGray(small.pixel(x, y));
    return sum / (small.width() * small.height());
}

// The corrected picture the current cell shows (the right-hand view of the pair).
SingleImageArea* correctedView(MainWindow* window) {
    ImageArea* area = window->form()->pageGridView->currentItem()->imageArea();
    if (auto* pair = qobject_cast<DoubleImageArea*>(area->innerAreaWidget())) return pair->rightView();
    return qobject_cast<SingleImageArea*>(area->innerAreaWidget());
}

// What the view puts on the screen: in the split view the corrected half only.
QImage shownPicture(SingleImageArea* view) {
    QImage shot = view->grab().toImage();
    if (view->displayMode() == AbstractImageArea::DisplaySplit) {
        const double pos = view->sliderPosition();
        QRectF right = QRectF(view->mapFromScene(QPointF(pos, 0.0)).x(), 0.0, shot.width(), shot.height())
                           .intersected(QRectF(shot.rect()));
        if (right.width() > 8) shot = shot.copy(right.toRect());
    }
    return shot;
}

struct FilterCase {
    Look look;
    float zoom;  // 0: fit
};

class FilterChange : public ::testing::TestWithParam<FilterCase> {};

// The size of the photo the change was reported on. A sanitizer build, where the window's
// full-resolution pass takes some ten times as long, takes a photo of a ninth of its pixels,
// still well beyond the preview; the Release run takes the reported size.
constexpr int kFilterPhotoWidth = kVmSanitizedBuild ? 2000 : 6000;
constexpr int kFilterPhotoHeight = kVmSanitizedBuild ? 1334 : 4000;

TEST_P(FilterChange, TheMainViewShowsEachGraduatedFilterChange) {
    const FilterCase c = GetParam();
    clearSettings();
    QDir().mkpath(scratch() + "/group");
    WindowUnderTest w(desktopOptions({smallJpeg(scratch() + "/group", "group.jpg", kFilterPhotoWidth, kFilterPhotoHeight)}));
    MainWindow* window = w.window.get();
    Ui::MainWindow* ui = window->form();
    window->resize(1288, 761);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(image);
    ASSERT_TRUE(settle([&] { return image->loadStatus() == Loaded; }));
    showLook(window, c.look);
    ImageArea* area = ui->pageGridView->currentItem()->imageArea();
    if (c.zoom > 0.0f) {
        area->setZoom(c.zoom);
        settle([] { return false; }, 10);
        // Near a corner, where the filter's default shape darkens the photo.
        area->centerOn(QPointF(kFilterPhotoWidth * 0.117, kFilterPhotoHeight * 0.825));
    }
    settle([] { return false; }, 30);
    SingleImageArea* view = correctedView(window);
    ASSERT_TRUE(view);
    const double before = meanLuma(shownPicture(view));
    ASSERT_GT(before, 0.0);

    GraduatedFilterWidget* filter = ui->graduatedFilterWidget;
    filter->findChild<QRadioButton*>(QStringLiteral("graduatedFilterRadioButton"))->setChecked(true);
    settle([] { return false; }, 30);
    filter->findChild<QCheckBox*>(QStringLiteral("exposureCheckbox"))->setChecked(true);
    static_cast<QSpinBox*>(filter->findChild<SpinBoxWrapper*>(QStringLiteral("exposureSpinBox")))->setValue(-100);
    ASSERT_TRUE(settle([&] { return image->preset()->params()->block(1).iFinishExposure == -100 ||
                                    image->preset()->params()->block(2).iFinishExposure == -100; }));
    // The document's own preview (what the navigator and the film strip show) darkens ...
    const double previewDrop = [&] {
        double first = -1.0;
        settle([&] {
            first = meanLuma(image->screenImage(LowResCorrected));
            return false;
        }, 60);
        return first;
    }();
    ASSERT_GT(previewDrop, 0.0);
    // The full-resolution pass runs on the platform's own workers.
    // The time-out only turns a hang into a failure.
    if (c.zoom > 0.0f) {
        ASSERT_TRUE(image->shouldComputeFullRes());
        ASSERT_TRUE(QTest::qWaitFor([&] { return image->availableImages().testFlag(FullResCorrected) &&
                                                 std::abs(meanLuma(image->screenImage(FullResCorrected)) - previewDrop) < 2.0; },
                                    600000))
            << "the full-resolution picture never showed the change";
    }
    // ... and so does the main view, whatever its mode and zoom.
    view = correctedView(window);
    const double after = meanLuma(shownPicture(view));
    EXPECT_LT(after, before - 3.0) << "before " << before << ", preview now " << previewDrop;
    image.clear();
    clearSettings();
}

// Every look fitted and zoomed to 100 % and 194 %. The Release run takes the zoomed cases at the
// reported size; the sanitizer run takes every look fitted (which it alone runs) and each zoom
// with one look, since its zoomed cases draw the same full-resolution pass whatever the look.
std::vector<FilterCase> everyFilterCase() {
    std::vector<FilterCase> cases;
    for (Look look : {Look::Single, Look::Split, Look::Dual})
        for (float zoom : {0.0f, 1.0f, 1.94f}) {
            const float sanitizerZoom = look == Look::Split ? 1.94f : 1.0f;
            if (kVmSanitizedBuild && zoom != 0.0f && zoom != sanitizerZoom) continue;
            cases.push_back({look, zoom});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Looks, FilterChange, ::testing::ValuesIn(everyFilterCase()),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                             const float z = info.param.zoom;
                             return std::string(lookName(info.param.look)) +
                                    (z == 0.0f ? "_fit" : z == 1.0f ? "_100" : "_194");
                         });

}  // namespace
