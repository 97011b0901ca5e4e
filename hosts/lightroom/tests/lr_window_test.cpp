// The external editor's window in process, over temporary copies of real photos: what
// Apply writes back, what Cancel leaves alone, and how a failed write-back is told.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <cerrno>
#include <QTimer>

#include "documents/CropSettings.h"
#include "presets/PresetFile.h"
#include "views/OpenFileManager.h"
#include "vmlr/ExternalEditorProgram.h"
#include "vmlr/LRMainWindow.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "vmsys/files.h"
#include "vmsys/files_testing.h"
#include "window_test_support.h"

using namespace wintest;

namespace {

// A file that is missing or cannot be opened reads as empty bytes.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies of the given photos in a fresh folder of their own, under their own names.
QStringList handedOver(const QString& folderName, const QStringList& photos) {
    const QString folder = scratch() + "/" + folderName;
    // QFile::copy does not overwrite, and tests that loop over cases ask for the same folder
    // again, so the old copies have to go first.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList paths;
    for (const QString& photo : photos) {
        const QString path = folder + "/" + photo;
        QFile::copy(sourcePhoto(qPrintable(photo)), path);
        // QFile::copy takes the permissions of the source along; a read-only source tree would
        // otherwise give photos that cannot be written back.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        paths << path;
    }
    return paths;
}

// Opens the editor window on the given files and returns from its constructor once the page has
// loaded, so a test can use images() at once. run() then drives Apply or Cancel through a real
// event loop.
struct EditorUnderTest {
    explicit EditorUnderTest(const QStringList& files) {
        // The formats are state of the whole process and are set before the window is made, as the
        // window opens its files under them.
        Environment::setSupportedFormats(ExternalEditorProgram::supportedFormats());
        under.window = std::make_unique<LRMainWindow>(nullptr, nullptr, ExternalEditorProgram::startupOptions(files));
        // The spy is connected before show(), since it records only signals emitted after it was
        // made.
        under.pageLoaded = std::make_unique<QSignalSpy>(under.window.get(), &MainWindow::pageLoaded);
        under.window->show();
        EXPECT_TRUE(under.waitForPageLoaded());
    }
    // The cast holds because the constructor puts an LRMainWindow there and nothing here replaces
    // it.
    LRMainWindow* window() const { return static_cast<LRMainWindow*>(under.window.get()); }
    QList<SharedVmrImage> images() const { return window()->openFileManager()->openImages(); }
    // Runs a slot of the window as the user's click does and returns the exit code the
    // program's event loop would end with.
    int run(void (LRMainWindow::*slot)()) {
        // The slots end with QCoreApplication::exit, which has no effect unless an event loop is
        // running. The zero timer therefore calls the slot from inside exec(), and exec() returns
        // the code the slot passed to exit.
        LRMainWindow* w = window();
        QTimer::singleShot(0, w, [w, slot] { (w->*slot)(); });
        return QCoreApplication::exec();
    }
    WindowUnderTest under{nullptr, false};
};

class LRWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        // The file outlives a window, so a preset left by an earlier test could be taken for one
        // written by this test.
        QFile::remove(Environment::lastUsedPresetPath());
    }
    void TearDown() override {
        // The observer is one static shared by all windows. A test's lambda holds references to
        // its own locals, so it must not stay set after the test.
        LRMainWindow::setProgressObserver({});
        clearSettings();
    }
};

