// The desktop program's window: quick-correction keys and clicks, view switches, file
// and edit commands, printing, batched opening, RAW routing and saving with its summary.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTranslator>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>
#include <functional>

#include "documents/CropSettings.h"
#include "documents/ImageLoader.h"
#include "documents/ImageModel.h"
#include "documents/ModalHooks.h"
#include "documents/SaveFileDialog.h"
#include "fixtures.h"
#include "mainwindow/VMRMainWindow.h"
#include "metrics/MetricsTracker.h"
#include "metrics/Persister.h"
#include "panels/RawEditorWindow.h"
#include "presets/UsedParametersSummary.h"
#include "views/ImageArea.h"
#include "views/OpenFileManager.h"
#include "vmplat/imageio/RawEngine.h"
#include "vmsys/files_testing.h"
#include "window_test_support.h"
#include "vm_scratch.h"

using namespace wintest;

namespace {

// Whether a modal window other than `box` blocks it (a window-modal dialog of its parent
// that is still shown).
bool blockedByAnotherModal(QWidget* box) {
    // Scans the application's visible top-level windows, skipping `box` itself and non-modal ones.
    // An application-modal window blocks at once; a window-modal one counts just when its parent
    // lies in the same window as the box's parent, so a dialog over some other window does not
    // make the box look blocked.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == box || !top->isVisible() || top->windowModality() == Qt::NonModal) continue;
        if (top->windowModality() == Qt::ApplicationModal) return true;
        if (top->parentWidget() && top->parentWidget()->window() == box->parentWidget()->window()) return true;
    }
    return false;
}

// What a modal box showed, and which button the test pressed.
struct ShownBox {
    QString text;
    QString informative;
    QString details;
    // Labels in sorted order, not in the order on screen, because the box lays its buttons out by
    // platform convention. Expected lists in the tests are therefore written alphabetically, such
    // as "Develop" before "Open".
    QStringList buttons;
    bool hasCheckBox = false;
    // Whether the user could answer it: enabled and not blocked by another modal window.
    bool answerable = false;
};

// Answers every message box of the window with `answer` (which may click a button,
// tick the check box or press a key) and records what each showed.
class BoxAnswers {
public:
    // The hook is static and captures `this`, so the object has to stay in place while windows can
    // show boxes, and two of them cannot be in force at once: the later one replaces the hook, and
    // the first to go clears it for both.
    explicit BoxAnswers(std::function<void(QMessageBox*)> answer = {}) : answer_(std::move(answer)) {
        MainWindow::setMessageBoxHook([this](QMessageBox* box) {
            ShownBox shown;
            shown.text = box->text();
            shown.informative = box->informativeText();
            shown.details = box->detailedText();
            for (QAbstractButton* button : box->buttons()) shown.buttons << button->text();
            shown.buttons.sort();
            shown.hasCheckBox = box->checkBox() != nullptr;
            // Taken while the box is being shown, since after the answer a leftover progress or
            // save dialog may be gone and the check would prove nothing.
            shown.answerable = box->isEnabled() && !blockedByAnotherModal(box);
            // Recorded before the answer runs, so a box that the answer itself brings up would be
            // listed after this one.
            boxes << shown;
            if (answer_) answer_(box);
            // The result is Ok whatever the answer did. A choice therefore has to reach the window
            // through the box itself, by its clicked button or its ticked check box.
            return int(QMessageBox::Ok);
        });
    }
    ~BoxAnswers() { MainWindow::setMessageBoxHook({}); }
    // Matches the whole visible label and does nothing when no button has it. Most tests run
    // without a translator, which is why they pass source labels such as "Close photo(s)".
    static void click(QMessageBox* box, const QString& text) {
        for (QAbstractButton* button : box->buttons())
            if (button->text() == text) button->click();
    }
    QList<ShownBox> boxes;

private:
    std::function<void(QMessageBox*)> answer_;
};

// The desktop program's window over the given files, waiting for its first page.
struct DesktopWindow : WindowUnderTest {
    // The base gets no window of its own; the program's window is built here and the spy is
    // attached after it, so a page signal sent from inside the window's constructor is not
    // counted. With an empty file list no page will come, so the wait is skipped. Pass false for
    // `waitForPage` to act while loading is still under way.
    explicit DesktopWindow(const QStringList& files, bool waitForPage = true) : WindowUnderTest(nullptr) {
        window = std::make_unique<VMRMainWindow>(nullptr, nullptr, desktopOptions(files));
        pageLoaded = std::make_unique<QSignalSpy>(window.get(), &MainWindow::pageLoaded);
        if (waitForPage && !files.isEmpty()) {
            EXPECT_TRUE(waitForPageLoaded());
        }
    }
    // The cast needs no check because the constructor puts a VMRMainWindow into `window`.
    VMRMainWindow* vmr() const { return static_cast<VMRMainWindow*>(window.get()); }
    Ui::MainWindow* ui() const { return window->form(); }
};

// Keeps tests independent of each other. Stored settings steer views, save dialogs and RAW
// routing, so they are emptied on both sides of a test.
class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override { clearSettings(); }
    void TearDown() override {
        clearSettings();
        // These hooks are static and hold lambdas over a test's locals. Cleared here, they are
        // also dropped when a failed assertion leaves the test early.
        ModalHooks::setExecHook({});
        MainWindow::setPrintHook({});
    }
};

// --- Quick-correction keys and clicks ----------------------------------------------

// Either a key-table action or a click on a quick-correction row.
struct QuickStep {
    // Used as the trace label, so a failure names its row of the table.
    const char* name;
    // Starting values: overall strength (via the strength control), layer-0 strength
    // (exposure) and red offset.
    int uber;
    int exposure;
    int red;
    // A non-zero value wins: the row, button and modifiers are then ignored. Zero sends the step
    // to quickCorrectAction instead.
    int action;  // key-table number, or 0 for a click
    int row;
    int button;
    Qt::KeyboardModifiers modifiers;
    // What to look at afterwards, and the value expected there.
    enum Field { Uber, Exposure, FinishExposure, Red } field;
    // Checked for equality against the one field chosen above; the other values are not looked at,
    // apart from the exposure switch for FinishExposure.
    int expected;
};

// Steps lie next to a limit so that clamping shows: 148 + 5 would be 153 but stops at 150, and 253
// + 5 would be 258 but stops at 255. Exposure 2 - 5 = -3 crosses zero, so it appears twice, once
// for the -3 that moves to the finishing exposure and once for the 0 left in the core strength.
const QuickStep kQuickSteps[] = {
    {"exposure +5 stops at 150", 100, 148, 0, 20, 0, 0, {}, QuickStep::Exposure, 150},
    {"exposure -5 below zero goes to the finishing exposure", 100, 2, 0, 21, 0, 0, {}, QuickStep::FinishExposure, -3},
    {"exposure -5 below zero switches the core exposure off", 100, 2, 0, 21, 0, 0, {}, QuickStep::Exposure, 0},
    {"red +5 stops at 255", 100, 50, 253, 27, 0, 0, {}, QuickStep::Red, 255},
    {"red -1 stays at -255", 100, 50, -255, 26, 0, 0, {}, QuickStep::Red, -255},
    {"strength +5 stays at 200", 200, 50, 0, 13, 0, 0, {}, QuickStep::Uber, 200},
    {"strength -5 stays at 0", 0, 50, 0, 14, 0, 0, {}, QuickStep::Uber, 0},
    {"left click steps the strength up by 5", 100, 50, 0, 0, 0, Qt::LeftButton, {}, QuickStep::Uber, 105},
    {"Shift and Alt on the left button take the small step up", 100, 50, 0, 0, 0, Qt::LeftButton,
     Qt::ShiftModifier | Qt::AltModifier, QuickStep::Uber, 101},
    {"Alt on the right button goes to the maximum", 100, 50, 0, 0, 0, Qt::RightButton, Qt::AltModifier,
     QuickStep::Uber, 200},
    {"Control resets the strength", 150, 50, 0, 0, 0, Qt::RightButton, Qt::ControlModifier, QuickStep::Uber, 100},
    {"right click on the red row steps it down by 5", 100, 50, 10, 0, 2, Qt::RightButton, {}, QuickStep::Red, 5},
    {"a middle click does nothing", 100, 50, 10, 0, 2, Qt::MiddleButton, {}, QuickStep::Red, 10},
    {"Meta alone does nothing", 100, 50, 10, 0, 2, Qt::LeftButton, Qt::MetaModifier, QuickStep::Red, 10},
};

