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

constexpr int kForwardTimeoutMs = 100;
constexpr int kSingleInstanceTimeoutMs = 1000;
constexpr int kShutdownRounds = 50;
constexpr int kLockWaitMs = 5000;

QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

void installTranslator(QTranslator* translator) {
    if (translator) QCoreApplication::installTranslator(translator);
}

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
    {
        QFile style(QStringLiteral(":/Style/stylesheet.css"));
        if (style.open(QIODevice::ReadOnly)) app->setStyleSheet(QString::fromUtf8(style.readAll()));
    }
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/OpenSans-Regular.ttf"));
    QFont font(QStringLiteral("Open Sans"), 12);
    font.setStyleName(QStringLiteral("normal"));
    QApplication::setFont(font);

    auto parameters = std::make_unique<QVMRParams>(4);
    QCommandLineParser parser;
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        lock.unlock();
        return 1;
    }
    const QStringList files = DesktopProgram::filesOfArguments(parser.positionalArguments());

    if (app->isSecondary()) {
        const QByteArray message = ForwardedFiles::encode(files);
        if (app->sendMessage(message, kForwardTimeoutMs)) {
            lock.unlock();
            return 0;
        }
        if (!app->takeOverIfPrimaryGone()) {
            if (app->sendMessage(message, kForwardTimeoutMs)) {
                lock.unlock();
                return 0;
            }
            qWarning() << "Could not hand the files to the running editor:" << files;
            std::fprintf(stderr, "Velmora: the running editor did not take the files\n");
            lock.unlock();
            return 2;
        }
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
        window->unloadAllImages();
        QThreadPool* pool = QThreadPool::globalInstance();
        for (int round = 0; round < kShutdownRounds; ++round) {
            pool->waitForDone();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            if (pool->activeThreadCount() == 0 && window->imageLoader()->numPendingLoads() == 0 && round > 2) break;
        }
        pool->waitForDone();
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
