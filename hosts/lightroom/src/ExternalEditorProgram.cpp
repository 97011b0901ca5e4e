#include "vmlr/ExternalEditorProgram.h"

#include <QApplication>
#include <QSettings>
#include <memory>

#include "Automation.h"
#include "app/DesktopProgram.h"
#include "app/ForwardedFiles.h"
#include "app/StartLock.h"
#include "app/VMRApplication.h"
#include "mainwindow/StartupOptions.h"
#include "model/QVMRParams.h"
#include "vmlr/LRMainWindow.h"

namespace ExternalEditorProgram {

namespace {

using DesktopProgram::appSettings;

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
    DesktopProgram::startLog();

    // The same lock as the desktop program, with the same wait: starts of the two follow
    // one another, and a start that hangs holds this one up for a bounded time only.
    const std::unique_ptr<startlock::FileLock> lock = DesktopProgram::takeStartLock();
    if (!lock) return -1;

    auto app = DesktopProgram::makeApplication(argc, argv, supportedFormats());

    auto parameters = std::make_unique<QVMRParams>(4);
    const std::optional<QStringList> arguments = DesktopProgram::commandLineFiles();
    if (!arguments) {
        lock->unlock();
        return 1;
    }
    const QStringList files = *arguments;
    DesktopProgram::removeLeftovers(files);
    const int handedOver = DesktopProgram::handOverFiles(app.get(), files, "editor");
    if (handedOver >= 0) {
        lock->unlock();
        return handedOver;
    }

    auto translators = std::make_unique<DesktopProgram::Translators>();

    // Scripted runs (tests, demonstrations) answer the window's boxes themselves.
    std::unique_ptr<Automation> automation = Automation::fromEnvironment();
    if (automation) automation->installMessageBoxHook();

    auto window = std::make_unique<LRMainWindow>(nullptr, parameters.get(), startupOptions(files), nullptr);
    int status = 1;
    if (window->initialized) {
        ForwardedFilesReader forwarded;
        DesktopProgram::serveLaterStarts(
            app.get(), &forwarded, window.get(), [&window](const QStringList& list) { window->openFiles(list); },
            Qt::AutoConnection, [&window](const QString& fileName) { window->openFile(fileName); });
        window->show();
        if (automation) automation->attach(window.get());
        lock->unlock();
        status = QCoreApplication::exec();
        DesktopProgram::unloadAndDrain(window.get());
    }
    lock->unlock();

    automation.reset();
    window.reset();
    translators.reset();
    parameters.reset();
    app.reset();
    return status;
}

}  // namespace ExternalEditorProgram