TEST_F(DesktopWindowTest, QuickCorrectionKeysAndClicksStepWithinTheirLimits) {
    DesktopWindow w({smallJpeg(scratch() + "/quick", "a.jpg")});
    MainWindow* window = w.window.get();
    // One image serves the whole table, so each round has to write its three starting values again
    // before it acts.
    const SharedVmrImage image = window->currentImage();
    ASSERT_TRUE(image);
    for (const QuickStep& step : kQuickSteps) {
        SCOPED_TRACE(step.name);
        // The setup goes in without undo entries, and events are processed before the step, so the
        // step starts from settled values.
        image->setUberValue(step.uber, NO_UNDO, false);
        // A copy of layer 0: the fields not set here keep what the previous step left. The copy is
        // handed back through setCorrectionParams below rather than edited in the preset.
        VMRParams params = *image->preset()->layerParams(0);
        params.ASSOn = false;
        params.strength = step.exposure;
        params.iDeltaR = step.red;
        image->setCorrectionParams(params, QStringLiteral("setup"), NO_UNDO);
        QCoreApplication::processEvents();
        if (step.action) window->shortcutAction(step.action)->trigger();
        else window->quickCorrectAction(step.row, step.button, step.modifiers);
        // Looked up again after the step. The local `params` still holds the starting values and
        // would hide the change.
        const VMRParams& after = *image->preset()->layerParams(0);
        int actual = 0;
        switch (step.field) {
            case QuickStep::Uber: actual = image->uberParams()->value; break;
            case QuickStep::Exposure: actual = after.strength; break;
            // With the finishing exposure switched off its number means nothing, so 9999 stands
            // in, a value no row expects, and the check fails.
            case QuickStep::FinishExposure: actual = after.bFinishExposure ? after.iFinishExposure : 9999; break;
            case QuickStep::Red: actual = after.iDeltaR; break;
        }
        EXPECT_EQ(actual, step.expected);
        // A negative exposure must move over, not be applied twice: once the finishing exposure
        // carries the -3, the core exposure has to be off.
        if (step.field == QuickStep::FinishExposure) {
            EXPECT_FALSE(after.exposureOn);
        }
    }
}

// Triggers strength, exposure and red actions as well as a click with no file open. Reaching the
// last line without a crash is the main point; no image may have appeared either.
TEST_F(DesktopWindowTest, QuickCorrectionsWithoutACurrentImageDoNothing) {
    DesktopWindow w({});
    for (int action : {11, 13, 17, 20, 24, 27, 46}) w.window->shortcutAction(action)->trigger();
    w.window->quickCorrectAction(0, Qt::LeftButton, {});
    EXPECT_FALSE(w.window->currentImage());
}

TEST_F(DesktopWindowTest, OnlyTheStrengthKeysWorkOutsideTheHostApplyLayout) {
    DesktopWindow w({smallJpeg(scratch() + "/keys", "a.jpg")});
    MainWindow* window = w.window.get();
    window->show();
    // Keyboard shortcuts are delivered to the active window, so the window is shown and activated
    // first. Otherwise the keys would do nothing and the first check would pass for the wrong
    // reason.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const SharedVmrImage image = window->currentImage();
    ASSERT_TRUE(image);
    // Copied by value, because the preset's own parameters would change along with the image and
    // the comparison would then always match.
    const VMRParams before = *image->preset()->layerParams(0);
    QTest::keyClick(window, Qt::Key_Apostrophe);  // exposure + 5
    QTest::keyClick(window, Qt::Key_Comma);       // red + 5
    // Compares the whole of layer 0 rather than exposure and red alone, so a key wired to some
    // other correction shows up too.
    EXPECT_TRUE(VMRParams::equals(before, *image->preset()->layerParams(0)));
    const int strength = image->uberParams()->value;
    QTest::keyClick(window, Qt::Key_BracketRight);  // strength + 5
    // Capped at 200, the upper limit of the strength, so the check holds whatever strength the
    // photo opened with.
    EXPECT_EQ(image->uberParams()->value, qMin(strength + 5, 200));
}

// --- Views -----------------------------------------------------------------------------

