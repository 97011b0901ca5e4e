// Connection groups of the window seen from the outside: what a control reaches and
// what it stores.
#include "views/FloatingWidget.h"
#include "views/OpenFileManager.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

// Settings are wiped on both sides of each test, so a stored value a test reads was written within
// that test. The window is a local of the test body and is destroyed before TearDown runs, so
// whatever it stores while closing is cleared too.
class WiringTest : public ::testing::Test {
protected:
    void SetUp() override { clearSettings(); }
    void TearDown() override { clearSettings(); }
};

}  // namespace

TEST_F(WiringTest, AutoCollapseReachesTheTenPanelsAndIsStored) {
    // The options name no files, so no first page is awaited; `false` keeps the constructor from
    // running into its page time-out.
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    const QList<GenericToolWidget*> panels = {ui->colorWidget, ui->detailsWidget, ui->eyesWidget, ui->toneWidget,
                                              ui->faceWidget, ui->makeupWidget, ui->skinWidget, ui->finishingToolsWidget,
                                              ui->graduatedFilterWidget, ui->RawAdjustmentsWidget};
    ASSERT_TRUE(ui->autoCollapseButton->isChecked());  // the default
    // Off comes first because the button starts checked: setting it to true first would change
    // nothing, and a toggle signal is sent only on a change. In this order both rounds are real
    // switches.
    for (bool on : {false, true}) {
        ui->autoCollapseButton->setChecked(on);
        for (GenericToolWidget* panel : panels) EXPECT_EQ(panel->autoCollapse(), on) << panel->objectName().toStdString();
        EXPECT_EQ(settings().value(QStringLiteral("AutoCollapse")).toBool(), on);
    }
}

TEST_F(WiringTest, V3SwitchReachesItsPanelsAndIsStored) {
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    ui->uniqueV3Button->setChecked(true);
    EXPECT_TRUE(w.window->v3AdjustmentsDisabled());
    for (GenericToolWidget* panel : QList<GenericToolWidget*>{ui->colorWidget, ui->looksWidget, ui->preprocessWidget,
                                                              ui->finishingToolsWidget, ui->graduatedFilterWidget})
        EXPECT_TRUE(panel->v3AdjustmentsDisabled()) << panel->objectName().toStdString();
    EXPECT_TRUE(ui->looksViewWidget->v3AdjustmentsDisabled());
    // The counter-check: a panel outside the group keeps its adjustments, so a switch that reached
    // every panel would fail here.
    EXPECT_FALSE(ui->toneWidget->v3AdjustmentsDisabled());
    EXPECT_TRUE(settings().value(QStringLiteral("DisableV3Adjustments")).toBool());
}

