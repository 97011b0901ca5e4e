// The look catalogue on screen: the thumbnail view's keyboard, grid and picture rules,
// the looks model's rendering and favourites, the looks panel and the looks tool with
// their parameters, favourites across a restart, and a picture of it all over a real
// photo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <cstdlib>
#include <memory>

#include "GuiTestSupport.h"
#include "catalogues/LooksFavoritesManager.h"
#include "catalogues/LooksModel.h"
#include "catalogues/LooksThumbnailCategoryView.h"
#include "catalogues/LooksViewWidget.h"
#include "catalogues/LooksWidget.h"
#include "controls/SliderWrapper.h"
#include "controls/SpinBoxWrappers.h"
#include "controls/StrengthWidget.h"
#include "environment/environment.h"
#include "looks/LooksLibrary.h"
#include "model/VMRParams.h"
#include "support/counting_platform.h"
#include "support/look_fixture.h"
#include "views/TreeComboBox.h"
#include "vm_test_wait.h"

namespace {

using looktest::CountingPlatform;
using looktest::PlatformScript;

template <typename Pred>
void spinUntil(Pred done) {
    // No deadline of its own: a test that never gets there fails on the runner's time limit.
    while (!vmtest::waitUntil(done, 60000)) {
    }
}

// The order matters: the pool finishes first, so what its tasks posted is in the queue when
// processEvents runs, and objects released by those events are deleted last. It is a single pass,
// so a task started by one of the handled events is not waited for. Deferred deletions are sent
// explicitly because processEvents does not carry them out when no event loop is running.
void drain() {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// QSettings can be neither copied nor moved, so returning it by value works only while the object
// is built in the return statement itself. Each call makes a new object on the same store, and a
// temporary one writes its changes out when it is destroyed.
QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// Builds 32 hexadecimal digits, two for the group and thirty for the look: idFor(1, 2) is "01",
// then 29 zeros, then "2". The same positions give the same identifier every time, which lets a
// second Groups object stand for the same looks after a restart.
QString idFor(int group, int look) {
    return QStringLiteral("%1%2").arg(group, 2, 16, QLatin1Char('0')).arg(look, 30, 16, QLatin1Char('0'));
}

// Groups built by hand; `names` per group, identifiers made from the positions.
struct Groups {
    QList<LookGroup*> list;
    // Positions in the identifiers count from 1, while look() takes indexes from 0: look(0, 0) is
    // the one with identifier idFor(1, 1).
    Groups(const QList<QPair<QString, QStringList>>& layout) {
        int g = 1;
        for (const auto& entry : layout) {
            auto* group = new LookGroup(LocalisedNames{{QStringLiteral("en"), entry.first}});
            int l = 1;
            for (const QString& name : entry.second) group->addLook(idFor(g, l++), {{QStringLiteral("en"), name}});
            list << group;
            ++g;
        }
    }
    // The groups belong to this object, and the models are handed bare pointers to them. A model
    // therefore has to be destroyed, or emptied with an empty group list, before the Groups object
    // goes.
    ~Groups() { qDeleteAll(list); }
    Look* look(int group, int index) const { return list[group]->looks()[index]; }
};

class ViewTest : public ::testing::Test {
protected:
    // Fixtures derived from this one destroy their own objects first and call this last, so that
    // the deletions those objects posted are carried out inside the test that caused them and not
    // during the next one.
    void TearDown() override {
        drain();
        guitest::clearSettings();
    }
};

// A view over a model of three groups: five, four and one look.
class KeyboardTest : public ViewTest {
protected:
    void SetUp() override {
        groups = std::make_unique<Groups>(QList<QPair<QString, QStringList>>{
            {QStringLiteral("Five"), {"a", "b", "c", "d", "e"}},
            {QStringLiteral("Four"), {"f", "g", "h", "i"}},
            {QStringLiteral("One"), {"j"}}});
        model = std::make_unique<LooksModel>();
        view = std::make_unique<LooksThumbnailCategoryView>();
        // The view is attached while the model is still empty, so the groups reach it through the
        // model's change notifications and not by a scan at attach time.
        view->setModel(model.get());
        model->setLookGroups(groups->list);
    }
    // Users go before what they use: the view points to the model, and the model to the groups.
    void TearDown() override {
        view.reset();
        model.reset();
        groups.reset();
        ViewTest::TearDown();
    }
    // Looks are child rows of their group's row, so a look needs two index steps. The index is
    // made afresh on each call because a stored one goes stale once rows are added or removed.
    QModelIndex item(int g, int r) const { return model->index(r, 0, model->index(g, 0)); }
    // Sends the event straight to the view and returns when it has been handled, so the view needs
    // neither focus nor to be shown, and the result can be checked on the next line.
    void press(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }
    std::unique_ptr<Groups> groups;
    std::unique_ptr<LooksModel> model;
    std::unique_ptr<LooksThumbnailCategoryView> view;
};

TEST_F(KeyboardTest, ArrowKeysMoveThroughTheGrid) {
    struct Case {
        const char* what;
        int group, row;  // row -1: the group row
        bool expanded;   // state of every group
        int key;
        int toGroup, toRow;
    };
    // Tiles lie two to a row, so five looks fill the rows 0 1, 2 3 and 4. Down adds two: 1 goes to
    // 3. From 3 it would reach 5, past the end, but a row still lies below, so it lands on 4. From
    // 2 in the group of four no row is left below, and the next group row is reached. Up takes two
    // off, and from 0 or 1 it ends at the group's own row.
    const Case cases[] = {
        {"Down from item 3 of five: the lone tile below", 0, 3, true, Qt::Key_Down, 0, 4},
        {"Down from item 2 of four: the next group", 1, 2, true, Qt::Key_Down, 2, -1},
        {"Down in the middle: two tiles on", 0, 1, true, Qt::Key_Down, 0, 3},
        {"Down from the last item: the next group", 0, 4, true, Qt::Key_Down, 1, -1},
        {"Up from item 1: the group row", 0, 1, true, Qt::Key_Up, 0, -1},
        {"Up from item 3: two tiles back", 1, 3, true, Qt::Key_Up, 1, 1},
        {"Left from the first item: the group row", 1, 0, true, Qt::Key_Left, 1, -1},
        {"Left: the tile before", 0, 2, true, Qt::Key_Left, 0, 1},
        {"Right from the last item: the next group", 0, 4, true, Qt::Key_Right, 1, -1},
        {"Right: the next tile", 0, 2, true, Qt::Key_Right, 0, 3},
        {"Down on an open group: its first item", 1, -1, true, Qt::Key_Down, 1, 0},
        {"Down on a closed group: the next group", 1, -1, false, Qt::Key_Down, 2, -1},
        {"Up on a group after an open one: its last item", 1, -1, true, Qt::Key_Up, 0, 4},
        {"Up on a group after a closed one: that group", 1, -1, false, Qt::Key_Up, 0, -1},
        {"Up on the first group: nothing", 0, -1, true, Qt::Key_Up, 0, -1},
        {"Down from the last group's last item: nowhere", 2, 0, true, Qt::Key_Down, 2, 0},
        {"Page Down: nothing", 0, 1, true, Qt::Key_PageDown, 0, 1},
        {"Home: nothing", 0, 3, true, Qt::Key_Home, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, since the case before may have opened or folded a group:
        // choosing a look opens the group it is in.
        for (LookGroup* g : groups->list) g->setExpanded(c.expanded);
        const QModelIndex start = c.row < 0 ? model->index(c.group, 0) : item(c.group, c.row);
        view->selectionModel()->setCurrentIndex(start, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
        press(c.key);
        // For the keys that must do nothing, the table names the starting place as the target, so
        // this same comparison proves that the current item did not move.
        const QModelIndex expected = c.toRow < 0 ? model->index(c.toGroup, 0) : item(c.toGroup, c.toRow);
        EXPECT_EQ(view->selectionModel()->currentIndex(), expected);
    }
}

TEST_F(KeyboardTest, LeftAndRightOnAGroupRowFoldIt) {
    LookGroup* four = groups->list[1];
    four->setExpanded(true);
    const QModelIndex row = model->index(1, 0);
    view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    // On a group row Left closes and Right opens, without moving the current item. Both the
    // LookGroup and its box on screen are checked, because the state is kept in the one and shown
    // by the other.
    press(Qt::Key_Left);
    EXPECT_FALSE(four->isExpanded());
    EXPECT_FALSE(view->groupBox(row)->isChecked());
    EXPECT_EQ(view->selectionModel()->currentIndex(), row);
    press(Qt::Key_Right);
    EXPECT_TRUE(four->isExpanded());
    EXPECT_TRUE(view->groupBox(row)->isChecked());
    EXPECT_EQ(view->selectionModel()->currentIndex(), row);
}

TEST_F(KeyboardTest, SelectingATileOpensItsGroupAndMarksIt) {
    const QModelIndex target = item(1, 2);
    view->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    EXPECT_TRUE(groups->list[1]->isExpanded());
    EXPECT_TRUE(view->tile(target)->property("itemSelected").toBool());
    // The view's current look follows the view's current item; a group row clears it.
    EXPECT_EQ(model->currentLook(), target);
    // Three steps are needed: from look 2 to 1, to 0, and then to the group row, which has no look
    // to be current.
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    EXPECT_FALSE(model->currentLook().isValid());
    EXPECT_FALSE(view->tile(target)->property("itemSelected").toBool());
}

// Lists the cells in the order in which the layout holds its items, each as column then row, so
// (1, 0) is the second tile of the first line. Comparing whole lists therefore checks the order of
// the tiles as well as their places.
QList<QPoint> gridCells(ThumbnailGroup* box) {
    QList<QPoint> cells;
    QGridLayout* grid = box->grid();
    for (int i = 0; i < grid->count(); ++i) {
        int row, column, rs, cs;
        grid->getItemPosition(i, &row, &column, &rs, &cs);
        cells << QPoint(column, row);
    }
    return cells;
}

TEST_F(KeyboardTest, RemovingTheMiddleTileOfFiveRepacksTheGrid) {
    const QModelIndex group = model->index(0, 0);
    ThumbnailGroup* box = view->groupBox(group);
    ASSERT_NE(box, nullptr);
    const QModelIndex middle = item(0, 2);
    // A QPointer turns null when its widget is deleted, which lets the test tell a tile that is
    // merely hidden from one that is gone.
    QPointer<ThumbnailWidget> tile = view->tile(middle);
    ASSERT_FALSE(tile.isNull());
    view->selectionModel()->setCurrentIndex(middle, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    groups->list[0]->removeLook(middle);
    // The looks once at 3 and 4 move up to 2 and 3, so the second line is full and the third is
    // gone. Of the 5 + 4 + 1 = 10 tiles in the whole view, nine remain.
    EXPECT_EQ(gridCells(box), (QList<QPoint>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(view->tileCount(), 9);
    // Gone from the screen at once, deleted once the event loop runs.
    ASSERT_FALSE(tile.isNull());
    EXPECT_TRUE(tile->isHidden());
    // Removing the current row may move the current item to a neighbour. Wherever it ends up, it
    // must not be selected, or deleting one look would quietly choose another.
    EXPECT_FALSE(view->selectionModel()->isSelected(view->selectionModel()->currentIndex()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tile.isNull());
}

TEST_F(KeyboardTest, ANotificationForSeveralRowsCreatesTheTileOfItsFirstRow) {
    // This group starts with the single look "j" in row 0, so the three added rows become 1, 2 and
    // 3. The test pins down that the view makes a tile for the first row of a notification and
    // none for the others: code that adds several looks has to add them one by one to get a tile
    // for each.
    QStandardItem* parent = model->item(2);
    Look extra[3];
    QList<QStandardItem*> rows;
    for (Look& l : extra) {
        auto* row = new QStandardItem(QStringLiteral("extra"));
        // The row carries a bare pointer to the Look under this role; the row does not own the
        // look.
        row->setData(QVariant::fromValue(&l), kCatalogueObjectRole);
        rows << row;
    }
    const int before = view->tileCount();
    parent->insertRows(1, rows);  // one notification: rows 1 to 3
    EXPECT_EQ(view->tileCount(), before + 1);
    EXPECT_NE(view->tile(item(2, 1)), nullptr);
    EXPECT_EQ(view->tile(item(2, 2)), nullptr);
    // The looks live on this function's stack, while the rows pointing to them would stay in the
    // model until TearDown. They have to leave before the function returns.
    parent->removeRows(1, 3);
}

TEST_F(ViewTest, TilePictureSetsThePlaceholderHeight) {
    ThumbnailWidget tile(QStringLiteral("Warm"));
    struct Case {
        const char* what;
        QSize size;
        int height;
    };
    // The height follows from a width of 120: 600 by 600 gives 120, 450 by 300 gives 120 * 300 /
    // 450 = 80, and 300 by 450 gives 120 * 450 / 300 = 180.
    const Case cases[] = {
        {"square", {600, 600}, 120},
        {"three by two", {450, 300}, 80},
        {"portrait", {300, 450}, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage picture(c.size, QImage::Format_RGB888);
        picture.fill(Qt::darkCyan);
        tile.setThumbnail(picture);
        EXPECT_EQ(tile.placeholder()->height(), c.height);
        // The minimum height is set along with the height, so a layout short of room cannot
        // squeeze the placeholder and cut the picture.
        EXPECT_EQ(tile.placeholder()->minimumHeight(), c.height);
        // The same picture again changes nothing and paints nothing.
        const int paints = tile.repaintRequests();
        tile.setThumbnail(picture);
        EXPECT_EQ(tile.repaintRequests(), paints);
    }
    // An empty picture leaves the last height.
    tile.setThumbnail(QImage());
    // 180 is the height of the portrait picture, the last one in the table; a case added after it
    // changes the number expected here.
    EXPECT_EQ(tile.placeholder()->height(), 180);
    EXPECT_TRUE(tile.thumbnail().isNull());
}

// A name too long for the tile's width shows whole on more lines, in the regular and
// the selected font, and the tile is as tall selected as not.
TEST_F(ViewTest, ALongNameShowsWholeOnMoreLines) {
    const struct {
        const char* name;
        int lines;
    } cases[] = {
        {"Warm", 1},
        {"Intelligente Automatik", 2},
        {"Lebendige Landschaft", 2},
        {"Landschaftsfotografieautomatik", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThumbnailWidget tile(QString::fromUtf8(c.name));
        tile.show();
        QApplication::processEvents();
        // Measured before the tile is selected, so that the second pass of the loop can compare
        // against it. The unselected pass has to come first, since nothing here undoes select().
        const int height = tile.height();
        for (bool selected : {false, true}) {
            if (selected) tile.select();
            QApplication::processEvents();
            QLabel* label = tile.nameLabel();
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            EXPECT_EQ(lines.size(), c.lines);
            // Line breaks vanish in the join and spaces are dropped from both sides, because a
            // break may take the place of a space or fall inside a word. What is left must be the
            // name letter for letter; an ellipsis or an added hyphen would fail here.
            EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')),
                      QString::fromUtf8(c.name).remove(QLatin1Char(' ')));
            const QFontMetrics metrics(label->font());
            // The widths are measured with the label's present font, so the selected pass checks
            // the lines against the font used for a selected tile.
            for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << line.toStdString();
            if (lines.size() > 1) EXPECT_GE(label->height(), lines.size() * metrics.lineSpacing());
            EXPECT_EQ(tile.height(), height);
        }
    }
}

TEST_F(ViewTest, StarAndLoadingStateOfATile) {
    ThumbnailWidget tile(QStringLiteral("Warm"));
    QSignalSpy starred(&tile, &ThumbnailWidget::favorite);
    // Setting the star from code must stay silent, as this is how the views show a state that is
    // already known; a signal here would report it as a user's choice. Only the click reports, and
    // since the star was on, it reports false.
    tile.setStarChecked(true);
    EXPECT_EQ(starred.count(), 0);
    QTest::mouseClick(tile.star(), Qt::LeftButton);
    ASSERT_EQ(starred.count(), 1);
    EXPECT_FALSE(starred.at(0).at(0).toBool());
    EXPECT_FALSE(tile.isStarChecked());
    tile.setLoading(true);
    EXPECT_FALSE(tile.loadingIndicator()->isHidden());
    // The indicator animates: its picture changes as the animation runs.
    const QImage first = tile.loadingIndicator()->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(first.isNull());
    spinUntil([&] { return tile.loadingIndicator()->pixmap(Qt::ReturnByValue).toImage() != first; });
    tile.setLoading(false);
    EXPECT_TRUE(tile.loadingIndicator()->isHidden());
}

// --- The model's rendering -----------------------------------------------------------

ThumbnailProcessor::PlatformFactory countingFactory(PlatformScript* script) {
    return [script](QVMRPlatform*) {
        return new QVMRPlatform(new CountingPlatform(script), QVMRPlatform::Ownership::Adopt);
    };
}

// A tile given its picture, star, loading mark and selection before it was ever shown
// must show them once it is, at the size a tile built at once takes.
TEST_F(ViewTest, ATileFilledBeforeItIsShownShowsWhatItWasGiven) {
    struct Case {
        const char* what;
        QSize picture;  // empty: none
        bool starred;
        bool loading;
        bool selected;
    };
    const Case cases[] = {
        {"bare", {}, false, false, false},
        {"three by two, starred", {450, 300}, true, false, false},
        {"portrait, loading", {300, 450}, false, true, false},
        {"square, starred, loading, chosen", {600, 600}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThumbnailGroup box;
        box.setStyleSheet(QStringLiteral("font-size: 11px; padding-top: 2px;"));
        QImage picture;
        if (!c.picture.isEmpty()) {
            picture = QImage(c.picture, QImage::Format_RGB888);
            picture.fill(Qt::darkCyan);
        }
        // Both tiles get exactly these calls, so any difference found between them comes from when
        // their child widgets were made and not from what they were given. In the bare case the
        // picture is a null image.
        auto fill = [&](ThumbnailWidget* tile) {
            tile->setThumbnail(picture);
            tile->setStarChecked(c.starred);
            tile->setLoading(c.loading);
            if (c.selected) tile->select();
        };
        // Built at once: the form exists before anything is set.
        auto* built = new ThumbnailWidget(QStringLiteral("A look with a long name"), box.contents());
        // Asking for the placeholder is what makes this tile build its child widgets early; the
        // tile then serves as the measure for the other one.
        ASSERT_NE(built->placeholder(), nullptr);
        fill(built);
        // Filled first, shown later.
        auto* later = new ThumbnailWidget(QStringLiteral("A look with a long name"), box.contents());
        fill(later);
        // The hints have to agree before the box is opened, since layouts place tiles by them. A
        // tile whose hint changed once it was built would make the grid jump as the group opens.
        EXPECT_EQ(later->sizeHint(), built->sizeHint());
        EXPECT_EQ(later->minimumSizeHint(), built->minimumSizeHint());
        EXPECT_EQ(later->isStarChecked(), c.starred);
        box.addThumbnail(built);
        box.addThumbnail(later);
        box.expand();
        box.show();
        // The checks on visibility and geometry come after show(), because Qt reports a widget as
        // visible only when all its parents are shown as well.
        ASSERT_TRUE(later->isBuilt());
        EXPECT_EQ(later->size(), built->size());
        EXPECT_EQ(later->placeholder()->geometry(), built->placeholder()->geometry());
        EXPECT_EQ(later->nameLabel()->text(), built->nameLabel()->text());
        EXPECT_EQ(later->star()->isChecked(), c.starred);
        EXPECT_TRUE(later->star()->isVisible());
        EXPECT_EQ(later->loadingIndicator()->isVisible(), c.loading);
        if (c.loading) {
            EXPECT_EQ(later->loadingIndicator()->geometry(), later->placeholder()->geometry());
            EXPECT_FALSE(later->loadingIndicator()->pixmap(Qt::ReturnByValue).isNull());
        }
        EXPECT_EQ(later->property("itemSelected").toBool(), c.selected);
        EXPECT_EQ(later->nameLabel()->font().bold(), built->nameLabel()->font().bold());
        // The star of the late tile still reports its clicks.
        QSignalSpy starred(later, &ThumbnailWidget::favorite);
        QTest::mouseClick(later->star(), Qt::LeftButton);
        ASSERT_EQ(starred.count(), 1);
        EXPECT_EQ(starred.at(0).at(0).toBool(), !c.starred);
    }
}

// Tiles of a closed group make no child widgets; opening the group makes them.
TEST_F(KeyboardTest, TilesOfAClosedGroupAreBuiltWhenItOpens) {
    view->resize(320, 600);
    view->show();
    QCoreApplication::processEvents();
    // Row 3 of the second group is its last look, "i". The tile object exists while the group is
    // closed; what waits for the opening is its child widgets.
    ThumbnailWidget* tile = view->tile(item(1, 3));
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(tile->isBuilt());
    groups->list[1]->expand();
    QCoreApplication::processEvents();
    ASSERT_TRUE(tile->isBuilt());
    EXPECT_TRUE(tile->nameLabel()->isVisible());
    EXPECT_EQ(tile->nameLabel()->text(), QStringLiteral("i"));
    // Building is done per group: opening the second one must leave the tiles of the first, still
    // closed, without widgets.
    EXPECT_FALSE(view->tile(item(0, 0))->isBuilt());
}

TEST_F(ViewTest, AGroupOpenedTwiceIsRequestedOncePerRender) {
    Groups groups({{QStringLiteral("Film"), {"a", "b", "c"}}, {QStringLiteral("Cine"), {"d"}}});
    PlatformScript script;
    LooksModel model;
    model.setPlatformFactory(countingFactory(&script));
    model.setLookGroups(groups.list);
    bool loaded = false;
    model.renderThumbnails(QStringLiteral("photo.jpg"), nullptr);
    // The return value of imageLoaded is the first batch of requests, and with several slots the
    // value of the last one called counts. This probe's empty list can thus replace an earlier
    // slot's answer, which does no harm here because no group is open yet.
    QObject::connect(model.processor().data(), &ThumbnailProcessor::imageLoaded, &model, [&loaded]() {
        loaded = true;
        return QList<ThumbnailInfo>();
    });
    spinUntil([&] { return loaded; });
    LookGroup* film = groups.list[0];
    film->expand();
    film->collapse();
    film->expand();
    drain();
    // Three looks give three renders, although the group was opened twice: the second opening
    // finds them already asked for. "Cine" stays closed and adds nothing.
    EXPECT_EQ(script.applies.load(), 3);
    for (Look* look : film->looks()) {
        EXPECT_FALSE(look->loading);
        EXPECT_FALSE(look->thumbnail().isNull());
    }
    // A new source asks again.
    film->collapse();
    // The group is closed before the new source is set, so nothing is asked for when the source
    // has loaded. The opening further down then asks for the three looks once more, making 3 + 3 =
    // 6.
    model.renderThumbnails(QStringLiteral("photo.jpg"), nullptr);
    EXPECT_TRUE(film->looks()[0]->loading);
    drain();
    film->expand();
    drain();
    EXPECT_EQ(script.applies.load(), 6);
    model.setLookGroups({});
}

TEST_F(ViewTest, OpenGroupsAreRenderedWhenTheSourceIsReady) {
    Groups groups({{QStringLiteral("Film"), {"a", "b"}}, {QStringLiteral("Cine"), {"d"}}});
    PlatformScript script;
    LooksModel model;
    model.setPlatformFactory(countingFactory(&script));
    model.setLookGroups(groups.list);
    // Opened before there is any source, so no render can start yet. The request has to be made
    // later, when the picture has been loaded.
    groups.list[1]->expand();
    model.renderThumbnails(QStringLiteral("photo.jpg"), nullptr);
    spinUntil([&] { return !groups.look(1, 0)->loading; });
    drain();
    EXPECT_EQ(script.applies.load(), 1);
    // loading stays true for a look whose picture has not been delivered, even when nobody has
    // asked for it yet. It does not mean that a render is under way.
    EXPECT_TRUE(groups.look(0, 0)->loading);
    model.setLookGroups({});
}

// --- The looks panel -----------------------------------------------------------------

class PanelTest : public ViewTest {
protected:
    void SetUp() override {
        // The names are chosen to be awkward for stored favourites: "Warm" is in both groups, the
        // dash also separates group from look in the old stored form, and QSettings takes a slash
        // in a key for a nested group.
        groups = std::make_unique<Groups>(QList<QPair<QString, QStringList>>{
            {QStringLiteral("Film"), {"Warm", "Teal-Orange", "Half/Half"}},
            {QStringLiteral("Cine-Max"), {"Warm", "Noir"}}});
        panel = std::make_unique<LooksViewWidget>();
        panel->setLookGroups(groups->list);
        tool = std::make_unique<LooksWidget>();
        tool->setLooksModel(panel->looksModel());
    }
    void TearDown() override {
        // The tool goes before the panel, whose model it uses. Deferred deletions are then carried
        // out while the looks still exist, and the groups go last.
        tool.reset();
        panel.reset();
        drain();
        groups.reset();
        ViewTest::TearDown();
    }
    LooksModel* model() const { return panel->looksModel(); }
    QModelIndex homeOf(Look* look) const { return model()->indexOfLook(look); }
    // Looked up by name each time, as the row comes and goes with the favourites; the index is
    // invalid while there are none. An index kept from an earlier call must not be used after the
    // rows have changed.
    QModelIndex favouritesRow() const { return model()->groupIndexByName(QStringLiteral("Favorites")); }
    std::unique_ptr<Groups> groups;
    std::unique_ptr<LooksViewWidget> panel;
    std::unique_ptr<LooksWidget> tool;
};

TEST_F(PanelTest, StarringMakesAFavouritesGroupOnTopThatTheLastUnstarRemoves) {
    Look* warm = groups->look(0, 0);
    panel->addLookToFavorites(warm, true);
    const QModelIndex favourites = favouritesRow();
    ASSERT_TRUE(favourites.isValid());
    EXPECT_EQ(favourites.row(), 0);
    ASSERT_EQ(model()->rowCount(favourites), 1);
    // The favourite is a second Look object with the same identifier, in a row of its own. The
    // favourite flag and the picture have to be kept equal on both, which the checks below follow.
    const QModelIndex copy = model()->index(0, 0, favourites);
    EXPECT_TRUE(warm->favourite);
    EXPECT_TRUE(copy.data(kCatalogueObjectRole).value<Look*>()->favourite);
    // The tool's group list follows the model's rows.
    EXPECT_EQ(tool->groups().size(), 3);
    EXPECT_EQ(tool->groups().first()->name(QString()), QStringLiteral("Favorites"));
    // A favourite's copy receives the same picture as its home row.
    QImage picture(30, 20, QImage::Format_RGB888);
    picture.fill(Qt::magenta);
    // Called directly in place of a finished render, with the kind of arguments renderLoop emits:
    // identifier, picture, path and false. The path is the one the processor holds now, so the
    // picture counts as belonging to the current source.
    model()->setThumbnailAsync(warm->id(), picture, model()->processor()->path(), false);
    EXPECT_EQ(warm->thumbnail(), picture);
    EXPECT_EQ(copy.data(kCatalogueObjectRole).value<Look*>()->thumbnail(), picture);
    panel->addLookToFavorites(warm, false);
    EXPECT_FALSE(favouritesRow().isValid());
    EXPECT_FALSE(warm->favourite);
    EXPECT_EQ(tool->groups().size(), 2);
}

TEST_F(PanelTest, UnstarringACopysTileTakesItAwayWhileItsSignalRuns) {
    Look* noir = groups->look(1, 1);
    Look* warm = groups->look(0, 0);
    // The order of starring is the order of the copies: Noir comes first and gets row 0, so the
    // tile clicked below is Noir's, and Warm's copy moves up from row 1 when it goes.
    panel->addLookToFavorites(noir, true);
    panel->addLookToFavorites(warm, true);
    QModelIndex favourites = favouritesRow();
    ASSERT_EQ(model()->rowCount(favourites), 2);
    // Open, as the user sees it: a closed box's tiles take no clicks.
    favourites.data(kCatalogueObjectRole).value<LookGroup*>()->expand();
    const QModelIndex copyRow = model()->index(0, 0, favourites);
    // The star follows the row's next data change (a thumbnail delivery).
    model()->setThumbnail(copyRow, QImage(), false);
    QPointer<ThumbnailWidget> copyTile = panel->thumbnailCategoryView->tile(copyRow);
    ASSERT_FALSE(copyTile.isNull());
    EXPECT_TRUE(copyTile->isStarChecked());
    // The click's handler removes the copy, its row and its tile while the tile's star
    // is still inside its clicked signal.
    QTest::mouseClick(copyTile->star(), Qt::LeftButton);
    EXPECT_FALSE(noir->favourite);
    favourites = favouritesRow();
    ASSERT_TRUE(favourites.isValid());
    ASSERT_EQ(model()->rowCount(favourites), 1);
    EXPECT_EQ(model()->index(0, 0, favourites).data(kCatalogueObjectRole).value<Look*>()->id(), warm->id());
    // The tile must outlive the click, because its own signal is still on the call stack when the
    // copy is removed. It is therefore hidden at once, and deleted only when the deferred
    // deletions are sent.
    ASSERT_FALSE(copyTile.isNull());
    EXPECT_TRUE(copyTile->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(copyTile.isNull());
    // The remaining copy's tile sits in the first cell.
    ThumbnailGroup* box = panel->thumbnailCategoryView->groupBox(favourites);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->grid()->count(), 1);
    // The manager reports the look in its home group and not the copy shown under "Favorites", so
    // comparing the pointer with warm is right.
    EXPECT_EQ(panel->favoritesManager()->favoriteLooks(), QList<Look*>{warm});
}

// The parameters the tool writes, read back after setParams.
struct LookParams {
    bool group, on;
    QString id;
    int strength;
};

// Starts from fresh parameters, so the values returned are those the tool wrote or the defaults,
// never leftovers from an earlier case. A null identifier is reported as an empty string.
LookParams readBack(LooksWidget& tool) {
    QVMRParams params;
    tool.fillParams(&params);
    const VMRParams& p = params.block(0);
    return {p.bGroupLooks != 0, p.boutLUT != 0,
            guidIsNull(p.outLUT) ? QString() : QString::fromStdString(guidToHex(p.outLUT)), p.iOutLUTstrength};
}

QVMRParams makeParams(const LookParams& l) {
    QVMRParams params;
    VMRParams& p = params.block(0);
    p.bGroupLooks = l.group;
    p.boutLUT = l.on;
    p.outLUT = guidFromHex(l.id.toStdString());
    p.iOutLUTstrength = l.strength;
    return params;
}

TEST_F(PanelTest, ToolParametersRoundTrip) {
    Look* noir = groups->look(1, 1);
    panel->addLookToFavorites(noir, true);  // Noir is also in "Favorites", which comes first
    struct Case {
        const char* what;
        LookParams in;
        const char* currentGroup;  // the chosen look's group afterwards; "" for none
        LookParams out;
    };
    const QString noirId = noir->id();
    const QString tealId = groups->look(0, 1)->id();
    // The cases run on one tool and build on each other. Teal-Orange is current when Noir comes
    // in, and Noir's home row in "Cine-Max" is taken, although its copy in "Favorites" comes first
    // in the model. The same look again, with strength 61 for 60, must not move the choice. With
    // the switch off no look is current, yet the strength is still returned.
    const Case cases[] = {
        {"a look of one group", {true, true, tealId, 150}, "Film", {true, true, tealId, 150}},
        {"a look that is also a favourite: the current one stays", {true, true, tealId, 80}, "Film",
         {true, true, tealId, 80}},
        {"another look that is also a favourite: its home row", {true, true, noirId, 60}, "Cine-Max",
         {true, true, noirId, 60}},
        {"the same again: it stays", {true, true, noirId, 61}, "Cine-Max", {true, true, noirId, 61}},
        {"look switch off chooses no look", {true, false, noirId, 100}, "", {true, false, "", 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVMRParams in = makeParams(c.in);
        tool->setParams(&in);
        panel->setParams(&in);
        const QModelIndex current = model()->currentLook();
        EXPECT_EQ(current.isValid() ? current.parent().data().toString() : QString(), QString::fromLatin1(c.currentGroup));
        const LookParams out = readBack(*tool);
        EXPECT_EQ(out.group, c.out.group);
        EXPECT_EQ(out.on, c.out.on);
        // With the look switched off the identifier written carries no meaning, so it is compared
        // only when the switch is on.
        if (c.out.on) {
            EXPECT_EQ(out.id, c.out.id);
        }
        EXPECT_EQ(out.strength, c.out.strength);
        QVMRParams filled;
        // A value no case uses, so the check below can pass only if the panel really wrote its
        // strength.
        filled.block(0).iOutLUTstrength = -1;
        panel->fillParams(&filled);
        EXPECT_EQ(filled.block(0).iOutLUTstrength, c.in.strength);
        EXPECT_EQ(panel->lookStrength->isEnabled(), current.isValid() && !c.in.id.isEmpty());
    }
}

// Photo after photo as the window shows them (each set with the panels' signals held,
// each change filled into the photo shown): a photo without a look shows no look ticked,
// and a strength typed into the tool, or set from the floating strength panel, then
// gives it none.
TEST_F(PanelTest, TheToolShowsEachPhotosOwnLook) {
    Look* noir = groups->look(1, 1);
    const QString noirId = noir->id(), tealId = groups->look(0, 1)->id();
    struct Case {
        const char* name;
        LookParams second;  // the photo shown after one with "Noir"
        bool ticked;        // the look switch on the second photo
        LookParams filled;  // the second photo after a typed strength
    };
    const Case cases[] = {
        {"no look", {true, false, "", 100}, false, {true, false, "", 55}},
        {"looks switched off", {false, false, "", 100}, false, {false, false, "", 55}},
        {"look switch off, an identifier kept", {true, false, noirId, 100}, false, {true, false, "", 55}},
        {"a look of its own", {true, true, tealId, 100}, true, {true, true, tealId, 55}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* windowTool = new LooksWidget(&window);
        windowTool->setLooksModel(panel->looksModel());
        layout->addWidget(windowTool);
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        // Built anew for each case, as the test writes into them. The first photo always has Noir,
        // so every second photo is shown straight after one with a look.
        QVMRParams first = makeParams({true, true, noirId, 100}), second = makeParams(c.second);
        QVMRParams* shown = nullptr;
        const auto show = [&](QVMRParams* params) {
            // The target is switched first, so a fill that comes during the change already goes to
            // the new photo. The blocker holds back the tool's changed signal while the values are
            // being set, which would otherwise write half-set controls into that photo.
            shown = params;
            const QSignalBlocker blocker(windowTool);
            windowTool->setParams(params);
            panel->setParams(params);
        };
        QObject::connect(windowTool, &LooksWidget::changed, &window, [&] { windowTool->fillParams(shown); });
        show(&first);
        ASSERT_TRUE(windowTool->lookCheckBox->isChecked());
        show(&second);
        EXPECT_EQ(windowTool->lookCheckBox->isChecked(), c.ticked);
        EXPECT_EQ(model()->currentLook().isValid(), c.ticked) << "the looks panel shows the photo's look only";

        // The strength typed in where it can be, else set from the floating panel.
        SpinBoxWrapper* box = windowTool->strengthSpinBoxOut;
        if (box->isEnabled()) {
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
            // Selects the old number first, so "55" replaces it; without this the digits would be
            // added to what is there. Return then commits the value.
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, "55");
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            windowTool->setStrength(55, false);
        }
        // Lets events still in the queue take effect before the photo is read, so a late change
        // would show up in the values checked below.
        drain();
        windowTool->fillParams(shown);
        const VMRParams& p = second.block(0);
        EXPECT_EQ(p.bGroupLooks != 0, c.filled.group);
        EXPECT_EQ(p.boutLUT != 0, c.filled.on);
        if (c.filled.on) {  // switched off, the identifier is only what the lists show
            EXPECT_EQ(guidIsNull(p.outLUT) ? QString() : QString::fromStdString(guidToHex(p.outLUT)), c.filled.id);
        }
        EXPECT_EQ(p.iOutLUTstrength, 55);
        // Each change is filled into the photo shown at that moment. If the target were mixed up,
        // typing a strength for the second photo would alter the first one.
        EXPECT_EQ(first.block(0).boutLUT, 1) << "the first photo keeps its look";
    }
}

TEST_F(PanelTest, WithNoLookChosenAFavouritesCopyIsChosenFirst) {
    Look* noir = groups->look(1, 1);
    panel->addLookToFavorites(noir, true);
    // With nothing current, the first row with the identifier wins, and "Favorites" is row 0, so
    // the copy is taken. ToolParametersRoundTrip shows the other case: with another look current,
    // the home row is chosen.
    model()->setCurrentLook(QModelIndex());
    const QVMRParams in = makeParams({true, true, noir->id(), 100});
    tool->setParams(&in);
    EXPECT_EQ(model()->currentLook().parent(), favouritesRow());
    const LookParams out = readBack(*tool);
    EXPECT_TRUE(out.on);
    EXPECT_EQ(out.id, noir->id());
    // The group switch off clears the choice; on again restores the look the lists show.
    tool->looksRadioButton->setChecked(false);
    EXPECT_FALSE(model()->currentLook().isValid());
    EXPECT_FALSE(readBack(*tool).on);
    tool->looksRadioButton->setChecked(true);
    // The identifiers are compared and not the rows, because the copy and the home row stand for
    // the same look and either may be restored.
    EXPECT_EQ(model()->currentLook().data(kCatalogueObjectRole).value<Look*>()->id(), noir->id());
    EXPECT_TRUE(readBack(*tool).on);
}

TEST_F(PanelTest, ChoosingInThePanelShowsInTheTool) {
    tool->looksRadioButton->setChecked(true);
    // Both groups have a look called "Warm". Taking the one in the second group shows that the
    // tool follows the row and its group and does not search by name.
    const QModelIndex warm = model()->indexOfLook(groups->look(1, 0));
    panel->thumbnailCategoryView->selectionModel()->setCurrentIndex(
        warm, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Current);
    EXPECT_EQ(model()->currentLook(), warm);
    EXPECT_EQ(tool->groupLookComboBox->currentText(), QStringLiteral("Cine-Max"));
    EXPECT_EQ(tool->lookComboBox->currentText(), QStringLiteral("Warm"));
    EXPECT_TRUE(tool->lookCheckBox->isChecked());
    const LookParams out = readBack(*tool);
    EXPECT_TRUE(out.group && out.on);
    EXPECT_EQ(out.id, groups->look(1, 0)->id());
    // A click on the chosen tile chooses none.
    ThumbnailWidget* tile = panel->thumbnailCategoryView->tile(warm);
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_FALSE(model()->currentLook().isValid());
    EXPECT_FALSE(readBack(*tool).on);
}

// The window hands the tool a photo's parameters (a fresh photo, or the step an undo went
// back to); whatever the tile selection still holds from before, one click on a look that
// is not applied applies it.
TEST_F(PanelTest, OneClickOnALookThatIsNotAppliedAppliesIt) {
    Look* first = groups->look(0, 0);
    const QModelIndex row = model()->indexOfLook(first);
    ThumbnailWidget* tile = panel->thumbnailCategoryView->tile(row);
    ASSERT_NE(tile, nullptr);
    const QVMRParams noLook;  // a photo's parameters before any look
    const QVMRParams withLook = makeParams({true, true, first->id(), 100});
    const struct {
        const char* what;
        std::function<void()> before;
    } cases[] = {
        {"a fresh photo", [&] { tool->setParams(&noLook); }},
        // The previous case left the look applied: a click on it chooses no look.
        {"the look applied, then no look",
         [&] {
             // A failed ASSERT leaves only this lambda, not the test. The two ASSERT lines after
             // before() check the starting state again in the test itself and end it there.
             ASSERT_EQ(model()->currentLook(), row);
             QTest::mouseClick(tile, Qt::LeftButton);
         }},
        {"the look chosen, then undone",
         [&] {
             tool->setParams(&withLook);
             // The undo is played by handing the tool parameters without a look. The tile's
             // selection may still be left over from the look just applied, and the click must not
             // be taken for a second click on a chosen tile.
             tool->setParams(&noLook);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        ASSERT_FALSE(model()->currentLook().isValid());
        ASSERT_FALSE(readBack(*tool).on);
        QTest::mouseClick(tile, Qt::LeftButton);
        EXPECT_EQ(model()->currentLook(), row);
        const LookParams out = readBack(*tool);
        EXPECT_TRUE(out.on);
        EXPECT_EQ(out.id, first->id());
        EXPECT_TRUE(panel->thumbnailCategoryView->selectionModel()->isSelected(row));
    }
}

TEST_F(PanelTest, AClickOnTheChosenLookInTheListChoosesNone) {
    panel->listViewButton->click();
    panel->resize(300, 500);
    panel->show();
    panel->looksTextView->expandAll();
    const QModelIndex noir = model()->indexOfLook(groups->look(1, 1));
    // The row has a usable rectangle only once the list is shown, laid out and expanded. The
    // rectangle is in the viewport's coordinates, so the clicks go to the viewport and not to the
    // view around it.
    const QRect rect = panel->looksTextView->visualRect(noir);
    ASSERT_TRUE(rect.isValid());
    QTest::mouseClick(panel->looksTextView->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_EQ(model()->currentLook(), noir);
    // The hidden thumbnail view shares the choice: its selection must follow clicks in the list
    // both ways, or a later switch of views would show a tile still marked.
    EXPECT_TRUE(panel->thumbnailCategoryView->selectionModel()->isSelected(noir));
    QTest::mouseClick(panel->looksTextView->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    EXPECT_FALSE(model()->currentLook().isValid());
    EXPECT_FALSE(panel->thumbnailCategoryView->selectionModel()->isSelected(noir));
}

// Favourites written by one panel and read by a new one, as across a restart.
TEST_F(PanelTest, FavouritesSurviveARestart) {
    // All five looks are starred, in an order mixed across the groups. The two called "Warm" need
    // keys of their own, and "Half/Half" must not open a nested group, so five flat keys are
    // expected.
    const QList<Look*> starred = {groups->look(0, 0), groups->look(1, 0), groups->look(0, 1), groups->look(0, 2),
                                  groups->look(1, 1)};
    for (Look* look : starred) panel->addLookToFavorites(look, true);
    panel->saveFavorites();
    {
        QSettings settings = appSettings();
        settings.beginGroup(QStringLiteral("favorite-looks"));
        // No nested keys, one key per favourite.
        EXPECT_TRUE(settings.childGroups().isEmpty());
        EXPECT_EQ(settings.childKeys().size(), starred.size());
    }
    // The same layout gives the same identifiers as the fixture's groups, so these new Look
    // objects can be matched with the stored favourites. The groups are set before loadFavorites,
    // which needs looks to match against.
    Groups again({{QStringLiteral("Film"), {"Warm", "Teal-Orange", "Half/Half"}},
                  {QStringLiteral("Cine-Max"), {"Warm", "Noir"}}});
    LooksViewWidget restarted;
    restarted.setLookGroups(again.list);
    restarted.loadFavorites();
    for (int g = 0; g < 2; ++g)
        for (int l = 0; l < again.list[g]->looks().size(); ++l) {
            SCOPED_TRACE(again.look(g, l)->displayName().toStdString());
            EXPECT_EQ(again.look(g, l)->favourite, groups->look(g, l)->favourite);
        }
    const QModelIndex favourites = restarted.looksModel()->groupIndexByName(QStringLiteral("Favorites"));
    EXPECT_EQ(restarted.looksModel()->rowCount(favourites), starred.size());
    restarted.looksModel()->setLookGroups({});
}

TEST_F(PanelTest, FavouritesOfTheOldFormLoad) {
    {
        QSettings settings = appSettings();
        settings.beginGroup(QStringLiteral("favorite-looks"));
        // The old value joins group and look with a dash that both names may contain.
        // "Cine-Max-Noir" splits correctly at its last dash and "Film-Teal-Orange" at its first,
        // so no fixed position works for both. "Film-Gone" names no existing look and "FilmWarm"
        // has no dash; both are passed over, leaving two favourites.
        settings.setValue(QStringLiteral("Noir"), QStringLiteral("Cine-Max-Noir"));
        settings.setValue(QStringLiteral("Teal-Orange"), QStringLiteral("Film-Teal-Orange"));
        settings.setValue(QStringLiteral("Gone"), QStringLiteral("Film-Gone"));
        settings.setValue(QStringLiteral("NoDash"), QStringLiteral("FilmWarm"));
    }
    panel->loadFavorites();
    EXPECT_TRUE(groups->look(1, 1)->favourite);
    EXPECT_TRUE(groups->look(0, 1)->favourite);
    EXPECT_FALSE(groups->look(0, 0)->favourite);
    EXPECT_EQ(model()->rowCount(favouritesRow()), 2);
}

TEST_F(PanelTest, ViewChoiceAndThumbnailRequestsWaitForTheThumbnails) {
    struct Case {
        QVariant stored;
        bool thumbnails;
    };
    // Unset and 0 open the thumbnails, while 1 and also the unknown 7 open the list. The
    // constructor writes the choice back in its plain form, so 7 is stored as 1 afterwards.
    for (const Case& c : {Case{QVariant(), true}, Case{0, true}, Case{1, false}, Case{7, false}}) {
        appSettings().setValue(QStringLiteral("LooksPanelView"), c.stored);
        // The line above has just written an invalid value under the key; removing the key gives
        // the state of a first start.
        if (!c.stored.isValid()) appSettings().remove(QStringLiteral("LooksPanelView"));
        LooksViewWidget fresh;
        EXPECT_EQ(fresh.thumbnailViewButton->isChecked(), c.thumbnails);
        EXPECT_EQ(fresh.looksTextView->isHidden(), c.thumbnails);
        EXPECT_EQ(appSettings().value(QStringLiteral("LooksPanelView")).toInt(), c.thumbnails ? 0 : 1);
    }
    // While the list is shown only the latest request waits, until thumbnails show.
    PlatformScript script;
    // Opens as a list, because the last case of the loop above left 1 in the settings. Changing
    // the order of those cases would change what is tested from here on.
    LooksViewWidget listed;
    listed.looksModel()->setPlatformFactory(countingFactory(&script));
    Groups local({{QStringLiteral("Film"), {"a"}}});
    listed.setLookGroups(local.list);
    listed.show();
    SharedThumbnailProcessor first = listed.looksModel()->processor();
    listed.renderThumbnails(QStringLiteral("one.jpg"), nullptr);
    listed.renderThumbnails(QStringLiteral("two.jpg"), nullptr);
    // The processor is still the same object after two requests, so neither has been passed on.
    // Once the thumbnails are shown, the later one is carried out and "one.jpg" is dropped.
    EXPECT_EQ(listed.looksModel()->processor(), first);
    listed.thumbnailViewButton->click();
    EXPECT_EQ(listed.looksModel()->processor()->path(), QStringLiteral("two.jpg"));
    drain();
    // The local groups were declared after the panel and are destroyed before it, so the panel's
    // model has to let go of them first.
    listed.looksModel()->setLookGroups({});
}

// --- The whole over a real photo -----------------------------------------------------

QString pluginFolder() {
    const char* dir = std::getenv("VM_PLUGIN_DIR");
    return QString::fromUtf8(dir ? dir : "");
}

TEST_F(ViewTest, LooksFromAFolderRenderedFromARealPhoto) {
    QTemporaryDir looksFolder;
    ASSERT_TRUE(looksFolder.isValid());
    const QList<looktest::FixtureLook> fixture = looktest::writeLookFolders(looksFolder.path());
    ASSERT_EQ(fixture.size(), 5);
    LooksLibrary library(looksFolder.path() + QStringLiteral("/Output"));
    library.scanFolder(QString());
    const QList<LookGroup*> groups = library.groups();
    ASSERT_EQ(groups.size(), 2);
    QVMRPlatform photo("Velmora Test", pluginFolder(), QDir::tempPath(), looksFolder.path(), 0);
    ASSERT_NE(photo.platform(), nullptr);
    ASSERT_EQ(photo.open(looktest::photoPath(), 1200, nullptr, nullptr, {}), 0);

    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget { background-color: rgb(42,42,42); color: rgb(200,200,200); }"));
    auto* layout = new QHBoxLayout(&window);
    auto* panel = new LooksViewWidget(&window);
    auto* tool = new LooksWidget(&window);
    layout->addWidget(panel);
    layout->addWidget(tool, 0, Qt::AlignTop);
    panel->setLookGroups(groups);
    tool->setLooksModel(panel->looksModel());
    panel->loadFavorites();
    window.resize(640, 760);
    window.show();
    // Opened before the source is given, so all the looks are asked for as soon as the photo is
    // ready.
    for (LookGroup* g : groups) g->expand();
    // There is no path, only the open platform: for an empty path setImage reads the picture from
    // the platform it made and opens no file.
    panel->renderThumbnails(QString(), &photo);
    auto allRendered = [&] {
        for (LookGroup* g : groups)
            for (Look* l : g->looks())
                if (l->loading || l->thumbnail().isNull()) return false;
        return true;
    };
    spinUntil(allRendered);
    // Each group's pictures differ in colour.
    for (LookGroup* g : groups) {
        const QList<Look*> looks = g->looks();
        // Each picture is compared with the first of its group, not with every other one, by mean
        // colour. A look that was not applied at all would match its neighbours.
        for (int i = 1; i < looks.size(); ++i)
            EXPECT_NE(looktest::meanColour(looks[i]->thumbnail()), looktest::meanColour(looks[0]->thumbnail()));
    }
    // Star "Sun-Set", choose "Meadow" in the panel, as a user would.
    Look* sunset = nullptr;
    Look* meadow = nullptr;
    for (LookGroup* g : groups)
        for (Look* l : g->looks()) {
            if (l->displayName(QStringLiteral("en")) == QStringLiteral("Sun-Set")) sunset = l;
            if (l->displayName(QStringLiteral("en")) == QStringLiteral("Meadow")) meadow = l;
        }
    ASSERT_TRUE(sunset && meadow);
    const QModelIndex sunsetRow = panel->looksModel()->indexOfLook(sunset);
    QTest::mouseClick(panel->thumbnailCategoryView->tile(sunsetRow)->star(), Qt::LeftButton);
    // The group switch is turned on first, so that the look chosen next is written into the
    // parameters as an active one.
    tool->looksRadioButton->setChecked(true);
    const QModelIndex meadowRow = panel->looksModel()->indexOfLook(meadow);
    QTest::mouseClick(panel->thumbnailCategoryView->tile(meadowRow), Qt::LeftButton);
    EXPECT_EQ(panel->looksModel()->currentLook(), meadowRow);
    EXPECT_EQ(tool->lookComboBox->currentText(), QStringLiteral("Meadow"));
    QVMRParams params;
    tool->fillParams(&params);
    EXPECT_EQ(QString::fromStdString(guidToHex(params.block(0).outLUT)), meadow->id());
    // As the window does after every change: both look controls get the image's state.
    panel->setParams(&params);
    tool->setParams(&params);
    EXPECT_TRUE(panel->lookStrength->isEnabled());
    EXPECT_EQ(panel->lookStrength->value(), 100);
    panel->looksModel()->groupIndexByName(QStringLiteral("Favorites")).data(kCatalogueObjectRole).value<LookGroup*>()->expand();
    // The copy in "Favorites" is rendered once that group is first opened.
    spinUntil([&] {
        // Walks the model's rows and not the list of groups, because "Favorites" and its copy
        // exist only in the model. The wait ends when that copy, too, has its picture.
        LooksModel* m = panel->looksModel();
        for (int g = 0; g < m->rowCount(); ++g)
            for (int r = 0; r < m->rowCount(m->index(g, 0)); ++r) {
                const Look* l = m->index(r, 0, m->index(g, 0)).data(kCatalogueObjectRole).value<Look*>();
                if (l->loading || l->thumbnail().isNull()) return false;
            }
        return true;
    });
    QCoreApplication::processEvents();
    const QString shot = guitest::grabToBuildTree(&window, QStringLiteral("looks_panel_and_tool.png"));
    EXPECT_FALSE(shot.isEmpty());
    panel->saveFavorites();
    // The window would delete both widgets only at the end of the function, after the groups are
    // gone. They are deleted by hand here, pending work is finished, and then the looks they point
    // to are freed; the groups handed out by the library are this test's to delete.
    delete panel;
    delete tool;
    drain();
    qDeleteAll(groups);
}

}  // namespace
