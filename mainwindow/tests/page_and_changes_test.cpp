// Page display, preloading and the road from a panel change to an undoable step, on
// real photos through the real platform.
#include <QApplication>
#include <QMouseEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QFuture>
#include <QProgressDialog>
#include <QSemaphore>
#include <QScrollBar>
#include <QThreadPool>
#include <QUndoGroup>
#include <QUndoStack>
#include <functional>
#include <memory>

#include "catalogues/PresetManager.h"
#include "documents/BaseCommand.h"
#include "documents/AppStateManager.h"
#include "documents/ImageLoader.h"
#include "panels/ColorWidget.h"
#include "panels/DetailsWidget.h"
#include "panels/EyesWidget.h"
#include "panels/FaceWidget.h"
#include "panels/MakeupWidget.h"
#include "panels/PreprocessWidget.h"
#include "panels/QuickCorrectWidget.h"
#include "panels/SkinWidget.h"
#include "controls/SliderWrapper.h"
#include "panels/ToneWidget.h"
#include "views/FloatingWidget.h"
#include "views/ImageArea.h"
#include "views/PageGridView.h"
#include "views/OpenFileManager.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

// Drains the pool and the posted continuations until `done` holds; the bound only
// guards against a hang, nothing waits on time.
bool allFinished(const QList<QFuture<void>>& futures) {
    // Only polls and never blocks, so it can serve as the condition that settle keeps testing. An
    // empty list counts as finished.
    for (const QFuture<void>& future : futures)
        if (!future.isFinished()) return false;
    return true;
}

// Writes `value` as the red offset of the quick corrections, a level every
// comparison of parameters sees.
inline void writeExposure(VMRParams& block, int value) {
    block.iDeltaR = value;
}

// A panel of the test's own: writes its value into layer 0's exposure and into layer
// 1's, so that the test sees which layers the window took over.
class TestPanel : public QWidget, public VMRParamsFill {
    Q_OBJECT
    Q_INTERFACES(VMRParamsFill)
public:
    int value = 0;
    void fillParams(QVMRParams* params) override {
        writeExposure(params->block(0), value);
        writeExposure(params->block(1), value);
    }
    // Deliberately empty: whatever parameters the window shows this panel, `value` stays as the
    // test set it.
    void setParams(const QVMRParams*) override {}
signals:
    // The signature has to match on_settingsChanged(bool). True stands for a move within a drag,
    // false for the release that ends it.
    void changed(bool moving);
};

// Has no Q_OBJECT, since moc does not support class templates. The object therefore carries Base's
// meta-object: the window sees a genuine Base as sender, and changed(bool) is Base's own signal,
// while the filling is the test's.
template <typename Base>
class LayeredTestPanel : public Base {
public:
    int value = 0;
    // Base's own fillParams is not called, so nothing but the two marker values is written into
    // the block set.
    void fillParams(QVMRParams* params) override {
        writeExposure(params->block(0), value);
        writeExposure(params->block(1), value);
    }
};

// Settings are cleared on both sides of a test: before, so that leftovers of an aborted run cannot
// steer the window, and after, so that nothing is left to the next test.
class PageAndChangesTest : public ::testing::Test {
protected:
    void SetUp() override { clearSettings(); }
    void TearDown() override { clearSettings(); }
};

// The correction panels the window sets from the current image.
QList<QWidget*> correctionPanels(Ui::MainWindow* ui) {
    // The graduated filter panel is not in this list; tests check it separately through layers().
    // A panel added here also needs a branch in freshPanelLike and a field in changeEveryPanel, or
    // the tests that walk the list fail.
    return {ui->toneWidget, ui->colorWidget, ui->detailsWidget, ui->faceWidget, ui->eyesWidget,
            ui->skinWidget, ui->makeupWidget, ui->preprocessWidget, ui->quickCorrectWidget};
}

// A panel of the same kind, built on its own.
std::unique_ptr<QWidget> freshPanelLike(QWidget* panel) {
    // The concrete type is found by trying each class in turn. A panel without a branch yields
    // nullptr, which panelShows turns into false rather than a crash.
    if (qobject_cast<ToneWidget*>(panel)) return std::make_unique<ToneWidget>();
    if (qobject_cast<ColorWidget*>(panel)) return std::make_unique<ColorWidget>();
    if (qobject_cast<DetailsWidget*>(panel)) return std::make_unique<DetailsWidget>();
    if (qobject_cast<FaceWidget*>(panel)) return std::make_unique<FaceWidget>();
    if (qobject_cast<EyesWidget*>(panel)) return std::make_unique<EyesWidget>();
    if (qobject_cast<SkinWidget*>(panel)) return std::make_unique<SkinWidget>();
    if (qobject_cast<MakeupWidget*>(panel)) return std::make_unique<MakeupWidget>();
    if (qobject_cast<PreprocessWidget*>(panel)) return std::make_unique<PreprocessWidget>();
    if (qobject_cast<QuickCorrectWidget*>(panel)) return std::make_unique<QuickCorrectWidget>();
    return nullptr;
}

