#include "vmlr/ExternalEditorProgram.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLockFile>
#include <QSettings>
#include <QThreadPool>
#include <QTranslator>
#include <cstdio>
#include <memory>

#include "Automation.h"
#include "app/DesktopProgram.h"
#include "app/ForwardedFiles.h"
#include "app/StartupOptions.h"
#include "app/VMRApplication.h"
#include "app/environment.h"
#include "documents/ImageLoader.h"
#include "mainwindow/mainwindow_resources.h"
#include "model/QVMRParams.h"
#include "vmlr/LRMainWindow.h"

namespace ExternalEditorProgram {

namespace {

constexpr int kSingleInstanceTimeoutMs = 1000;
constexpr int kLockWaitMs = 5000;

using DesktopProgram::appSettings;
using DesktopProgram::installTranslator;

}  // namespace

QStringList supportedFormats() {
    return {QStringLiteral("JPEG"), QStringLiteral("TIF"), QStringLiteral("bmp"), QStringLiteral("png")};
}

StartupOptions* startupOptions(const QStringList& files) {
    auto* options = new StartupOptions;
    // As the desktop program, except that the menu bar and the RAW adjustments stay
    // off (their defaults).
    options->fileMode = true;
    options->preloadEnabled = true;
    options->preloadSizeRatio = appSettings().value(QStringLiteral("preloadSizeRatio"), 3).toInt();
    options->filesToOpen = files;
    options->defaultPresetName = QStringLiteral("Intelligent Auto");
    return options;
}

int run(int argc, char** argv) {
    Environment::setApplicationIdentity(QStringLiteral("Corvanta"), QStringLiteral("Velmora Trovane"),
                                        QStringLiteral("3.6.1.1299"));
    Environment::initLogging();

    // The same lock as the desktop program: starts of the two follow one another. A
    // start holds it only until its window shows, so a lock held longer than that
    // belongs to a start that hangs: this one ends instead of waiting for ever.
    QLockFile lock(DesktopProgram::lockFilePath());
    if (!lock.tryLock(kLockWaitMs)) return -1;

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    auto app = std::make_unique<VMRApplication>(argc, argv, true, SingleApplication::Options(SingleApplication::perUser),
                                                kSingleInstanceTimeoutMs);
    vmInitMainWindowResources();
    Environment::setAppName("Velmora Trovane");
    Environment::setPluginFolder(Environment::defaultPluginFolder());
    Environment::createFolders();
    Environment::setSupportedFormats(supportedFormats());
    DesktopProgram::applyLookAndFeel(app.get());

    auto parameters = std::make_unique<QVMRParams>(4);
    const std::optional<QStringList> arguments = DesktopProgram::commandLineFiles();
    if (!arguments) {
        lock.unlock();
        return 1;
    }
    const QStringList files = *arguments;
    const int handedOver = DesktopProgram::handOverFiles(app.get(), files, "editor");
    if (handedOver >= 0) {
        lock.unlock();
        return handedOver;
    }

    std::unique_ptr<QTranslator> qtTranslator(Environment::loadQtTranslator(Environment::selectedLocale()));
    std::unique_ptr<QTranslator> appTranslator(Environment::loadAppTranslator(Environment::selectedLocale()));
    installTranslator(qtTranslator.get());
    installTranslator(appTranslator.get());

    // Scripted runs (tests, demonstrations) answer the window's boxes themselves.
    std::unique_ptr<Automation> automation = Automation::fromEnvironment();
    if (automation) automation->installMessageBoxHook();

    auto window = std::make_unique<LRMainWindow>(nullptr, parameters.get(), startupOptions(files), nullptr);
    int status = 1;
    if (window->initialized) {
        ForwardedFilesReader forwarded;
        QObject::connect(app.get(), &SingleApplication::receivedMessage, &forwarded,
                         [&forwarded](quint32, QByteArray message, QLocalSocket* socket) {
                             forwarded.receive(message, socket);
                         });
        QObject::connect(&forwarded, &ForwardedFilesReader::filesReceived, window.get(), [&window](QStringList list) {
            qDebug() << "Files from a later start:" << list;
            window->openFiles(list);
        });
        QObject::connect(app.get(), &SingleApplication::instanceStarted, window.get(), &QWidget::raise);
        QObject::connect(app.get(), &VMRApplication::requestOpenFile, window.get(), &LRMainWindow::openFile);
        window->show();
        if (automation) automation->attach(window.get());
        lock.unlock();
        status = QCoreApplication::exec();
        DesktopProgram::unloadAndDrain(window.get());
    }
    lock.unlock();

    automation.reset();
    window.reset();
    if (qtTranslator) QCoreApplication::removeTranslator(qtTranslator.get());
    if (appTranslator) QCoreApplication::removeTranslator(appTranslator.get());
    appTranslator.reset();
    qtTranslator.reset();
    parameters.reset();
    app.reset();
    return status;
}

}  // namespace ExternalEditorProgram
