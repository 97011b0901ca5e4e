// The RAW editor window over the real loader, platform and RAW library: DNGs mosaiced
// from real photos are developed on copies, one page at a time, and handed back on Open.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "GuiTestSupport.h"
#include "documents/ImageLoader.h"
#include "environment/environment.h"
#include "fixtures.h"
#include "model/QVMRParams.h"
#include "panels/RAWWidget.h"
#include "panels/RawEditorWindow.h"
#include "views/FilmStripWidget.h"
#include "views/OpenFileManager.h"
#include "views/PageGridView.h"
#include "vmplat/imageio/RawEngine.h"
#include "vm_scratch.h"

namespace {

// An unset variable becomes an empty string, so a path built from it starts at the root and the
// test fails on a missing file, not on a null pointer.
QString fromEnv(const char* name) {
    const char* value = std::getenv(name);
    return QString::fromUtf8(value ? value : "");
}

// Runs the event loop until the condition holds or 30 seconds pass, and returns false only on a
// timeout. Because events are processed while it waits, signals queued from pool threads still
// reach their receivers.
bool settle(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 30000);
}

// Makes a separate record, so a test can change fields without touching the one an image still
// holds. The pointer is dereferenced, so it must not be null.
QSharedPointer<VMRRAWParams> copyOf(const QSharedPointer<VMRRAWParams>& r) {
    return QSharedPointer<VMRRAWParams>::create(*r);
}

// Every field of the record, editor flag included (tint and temperature whatever the code).
void expectSameRecord(const VMRRAWParams& a, const VMRRAWParams& b) {
    EXPECT_EQ(a.adjustmentsEnabled, b.adjustmentsEnabled);
    EXPECT_EQ(a.lensCorrectionEnabled, b.lensCorrectionEnabled);
    EXPECT_EQ(a.exposureEnabled, b.exposureEnabled);
    // Only exposure, a float, and fillLight, a double, are compared with rounding tolerance; the
    // other fields must match exactly.
    EXPECT_FLOAT_EQ(a.exposure, b.exposure);
    EXPECT_EQ(a.highlightsEnabled, b.highlightsEnabled);
    EXPECT_EQ(a.highlights, b.highlights);
    EXPECT_EQ(a.fillLightEnabled, b.fillLightEnabled);
    EXPECT_DOUBLE_EQ(a.fillLight, b.fillLight);
    EXPECT_EQ(a.whiteBalanceEnabled, b.whiteBalanceEnabled);
    EXPECT_EQ(a.whiteBalanceMode, b.whiteBalanceMode);
    EXPECT_EQ(a.tint, b.tint);
    EXPECT_EQ(a.temperature, b.temperature);
    EXPECT_EQ(a.sharpenAmount, b.sharpenAmount);
    EXPECT_EQ(a.previewForFinal, b.previewForFinal);
}