// Fills a copy, so `params` stays untouched. Fields the panel does not write keep their values
// from `params`; two results made from the same base can thus differ only in what the panels
// themselves write. A widget that is no filler returns the plain copy.
QVMRParams filledBy(QWidget* panel, const QVMRParams& params) {
    QVMRParams copy(params);
    if (VMRParamsFill* filler = qobject_cast<VMRParamsFill*>(panel)) filler->fillParams(&copy);
    return copy;
}

// A window panel shows `params` when it fills them back as a panel of its kind does
// that was set from them (and shown the image's analysis) on its own. Panels may
// normalise what they cannot show, so the stored set itself is no yardstick.
bool panelShows(QWidget* panel, const QVMRParams& params, const VMRDetector* detector) {
    std::unique_ptr<QWidget> fresh = freshPanelLike(panel);
    VMRParamsFill* filler = qobject_cast<VMRParamsFill*>(fresh.get());
    // Also covers the nullptr from freshPanelLike, because qobject_cast of a null pointer gives
    // null.
    if (!filler) return false;
    filler->setParams(&params);
    // A missing or invalid detector skips this step, so the fresh panel is then judged on its
    // parameters alone. After a detection the parameters are set once more, which makes `params`
    // the last input the panel has seen before it is read.
    if (detector && detector->valid) filler->showDetection(&params, detector);
    filler->setParams(&params);
    // Both panels fill copies of the same `params`, so a difference can only come from what their
    // controls hold.
    return filledBy(panel, params).equals(filledBy(fresh.get(), params));
}

// One visible change for each correction panel, in the panel's own fields.
void changeEveryPanel(VMRParams& b) {
    // Each panel in correctionPanels needs a change here that it really writes back.
    // UndoRefreshesEveryPanelAndKeepsTheSideBarScrolled expects panelShows to be false for the old
    // parameters, and a panel left out would still match them.
    b.bGroupTone = true;
    b.exposureOn = true;
    b.ASSOn = false;
    b.bFAE = false;
    b.strength = 61;
    b.bGroupColor = true;
    b.TCCOn = true;
    b.TCC = 37;
    b.bGroupDetails = true;
    b.sharpenOn = true;
    b.shrp_scal_1 = 0.45f;
    b.bGroupPreprocess = true;
    b.bPreprocessEV = true;
    b.iPreprocessEV = -60;
    b.bGroupQuickCorrect = true;
    b.iDeltaR = 17;
    b.bGroupSkin = true;
    b.fbSmoothOn = true;
    b.fbSmooth = 33;
    b.bGroupEyes = true;
    b.fbEyeEnhanceOn = true;
    b.fbEyeEnhance = 44;
    b.bGroupFace = true;
    b.fbLipSharpOn = true;
    b.fbLipSharp = 55;
    b.bGroupMakeup = true;
    b.fbBlushOn = true;
    b.fbBlush = 66;
}

}  // namespace

TEST_F(PageAndChangesTest, LoadedPageIsShownWithItsPanelsAndUndoStack) {
    // Built without the second argument, the window comes back with its first page loaded, so
    // pageLoaded->first() can be read at once. Tests that pass false wait for the page themselves,
    // or have none to wait for.
    WindowUnderTest w(desktopOptions({sourcePhoto("rocket.jpg")}));
    MainWindow* window = w.window.get();
    const SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(image);
    // The first argument of the signal is the list of images on the page; here that is exactly the
    // one opened file.
    EXPECT_EQ(w.pageLoaded->first().first().value<QList<SharedVmrImage>>(), QList<SharedVmrImage>{image});
    EXPECT_EQ(image->visibilityStatus(), Shown);
    // The stack may become the active one only after the page has been announced, so this is
    // waited for instead of being checked directly.
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));
    EXPECT_EQ(window->currentImage(), image);
    for (QWidget* panel : correctionPanels(window->form()))
        EXPECT_TRUE(panelShows(panel, *image->preset()->params(), image->detector())) << panel->objectName().toStdString();
    // The graduated filter panel keeps a copy of the parameters it was set from.
    EXPECT_TRUE(window->form()->graduatedFilterWidget->layers().equals(*image->preset()->params()));
    // The photo renders its own copy of the preset it was given (its automatic strength
    // goes there): the carousel shows that preset.
    const QSharedPointer<Preset> shown = window->form()->presetCarousel->currentPreset();
    // Stops the test before the lines below dereference a null preset.
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name(), image->preset()->name());
    EXPECT_EQ(shown->ownerGroup(), image->preset()->ownerGroup());
    EXPECT_TRUE(window->form()->progressLabel->text().isEmpty());
}

