// Every writer of the program's settings, driven as the user drives it in the window and
// its dialogs, under every way a write fails: a cut write, writes, creations and renames
// the file writer refuses, a full disk, a disk with one page left, a read-only folder and
// a kill at the rename. Each time the settings file must read back whole, byte for byte
// as it was, with nothing left beside it; without a fault each writer must have changed
// the file. A writer that went past the checked writer would change the file under the
// writer's refusals, or cut it.
#include <sys/mount.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "catalogues/LooksViewWidget.h"
#include "catalogues/PresetManager.h"
#include "catalogues/PresetWidgets.h"
#include "documents/ModalHooks.h"
#include "documents/SaveFileDialog.h"
#include "mainwindow/VMRMainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "panels/CropWidget.h"
#include "panels/RAWAdjustmentsWidget.h"
#include "panels/RAWWidget.h"
#include "presets/PresetGroup.h"
#include "views/FilmStripWidget.h"
#include "views/HistogramWidget.h"
#include "vmsys/files_testing.h"
#include "window_test_support.h"

namespace {

using namespace wintest;
namespace ft = vmsys::files::testing;

QString settingsFile() {
    return settings().fileName();
}

// Settings written to a folder of the test's own choosing while it lives.
struct SettingsFolder {
    explicit SettingsFolder(const QString& folder) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    }
    ~SettingsFolder() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, fromEnv("XDG_CONFIG_HOME"));
    }
};

// What every writer below finds in the file: ten recent folders and 150 entries that no
// writer touches, so that a cut anywhere shows.
void seed() {
    clearSettings();
    ASSERT_TRUE(Environment::writeSettings([](QSettings& s) {
        for (int i = 0; i < 10; ++i)
            s.setValue(QStringLiteral("lastOutputFolders-%1").arg(i), QStringLiteral("/photos/out/%1").arg(i));
        for (int i = 0; i < 150; ++i)
            s.setValue(QStringLiteral("kept/Entry %1").arg(i, 3, 10, QLatin1Char('0')),
                       QStringLiteral("Portraits-Soft light %1").arg(i));
    }));
}

// The seed as a new start of the program reads it (objects of one file in one process
// share what they read, so a copy is read).
bool seedWhole(const QString& file) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    if (!QFile::copy(file, copy)) return false;
    const QSettings disk(copy, QSettings::IniFormat);
    for (int i = 0; i < 10; ++i)
        if (disk.value(QStringLiteral("lastOutputFolders-%1").arg(i)).toString() != QStringLiteral("/photos/out/%1").arg(i))
            return false;
    for (int i = 0; i < 150; ++i)
        if (disk.value(QStringLiteral("kept/Entry %1").arg(i, 3, 10, QLatin1Char('0'))).toString() !=
            QStringLiteral("Portraits-Soft light %1").arg(i))
            return false;
    return true;
}

// Names in the settings folder other than the settings file.
QStringList besideTheFile(const QString& file) {
    QStringList names = QFileInfo(file).dir().entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(QFileInfo(file).fileName());
    return names;
}

void toggle(QAbstractButton* button) {
    ASSERT_TRUE(button);
    button->setChecked(!button->isChecked());
}

QToolButton* showButtonOf(QWidget* widget) {
    return widget->findChild<QToolButton*>(QStringLiteral("showButton"));
}

struct Writer {
    const char* what;
    std::function<void(MainWindow&)> act;
};