// Shares one loaded RAW library across the suite, while each test gets cleared settings, its own
// folder of DNGs and its own window. A usual test calls sources(), then open(), then edits through
// the panel and waits with editAndWait() or settle().
class RawEditorWindowTest : public ::testing::Test {
public:
    // Loads the library once for the whole suite and publishes its handle through Environment. A
    // null handle is not reported here; SetUp fails each test on it.
    static void SetUpTestSuite() {
        Environment::setPluginFolder(fromEnv("VM_PLUGIN_DIR"));
        const std::string folder = fromEnv("VM_PLUGIN_DIR").toStdString();
        module_ = vmplat::imageio::loadRawSdk(folder + "/roviksdk.so",
                                              vmplat::imageio::utf8ToWide(folder + "/supportfiles"),
                                              vmplat::imageio::utf8ToWide(vmScratchDir()));
        Environment::setRawSdkHandle(module_);
    }
    static void TearDownTestSuite() {
        // The shared handle is cleared before the unload, so Environment never holds one to a
        // library that is gone.
        Environment::setRawSdkHandle(nullptr);
        vmplat::imageio::unloadRawSdk(module_);
        module_ = nullptr;
    }

protected:
    // Settings go first, so nothing stored by an earlier test affects this window. When an
    // assertion fails here the test body is skipped but TearDown still runs, which is harmless as
    // no window exists yet.
    void SetUp() override {
        guitest::clearSettings();
        ASSERT_TRUE(module_) << "the RAW library of the plug-in folder";
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override { dispose(); }

    // As the main window does: closed, its copies unloaded, then deleted.
    void dispose() {
        // Tests that open a window per loop pass call this themselves, so TearDown may find
        // nothing left to do.
        if (!window) return;
        window->close();
        // Polled with the event loop running, not blocked on, so work that has to come back to
        // this thread can finish.
        EXPECT_TRUE(settle([&] { return window->unloaded().isFinished(); }));
        // As the program does before it ends: the pool drained before the documents go.
        QThreadPool::globalInstance()->waitForDone();
        window.reset();
        // The images are released with deleteLater, which only posts an event. Sending those
        // events here destroys them now instead of at some later return to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Drained a second time, so that anything the deletions put on the pool is over before the
        // next window opens or the library is unloaded.
        QThreadPool::globalInstance()->waitForDone();
    }

    // A DNG of one of the project's photos, under a name of its own.
    QString dng(int i) {
        // Even numbers take the first photo and odd ones the second. The last argument of
        // writePhotoDng grows with the number, 0.4 for 0 and 0.9 for 5, so files made from the
        // same photo still differ.
        static const char* const photos[] = {"rocket.jpg", "chelsea.jpg"};
        const QString photo = fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/" + photos[i % 2];
        const QString path = dir_.filePath(QStringLiteral("shot%1.dng").arg(i));
        // Each file is written once per test; loops that ask for the same sources again reuse it.
        // EXPECT is used because ASSERT cannot appear in a function that returns a value.
        if (!QFile::exists(path)) {
            EXPECT_FALSE(fixtures::writePhotoDng(path.toStdString(), photo.toStdString(), 320, 0.4 + 0.1 * i).empty());
        }
        return path;
    }
    // Each call makes new image objects, even over files that exist already, so loop passes share
    // no image state. The deleteLater deleter is what dispose() has to flush.
    QList<SharedVmrImage> sources(int n) {
        QList<SharedVmrImage> list;
        for (int i = 0; i < n; ++i) list << SharedVmrImage(new VmrImage(dng(i)), &QObject::deleteLater);
        return list;
    }
    // Opens the window on the sources and waits until the copy of `current` is editable.
    void open(const QList<SharedVmrImage>& images, const SharedVmrImage& current) {
        window = std::make_unique<RawEditorWindow>();
        window->openImages(images, current);
        window->show();
        // changes() maps each source to its copy, and it is the copy that becomes current. A null
        // `current` stands for the first image; any other value must be in the list, or the lookup
        // gives a null copy that waitForCurrent would dereference.
        ASSERT_TRUE(waitForCurrent(window->changes().value(current ? current : images.first())));
    }
    // Being current, being shown and being loaded are three separate states that do not arrive
    // together, so all of them are awaited. A page can even be shown while nothing is current.
    bool waitForCurrent(const SharedVmrImage& copy) {
        return settle([&] {
            return window->currentImage() == copy && window->shownImage() == copy && copy->loadStatus() == Loaded;
        });
    }
    // The index counts in the file manager's list, which holds the copies, not the sources.
    bool select(int index) {
        window->openFileManager()->setCurrentFileIndex(index);
        return waitForCurrent(window->openFileManager()->openImages().value(index));
    }
    // Waits for the copy's next rendering after a change.
    // A RAW change develops the copy again: its renderings go, and it loads anew.
    bool editAndWait(const SharedVmrImage& copy, const std::function<void()>& edit) {
        // The spy is in place before the edit, so a quick reload is not missed. Asking for
        // loadStatus() instead could succeed at once on the Loaded left from before the edit.
        QSignalSpy status(copy.data(), &VmrImage::requestLoadStatusChange);
        edit();
        return settle([&] {
            // The whole history is searched because Loaded need not be the latest status emitted.
            for (const QList<QVariant>& emitted : status)
                if (emitted.first().value<LoadStatus>() == Loaded) return true;
            return false;
        });
    }
    RAWWidget* panel() { return window->form()->RawWidget; }
    template <class T>
    T* control(const char* name) {
        // Finds a control by its object name and gives null when the name or the type does not
        // match.
        return panel()->findChild<T*>(QString::fromLatin1(name));
    }
    // Goes through the spin box, so the edit takes the same path as a user's. Setting the value it
    // already shows emits nothing, and editAndWait would then run into its timeout.
    void setExposure(double ev) { static_cast<QDoubleSpinBox*>(control<QDoubleSpinBox>("RawExposureDoubleSpinBox"))->setValue(ev); }
    // Key tests need this first: shortcuts and focus work only in the active window.
    bool activate() {
        QApplication::setActiveWindow(window.get());
        return QTest::qWaitForWindowActive(window.get());
    }

    static void* module_;
    // Declared before the window and so destroyed after it: the files outlast whatever may still
    // read them.
    QTemporaryDir dir_;
    std::unique_ptr<RawEditorWindow> window;
};

void* RawEditorWindowTest::module_ = nullptr;

// Sync depends on there being a later image. Of three, index 1 still has one after it and index 2
// has none, and the action and both buttons must agree in each case.
TEST_F(RawEditorWindowTest, SyncIsEnabledWhileAnImageFollows) {
    const QList<SharedVmrImage> images = sources(3);
    open(images, images[1]);
    const RawEditorWindow::Form* f = window->form();
    EXPECT_EQ(window->openFileManager()->currentIndex(), 1);
    EXPECT_TRUE(f->actionSync->isEnabled());
    EXPECT_TRUE(f->syncTopButton->isEnabled());
    EXPECT_TRUE(f->syncButton->isEnabled());
    ASSERT_TRUE(select(2));
    EXPECT_FALSE(f->actionSync->isEnabled());
    EXPECT_FALSE(f->syncTopButton->isEnabled());
    EXPECT_FALSE(f->syncButton->isEnabled());
    EXPECT_EQ(f->syncTopButton->text(), "Synchronize");
    EXPECT_EQ(f->syncButton->text(), "Sync Settings");
    // The developed DNG is a RAW development: the panel names the camera.
    EXPECT_TRUE(panel()->isSupported());
    EXPECT_EQ(panel()->findChild<QLabel*>("RawCameraLabel")->text(), "Corvanta Raw One");
    guitest::grabToBuildTree(window.get(), "raw_editor_window.png");
}

TEST_F(RawEditorWindowTest, ACurrentImageOutsideTheListLeavesNothingCurrent) {
    const QList<SharedVmrImage> images = sources(2);
    // Number 5 gives a file that sources(2) does not contain, as that list only makes shot0 and
    // shot1.
    const SharedVmrImage stranger(new VmrImage(dng(5)), &QObject::deleteLater);
    window = std::make_unique<RawEditorWindow>();
    window->openImages(images, stranger);
    window->show();
    const SharedVmrImage first = window->changes().value(images[0]);
    // open() would time out here because it waits for a current image; only the shown page can be
    // awaited.
    ASSERT_TRUE(settle([&] { return window->shownImage() == first; }));
    EXPECT_EQ(window->openFileManager()->currentIndex(), -1);
    EXPECT_FALSE(window->currentImage());
    EXPECT_FALSE(window->form()->actionSync->isEnabled());
    EXPECT_FALSE(window->form()->syncButton->isEnabled());
    // Nothing current: an edit goes nowhere.
    setExposure(1.0);
    // The first copy is on screen but not current, so the edit must not land on it just because it
    // is visible.
    EXPECT_FLOAT_EQ(first->rawParams()->exposure, 0.f);
}

// Each way of leaving must emit closed exactly once. The first three hand back an empty map, while
// Open hands back all three pairs.
TEST_F(RawEditorWindowTest, OnlyOpenHandsTheCopiesBack) {
    enum Way { CancelButton, EscapeKey, CloseButton, OpenButton };
    const struct {
        const char* label;
        Way way;
        int entries;
    } cases[] = {{"Cancel", CancelButton, 0}, {"Escape", EscapeKey, 0}, {"close", CloseButton, 0}, {"Open", OpenButton, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QList<SharedVmrImage> images = sources(3);
        open(images, images[0]);
        QSignalSpy closed(window.get(), &RawEditorWindow::closed);
        switch (c.way) {
        case CancelButton:
            window->form()->cancelButton->click();
            break;
        case EscapeKey:
            // The Escape key only reaches the window's shortcuts while the window is active.
            ASSERT_TRUE(activate());
            QTest::keyClick(window.get(), Qt::Key_Escape);
            break;
        case CloseButton:
            window->close();
            break;
        case OpenButton:
            window->form()->openButton->click();
            break;
        }
        // Checked without waiting, so closed has to be emitted within the click, key press or
        // close() call itself.
        ASSERT_EQ(closed.count(), 1);
        EXPECT_FALSE(window->isVisible());
        const auto changes = closed.first().first().value<QMap<SharedVmrImage, SharedVmrImage>>();
        EXPECT_EQ(changes.size(), c.entries);
        if (c.entries) {
            // The images never looked at are there too, each with its own copy.
            for (const SharedVmrImage& source : images) {
                // An assertion and not an expectation, since a missing key would give a null image
                // that the next line dereferences.
                ASSERT_TRUE(changes.contains(source));
                EXPECT_EQ(changes.value(source)->filePath(), source->filePath());
                // Same file but a different object: the caller gets the copy, never its own source
                // back.
                EXPECT_NE(changes.value(source), source);
            }
        }
        // Ends this pass completely, so the next one opens its window with no unloading or pool
        // work left over.
        dispose();
    }
}

TEST_F(RawEditorWindowTest, AnExposureEditIsOneStateOfTheCopyAlone) {
    const QList<SharedVmrImage> images = sources(2);
    open(images, images[0]);
    const SharedVmrImage copy = window->changes().value(images[0]);
    // The flag is already set on the copy before any edit, while the source still lacks it at the
    // end, so opening the window is what makes them differ.
    ASSERT_TRUE(copy->rawParams()->previewForFinal);
    QSignalSpy copyStates(copy.data(), &VmrImage::requestStateChange);
    QSignalSpy sourceStates(images[0].data(), &VmrImage::requestStateChange);
    ASSERT_TRUE(editAndWait(copy, [&] { setExposure(1.0); }));
    // The reload that follows the edit must not count as a second state change, as each one is a
    // step of its own.
    EXPECT_EQ(copyStates.count(), 1);
    // The second signal argument is a set of flags, so the RAW bit is tested instead of comparing
    // the whole value.
    EXPECT_TRUE(copyStates.first().at(1).value<StateProperties>() & RAW);
    EXPECT_FLOAT_EQ(copy->rawParams()->exposure, 1.f);
    EXPECT_TRUE(copy->rawParams()->previewForFinal);
    // The source stays untouched in signals and in values, which shows that the copy does not
    // share its parameter record.
    EXPECT_EQ(sourceStates.count(), 0);
    EXPECT_FLOAT_EQ(images[0]->rawParams()->exposure, 0.f);
    EXPECT_FALSE(images[0]->rawParams()->previewForFinal);
    // The panel follows the copy's state.
    EXPECT_EQ(control<QAbstractSpinBox>("RawExposureDoubleSpinBox")->text(), "1.00");
}

TEST_F(RawEditorWindowTest, AnExposureStepBrightensTheDevelopment) {
    const QList<SharedVmrImage> images = sources(1);
    open(images, images[0]);
    const SharedVmrImage copy = window->changes().value(images[0]);
    // The mean of every sample of the uncorrected preview: the RAW development alone.
    auto meanOf = [&] {
        QImage shown;
        // A failed fetch gives -1, which the check for a positive mean below turns into a test
        // failure.
        if (copy->platform()->image(shown, true, false) != 0) return -1.0;
        const QImage rgb = shown.convertToFormat(QImage::Format_RGB888);
        double sum = 0;
        // Rows may be padded at the end, so each is read through its own scan line and only for
        // width times 3 bytes.
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width() * 3; ++x) sum += rgb.constScanLine(y)[x];
        return sum / (rgb.width() * rgb.height() * 3.0);
    };
    const double before = meanOf();
    ASSERT_GT(before, 0);
    guitest::grabToBuildTree(window.get(), "raw_editor_before_exposure.png");
    ASSERT_TRUE(editAndWait(copy, [&] { setExposure(1.0); }));
    const double after = meanOf();
    // One stop doubles the linear light, so the mean should move well beyond rounding noise; 15 of
    // 255 levels is the least accepted.
    EXPECT_GT(after, before + 15) << before << " -> " << after;
    guitest::grabToBuildTree(window.get(), "raw_editor_exposure_plus_one.png");
}

TEST_F(RawEditorWindowTest, CopyThenPasteGivesEveryField) {
    const QList<SharedVmrImage> images = sources(2);
    open(images, images[0]);
    QAction* paste = window->form()->actionPasteSettings;
    // Paste stays off until something has been copied in this window.
    EXPECT_FALSE(paste->isEnabled());
    const SharedVmrImage first = window->changes().value(images[0]);
    // The edits go into a separate record that is handed over whole, so the image sees them as one
    // change.
    auto edited = copyOf(first->rawParams());
    edited->exposure = -0.5f;
    edited->highlights = 40;
    edited->fillLight = 0.8;
    edited->fillLightEnabled = 0;
    // With this mode the combo shows its custom entry after the paste, and the temperature box
    // keeps the 4100 given here.
    edited->whiteBalanceMode = 129;
    edited->tint = 25;
    edited->temperature = 4100;
    edited->lensCorrectionEnabled = 0;
    ASSERT_TRUE(editAndWait(first, [&] { first->setCorrectionParamsRaw(edited); }));
    // Copy reads the image that is current now; paste later writes to whichever is current then,
    // so the selection has to move in between.
    window->form()->actionCopySettings->trigger();
    EXPECT_TRUE(paste->isEnabled());
    ASSERT_TRUE(select(1));
    const SharedVmrImage second = window->changes().value(images[1]);
    ASSERT_TRUE(editAndWait(second, [&] { paste->trigger(); }));
    expectSameRecord(*second->rawParams(), *first->rawParams());
    EXPECT_EQ(control<QComboBox>("RawWBComboBox")->currentIndex(), RAWWidget::kCustomIndex);
    EXPECT_EQ(control<QSpinBox>("RawTempSpinBox")->value(), 4100);
}

// Sync goes forward only. From image 0 of four it reaches 1, 2 and 3; from image 2 it reaches 3
// alone, and images 0 and 1 keep their exposure.
TEST_F(RawEditorWindowTest, SyncReachesOnlyTheImagesThatFollow) {
    const struct {
        int current;
        QList<int> changed;
    } cases[] = {{0, {1, 2, 3}}, {2, {3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        const QList<SharedVmrImage> images = sources(4);
        open(images, images[c.current]);
        const SharedVmrImage current = window->changes().value(images[c.current]);
        ASSERT_TRUE(editAndWait(current, [&] { setExposure(0.7); }));
        window->form()->actionSync->trigger();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // The edited image counts as changed too. With current 2 the expected values are 0, 0,
            // 0.7 and 0.7. They are read right after the trigger, so sync must set the records at
            // once, on pages never looked at as well.
            const float expected = c.changed.contains(i) || i == c.current ? 0.7f : 0.f;
            EXPECT_FLOAT_EQ(window->changes().value(images[i])->rawParams()->exposure, expected);
        }
        dispose();
    }
}

TEST_F(RawEditorWindowTest, TabHidesAndShowsBothSidePanels) {
    const QList<SharedVmrImage> images = sources(1);
    open(images, images[0]);
    ASSERT_TRUE(activate());
    const RawEditorWindow::Form* f = window->form();
    // Tab switches between two states, so the starting one is asserted; from a hidden start the
    // checks below would all be reversed.
    ASSERT_TRUE(f->rightToolBar->isVisible());
    ASSERT_TRUE(f->filmStripWidget->isToggleChecked());
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_FALSE(f->rightToolBar->isVisible());
    EXPECT_FALSE(f->filmStripWidget->isToggleChecked());
    // The arrow points left while the bar is hidden and right while it shows, so it follows
    // visibility and not the button's checked state.
    EXPECT_EQ(f->rightToolBarToggle->arrowType(), Qt::LeftArrow);
    EXPECT_TRUE(f->rightToolBarToggle->isChecked());  // the toggle keeps its own state
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_TRUE(f->rightToolBar->isVisible());
    EXPECT_TRUE(f->filmStripWidget->isToggleChecked());
    EXPECT_EQ(f->rightToolBarToggle->arrowType(), Qt::RightArrow);
}

// A Qt message handler is a plain function and cannot capture, so it reaches the test's list
// through this pointer. While it is null, messages are dropped.
QStringList* g_messages = nullptr;
void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (g_messages) g_messages->append(text);
}

TEST_F(RawEditorWindowTest, ASecondConnectionReplacesTheFirst) {
    const QList<SharedVmrImage> images = sources(1);
    open(images, images[0]);
    ASSERT_EQ(window->currentImageConnectionCount(), 2);
    QStringList messages;
    // The pointer is set before the handler goes in and cleared after the old one is back, so the
    // handler never writes to a list that is gone.
    g_messages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    window->connectCurrentImage();
    qInstallMessageHandler(previous);
    g_messages = nullptr;
    EXPECT_TRUE(messages.contains("RawEditorWindow::connectCurrentImage : Already connected")) << messages.join('|').toStdString();
    EXPECT_EQ(window->currentImageConnectionCount(), 2);
    // One state change, one update of the panel: nothing is connected twice.
    const SharedVmrImage copy = window->currentImage();
    auto edited = copyOf(copy->rawParams());
    edited->exposure = 2.0f;
    int updates = 0;
    QObject::connect(copy.data(), &VmrImage::requestStateChange, window.get(), [&] { ++updates; });
    // Set directly on the image, not through the panel, so the spin box can only show 2.00 if the
    // state signal updated it. Both results are read without waiting, as the update happens within
    // this call.
    copy->setCorrectionParamsRaw(edited);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(control<QAbstractSpinBox>("RawExposureDoubleSpinBox")->text(), "2.00");
}

TEST_F(RawEditorWindowTest, HoldingRightShowsThePagesInOrderAndUnloadsTheOnesBefore) {
    const QList<SharedVmrImage> images = sources(4);
    open(images, images[0]);
    ASSERT_TRUE(activate());
    QList<SharedVmrImage> copies = window->openFileManager()->openImages();
    QList<int> shownOrder;
    // Connected after open(), so the first page's own showing is not recorded and the expected
    // order starts at 1. The index is captured by value, as the loop variable is gone when the
    // signals arrive.
    for (int i = 0; i < copies.size(); ++i)
        QObject::connect(copies[i].data(), &VmrImage::requestVisibilityStatusChange, window.get(),
                         [&shownOrder, i](VisibilityStatus s) {
                             if (s == Shown) shownOrder << i;
                         });
    window->form()->pageGridView->setFocus();
    OpenFileManager* files = window->openFileManager();
    // Auto-repeated presses: each one once the previous selection took effect, well
    // before the pages behind it have loaded.
    for (int target = 1; target <= 3; ++target) {
        // Pressed with no release in between, as when the key is held down.
        QTest::keyPress(window->form()->pageGridView, Qt::Key_Right, Qt::NoModifier);
        ASSERT_TRUE(settle([&] { return files->currentIndex() == target; }));
    }
    // Only the last page is waited for until it has loaded; those passed on the way may be left
    // before they finish.
    ASSERT_TRUE(waitForCurrent(copies[3]));
    EXPECT_EQ(shownOrder, (QList<int>{1, 2, 3}));
    // Unloading runs on the pool too; each one shown before has been queued at once.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(settle([&] { return copies[i]->loadStatus() == Unloaded; })) << copies[i]->loadStatus();
    }
    // Unloading the earlier pages must not disturb the one on screen.
    EXPECT_EQ(window->shownImage(), copies[3]);
}

