// The window's form as built for the desktop program, its start-up for each kind of
// start, and what its destruction leaves behind.
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QUndoGroup>

#include "catalogues/PresetManager.h"
#include "metrics/MetricsTracker.h"
#include "metrics/Persister.h"
#include "views/OpenFileManager.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

// Builds the main window from start options that differ per test, then checks its form, menus,
// open images, default preset, stored settings and usage events. Start-up happens while
// WindowUnderTest is constructed, so options, files, preset resources and the message box recorder
// have to be in place before that line, and results are read from the window afterwards. The
// fixture clears the settings around each test, because a destroyed window writes its geometry and
// state there. The table below drives the check of the form itself, through a lookup that skips
// controls nested in tool panels.
struct FormObject {
    const char* name;
    const char* className;
};

// Every widget and menu of the form, with the class it must have.
const FormObject kFormObjects[] = {
    {"centralwidget", "QWidget"}, {"top_toolbar", "QGroupBox"}, {"zoomOutButton", "QPushButton"},
    {"zoomInButton", "QPushButton"}, {"zoomIcon", "QPushButton"}, {"singleViewButton", "QToolButton"},
    {"doubleViewButton", "QToolButton"}, {"nUpViewButton", "QToolButton"}, {"viewResetButton", "QPushButton"},
    {"zoomLockButton", "QPushButton"}, {"zoomToFillButton", "QPushButton"}, {"clippingWarningButton", "QPushButton"},
    {"toggleQuickCorrectButton", "QPushButton"}, {"presetCarousel", "PresetCarousel"}, {"groupBox", "QGroupBox"},
    {"closeAndSaveButton", "QPushButton"}, {"learnButton", "QPushButton"}, {"cancelButton", "QPushButton"},
    {"saveAllButton", "QPushButton"}, {"applyButton", "QPushButton"}, {"left_toolbar", "QGroupBox"},
    {"groupBox_7", "QGroupBox"}, {"navGroupBox", "QGroupBox"}, {"showButton", "QToolButton"},
    {"pushButton", "QPushButton"}, {"navGroupView", "QGroupBox"}, {"label", "QLabel"}, {"zoomSlider", "QSlider"},
    {"zoomLabel", "QLabel"}, {"navigator", "ImageNavigator"}, {"presetWidget", "PresetWidget"},
    {"looksViewWidget", "LooksViewWidget"}, {"leftToolBarToggle", "QToolButton"}, {"verticalLayout_7", "QGroupBox"},
    {"homeScreen", "QGraphicsView"}, {"pageGridView", "PageGridView"}, {"filmStripWidget", "FilmStripWidget"},
    {"rightToolBarToggle", "QToolButton"}, {"right_toolbar", "QGroupBox"}, {"histogram", "HistogramWidget"},
    {"strengthWidget", "StrengthWidget"}, {"uniqueV3GroupBox", "QGroupBox"}, {"uniqueV3Button", "QRadioButton"},
    {"autoCollapseGroupBox", "QGroupBox"}, {"autoCollapseButton", "QRadioButton"},
    {"rightToolbarScrollArea", "QScrollArea"}, {"rightToolbarScrollAreaContents", "QWidget"},
    {"RawAdjustmentsWidget", "RAWAdjustmentsWidget"}, {"quickCorrectWidget", "QuickCorrectWidget"},
    {"cropWidget", "CropWidget"}, {"preprocessWidget", "PreprocessWidget"}, {"toneWidget", "ToneWidget"},
    {"colorWidget", "ColorWidget"}, {"detailsWidget", "DetailsWidget"}, {"faceSelectionWidget", "FaceSelectionWidget"},
    {"eyesWidget", "EyesWidget"}, {"faceWidget", "FaceWidget"}, {"skinWidget", "SkinWidget"},
    {"makeupWidget", "MakeupWidget"}, {"graduatedFilterWidget", "GraduatedFilterWidget"},
    {"looksWidget", "LooksWidget"}, {"finishingToolsWidget", "FinishingToolsWidget"}, {"statusFrame", "QFrame"},
    {"openFileBrowser", "OpenFileBrowserWidget"}, {"undoButton", "QToolButton"}, {"redoButton", "QToolButton"},
    {"syncButton", "QPushButton"}, {"batchwellButton", "QPushButton"}, {"progressLabel", "QLabel"},
    {"aboutButton", "QPushButton"}, {"rezButtonMainwindow", "QPushButton"}, {"menubar", "QMenuBar"},
    {"menuFile", "QMenu"}, {"menuEdit", "QMenu"}, {"menuView", "QMenu"}, {"menuHelp", "QMenu"},
};

