#include "app/DesktopProgram.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QSet>
#include <QSettings>
#include <QThreadPool>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/ForwardedFiles.h"
#include "app/StartLock.h"
#include "app/VMRApplication.h"
#include "documents/ImageLoader.h"
#include "environment/environment.h"
#include "mainwindow/StartupOptions.h"
#include "mainwindow/VMRMainWindow.h"
#include "mainwindow/mainwindow_resources.h"
#include "model/QVMRParams.h"
#include "vmplat/imageio/RawEngine.h"
#include "vmsys/files.h"

namespace DesktopProgram {

namespace {

// The forwarded list is small; the primary reads it as soon as it arrives.
constexpr int kForwardTimeoutMs = 100;
constexpr int kSingleInstanceTimeoutMs = 1000;
// Rounds of pool work and posted steps at shutdown; each round ends when the pool is idle.
constexpr int kShutdownRounds = 50;

}  // namespace

QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

void installTranslator(QTranslator* translator) {
    if (translator) QCoreApplication::installTranslator(translator);
}

QString lockFilePath(QString* problem) {
    const QString folder = startlock::userFolder(problem);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/VelmoraLightRoomTrovanePlugin.lock");
}

std::unique_ptr<startlock::FileLock> takeStartLock(int timeoutMs, int noticeAfterMs) {
    QString problem;
    const QString path = lockFilePath(&problem);
    if (!path.isEmpty()) {
        auto lock = std::make_unique<startlock::FileLock>(path);
        const int first = timeoutMs >= 0 && timeoutMs < noticeAfterMs ? timeoutMs : noticeAfterMs;
        if (lock->lock(first)) return lock;
        if (lock->timedOut() && first < timeoutMs) {
            // The user sees a start that does nothing: say what it waits for.
            const QString waiting = QStringLiteral("another start holds the start lock %1; waiting at most %2 s")
                                        .arg(path)
                                        .arg((timeoutMs - first) / 1000.0);
            qWarning().noquote() << "Waiting:" << waiting;
            std::fprintf(stderr, "Velmora: %s\n", QFile::encodeName(waiting).constData());
            if (lock->lock(timeoutMs - first)) return lock;
            if (lock->timedOut())
                lock->setErrorText(QStringLiteral("%1 is still held by another start after %2 s")
                                       .arg(path)
                                       .arg(timeoutMs / 1000.0));
        }
        problem = lock->errorText();
    }
    qWarning().noquote() << "The start lock cannot be taken:" << problem;
    std::fprintf(stderr, "Velmora: the start lock cannot be taken: %s\n", QFile::encodeName(problem).constData());
    return nullptr;
}

void removeLeftovers(const QStringList& files) {
    QSet<QString> folders;
    for (const QString& file : files)
        if (!file.isEmpty()) folders.insert(QFileInfo(file).absolutePath());
    folders.insert(QFileInfo(appSettings().fileName()).absolutePath());
    for (const QString& folder : {Environment::appDataLocation(), Environment::apptrackFolder(),
                                  Environment::userPresetsFolder(), Environment::tempFolder()})
        folders.insert(folder);
    for (const QString& folder : folders) vmsys::files::removeStaleTemporaries(folder);
}

void* openRawSdk() {
    const QString library = Environment::joinPath(Environment::pluginFolder(), QStringLiteral("\\roviksdk.so"));
    const QString support = Environment::joinPath(Environment::pluginFolder(), QStringLiteral("\\supportfiles"));
    const QString work = Environment::rawEngineFolder();
    qDebug() << "rovikLibPath=" << library;
    qDebug() << "norvelSupportPath=" << support;
    void* handle = vmplat::imageio::loadRawSdk(library.toUtf8().toStdString(), support.toStdU16String(),
                                               work.toStdU16String());
    qDebug() << (handle ? "NORVEL handle OK" : "NORVEL handle NULL");
    return handle;
}

void closeRawSdk(void* handle) {
    if (handle) vmplat::imageio::unloadRawSdk(handle);
}

QStringList filesOfArguments(const QStringList& positional) {
    QStringList files;
    for (const QString& argument : positional)
        files << (argument.isEmpty() ? argument : QDir::cleanPath(QFileInfo(argument).absoluteFilePath()));
    return files;
}

void applyLookAndFeel(QApplication* app) {
    QFile style(QStringLiteral(":/Style/stylesheet.css"));
    if (style.open(QIODevice::ReadOnly)) app->setStyleSheet(QString::fromUtf8(style.readAll()));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Fonts/OpenSans-Regular.ttf"));
    QFont font(QStringLiteral("Open Sans"), 12);
    font.setStyleName(QStringLiteral("normal"));
    QApplication::setFont(font);
}

void startLog() {
    // Before anything reads the command line or a file name.
    vmsys::files::useExactFileNames();
    Environment::setApplicationIdentity(QStringLiteral("Corvanta"), QStringLiteral("Velmora Trovane"),
                                        QStringLiteral("3.6.1.1299"));
    Environment::initLogging();
}

namespace {

// While the application object is made: what the toolkit says, so that a start that
// cannot go on (no display) tells the user why on standard error, not only in the log.
QtMessageHandler g_handlerBeforeApplication = nullptr;
QStringList g_startMessages;

void startMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_startMessages << message;
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Velmora cannot start:\n");
        for (const QString& line : g_startMessages)
            std::fprintf(stderr, "  %s\n", QFile::encodeName(line).constData());
        std::fflush(stderr);
    }
    // The log's own handler ends the process at a fatal message with a crash; the start
    // ends with a failure status instead, having said why.
    if (g_handlerBeforeApplication)
        g_handlerBeforeApplication(type == QtFatalMsg ? QtCriticalMsg : type, context, message);
    if (type == QtFatalMsg) std::_Exit(EXIT_FAILURE);
}

}  // namespace