TEST_F(PageAndChangesTest, DraggedPanelLeavesOneSettingsStep) {
    WindowUnderTest w(desktopOptions({sourcePhoto("rocket.jpg")}));
    MainWindow* window = w.window.get();
    const SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));
    QUndoStack* stack = image->undoStack();
    // Later counts are taken relative to this one, so steps that loading may have put on the stack
    // do not matter.
    const int before = stack->count();
    TestPanel panel;
    QObject::connect(&panel, &TestPanel::changed, window, &MainWindow::on_settingsChanged);
    // Moves come back to back, far inside the merge window of a drag.
    for (int step = 1; step <= 20; ++step) {
        // The values run from 11 to 30, so the last move leaves 30, which is what the image must
        // hold after the release.
        panel.value = 10 + step;
        emit panel.changed(true);
    }
    // The release repeats the 30 of the last move. It has to join the drag's step: twenty moves
    // and one release together add exactly one command.
    emit panel.changed(false);
    EXPECT_EQ(stack->count(), before + 1);
    // QUndoStack merges only neighbouring commands with the same id, so the id on top shows that
    // the drag was recorded as a settings step.
    EXPECT_EQ(stack->command(stack->count() - 1)->id(), undoIdOf(QStringLiteral("settings")));
    EXPECT_EQ(image->preset()->params()->block(0).iDeltaR, 30);
    // Releasing at the same value again adds nothing.
    emit panel.changed(false);
    EXPECT_EQ(stack->count(), before + 1);
}

TEST_F(PageAndChangesTest, LayeredPanelsReplaceEveryLayerOthersOnlyTheFirst) {
    WindowUnderTest w(desktopOptions({sourcePhoto("rocket.jpg")}));
    MainWindow* window = w.window.get();
    const SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));

    // This panel writes its value into both layers like the other two. When layer 1 stays
    // unchanged for it, that is the window's choice and not the panel's.
    TestPanel plain;
    LayeredTestPanel<GraduatedFilterWidget> graduated;
    LayeredTestPanel<FinishingToolsWidget> finishing;
    struct Case {
        const char* label;
        // The three panels have no common base that declares `value`, so a row keeps the sender as
        // a plain QObject and a separate pointer to its value. The panels must outlive the table.
        QObject* sender;
        int* value;
        bool allLayers;
    };
    const Case cases[] = {
        {"any other panel", &plain, &plain.value, false},
        {"graduated filter", &graduated, &graduated.value, true},
        {"finishing tools", &finishing, &finishing.value, true},
    };
    // Traced through the rows: the plain panel writes 41 and only layer 0 takes it; the graduated
    // filter writes 42 and the finishing tools 43, and both layers take those.
    int next = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Read afresh for each row, because an earlier layered panel may already have changed
        // layer 1.
        const int layer1Before = image->preset()->params()->block(1).iDeltaR;
        *c.value = ++next;
        QMetaObject::Connection link =
            QObject::connect(c.sender, SIGNAL(changed(bool)), window, SLOT(on_settingsChanged(bool)));
        // The sender is known only as a QObject, so the signal is raised by name. Sender and
        // window live in the same thread, so the slot has run by the time this returns and the
        // results can be checked without waiting.
        QMetaObject::invokeMethod(c.sender, "changed", Q_ARG(bool, false));
        QObject::disconnect(link);
        EXPECT_EQ(image->preset()->params()->block(0).iDeltaR, next);
        EXPECT_EQ(image->preset()->params()->block(1).iDeltaR, c.allLayers ? next : layer1Before);
    }
}

