#include "window_test_support.h"

#include <QElapsedTimer>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTimer>

#include "documents/ImageLoader.h"
#include <QFuture>
#include "mainwindow/mainwindow_resources.h"
#include "views/OpenFileManager.h"
#include "vm_test_wait.h"

// The offscreen platform plug-in of Qt 5.15 does not always free the screen it makes
// when the application goes; only allocations made inside that plug-in are let pass.
// Fontconfig, which Qt never finishes, keeps blocks of a cache it had to build.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libfontconfig.so\n";
}

namespace wintest {

namespace {

class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Home, settings, data and cache of the window all below the test's own folder.
        const QString base = scratch() + "/home";
        QDir().mkpath(base);
        qputenv("HOME", base.toUtf8());
        qputenv("XDG_CONFIG_HOME", (base + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (base + "/.local/share").toUtf8());
        qputenv("XDG_CACHE_HOME", (base + "/.cache").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (base + "/run").toUtf8());
        QDir().mkpath(base + "/run");
        QFile::setPermissions(base + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char arg0[] = "vm_mainwindow_tests";
        static char* argv[] = {arg0, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        ::Environment::setApplicationIdentity(QStringLiteral("Corvanta"), QStringLiteral("Velmora Window Tests"),
                                            QStringLiteral("3.6.1"));
        ::Environment::setAppName("Velmora Test");
        ::Environment::setPluginFolder(fromEnv("VM_PLUGIN_DIR"));
        ::Environment::setSupportedFormats({QStringLiteral("jpeg"), QStringLiteral("tiff")});
        vmInitMainWindowResources();
        clearSettings();
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        clearSettings();
        app_.reset();
    }

private:
    std::unique_ptr<QApplication> app_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

}  // namespace

QStringList photoCopies(const QString& folderName, int count, const char* photo) {
    const QString folder = scratch() + "/" + folderName;
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 1; i <= count; ++i) {
        const QString path = folder + QStringLiteral("/%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        QFile::remove(path);
        QFile::copy(sourcePhoto(photo), path);
        paths << path;
    }
    return paths;
}

QString smallJpeg(const QString& folder, const QString& name, int width, int height) {
    QDir().mkpath(folder);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(60 + x % 120, 80 + y % 100, 120));
    QPainter(&image).fillRect(0, 0, width / 3, height / 3, Qt::red);
    const QString path = folder + "/" + name;
    return image.save(path, "JPG", 92) ? path : QString();
}

StartupOptions* desktopOptions(const QStringList& files) {
    auto* options = new StartupOptions;
    options->filesToOpen = files;
    options->fileMode = true;
    options->standaloneProgram = true;
    options->multiImageView = true;
    options->preloadEnabled = true;
    options->showFaceDetectionAction = true;
    options->rawAdjustmentsHidden = false;
    options->preloadSizeRatio = 3;
    return options;
}

QSettings settings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

bool settle(const std::function<bool()>& done, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        if (done()) return true;
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return done();
}

void clearSettings() {
    QSettings s = settings();
    s.clear();
    s.sync();
}

void settleQuitRequest() {
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

MessageBoxRecorder::MessageBoxRecorder() {
    MainWindow::setMessageBoxHook([this](QMessageBox* box) {
        texts << box->text();
        objectNames << box->objectName();
        return int(QMessageBox::Ok);
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    MainWindow::setMessageBoxHook({});
}

WindowUnderTest::WindowUnderTest(StartupOptions* options, bool waitForPage) {
    if (!options) return;  // the caller builds the window itself
    window = std::make_unique<MainWindow>(nullptr, nullptr, options);
    pageLoaded = std::make_unique<QSignalSpy>(window.get(), &MainWindow::pageLoaded);
    if (waitForPage) {
        EXPECT_TRUE(waitForPageLoaded());
    }
}

WindowUnderTest::~WindowUnderTest() {
    if (!window) return;
    // As the program does before it ends: every image unloaded, the pool drained.
    // The unloads (and whatever queued requests still start) finish before the window
    // goes: the images give their platforms and analysis results back only when unloaded.
    ImageLoader* loader = window->imageLoader();
    QList<QFuture<void>> unloads;
    auto idle = [&] {
        for (const QFuture<void>& unload : unloads)
            if (!unload.isFinished()) return false;
        return loader->numPendingLoads() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0;
    };
    // The platform's own workers are not in the pool, so a round can find the window busy
    // however long the pool was waited for; the bound is on the work, not on a number of
    // rounds a slow (sanitizer) build may not reach.
    QElapsedTimer bound;
    bound.start();
    while (bound.elapsed() < 180000) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        vmtest::waitUntil(idle, 20);
        if (!idle()) continue;
        if (loader->loadedImages().isEmpty() && !unloads.isEmpty()) break;
        if (loader->loadedImages().isEmpty() && window->openFileManager()->openImages().isEmpty()) break;
        window->unloadAllImages();
        for (const SharedVmrImage& image : loader->loadedImages()) unloads.append(loader->unload(image));
        for (const SharedVmrImage& image : window->openFileManager()->openImages()) unloads.append(loader->unload(image));
    }
    EXPECT_TRUE(idle() && loader->loadedImages().isEmpty());
    QThreadPool::globalInstance()->waitForDone();
    window.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool WindowUnderTest::waitForPageLoaded(int count) {
    // The time-out only guards against a hang.
    while (pageLoaded->count() < count)
        if (!pageLoaded->wait(60000)) return false;
    return true;
}

}  // namespace wintest
