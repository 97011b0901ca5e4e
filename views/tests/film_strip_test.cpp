// The film strip: its fold and the setting behind it, selecting by click, scrolling by
// buttons, the visible range, and the thumbnail tasks (one per cell at a time, the
// badge of decoded thumbnails, documents drawing their own, quitting with work pending).
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QListView>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest/QTest>
#include <atomic>
#include <memory>

#include "GuiTestSupport.h"
#include "environment/environment.h"
#include "view_test_support.h"
#include "views/FilmStripWidget.h"
#include "views/OpenFileManager.h"

namespace {

// Each call opens the store afresh, and the temporary writes its changes back when it dies at the
// end of the statement. A value set here before build() is therefore seen by the widget, and one
// the widget stored is seen by the next read.
QSettings settings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

// The badge is drawn in cyan over the grey test thumbnail; antialiased at this size,
// so a clearly cyan pixel is looked for rather than the exact colour.
bool isBadge(QRgb p) {
    // The plain thumbnail grey (90, 90, 90) fails, since 90 is not above 140. A half covered edge
    // pixel such as (45, 172, 172) passes, and so does full cyan; white fails because its red is
    // as high as its blue.
    return qBlue(p) > qRed(p) + 50 && qGreen(p) > qRed(p) + 30;
}

// A decoder whose calls the test counts and, when gated, holds until let through.
struct ScriptedDecoder {
    // Atomic because pool threads raise it while the test thread reads it. It is raised before the
    // gate, so a count of 1 means that a decode has begun, not that it has ended.
    std::atomic<int> calls{0};
    std::atomic<bool> gated{false};
    viewtest::Semaphore gate;

    // The returned function keeps a pointer to this object, so the decoder has to outlive every
    // task that may still call it.
    FilmStripThumbsCache::Decoder function() {
        return [this](QImage& out, const QString&, const QSize& bound) {
            ++calls;
            // The flag is read once per call. Clearing it lets later calls through but does not
            // wake one already waiting, which is why the tests also release the gate.
            if (gated) gate.acquire();
            // The picture fills the bound's width and two thirds of its height: a bound of 90 x 90
            // gives 90 x 60. The path is not looked at, so no file has to exist.
            out = QImage(bound.width(), bound.height() * 2 / 3, QImage::Format_RGB32);
            out.fill(qRgb(90, 90, 90));
            return 0;
        };
    }
};

// The pixmap cache, the settings, the thread pool and the shutdown state are shared by the whole
// process, so they are reset around each test. The pixmap cache matters most: the tests reuse the
// same paths as keys, and a thumbnail left behind would make a decode unnecessary.
struct StripFixture : ::testing::Test {
    StripFixture() {
        guitest::clearSettings();
        QPixmapCache::clear();
        FilmStripThumbsCache::endShutdownForTests();
    }
    ~StripFixture() override {
        // The gate has to open before the pool is drained, or waitForDone() would block on a
        // decode that nobody lets through. The strip goes before the manager, whose plain pointer
        // it was given. Objects set to be deleted later are then removed explicitly, and the
        // pixmap cache is emptied last, when no task can add to it.
        decoder.gated = false;
        decoder.gate.release(100);
        strip.reset();
        manager.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FilmStripThumbsCache::endShutdownForTests();
        QPixmapCache::clear();
    }

    // A shown strip of `count` documents, `width` pixels wide, nothing painted yet.
    void build(int count, int width = 640) {
        manager = std::make_unique<OpenFileManager>(nullptr, 1);
        manager->setSelectionDelay(0);
        strip = std::make_unique<FilmStripWidget>();
        // Set before there are any cells, so that the first paint already uses the scripted
        // decoder.
        strip->thumbsCache()->setDecoder(decoder.function());
        strip->setOpenFileManager(manager.get());
        strip->resize(width, 136);
        QList<SharedVmrImage> images;
        for (int i = 0; i < count; ++i) images << SharedVmrImage(new VmrImage(QStringLiteral("/strip/photo%1.jpg").arg(i)));
        manager->addImages(images, true);
        strip->show();
        QCoreApplication::processEvents();
    }
    // The model's display text is the full path, which is also the key of the thumbnail in
    // QPixmapCache.
    QString pathOf(int row) const { return strip->listView()->model()->index(row, 0).data().toString(); }
    // Paints the strip and turns the loop until no thumbnail task is left.
    bool paintAndSettle() {
        // grab() paints synchronously, and painting a cell without a thumbnail is what asks for
        // its task. Waiting without this paint could succeed at once with nothing decoded.
        strip->grab();
        return viewtest::waitUntil([&] { return strip->thumbsCache()->pendingCount() == 0; });
    }
    // In viewport coordinates, so clicks at this point must be sent to the list's viewport and not
    // to the strip.
    QPoint cellCentre(int row) const { return strip->listView()->visualRect(strip->listView()->model()->index(row, 0)).center(); }