TEST_F(PageAndChangesTest, UndoRefreshesEveryPanelAndKeepsTheSideBarScrolled) {
    WindowUnderTest w(desktopOptions({sourcePhoto("rocket.jpg")}));
    MainWindow* window = w.window.get();
    Ui::MainWindow* ui = window->form();
    window->resize(1288, 761);
    // The window has to be laid out at a real size for the side bar to get a scroll range.
    window->show();
    // 3000 pixels of content in a window 761 high leave far more to scroll than the 500 asked for
    // below, whatever the panels themselves need.
    ui->rightToolbarScrollAreaContents->setMinimumHeight(3000);
    const SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));
    // A copy, not a reference: the image's parameters change with the step below, and the old
    // state is needed again after the undo.
    const QVMRParams original(*image->preset()->params());
    VMRParams changed = original.block(0);
    changeEveryPanel(changed);
    image->setCorrectionParams(changed, QStringLiteral("settings"), SEPARATE);
    ASSERT_TRUE(window->undoGroup()->canUndo());
    // Read back from the image instead of using `changed`, so the panels are measured against what
    // the image really holds.
    const QVMRParams shown(*image->preset()->params());
    ASSERT_FALSE(shown.equals(original));
    // Each panel follows the step, and each shows a part of it.
    for (QWidget* p : correctionPanels(ui)) {
        EXPECT_TRUE(panelShows(p, shown, image->detector())) << p->objectName().toStdString();
        // The counter-check: without it a panel that ignores the step, or a field missing from
        // changeEveryPanel, would pass unnoticed.
        EXPECT_FALSE(panelShows(p, original, image->detector())) << p->objectName().toStdString();
    }

    QScrollBar* bar = ui->rightToolbarScrollArea->verticalScrollBar();
    // The range is known only once the layout has run. It must exceed 400 before the next line,
    // since a scroll bar clamps a value beyond its maximum.
    ASSERT_TRUE(settle([&] { return bar->maximum() > 500; }));
    bar->setValue(400);
    window->undoGroup()->undo();
    EXPECT_TRUE(image->preset()->params()->equals(original));
    for (QWidget* p : correctionPanels(ui)) EXPECT_TRUE(panelShows(p, original, image->detector())) << p->objectName().toStdString();
    EXPECT_EQ(ui->graduatedFilterWidget->layers().block(0).iDeltaR, original.block(0).iDeltaR);
    // Refreshing the panels after an undo must not move the side bar, so the position is compared
    // exactly.
    EXPECT_EQ(bar->value(), 400);
}

TEST_F(PageAndChangesTest, ChangesWithoutACurrentImageOrFromNonPanelsDoNothing) {
    WindowUnderTest w(desktopOptions(), false);
    TestPanel panel;
    QObject::connect(&panel, &TestPanel::changed, w.window.get(), &MainWindow::on_settingsChanged);
    emit panel.changed(false);  // no image: nothing to change, nothing to crash
    // The strength routes are tried as well: the slot directly, then the reset signal of the
    // strength panel. Both have to cope with a null current image.
    w.window->on_uberChanged(120, false);
    emit w.window->form()->strengthWidget->strengthReset();
    EXPECT_FALSE(w.window->currentImage());
}

