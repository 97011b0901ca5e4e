#include "vmui/UiLibrary.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QThreadPool>
#include <QTranslator>
#include <QWindow>
#include <limits>
#include <memory>

#include "environment/environment.h"
#include "mainwindow/AboutDialog.h"
#include "mainwindow/StartupOptions.h"
#include "mainwindow/mainwindow_resources.h"
#include "model/QVMRParams.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "vmps/PluginParamBlock.h"
#include "vmsys/xcb.h"
#include "vmui/PluginMainWindow.h"

namespace vmui {

namespace {

constexpr const char* kOrganisation = "Corvanta";
constexpr const char* kVersion = "3.6.1.1299";
// The error number of a window handle that names no window.
constexpr int kInvalidWindowHandle = 1400;
// The protocol's predefined atoms WM_TRANSIENT_FOR and WINDOW.
constexpr vmsys::xcb::Atom kTransientForAtom = 68;
constexpr vmsys::xcb::Atom kWindowAtom = 33;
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
    std::unique_ptr<vmsys::xcb::Connection> x = vmsys::xcb::Connection::open();
    const auto host = static_cast<vmsys::xcb::Window>(hostWindow);
    if (!x || hostWindow > std::numeric_limits<vmsys::xcb::Window>::max() ||
        x->state(host) == vmsys::xcb::Connection::State::Missing) {
        // The error of a window handle that names no window.
        qDebug().nospace() << "SetWindowLongPtr failed with=" << kInvalidWindowHandle;
        return nullptr;
    }
    // Qt keeps WM_TRANSIENT_FOR only on dialog-type windows: when it shows any other
    // top-level window it removes the property. An owned window is a dialog of its owner.
    if (window->windowType() != Qt::Dialog) {
        window->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    }
    window->winId();
    QWindow* own = window->windowHandle();
    QWindow* hostHandle = own ? QWindow::fromWinId(static_cast<WId>(hostWindow)) : nullptr;
    // Written and answered before the window maps, when the window manager reads it; Qt
    // writes the same owner again as it shows the window.
    if (!hostHandle || !x->setProperty32(static_cast<vmsys::xcb::Window>(own->winId()), kTransientForAtom,
                                         kWindowAtom, {host})) {
        qDebug().nospace() << "SetWindowLongPtr failed with=" << kInvalidWindowHandle;
        delete hostHandle;
        return nullptr;
    }
    own->setTransientParent(hostHandle);
    qDebug() << "SetWindowLongPtr succeded";
    return hostHandle;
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
            // The owner is set before the window maps: a window manager reads it then.
            if (parentWindow) hostWindow.reset(vmui::setOwnerWindow(window.get(), parentWindow));
            window->show();
            if (parentWindow) {
                window->raise();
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
        if (parentWindow) hostWindow.reset(vmui::setOwnerWindow(&about, parentWindow));
        about.show();
        if (hostWindow) about.raise();
        vmui::notifyShown(&about);
        QObject::connect(&about, &QDialog::finished, qApp, [] { QCoreApplication::exit(0); });
        exitCode = QApplication::exec();
    }
    vmui::drainBackgroundWork();
    return exitCode == 0;
}

}  // extern "C"