// Fifteen commands that need an open image: expected disabled before a photo is opened and enabled
// after. actionSync is left out, because with one open image it stays disabled and is checked by
// itself.
QList<QAction*> imageCommands(Ui::MainWindow* ui) {
    return {ui->actionSave,       ui->actionSaveAs,        ui->actionSaveAll,      ui->actionSaveAndClose,
            ui->actionClose,      ui->actionCloseAll,      ui->actionPrint,        ui->actionCopySettings,
            ui->actionSingleView, ui->actionDualView,      ui->actionSixUpView,    ui->actionFirstImage,
            ui->actionPreviousPage, ui->actionNextPage,    ui->actionLastImage};
}

QStringList storedEvents(MainWindow* window) {
    QStringList events;
    for (const std::string& event : window->metricsTracker()->persister().allEvents())
        events << QString::fromStdString(event);
    return events;
}

class FormAndStartupTest : public ::testing::Test {
protected:
    void SetUp() override { clearSettings(); }
    // Runs after the test body's locals are gone, so it also removes the keys that the window
    // wrote while being destroyed.
    void TearDown() override { clearSettings(); }
};

// The form's own widget of that name: the tool panels carry inner controls with the
// same names ("showButton", "syncButton", "label"), which are not the form's.
QWidget* formWidget(QWidget* window, const char* name) {
    for (QWidget* widget : window->findChildren<QWidget*>(QString::fromLatin1(name))) {
        bool insidePanel = false;
        // The walk starts at the parent, not at the widget, so a tool panel that is itself asked
        // for by name does not count as lying inside a panel.
        for (QObject* up = widget->parent(); up && up != window; up = up->parent())
            if (qobject_cast<GenericToolWidget*>(up)) insidePanel = true;
        if (!insidePanel) return widget;
    }
    // Reached when the name is missing or occurs inside tool panels alone; the caller must check
    // for null.
    return nullptr;
}

}  // namespace

TEST_F(FormAndStartupTest, FormHasEveryObjectWithItsClassAndAccessibleName) {
    WindowUnderTest w(desktopOptions(), false);
    MainWindow* window = w.window.get();
    for (const FormObject& object : kFormObjects) {
        SCOPED_TRACE(object.name);
        QWidget* widget = formWidget(window, object.name);
        // ASSERT because the checks below dereference the widget; the test stops at the first
        // missing object, whose name the trace prints.
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(object.className)) << widget->metaObject()->className();
        EXPECT_EQ(widget->accessibleName(), QStringLiteral("MainWindow/") + QLatin1String(object.name));
    }
}

TEST_F(FormAndStartupTest, DesktopLayoutDropsTheHostApplyControls) {
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    for (QWidget* hidden : {static_cast<QWidget*>(ui->zoomLockButton), static_cast<QWidget*>(ui->zoomToFillButton),
                            static_cast<QWidget*>(ui->clippingWarningButton),
                            static_cast<QWidget*>(ui->toggleQuickCorrectButton),
                            static_cast<QWidget*>(ui->quickCorrectWidget), static_cast<QWidget*>(ui->closeAndSaveButton)}) {
        SCOPED_TRACE(hidden->objectName().toStdString());
        // isHidden() tells an explicit hide apart from a child that is merely not on screen
        // because its window is not; !isVisible() would hold in both cases.
        EXPECT_TRUE(hidden->isHidden());
    }
    EXPECT_FALSE(ui->quickCorrectWidget->isEnabled());
    EXPECT_FALSE(ui->menuView->actions().contains(ui->actionSixUpView));
    EXPECT_FALSE(ui->menuFile->actions().contains(ui->actionSaveAndClose));
    // The menus themselves keep the rest.
    EXPECT_TRUE(ui->menuView->actions().contains(ui->actionDualView));
    EXPECT_TRUE(ui->menuFile->actions().contains(ui->actionSaveAll));
}