TEST_F(PageAndChangesTest, PreloadCandidatesFollowThePageAndWrap) {
    struct Case {
        const char* label;
        bool multiImageView;
        int open;
        int firstOnPage;  // 0-based
        int pageSize;
        QList<int> expected;  // 1-based positions in open order
    };
    // The expected lists start after the last image of the page and wrap at the end. With a ratio
    // of 3, one image per page asks for 3 followers: 10, 1, 2. A page of six asks for 18, but only
    // 7 others exist besides the page's last image, so the list runs 7, 8, 1 to 5 and stops before
    // 6. With two files just one remains.
    const Case cases[] = {
        {"single view, the 9th of 10", false, 10, 8, 1, {10, 1, 2}},
        {"six-up, first page of 8", true, 8, 0, 6, {7, 8, 1, 2, 3, 4, 5}},
        {"single view, the last of 2 wraps to the first only", false, 2, 1, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StartupOptions* options = desktopOptions();
        options->multiImageView = c.multiImageView;
        options->preloadSizeRatio = 3;
        WindowUnderTest w(options, false);
        w.window->openFileManager()->openFiles(photoCopies(QStringLiteral("candidates"), c.open), true);
        const QList<SharedVmrImage> all = w.window->openFileManager()->openImages();
        // Checked before mid() is used, as mid() would quietly return a shorter page if a file had
        // failed to open.
        ASSERT_EQ(all.size(), c.open);
        QList<int> got;
        // Takes the page as a slice of the open order, for example mid(8, 1) for the ninth image
        // alone. Adding 1 to the index gives the 1-based positions of the table.
        for (const SharedVmrImage& image : w.window->preloadCandidates(all.mid(c.firstOnPage, c.pageSize)))
            got << all.indexOf(image) + 1;
        EXPECT_EQ(got, c.expected);
        // The load begun by openFiles is waited out before the window goes out of scope at the end
        // of this round.
        EXPECT_TRUE(w.waitForPageLoaded());
    }
}

TEST_F(PageAndChangesTest, PreloadCacheUnloadsDownToHalfItsLimit) {
    StartupOptions* options = desktopOptions();
    options->multiImageView = false;
    options->preloadEnabled = false;
    options->preloadSizeRatio = 9;  // the page and nine following images are kept
    QStringList files;
    const QString folder = scratch() + "/sixty";
    // Names are padded to two digits, 00.jpg to 59.jpg, so sorting by name and opening in list
    // order give the same sequence.
    for (int i = 0; i < 60; ++i) files << smallJpeg(folder, QStringLiteral("%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    // An empty window keeps its page size, so only the opened files bring a page.
    WindowUnderTest w(options, false);
    MainWindow* window = w.window.get();
    window->openFileManager()->openFiles(files, true);
    ASSERT_TRUE(w.waitForPageLoaded(1));
    const QList<SharedVmrImage> all = window->openFileManager()->openImages();
    ASSERT_EQ(all.size(), 60);
    QList<QFuture<void>> loads;
    // Preloading is switched off, so the test loads all sixty itself and knows exactly how many
    // are in memory before the cache is asked to tidy up.
    for (const SharedVmrImage& image : all) loads.append(window->imageLoader()->load(image));
    ASSERT_TRUE(settle([&] { return allFinished(loads); }));
    ASSERT_EQ(window->imageLoader()->loadedImages().size(), 60);

    window->updatePreloadCache(window->openFileManager()->currentPageImages(), false);
    ASSERT_TRUE(settle([&] { return window->imageLoader()->loadedImages().size() == 25; }));
    const QList<SharedVmrImage> loaded = window->imageLoader()->loadedImages();
    // The page holds image 0 and the ratio of 9 protects the nine after it, so indices 0 to 9 must
    // be among the 25 that stay. The other 15 survivors are left open.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(loaded.contains(all[i])) << "protected image " << i;
}

TEST_F(PageAndChangesTest, FullResolutionOffThePageIsUnloadedDownToHalfItsLimit) {
    StartupOptions* options = desktopOptions();
    options->multiImageView = false;
    options->preloadEnabled = false;
    options->preloadSizeRatio = 3;
    QStringList files;
    const QString folder = scratch() + "/fullres";
    for (int i = 0; i < 4; ++i) files << smallJpeg(folder, QStringLiteral("%1.jpg").arg(i), 1600, 1200);
    options->filesToOpen = files;
    WindowUnderTest w(options);
    MainWindow* window = w.window.get();
    const QList<SharedVmrImage> all = window->openFileManager()->openImages();
    ASSERT_EQ(all.size(), 4);
    // The page shows only the first image in single view, so the rest of the open order is off the
    // page.
    const QList<SharedVmrImage> offPage = all.mid(1);
    QList<QFuture<void>> loads;
    for (const SharedVmrImage& image : offPage) loads.append(window->imageLoader()->load(image));
    ASSERT_TRUE(settle([&] { return allFinished(loads); }));
    for (const SharedVmrImage& image : offPage) image->setShouldComputeFullRes(true);
    // Counts the off-page images that hold their full-resolution original at this moment; it is
    // evaluated again on each poll.
    auto fullCount = [&] {
        int n = 0;
        for (const SharedVmrImage& image : offPage) n += image->availableImages().testFlag(FullResOriginal) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(settle([&] { return fullCount() == 3; }));
    // The pool has to be idle before the spies are attached, so that work still running from the
    // loads above does not mix with what the cache does.
    ASSERT_TRUE(settle([&] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));

    // QSignalSpy cannot be copied, so the list holds shared pointers. The spies must exist before
    // updatePreloadCache runs, or an early unload would be missed.
    QList<std::shared_ptr<QSignalSpy>> statuses;
    for (const SharedVmrImage& image : offPage)
        statuses.append(std::make_shared<QSignalSpy>(image.data(), &VmrImage::requestLoadStatusChange));
    window->updatePreloadCache(window->openFileManager()->currentPageImages(), false);
    // Three off the page against a limit of two: unloaded in open order until one is
    // left (the two come back afterwards as plain preloaded previews).
    auto unloadedOnce = [&] {
        QList<bool> seen;
        for (const auto& spy : statuses) {
            bool any = false;
            // Looks through the whole history of an image, not only its last status: an image
            // unloaded and then loaded again would otherwise seem never to have been unloaded.
            for (const QList<QVariant>& args : *spy) any = any || args.first().value<LoadStatus>() == Unloaded;
            seen << any;
        }
        return seen;
    };
    // The result is not asserted here; if two unloads never come, the comparison at the end fails
    // and shows which images were affected.
    settle([&] { return unloadedOnce().count(true) >= 2; });
    settle([] { return false; });  // drain whatever the cache still does
    const QList<bool> unloaded = unloadedOnce();
    // The entries follow offPage, that is the second, third and fourth open image. The last one
    // must never have been unloaded, which the extra draining above gives a chance to show.
    EXPECT_EQ(unloaded, (QList<bool>{true, true, false}));
}

TEST_F(PageAndChangesTest, PendingOpenMakesThePreloadCacheWait) {
    StartupOptions* options = desktopOptions(photoCopies(QStringLiteral("pending"), 3));
    options->preloadEnabled = false;
    WindowUnderTest w(options);
    MainWindow* window = w.window.get();
    // The start-up loads have to be over, so that the count read later can only come from the file
    // opened behind the gate.
    ASSERT_TRUE(settle([&] { return window->imageLoader()->numPendingLoads() == 0; }));
    const QList<SharedVmrImage> all = window->openFileManager()->openImages();
    // Serves as a marker: this image is not on the page, so a cache update that went ahead would
    // give it another status.
    all[1]->setVisibilityStatus(Visible);
    // Every pool thread held at a gate, so the open stays queued while the test looks.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // The pool tasks hold both semaphores by reference, so neither may go out of scope before the
    // tasks have passed the gate.
    QSemaphore started, gate;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            gate.acquire();
        });
    // Returns once each thread has reported in. From here on no pool thread is free and new work
    // can only queue.
    started.acquire(threads);
    window->openFileManager()->openFiles({sourcePhoto("chelsea.jpg")}, false);
    const QFuture<void> opening = window->imageLoader()->load(window->openFileManager()->openImages().last());
    // Delivers the posted step that hands the open to the pool; without it the load might not
    // count as pending yet.
    QCoreApplication::sendPostedEvents();
    const int pending = window->imageLoader()->numPendingLoads();
    window->updatePreloadCache(window->openFileManager()->currentPageImages(), false);
    // Copied before the gate opens, because the status may change once the threads run again.
    const VisibilityStatus afterRequest = all[1]->visibilityStatus();
    // Released before any assertion: a failing ASSERT leaves the test at once, and the blocked
    // tasks would then be left waiting on semaphores that no longer exist.
    gate.release(threads);
    ASSERT_GT(pending, 0);
    // Nothing was reclassified: the request was dropped while the open is pending.
    EXPECT_EQ(afterRequest, Visible);
    // The held-back open is allowed to finish before the window is destroyed.
    ASSERT_TRUE(settle([&] { return opening.isFinished(); }));
}

TEST_F(PageAndChangesTest, PageChangeDuringALoadShowsOnlyTheNewPage) {
    StartupOptions* options = desktopOptions(photoCopies(QStringLiteral("pagechange"), 3));
    options->preloadEnabled = false;
    WindowUnderTest w(options, false);
    MainWindow* window = w.window.get();
    // The first page's display starts (queued from the start-up files) ...
    QCoreApplication::sendPostedEvents(window, QEvent::MetaCall);
    ASSERT_TRUE(window->pageLoading());
    const QList<SharedVmrImage> all = window->openFileManager()->openImages();
    // ... and the user goes to the third image before it has loaded.
    window->openFileManager()->setCurrentFileIndex(2);
    ASSERT_TRUE(w.waitForPageLoaded());
    // The very first announcement already names the third image alone, so the abandoned page was
    // never reported as loaded.
    EXPECT_EQ(w.pageLoaded->first().first().value<QList<SharedVmrImage>>(), QList<SharedVmrImage>{all[2]});
    EXPECT_EQ(all[2]->visibilityStatus(), Shown);
    EXPECT_NE(all[0]->visibilityStatus(), Shown);
    // Loads left over from the abandoned page are waited out first; only then does a count of 1
    // prove that they bring no late second announcement.
    ASSERT_TRUE(settle([&] { return window->imageLoader()->numPendingLoads() == 0; }));
    EXPECT_EQ(w.pageLoaded->count(), 1);
}

TEST_F(PageAndChangesTest, CloseAllDuringAPageLoadDoesNotStallLaterPages) {
    StartupOptions* options = desktopOptions(photoCopies(QStringLiteral("closeall"), 2));
    options->preloadEnabled = false;
    WindowUnderTest w(options, false);
    MainWindow* window = w.window.get();
    // Every pool thread held at a gate, so the page's opens stay queued.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore started, gate;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            gate.acquire();
        });
    // Blocks until all pool threads are held, so that the opens posted below cannot start.
    started.acquire(threads);
    QCoreApplication::sendPostedEvents(window, QEvent::MetaCall);
    ASSERT_TRUE(window->pageLoading());
    QCoreApplication::sendPostedEvents();  // the opens are queued in the pool now
    const int queuedOpens = window->imageLoader()->numPendingLoads();
    // Close All unloads what is still loading: the page's loads end cancelled.
    for (const SharedVmrImage& image : window->openFileManager()->openImages()) window->imageLoader()->unload(image);
    window->openFileManager()->closeAllFiles();
    // The gate opens before the assertion that follows, since leaving the test early would strand
    // tasks that refer to the local semaphores.
    gate.release(threads);
    ASSERT_GT(queuedOpens, 0);
    // Closing everything still ends in a page announcement, one with an empty list. Were the
    // cancelled loads to leave the page marked as loading, this wait would fail.
    ASSERT_TRUE(w.waitForPageLoaded());
    EXPECT_TRUE(w.pageLoaded->last().first().value<QList<SharedVmrImage>>().isEmpty());
    EXPECT_FALSE(window->pageLoading());

    window->openFileManager()->openFiles({sourcePhoto("chelsea.jpg")}, true);
    // The count includes the empty page announced after closing, so the reopened photo brings the
    // second signal.
    ASSERT_TRUE(w.waitForPageLoaded(2));
    const SharedVmrImage reopened = window->openFileManager()->currentImage();
    EXPECT_EQ(w.pageLoaded->last().first().value<QList<SharedVmrImage>>(), QList<SharedVmrImage>{reopened});
    EXPECT_EQ(reopened->visibilityStatus(), Shown);
}