TEST_F(LRWindowTest, ApplyRewritesEveryPhotoWithItsOwnCorrectionsCountingTheProgress) {
    const QStringList files = handedOver("three", {"chelsea.jpg", "rocket.jpg", "studio_portrait.jpg"});
    EditorUnderTest editor(files);
    ASSERT_EQ(editor.images().size(), 3);
    // Each photo its own colour shift; the expected result of each is written aside
    // from its untouched original with the same corrections.
    const int shifts[] = {0, 80, -80};
    QList<QImage> expected;
    for (int i = 0; i < 3; ++i) {
        const SharedVmrImage image = editor.images().at(i);
        // Works on a copy of the layer's block; the photo changes only when the block is handed to
        // setCorrectionParams.
        VMRParams block = *image->preset()->layerParams(0);
        block.bGroupQuickCorrect = true;
        block.iDeltaR = shifts[i];
        image->setCorrectionParams(block, QStringLiteral("color"));
        QVMRParams params(*image->preset()->params());
        // Apply puts the crop into the parameters in the same way, so both results start from the
        // same geometry.
        params.geometry() = image->cropSettings().toCropBox();
        vmplat::SaveImageOptions options;
        options.sizeMode = 0;
        // Has to equal the quality the window takes from its startup options. JPEG loses detail
        // according to it, and the pixel comparison below would fail with another value.
        options.quality = 0.93f;
        options.colourSpace = 3;
        const QString aside = scratch() + QStringLiteral("/expected%1.jpg").arg(i);
        QVMRPlatform platform("Velmora Omnira v3", Environment::pluginFolder(), Environment::tempFolder(),
                              Environment::looksFolder(), 0);
        // Reads the handed-over photo but writes elsewhere. This has to happen before Apply, which
        // replaces that photo with its result.
        ASSERT_EQ(platform.saveExactly(image->filePath(), aside, params, &options, nullptr, nullptr, nullptr, nullptr,
                                       image->sfbFaces()),
                  0);
        expected << QImage(aside);
    }
    QList<QByteArray> before;
    for (const QString& file : files) before << bytesOf(file);
    QList<int> progress;
    LRMainWindow::setProgressObserver([&progress](int value, int) { progress << value; });

    EXPECT_EQ(editor.run(&LRMainWindow::slotApplyActivated), LRMainWindow::kAllWritten);
    // Apply reports the index before each photo and the total at the end, so three photos give
    // four values.
    EXPECT_EQ(progress, (QList<int>{0, 1, 2, 3}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files.at(i).toStdString());
        // Photo 0 has a shift of 0 and still gets new bytes, because Apply saves it again like the
        // others.
        EXPECT_NE(bytesOf(files.at(i)), before.at(i));
        // Compares decoded pixels, not file bytes, so differences in metadata do not count.
        EXPECT_TRUE(QImage(files.at(i)) == expected.at(i));
    }
    EXPECT_TRUE(editor.window()->notWritten().isEmpty());
    QSharedPointer<Preset> lastUsed;
    ASSERT_TRUE(readLastUsedPreset(Environment::lastUsedPresetPath(), lastUsed));
    // Of the three presets only that of the current photo is kept for the next start.
    EXPECT_TRUE(lastUsed->params()->equals(*editor.window()->openFileManager()->currentImage()->preset()->params()));
}

TEST_F(LRWindowTest, CancelTouchesNoPhotoAndNotTheLastUsedPreset) {
    const QStringList files = handedOver("cancel", {"chelsea.jpg", "rocket.jpg"});
    QDir().mkpath(QFileInfo(Environment::lastUsedPresetPath()).absolutePath());
    {
        QFile sentinel(Environment::lastUsedPresetPath());
        ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
        // Not a preset, so any write by the program would show. Leaving the block closes the file
        // and flushes the text before the window opens.
        sentinel.write("kept");
    }
    EditorUnderTest editor(files);
    const SharedVmrImage image = editor.images().first();
    VMRParams block = *image->preset()->layerParams(0);
    // A pending correction, so that there is something Cancel has to leave unwritten.
    block.iDeltaB = 50;
    image->setCorrectionParams(block, QStringLiteral("color"));
    EXPECT_EQ(editor.run(&LRMainWindow::slotCancelActivated), 0);
    EXPECT_EQ(bytesOf(files.at(0)), bytesOf(sourcePhoto("chelsea.jpg")));
    EXPECT_EQ(bytesOf(files.at(1)), bytesOf(sourcePhoto("rocket.jpg")));
    EXPECT_EQ(bytesOf(Environment::lastUsedPresetPath()), QByteArray("kept"));
}

TEST_F(LRWindowTest, TheLastUsedPresetIsReplacedOnlyByAPreset) {
    const QStringList files = handedOver("lastused", {"rocket.jpg"});
    QDir().mkpath(QFileInfo(Environment::lastUsedPresetPath()).absolutePath());
    {
        QFile sentinel(Environment::lastUsedPresetPath());
        ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
        sentinel.write("kept");
    }
    EditorUnderTest editor(files);
    // No current photo: the file is written back but the last-used preset stays.
    editor.window()->openFileManager()->setCurrentFileIndex(-1);
    ASSERT_FALSE(editor.window()->openFileManager()->currentImage());
    // Apply takes the preset from the current photo but walks all open photos, so having no
    // current one skips only the preset.
    EXPECT_EQ(editor.run(&LRMainWindow::slotApplyActivated), LRMainWindow::kAllWritten);
    EXPECT_EQ(bytesOf(Environment::lastUsedPresetPath()), QByteArray("kept"));
    EXPECT_NE(bytesOf(files.first()), bytesOf(sourcePhoto("rocket.jpg")));
}