    // Declared first and so destroyed last, after the strip and the manager that may still lead to
    // it.
    ScriptedDecoder decoder;
    std::unique_ptr<OpenFileManager> manager;
    std::unique_ptr<FilmStripWidget> strip;
};

TEST_F(StripFixture, AStoredFoldStartsCollapsedAndOpensByClickOrShiftSpace) {
    // Has to be stored before build(), because the strip is expected to start folded as soon as it
    // is constructed and shown.
    settings().setValue("filmStripBar", false);
    build(3);
    auto* toggle = strip->findChild<QToolButton*>("filmStripToggle");
    auto* container = strip->findChild<QWidget*>("filmStripContainer");
    ASSERT_TRUE(toggle && container);
    EXPECT_FALSE(container->isVisible());
    EXPECT_FALSE(strip->isToggleChecked());
    EXPECT_EQ(toggle->arrowType(), Qt::UpArrow);
    toggle->click();
    EXPECT_TRUE(container->isVisible());
    EXPECT_EQ(toggle->arrowType(), Qt::DownArrow);
    EXPECT_TRUE(settings().value("filmStripBar").toBool());
    // Keyboard shortcuts depend on the active window, so the strip is made active before the key
    // is sent.
    QApplication::setActiveWindow(strip.get());
    QTest::keyClick(strip.get(), Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_FALSE(container->isVisible());
    EXPECT_FALSE(settings().value("filmStripBar").toBool());
}

TEST_F(StripFixture, AClickSelectsAtOnceAndTheSelectionComesBackAsTheCurrentCell) {
    build(4);
    QSignalSpy selected(manager.get(), &OpenFileManager::currentFileIndexChanged);
    QTest::mouseClick(strip->listView()->viewport(), Qt::LeftButton, {}, cellCentre(2));
    EXPECT_EQ(manager->currentIndex(), 2) << "no navigation delay";
    EXPECT_EQ(strip->listView()->currentIndex().row(), 2);
    // The other direction: a change made in the manager, without any click, must move the list's
    // current cell too.
    manager->setCurrentFileIndex(3);
    EXPECT_EQ(strip->listView()->currentIndex().row(), 3);
}

TEST_F(StripFixture, ButtonsScrollOneCellAndHideAtTheEnds) {
    build(20, 420);
    QScrollBar* bar = strip->listView()->horizontalScrollBar();
    auto* previous = strip->findChild<QPushButton*>("previousButton");
    auto* next = strip->findChild<QPushButton*>("nextButton");
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_FALSE(previous->isVisible());
    EXPECT_TRUE(next->isVisible());
    // The scroll bar counts cells, not pixels, so one click takes the value from 0 to 1. That is
    // enough to bring the previous button back.
    next->click();
    EXPECT_EQ(bar->value(), 1);
    EXPECT_TRUE(previous->isVisible());
    bar->setValue(bar->maximum());
    EXPECT_FALSE(next->isVisible());
    strip->centerScrollList(10);
    // Half a page is left before the wanted cell: with a page step of 4, centring cell 10 gives
    // the value 8.
    EXPECT_EQ(bar->value(), 10 - bar->pageStep() / 2);
}

TEST_F(StripFixture, AStripNotFilledCountsEveryIndexFromTheLeftOneAsVisible) {
    build(3, 900);
    struct Case {
        int index;
        bool visible;
    };
    // Three cells do not fill 900 pixels, so there is no right limit: even 50, beyond the last
    // row, counts as visible. Only an index left of the first cell, here -1, is refused.
    for (const Case& c : {Case{-1, false}, Case{0, true}, Case{2, true}, Case{50, true}}) {
        EXPECT_EQ(strip->isIndexVisible(c.index), c.visible) << c.index;
    }
    build(20, 420);
    strip->listView()->horizontalScrollBar()->setValue(5);
    // Once the cells overflow, both ends count. At scroll value 5, cell 4 has just left on the
    // left, 5 is the leftmost one, 8 is still on screen and 12 lies beyond the right edge.
    for (const Case& c : {Case{4, false}, Case{5, true}, Case{8, true}, Case{12, false}}) {
        EXPECT_EQ(strip->isIndexVisible(c.index), c.visible) << c.index;
    }
}

TEST_F(StripFixture, TheRangeIsReportedAfterTheQuietPeriod) {
    build(20, 420);
    // With no quiet period the report comes as soon as the loop turns, so the test does not have
    // to sit out the normal pause.
    strip->setQuietPeriod(0);
    QSignalSpy preload(manager.get(), &OpenFileManager::requestPreloadImages);
    strip->listView()->horizontalScrollBar()->setValue(4);
    ASSERT_TRUE(preload.wait(5000));
    // The latest report is read, as earlier ones may describe an older position. Its list starts
    // at the leftmost visible cell, which is image 4 at scroll value 4.
    const auto images = preload.last().at(0).value<QList<SharedVmrImage>>();
    ASSERT_FALSE(images.isEmpty());
    EXPECT_EQ(images.first(), manager->images()[4]);
}

TEST_F(StripFixture, ACellPaintedTwiceBeforeItsTaskEndsStartsOneTask) {
    decoder.gated = true;
    build(1);
    // Two paints with no turn of the event loop between them: the second must find the cell
    // already pending.
    strip->grab();
    strip->grab();
    ASSERT_TRUE(viewtest::waitUntil([&] { return decoder.calls.load() == 1; }));  // the one task decodes
    const QModelIndex cell = strip->listView()->model()->index(0, 0);
    EXPECT_TRUE(strip->thumbsCache()->isPending(cell));
    strip->grab();
    // Just one permit is given. Had a second task been started, it would wait at the gate and the
    // pending count would not reach zero.
    decoder.gate.release();
    ASSERT_TRUE(viewtest::waitUntil([&] { return strip->thumbsCache()->pendingCount() == 0; }));
    EXPECT_EQ(decoder.calls.load(), 1);
    QPixmap cached;
    EXPECT_TRUE(QPixmapCache::find(pathOf(0), &cached));
}

TEST_F(StripFixture, DecodedThumbnailsCarryTheBadgeTopRight) {
    build(1);
    ASSERT_TRUE(paintAndSettle());
    QPixmap cached;
    ASSERT_TRUE(QPixmapCache::find(pathOf(0), &cached));
    const QImage thumb = cached.toImage();
    EXPECT_EQ(thumb.width(), FilmStripThumbsCache::kThumbBound);
    const int k = FilmStripThumbsCache::kBadgeSize;
    bool badgeSeen = false;
    for (int y = 0; y < k; ++y)
        for (int x = thumb.width() - k; x < thumb.width(); ++x)
            if (isBadge(thumb.pixel(x, y))) badgeSeen = true;
    EXPECT_TRUE(badgeSeen);
    // Only the rows below the badge are compared, over the full width. An exact match is possible
    // because the scripted picture is one flat grey.
    for (int y = k; y < thumb.height(); ++y)
        for (int x = 0; x < thumb.width(); ++x)
            ASSERT_EQ(thumb.pixel(x, y), qRgb(90, 90, 90)) << "the badge stays in its corner";
}

TEST_F(StripFixture, AnOpenDocumentDrawsItsOwnThumbnailAndALaterDecodedOneIsDropped) {
    build(0);
    viewtest::TestDocument doc(QSize(400, 300), QSize(200, 150));
    manager->addImages({doc.image}, true);
    QCoreApplication::processEvents();
    // Drops whatever was cached while the document was being added, so the thumbnail examined
    // below comes from the paint that follows.
    QPixmapCache::clear();
    ASSERT_TRUE(paintAndSettle());
    EXPECT_EQ(decoder.calls.load(), 0);
    QPixmap own;
    ASSERT_TRUE(QPixmapCache::find(pathOf(0), &own));
    const QImage before = own.toImage();
    // A decode that arrives afterwards changes nothing.
    QImage late(94, 60, QImage::Format_RGB32);
    late.fill(Qt::white);
    // Emitting the cache's own signal plays the part of a decode that finishes late; the white
    // picture would be easy to tell from the document's own.
    emit strip->thumbsCache()->thumbObtained(pathOf(0), late);
    QCoreApplication::processEvents();
    QPixmap after;
    ASSERT_TRUE(QPixmapCache::find(pathOf(0), &after));
    EXPECT_EQ(after.toImage(), before);
    bool badge = false;
    for (int y = 0; y < before.height() && y < 10; ++y)
        for (int x = qMax(0, before.width() - 10); x < before.width(); ++x)
            if (isBadge(before.pixel(x, y))) badge = true;
    EXPECT_FALSE(badge);
    // The document is local to the test and dies before the fixture's manager, so the manager has
    // to let go of its image here.
    manager->closeAllFiles();
}

// One pool thread: the first decode holds it, so the others wait behind it in order.
struct OneThreadStrip : StripFixture {
    OneThreadStrip() : threads(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }
    // Runs before the base destructor, while the decoder still exists. The pool is drained before
    // its old thread count returns, so waiting tasks do not start side by side.
    ~OneThreadStrip() override {
        decoder.gated = false;
        decoder.gate.release(100);
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }
    int threads;
};

TEST_F(OneThreadStrip, CellsOutOfViewAreNotDecoded) {
    decoder.gated = true;
    build(30, 420);
    strip->grab();  // queues the visible cells
    // The only pool thread is now held at the gate, so the tasks of the other visible cells cannot
    // have begun when the strip scrolls.
    ASSERT_TRUE(viewtest::waitUntil([&] { return decoder.calls.load() >= 1; }));
    strip->listView()->horizontalScrollBar()->setValue(20);  // the rest scrolls away
    decoder.gated = false;
    decoder.gate.release(100);
    ASSERT_TRUE(viewtest::waitUntil([&] { return strip->thumbsCache()->pendingCount() == 0; }));
    int cachedBefore = 0;  // of the cells shown before the scroll
    for (int row = 0; row < 4; ++row) {
        QPixmap cached;
        if (QPixmapCache::find(pathOf(row), &cached)) ++cachedBefore;
    }
    EXPECT_EQ(cachedBefore, 1) << "only the cell whose decode had begun; the others scrolled away first";
    // One decode that had begun, plus at most five for the cells on screen after the scroll.
    EXPECT_LE(decoder.calls.load(), 6) << "that cell and the ones now on screen";
}

TEST_F(OneThreadStrip, QuittingWithSlowTasksPendingDoesNotWaitForTheGuiThread) {
    decoder.gated = true;
    build(6);
    strip->grab();
    // One decode is running; the GUI thread turns the loop until then, and not afterwards.
    ASSERT_TRUE(viewtest::waitUntil([&] { return decoder.calls.load() >= 1; }));
    // Must come before the gate opens. Otherwise the freed thread could take up the next queued
    // cell and decode it.
    FilmStripThumbsCache::beginShutdown();
    decoder.gated = false;
    decoder.gate.release(100);
    // The GUI thread turns no events here, as when the program drains the pool at exit.
    QThreadPool::globalInstance()->waitForDone();
    // Delivers what the finished tasks posted to the GUI thread. The second drain then catches any
    // task started by that, before the calls are counted.
    QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(decoder.calls.load(), 1) << "no work starts once the program quits";
    EXPECT_TRUE(viewtest::waitUntil([&] { return strip->thumbsCache()->pendingCount() == 0; }));
}

}  // namespace