TEST_F(FormAndStartupTest, HostApplyLayoutKeepsThemAndWiresCloseAndSave) {
    StartupOptions* options = desktopOptions();
    options->hostApplyMode = true;
    WindowUnderTest w(options, false);
    Ui::MainWindow* ui = w.window->form();
    // No image is open, and the commands and buttons start disabled without one; a disabled button
    // ignores click(), so the count below could stay at zero.
    w.window->setImageCommandsEnabled(true);
    EXPECT_FALSE(ui->quickCorrectWidget->isHidden());
    EXPECT_TRUE(ui->menuView->actions().contains(ui->actionSixUpView));
    EXPECT_FALSE(ui->menuFile->actions().contains(ui->actionSave));
    QSignalSpy clicks(ui->closeAndSaveButton, &QAbstractButton::clicked);
    ui->actionSaveAndClose->trigger();
    // One trigger must give one click: zero means the action does not reach the button, two that
    // it is connected twice.
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(FormAndStartupTest, ImageCommandsFollowWhetherAnImageIsOpen) {
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    const QList<QWidget*> buttons = {ui->closeAndSaveButton, ui->saveAllButton, ui->applyButton};
    for (QAction* action : imageCommands(ui)) EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    for (QWidget* button : buttons) EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();

    w.window->openFileManager()->openFiles({sourcePhoto("rocket.jpg")}, true);
    // Checked before waitForPageLoaded, so the commands must come on through openFiles itself.
    for (QAction* action : imageCommands(ui)) EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    for (QWidget* button : buttons) EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    // One image, and it is the last: nothing to synchronise forward.
    EXPECT_FALSE(ui->actionSync->isEnabled());
    EXPECT_TRUE(w.waitForPageLoaded());
}

TEST_F(FormAndStartupTest, NavigatorCaptionFoldsTheNavigator) {
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    ASSERT_TRUE(ui->showButton->isChecked());
    ui->pushButton->click();
    EXPECT_FALSE(ui->showButton->isChecked());
    EXPECT_TRUE(ui->navGroupView->isHidden());
    ui->pushButton->click();
    EXPECT_TRUE(ui->showButton->isChecked());
    EXPECT_FALSE(ui->navGroupView->isHidden());
    // Turns on saveAllButton, which starts disabled with no image open; click() on a disabled
    // button would not reach actionSaveAll.
    w.window->setImageCommandsEnabled(true);
    QSignalSpy saveAll(ui->actionSaveAll, &QAction::triggered);
    ui->saveAllButton->click();
    EXPECT_EQ(saveAll.count(), 1);
}

TEST_F(FormAndStartupTest, EditMenuStartsWithUndoRedoAndASeparator) {
    WindowUnderTest w(desktopOptions(), false);
    Ui::MainWindow* ui = w.window->form();
    const QList<QAction*> edit = ui->menuEdit->actions();
    ASSERT_GE(edit.size(), 4);
    // Undo and redo are recognised by their platform shortcuts, so the wording of the menu does
    // not matter here.
    EXPECT_EQ(edit[0]->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(edit[1]->shortcut(), QKeySequence(QKeySequence::Redo));
    EXPECT_TRUE(edit[2]->isSeparator());
    EXPECT_EQ(edit[3], ui->actionCopySettings);
    // The toolbar button carries the same QAction as the menu entry, so text, enabled state and
    // triggering stay in step.
    EXPECT_EQ(ui->undoButton->defaultAction(), edit[0]);
}

TEST_F(FormAndStartupTest, NoPresetsAnywhereFailsTheStart) {
    // Without the built-in preset resources and with an empty user folder nothing is found.
    Q_CLEANUP_RESOURCE(presets);
    WindowUnderTest w(desktopOptions(), false);
    // The resource registration belongs to the whole process, so it is restored as soon as the
    // constructor has returned; later tests would otherwise start without the built-in presets
    // too.
    Q_INIT_RESOURCE(presets);
    settleQuitRequest();
    EXPECT_FALSE(w.window->initialized);
    EXPECT_TRUE(w.window->presetManager()->presetGroups().isEmpty());
}

TEST_F(FormAndStartupTest, UnsupportedStartFilesAreReportedAndTheRestOpen) {
    // Declared before the window, because the message appears while the window is being
    // constructed.
    MessageBoxRecorder boxes;
    const QString ok = photoCopies("unsupported", 1).first();
    const QString bad = scratch() + "/unsupported/bad.xyz";
    // Creates an empty file through a temporary QFile, closed at the end of the statement; the
    // file has to exist so that its format, not its absence, is what gets reported.
    QFile(bad).open(QIODevice::WriteOnly);
    WindowUnderTest w(desktopOptions({ok, bad}));
    EXPECT_TRUE(w.window->initialized);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("One or more files are in unsupported format")});
    EXPECT_EQ(boxes.objectNames, QStringList{QStringLiteral("largeMessageBox")});
    EXPECT_EQ(w.window->openFileManager()->openFilePaths(), QStringList{ok});
    const QStringList events = storedEvents(w.window.get());
    EXPECT_EQ(events.filter(QStringLiteral("image_opened")).size(), 1) << events.join('\n').toStdString();
    // value(0) gives an empty string when nothing matched, so a failed count above does not become
    // an index out of range here.
    const QString opened = events.filter(QStringLiteral("image_opened")).value(0);
    EXPECT_TRUE(opened.contains(QStringLiteral("\"import\""))) << opened.toStdString();
    // The quotes belong to the search text: a digit 1 inside a time or a number such as 10 would
    // not match.
    EXPECT_TRUE(opened.contains(QStringLiteral("\"1\""))) << opened.toStdString();
}