std::vector<Writer> writers() {
    std::vector<Writer> list = {
        {"the save dialog's Save button",
         [](MainWindow&) {
             SaveFileDialog dialog({SharedVmrImage::create(scratch() + QStringLiteral("/photos/a.jpg"))});
             dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
         }},
        {"the save dialog's Save button with its settings kept for next time",
         [](MainWindow&) {
             SaveFileDialog dialog({SharedVmrImage::create(scratch() + QStringLiteral("/photos/a.jpg"))});
             dialog.findChild<QCheckBox*>(QStringLiteral("saveSettings"))->setChecked(true);
             dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
         }},
        {"the job dialog's OK",
         [](MainWindow& w) {
             ModalHooks::setExecHook([](QDialog&) { return int(QDialog::Accepted); });
             w.startJobSession(scratch() + QStringLiteral("/photos"), true);
             ModalHooks::setExecHook({});
         }},
        {"auto collapse", [](MainWindow& w) { toggle(w.form()->autoCollapseButton); }},
        {"the V3 adjustments switch", [](MainWindow& w) { toggle(w.form()->uniqueV3Button); }},
        {"the navigator's show button", [](MainWindow& w) { toggle(w.form()->showButton); }},
        {"the pair view", [](MainWindow& w) { w.form()->doubleViewButton->click(); }},
        {"the six-image view", [](MainWindow& w) { w.form()->nUpViewButton->click(); }},
        {"the view reset", [](MainWindow& w) { w.form()->viewResetButton->click(); }},
        {"the left side bar", [](MainWindow& w) { w.form()->leftToolBarToggle->click(); }},
        {"the right side bar", [](MainWindow& w) { w.form()->rightToolBarToggle->click(); }},
        {"the quick corrections of every cell", [](MainWindow& w) { toggle(w.form()->toggleQuickCorrectButton); }},
        {"the clipping warning", [](MainWindow& w) { w.form()->clippingWarningButton->click(); }},
        {"entering crop mode",
         [](MainWindow& w) {
             w.onCropModeChange(true, true);
             w.onCropModeChange(false, true);
         }},
        {"the histogram's show button", [](MainWindow& w) { toggle(showButtonOf(w.form()->histogram)); }},
        {"the film strip", [](MainWindow& w) {
             w.form()->filmStripWidget->setToggleChecked(!w.form()->filmStripWidget->isToggleChecked());
         }},
        {"the crop guide", [](MainWindow& w) { w.form()->cropWidget->setGuideStyle(3); }},
        {"the RAW opening choice", [](MainWindow& w) {
             auto* action = w.form()->RawAdjustmentsWidget->findChild<QAction*>(QStringLiteral("openInEditorAction"));
             ASSERT_TRUE(action);
             action->trigger();
         }},
        {"the remembered RAW answer",
         [](MainWindow& w) {
             w.handleRawFiles({SharedVmrImage::create(scratch() + QStringLiteral("/photos/a.nef"))});
         }},
        {"the RAW editor's show button", [](MainWindow&) {
             RAWWidget raw;
             toggle(showButtonOf(&raw));
         }},
        {"File > Open",
         [](MainWindow& w) {
             MainWindow::setOpenDialogHook([](QWidget*, const QString&, const QString&, const QString&) {
                 return QStringList({scratch() + QStringLiteral("/photos/opened/missing.jpg")});
             });
             w.on_actionOpen_triggered();
             MainWindow::setOpenDialogHook({});
         }},
        {"the presets panel's show button", [](MainWindow& w) { toggle(showButtonOf(w.form()->presetWidget)); }},
        {"the presets panel's list view",
         [](MainWindow& w) { w.form()->presetWidget->findChild<QPushButton*>(QStringLiteral("listViewButton"))->click(); }},
        {"the looks panel's show button", [](MainWindow& w) { toggle(showButtonOf(w.form()->looksViewWidget)); }},
        {"the looks panel's list view",
         [](MainWindow& w) {
             w.form()->looksViewWidget->findChild<QPushButton*>(QStringLiteral("listViewButton"))->click();
         }},
        {"the carousel's group",
         [](MainWindow& w) {
             auto* groups = w.form()->presetCarousel->findChild<QComboBox*>(QStringLiteral("groupComboBox"));
             ASSERT_TRUE(groups && groups->count() > 1);
             groups->setCurrentIndex((groups->currentIndex() + 1) % groups->count());
         }},
        {"a starred preset",
         [](MainWindow& w) {
             const QSharedPointer<Preset> preset = w.presetManager()->presetGroups().first()->presets().first();
             w.form()->presetWidget->addPresetToFavorites(preset, true);
             settle([] { return false; }, 5);
         }},
        {"the preset import folder",
         [](MainWindow& w) {
             PresetWidget::setOpenFileHook([](const QString&, const QString&, const QString&) { return QString(); });
             w.form()->presetWidget->importPreset();
             PresetWidget::setOpenFileHook({});
         }},
    };
    // The show button of every panel of the side bars.
    const char* panels[] = {"RawAdjustmentsWidget", "quickCorrectWidget", "cropWidget",   "preprocessWidget",
                            "toneWidget",           "colorWidget",        "detailsWidget", "faceSelectionWidget",
                            "eyesWidget",           "faceWidget",         "skinWidget",    "makeupWidget",
                            "graduatedFilterWidget", "looksWidget",       "finishingToolsWidget"};
    for (const char* panel : panels)
        list.push_back({panel, [panel](MainWindow& w) {
                            QWidget* widget = w.findChild<QWidget*>(QString::fromLatin1(panel));
                            ASSERT_TRUE(widget) << panel;
                            toggle(showButtonOf(widget));
                        }});
    return list;
}