TEST_F(DesktopWindowTest, CropModeReturnsOnlyToTheSixImageView) {
    // A plain function pointer picks the button, because the form does not exist until the window
    // is built further down.
    struct Case {
        const char* name;
        QToolButton* (*button)(Ui::MainWindow*);
        int viewModeAfter;
    };
    // Six-up comes back as view mode 2. Pair and single both end at 0, so the pair view is
    // deliberately checked as not restored.
    const Case cases[] = {
        {"six-up", [](Ui::MainWindow* ui) { return ui->nUpViewButton; }, 2},
        {"pair", [](Ui::MainWindow* ui) { return ui->doubleViewButton; }, 0},
        {"single", [](Ui::MainWindow* ui) { return ui->singleViewButton; }, 0},
    };
    DesktopWindow w({smallJpeg(scratch() + "/crop", "a.jpg")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.button(w.ui())->click();
        // Sends the crop panel's own signal. The first argument turns crop mode on or off; the
        // second says whether the user asked for it.
        emit w.ui()->cropWidget->requestCropModeChange(true, true);
        EXPECT_TRUE(w.ui()->singleViewButton->isChecked());
        EXPECT_FALSE(w.ui()->zoomInButton->isEnabled());
        // The zoom button and the zoom actions are separate ways to the same command, so both have
        // to be off while cropping.
        EXPECT_FALSE(w.window->zoomActions().first()->isEnabled());
        emit w.ui()->cropWidget->requestCropModeChange(false, true);
        // The view is read from the stored setting, which has to follow the switch back as well as
        // the screen does.
        EXPECT_EQ(settings().value("ViewMode").toInt(), c.viewModeAfter);
        EXPECT_TRUE(w.window->zoomActions().first()->isEnabled());
    }
}

TEST_F(DesktopWindowTest, CropModeNotStartedByTheUserKeepsTheViewToReturnTo) {
    DesktopWindow w({smallJpeg(scratch() + "/crop2", "a.jpg")});
    w.ui()->nUpViewButton->click();
    // A marker that differs from the 2 belonging to the six-up view now on screen. If entering
    // crop mode overwrote the remembered view, the next check would find another number.
    settings().setValue("LastViewModeBeforeCropping", 1);
    emit w.ui()->cropWidget->requestCropModeChange(true, false);
    EXPECT_EQ(settings().value("LastViewModeBeforeCropping").toInt(), 1);
    emit w.ui()->cropWidget->requestCropModeChange(false, false);
    // The remembered view is 1, not six-up, so leaving crop mode ends in the single view, 0, even
    // though six-up was showing before.
    EXPECT_EQ(settings().value("ViewMode").toInt(), 0);
}

TEST_F(DesktopWindowTest, CycleActionGoesRightOnlyLeftOnlyThenBoth) {
    DesktopWindow w({});
    Ui::MainWindow* ui = w.ui();
    QAction* cycle = w.window->shortcutAction(48);
    // Pairs of left and right side bar, in the order the action steps through them. The third step
    // shows both again, which is also the state the settings are checked for afterwards.
    const bool expected[3][2] = {{false, true}, {true, false}, {true, true}};
    for (const auto& bars : expected) {
        cycle->trigger();
        // This window is never shown, so isVisible() would be false for each child. isHidden()
        // reports the bar's own state regardless of its parents.
        EXPECT_EQ(!ui->left_toolbar->isHidden(), bars[0]);
        EXPECT_EQ(!ui->right_toolbar->isHidden(), bars[1]);
    }
    EXPECT_TRUE(settings().value("leftToolBar").toBool());
    EXPECT_TRUE(settings().value("rightToolBar").toBool());
}

TEST_F(DesktopWindowTest, ToggleAllHidesEverythingThenShowsEverything) {
    DesktopWindow w({});
    Ui::MainWindow* ui = w.ui();
    QAction* toggleAll = w.window->shortcutAction(47);
    toggleAll->trigger();
    // Both bars and the film strip have to go in one step; a mixed state after the first trigger
    // would mean the action toggles each part by itself.
    EXPECT_TRUE(ui->left_toolbar->isHidden() && ui->right_toolbar->isHidden());
    EXPECT_FALSE(ui->filmStripWidget->isToggleChecked());
    toggleAll->trigger();
    EXPECT_FALSE(ui->left_toolbar->isHidden() || ui->right_toolbar->isHidden());
    EXPECT_TRUE(ui->filmStripWidget->isToggleChecked());
}

TEST_F(DesktopWindowTest, SpaceBarShowsTheOriginalWhileHeld) {
    DesktopWindow w({smallJpeg(scratch() + "/space", "a.jpg")});
    w.window->show();
    // The area of the current page is fetched once and must stay the same object while the key is
    // down, since its display mode is what the test follows.
    ImageArea* area = w.ui()->pageGridView->currentItem()->imageArea();
    // Sent straight to the window, so the result does not depend on which child has the focus.
    // Press and release are separate events here because the state between them is what counts.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(w.window.get(), &press);
    EXPECT_EQ(area->displayMode(), AbstractImageArea::DisplayBefore);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(w.window.get(), &release);
    // Back to the split display the photo opened with, not to a plain corrected view.
    EXPECT_EQ(area->displayMode(), AbstractImageArea::DisplaySplit);
}

TEST_F(DesktopWindowTest, FullScreenHidesTheSideBarsAndBringsThemBack) {
    DesktopWindow w({});
    Ui::MainWindow* ui = w.ui();
    // With no stored geometry the window opens maximised. That flag would stay set beside the
    // full-screen one, and the exact comparison below would fail.
    w.window->setWindowState(Qt::WindowNoState);
    QAction* fullScreen = w.window->shortcutAction(9);
    fullScreen->trigger();
    EXPECT_EQ(w.window->windowState(), Qt::WindowFullScreen);
    EXPECT_TRUE(ui->left_toolbar->isHidden() && ui->right_toolbar->isHidden());
    fullScreen->trigger();
    // Tests just the full-screen bit, so the window may return to any ordinary state.
    EXPECT_FALSE(w.window->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(ui->left_toolbar->isHidden() || ui->right_toolbar->isHidden());
}

TEST_F(DesktopWindowTest, WindowWithoutStoredGeometryOpensMaximised) {
    // SetUp has emptied the settings, so there is no geometry to restore.
    DesktopWindow w({});
    EXPECT_TRUE(w.window->windowState() & Qt::WindowMaximized);
}

// --- Commands --------------------------------------------------------------------------

TEST_F(DesktopWindowTest, PasteStaysDisabledUntilTheFirstCopy) {
    DesktopWindow empty({});
    // With no photo open there is nothing to copy, so the command must not enable pasting.
    empty.ui()->actionCopySettings->trigger();
    EXPECT_FALSE(empty.ui()->actionPasteSettings->isEnabled());

    DesktopWindow w({smallJpeg(scratch() + "/paste", "a.jpg")});
    EXPECT_FALSE(w.ui()->actionPasteSettings->isEnabled());
    // Called as a slot, not through the action, so the check does not depend on the action being
    // enabled at this point.
    w.window->on_actionCopySettings_triggered();
    EXPECT_TRUE(w.ui()->actionPasteSettings->isEnabled());
}

TEST_F(DesktopWindowTest, CloseAllDuringLoadingUnloadsAtOnce) {
    // More than one photo, so that closing has to deal with photos at different stages of loading.
    const QStringList photos = photoCopies("closeall", 3);
    DesktopWindow w(photos, false);
    // The first page is asked for, not loaded yet.
    ASSERT_TRUE(settle([&] { return w.window->imageLoader()->numPendingLoads() > 0 || w.pageLoaded->count() > 0; }));
    // These shared pointers keep the photos alive after the window drops them, so their state can
    // still be examined below.
    const QList<SharedVmrImage> images = w.window->openFileManager()->openImages();
    w.ui()->actionCloseAll->trigger();
    EXPECT_TRUE(w.window->openFileManager()->openImages().isEmpty());
    // Checked without waiting: the command itself has to empty the queue, not some later event.
    EXPECT_EQ(w.window->imageLoader()->numPendingLoads(), 0);
    // Each unload finishes and gives the photo's platform back (asking again returns
    // the unload under way).
    QList<QFuture<void>> unloads;
    for (const SharedVmrImage& image : images) unloads << w.window->imageLoader()->unload(image);
    // The unloads finish on their own time, so the test waits for the futures before it looks at
    // the platforms.
    EXPECT_TRUE(settle([&] {
        for (const QFuture<void>& unload : unloads)
            if (!unload.isFinished()) return false;
        return true;
    }));
    for (const SharedVmrImage& image : images) {
        EXPECT_FALSE(image->platform());
    }
}

TEST_F(DesktopWindowTest, PrintingAPhotoNotLoadedDoesNothing) {
    int dialogs = 0;
    // Counts how often printing gets as far as the dialog. It returns false, unlike the PDF case
    // further down, which returns true once it has set the printer up.
    MainWindow::setPrintHook([&](QPrinter*) {
        ++dialogs;
        return false;
    });
    const QString photo = smallJpeg(scratch() + "/print0", "a.jpg");
    // No waiting here, so the photo is current but still NotLoaded. The assertions below make sure
    // of that, or the zero dialogs would prove nothing.
    DesktopWindow w({photo}, false);
    ASSERT_TRUE(w.window->currentImage());
    ASSERT_EQ(w.window->currentImage()->loadStatus(), NotLoaded);
    w.window->on_actionPrint_triggered();
    EXPECT_EQ(dialogs, 0);
    w.waitForPageLoaded();
    // The same window and command with the page loaded: one dialog shows that the earlier silence
    // came from the load state.
    w.window->on_actionPrint_triggered();
    EXPECT_EQ(dialogs, 1);
}

// A photo of two halves, red left and blue right, cropped to its left two thirds and
// turned by 90 degrees, printed on a landscape page: the crop fills the page height,
// centred, its aspect kept.
TEST_F(DesktopWindowTest, CroppedTurnedPhotoFillsThePageCentred) {
    DesktopWindow w({smallJpeg(scratch() + "/print1", "a.jpg")});
    ImageModel* model = w.ui()->pageGridView->currentItem()->imageArea()->imageModel();
    ASSERT_TRUE(model);
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    // The temporary painter ends with the statement, so the picture is finished before it is used
    // below.
    QPainter(&photo).fillRect(0, 0, 150, 200, Qt::red);
    // Gives the model the test picture's size in place of the loaded file's, so that the turn and
    // the crop are worked out for 300 x 200.
    model->setSize(QSize(300, 200), QSize(300, 200));
    // Turned by 90 degrees clockwise, the photo is 200 wide and 300 high: red on top.
    model->setTransform(QTransform().rotate(90));
    // The crop is in fractions of the turned photo, not of the file: half of the 300 height gives
    // 150. Blue in the print would mean that the turn or the crop was left out.
    model->setCrop(QRectF(0, 0, 1, 0.5));  // the red top half: 200 x 150
    const QRectF crop = model->fullResCropRect();
    ASSERT_TRUE(crop.isValid());

    QImage page(800, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        // The inner block ends the painter before the page's pixels are read.
        QPainter painter(&page);
        w.window->renderForPrint(&painter, photo);
    }
    // The crop is 200 x 150, an aspect of 4/3. On a page 400 high that gives qRound(533.3) = 533
    // wide, starting at (800 - 533) / 2 = 133. Red is then probed at x = 136 and 662, white at 129
    // and 669, a few pixels off the edge to allow for rounding and smoothing.
    const double aspect = crop.width() / crop.height();
    const int printedWidth = qRound(400 * aspect);
    const int left = (800 - printedWidth) / 2;
    EXPECT_EQ(page.pixel(400, 200), qRgb(255, 0, 0));                 // centre: the crop
    EXPECT_EQ(page.pixel(left + 3, 5), qRgb(255, 0, 0));              // its corners are filled
    EXPECT_EQ(page.pixel(left + printedWidth - 4, 395), qRgb(255, 0, 0));
    EXPECT_EQ(page.pixel(left - 4, 200), qRgb(255, 255, 255));        // beside it: nothing
    EXPECT_EQ(page.pixel(left + printedWidth + 3, 200), qRgb(255, 255, 255));

    // And through the printer to a PDF file.
    const QString pdf = scratch() + "/print1/printed.pdf";
    // Stands in for the print dialog: it sends the output to a file and returns true to let the
    // printing go on.
    MainWindow::setPrintHook([&](QPrinter* printer) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return true;
    });
    w.window->on_actionPrint_triggered();
    // A missing file has size 0, so this also fails when nothing was written. The content is not
    // examined; the placement was checked on the page image above.
    EXPECT_GT(QFileInfo(pdf).size(), 1000);
}

// --- Opening ---------------------------------------------------------------------------

TEST_F(DesktopWindowTest, OpenRequestsWithinTheBatchTimeOpenTogether) {
    BoxAnswers answers;
    DesktopWindow w({});
    VMRMainWindow* window = w.vmr();
    // Unsupported names: each batch shows exactly one box.
    window->openFile(scratch() + "/one.xyz");
    window->openFile(scratch() + "/two.xyz");
    window->openFile(scratch() + "/three.xyz");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.boxes.size() == 1; }, 5000));
    // Waits well past the batch time, so that a second box from the same three requests would have
    // turned up by now.
    QTest::qWait(2 * VMRMainWindow::kOpenBatchMs);
    EXPECT_EQ(answers.boxes.size(), 1);
    // Comes after the first batch has closed, so it has to start a new one with its own box rather
    // than be swallowed.
    window->openFile(scratch() + "/four.xyz");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.boxes.size() == 2; }, 5000));
    EXPECT_EQ(answers.boxes.first().text, "One or more files are in unsupported format");
    EXPECT_TRUE(answers.boxes.first().informative.startsWith("Supported files formats are: "));
}