TEST_F(PageAndChangesTest, ProgressLabelCountsTheFilesBeingSaved) {
    WindowUnderTest w(desktopOptions(), false);
    MainWindow* window = w.window.get();
    QProgressDialog dialog;
    // With auto reset a QProgressDialog goes back to its start as soon as it reaches the maximum,
    // and value() could not be read as 10 at the end.
    dialog.setAutoReset(false);
    dialog.setMaximum(10);
    window->setSaveProgressDialog(&dialog);
    // The counter holds the files still outstanding, whereas the dialog shows those done: 10 minus
    // 3 gives 7, and at 0 the dialog stands at its maximum.
    window->saveProgressCount().storeRelease(3);
    window->updateSaveProgress();
    EXPECT_EQ(window->form()->progressLabel->text(), QStringLiteral("Saving: 3"));
    EXPECT_EQ(dialog.value(), 7);
    window->saveProgressCount().storeRelease(0);
    window->updateSaveProgress();
    EXPECT_TRUE(window->form()->progressLabel->text().isEmpty());
    EXPECT_EQ(dialog.value(), 10);
    // The dialog is a local and is destroyed before the window, so the window must let go of the
    // pointer first.
    window->setSaveProgressDialog(nullptr);
}

TEST_F(PageAndChangesTest, HomePictureLanguageGoesByCountry) {
    // The country decides, not the language spoken there: Austria and Switzerland get English
    // rather than German, and Mexico gets English rather than Spanish.
    const QPair<QLocale::Country, const char*> cases[] = {
        {QLocale::Germany, "de"}, {QLocale::Austria, "en"}, {QLocale::France, "fr"},
        {QLocale::Spain, "es"},   {QLocale::Mexico, "en"},  {QLocale::Switzerland, "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(MainWindow::homeScreenLanguageFor(c.first), QLatin1String(c.second));
    // Every language the rule can give has its picture.
    for (const char* language : {"de", "en", "fr", "es"})
        EXPECT_FALSE(QPixmap(QStringLiteral(":/Style/Images/drop-image_%1.png").arg(QLatin1String(language))).isNull());
}

TEST_F(PageAndChangesTest, FloatingStrengthReturnsToTheNeutralValue) {
    WindowUnderTest w(desktopOptions({sourcePhoto("rocket.jpg")}));
    MainWindow* window = w.window.get();
    const SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));
    window->on_uberChanged(150, false);
    EXPECT_EQ(image->uberParams()->value, 150);
    // The strength panel's reset and the floating panel's double-click agree on 100.
    emit window->form()->strengthWidget->strengthReset();
    EXPECT_EQ(image->uberParams()->value, 100);
    EXPECT_EQ(window->form()->strengthWidget->value(), 100);

    // A double-click on the floating panel's slider returns to 100 too, never to 0
    // (which would take away every correction).
    window->on_uberChanged(160, false);
    ASSERT_EQ(window->floatingWidget()->uberStrength()->value(), 160);
    QSlider* slider = window->floatingWidget()->uberStrength()->slider();
    // The second click of a double-click as the window system delivers it.
    const QPoint at(4, slider->height() / 2);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        // The last but one argument is the set of buttons held after the event, so it is empty for
        // the release while the button that caused the event remains the left one.
        QMouseEvent event(type, at, slider->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        // Marks the event as coming from the window system, so that code asking spontaneous()
        // treats it like real input. The flag is not publicly settable, hence the helper from
        // QtTest.
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(slider, &event);
    }
    QCoreApplication::sendPostedEvents();  // the strength control reports queued
    EXPECT_EQ(image->uberParams()->value, 100);
    EXPECT_EQ(window->floatingWidget()->uberStrength()->value(), 100);
}