TEST_F(RawEditorWindowTest, APresetWhiteBalanceShowsWhatTheRawLibraryReported) {
    const QList<SharedVmrImage> images = sources(1);
    open(images, images[0]);
    const SharedVmrImage copy = window->currentImage();
    auto* combo = control<QComboBox>("RawWBComboBox");
    ASSERT_TRUE(editAndWait(copy, [&] { combo->setCurrentIndex(3); }));  // Sunny
    ASSERT_TRUE(settle([&] { return copy->rawParams()->whiteBalanceMode == 3; }));
    const QSharedPointer<VMRRAWParams> record = copy->rawParams();
    // Values no white balance would have, so an output the library left unwritten shows up as a
    // mismatch.
    int tint = -999, temperature = -999;
    ASSERT_EQ(copy->platform()->rawWhiteBalance(&tint, &temperature), 0);
    EXPECT_EQ(record->tint, tint);
    EXPECT_EQ(record->temperature, temperature);
    EXPECT_GE(temperature, 2000);
    EXPECT_EQ(combo->currentIndex(), 3);
    EXPECT_EQ(control<QSpinBox>("RawTempSpinBox")->value(), record->temperature);
    EXPECT_EQ(control<QSpinBox>("RawTintSpinBox")->value(), record->tint);
}