TEST_F(DesktopWindowTest, OneFolderOpensItsFilesAndAFolderAmongFilesIsUnsupported) {
    const QString folder = scratch() + "/folder";
    smallJpeg(folder, "a.jpg");
    smallJpeg(folder, "b.jpg");
    // A photo one level down. It must not be opened with the folder, which therefore yields 2
    // photos and not 3.
    smallJpeg(folder + "/inner", "c.jpg");
    BoxAnswers answers;
    DesktopWindow w({});
    w.window->openFiles({folder}, true);
    EXPECT_EQ(w.window->openFileManager()->openImages().size(), 2);
    EXPECT_TRUE(answers.boxes.isEmpty());
    // As one entry among several the folder is reported as unsupported, but the file beside it
    // still opens: the 2 photos from before plus c.jpg make 3.
    w.window->openFiles({folder, folder + "/inner/c.jpg"}, true);
    EXPECT_EQ(answers.boxes.size(), 1);
    EXPECT_EQ(w.window->openFileManager()->openImages().size(), 3);
}

TEST_F(DesktopWindowTest, OpenDialogStartsWhereTheLastFileWasChosen) {
    const QString folder = scratch() + "/dialogopen";
    const QString photo = smallJpeg(folder, "a.jpg");
    QStringList startFolders;
    QString filter;
    // Records where the dialog would start and its filter, then answers with the same photo each
    // time.
    MainWindow::setOpenDialogHook([&](QWidget*, const QString&, const QString& start, const QString& f) {
        startFolders << start;
        filter = f;
        return QStringList{photo};
    });
    DesktopWindow w({});
    // A click on the home screen opens the dialog.
    w.window->show();
    // The click goes to the viewport, the child that receives mouse events in a scrolling widget.
    QTest::mouseClick(w.ui()->homeScreen->viewport(), Qt::LeftButton);
    w.ui()->actionOpen->trigger();
    // The fixture does not clear this hook, and the lambda refers to locals of this test. It goes
    // before the assertions, which could leave the test early.
    MainWindow::setOpenDialogHook({});
    ASSERT_EQ(startFolders.size(), 2);
    EXPECT_EQ(startFolders[0], QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    // The start is the chosen file's full path, not merely its folder.
    EXPECT_EQ(startFolders[1], photo);
    EXPECT_TRUE(filter.startsWith("Images (*."));
    // The photo was chosen twice, but a file already open is not added again.
    EXPECT_EQ(w.window->openFileManager()->openImages().size(), 1);
}

TEST_F(DesktopWindowTest, DroppedFolderOpensItsFiles) {
    const QString folder = scratch() + "/dropped";
    smallJpeg(folder, "a.jpg");
    smallJpeg(folder, "b.jpg");
    BoxAnswers answers;
    DesktopWindow w({});
    // Plays a whole drag by hand: the entry, which the window has to accept, and then the drop
    // with the same data.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        // A drop reaches the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.window.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.window.get(), &event);
    };
    drop({QUrl::fromLocalFile(folder)});
    EXPECT_EQ(w.window->openFileManager()->openImages().size(), 2);
    EXPECT_TRUE(answers.boxes.isEmpty());
    // A web address is no local file. It has to end in the box for unsupported files, not be
    // ignored in silence.
    drop({QUrl(QStringLiteral("https://example.org/a.jpg"))});
    EXPECT_EQ(answers.boxes.size(), 1);
}

// --- RAW routing -------------------------------------------------------------------------