// How one run makes every write fail, and undoes it.
struct Fault {
    const char* what;
    std::function<std::shared_ptr<void>()> arm;
};

class SettingsWritersTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(scratch() + QStringLiteral("/photos"));
        clearSettings();
        // Every box is answered; a box with a "Remember" check box has it ticked.
        MainWindow::setMessageBoxHook([](QMessageBox* box) {
            if (box->checkBox()) box->checkBox()->setChecked(true);
            return int(QMessageBox::Ok);
        });
    }
    void TearDown() override {
        MainWindow::setMessageBoxHook({});
        clearSettings();
    }

    std::unique_ptr<WindowUnderTest> newWindow() {
        auto w = std::make_unique<WindowUnderTest>(nullptr);
        w->window = std::make_unique<MainWindow>(nullptr, nullptr, desktopOptions());
        settle([] { return false; }, 5);
        return w;
    }

    // Each writer under the fault: the file stays the seed byte for byte, reads back
    // whole and has nothing beside it.
    void runUnder(const Fault& fault) {
        std::unique_ptr<WindowUnderTest> w = newWindow();
        for (const Writer& writer : writers()) {
            seed();
            const QString file = settingsFile();
            const QByteArray before = ft::readBytes(file);
            {
                const std::shared_ptr<void> armed = fault.arm();
                writer.act(*w->window);
                settle([] { return false; }, 5);
            }
            EXPECT_TRUE(ft::readBytes(file) == before) << fault.what << ": " << writer.what;
            EXPECT_TRUE(seedWhole(file)) << fault.what << ": " << writer.what;
            EXPECT_EQ(besideTheFile(file), QStringList()) << fault.what << ": " << writer.what;
        }
        // The window's last writer: its place and state when it goes.
        seed();
        const QByteArray before = ft::readBytes(settingsFile());
        {
            const std::shared_ptr<void> armed = fault.arm();
            w.reset();
        }
        EXPECT_TRUE(ft::readBytes(settingsFile()) == before) << fault.what << ": the window's place";
        EXPECT_EQ(besideTheFile(settingsFile()), QStringList()) << fault.what << ": the window's place";
    }
};

// Without a fault every writer changes the file, and the file still holds the seed.
TEST_F(SettingsWritersTest, EveryWriterWritesTheFileAndKeepsTheRest) {
    std::unique_ptr<WindowUnderTest> w = newWindow();
    for (const Writer& writer : writers()) {
        seed();
        const QByteArray before = ft::readBytes(settingsFile());
        writer.act(*w->window);
        settle([] { return false; }, 5);
        EXPECT_FALSE(ft::readBytes(settingsFile()) == before) << writer.what << " wrote nothing";
        EXPECT_TRUE(seedWhole(settingsFile())) << writer.what;
        EXPECT_EQ(besideTheFile(settingsFile()), QStringList()) << writer.what;
    }
    seed();
    const QByteArray before = ft::readBytes(settingsFile());
    w.reset();
    EXPECT_FALSE(ft::readBytes(settingsFile()) == before) << "the window's place";
    EXPECT_TRUE(seedWhole(settingsFile()));
}

// The kernel cuts the rewrite (a file size limit, which holds for root too), and the file
// writer refuses each step in turn.
TEST_F(SettingsWritersTest, AWriteThatFailsKeepsTheFileWhole) {
    const Fault faults[] = {
        {"a cut write", [] { return std::make_shared<ft::FileSizeLimit>(2048); }},
        {"the write refused", [] { return std::make_shared<ft::FaultPlan>(vmsys::files::Step::Write, ENOSPC, 0); }},
        {"no temporary file", [] { return std::make_shared<ft::FaultPlan>(vmsys::files::Step::Create, ENOSPC, 0); }},
        {"the sync refused", [] { return std::make_shared<ft::FaultPlan>(vmsys::files::Step::Sync, EIO, 0); }},
        {"the rename refused", [] { return std::make_shared<ft::FaultPlan>(vmsys::files::Step::Rename, EROFS, 0); }},
    };
    for (const Fault& fault : faults) runUnder(fault);
}