std::unique_ptr<VMRApplication> makeApplication(int& argc, char** argv, const QStringList& formats) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    g_startMessages.clear();
    g_handlerBeforeApplication = qInstallMessageHandler(startMessageHandler);
    auto app = std::make_unique<VMRApplication>(argc, argv, true, SingleApplication::Options(SingleApplication::perUser),
                                                kSingleInstanceTimeoutMs);
    qInstallMessageHandler(g_handlerBeforeApplication);
    g_handlerBeforeApplication = nullptr;
    g_startMessages.clear();
    vmInitMainWindowResources();
    Environment::setAppName("Velmora Trovane");
    Environment::setPluginFolder(Environment::defaultPluginFolder());
    Environment::createFolders();
    Environment::setSupportedFormats(formats);
    applyLookAndFeel(app.get());
    return app;
}

Translators::Translators()
    : qt_(Environment::loadQtTranslator(Environment::selectedLocale())),
      app_(Environment::loadAppTranslator(Environment::selectedLocale())) {
    installTranslator(qt_.get());
    installTranslator(app_.get());
}

Translators::~Translators() {
    if (qt_) QCoreApplication::removeTranslator(qt_.get());
    if (app_) QCoreApplication::removeTranslator(app_.get());
    app_.reset();
    qt_.reset();
}

void serveLaterStarts(VMRApplication* app, ForwardedFilesReader* forwarded, QWidget* window,
                      const std::function<void(const QStringList&)>& openFiles, Qt::ConnectionType connection,
                      const std::function<void(const QString&)>& openFile) {
    QObject::connect(app, &SingleApplication::receivedMessage, forwarded,
                     [forwarded](quint32, QByteArray message, QLocalSocket* socket) {
                         forwarded->receive(message, socket);
                     });
    QObject::connect(
        forwarded, &ForwardedFilesReader::filesReceived, window,
        [openFiles](QStringList list) {
            qDebug() << "Files from a later start:" << list;
            openFiles(list);
        },
        connection);
    QObject::connect(app, &SingleApplication::instanceStarted, window, &QWidget::raise);
    QObject::connect(app, &VMRApplication::requestOpenFile, window, [openFile](QString fileName) { openFile(fileName); });
}

std::optional<QStringList> commandLineFiles() {
    // An argument that names an existing file is that file, dash or not: the programs
    // take no options, and a photo may be called "-dash.jpg".
    const QStringList arguments = QCoreApplication::arguments();
    QStringList positional;
    QStringList rest{arguments.value(0)};
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-") &&
            !QFileInfo::exists(argument)) {
            rest << arguments.mid(i);
            break;
        }
        positional << argument;
    }
    QCommandLineParser parser;
    if (!parser.parse(rest)) {
        std::fprintf(stderr, "%s\n", QFile::encodeName(parser.errorText()).constData());
        return std::nullopt;
    }
    return filesOfArguments(positional + parser.positionalArguments());
}