TEST_F(PageAndChangesTest, ActivatedPresetBecomesTheLatestUntilItsGroupGoes) {
    WindowUnderTest w(desktopOptions({sourcePhoto("rocket.jpg")}));
    MainWindow* window = w.window.get();
    const SharedVmrImage image = window->openFileManager()->currentImage();
    ASSERT_TRUE(settle([&] { return window->undoGroup()->activeStack() == image->undoStack(); }));
    PresetManager* presets = window->presetManager();
    ASSERT_GE(presets->presetGroups().size(), 2);
    PresetGroup* group = presets->presetGroups().at(1);
    ASSERT_GT(group->count(), 0);
    // This shared pointer keeps the preset alive for the whole test, even after its group has been
    // removed.
    const QSharedPointer<Preset> chosen = group->presets().first();
    emit window->form()->presetCarousel->requestActivatePreset(chosen);
    ASSERT_TRUE(settle([&] { return window->latestPersistentPreset() == chosen; }));
    EXPECT_TRUE(image->preset()->params()->equals(*chosen->params()));
    // The carousel has to show the very object the image holds, not merely one with equal
    // parameters.
    EXPECT_EQ(window->form()->presetCarousel->currentPreset(), image->preset());
    // Another group going leaves it; its own group going clears it.
    presets->removeGroup(presets->presetGroups().at(2));
    EXPECT_EQ(window->latestPersistentPreset(), chosen);
    // The test still holds `chosen`, so the latest preset becoming null is due to the group's
    // removal and not to the preset having been destroyed.
    presets->removeGroup(group);
    EXPECT_FALSE(window->latestPersistentPreset());
}