TEST_F(FormAndStartupTest, OnlyUnsupportedStartFilesFailTheStart) {
    MessageBoxRecorder boxes;
    const QString bad = scratch() + "/bad-only.xyz";
    QFile(bad).open(QIODevice::WriteOnly);
    // With the single file rejected nothing is left to open, so the start fails, with another text
    // than in the mixed case above.
    WindowUnderTest w(desktopOptions({bad}), false);
    settleQuitRequest();
    EXPECT_FALSE(w.window->initialized);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Files are in unsupported format, the application will close")});
    EXPECT_TRUE(w.window->openFileManager()->openImages().isEmpty());
}

TEST_F(FormAndStartupTest, StartPresetComesFromTheOptionsOrTheLastUsedFile) {
    // One row per way the choice can miss: a last-used file that yields no preset, a default name
    // that matches none, and no file at all. The expected result is then the catalogue's first
    // preset.
    struct Case {
        const char* label;
        QString defaultName;
        QByteArray lastUsed;  // empty: no file
        bool expectFirst;
    };
    const Case cases[] = {
        {"a catalogue of profiles is no last-used preset", QString(),
         "<?xml version=\"1.0\"?><profiles><profile><name>x</name></profile></profiles>", true},
        {"a profile followed by broken XML is dropped", QString(), "<profile><name>x</name></profile><broken", true},
        {"an unknown default name", QStringLiteral("No Such Preset"), QByteArray(), true},
        {"no last-used file", QString(), QByteArray(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Row two leaves its file behind; without this removal row three, which is about the
        // default name alone, would still find it.
        QFile::remove(Environment::lastUsedPresetPath());
        if (!c.lastUsed.isEmpty()) {
            QDir().mkpath(QFileInfo(Environment::lastUsedPresetPath()).absolutePath());
            QFile file(Environment::lastUsedPresetPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The file object goes out of scope with this block, which flushes and closes it
            // before the window below is built.
            file.write(c.lastUsed);
        }
        StartupOptions* options = desktopOptions();
        options->defaultPresetName = c.defaultName;
        WindowUnderTest w(options, false);
        EXPECT_TRUE(w.window->initialized);
        const QSharedPointer<Preset> first = w.window->presetManager()->firstPreset();
        // Without this check two null pointers would compare equal below and the case would pass
        // with no preset at all.
        ASSERT_TRUE(first);
        if (c.expectFirst) {
            EXPECT_EQ(w.window->openFileManager()->defaultParams(), first);
        }
    }
    QFile::remove(Environment::lastUsedPresetPath());
}

TEST_F(FormAndStartupTest, KnownDefaultPresetNameIsFound) {
    StartupOptions* options = desktopOptions();
    options->defaultPresetName = QStringLiteral("Intelligent Auto");
    WindowUnderTest w(options, false);
    const QSharedPointer<Preset> preset = w.window->openFileManager()->defaultParams();
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->name(), QStringLiteral("Intelligent Auto"));
}

TEST_F(FormAndStartupTest, DestroyingTheWindowStoresItsKeysAndWritesTheUsageEvents) {
    const QString apptrack =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/corvanta/apptrack/");
    // Emptied first, so that the one .json file expected below can come from this window alone.
    QDir(apptrack).removeRecursively();
    {
        // The inner scope ends the window's life before the checks, since the settings keys and
        // the event file are examined after its destructor.
        WindowUnderTest w(desktopOptions(), false);
    }
    QSettings s = settings();
    // The key must match what the window writes letter for letter; value() on a key that was never
    // stored gives an empty byte array and fails here.
    EXPECT_FALSE(s.value(QStringLiteral("WindowGemetry")).toByteArray().isEmpty());
    EXPECT_FALSE(s.value(QStringLiteral("WindowState")).toByteArray().isEmpty());
    const QStringList files = QDir(apptrack).entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << apptrack.toStdString();
    QFile file(apptrack + files.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains("session_start"));
    EXPECT_TRUE(content.contains("session_stop"));
}

TEST_F(FormAndStartupTest, PlugInModeWrapsNothingWithoutAPlatform) {
    StartupOptions* options = desktopOptions();
    // With file mode off the window must come up in single-image mode, with no image open and the
    // film strip hidden.
    options->fileMode = false;
    WindowUnderTest w(options, false);
    EXPECT_TRUE(w.window->singleImageMode());
    EXPECT_TRUE(w.window->openFileManager()->openImages().isEmpty());
    EXPECT_TRUE(w.window->form()->filmStripWidget->isHidden());
    // The default preset of the product is ready for the host's image.
    EXPECT_TRUE(w.window->openFileManager()->defaultParams());
}
