#include "vmui/UiLibrary.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QThreadPool>
#include <QTranslator>
#include <QWindow>
#include <memory>

#include "environment/environment.h"
#include "mainwindow/AboutDialog.h"
#include "mainwindow/StartupOptions.h"
#include "mainwindow/mainwindow_resources.h"
#include "model/QVMRParams.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "vmps/PluginParamBlock.h"
#include "vmui/PluginMainWindow.h"

namespace vmui {

namespace {

constexpr const char* kOrganisation = "Corvanta";
constexpr const char* kVersion = "3.6.1.1299";
// Rounds of waiting for the pool and running deferred deletions: a deletion may post
// more pool work or further deletions.
constexpr int kDrainRounds = 20;

// QApplication keeps a reference to its argument count for its whole life.
int g_argc = 0;
int g_applicationsCreated = 0;

QString utf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// The selected locale's translator, installed for the length of one call.
class ScopedTranslator {
public:
    ScopedTranslator() : translator_(Environment::loadAppTranslator(Environment::selectedLocale())) {
        if (translator_) QCoreApplication::installTranslator(translator_.get());
    }
    ~ScopedTranslator() {
        if (translator_) QCoreApplication::removeTranslator(translator_.get());
    }

private:
    std::unique_ptr<QTranslator> translator_;
};

}  // namespace

QString applicationNameFor(const QString& productName) {
    if (productName == QLatin1String("Velmora Omnira v3")) return QStringLiteral("Velmora Omnira PS v3");
    return productName;
}

QString initUiLibraryIdentity(const char* productName) {
    vmInitMainWindowResources();
    Environment::setApplicationIdentity(QLatin1String(kOrganisation), applicationNameFor(utf8(productName)),
                                        QLatin1String(kVersion));
    Environment::initLogging();
    Environment::setAppName(productName ? productName : "");
    Environment::createFolders();
    QFile style(QStringLiteral(":/Style/stylesheet.css"));
    if (!style.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(style.readAll());
}

void ensureUiLibraryApplication(const char* sharedFolder, const char* supportFolder, const char* productName) {
    Environment::setPluginFolder(utf8(supportFolder));
    if (!QCoreApplication::instance()) {
        QCoreApplication::addLibraryPath(utf8(sharedFolder));
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
        new QApplication(g_argc, nullptr);
        ++g_applicationsCreated;
    }
    // After the application: registering the editor's fonts needs one.
    const QString styleSheet = initUiLibraryIdentity(productName);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(styleSheet);
}

ShownHook& shownHook() {
    static ShownHook hook;
    return hook;
}

void setShownHook(ShownHook hook) {
    shownHook() = std::move(hook);
}

void notifyShown(QWidget* widget) {
    if (shownHook()) shownHook()(widget);
}

int applicationsCreated() {
    return g_applicationsCreated;
}

QWindow* setOwnerWindow(QWidget* window, std::uint64_t hostWindow) {
    if (!window || !hostWindow) return nullptr;
    // Only a windowing system with foreign windows can own ours; offscreen has none.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    window->winId();
    QWindow* host = QWindow::fromWinId(static_cast<WId>(hostWindow));
    QWindow* own = window->windowHandle();
    if (!host || !own) {
        // The error of a window handle that names no window.
        qDebug().nospace() << "SetWindowLongPtr failed with=" << 1400;
        delete host;
        return nullptr;
    }
    own->setTransientParent(host);
    qDebug() << "SetWindowLongPtr succeded";
    window->raise();
    return host;
}

void drainBackgroundWork() {
    QThreadPool* pool = QThreadPool::globalInstance();
    for (int round = 0; round < kDrainRounds; ++round) {
        pool->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
        if (pool->activeThreadCount() == 0 && round > 1) break;
    }
    pool->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace vmui

extern "C" {

__attribute__((visibility("default"))) bool DoUI(const char* productName, const char* sharedFolder,
                                                 const char* supportFolder, bool fromScript,
                                                 vmplat::IVMRPlatform* platform, vmps::PluginParamBlock* block,
                                                 std::uint64_t parentWindow) {
    if (!platform || !block) return false;
    vmui::ensureUiLibraryApplication(sharedFolder, supportFolder, productName);
    int exitCode = PluginMainWindow::kCancelled;
    {
        vmui::ScopedTranslator translator;
        QVMRParams view = QVMRParams::fromView(*static_cast<ParamsView*>(block));
        if (!fromScript && view.layerCount() > 0) view.block(0).vmOpacity = -1;
        // The plug-in keeps its platform: the facade borrows it and releases nothing.
        QVMRPlatform facade(platform, QVMRPlatform::Ownership::Borrow);
        std::unique_ptr<QWindow> hostWindow;
        {
            auto window = std::make_unique<PluginMainWindow>(&facade, &view, new StartupOptions, nullptr);
            window->setWindowModality(Qt::WindowModal);
            window->show();
            if (parentWindow) {
                hostWindow.reset(vmui::setOwnerWindow(window.get(), parentWindow));
                window->restoreViewSettings();
            }
            vmui::notifyShown(window.get());
            exitCode = QApplication::exec();
            window->hide();
            // Applies and renders under way use the window's image and its results.
            vmui::drainBackgroundWork();
        }
        // Thumbnail renderers and page work hold the facade and clones of the borrowed
        // platform: they end before the facade goes and the plug-in gets its platform back.
        vmui::drainBackgroundWork();
    }
    return exitCode == PluginMainWindow::kApplied;
}

__attribute__((visibility("default"))) bool DoAbout(const char* productName, const char* sharedFolder,
                                                    const char* supportFolder, const char* version,
                                                    std::uint64_t parentWindow) {
    vmui::ensureUiLibraryApplication(sharedFolder, supportFolder, productName);
    vmui::ScopedTranslator translator;
    int exitCode = 1;
    std::unique_ptr<QWindow> hostWindow;
    {
        StartupOptions options;
        AboutDialog about(QString::fromUtf8(productName ? productName : ""), QString::fromUtf8(version ? version : ""),
                          &options, nullptr);
        about.setModal(true);
        about.show();
        if (parentWindow) hostWindow.reset(vmui::setOwnerWindow(&about, parentWindow));
        vmui::notifyShown(&about);
        QObject::connect(&about, &QDialog::finished, qApp, [] { QCoreApplication::exit(0); });
        exitCode = QApplication::exec();
    }
    vmui::drainBackgroundWork();
    return exitCode == 0;
}

}  // extern "C"
