// The preset catalogue in the desktop window with a real photo: the thumbnails rendered
// from it, a favourite on top, the tree with its trash can, the carousel following the
// current preset and the save dialog, each grabbed to the build tree.
#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QtTest/QTest>

#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "catalogues/PresetModel.h"
#include "commands_test_support.h"
#include "mainwindow/MainWindowForm.h"

using namespace wintest;

namespace {

QString shotPath(const char* name) {
    return fromEnv("VM_BINARY_DIR") + "/mainwindow/" + name;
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