// Mean red over mean blue of a rendering: how warm it came out.
double redOverBlue(const QImage& picture) {
    // A fixed format makes the channel reads independent of how the rendering was stored. Both
    // sums run over the same pixels, so their ratio equals the ratio of the means.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    double red = 0, blue = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            red += qRed(rgb.pixel(x, y));
            blue += qBlue(rgb.pixel(x, y));
        }
    // The lower bound keeps a picture without any blue from dividing by zero.
    return red / std::max(1.0, blue);
}

TEST_F(RawEditorWindowTest, EachWhiteBalanceCodeDevelopsItsOwnLightAndShowsItsPair) {
    const QList<SharedVmrImage> images = sources(1);
    open(images, images[0]);
    const SharedVmrImage copy = window->currentImage();
    auto* combo = control<QComboBox>("RawWBComboBox");
    auto* enabled = control<QCheckBox>("RawWBCheckBox");
    ASSERT_TRUE(combo && enabled);
    // The switch alone changes no development ("As Shot" either way).
    enabled->setChecked(true);
    ASSERT_TRUE(copy->rawParams()->whiteBalanceEnabled);
    struct Developed {
        int code;
        int tint, temperature;
        double warmth;
    };
    QList<Developed> developed;
    // "As Shot" last: it is the combo's item at the start.
    for (int code : {1, 2, 3, 4, 5, 6, 0}) {
        SCOPED_TRACE(code);
        // Each step must really change the index: choosing the current item emits nothing, so no
        // reload would come and the wait would time out.
        ASSERT_TRUE(editAndWait(copy, [&] { combo->setCurrentIndex(code); }));
        ASSERT_TRUE(settle([&] { return copy->rawParams()->whiteBalanceMode == code; }));
        const QSharedPointer<VMRRAWParams> record = copy->rawParams();
        int tint = -999, temperature = -999;
        ASSERT_EQ(copy->platform()->rawWhiteBalance(&tint, &temperature), 0);
        EXPECT_EQ(record->tint, tint);
        EXPECT_EQ(record->temperature, temperature);
        // For codes 0 to 6 the combo's index and the stored mode are the same number.
        EXPECT_EQ(combo->currentIndex(), code);
        EXPECT_EQ(control<QSpinBox>("RawTempSpinBox")->value(), temperature);
        EXPECT_EQ(control<QSpinBox>("RawTintSpinBox")->value(), tint);
        const QImage rendering = copy->image(LowResCorrected);
        ASSERT_FALSE(rendering.isNull());
        developed << Developed{code, tint, temperature, redOverBlue(rendering)};
    }
    // Compares each pair once: seven developments give 21 pairs. The reported numbers and the
    // rendered picture must both differ, so a code that changed only the display would fail.
    for (int i = 0; i < developed.size(); ++i)
        for (int j = i + 1; j < developed.size(); ++j) {
            const Developed& a = developed[i];
            const Developed& b = developed[j];
            SCOPED_TRACE(QStringLiteral("codes %1 and %2").arg(a.code).arg(b.code).toStdString());
            EXPECT_TRUE(a.tint != b.tint || a.temperature != b.temperature);
            EXPECT_GT(std::abs(a.warmth - b.warmth), 0.004) << a.warmth << " " << b.warmth;
        }
    // Incandescent, fluorescent, sunny, cloudy and shady are ever bluer lights: the
    // development that undoes them comes out ever warmer.
    for (int i = 1; i < 5; ++i) {
        // Entries 0 to 4 hold codes 1 to 5 in the order they were developed, giving four
        // neighbouring comparisons. Codes 6 and 0, stored last, have no place in this order and
        // stay out.
        EXPECT_GT(developed[i].temperature, developed[i - 1].temperature);
        EXPECT_GT(developed[i].warmth, developed[i - 1].warmth);
    }
}

TEST_F(RawEditorWindowTest, AJpegIsNotARawDevelopment) {
    const QString jpeg = fromEnv("VM_SOURCE_DIR") + "/platform/core/tests/data/chelsea.jpg";
    // A plain photo still opens, gets a copy and loads like a DNG; only the panel treats it
    // differently.
    const QList<SharedVmrImage> images = {SharedVmrImage(new VmrImage(jpeg), &QObject::deleteLater)};
    open(images, images[0]);
    EXPECT_FALSE(panel()->isSupported());
    EXPECT_TRUE(panel()->findChild<QLabel*>("RawNotSupportedLabel")->isVisible());
    // Visibility is a fair check here because open() has shown the window; in a hidden window
    // every child would count as invisible.
    EXPECT_FALSE(panel()->findChild<QPushButton*>("resetRawButton")->isVisible());
    guitest::grabToBuildTree(window.get(), "raw_editor_jpeg.png");
}

}  // namespace