TEST_F(LRWindowTest, ACroppedPhotoIsWrittenBackCropped) {
    struct Case {
        const char* label;
        double angle;
        QRectF rect;  // as the editor shows the photo
        // Expected size as shares of the original: written width = widthOfWidth * W +
        // widthOfHeight * H, and the height likewise. For a 600 x 400 photo the centre quarter
        // gives 300 x 200. Turned by 90 degrees the photo shows as 400 x 600, and its top half is
        // 400 x 300, that is 1.0 * H by 0.5 * W.
        double widthOfWidth, widthOfHeight, heightOfWidth, heightOfHeight;
    };
    const Case cases[] = {{"centre quarter", 0.0, QRectF(0.25, 0.25, 0.5, 0.5), 0.5, 0, 0, 0.5},
                          {"turned a quarter, top half", 90.0, QRectF(0.0, 0.0, 1.0, 0.5), 0, 1.0, 0.5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QStringList files = handedOver("crop", {"rocket.jpg"});
        // Measured now, as Apply replaces the file with the cropped one.
        const QSize original = QImage(files.first()).size();
        EditorUnderTest editor(files);
        CropSettings crop;
        crop.cropOn = true;
        crop.angle = c.angle;
        crop.rect = c.rect;
        // The crop is kept on the image, apart from its preset; Apply has to copy it into the
        // parameters, or the photo would go back uncropped.
        editor.images().first()->setCropSettings(crop);
        EXPECT_EQ(editor.run(&LRMainWindow::slotApplyActivated), LRMainWindow::kAllWritten);
        const QSize written = QImage(files.first()).size();
        // Two pixels of slack leave room for rounding at the crop's edges.
        EXPECT_NEAR(written.width(), c.widthOfWidth * original.width() + c.widthOfHeight * original.height(), 2);
        EXPECT_NEAR(written.height(), c.heightOfWidth * original.width() + c.heightOfHeight * original.height(), 2);
    }
}

TEST_F(LRWindowTest, ABmpIsWrittenBackAsBmpUnderItsOwnName) {
    const QString folder = scratch() + "/bmp";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString path = folder + "/chelsea.bmp";
    ASSERT_TRUE(QImage(sourcePhoto("chelsea.jpg")).save(path, "BMP"));
    const QByteArray before = bytesOf(path);
    EditorUnderTest editor({path});
    ASSERT_EQ(editor.images().size(), 1);
    EXPECT_EQ(editor.run(&LRMainWindow::slotApplyActivated), LRMainWindow::kAllWritten);
    EXPECT_NE(bytesOf(path), before);
    // The name ends in .bmp whatever was written, so the reader is asked which format it
    // recognises in the file.
    EXPECT_EQ(QImageReader(path).format(), QByteArray("bmp"));
    // Also shows that no temporary file and no copy under another type stays in the folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("chelsea.bmp")});
}

TEST_F(LRWindowTest, PhotosThatCannotBeWrittenKeepTheirContentAndAreNamed) {
    const QStringList files = handedOver("failing", {"chelsea.jpg", "rocket.jpg"});
    MessageBoxRecorder boxes;
    EditorUnderTest editor(files);
    ASSERT_EQ(editor.images().size(), 2);
    // The catalogue replaced the second file meanwhile with something no codec reads.
    {
        // Done after the editor has opened both photos, so the second still has its preset and
        // fails only when the platform saves it.
        QFile broken(files.at(1));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a photo any more");
    }
    EXPECT_EQ(editor.run(&LRMainWindow::slotApplyActivated), LRMainWindow::kSomeNotWritten);
    EXPECT_EQ(editor.window()->notWritten(), QStringList{QDir::toNativeSeparators(files.at(1))});
    EXPECT_EQ(bytesOf(files.at(1)), QByteArray("not a photo any more"));
    // One photo that fails does not stop the loop; the other is still written back.
    EXPECT_NE(bytesOf(files.at(0)), bytesOf(sourcePhoto("chelsea.jpg")));
    // Failures are collected and told in one box after the loop, not one box for each photo.
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts.first().contains(QStringLiteral("could not be written")));
}