// On a small disk of its own: full to the last byte, with one page left (room for the
// lock, none for the text), and remounted read-only.
TEST_F(SettingsWritersTest, AFullOrReadOnlyDiskKeepsTheFileWhole) {
    VMSYS_ON_SMALL_DISK(64, disk);
    SettingsFolder folder(disk);
    ASSERT_TRUE(settingsFile().startsWith(disk));
    const QString filler = disk + QStringLiteral("/filler");
    const Fault full = {"a full disk", [filler] {
                            ft::SmallDisk::fill();
                            return std::shared_ptr<void>(nullptr, [filler](void*) { QFile::remove(filler); });
                        }};
    const Fault onePage = {"one page left", [filler] {
                               ft::SmallDisk::fill();
                               QFile file(filler);
                               file.resize(file.size() - 4096);
                               return std::shared_ptr<void>(nullptr, [filler](void*) { QFile::remove(filler); });
                           }};
    runUnder(full);
    runUnder(onePage);
    const QString mount = disk;
    const Fault readOnly = {"a read-only disk", [mount] {
                                EXPECT_TRUE(ft::SmallDisk::remountReadOnly());
                                return std::shared_ptr<void>(nullptr, [mount](void*) {
                                    ::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", MS_REMOUNT, nullptr);
                                });
                            }};
    runUnder(readOnly);
}

// Saving through the dialog while the settings disk is full: the photo is saved with the
// options chosen, and the user is told that they were not kept for the next save (only the
// log said it).
TEST_F(SettingsWritersTest, ASaveWhoseOptionsCannotBeKeptSaysSo) {
    VMSYS_ON_SMALL_DISK(64, disk);
    SettingsFolder folder(disk);
    ASSERT_TRUE(settingsFile().startsWith(disk));
    clearSettings();
    const QString photos = scratch() + QStringLiteral("/keptoptions");
    const QString photo = smallJpeg(photos, QStringLiteral("photo.jpg"));
    WindowUnderTest w(nullptr);
    w.window = std::make_unique<VMRMainWindow>(nullptr, nullptr, desktopOptions({photo}));
    w.pageLoaded = std::make_unique<QSignalSpy>(w.window.get(), &MainWindow::pageLoaded);
    ASSERT_TRUE(w.waitForPageLoaded());
    QStringList told;
    MainWindow::setMessageBoxHook([&](QMessageBox* box) {
        told << box->text() + QLatin1Char('\n') + box->informativeText();
        return int(QMessageBox::Ok);
    });
    ModalHooks::setExecHook([](QDialog& dialog) {
        if (!qobject_cast<SaveFileDialog*>(&dialog)) return int(QDialog::Rejected);
        dialog.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        return int(QDialog::Accepted);
    });
    ft::SmallDisk::fill();
    static_cast<VMRMainWindow*>(w.window.get())->saveFiles({w.window->currentImage()}, true);
    const bool saved = settle([&] { return QDir(photos).entryList(QDir::Files).size() > 1; });
    ModalHooks::setExecHook({});
    QFile::remove(disk + QStringLiteral("/filler"));
    EXPECT_TRUE(saved) << "the photo is saved with the options chosen";
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(told.first().startsWith(QStringLiteral("The save options you chose could not be kept")))
        << told.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(told.first().contains(QStringLiteral("no space left on the disk"))) << told.first().toStdString();
}

// Starred presets (up to 150 of those the program has) and ten recent folders, as the
// window stores them.
QList<QPair<QString, QVariant>> favouritesOf(MainWindow& window) {
    QList<QPair<QString, QVariant>> values;
    for (PresetGroup* group : window.presetManager()->presetGroups())
        for (const QSharedPointer<Preset>& preset : group->presets())
            if (values.size() < 150)
                values.append({QStringLiteral("favorite-presets/%1 %2").arg(values.size()).arg(preset->name()),
                               QStringLiteral("%1-%2").arg(group->name(QString()), preset->name())});
    for (int i = 0; i < 10; ++i)
        values.append({QStringLiteral("lastOutputFolders-%1").arg(i), QStringLiteral("/photos/out/%1").arg(i)});
    return values;
}

// The favourites by what they name (the window keys them by its own rule), the folders
// by key.
bool holds(const QString& file, const QList<QPair<QString, QVariant>>& values) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    if (!QFile::copy(file, copy)) return false;
    QSettings disk(copy, QSettings::IniFormat);
    QStringList starred;
    disk.beginGroup(QStringLiteral("favorite-presets"));
    for (const QString& key : disk.childKeys()) starred << disk.value(key).toString();
    disk.endGroup();
    for (const auto& value : values) {
        const bool favourite = value.first.startsWith(QStringLiteral("favorite-presets/"));
        if (favourite ? !starred.contains(value.second.toString()) : disk.value(value.first) != value.second)
            return false;
    }
    return true;
}