class RawRoutingTest : public DesktopWindowTest {
protected:
    void SetUp() override {
        DesktopWindowTest::SetUp();
        formats_ = Environment::supportedFormats();
        Environment::setSupportedFormats(QStringList{"JPEG", "TIF", "bmp", "png"} + Environment::rawSuffixes());
        const std::string folder = fromEnv("VM_PLUGIN_DIR").toStdString();
        // The library comes from the folder named by an environment variable. A failed load leaves
        // `module_` null, which is why each RAW test asserts it first.
        module_ = vmplat::imageio::loadRawSdk(folder + "/roviksdk.so",
                                              vmplat::imageio::utf8ToWide(folder + "/supportfiles"),
                                              vmplat::imageio::utf8ToWide(vmScratchDir()));
        Environment::setRawSdkHandle(module_);
        QDir().mkpath(scratch() + "/raw");
        dng_ = QString::fromStdString(fixtures::writeDng((scratch() + "/raw/small.dng").toStdString()));
        jpeg_ = smallJpeg(scratch() + "/raw", "plain.jpg");
    }
    void TearDown() override {
        // The order matters: the handle is withdrawn before the library is unloaded, so the
        // environment does not keep a handle to code that is gone.
        Environment::setRawSdkHandle(nullptr);
        vmplat::imageio::unloadRawSdk(module_);
        Environment::setSupportedFormats(formats_);
        DesktopWindowTest::TearDown();
    }
    // The stored choice as the settings file holds it.
    static QString storedChoiceLine() {
        QSettings s = settings();
        s.sync();
        QFile file(s.fileName());
        if (!file.open(QIODevice::ReadOnly)) return {};
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("AlwaysOpenRawEditor=")) return QString::fromUtf8(line);
        return {};
    }
    // The RAW editor on screen, once its current copy is developed and editable.
    static RawEditorWindow* shownEditor() {
        RawEditorWindow* found = nullptr;
        settle([&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* editor = qobject_cast<RawEditorWindow*>(top);
                if (editor && editor->isVisible() && editor->currentImage() &&
                    editor->currentImage()->loadStatus() == Loaded && editor->shownImage() == editor->currentImage())
                    found = editor;
            }
            return found != nullptr;
        });
        return found;
    }
    // Passing true presses Open, false presses Cancel. A failed assertion leaves just this helper,
    // not the calling test, so callers check the window's state afterwards.
    static void closeEditor(bool open) {
        RawEditorWindow* editor = shownEditor();
        ASSERT_TRUE(editor);
        (open ? editor->form()->openButton : editor->form()->cancelButton)->click();
    }
    QStringList formats_;
    void* module_ = nullptr;
    QString dng_;
    QString jpeg_;
};

TEST_F(RawRoutingTest, NoStoredChoiceAsksAndEscapeOpens) {
    ASSERT_TRUE(module_);
    BoxAnswers answers([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    DesktopWindow w({});
    w.window->openFiles({dng_}, true);
    ASSERT_EQ(answers.boxes.size(), 1);
    EXPECT_EQ(answers.boxes.first().buttons, (QStringList{"Develop", "Open"}));
    EXPECT_TRUE(answers.boxes.first().hasCheckBox);
    // An enabled window means that the photo was not sent to the RAW editor, which would have
    // disabled it.
    EXPECT_TRUE(w.window->isEnabled());
    // The check box was left alone, so answering must not store anything.
    EXPECT_TRUE(storedChoiceLine().isEmpty());
}

TEST_F(RawRoutingTest, RememberedChoiceIsStoredAsANumber) {
    ASSERT_TRUE(module_);
    struct Case {
        const char* button;
        const char* line;
        bool enabledAfter;
    };
    // The stored number answers whether RAW files open directly: "Open" gives 1 and leaves the
    // window usable, "Develop" gives 0 and starts the editor.
    for (const Case& c : {Case{"Open", "AlwaysOpenRawEditor=1", true}, Case{"Develop", "AlwaysOpenRawEditor=0", false}}) {
        SCOPED_TRACE(c.button);
        // Without this the second round would find the choice of the first and ask nothing.
        clearSettings();
        BoxAnswers answers([&](QMessageBox* box) {
            box->checkBox()->setChecked(true);
            BoxAnswers::click(box, c.button);
        });
        DesktopWindow w({});
        w.window->openFiles({dng_}, true);
        EXPECT_EQ(storedChoiceLine(), c.line);
        EXPECT_EQ(w.window->isEnabled(), c.enabledAfter);
        // The develop round leaves an editor open; it is cancelled so that the window is enabled
        // again before the next batch.
        if (!c.enabledAfter) closeEditor(false);
        ASSERT_TRUE(settle([&] { return w.window->isEnabled(); }));
        // A later batch asks no more.
        w.window->openFiles({dng_}, true);
        // `answers` lives for the whole round, so a count still at 1 shows that the second batch
        // followed the stored choice.
        EXPECT_EQ(answers.boxes.size(), 1);
    }
}

// Every way a RAW photo arrives asks once per batch, and asks before the photo is in the
// window: answered "Develop", the photo is developed before it is shown with defaults.
TEST_F(RawRoutingTest, EveryOpeningPathAsksOnceBeforeThePhotoIsShown) {
    ASSERT_TRUE(module_);
    // The ways a photo can arrive; each brings the DNG together with a JPEG, to show that a mixed
    // batch still asks one question.
    enum Path { StartUp, HandOver, FileOpen, Drop };
    const struct {
        const char* name;
        Path path;
    } cases[] = {{"start-up", StartUp}, {"hand-over", HandOver}, {"File > Open", FileOpen}, {"drop", Drop}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettings();
        // Whether the photo was already among the window's open photos when the question came.
        QList<bool> openWhenAsked;
        BoxAnswers answers([&](QMessageBox* box) {
            bool open = false;
            // Looks the window up among the top-level widgets, because `w` is not yet assigned if
            // the question comes while the window is being constructed at start-up.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<MainWindow*>(top))
                    if (window->openFileManager() && window->openFileManager()->openFilePaths().contains(dng_))
                        open = true;
            openWhenAsked << open;
            BoxAnswers::click(box, QStringLiteral("Open"));
        });
        std::unique_ptr<DesktopWindow> w;
        if (c.path == StartUp) {
            // Does not wait for a page, so the start-up path is left to run in the waiting further
            // down.
            w = std::make_unique<DesktopWindow>(QStringList{dng_, jpeg_}, false);
        } else {
            w = std::make_unique<DesktopWindow>(QStringList{});
            if (c.path == HandOver) {
                // A second start hands its files over one by one; they make one batch.
                w->vmr()->openFile(dng_);
                w->vmr()->openFile(jpeg_);
                // The batch opens from its timer.
                QTest::qWaitFor([&] { return !w->window->openFileManager()->openImages().isEmpty(); }, 5000);
            } else if (c.path == FileOpen) {
                MainWindow::setOpenDialogHook(
                    [&](QWidget*, const QString&, const QString&, const QString&) { return QStringList{dng_, jpeg_}; });
                w->ui()->actionOpen->trigger();
                MainWindow::setOpenDialogHook({});
            } else {
                QMimeData data;
                data.setUrls({QUrl::fromLocalFile(dng_), QUrl::fromLocalFile(jpeg_)});
                QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w->window.get(), &enter);
                QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w->window.get(), &drop);
            }
        }
        // The condition is never true, so this just lets events run for a while. A second question
        // for the same batch would appear in that time.
        settle([] { return false; }, 10);
        ASSERT_EQ(answers.boxes.size(), 1);
        EXPECT_EQ(answers.boxes.first().buttons, (QStringList{"Develop", "Open"}));
        ASSERT_EQ(openWhenAsked.size(), 1);
        EXPECT_FALSE(openWhenAsked.first()) << "the photo was shown before the question was answered";
        // Answered "Open": both photos are open with defaults, and nothing more is asked.
        EXPECT_TRUE(w->window->openFileManager()->openFilePaths().contains(dng_));
        EXPECT_EQ(w->window->openFileManager()->openImages().size(), 2);
        EXPECT_TRUE(w->window->isEnabled());
        w.reset();
    }
}