// The box the user sees names each photo that was not written with the reason, and a
// last-used preset that could not be kept is told too.
TEST_F(LRWindowTest, WhatCouldNotBeWrittenIsToldWithItsReason) {
    struct Case {
        const char* label;
        vmsys::files::Step step;
        int error;
        // Apply writes the last-used preset first and then the photos. "/reasons/" matches the
        // photo's folder and "lastused" the preset's file, so each case hits one of these writes
        // and leaves the other alone.
        const char* pathPart;  // which write fails
        // A preset that could not be kept brings up the box but leaves the code at kAllWritten,
        // since the photos did go back.
        int exitCode;
        const char* text;    // in the box's main text
        const char* reason;  // in its details
        bool photoWritten;
    };
    const Case cases[] = {
        {"read-only photo folder", vmsys::files::Step::Create, EROFS, "/reasons/", LRMainWindow::kSomeNotWritten,
         "could not be written", "read-only", false},
        {"full disk at the photo", vmsys::files::Step::Sync, ENOSPC, "/reasons/", LRMainWindow::kSomeNotWritten,
         "could not be written", "no space left", false},
        {"last-used preset not writable", vmsys::files::Step::Create, EACCES, "lastused", LRMainWindow::kAllWritten,
         "could not be kept for the next start", "lastused.preset", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QStringList files = handedOver("reasons", {"rocket.jpg"});
        QStringList boxes;
        MainWindow::setMessageBoxHook([&boxes](QMessageBox* box) {
            boxes << box->text() + QLatin1Char('|') + box->informativeText();
            return int(QMessageBox::Ok);
        });
        EditorUnderTest editor(files);
        int exitCode = 0;
        {
            // Made only after the window is open, so the fault meets the writes of Apply. It ends
            // with the block, before the files are compared and the next case copies its photo.
            const vmsys::files::testing::FaultPlan plan(c.step, c.error, 0, c.pathPart);
            exitCode = editor.run(&LRMainWindow::slotApplyActivated);
            // Confirms that the planned step was reached, so that the result comes from the fault.
            EXPECT_TRUE(plan.fired());
        }
        // The hook is shared by all windows and refers to this round's list, so it is removed
        // before the list goes.
        MainWindow::setMessageBoxHook({});
        EXPECT_EQ(exitCode, c.exitCode);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes.first().contains(QLatin1String(c.text))) << boxes.first().toStdString();
        EXPECT_TRUE(boxes.first().contains(QLatin1String(c.reason))) << boxes.first().toStdString();
        // Where the write fails, the photo must still equal its source byte for byte.
        EXPECT_EQ(bytesOf(files.first()) != bytesOf(sourcePhoto("rocket.jpg")), c.photoWritten);
    }
}

// A photo the catalogue hands over through a link is written where the link points, and
// the link stays; a name that is not UTF-8 is written back under its own bytes.
TEST_F(LRWindowTest, LinksAndNamesThatAreNotUtf8AreWrittenBackInPlace) {
    // Comes before the names are decoded: byte e9 followed by a dot is not valid UTF-8, and an
    // ordinary decoding would lose the byte that has to be written back.
    vmsys::files::useExactFileNames();
    const QString folder = scratch() + "/names";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + "/real");
    const QString target = folder + "/real/rocket.jpg";
    ASSERT_TRUE(QFile::copy(sourcePhoto("rocket.jpg"), target));
    const QString link = folder + "/link.jpg";
    // The target is relative and is resolved from the link's own folder, here to
    // names/real/rocket.jpg.
    ASSERT_TRUE(QFile::link(QStringLiteral("real/rocket.jpg"), link));
    const QString latin1 = folder + "/" + QFile::decodeName(QByteArray("caf\xe9.jpg"));
    ASSERT_TRUE(QFile::copy(sourcePhoto("chelsea.jpg"), latin1));
    for (const QString& path : {target, latin1}) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);

    EditorUnderTest editor({link, latin1});
    ASSERT_EQ(editor.images().size(), 2);
    EXPECT_EQ(editor.run(&LRMainWindow::slotApplyActivated), LRMainWindow::kAllWritten);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // Qt gives the target as an absolute path although the link stores a relative one.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    EXPECT_NE(bytesOf(target), bytesOf(sourcePhoto("rocket.jpg")));
    EXPECT_FALSE(QImage(target).isNull());
    EXPECT_NE(bytesOf(latin1), bytesOf(sourcePhoto("chelsea.jpg")));
    // Compares the whole listing by raw bytes: the latin1 name is unchanged, and nothing extra was
    // left beside the link or, below, beside its target.
    EXPECT_EQ(vmsys::files::testing::entries(folder),
              (std::vector<std::string>{"caf\xe9.jpg", "link.jpg", "real"}));
    EXPECT_EQ(vmsys::files::testing::entries(folder + "/real"), std::vector<std::string>{"rocket.jpg"});
}

TEST_F(LRWindowTest, NoMenuBarAndNoRawAdjustments) {
    const QStringList files = handedOver("layout", {"rocket.jpg"});
    EditorUnderTest editor(files);
    // A child of a hidden window is never visible, so these two checks mean something only because
    // the editor has been shown.
    EXPECT_FALSE(editor.window()->form()->menubar->isVisible());
    EXPECT_FALSE(editor.window()->form()->RawAdjustmentsWidget->isVisible());
    // Depends on the formats set by EditorUnderTest, so it has to follow the making of the editor.
    EXPECT_FALSE(Environment::isSupportedSuffix(QStringLiteral("cr2")));
}

}  // namespace
