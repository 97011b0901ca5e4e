// The page grid and its cells: shape and hidden cells, the current cell's frame, the
// value buttons and what a press on them asks for, the parameter filling, following
// the current cell's region and divider (also for turned photos); and the file browser.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "documents/AppStateManager.h"
#include "model/QVMRParams.h"
#include "view_test_support.h"
#include "views/ModifierButton.h"
#include "views/OpenFileBrowserWidget.h"
#include "views/PageGridView.h"
#include "views/SingleImageArea.h"

using viewtest::TestDocument;

namespace {

// Holds the documents, the shared pointers handed to the grid, and the grid. The grid is declared
// last and so destroyed first, while the documents it shows still exist.
struct GridFixture : ::testing::Test {
    // `count` documents of 2000 x 1200 (preview 200 x 120); `turned` ones a quarter turn.
    void makeDocuments(int count, const std::vector<bool>& turned = {}) {
        // Appends to both lists, so a test that wants a new set has to clear them first. `turned`
        // may be shorter than `count`; documents beyond its end stay upright.
        for (int i = 0; i < count; ++i) {
            const bool turn = i < int(turned.size()) && turned[i];
            docs.push_back(std::make_unique<TestDocument>(
                QSize(2000, 1200), QSize(200, 120), turn ? viewtest::quarterTurn(QSize(2000, 1200)) : QTransform()));
            docs.back()->image->setLoadStatus(Loaded);  // no busy spinner over the cell
            images << docs.back()->image;
        }
    }
    // Needs at least one image, because the first becomes the current one. The size is set and the
    // events are processed here, so that the cells have their final geometry when a test measures,
    // grabs or clicks them.
    void showGrid(int columns, int rows) {
        grid.resize(900, 600);
        grid.show();
        grid.displayImages(images, columns, rows, ImageArea::ViewSingle);
        grid.setCurrentImage(images.first());
        QCoreApplication::processEvents();
        // processEvents() doesn't carry out deleteLater() when no event loop is running, so cells
        // of an earlier shape are removed explicitly. Otherwise they would live on as children of
        // the grid.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ModifierButton* button(int cell, int kind) { return grid.cells()[cell]->quickCorrectButton(kind); }

    std::vector<std::unique_ptr<TestDocument>> docs;
    QList<SharedVmrImage> images;
    PageGridView grid;
};

// Hidden cells retain their size in the layout. The grid is 900 wide, so three columns leave about
// 300 for each cell; if the empty column collapsed, a cell would grow to about 450 and fail the
// width check.
TEST_F(GridFixture, TwoImagesInASixCellGridHideFourCellsAndKeepTheShape) {
    makeDocuments(2);
    showGrid(3, 2);
    ASSERT_EQ(grid.cells().size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(grid.cells()[i]->isVisible(), i < 2) << i;
        if (i >= 2) {
            EXPECT_TRUE(grid.cells()[i]->sizePolicy().retainSizeWhenHidden()) << i;
        }
    }
    EXPECT_EQ(grid.cells()[1]->imageArea()->vmrImage(), images[1]);
    // Hidden cells keep their room: a visible cell is one third of the width.
    EXPECT_LT(grid.cells()[0]->width(), grid.width() / 2);
    EXPECT_EQ(grid.currentItem(), grid.cells()[0]);
}

TEST_F(GridFixture, TheSameShapeKeepsItsCellsAndTheirViewMode) {
    makeDocuments(1);
    showGrid(1, 1);
    PageItemWidget* cell = grid.cells().first();
    // With an unchanged shape the existing cell is kept and the view mode passed here has no
    // effect on it: the cell stays in single view although double was asked for.
    grid.displayImages(images, 1, 1, ImageArea::ViewDouble);
    EXPECT_EQ(grid.cells().first(), cell);
    EXPECT_EQ(cell->imageArea()->viewMode(), ImageArea::ViewSingle);
    // Attached before the shape changes, so the count of one covers both the new shape and the
    // choice of a current cell after it.
    QSignalSpy active(&grid, &PageGridView::activeImageAreaChanged);
    grid.displayImages(images, 3, 2, ImageArea::ViewSingle);
    EXPECT_EQ(grid.currentItem(), nullptr) << "a new shape has no current cell until one is chosen";
    grid.setCurrentImage(images.first());
    ASSERT_EQ(active.size(), 1);
    // The third argument stands for the area that was active before. It must be null here, since a
    // pointer to the removed cell would dangle in the receiver.
    EXPECT_EQ(active.first().at(2).value<ImageArea*>(), nullptr) << "the old cell is gone";
}

// The frame colour where the pen crosses the left edge of a cell's image area.
bool framed(PageGridView& grid, int cell) {
    // Grabs the grid and not the cell, so the picture holds whatever is painted around the area
    // too. Its pixels match widget coordinates as long as the device pixel ratio is 1.
    const QImage picture = grid.grab().toImage();
    ImageArea* area = grid.cells()[cell]->imageArea();
    // x = -1 is the pixel just outside the area's left edge, taken at half height to stay clear of
    // the corners, and then converted to grid coordinates.
    const QPoint p = area->mapTo(&grid, QPoint(-1, area->height() / 2));
    return QColor(picture.pixel(p)) == QColor(69, 197, 227);
}

TEST_F(GridFixture, OnlyTheCurrentCellOfSeveralIsFramed) {
    makeDocuments(1);
    showGrid(1, 1);
    EXPECT_FALSE(framed(grid, 0)) << "one cell needs no frame";
    // makeDocuments() appends: without clearing, the six-cell grid would start with the document
    // of the first part.
    images.clear();
    docs.clear();
    makeDocuments(6);
    showGrid(3, 2);
    // Overrides the first image chosen by showGrid(). Cell 4 is in the second row, so a frame
    // drawn by column or by row alone would show up in a wrong cell.
    grid.setCurrentImage(images[4]);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(framed(grid, i), i == 4) << i;
    }
}

TEST_F(GridFixture, APressOnTheCurrentCellStepsAndReportsAChange) {
    makeDocuments(2);
    showGrid(3, 2);
    // One list takes the entries of three signals, so the test checks their relative order and not
    // just how often each comes.
    QStringList order;
    QObject::connect(&grid, &PageGridView::quickCorrectChanged,
                     [&](QuickCorrectAction kind, Qt::MouseButton b, Qt::KeyboardModifiers m) {
                         order << QStringLiteral("step(%1,%2,%3)").arg(kind).arg(int(b)).arg(int(m));
                     });
    QObject::connect(&grid, &PageGridView::changed, [&](bool moving) { order << QStringLiteral("changed(%1)").arg(moving); });
    QObject::connect(&grid, &PageGridView::requestCurrentImageChange,
                     [&](int idx, SharedVmrImage image) {
                         // The second number is 1 when the image sent along is the one at the
                         // index sent along, which makes sure that the two arguments agree.
                         order << QStringLiteral("request(%1,%2)").arg(idx).arg(image == images[idx]);
                     });
    // Cell 0 is current, so the press takes effect at once: first the step with its button and
    // modifiers, then the change report. The left button has the value 1 in Qt.
    QTest::mousePress(button(0, QuickCorrectExposure), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(order, QStringList({QStringLiteral("step(1,1,%1)").arg(int(Qt::ShiftModifier)), "changed(0)"}));
    order.clear();

    // A press in another cell can't step yet, because steps apply to the current document. The
    // grid asks for that cell's image and keeps the step until the cell becomes current.
    QTest::mousePress(button(1, QuickCorrectRed), Qt::RightButton);
    EXPECT_EQ(order, QStringList({"request(1,1)"}));
    // Making the cell current releases the kept step, with the right button (value 2) it was
    // pressed with and no modifiers.
    grid.setCurrentImage(images[1]);  // the window selects the file, the grid follows
    EXPECT_EQ(order, QStringList({"request(1,1)", "step(2,2,0)"}));
    // Leaving the cell and coming back must not replay the step: it is used up the first time.
    grid.setCurrentImage(images[0]);
    grid.setCurrentImage(images[1]);
    EXPECT_EQ(order.size(), 2) << "the step is asked for once";
}

TEST_F(GridFixture, CellsCarryTheQuickCorrectionStyleSheet) {
    // The rules come from this library's own resources: this binary holds no panel.
    PageItemWidget cell;
    EXPECT_TRUE(cell.styleSheet().contains(QLatin1String("ModifierButton")))
        << cell.styleSheet().toStdString();
    cell.show();
    ModifierButton* button = cell.quickCorrectButton(QuickCorrectRed);
    ASSERT_NE(button, nullptr);
    // Style sheet colours reach a widget's palette when it is polished, which normally happens on
    // showing it. Asking for it here makes the palette check independent of that moment.
    button->ensurePolished();
    // The sheet's white text, not the style's default.
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(Qt::white));
}

// The cap of 150 works upwards and for the exposure kind alone: 180 becomes 150, -180 stays, and
// 180 under the strength kind stays as well.
TEST_F(GridFixture, ValueButtonsCapTheExposureOnly) {
    PageItemWidget cell;
    struct Case {
        int kind;
        int value;
        QString text;
    };
    const Case cases[] = {{QuickCorrectExposure, 180, "E: 150"}, {QuickCorrectExposure, -180, "E: -180"},
                          {QuickCorrectStrength, 180, "S: 180"}, {QuickCorrectRed, -20, "R: -20"},
                          {QuickCorrectBlue, 300, "B: 300"}};
    for (const Case& c : cases) {
        cell.setQuickCorrectValue(c.kind, c.value);
        EXPECT_EQ(cell.quickCorrectButton(c.kind)->text(), c.text);
    }
    // 7 is no kind of button. Setting it is ignored and reading it answers 0, and the values
    // already stored are untouched: the exposure still has the -180 of the second case.
    cell.setQuickCorrectValue(7, 5);
    EXPECT_EQ(cell.quickCorrectValue(7), 0);
    EXPECT_EQ(cell.quickCorrectValue(QuickCorrectExposure), -180);
}

// fillParams() takes red, green and blue from the current cell, 0, and leaves the rest of the
// block alone. The 99 in cell 1 would turn up in iDeltaB if the wrong cell were read.
TEST_F(GridFixture, FillingWritesTheChannelDeltasOfTheCurrentCellOnly) {
    makeDocuments(2);
    showGrid(3, 2);
    grid.cells()[0]->setQuickCorrectValue(QuickCorrectRed, -20);
    grid.cells()[0]->setQuickCorrectValue(QuickCorrectGreen, 7);
    grid.cells()[1]->setQuickCorrectValue(QuickCorrectBlue, 99);
    // Both states of the group flag are tried, each with a fresh parameter object, so that filling
    // is seen neither to set nor to clear the flag.
    for (const bool group : {false, true}) {
        QVMRParams params;
        params.block(0).bGroupQuickCorrect = group;
        params.block(0).strength = 42;
        grid.fillParams(&params);
        EXPECT_EQ(params.block(0).iDeltaR, -20);
        EXPECT_EQ(params.block(0).iDeltaG, 7);
        EXPECT_EQ(params.block(0).iDeltaB, 0);
        EXPECT_EQ(bool(params.block(0).bGroupQuickCorrect), group);
        EXPECT_EQ(params.block(0).strength, 42);
    }
}

TEST_F(GridFixture, SettingParametersShowsTheDetectedStrengthWhileAutomatic) {
    makeDocuments(1);
    showGrid(1, 1);
    // Watches the whole test: values set by the program must not be reported as changes, or
    // showing parameters would look like an edit.
    QSignalSpy changed(&grid, &PageGridView::changed);
    QVMRParams params;
    params.block(0).ASSOn = 1;
    params.block(0).strength = 60;
    VMRDetector detector;
    detector.strengthReported = 1;
    detector.reportedStrength = 170;
    // The reported 170 is shown because ASSOn is set, and it passes the exposure cap: 150 is also
    // what quickCorrectValue() answers, not just the button's text.
    grid.showDetection(&params, &detector);
    EXPECT_EQ(grid.currentItem()->quickCorrectValue(QuickCorrectExposure), 150);
    grid.setParams(&params);
    EXPECT_EQ(grid.currentItem()->quickCorrectValue(QuickCorrectExposure), 150) << "detected, capped";
    // With ASSOn cleared the parameters' own strength, 60, is shown, although the detection is
    // still known to the grid.
    params.block(0).ASSOn = 0;
    grid.setParams(&params);
    EXPECT_EQ(grid.currentItem()->quickCorrectValue(QuickCorrectExposure), 60);
    // A null detector forgets the earlier detection. When ASSOn is set again there is nothing
    // detected to show, so the value falls back to the 60 of the parameters.
    grid.showDetection(&params, nullptr);
    params.block(0).ASSOn = 1;
    grid.setParams(&params);
    EXPECT_EQ(grid.currentItem()->quickCorrectValue(QuickCorrectExposure), 60) << "no detection any more";
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(GridFixture, DividersFollowTheSameFractionWhileSynchronising) {
    makeDocuments(3);
    showGrid(3, 2);
    ImageArea* current = grid.cells()[0]->imageArea();
    // Runs without synchronising first, where the other divider has to stay where it was, and then
    // with it, where it has to move.
    for (const bool sync : {false, true}) {
        grid.setSynchronize(sync);
        const QRectF region = current->shownRegion();
        ASSERT_TRUE(region.isValid());
        // The other cell's region and divider are read after the switch, since the switch itself
        // may already align the cells.
        const QRectF other = grid.cells()[2]->imageArea()->shownRegion();
        const double before = grid.cells()[2]->imageArea()->sliderPosition();
        // The second round uses another fraction, so the divider really moves. In a region
        // starting at 0 and 1000 wide, 0.4 puts the divider at 400.
        const double fraction = sync ? 0.4 : 0.25;
        current->setSliderPosition(region.left() + fraction * region.width());
        const double expected = sync ? other.left() + fraction * other.width() : before;
        EXPECT_NEAR(grid.cells()[2]->imageArea()->sliderPosition(), expected, 1e-6) << sync;
    }
    // Changing the view mode switches synchronising off, in both directions. Code that changes the
    // mode has to switch it on again if it is still wanted.
    grid.setCurrentViewMode(ImageArea::ViewDouble);
    EXPECT_FALSE(grid.synchronize());
    grid.setSynchronize(true);
    grid.setCurrentViewMode(ImageArea::ViewSingle);
    EXPECT_FALSE(grid.synchronize());
}

TEST_F(GridFixture, TheFollowedRegionIsTheSamePartOfEachCellsPictureAlsoWhenTurned) {
    makeDocuments(3, {false, true, false});
    showGrid(3, 2);
    grid.setSynchronize(true);
    ImageArea* current = grid.cells()[0]->imageArea();
    // Where a region's centre lies within its cell's displayed picture, 0..1 each way.
    auto relativeCentre = [&](int cell) {
        // The scenes differ in shape: 2000 x 1200 for an upright photo and 1200 x 2000 for the
        // turned one. Positions are therefore compared as fractions of each scene and not as
        // coordinates.
        auto* view = qobject_cast<SingleImageArea*>(grid.cells()[cell]->imageArea()->innerAreaWidget());
        const QRectF scene = view->sceneRect();
        const QPointF c = grid.cells()[cell]->imageArea()->shownRegion().center();
        return QPointF((c.x() - scene.left()) / scene.width(), (c.y() - scene.top()) / scene.height());
    };
    // A small part left of and above the middle, clear of the edges in every cell.
    current->setShownRegion(QRectF(500, 380, 400, 200));
    // The region asked for has its centre at (700, 480), which is 0.35 of the width and 0.4 of the
    // height.
    const QPointF expected = relativeCentre(0);
    // Makes sure the current cell did leave the middle. If it had stayed at 0.5, cells that follow
    // nothing would pass the comparison too.
    ASSERT_LT(expected.x(), 0.45);
    for (int i = 1; i < 3; ++i) {
        EXPECT_NEAR(relativeCentre(i).x(), expected.x(), 0.01) << i;
        EXPECT_NEAR(relativeCentre(i).y(), expected.y(), 0.01) << i;
    }
}

TEST_F(GridFixture, AClickIntoAnotherCellAsksForItsImage) {
    makeDocuments(2);
    showGrid(3, 2);
    QSignalSpy request(&grid, &PageGridView::requestCurrentImageChange);
    auto* first = qobject_cast<SingleImageArea*>(grid.cells()[0]->imageArea()->innerAreaWidget());
    auto* second = qobject_cast<SingleImageArea*>(grid.cells()[1]->imageArea()->innerAreaWidget());
    // Reports a selection of the cell that is already current; this must not ask for a change.
    grid.imageAreaSelected(first);
    EXPECT_EQ(request.size(), 0);
    // A graphics view receives its mouse events through the viewport, so the click is sent there.
    // Press and release together must lead to one request.
    QTest::mousePress(second->viewport(), Qt::LeftButton, {}, second->viewport()->rect().center());
    QTest::mouseRelease(second->viewport(), Qt::LeftButton, {}, second->viewport()->rect().center());
    ASSERT_EQ(request.size(), 1);
    EXPECT_EQ(request.first().at(0).toInt(), 1);
    EXPECT_EQ(request.first().at(1).value<SharedVmrImage>(), images[1]);
}

TEST_F(GridFixture, FaceLayersFollowTheApplicationsFaceState) {
    makeDocuments(2);
    showGrid(3, 2);
    // The face state belongs to an application-wide object that reaches every grid. The first flag
    // switches a layer on in every cell, the second one in the current cell alone.
    AppStateManager::instance()->setFaceState(true, false);
    for (ImageArea* area : grid.imageAreas()) {
        EXPECT_TRUE(area->sfbFacesLayersWanted());
        EXPECT_FALSE(area->fdFacesLayersWanted());
    }
    AppStateManager::instance()->setFaceState(false, true);
    EXPECT_FALSE(grid.imageAreas()[0]->sfbFacesLayersWanted());
    EXPECT_TRUE(grid.imageAreas()[0]->fdFacesLayersWanted());
    EXPECT_FALSE(grid.imageAreas()[1]->fdFacesLayersWanted()) << "detected faces only on the current cell";
    // The state outlives this test, so it is put back to off for the tests that follow in the same
    // process.
    AppStateManager::instance()->setFaceState(false, false);
}

// --- OpenFileBrowserWidget -------------------------------------------------------------

TEST(OpenFileBrowser, ListsNamesAndPosition) {
    OpenFileBrowserWidget browser;
    QSignalSpy request(&browser, &OpenFileBrowserWidget::requestSetCurrentFileIndex);
    const QStringList paths = {"/a/one.jpg", "/b/two.jpg", "/c/three.tif"};
    // Filling the combo box changes its current entry, but that is not a choice by the user: the
    // position shows 1 of 3 and no request goes out.
    browser.setOpenFiles(paths, false);
    QComboBox* combo = browser.filenameComboBox();
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(2), "three.tif");
    EXPECT_EQ(browser.filesLabel()->text(), "1 of 3");
    EXPECT_EQ(request.size(), 0);

    // An index set from outside does emit a request, once, with the same index. The label counts
    // from 1, so index 2 reads 3 of 3.
    browser.setCurrentFileIndex(2);
    EXPECT_EQ(browser.filesLabel()->text(), "3 of 3");
    ASSERT_EQ(request.size(), 1);
    EXPECT_EQ(request.first().at(0).toInt(), 2);
    EXPECT_EQ(combo->toolTip(), "/c/three.tif");
    // The valid indices are 0 to 2. An index past the end leaves the label alone and sends no
    // request.
    browser.setCurrentFileIndex(3);
    EXPECT_EQ(browser.filesLabel()->text(), "3 of 3");
    EXPECT_EQ(request.size(), 1);

    // Appending keeps the position and changes the total: 3 of 3 becomes 3 of 5, without a
    // request.
    browser.setOpenFiles({"/d/four.jpg", "/e/five.jpg"}, true);
    ASSERT_EQ(combo->count(), 5);
    for (int i = 0; i < 5; ++i) {
        // Entries show the bare file name, so the tool tip is what tells apart files of the same
        // name from different folders. It has to stay in step with the entries after appending.
        EXPECT_EQ(combo->itemData(i, Qt::ToolTipRole).toString(), (paths + QStringList{"/d/four.jpg", "/e/five.jpg"})[i]);
    }
    EXPECT_EQ(browser.filesLabel()->text(), "3 of 5");
    // An empty list that replaces clears the entries and blanks the label, and losing the current
    // entry isn't passed on as a request either.
    browser.setOpenFiles({}, false);
    EXPECT_EQ(combo->count(), 0);
    EXPECT_TRUE(browser.filesLabel()->text().isEmpty());
    EXPECT_EQ(request.size(), 1);
}

TEST(OpenFileBrowser, ButtonsAskForPages) {
    OpenFileBrowserWidget browser;
    QSignalSpy next(&browser, &OpenFileBrowserWidget::requestNextPage);
    QSignalSpy previous(&browser, &OpenFileBrowserWidget::requestPreviousPage);
    browser.nextButton()->click();
    browser.previousButton()->click();
    // The second click makes the two counts differ, so buttons wired to each other's signal would
    // be noticed.
    browser.previousButton()->click();
    EXPECT_EQ(next.size(), 1);
    EXPECT_EQ(previous.size(), 2);
}

}  // namespace