int handOverFiles(VMRApplication* app, const QStringList& files, const char* runningName) {
    if (!app->isSecondary()) return -1;
    const QByteArray message = ForwardedFiles::encode(files);
    if (app->sendMessage(message, kForwardTimeoutMs)) return 0;
    // The primary did not take the files. When it is gone this start takes its place
    // with them; otherwise the files are not lost without a word.
    if (!app->takeOverIfPrimaryGone()) {
        if (app->sendMessage(message, kForwardTimeoutMs)) return 0;
        qWarning().noquote() << QStringLiteral("Could not hand the files to the running %1:").arg(QLatin1String(runningName))
                             << files;
        std::fprintf(stderr, "Velmora: the running %s did not take the files\n", runningName);
        return 2;
    }
    qDebug().noquote() << QStringLiteral("The running %1 is gone; this start takes its place").arg(QLatin1String(runningName));
    return -1;
}

void unloadAndDrain(MainWindow* window) {
    // The window has closed but the workers may take a while (or, stuck in a read, never
    // end): a later start must not hand its files to a process that shows nothing.
    if (auto* single = qobject_cast<SingleApplication*>(QCoreApplication::instance())) single->resignPrimary();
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

StartupOptions* startupOptions(const QStringList& files) {
    auto* options = new StartupOptions;
    options->standaloneProgram = true;
    options->fileMode = true;
    options->preloadEnabled = true;
    options->rawAdjustmentsHidden = false;
    options->preloadSizeRatio = appSettings().value(QStringLiteral("preloadSizeRatio"), 3).toInt();
    options->filesToOpen = files;
    options->defaultPresetName = QStringLiteral("Intelligent Auto");
    return options;
}

int run(int argc, char** argv, const std::function<void(MainWindow&)>& shown) {
    startLog();

    // Starts of this program and of the external editor follow one another; this one
    // waits while another start holds the lock, says so after a few seconds, and gives
    // up with the reason when the other start takes longer than any start does.
    const std::unique_ptr<startlock::FileLock> lock = takeStartLock();
    if (!lock) return -1;

    auto app = makeApplication(argc, argv,
                               QStringList{QStringLiteral("JPEG"), QStringLiteral("TIF"), QStringLiteral("bmp"),
                                           QStringLiteral("png")} +
                                   Environment::rawSuffixes());

    auto parameters = std::make_unique<QVMRParams>(4);
    const std::optional<QStringList> arguments = commandLineFiles();
    if (!arguments) {
        lock->unlock();
        return 1;
    }
    const QStringList files = *arguments;
    removeLeftovers(files);
    const int handedOver = handOverFiles(app.get(), files, "program");
    if (handedOver >= 0) {
        lock->unlock();
        return handedOver;
    }

    auto translators = std::make_unique<Translators>();

    void* rawSdk = openRawSdk();
    Environment::setRawSdkHandle(rawSdk);
    Environment::initLogging();

    auto window = std::make_unique<VMRMainWindow>(nullptr, parameters.get(), startupOptions(files), nullptr);
    int status = 1;
    if (window->initialized) {
        ForwardedFilesReader forwarded;
        // Opened from the event loop, after the socket's signal has returned: opening may
        // ask the user in a modal box, during which the later start goes away.
        serveLaterStarts(
            app.get(), &forwarded, window.get(), [&window](const QStringList& list) { window->openFiles(list, true); },
            Qt::QueuedConnection, [&window](const QString& fileName) { window->openFile(fileName); });
        window->show();
        if (shown) shown(*window);
        lock->unlock();
        status = QCoreApplication::exec();
        unloadAndDrain(window.get());
    }
    lock->unlock();

    window.reset();
    closeRawSdk(rawSdk);
    Environment::setRawSdkHandle(nullptr);
    translators.reset();
    parameters.reset();
    app.reset();
    return status;
}

}  // namespace DesktopProgram
