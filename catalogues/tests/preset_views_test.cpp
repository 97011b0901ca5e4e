// The preset views: the save and duplicate-name dialogs, the model's drops and
// thumbnails, the tree's trash can, the carousel and the panel's favourites.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QListView>
#include <QStandardPaths>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QtTest/QTest>
#include <QDir>
#include <QFile>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "GuiTestSupport.h"
#include "catalogues/PresetDialogs.h"
#include "catalogues/PresetManager.h"
#include "catalogues/PresetModel.h"
#include "catalogues/PresetWidgets.h"
#include "documents/ModalHooks.h"
#include "environment/environment.h"
#include "resources/resources.h"
#include "views/AcceptableLineEdit.h"

namespace {

// One argument sets both the read-only and the built-in flag, so a preset made with true stands
// for a shipped one. The name goes under "user" only, which matters to the test that renames a
// preset in every language it has.
QSharedPointer<Preset> preset(const QString& name, bool readOnly = false) {
    QSharedPointer<Preset> p(new Preset);
    p->setNames({{QStringLiteral("user"), name}});
    p->setReadOnly(readOnly);
    p->setBuiltIn(readOnly);
    return p;
}

// The flags are set on the group and on each of its presets, because the two carry them
// separately. The group has no parent, so a manager or a smart pointer has to take it.
PresetGroup* group(const QString& name, const QStringList& presets, bool readOnly = false) {
    auto* g = new PresetGroup(name);
    g->setReadOnly(readOnly);
    g->setBuiltIn(readOnly);
    for (const QString& p : presets) g->appendPreset(preset(p, readOnly));
    return g;
}

QStringList names(const PresetGroup* g) {
    QStringList out;
    for (const auto& p : g->presets()) out << p->name();
    return out;
}

// Answers dialogs from code instead of opening them. The hook is global, so it is cleared by the
// destructor, which also runs when an ASSERT leaves the test early. Clearing does not bring back
// an earlier hook, so two guards should not be nested.
struct ExecHookGuard {
    explicit ExecHookGuard(ModalHooks::ExecHook hook) { ModalHooks::setExecHook(std::move(hook)); }
    ~ExecHookGuard() { ModalHooks::setExecHook({}); }
};

TEST(NewPresetDialogTest, SaveIsOfferedOnlyWhereTheResultCanBeStored) {
    PresetManager manager;
    manager.setPresetGroups({group("Velmora Omnira", {"Portrait"}, true)});
    {
        NewPresetDialog dialog(&manager, false);
        // The only group is read-only and cannot take a new preset, so the list offers the name
        // "My Presets" instead, for a group that does not exist yet. Once there are user groups
        // that entry is gone and only they are offered.
        ASSERT_EQ(dialog.groupComboBox()->count(), 1);
        EXPECT_EQ(dialog.groupComboBox()->itemText(0), QString("My Presets"));
        EXPECT_FALSE(dialog.okButton()->isEnabled());
        dialog.setPresetName("Mine");
        EXPECT_TRUE(dialog.okButton()->isEnabled());
        EXPECT_TRUE(dialog.findChild<QPushButton*>("exportToAPIButton")->isHidden());
    }
    manager.appendGroup(group("A", {"Soft"}));
    manager.appendGroup(group("B", {"Warm"}));
    NewPresetDialog dialog(&manager, true);
    EXPECT_EQ(dialog.groupComboBox()->count(), 2);
    // Asking for a read-only group must not select it; the choice is the first user group, "A".
    dialog.setGroup(manager.findGroup("Velmora Omnira"));
    EXPECT_EQ(dialog.groupName(), QString("A"));
    // "Portrait" belongs to a shipped group and is refused in any group. "Soft" lives in "A", so
    // saving it there replaces it and is allowed, while "B" is refused. The group name is trimmed,
    // so "  A  " means "A" and blanks alone mean no group. The preset name is not trimmed: " Soft"
    // is another name than "Soft" and is free.
    const struct {
        const char* name;
        const char* group;
        bool enabled;
    } cases[] = {
        {"Portrait", "A", false},         {"Portrait", "My Presets", false}, {"Soft", "B", false},
        {"Soft", "A", true},              {"Soft", "  A  ", true},           {"New one", "B", true},
        {"New one", "Velmora Omnira", false}, {"New one", "   ", false},     {"", "A", false},
        {" Soft", "B", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.group);
        // Neither call is followed by a request to check again, so the button has to follow edits
        // in both fields by itself.
        dialog.setPresetName(c.name);
        dialog.groupComboBox()->setEditText(c.group);
        EXPECT_EQ(dialog.okButton()->isEnabled(), c.enabled);
    }
    // A group added while the dialog is open is offered at once.
    manager.appendGroup(group("C", {}));
    EXPECT_EQ(dialog.groupComboBox()->count(), 3);
}

TEST(NewPresetDialogTest, IconChooserStartsOnTheTextIcon) {
    // Registers the compiled-in icons. It has to run before the chooser is built, or there would
    // be no icons for it to list.
    vmInitPresetResources();
    PresetIconChooserWidget chooser;
    // The first row stands for the text icon and has no path, so an empty path is a valid choice
    // and not an error. Real icons start at row 1.
    EXPECT_TRUE(chooser.selectedIconPath().isEmpty());
    ASSERT_GT(chooser.iconList()->model()->rowCount(), 1);
    const QString second = chooser.iconList()->model()->index(1, 0).data(Qt::UserRole).toString();
    EXPECT_TRUE(second.startsWith(":/Style/preset_icons/"));
    chooser.setSelectedIconPath(second);
    EXPECT_EQ(chooser.selectedIconPath(), second);
    // A path that is not in the list leaves the selection as it was and does not fall back to the
    // text icon.
    chooser.setSelectedIconPath(":/Style/preset_icons/not-there.svg");
    EXPECT_EQ(chooser.selectedIconPath(), second);
}

TEST(DropNameCollisionDialogTest, ProposesTheFirstFreeNumber) {
    std::unique_ptr<PresetGroup> target(group("T", {"Soft", "Soft 1"}));
    // "Soft" and "Soft 1" are both taken in the target group, so the count goes on to "Soft 2".
    DropNameCollisionDialog drop(target->presets().first(), target.get());
    EXPECT_EQ(drop.newName(), QString("Soft 2"));
    drop.newNameLineEdit()->setText("Soft 1");
    EXPECT_FALSE(drop.saveAsButton()->isEnabled());
    // The trailing blank makes it a different name, so it is accepted; names are compared as
    // typed.
    drop.newNameLineEdit()->setText("Soft ");
    EXPECT_TRUE(drop.saveAsButton()->isEnabled());

    PresetCatalog catalogue;
    std::unique_ptr<PresetGroup> inCatalogue(group("G", {"Soft 1"}));
    catalogue.setGroups({inCatalogue.get()});
    // The catalogue holds only "Soft 1", not "Soft" itself. The proposal still gets a number,
    // because the dialog is opened for a clash: 1 is taken, so it says "Soft 2".
    DropNameCollisionDialog clash("Soft", &catalogue);
    EXPECT_EQ(clash.newName(), QString("Soft 2"));
    EXPECT_TRUE(clash.label()->text().startsWith("There's a preset with the same name in that group."));
}

class PresetModelTest : public ::testing::Test {
protected:
    // The manager and the model share the same group objects, so a change made through one is seen
    // by the other. Rows and list positions agree at the start: 0 is the read-only group, then
    // "A", "B" and "C".
    void SetUp() override {
        groups = {group("Built in", {"Auto"}, true), group("A", {"Soft", "Warm"}), group("B", {"Cold", "Soft"}),
                  group("C", {"One", "Two"})};
        manager.setPresetGroups(groups);
        model.setGroups(groups);
    }
    // Without a second number this is the row of the group itself. Inserting another group into
    // the model shifts these rows but not the groups list, so tests that add "Favorites" ask the
    // model for the index of a preset instead.
    QModelIndex row(int g, int p = -1) const {
        const QModelIndex gi = model.index(g, 0);
        return p < 0 ? gi : model.index(p, 0, gi);
    }
    // The model makes a new object for each call and leaves it to the caller to delete.
    std::unique_ptr<QMimeData> payload(const QModelIndex& index) const {
        return std::unique_ptr<QMimeData>(model.mimeData({index}));
    }
    PresetManager manager;
    PresetModel model;
    QList<PresetGroup*> groups;
};

TEST_F(PresetModelTest, FlagsFollowReadOnly) {
    EXPECT_FALSE(model.flags(row(0, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(model.flags(row(1, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(model.flags(row(0)) & Qt::ItemIsDropEnabled);
    EXPECT_TRUE(model.flags(row(1)) & Qt::ItemIsDropEnabled);
    // A row past the end gives an invalid index instead of a pointer to nothing.
    EXPECT_FALSE(model.index(9, 0).isValid());
}

TEST_F(PresetModelTest, DropsMoveRefuseAndAsk) {
    // Onto the own group: refused.
    EXPECT_FALSE(model.dropMimeData(payload(row(1, 1)).get(), Qt::MoveAction, -1, 0, row(1)));
    // A copy is refused even where a move would be taken: "Warm" could go to "C", as the next drop
    // shows.
    EXPECT_FALSE(model.dropMimeData(payload(row(1, 1)).get(), Qt::CopyAction, -1, 0, row(3)));
    // Between two rows of another group: inserted there, without a removal signal.
    QSignalSpy removed(groups[1], &PresetGroup::presetRemoved);
    // Row 1 of "C" lies between "One" and "Two", and "Warm" lands there. The source group sends no
    // presetRemoved, because a move must not look like a deletion to those who listen for one.
    ASSERT_TRUE(model.dropMimeData(payload(row(1, 1)).get(), Qt::MoveAction, 1, 0, row(3)));
    EXPECT_EQ(names(groups[1]), QStringList{"Soft"});
    EXPECT_EQ(names(groups[3]), (QStringList{"One", "Warm", "Two"}));
    EXPECT_EQ(model.rowCount(row(3)), 3);
    EXPECT_EQ(row(3, 1).data().toString(), QString("Warm"));
    EXPECT_EQ(removed.size(), 0);

    // A clash asks; the table of answers.
    struct Case {
        const char* what;
        int answer;
        bool accepted;
        QStringList source, target;
    };
    // The rows depend on each other. After the move above "A" holds only "Soft", the cancelled
    // drop leaves it there, and the overwriting drop then empties "A". "B" has the same names both
    // times, since its own "Soft" is filled and not replaced by a second row.
    const Case cases[] = {
        {"cancel", 0, false, {"Soft"}, {"Cold", "Soft"}},
        {"overwrite", 1, true, {}, {"Cold", "Soft"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExecHookGuard hook([&](QDialog&) { return c.answer; });
        EXPECT_EQ(model.dropMimeData(payload(row(1, 0)).get(), Qt::MoveAction, -1, 0, row(2)), c.accepted);
        EXPECT_EQ(names(groups[1]), c.source);
        EXPECT_EQ(names(groups[2]), c.target);
    }
    // Change name: the preset moves under the typed name, in every language it shows.
    // Named in the interface language as well, as shipped presets are.
    const QSharedPointer<Preset> cold = preset("Cold");
    // Called without a language, this sets the name in the interface language, next to the one
    // under "user". A rename that changed just one of the two would leave "Cold" showing in the
    // other.
    cold->setName("Cold");
    groups[1]->appendPreset(cold);
    // The cast holds because a clash in a drop opens this kind of dialog. Answer 2 stands for the
    // changed name, as 0 stands for cancel and 1 for overwrite.
    ExecHookGuard hook([](QDialog& d) {
        static_cast<DropNameCollisionDialog&>(d).newNameLineEdit()->setText("Frost");
        return 2;
    });
    ASSERT_TRUE(model.dropMimeData(payload(row(1, 0)).get(), Qt::MoveAction, -1, 0, row(2)));
    EXPECT_EQ(names(groups[2]), (QStringList{"Cold", "Soft", "Frost"}));
    EXPECT_EQ(cold->name(QStringLiteral("user")), QString("Frost"));
    EXPECT_EQ(cold->name(), QString("Frost"));

    // A payload that names no preset row of this tree is refused.
    QMimeData foreign;
    // The payload is a number that belongs to no row of this model. The drop has to compare it
    // with the rows it knows, since following it as a pointer would read memory that holds no row.
    foreign.setData(PresetModel::kMimeType, QByteArray::number(qulonglong(0x12345678)));
    EXPECT_FALSE(model.dropMimeData(&foreign, Qt::MoveAction, -1, 0, row(3)));
    QMimeData groupRow;
    // This number does belong to a row, but to a group's, so finding the row is not enough; it
    // must also be a preset.
    groupRow.setData(PresetModel::kMimeType, payload(row(1))->data(PresetModel::kMimeType));
    EXPECT_FALSE(model.dropMimeData(&groupRow, Qt::MoveAction, -1, 0, row(3)));
}

TEST_F(PresetModelTest, PicturesGoToTheRenderedPresetAndItsFavouriteCopy) {
    auto* favorites = new PresetGroup("Favorites");
    favorites->setReadOnly(true);
    // The group goes into the manager and the model separately, because in this fixture nothing
    // connects the two for added groups.
    manager.insertGroup(favorites, 0);
    model.insertGroup(favorites, 0);
    PresetsFavoritesManager favs(&model);
    const QSharedPointer<Preset> softA = groups[1]->presets().first();
    const QSharedPointer<Preset> softB = groups[2]->presets().last();
    const QModelIndex copy = favs.addFavorite(model.indexOfPreset(softA));
    ASSERT_TRUE(copy.isValid());
    EXPECT_FALSE(model.flags(copy) & Qt::ItemIsDragEnabled);
    // The list holds the original preset and not the copy that was put into "Favorites", so
    // callers can compare it with the presets of the real groups.
    EXPECT_EQ(favs.favoritePresets(), QList<QSharedPointer<Preset>>{softA});

    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The key is made from the preset object, so "Soft" in "A" and "Soft" in "B" have different
    // keys. The path is the one the processor works on now, which marks the picture as current.
    model.setThumbnailAsync(PresetModel::thumbnailKey(softA.data()), picture, model.processor()->path(), false);
    auto thumbOf = [&](const QModelIndex& i) { return static_cast<PresetItem*>(PresetModel::itemAt(i))->thumbnail; };
    EXPECT_EQ(thumbOf(model.indexOfPreset(softA)), picture);
    EXPECT_EQ(thumbOf(copy), picture);
    // The namesake in another group keeps its own picture.
    EXPECT_TRUE(thumbOf(model.indexOfPreset(softB)).isNull());
    // A result for another image is dropped.
    QImage other(8, 8, QImage::Format_RGB32);
    other.fill(Qt::blue);
    // The key is right but the path is not the processor's, as when a picture is finished after
    // the user has gone on to another photo. Showing it would put the wrong photo into the row.
    model.setThumbnailAsync(PresetModel::thumbnailKey(softB.data()), other, "/elsewhere.jpg", false);
    EXPECT_TRUE(thumbOf(model.indexOfPreset(softB)).isNull());
}

// A drop that overwrites a namesake gives it the dragged preset's content only: it stays
// the target group's member under its own identity, so its deletion, its favourite and
// its group's file all find it, and the change is told.
TEST_F(PresetModelTest, AnOverwriteDropKeepsTheTargetPresetsPlace) {
    const QSharedPointer<Preset> dragged = groups[1]->presets().first();  // A / Soft
    // Set on the dragged preset only, as a mark that shows whether its content arrived in the
    // other one.
    dragged->layerParams(0)->TCCOn = 1;
    const QSharedPointer<Preset> namesake = groups[2]->presets().last();  // B / Soft
    namesake->setUid(41);
    dragged->setUid(7);
    QSignalSpy changed(namesake.data(), &Preset::changed);
    QSignalSpy announced(&manager, &PresetManager::presetChanged);
    QSignalSpy groupChanged(&model, &PresetModel::groupContentChanged);
    ExecHookGuard overwrite([](QDialog&) { return 1; });
    ASSERT_TRUE(model.dropMimeData(payload(row(1, 0)).get(), Qt::MoveAction, -1, 0, row(2)));
    EXPECT_EQ(namesake->ownerGroup(), groups[2]);
    // The content comes from the dragged preset but the id does not: it stays 41 and does not
    // become 7. Taking over the group or the id would cut the preset off from the favourite and
    // the file kept for it.
    EXPECT_EQ(namesake->uid(), 41);
    EXPECT_EQ(namesake->layerParams(0)->TCCOn, 1);
    // One change is told once, although many values are copied, and the manager passes it on once
    // as well.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(announced.size(), 1);
    ASSERT_EQ(groupChanged.size(), 1);
    // This signal names "A", the group that lost a preset. The target group's change is told by
    // the preset itself.
    EXPECT_EQ(groupChanged.first().first().value<PresetGroup*>(), groups[1]);

    // Starred, its favourite is stored under the group it is in.
    auto* favorites = new PresetGroup("Favorites");
    favorites->setReadOnly(true);
    manager.insertGroup(favorites, 0);
    model.insertGroup(favorites, 0);
    PresetsFavoritesManager favs(&model);
    ASSERT_TRUE(favs.addFavorite(model.indexOfPreset(namesake)).isValid());
    ASSERT_EQ(favs.favoritePresets().size(), 1);
    EXPECT_EQ(favs.favoritePresets().first()->ownerGroup(), groups[2]);
    // Deleting it deletes it.
    namesake->ownerGroup()->removePreset(namesake);
    EXPECT_EQ(names(groups[2]), QStringList{"Cold"});
}

// A favourite copy lends its row the picture of the preset it stands for; once the copy
// is gone, a preset that comes to live at its address is another preset with a picture
// of its own.
TEST_F(PresetModelTest, AGoneFavouriteCopyLendsNoPicture) {
    auto* favorites = new PresetGroup("Favorites");
    favorites->setReadOnly(true);
    manager.insertGroup(favorites, 0);
    model.insertGroup(favorites, 0);
    PresetsFavoritesManager favs(&model);
    // As the panel does: a preset leaving its group leaves the tree.
    QObject::connect(&manager, &PresetManager::presetAboutToBeRemoved, &model, &PresetModel::removePreset);
    const QSharedPointer<Preset> softA = groups[2]->presets().first();
    const QModelIndex copy = favs.addFavorite(model.indexOfPreset(softA));
    ASSERT_TRUE(copy.isValid());
    // Kept as a bare address on purpose. It is used for look-ups and comparisons after the copy is
    // gone, and must not be followed from then on.
    const Preset* copyAddress = static_cast<PresetItem*>(PresetModel::itemAt(copy))->preset.data();
    EXPECT_EQ(model.pictureHome(copyAddress), softA);
    // The original's index is passed, and the copy is what goes. The entry that linked the copy's
    // address to the original has to go with it.
    favs.removeFavorite(model.indexOfPreset(softA));
    EXPECT_TRUE(model.pictureHome(copyAddress).isNull());

    // Where the allocator hands the address out again, the new preset's row gets the
    // picture rendered for it, not softA's.
    std::vector<QSharedPointer<Preset>> made;
    // Holds on to every preset it makes, so each attempt must get an address not yet in use. It
    // stops when the freed address comes back or after 64 attempts.
    for (int i = 0; i < 64 && (made.empty() || made.back().data() != copyAddress); ++i)
        made.push_back(preset("New"));
    // Whether an address is handed out again is up to the allocator. If it is not, there is
    // nothing further to test, and the check on pictureHome above still stands.
    if (made.back().data() != copyAddress) return;
    groups[3]->appendPreset(made.back());
    // Delivers a picture for the original. A link left behind for the old address would also put
    // it into the row of the unrelated new preset.
    model.setThumbnailAsync(PresetModel::thumbnailKey(softA.data()), QImage(4, 4, QImage::Format_RGB32),
                            model.processor()->path(), false);
    EXPECT_TRUE(
        static_cast<PresetItem*>(PresetModel::itemAt(model.indexOfPreset(made.back())))->thumbnail.isNull());
}

TEST(PresetDelegateTest, TrashCanGeometryAndRelease) {
    const QRect row(0, 60, 200, 30);
    EXPECT_EQ(PresetDelegate::trashIconRect(row).size(), QSize(20, 29));
    // The row is 200 wide, so its right edge is 199 and the icon starts at 174. With a width of 20
    // the icon ends at 193, which leaves the last few pixels of the row beside it.
    EXPECT_EQ(row.right() - PresetDelegate::trashIconRect(row).left(), 25);

    PresetModel model;
    std::unique_ptr<PresetGroup> user(group("Mine", {"Soft"}));
    std::unique_ptr<PresetGroup> builtIn(group("Shipped", {"Auto"}, true));
    model.setGroups({user.get(), builtIn.get()});
    PresetDelegate delegate;
    QSignalSpy deletePreset(&delegate, &PresetDelegate::requestDeletePreset);
    QStyleOptionViewItem option;
    // No view is involved, so the test gives the delegate the row's rectangle by hand. Hits are
    // worked out from this rectangle and the position of the mouse.
    option.rect = row;
    const QRect icon = PresetDelegate::trashIconRect(row);
    // The clickable area is wider than the icon. Five pixels to the right, at 198, still counts,
    // while one pixel to the left, at 173, does not. On a built-in preset even the icon's centre
    // does nothing, as such presets cannot be deleted.
    const struct {
        const char* what;
        QModelIndex index;
        QPoint at;
        bool consumed;
    } cases[] = {
        {"on the icon", model.index(0, 0, model.index(0, 0)), icon.center(), true},
        {"five pixels right of it", model.index(0, 0, model.index(0, 0)), QPoint(icon.right() + 5, icon.center().y()), true},
        {"left of it", model.index(0, 0, model.index(0, 0)), QPoint(icon.left() - 1, icon.center().y()), false},
        {"built-in preset", model.index(0, 0, model.index(1, 0)), icon.center(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        deletePreset.clear();
        QMouseEvent press(QEvent::MouseButtonPress, c.at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, c.at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // The press is consumed as well as the release, so a view does not also treat the click as
        // one on the row. The pair of events asks for the deletion once and not twice.
        EXPECT_EQ(delegate.editorEvent(&press, &model, option, c.index), c.consumed);
        EXPECT_EQ(delegate.editorEvent(&release, &model, option, c.index), c.consumed);
        EXPECT_EQ(deletePreset.size(), c.consumed ? 1 : 0);
    }
}

TEST(PresetCarouselTest, TwelvePresetsDigitsAndArrows) {
    // Settings left by another test could otherwise decide what the carousel shows first.
    guitest::clearSettings();
    QStringList twelve;
    for (int i = 1; i <= 12; ++i) twelve << QStringLiteral("Preset %1").arg(i);
    PresetManager manager;
    manager.setPresetGroups({group("Twelve", twelve), group("Other", {"X"})});
    QWidget window;
    auto* carousel = new PresetCarousel(&window);
    window.resize(700, 83);
    carousel->resize(700, 83);
    carousel->setPresetGroups(manager.presetGroups());
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(carousel->buttons().size(), 12);
    // Twelve buttons of 100 pixels in a carousel 700 wide: the row does not fit, so there is
    // something to scroll and the arrows have a purpose.
    EXPECT_EQ(carousel->buttonsWidget()->width(), 1200);
    QSignalSpy activate(carousel, &PresetCarousel::requestActivatePreset);
    // Sent to the window and not to the carousel, so the digits work without the carousel having
    // the focus. 0 stands for the tenth preset.
    QTest::keyClick(&window, Qt::Key_0);
    ASSERT_EQ(activate.size(), 1);
    EXPECT_EQ(activate.first().first().value<QSharedPointer<Preset>>()->name(), QString("Preset 10"));
    carousel->setCurrentPreset(manager.findGroup("Twelve")->presets().at(9));
    EXPECT_TRUE(carousel->buttons().at(9)->isChecked());
    // The tenth preset is the current one now, so the key asks for nothing and the count stays at
    // 1.
    QTest::keyClick(&window, Qt::Key_0);
    EXPECT_EQ(activate.size(), 1);
    QScrollBar* bar = carousel->scrollArea()->horizontalScrollBar();
    // At each end of the range the arrow that could not move any further is hidden. The arrows
    // follow the scroll bar's value, however it was changed.
    bar->setValue(bar->minimum());
    EXPECT_TRUE(carousel->previousButton()->isHidden());
    EXPECT_FALSE(carousel->nextButton()->isHidden());
    bar->setValue(bar->maximum());
    EXPECT_FALSE(carousel->previousButton()->isHidden());
    EXPECT_TRUE(carousel->nextButton()->isHidden());

    // A preset taken out of its group without a signal leaves no stale button, and the
    // button checked is the one of the current preset.
    PresetGroup* twelveGroup = manager.findGroup("Twelve");
    // takePreset sends no removal signal, so the carousel cannot know yet. It has to compare its
    // buttons with the group when the next current preset is set: 11 are left, and position 9 is
    // now "Preset 11".
    twelveGroup->takePreset(twelveGroup->presets().at(0));
    carousel->setCurrentPreset(twelveGroup->presets().at(9));
    ASSERT_EQ(carousel->buttons().size(), 11);
    EXPECT_TRUE(carousel->buttons().at(9)->isChecked());
    EXPECT_EQ(carousel->buttons().at(9)->text(), QString("Preset 11"));
    bar->setValue(0);
    QString shot = guitest::grabToBuildTree(&window, "preset_carousel.png");
    EXPECT_FALSE(shot.isEmpty());

    // Removing the shown group shows the first remaining one; the last leaves nothing.
    QObject::connect(&manager, &PresetManager::presetGroupAboutToBeRemoved, carousel,
                     &PresetCarousel::presetGroupAboutToBeRemoved);
    // The signal comes before the group is deleted, and the carousel must let go of the group's
    // presets then. It goes on to "Other", and after that to no group, no buttons and no current
    // preset.
    manager.removeGroup(twelveGroup);
    EXPECT_EQ(carousel->currentGroup(), manager.findGroup("Other"));
    manager.removeGroup(manager.findGroup("Other"));
    EXPECT_EQ(carousel->currentGroup(), nullptr);
    EXPECT_TRUE(carousel->buttons().isEmpty());
    EXPECT_TRUE(carousel->currentPreset().isNull());
}

// A photo renders its own copy of the preset it was given (an unedited copy keeps the
// group): the carousel and the panel show it as that preset; an edited copy (no group)
// is no preset of the catalogue.
TEST(PresetCarouselTest, APhotosOwnCopyIsShownAsItsPreset) {
    guitest::clearSettings();
    PresetManager manager;
    manager.setPresetGroups({group("G", {"Soft", "Warm", "Cold"})});
    QWidget window;
    auto* carousel = new PresetCarousel(&window);
    carousel->resize(700, 83);
    carousel->setPresetGroups(manager.presetGroups());
    PresetWidget panel;
    panel.setPresetManager(&manager);
    panel.setPresetGroups(manager.presetGroups());
    const QSharedPointer<Preset> warm = manager.findPreset("G", "Warm");
    struct Case {
        const char* name;
        bool edited;
        int checked;  // the carousel button, -1 none
    };
    // The unedited copy comes first, so "Warm" is already marked when the edited one is set. The
    // second round thus also checks that the old mark is taken away.
    for (const Case& c : {Case{"unedited copy", false, 1}, Case{"edited copy", true, -1}}) {
        SCOPED_TRACE(c.name);
        auto copy = QSharedPointer<Preset>::create();
        // Takes over the owner group along with the values. That group is what ties the copy to
        // the catalogue; it is a different object and its strength is changed below, so neither
        // the address nor the values can be what is matched.
        copy->copyFrom(*warm);
        copy->layerParams(0)->strength = 77;
        if (c.edited) copy->setOwnerGroup(nullptr);
        carousel->setCurrentPreset(copy);
        panel.setCurrentPreset(copy);
        int checked = -1;
        for (int i = 0; i < carousel->buttons().size(); ++i)
            if (carousel->buttons().at(i)->isChecked()) checked = i;
        EXPECT_EQ(checked, c.checked);
        const QModelIndex current = panel.treeView()->selectionModel()->currentIndex();
        // An invalid index stands for no current row, which is what the tree must show for a
        // preset without a group.
        EXPECT_EQ(current.isValid() ? current.data().toString() : QString(), c.edited ? QString() : QString("Warm"));
    }
}

// The panel over a user preset folder under a temporary HOME, with every user folder of
// the XDG variables inside it: a caller's XDG_DATA_HOME would otherwise win over HOME.
class PresetPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString base = home.path();
        const std::pair<const char*, QString> folders[] = {
            {"HOME", base},
            {"XDG_CONFIG_HOME", base + "/.config"},
            {"XDG_DATA_HOME", base + "/.local/share"},
            {"XDG_CACHE_HOME", base + "/.cache"},
            {"XDG_RUNTIME_DIR", base + "/run"},
        };
        QDir().mkpath(base + "/run");
        // The runtime folder of the XDG variables must be open to its owner alone, and Qt
        // complains about wider permissions.
        QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        for (const auto& [name, path] : folders) {
            // Records whether the variable was set at all, not just its value, since an unset
            // variable and an empty one both read as empty. This has to come before the new value
            // is put in.
            saved.emplace_back(name, qEnvironmentVariableIsSet(name), qgetenv(name));
            qputenv(name, path.toUtf8());
        }
        // In test mode QStandardPaths uses folders of its own instead of those set here, so the
        // mode is off while these tests run and on again afterwards.
        QStandardPaths::setTestModeEnabled(false);
        guitest::clearSettings();
    }
    void TearDown() override {
        QStandardPaths::setTestModeEnabled(true);
        for (const auto& [name, wasSet, value] : saved) {
            if (wasSet) qputenv(name, value);
            else qunsetenv(name);
        }
        // The file hooks are static and may refer to variables of a test that has ended, so they
        // are cleared after each one.
        PresetWidget::setOpenFileHook({});
        ModalHooks::setSaveFileHook({});
        guitest::clearSettings();
    }
    // What the window does at start and at exit.
    struct Session {
        // The order matters. The connections come before the groups are set, so the panel hears of
        // them through presetGroupsChanged. The favourites are loaded last because each of them
        // has to find its preset in a group that is already there.
        Session() {
            panel.setPresetManager(&manager);
            QObject::connect(&manager, &PresetManager::presetGroupsChanged, &panel, &PresetWidget::setPresetGroups);
            QObject::connect(&manager, &PresetManager::presetGroupAdded, &panel, &PresetWidget::insertPresetGroup);
            QObject::connect(&manager, &PresetManager::presetGroupAboutToBeRemoved, &panel,
                             &PresetWidget::presetGroupAboutToBeRemoved);
            QObject::connect(&manager, &PresetManager::presetAboutToBeRemoved, &panel,
                             &PresetWidget::presetAboutToBeRemoved);
            QObject::connect(&panel, &PresetWidget::requestAppendPresetGroup, &manager, &PresetManager::appendGroup);
            // Removing a group during a session also deletes what is stored of it; otherwise the
            // group would be back at the next start.
            QObject::connect(&manager, &PresetManager::presetGroupAboutToBeRemoved,
                             [](PresetGroup* g) { removeUserPresetGroupFile(g, QString()); });
            UserPresetFolder folder;
            folder.scan();
            QList<PresetGroup*> groups = {group("Velmora Omnira", {"Portrait", "Soft"}, true)};
            // The manager gets the shipped group first and then the groups read from the user's
            // folder. takeGroups hands these over, so the local folder object can go.
            manager.setPresetGroups(groups + folder.takeGroups());
            panel.loadFavorites();
        }
        // Saves while the panel and the manager are both alive, as a destructor's body runs before
        // the members go. A test ends the block around a Session to play an exit, and makes the
        // next one to play a start.
        ~Session() {
            panel.saveFavorites();
            saveUserPresetGroups(manager.presetGroups(), QString());
        }
        // Declared before the panel and therefore destroyed after it, so the groups the panel
        // shows outlive it.
        PresetManager manager;
        PresetWidget panel;
    };
    QTemporaryDir home;
    std::vector<std::tuple<const char*, bool, QByteArray>> saved;
};

TEST_F(PresetPanelTest, EverythingComesBackAfterARestart) {
    QTemporaryDir files;
    {
        Session s;
        // The first two names shorten to the same file name. The dash in "Dash-Group" and in
        // "Soft-Light" checks that a stored favourite can be split into group and preset again
        // when the names contain one.
        for (const char* name : {"Portraits!", "Portraits", "Dash-Group"}) emit s.panel.requestAppendPresetGroup(new PresetGroup(name));
        s.manager.findGroup("Portraits!")->appendPreset(preset("Bang"));
        s.manager.findGroup("Portraits")->appendPreset(preset("Plain"));
        s.manager.findGroup("Dash-Group")->appendPreset(preset("Soft-Light"));
        s.manager.findGroup("Dash-Group")->appendPreset(preset("Soft"));
        // An exported built-in group comes back as the user's own.
        s.panel.treeView()->selectionModel()->setCurrentIndex(s.panel.model()->index(0, 0),
                                                                QItemSelectionModel::ClearAndSelect);
        const QString exported = files.filePath("shipped.preset");
        ModalHooks::setSaveFileHook([&](QWidget*, const QString&, const QString&, const QString&) { return exported; });
        QSignalSpy events(&s.panel, &PresetWidget::appEventGenerated);
        s.panel.exportPreset();
        ASSERT_EQ(events.size(), 1);
        s.manager.findGroup("Velmora Omnira")->setName("Velmora Omnira", "en");
        // Imported under another name: the built-in group's names would clash.
        ExecHookGuard rename([](QDialog& d) {
            auto& clash = static_cast<DropNameCollisionDialog&>(d);
            // Adds an "x" to the proposed name, which is free already, so every clash is settled
            // at the first answer.
            clash.newNameLineEdit()->setText(clash.newName() + "x");
            return 2;
        });
        PresetWidget::setOpenFileHook([&](const QString&, const QString&, const QString&) { return exported; });
        s.panel.importPreset();
        // One shipped group, three made above and the imported one. The "Favorites" group is not
        // among them yet, as nothing is starred.
        ASSERT_EQ(s.manager.presetGroups().size(), 5);
        PresetGroup* imported = s.manager.presetGroups().last();
        // The file came from a read-only group, but the import must be open to change, both the
        // group and its presets, or the user could neither edit nor save it.
        EXPECT_FALSE(imported->isReadOnly());
        EXPECT_FALSE(imported->presets().first()->isReadOnly());
        imported->setName("Imported copy", "user");
        for (const char* favourite : {"Soft-Light", "Soft", "Plain"})
            for (PresetGroup* g : s.manager.presetGroups())
                if (!g->isReadOnly())
                    if (auto p = g->findPreset(favourite)) s.panel.addPresetToFavorites(p, true);
        // A shipped preset can be starred too, although it cannot be changed. With the three above
        // that makes four; the imported presets were renamed, so the search for "Soft" did not
        // match them.
        s.panel.addPresetToFavorites(s.manager.findPreset("Velmora Omnira", "Soft"), true);
        ASSERT_TRUE(s.manager.findGroup("Favorites"));
        EXPECT_EQ(s.manager.presetGroups().first()->name(QString()), QString("Favorites"));
        EXPECT_EQ(s.manager.findGroup("Favorites")->count(), 4);
    }
    // A new start that knows only what the first session saved when its block ended.
    Session s;
    QStringList groups;
    for (PresetGroup* g : s.manager.presetGroups()) groups << g->name(QString());
    groups.sort();
    EXPECT_EQ(groups, (QStringList{"Dash-Group", "Favorites", "Imported copy", "Portraits", "Portraits!", "Velmora Omnira"}));
    EXPECT_EQ(names(s.manager.findGroup("Portraits!")), QStringList{"Bang"});
    QStringList favourites;
    for (const auto& p : s.panel.favoritesManager()->favoritePresets())
        favourites << p->ownerGroup()->name(QString()) + "/" + p->name();
    favourites.sort();
    EXPECT_EQ(favourites, (QStringList{"Dash-Group/Soft", "Dash-Group/Soft-Light", "Portraits/Plain", "Velmora Omnira/Soft"}));

    // Un-starring the favourites removes the group again.
    for (const auto& p : s.panel.favoritesManager()->favoritePresets()) s.panel.addPresetToFavorites(p, false);
    // The group exists only as long as something is starred; it is not kept as an empty row.
    EXPECT_FALSE(s.manager.findGroup("Favorites"));
}

// A starred preset dragged into another group, or dropped over a namesake there, stays
// starred: its row shows the star, the "Favorites" group holds one copy of it, and after
// a restart the favourite is still there under its new group.
TEST_F(PresetPanelTest, AMovedPresetKeepsItsStar) {
    struct Case {
        const char* name;
        QStringList targetPresets;  // what group "B" holds before the drop
        bool namesakeStarred;
        int answer;                 // the name-collision dialog's answer, if asked
        QString expected;           // the favourite afterwards, "<group>/<preset>"
    };
    // The first row has no clash, so no dialog comes up and its answer of -1 is not used. In the
    // third row both presets are starred beforehand, so two favourites have to become one.
    const Case cases[] = {
        {"into another group", {"Cold"}, false, -1, "B/Warm"},
        {"over a namesake, overwritten", {"Cold", "Warm"}, false, DropNameCollisionDialog::Overwrite, "B/Warm"},
        {"over a starred namesake", {"Warm"}, true, DropNameCollisionDialog::Overwrite, "B/Warm"},
        {"over a namesake, saved as new", {"Warm"}, false, DropNameCollisionDialog::SaveAsNew, "B/Warmer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guitest::clearSettings();
        {
            Session s;
            // User groups from disk are removed, so each case starts with the shipped group alone.
            // Session's connection deletes their files at the same time.
            for (PresetGroup* g : s.manager.presetGroups())
                if (!g->isReadOnly()) s.manager.removeGroup(g);
            emit s.panel.requestAppendPresetGroup(group("A", {"Soft", "Warm"}));
            emit s.panel.requestAppendPresetGroup(group("B", c.targetPresets));
            const QSharedPointer<Preset> dragged = s.manager.findPreset("A", "Warm");
            s.panel.addPresetToFavorites(dragged, true);
            if (c.namesakeStarred) s.panel.addPresetToFavorites(s.manager.findPreset("B", "Warm"), true);
            ExecHookGuard answer([&c](QDialog& d) {
                // The name is typed in every case but counts only with SaveAsNew; Overwrite
                // ignores it and the result keeps the name "Warm".
                static_cast<DropNameCollisionDialog&>(d).newNameLineEdit()->setText("Warmer");
                return c.answer;
            });
            PresetModel* model = s.panel.model();
            const QModelIndex from = model->indexOfPreset(dragged);
            const QModelIndex to = model->groupIndexByName("B");
            std::unique_ptr<QMimeData> data(model->mimeData({from}));
            ASSERT_TRUE(model->dropMimeData(data.get(), Qt::MoveAction, -1, 0, to));
            // "B/Warmer" is split at the slash into the group "B" and the preset "Warmer".
            const QString group = c.expected.section('/', 0, 0), name = c.expected.section('/', 1);
            const QSharedPointer<Preset> moved = s.manager.findPreset(group, name);
            ASSERT_TRUE(moved);
            auto* row = dynamic_cast<PresetItem*>(PresetModel::itemAt(model->indexOfPreset(moved)));
            ASSERT_TRUE(row);
            EXPECT_TRUE(row->favorite) << "the row shows its star";
            ASSERT_TRUE(s.manager.findGroup("Favorites"));
            // The list must hold the final name exactly once. A second entry would mean that the
            // copy made before the drop stayed behind with nothing to stand for.
            EXPECT_EQ(names(s.manager.findGroup("Favorites")), QStringList{name}) << "one copy, no orphan";
            QStringList favourites;
            for (const auto& p : s.panel.favoritesManager()->favoritePresets())
                favourites << p->ownerGroup()->name(QString()) + "/" + p->name();
            EXPECT_EQ(favourites, QStringList{c.expected});
        }
        Session s;
        QStringList favourites;
        for (const auto& p : s.panel.favoritesManager()->favoritePresets())
            favourites << p->ownerGroup()->name(QString()) + "/" + p->name();
        // The block above ended the first session, which stored the favourite. Finding it again
        // shows that it was saved under the new group and name and not under the old ones.
        EXPECT_EQ(favourites, QStringList{c.expected}) << "after a restart";
        for (PresetGroup* g : s.manager.presetGroups())
            if (!g->isReadOnly()) s.manager.removeGroup(g);
    }
}

TEST_F(PresetPanelTest, AFailedExportIsToldAndNotCounted) {
    Session s;
    s.panel.setCurrentPreset(s.manager.firstPreset());
    // With nothing selected in the tree, the export has to take the current preset set above.
    s.panel.treeView()->selectionModel()->clearSelection();
    QTemporaryDir files;
    // A folder already has the name the export will use. The hook below answers with "blocked",
    // and with the ending added that becomes the folder's name, so the file cannot be written.
    QDir(files.path()).mkdir("blocked.preset");
    ModalHooks::setSaveFileHook(
        [&](QWidget*, const QString&, const QString&, const QString&) { return files.filePath("blocked"); });
    int boxes = 0;
    ExecHookGuard hook([&](QDialog&) {
        ++boxes;
        return 0;
    });
    QSignalSpy events(&s.panel, &PresetWidget::appEventGenerated);
    s.panel.exportPreset();
    // The failure shows one message box, and the event that stands for a finished export is not
    // sent.
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(events.size(), 0);
}

TEST_F(PresetPanelTest, AddGroupBarRefusesTakenNames) {
    Session s;
    s.panel.show();
    s.panel.addPresetGroup();
    EXPECT_TRUE(s.panel.addGroupBar()->isVisible());
    s.panel.groupNameEdit()->setText("Velmora Omnira");
    EXPECT_FALSE(s.panel.okAddGroupButton()->isEnabled());
    // The return key must follow the same rule as the disabled button, or it would be a way to add
    // a second group with a taken name. The count stays at the one shipped group.
    QTest::keyClick(s.panel.groupNameEdit(), Qt::Key_Return);
    EXPECT_EQ(s.manager.presetGroups().size(), 1);
    s.panel.groupNameEdit()->setText("Travel");
    // The keypad's enter key works here like return. Success clears the field and hides the bar,
    // ready for the next name.
    QTest::keyClick(s.panel.groupNameEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(s.manager.findGroup("Travel"));
    EXPECT_TRUE(s.panel.groupNameEdit()->text().isEmpty());
    EXPECT_FALSE(s.panel.addGroupBar()->isVisible());
}

}  // namespace

namespace {

TEST(PresetPanelViewsTest, TheViewChoiceIsKeptAcrossStarts) {
    guitest::clearSettings();
    {
        PresetWidget panel;
        panel.show();
        EXPECT_TRUE(panel.thumbnailView()->isVisible());
        EXPECT_FALSE(panel.treeView()->isVisible());
        // The choice is made by a click, as a user would, and must be stored by the time this
        // panel is destroyed. The second panel is told nothing and gets it from the settings.
        QTest::mouseClick(panel.findChild<QPushButton*>("listViewButton"), Qt::LeftButton);
        EXPECT_TRUE(panel.treeView()->isVisible());
    }
    PresetWidget again;
    again.show();
    EXPECT_TRUE(again.treeView()->isVisible());
    EXPECT_FALSE(again.thumbnailView()->isVisible());
    // Cleared again, so that later tests start with the thumbnails, the view shown without a
    // stored choice.
    guitest::clearSettings();
}

}  // namespace

namespace {

TEST(NewPresetDialogKeysTest, ReturnSavesOnlyOutsideTheDescription) {
    PresetManager manager;
    manager.setPresetGroups({group("A", {})});
    const struct {
        const char* what;
        bool inDescription;
        Qt::Key key;
        bool accepted;
    } cases[] = {
        {"return in the name", false, Qt::Key_Return, true},
        {"return in the description", true, Qt::Key_Return, false},
        {"keypad enter in the name", false, Qt::Key_Enter, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewPresetDialog dialog(&manager, false);
        // The name is free and the group exists, so the dialog could be saved in all three cases.
        // Only the key and the focus decide.
        dialog.setPresetName("Fresh");
        dialog.show();
        // Focus is given only within an active window, and the key is to reach the field that has
        // it.
        QApplication::setActiveWindow(&dialog);
        QWidget* target = c.inDescription ? static_cast<QWidget*>(dialog.descriptionEdit()) : static_cast<QWidget*>(dialog.nameLineEdit());
        target->setFocus();
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // A real keypad sends its enter key with this modifier, so the test does the same. Unlike
        // return, it does not save here, not even from the name field.
        QTest::keyClick(target, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(accepted.size(), c.accepted ? 1 : 0);
    }
}

TEST(PresetPanelRenderTest, OnlyTheLatestDeferredRenderRuns) {
    guitest::clearSettings();
    PresetWidget panel;
    panel.show();
    // Pictures are needed only in the thumbnail view. Behind the list view a request is remembered
    // and not run, so going through many photos costs nothing.
    QTest::mouseClick(panel.findChild<QPushButton*>("listViewButton"), Qt::LeftButton);
    for (const char* path : {"/missing/a.jpg", "/missing/b.jpg", "/missing/c.jpg"})
        panel.renderThumbnails(QString::fromLatin1(path), nullptr);
    // Three requests have come in and none has reached the processor.
    EXPECT_TRUE(panel.model()->processor()->path().isEmpty());
    QTest::mouseClick(panel.findChild<QPushButton*>("thumbnailViewButton"), Qt::LeftButton);
    // Showing the thumbnails runs the waiting request. Each request replaced the one before it, so
    // only c.jpg is started; a and b would be work for photos no longer shown.
    EXPECT_EQ(panel.model()->processor()->path(), QString("/missing/c.jpg"));
    guitest::clearSettings();
}

}  // namespace

TEST_F(PresetPanelTest, ImportsLandWhereTheSelectionSaysAndClashesAreSettled) {
    Session s;
    QTemporaryDir files;
    // A file of loose presets, one of them named like a shipped preset.
    PresetCatalog loose;
    loose.setPresets({preset("Soft"), preset("Fresh")});
    const QString file = files.filePath("loose.preset");
    ASSERT_TRUE(loose.write(file));
    PresetWidget::setOpenFileHook([&](const QString&, const QString&, const QString&) { return file; });
    emit s.panel.requestAppendPresetGroup(new PresetGroup("Soft 1 holder"));
    // Takes the name "Soft 1" in a group that is not the target of the import, so the free number
    // has to be looked for beyond the target.
    s.manager.findGroup("Soft 1 holder")->appendPreset(preset("Soft 1"));

    // Overwriting the read-only namesake is refused and asked again; "Change name" with
    // the taken name "Soft" gives the first free number against the whole catalogue.
    QList<int> answers = {1, 2};
    ExecHookGuard hook([&](QDialog& d) {
        static_cast<DropNameCollisionDialog&>(d).newNameLineEdit()->setText("Soft");
        return answers.takeFirst();
    });
    // Row 0 is the shipped group, which cannot take presets. The loose ones therefore go into a
    // new group, "Imported Presets".
    s.panel.treeView()->selectionModel()->setCurrentIndex(s.panel.model()->index(0, 0),
                                                            QItemSelectionModel::ClearAndSelect);
    s.panel.importPreset();
    // Both answers were used, so the dialog came up exactly twice.
    EXPECT_TRUE(answers.isEmpty());
    PresetGroup* imported = s.manager.findGroup("Imported Presets");
    ASSERT_TRUE(imported);
    EXPECT_EQ(names(imported), (QStringList{"Soft 2", "Fresh"}));

    // With a user group selected, the loose presets go into it; a cancelled clash adds nothing.
    const QModelIndex holder = s.panel.model()->groupIndexByName("Soft 1 holder");
    s.panel.treeView()->selectionModel()->setCurrentIndex(holder, QItemSelectionModel::ClearAndSelect);
    // One answer for the whole import: the cancel ends it at the first clash. A further dialog
    // would call takeFirst on an empty list.
    answers = {0};
    s.panel.importPreset();
    EXPECT_EQ(names(s.manager.findGroup("Soft 1 holder")), QStringList{"Soft 1"});
    PresetCatalog fresh;
    fresh.setPresets({preset("Brand new")});
    ASSERT_TRUE(fresh.write(file));
    // "Brand new" clashes with nothing, so no dialog is opened and the empty list of answers is
    // not touched. The preset joins the group that is still selected.
    s.panel.importPreset();
    EXPECT_EQ(names(s.manager.findGroup("Soft 1 holder")), (QStringList{"Soft 1", "Brand new"}));
}
