// The preset catalogue in the desktop window with a real photo: the thumbnails rendered
// from it, a favourite on top, the tree with its trash can, the carousel following the
// current preset and the save dialog, each grabbed to the build tree.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>
#include <QTreeView>
#include <QtTest/QTest>
#include <cerrno>

#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "catalogues/PresetModel.h"
#include "commands_test_support.h"
#include "mainwindow/MainWindowForm.h"
#include "vmsys/files_testing.h"

using namespace wintest;

namespace {

QString shotPath(const char* name) {
    return fromEnv("VM_BINARY_DIR") + "/mainwindow/" + name;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

PresetItem* itemOf(PresetModel* model, const QSharedPointer<Preset>& preset) {
    return static_cast<PresetItem*>(PresetModel::itemAt(model->indexOfPreset(preset)));
}

}  // namespace

TEST(PresetWindowTest, ThumbnailsFavouritesTreeCarouselAndSaveDialogOverARealPhoto) {
    clearSettings();
    QFile sheet(QStringLiteral(":/Style/stylesheet.css"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    {
        WindowUnderTest w(desktopOptions({sourcePhoto("studio_portrait.jpg")}), false);
        MainWindow* window = w.window.get();
        window->setWindowState(Qt::WindowNoState);
        window->resize(1500, 950);
        window->show();
        ASSERT_TRUE(w.waitForPageLoaded());
        Ui::MainWindow* ui = window->form();
        PresetWidget* panel = ui->presetWidget;
        PresetManager* manager = window->presetManager();
        ASSERT_FALSE(manager->presetGroups().isEmpty());
        PresetGroup* first = manager->presetGroups().first();
        ASSERT_GT(first->count(), 1);
        first->expand();

        // The first group's thumbnails come from the photo.
        const QSharedPointer<Preset> second = first->presets().at(1);
        ASSERT_TRUE(waitUntil([&] {
            PresetItem* item = itemOf(panel->model(), second);
            return item && !item->loading && !item->thumbnail.isNull();
        }));

        // Starred: "Favorites" comes first, its copy shows the same picture.
        panel->addPresetToFavorites(second, true);
        ASSERT_EQ(manager->presetGroups().first()->name(QString()), QString("Favorites"));
        PresetGroup* favorites = manager->presetGroups().first();
        favorites->expand();
        ASSERT_TRUE(waitUntil([&] {
            PresetItem* copy = itemOf(panel->model(), favorites->presets().first());
            return copy && !copy->loading && !copy->thumbnail.isNull();
        }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel->grab().save(shotPath("preset_panel_thumbnails.png")));

        // The carousel checks the button of the preset in use.
        emit ui->presetCarousel->requestActivatePreset(second);
        ASSERT_TRUE(waitUntil([&] { return window->currentImage()->preset() == second; }));
        ui->presetCarousel->setCurrentPreset(second);
        QCoreApplication::processEvents();
        EXPECT_TRUE(ui->presetCarousel->grab().save(shotPath("preset_carousel_window.png")));

        // A user group in the tree: the selected user preset shows the trash can.
        auto* mine = new PresetGroup("My Presets");
        QSharedPointer<Preset> own(new Preset);
        own->setName("Studio soft", "user");
        mine->appendPreset(own);
        manager->appendGroup(mine);
        QTest::mouseClick(panel->findChild<QPushButton*>("listViewButton"), Qt::LeftButton);
        QTreeView* tree = panel->treeView();
        ASSERT_TRUE(tree->isVisible());
        const QModelIndex ownRow = panel->model()->indexOfPreset(own);
        tree->expand(ownRow.parent());
        tree->scrollTo(ownRow);
        tree->selectionModel()->select(ownRow, QItemSelectionModel::ClearAndSelect);
        QCoreApplication::processEvents();
        EXPECT_TRUE(panel->grab().save(shotPath("preset_panel_tree.png")));

        // The save dialog as the window opens it.
        NewPresetDialog dialog(manager, true, window);
        dialog.setPresetName("Studio soft");
        dialog.setGroup(mine);
        dialog.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.okButton()->isEnabled());
        EXPECT_TRUE(dialog.grab().save(shotPath("preset_save_dialog.png")));
        dialog.close();
        EXPECT_TRUE(window->grab().save(shotPath("preset_window.png")));
        qApp->setStyleSheet(QString());
    }
    clearSettings();
}

// What the user makes reaches the disk when it is made, not only when the window goes:
// a new group's file, its presets, the favourites. A group file that cannot be written
// (injected: a read-only folder, a full disk) keeps its bytes and a message names the
// group.
TEST(PresetWindowTest, ChangesReachTheDiskAtOnceAndAFailedWriteNamesTheGroup) {
    clearSettings();
    const QString folder = Environment::userPresetsFolder();
    QDir(folder).removeRecursively();
    QStringList boxes;
    // Saved at the end: some are shown while files may not grow.
    QList<QPixmap> shots;
    MainWindow::setMessageBoxHook([&](QMessageBox* box) {
        boxes << box->text() + " | " + box->informativeText();
        shots << box->grab();
        return int(QMessageBox::Ok);
    });
    {
        WindowUnderTest w(desktopOptions({}), false);
        MainWindow* window = w.window.get();
        PresetManager* manager = window->presetManager();
        emit window->form()->presetWidget->requestAppendPresetGroup(new PresetGroup("Weddings"));
        PresetGroup* weddings = manager->findGroup("Weddings");
        ASSERT_TRUE(weddings);
        QSharedPointer<Preset> veil(new Preset);
        veil->setName("Veil", "user");
        weddings->appendPreset(veil);
        const QString file = folder + "/Weddings.preset";
        ASSERT_TRUE(waitUntil([&] { return QFile(file).size() > 0 && readBytes(file).contains("Veil"); }));

        // Starred: the favourite is in the settings file at once.
        window->form()->presetWidget->addPresetToFavorites(veil, true);
        const QString settingsFile =
            QSettings(Environment::organisationName(), QCoreApplication::applicationName()).fileName();
        ASSERT_TRUE(waitUntil([&] { return readBytes(settingsFile).contains("Weddings-Veil"); }));

        const QByteArray before = readBytes(file);
        for (const int error : {EROFS, ENOSPC}) {
            boxes.clear();
            vmsys::files::testing::FaultPlan refused(vmsys::files::Step::Rename, error, 0, "Weddings");
            QSharedPointer<Preset> more(new Preset);
            more->setName(QStringLiteral("Rings %1").arg(error), "user");
            weddings->appendPreset(more);
            ASSERT_TRUE(waitUntil([&] { return !boxes.isEmpty(); }));
            EXPECT_TRUE(boxes.first().contains(QString::fromUtf8("\u201cWeddings\u201d")) &&
                        boxes.first().contains(error == EROFS ? "read-only" : "no space left"))
                << boxes.first().toStdString();
            EXPECT_EQ(readBytes(file), before);
        }
        // The settings file that holds the favourites, refused by the kernel partway: it
        // keeps its bytes and the message says the favourites were not saved.
        // Written with the next change, or now.
        boxes.clear();
        EXPECT_TRUE(window->saveUserData());
        EXPECT_TRUE(readBytes(file).contains("Rings"));
        const QByteArray settingsBefore = readBytes(settingsFile);
        {
            vmsys::files::testing::FileSizeLimit full(64);
            window->form()->presetWidget->addPresetToFavorites(weddings->presets().last(), true);
            ASSERT_TRUE(waitUntil([&] { return !boxes.isEmpty(); }));
        }
        EXPECT_TRUE(boxes.first().startsWith("Your favourites could not be saved."))
            << boxes.first().toStdString();
        EXPECT_EQ(readBytes(settingsFile), settingsBefore);
    }
    MainWindow::setMessageBoxHook({});
    for (int i = 0; i < shots.size(); ++i)
        EXPECT_TRUE(shots[i].save(shotPath("user_data_not_saved_") + QString::number(i + 1) + ".png"));
    QDir(folder).removeRecursively();
    clearSettings();
}

namespace {

// A user preset file whose second group is damaged: the first window names it in a box,
// with the hidden copy its bytes are kept in; the next window says nothing more.
TEST(PresetWindowTest, ADamagedPresetFileIsNamedOnce) {
    clearSettings();
    const QString folder = QDir::cleanPath(Environment::userPresetsFolder());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray damaged =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profiles><group><names><name lang=\"en\">Mine</name></names>"
        "</group><grou!><names><name lang=\"en\">Lost</name></names></group></profiles>\n";
    {
        QFile file(folder + "/mine.preset");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    QStringList boxes;
    MainWindow::setMessageBoxHook([&](QMessageBox* box) {
        boxes << box->text() + " | " + box->informativeText();
        return int(QMessageBox::Ok);
    });
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        boxes.clear();
        WindowUnderTest w(desktopOptions({}), false);
        ASSERT_TRUE(w.window->presetManager()->findGroup("Mine"));
        if (start == 1) {
            ASSERT_TRUE(waitUntil([&] { return !boxes.isEmpty(); }));
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes.first().contains("could not be read")) << boxes.first().toStdString();
            EXPECT_TRUE(boxes.first().contains(folder + "/mine.preset")) << boxes.first().toStdString();
            EXPECT_TRUE(boxes.first().contains(folder + "/.mine.preset.unread-")) << boxes.first().toStdString();
        } else {
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();
        }
    }
    MainWindow::setMessageBoxHook({});
    const QStringList hidden = QDir(folder).entryList({".mine.preset.unread-*"}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_EQ(readBytes(folder + "/" + hidden.first()), damaged);
    QDir(folder).removeRecursively();
    clearSettings();
}

}  // namespace