TEST_F(WiringTest, StoredViewModeSelectsTheViewAtStart) {
    struct Case {
        int stored;
        int pageSize;
        const char* checked;
    };
    // Stored 2 gives the view with six images to a page, while 0 and 1 both give a page size of 1
    // and differ only in the checked button. 3 matches no button and falls back to the single
    // view.
    const Case cases[] = {{0, 1, "singleViewButton"}, {1, 1, "doubleViewButton"}, {2, 6, "nUpViewButton"}, {3, 1, "singleViewButton"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        clearSettings();
        // This must come before the window is built, which picks its view from the stored mode.
        // The temporary QSettings need not be synced by hand, as objects on the same settings
        // within a process see each other's changes at once.
        settings().setValue(QStringLiteral("ViewMode"), c.stored);
        WindowUnderTest w(desktopOptions(), false);
        EXPECT_EQ(w.window->openFileManager()->pageSize(), c.pageSize);
        EXPECT_TRUE(w.window->findChild<QAbstractButton*>(QString::fromLatin1(c.checked))->isChecked());
        // A value no button stands for clicks nothing, so nothing stores the mode again.
        EXPECT_EQ(settings().value(QStringLiteral("ViewMode")).toInt(), c.stored);
    }
}

TEST_F(WiringTest, PageCommandsExistOnlyInFileMode) {
    for (bool fileMode : {true, false}) {
        SCOPED_TRACE(fileMode);
        StartupOptions* options = desktopOptions();
        options->fileMode = fileMode;
        options->preloadEnabled = false;
        WindowUnderTest w(options, false);
        OpenFileManager* files = w.window->openFileManager();
        // Both rounds use the same folder, and photoCopies replaces 01.jpg and 02.jpg each time.
        // By then the window of the previous round is gone and its images are unloaded.
        files->openFiles(photoCopies(QStringLiteral("pagecommands"), 2), true);
        ASSERT_EQ(files->currentIndex(), 0);
        // A disabled action ignores trigger(), so without this the index could stay at 0 for the
        // wrong reason when file mode is off.
        w.window->form()->actionNextPage->setEnabled(true);
        // Created after the files are opened and before the trigger, so the spy sees only the
        // change made by the command.
        QSignalSpy selected(files, &OpenFileManager::currentFileIndexChanged);
        w.window->form()->actionNextPage->trigger();
        if (fileMode) {
            EXPECT_TRUE(selected.wait(5000)) << "page moves select after a short delay";
        }
        EXPECT_EQ(files->currentIndex(), fileMode ? 1 : 0);
        // The spy has counted since the window was built, so a page that loaded earlier satisfies
        // this at once.
        EXPECT_TRUE(w.waitForPageLoaded());
    }
}

TEST_F(WiringTest, PageSizeRelabelsThePageCommands) {
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    // The signal is emitted by hand, which exercises its receivers without switching the view.
    emit w.window->pageSizeChanged(6);
    EXPECT_EQ(ui->closeAndSaveButton->text(), QStringLiteral("Save/Next Page"));
    EXPECT_EQ(ui->actionNextPage->text(), QStringLiteral("Next Image(s)"));
    emit w.window->pageSizeChanged(1);
    EXPECT_EQ(ui->closeAndSaveButton->text(), QStringLiteral("Close and Save"));
    EXPECT_EQ(w.window->openFileManager()->pageSize(), 1);
}

TEST_F(WiringTest, ApplyAndCancelGoToTheTopOperation) {
    WindowUnderTest w(desktopOptions(), false);
    QSignalSpy applied(w.window.get(), &MainWindow::applyActivated);
    QSignalSpy cancelled(w.window.get(), &MainWindow::cancelActivated);
    // click() does nothing on a disabled button. Cancel gets no such help, so the test also relies
    // on it being enabled already.
    w.window->form()->applyButton->setEnabled(true);
    w.window->form()->applyButton->click();
    w.window->form()->cancelButton->click();
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(cancelled.count(), 1);
}

TEST_F(WiringTest, FloatingPanelSitsUnderTheToolBarAtTheRightEdge) {
    WindowUnderTest w(desktopOptions(), false);
    MainWindow* window = w.window.get();
    // A maximised or full-screen window would not reliably take the sizes set below.
    window->setWindowState(Qt::WindowNoState);
    window->show();
    window->form()->rightToolBarToggle->setChecked(false);  // the floating panel stands in
    EXPECT_TRUE(window->floatingWidget()->isVisible());
    EXPECT_FALSE(window->form()->right_toolbar->isVisible());
    for (const QSize size : {QSize(1288, 761), QSize(900, 600)}) {
        window->resize(size);
        QCoreApplication::sendPostedEvents();
        // Worked out from the window's actual width, not the requested one, so it still holds if a
        // minimum size widens the window. At 1288 wide, a panel of width w belongs at x = 1288 - w
        // - 2.
        const QPoint expected(window->width() - window->floatingWidget()->width() - 2,
                              window->menuBar()->height() + window->form()->top_toolbar->height());
        EXPECT_EQ(window->floatingWidget()->pos(), expected) << size.width();
    }
    EXPECT_FALSE(settings().value(QStringLiteral("rightToolBar")).toBool());
}

TEST_F(WiringTest, ProgressLabelSaysLoadingUntilTheLastStep) {
    WindowUnderTest w(desktopOptions(), false);
    QLabel* label = w.window->form()->progressLabel;
    EXPECT_TRUE(label->text().isEmpty());
    // Step 1 of 4 shows the text; step 4 of 4 equals the total and empties the label again.
    w.window->updateProgressIndicator(1, 4);
    EXPECT_EQ(label->text(), QStringLiteral("loading..."));
    w.window->updateProgressIndicator(4, 4);
    EXPECT_TRUE(label->text().isEmpty());
}