#include "page_and_changes_test.moc"

TEST_F(PageAndChangesTest, FaceOverlaysFollowTheFaceStateAndEveryNewPage) {
    StartupOptions* options = desktopOptions(photoCopies(QStringLiteral("faceoverlays"), 2));
    options->preloadEnabled = false;
    WindowUnderTest w(options);
    MainWindow* window = w.window.get();
    Ui::MainWindow* ui = window->form();
    AppStateManager* state = AppStateManager::instance();
    // Control points on every cell, detection boxes on the current one only.
    auto overlaysMatch = [&](bool points, bool detected) {
        // Asked for on each call, because switching the view changes the cells and the current
        // item.
        const QList<ImageArea*> areas = ui->pageGridView->imageAreas();
        ImageArea* current = ui->pageGridView->currentItem()->imageArea();
        // An empty grid counts as a mismatch; otherwise the loop would have nothing to check and
        // would report success.
        bool match = !areas.isEmpty();
        for (ImageArea* area : areas) {
            match = match && area->sfbFacesLayersWanted() == points;
            // With detection on in the six-up view, one cell must want the boxes and the other
            // five must not.
            match = match && area->fdFacesLayersWanted() == (detected && area == current);
        }
        return match;
    };
    struct Case {
        const char* what;
        bool points, detected;
    };
    const Case cases[] = {{"control points", true, false},
                          {"detection", false, true},
                          {"both", true, true},
                          {"neither", false, false}};
    // The state object is reached through instance() and is not owned by this test; ending with
    // "neither" leaves both kinds of overlay switched off in it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state->setFaceState(c.points, c.detected);
        // Checked before any page change, so the state change alone must reach the cells already
        // on display.
        EXPECT_TRUE(overlaysMatch(c.points, c.detected));
        // A new page lays its cells' overlays again.
        const int loaded = w.pageLoaded->count();
        ui->nUpViewButton->click();
        ASSERT_TRUE(w.waitForPageLoaded(loaded + 1));
        // Only two files are open, yet the grid has six areas, so the overlay rule is checked on
        // cells without a photo too.
        EXPECT_EQ(ui->pageGridView->imageAreas().size(), 6);
        EXPECT_TRUE(overlaysMatch(c.points, c.detected));
        // Going back to the single view checks the overlays on one more new page and lets the next
        // case start from the same view.
        ui->singleViewButton->click();
        ASSERT_TRUE(w.waitForPageLoaded(loaded + 2));
        EXPECT_TRUE(overlaysMatch(c.points, c.detected));
    }
}