// A plain start of the program with a photo, and its end, on a full disk and on a disk
// with one page left, and with every write of the file writer refused: every favourite
// and recent folder stays, the file byte for byte. Any write past the checked writer
// (the settings object's own) would have cut or changed it.
TEST_F(SettingsWritersTest, APlainStartOnAFullDiskKeepsEveryFavourite) {
    VMSYS_ON_SMALL_DISK(64, disk);
    SettingsFolder folder(disk);
    const QString photo = smallJpeg(scratch() + QStringLiteral("/photos"), QStringLiteral("start.jpg"));
    ASSERT_FALSE(photo.isEmpty());
    QList<QPair<QString, QVariant>> favourites;
    {
        std::unique_ptr<WindowUnderTest> w = newWindow();
        favourites = favouritesOf(*w->window);
    }
    ASSERT_GT(favourites.size(), 20);
    const QString filler = disk + QStringLiteral("/filler");
    const Fault faults[] = {
        {"a full disk",
         [filler] {
             ft::SmallDisk::fill();
             return std::shared_ptr<void>(nullptr, [filler](void*) { QFile::remove(filler); });
         }},
        {"one page left",
         [filler] {
             ft::SmallDisk::fill();
             QFile file(filler);
             file.resize(file.size() - 4096);
             return std::shared_ptr<void>(nullptr, [filler](void*) { QFile::remove(filler); });
         }},
        {"every write refused", [] { return std::make_shared<ft::FaultPlan>(vmsys::files::Step::Write, ENOSPC, 0); }},
    };
    for (const Fault& fault : faults) {
        clearSettings();
        ASSERT_TRUE(Environment::storeSettings(favourites));
        const QByteArray before = ft::readBytes(settingsFile());
        {
            const std::shared_ptr<void> armed = fault.arm();
            WindowUnderTest w(desktopOptions({photo}));
        }
        EXPECT_TRUE(ft::readBytes(settingsFile()) == before) << fault.what;
        EXPECT_TRUE(holds(settingsFile(), favourites)) << fault.what;
        EXPECT_EQ(besideTheFile(settingsFile()), QStringList()) << fault.what;
    }
    // With room again the same start keeps them too, and writes what it writes.
    clearSettings();
    ASSERT_TRUE(Environment::storeSettings(favourites));
    { WindowUnderTest w(desktopOptions({photo})); }
    EXPECT_TRUE(holds(settingsFile(), favourites));
    EXPECT_TRUE(settings().contains(QStringLiteral("WindowGemetry")));
}

// Killed at the rename of each writer's write (a child process per writer): the file is
// the seed, whole; the copy the write was making is what stays behind.
TEST_F(SettingsWritersTest, AKillAtTheRenameKeepsTheFileWhole) {
    const QString crash = ft::crashFolder();
    const int count = int(writers().size());
    if (!crash.isEmpty()) {
        const int index = crash.section(QLatin1Char('-'), -1).toInt();
        SettingsFolder folder(crash);
        std::unique_ptr<WindowUnderTest> w = newWindow();
        seed();
        if (!ft::armKillAtRename()) return;
        if (index < count)
            writers()[size_t(index)].act(*w->window);
        else
            w->window.reset();
        settle([] { return false; }, 5);
        ft::markWritten();
        return;
    }
    for (int index = 0; index <= count; ++index) {
        const char* what = index < count ? writers()[size_t(index)].what : "the window's place";
        const QString dir = scratch() + QStringLiteral("/killed-%1").arg(index);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const ft::ChildRun run = ft::runKilledAtRename(dir);
        if (run.skipped) GTEST_SKIP() << run.reason;
        EXPECT_EQ(run.signal, SIGKILL) << what << run.output;
        EXPECT_NE(run.output.find("WRITING"), std::string::npos) << what;
        const QString file = dir + QStringLiteral("/Corvanta/") + QFileInfo(settingsFile()).fileName();
        EXPECT_TRUE(seedWhole(file)) << what;
        // The kill came at this write's rename: its finished copy is there (and the lock
        // it held, which the next write finds stale).
        const QString copies = QStringLiteral(".") + QFileInfo(file).fileName() + QStringLiteral(".*.conf");
        EXPECT_EQ(QFileInfo(file).dir().entryList({copies}, QDir::Files | QDir::Hidden).size(), 1)
            << what << ": " << besideTheFile(file).join(QLatin1Char(' ')).toStdString();
    }
}

}  // namespace