TEST_F(RawRoutingTest, DevelopChoiceSendsOnlyTheRawFilesAndDisablesTheWindowUntilTheEditorCloses) {
    ASSERT_TRUE(module_);
    // Zero is the stored "Develop" choice, so no box should appear in this test.
    settings().setValue("AlwaysOpenRawEditor", 0);
    BoxAnswers answers;
    DesktopWindow w({});
    w.window->openFiles({jpeg_}, true);
    EXPECT_TRUE(w.window->isEnabled());  // a JPEG alone is not routed
    w.window->openFiles({jpeg_, dng_}, true);
    EXPECT_FALSE(w.window->isEnabled());
    int editors = 0;
    // Counted by class name before waiting for the editor, so that a second one would be noticed
    // too.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("RawEditorWindow")) ++editors;
    EXPECT_EQ(editors, 1);
    EXPECT_TRUE(answers.boxes.isEmpty());
    RawEditorWindow* editor = shownEditor();
    ASSERT_TRUE(editor);
    // Just the DNG went to the editor; the JPEG of the same batch did not.
    EXPECT_EQ(editor->openFileManager()->openImages().size(), 1);
    EXPECT_EQ(editor->windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(w.window->isEnabled());
    // Cancel is enough to give the window back; nothing has to be accepted.
    closeEditor(false);
    ASSERT_TRUE(settle([&] { return w.window->isEnabled(); }));
}

TEST_F(RawRoutingTest, RawPanelButtonsSendTheirPhotosToTheRawEditor) {
    ASSERT_TRUE(module_);
    // One means opening RAW files directly, so the DNG lands in the window and the panel's buttons
    // are the sole way to the editor here.
    settings().setValue("AlwaysOpenRawEditor", 1);
    BoxAnswers answers;
    DesktopWindow w({dng_});
    ASSERT_TRUE(settle([&] { return w.window->currentImage() && w.window->currentImage()->loadStatus() == Loaded; }));
    // The panel names the camera the RAW library read.
    auto* camera = w.ui()->RawAdjustmentsWidget->findChild<QLabel*>(QStringLiteral("RawCameraLabel"));
    ASSERT_NE(camera, nullptr);
    EXPECT_FALSE(camera->text().isEmpty());
    for (const char* name : {"reprocessButton", "reprocessAllButton"}) {
        SCOPED_TRACE(name);
        auto* button = w.ui()->RawAdjustmentsWidget->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        // The buttons appear for a RAW photo. The window itself is not shown, so isHidden() is
        // asked rather than isVisible().
        ASSERT_TRUE(settle([&] { return !button->isHidden(); }));
        ASSERT_TRUE(w.window->isEnabled());
        button->click();
        // The window waits for the editor, until it is closed.
        EXPECT_FALSE(w.window->isEnabled());
        // The editor has to be closed before the next button, because the window stays disabled
        // until then.
        closeEditor(false);
        ASSERT_TRUE(settle([&] { return w.window->isEnabled(); }));
    }
    EXPECT_TRUE(answers.boxes.isEmpty());
}

TEST_F(RawRoutingTest, OpenHandsBackTheDevelopedSettingsWithTheEditorFlagCleared) {
    ASSERT_TRUE(module_);
    settings().setValue("AlwaysOpenRawEditor", 1);
    DesktopWindow w({});
    w.window->openFiles({dng_}, true);
    // value(0) yields a null pointer for an empty list, which the next assertion catches without
    // reading past the end.
    const SharedVmrImage source = w.window->openFileManager()->openImages().value(0);
    ASSERT_TRUE(source && source->rawParams());
    w.window->openInRawEditor({source}, source);
    RawEditorWindow* editor = shownEditor();
    ASSERT_TRUE(editor);
    EXPECT_FALSE(w.window->isEnabled());
    // Edits a copy and hands that over. Changing the shared parameters in place would skip the
    // path an edit takes.
    auto edited = QSharedPointer<VMRRAWParams>::create(*editor->currentImage()->rawParams());
    edited->exposure = 0.5f;
    editor->currentImage()->setCorrectionParamsRaw(edited);
    EXPECT_FLOAT_EQ(source->rawParams()->exposure, 0.f);  // untouched until Open
    // Attached after the editor's own edit, so it counts just what Open does to the photo in the
    // window: one state change for the whole session.
    QSignalSpy states(source.data(), &VmrImage::requestStateChange);
    editor->form()->openButton->click();
    // Checked straight after the click, so Open has to hand the settings back and enable the
    // window before it returns.
    EXPECT_TRUE(w.window->isEnabled());
    EXPECT_EQ(states.count(), 1);
    EXPECT_FLOAT_EQ(source->rawParams()->exposure, 0.5f);
    EXPECT_FALSE(source->rawParams()->previewForFinal);
}

TEST_F(RawRoutingTest, OpenWithoutEditsAndCancelRecordNoState) {
    ASSERT_TRUE(module_);
    settings().setValue("AlwaysOpenRawEditor", 1);
    DesktopWindow w({});
    w.window->openFiles({dng_}, true);
    const SharedVmrImage source = w.window->openFileManager()->openImages().value(0);
    ASSERT_TRUE(source);
    // Open without an edit and Cancel after an edit must look the same from outside: no state
    // recorded, and the exposure still 0.
    for (bool open : {true, false}) {
        SCOPED_TRACE(open);
        QSignalSpy states(source.data(), &VmrImage::requestStateChange);
        w.window->openInRawEditor({source}, source);
        RawEditorWindow* editor = shownEditor();
        ASSERT_TRUE(editor);
        if (!open) {
            // An edit the user then cancels.
            auto edited = QSharedPointer<VMRRAWParams>::create(*editor->currentImage()->rawParams());
            edited->exposure = -1.f;
            editor->currentImage()->setCorrectionParamsRaw(edited);
        }
        closeEditor(open);
        EXPECT_TRUE(w.window->isEnabled());
        EXPECT_EQ(states.count(), 0);
        EXPECT_FLOAT_EQ(source->rawParams()->exposure, 0.f);
        EXPECT_FALSE(source->rawParams()->previewForFinal);
    }
}

TEST_F(RawRoutingTest, TheEditorAndItsCopiesAreGoneOnceClosed) {
    ASSERT_TRUE(module_);
    settings().setValue("AlwaysOpenRawEditor", 1);
    DesktopWindow w({});
    w.window->openFiles({dng_, jpeg_}, true);
    const QList<SharedVmrImage> sources = w.window->openFileManager()->openImages();
    // Called directly, so no choice filters the list: the JPEG goes along with the DNG, and the
    // editor is expected to hold two copies.
    w.window->openInRawEditor(sources, sources.first());
    // QPointer turns null when its object is destroyed, so it can watch the editor and its copies
    // without keeping them alive. Shared pointers would prevent the very deletion under test.
    QPointer<RawEditorWindow> editor = shownEditor();
    ASSERT_TRUE(editor);
    QList<QPointer<VmrImage>> copies;
    for (const SharedVmrImage& copy : editor->openFileManager()->openImages()) copies << QPointer<VmrImage>(copy.data());
    ASSERT_EQ(copies.size(), 2);
    editor->form()->cancelButton->click();
    // Deletion may need further turns of the event loop after the click, so the test polls instead
    // of checking at once.
    EXPECT_TRUE(settle([&] {
        if (editor) return false;
        for (const QPointer<VmrImage>& copy : copies)
            if (copy) return false;
        return true;
    }));
}

// --- Saving ------------------------------------------------------------------------------

void preserveSaveSettings() {
    QSettings s = settings();
    s.setValue("bShouldUsePreservedSettings", true);
    s.setValue("fJpegQuality", 0.93);
}

TEST_F(DesktopWindowTest, PreservedSettingsSaveAtOnceButSaveAsStillAsks) {
    preserveSaveSettings();
    BoxAnswers answers([](QMessageBox* box) { BoxAnswers::click(box, "Done"); });
    int dialogs = 0;
    // Counts dialogs and rejects each one, so that Save As ends without writing another file.
    ModalHooks::setExecHook([&](QDialog&) {
        ++dialogs;
        return int(QDialog::Rejected);
    });
    const QString photo = smallJpeg(scratch() + "/preserved", "a.jpg");
    DesktopWindow w({photo});
    w.window->show();
    QApplication::setActiveWindow(w.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    QTest::keyClick(w.window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(settle([&] { return !answers.boxes.isEmpty(); }));
    EXPECT_EQ(answers.boxes.first().text, "Corrections complete, 1 photo(s) saved.");
    // Fails if, for example, a progress dialog is still up over the same window when the summary
    // appears; the user could then not reach its buttons.
    EXPECT_TRUE(answers.boxes.first().answerable);
    EXPECT_EQ(answers.boxes.first().buttons, (QStringList{"Close photo(s)", "Done"}));
    EXPECT_TRUE(QFileInfo(scratch() + "/preserved/a_Velmora.jpg").size() > 0);
    // Checked before Save As, so the single dialog counted later belongs to that command.
    EXPECT_EQ(dialogs, 0);
    w.ui()->actionSaveAs->trigger();
    EXPECT_EQ(dialogs, 1);
}

TEST_F(DesktopWindowTest, ASavedPhotoRecordsTheSummaryOfItsCorrections) {
    preserveSaveSettings();
    BoxAnswers answers([](QMessageBox* box) { BoxAnswers::click(box, "Done"); });
    struct Case {
        const char* what;
        bool cropped;
    };
    for (const Case& c : {Case{"whole photo", false}, Case{"cropped photo", true}}) {
        SCOPED_TRACE(c.what);
        // The flag becomes part of the name, 0.jpg or 1.jpg, so the second round neither opens nor
        // overwrites the files of the first.
        const QString photo = smallJpeg(scratch() + "/summary", QStringLiteral("%1.jpg").arg(c.cropped));
        DesktopWindow w({photo});
        const SharedVmrImage image = w.window->currentImage();
        ASSERT_TRUE(image);
        if (c.cropped) {
            CropSettings crop;
            crop.cropOn = true;
            crop.rect = QRectF(0.1, 0.1, 0.5, 0.5);
            image->setCropSettings(crop, NO_UNDO);
        }
        // Worked out before the save from the same preset the save will use, with the crop passed
        // separately.
        const std::string expected = usedParametersSummary(image->preset(), c.cropped);
        // Guards the later search: any event contains an empty text, so a summary without content
        // would pass unnoticed.
        ASSERT_NE(expected.find('|'), std::string::npos);
        const auto savedEvents = [&w] {
            QStringList saved;
            for (const std::string& event : w.window->metricsTracker()->persister().allEvents())
                if (event.find("image_saved") != std::string::npos) saved << QString::fromStdString(event);
            return saved;
        };
        // The tracker may already hold saves from the earlier round, and `answers` spans both
        // rounds. Both counts are therefore compared with their value before this save.
        const int eventsBefore = savedEvents().size();
        const int boxesBefore = answers.boxes.size();
        w.ui()->actionSave->trigger();
        ASSERT_TRUE(settle([&] { return answers.boxes.size() > boxesBefore; }));
        const QStringList saved = savedEvents();
        // Exactly one new event per saved photo, so neither a missing nor a doubled record passes.
        ASSERT_EQ(saved.size(), eventsBefore + 1);
        EXPECT_TRUE(saved.last().contains(QString::fromStdString(expected))) << saved.last().toStdString();
    }
}

TEST_F(DesktopWindowTest, SaveStartsOnceTheSaveDialogIsGone) {
    BoxAnswers answers([](QMessageBox* box) { BoxAnswers::click(box, "Done"); });
    DesktopWindow w({smallJpeg(scratch() + "/dialog", "a.jpg")});
    // Starts as true so that the test fails if the hook is not called at all.
    bool taskDuringDialog = true;
    ModalHooks::setExecHook([&](QDialog& dialog) {
        auto* save = qobject_cast<SaveFileDialog*>(&dialog);
        EXPECT_TRUE(save);
        // The request is sent while the dialog is still running, as a press of its save button
        // would do. The task must not start until the dialog has returned.
        if (save) emit save->requestSaveImages(SaveFileDialog::savedOptions(), w.window->openFileManager()->openImages());
        taskDuringDialog = !w.vmr()->saveTask().isNull();
        return int(QDialog::Accepted);
    });
    w.ui()->actionSave->trigger();
    EXPECT_FALSE(taskDuringDialog);
    EXPECT_TRUE(w.vmr()->saveTask());
    // Lets the save finish and its summary be answered before the window and the hooks go.
    ASSERT_TRUE(settle([&] { return !answers.boxes.isEmpty(); }));
}

TEST_F(DesktopWindowTest, FailedPhotosAreReportedAndStayOpen) {
    preserveSaveSettings();
    const QStringList photos = photoCopies("fivesaves", 5);
    // A folder where a corrected file would go: that photo cannot be written.
    QDir().mkpath(scratch() + "/fivesaves/02_Velmora.jpg");
    QDir().mkpath(scratch() + "/fivesaves/04_Velmora.jpg");
    BoxAnswers answers([](QMessageBox* box) { BoxAnswers::click(box, "Close photo(s)"); });
    DesktopWindow w(photos);
    emit w.window->requestSaveFiles(w.window->openFileManager()->openImages(), false);
    ASSERT_TRUE(settle([&] { return !answers.boxes.isEmpty(); }));
    const ShownBox& box = answers.boxes.first();
    // Five photos less the two blocked ones leaves 3 saved; one failure does not stop the rest of
    // the batch.
    EXPECT_EQ(box.text, "Corrections complete, 3 photo(s) saved.\n2 photo(s) not saved.");
    EXPECT_EQ(box.buttons, (QStringList{"Close photo(s)", "Leave photo(s) open", "Show Details..."}));
    // The details name each photo not saved, where it was to go, and why.
    QStringList details = box.details.split('\n');
    // Sorted so that the checks do not depend on the order in which the photos failed.
    details.sort();
    ASSERT_EQ(details.size(), 2) << box.details.toStdString();
    EXPECT_TRUE(details[0].contains("02.jpg") && details[0].contains("02_Velmora.jpg"))
        << box.details.toStdString();
    EXPECT_TRUE(details[1].contains("04.jpg") && details[1].contains("04_Velmora.jpg"))
        << box.details.toStdString();
    QStringList left;
    for (const SharedVmrImage& image : w.window->openFileManager()->openImages())
        left << QFileInfo(image->filePath()).fileName();
    // "Close photo(s)" closes the three that were saved. The failed ones stay so that the user can
    // try again.
    EXPECT_EQ(left, (QStringList{"02.jpg", "04.jpg"}));
}

// A save over an earlier output when the disk is full, or into a read-only mount
// (injected: root writes through permission bits): the earlier output stays byte for
// byte, the summary's details name the photo and the reason, and the photo stays open.
TEST_F(DesktopWindowTest, ADiskThatRefusesTheSaveIsNamedAndTheEarlierOutputKept) {
    preserveSaveSettings();
    const struct {
        int error;
        const char* reason;
    } cases[] = {{ENOSPC, "no space left"}, {EROFS, "read-only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A folder for each error, so the file counted in one round cannot come from the other.
        const QString folder = scratch() + "/refused-" + QString::number(c.error);
        const QString photo = smallJpeg(folder, "a.jpg");
        QFile earlier(folder + "/a_Velmora.jpg");
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("the earlier output");
        // Closed, and so flushed, before the save begins; otherwise the comparison at the end
        // could meet a half-written file.
        earlier.close();
        BoxAnswers answers([](QMessageBox* box) { BoxAnswers::click(box, "Leave photo(s) open"); });
        DesktopWindow w({photo});
        {
            // In force until the end of the block, for this folder. The block outlasts the save
            // but ends before the files are read back.
            vmsys::files::testing::FaultPlan disk(vmsys::files::Step::Create, c.error, 0,
                                                  folder.toStdString());
            emit w.window->requestSaveFiles(w.window->openFileManager()->openImages(), false);
            ASSERT_TRUE(settle([&] { return !answers.boxes.isEmpty(); }));
        }
        const ShownBox& box = answers.boxes.first();
        EXPECT_EQ(box.text, "No photo was saved.\n1 photo(s) not saved.");
        // Nothing to close.
        EXPECT_EQ(box.buttons, (QStringList{"Leave photo(s) open", "Show Details..."}));
        EXPECT_TRUE(box.details.contains("a.jpg") && box.details.contains(c.reason))
            << box.details.toStdString();
        EXPECT_EQ(w.window->openFileManager()->openImages().size(), 1);
        QFile kept(folder + "/a_Velmora.jpg");
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("the earlier output"));
        // Hidden files are listed as well, so a temporary file left behind by the refused save
        // would show up here.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"a.jpg", "a_Velmora.jpg"}));
    }
}

TEST_F(DesktopWindowTest, CancelledPhotosCountAsNotSaved) {
    preserveSaveSettings();
    const QStringList photos = photoCopies("cancelled", 4);
    BoxAnswers answers([](QMessageBox* box) { BoxAnswers::click(box, "Leave photo(s) open"); });
    DesktopWindow w(photos);
    // Every pool thread waits, so no file of the batch starts before the cancel.
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore release;
    QSemaphore started;
    const int threads = pool->maxThreadCount();
    // One blocking task for each thread of the global pool. They use the semaphores by reference,
    // so these have to outlive the tasks.
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            release.acquire();
        });
    // Waits until each blocker really runs. A blocker that was merely queued would leave a thread
    // free to start saving.
    started.acquire(threads);
    emit w.window->requestSaveFiles(w.window->openFileManager()->openImages(), false);
    ASSERT_TRUE(w.vmr()->progressDialog());
    emit w.vmr()->progressDialog()->canceled();
    // Released after the cancel, so the batch's files get their threads once the request to stop
    // is already in place.
    release.release(threads);
    ASSERT_TRUE(settle([&] { return !answers.boxes.isEmpty(); }));
    // Photos that were never started count as not saved: 4 of 4, with none dropped from the sum.
    EXPECT_EQ(answers.boxes.first().text, "No photo was saved.\n4 photo(s) not saved.");
    EXPECT_EQ(w.window->openFileManager()->openImages().size(), 4);
}

// The summary as an English-speaking user reads it: the singular for one photo, no count
// of none and nothing to close then, and every button wide enough for its whole label
// once the box shows under the program's style sheet.
TEST_F(DesktopWindowTest, TheSaveSummaryReadsRightAndShowsWholeButtons) {
    preserveSaveSettings();
    // Other tests see the untranslated "photo(s)". The real singular and plural come from the
    // English translation, so it has to be installed here.
    std::unique_ptr<QTranslator> english(Environment::loadAppTranslator(QLocale(QLocale::English, QLocale::UnitedStates)));
    ASSERT_TRUE(english);
    QCoreApplication::installTranslator(english.get());
    QFile style(QStringLiteral(":/Style/stylesheet.css"));
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    // The style sheet belongs to the whole application, so the earlier one is kept and put back at
    // the end.
    const QString styleBefore = qApp->styleSheet();
    qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    struct Case {
        const char* label;
        int photos;
        QStringList failing;  // outputs made folders, so those photos cannot be written
        const char* text;
        QStringList buttons;
    };
    // The rows cover singular and plural on both lines. With none saved there is no close button,
    // with none failed no button for details, and three photos with one failing give "2 photos
    // saved" beside "1 photo not saved".
    const Case cases[] = {
        {"one saved", 1, {}, "Corrections complete, 1 photo saved.", {"Close photo", "Done"}},
        {"none saved", 1, {"01_Velmora.jpg"}, "No photo was saved.\n1 photo not saved.",
         {"Leave photo open", "Show Details..."}},
        {"two saved, one not", 3, {"02_Velmora.jpg"}, "Corrections complete, 2 photos saved.\n1 photo not saved.",
         {"Close photos", "Leave photos open", "Show Details..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both counts go into the name, giving summary-1-0, summary-1-1 and summary-3-1, so no
        // round meets the output of another.
        const QString folder = QStringLiteral("summary-%1-%2").arg(c.photos).arg(c.failing.size());
        const QStringList photos = photoCopies(folder, c.photos);
        for (const QString& name : c.failing) QDir().mkpath(scratch() + "/" + folder + "/" + name);
        QString text;
        QStringList buttons;
        QStringList cut;
        // Used instead of BoxAnswers because the box has to be really shown: before that its
        // buttons have no final layout or style to measure.
        MainWindow::setMessageBoxHook([&](QMessageBox* box) {
            // Looked at once it shows, as the user sees it, then answered.
            QTimer::singleShot(0, box, [&, box] {
                text = box->text();
                for (QPushButton* button : box->findChildren<QPushButton*>()) {
                    if (!button->isVisible()) continue;
                    buttons << button->text();
                    // Two signs of a cut label: the text is wider than the inside of the button,
                    // or the button is narrower than it asks to be once the style's padding is
                    // counted.
                    const int needed = button->fontMetrics().horizontalAdvance(button->text());
                    if (button->contentsRect().width() < needed || button->width() < button->sizeHint().width())
                        cut << button->text();
                }
                buttons.sort();
                // Ends exec(); without it the hook would not return and the test would hang.
                box->reject();
            });
            return box->exec();
        });
        DesktopWindow w(photos);
        emit w.window->requestSaveFiles(w.window->openFileManager()->openImages(), false);
        ASSERT_TRUE(settle([&] { return !text.isEmpty(); }));
        // The lambda writes to this round's locals, so it is removed before they go.
        MainWindow::setMessageBoxHook({});
        EXPECT_EQ(text, QLatin1String(c.text));
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(cut, QStringList());
    }
    qApp->setStyleSheet(styleBefore);
    // Taken out again so that later tests see the untranslated texts they compare with.
    QCoreApplication::removeTranslator(english.get());
}

}  // namespace
