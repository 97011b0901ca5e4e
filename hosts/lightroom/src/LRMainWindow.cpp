#include "vmlr/LRMainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>

#include "documents/CropSettings.h"
#include "environment/environment.h"
#include "mainwindow/StartupOptions.h"
#include "model/QVMRParams.h"
#include "presets/PresetFile.h"
#include "views/OpenFileManager.h"
#include "vmplat/qt/QVMRPlatform.h"
#include "vmsys/files.h"

namespace {

constexpr const char* kSoftwareName = "Velmora Omnira v3";
// "Same as original / sRGB": the file keeps its own colour space where it has one.
constexpr int kColourSpaceSameAsOriginal = 3;

LRMainWindow::ProgressObserver& progressObserver() {
    static LRMainWindow::ProgressObserver observer;
    return observer;
}

void setProgress(QProgressDialog& dialog, int value) {
    dialog.setValue(value);
    if (progressObserver()) progressObserver()(value, dialog.maximum());
}

// The file a write-back goes to: the photo itself, or what a link to it points to (a
// link that leads nowhere is written as it is and fails there).
QString writeBackTarget(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) return path;
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? path : target;
}

}  // namespace

LRMainWindow::LRMainWindow(QVMRPlatform* platform, QVMRParams* parameters, StartupOptions* options, QWidget* parent)
    : MainWindow(platform, parameters, options, parent) {
    connect(this, &MainWindow::applyActivated, this, &LRMainWindow::slotApplyActivated);
    connect(this, &MainWindow::cancelActivated, this, &LRMainWindow::slotCancelActivated);
    if (startupOptions()) m_jpegQuality = startupOptions()->saveJpegQuality;
}

void LRMainWindow::setProgressObserver(ProgressObserver observer) {
    progressObserver() = std::move(observer);
}

void LRMainWindow::openFile(QString fileName) {
    MainWindow::openFiles(QStringList{fileName}, true);
}

void LRMainWindow::openFiles(QStringList fileNames) {
    MainWindow::openFiles(fileNames, openFileManager()->openImages().isEmpty());
}

void LRMainWindow::slotApplyActivated() {
    const QList<SharedVmrImage> images = openFileManager()->openImages();
    m_notWritten.clear();
    if (images.isEmpty()) {
        QCoreApplication::exit(kAllWritten);
        return;
    }
    // Only a real preset replaces the last-used one, and only as a whole file.
    QString lastUsedError;
    if (const SharedVmrImage current = openFileManager()->currentImage()) {
        if (current->preset() &&
            !writeLastUsedPreset(Environment::lastUsedPresetPath(), *current->preset(), &lastUsedError))
            qWarning() << "Last-used preset not written:" << lastUsedError;
    }
    QStringList reasons;

    QProgressDialog progress(tr("Processing files..."), QString(), 0, images.size(), this);
    progress.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowTitleHint);
    progress.setCancelButton(nullptr);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();

    vmplat::SaveImageOptions options;
    options.resizeEnabled = 0;
    options.sizeMode = 0;
    options.quality = m_jpegQuality;
    options.colourSpace = kColourSpaceSameAsOriginal;
    for (int i = 0; i < images.size(); ++i) {
        setProgress(progress, i);
        const SharedVmrImage& image = images.at(i);
        const QString path = QDir::toNativeSeparators(image->filePath());
        const QSharedPointer<Preset> preset = image->preset();
        if (!preset || !preset->params()) {
            m_notWritten << path;
            reasons << QStringLiteral("%1: %2").arg(path, QCoreApplication::translate("SaveFilesTask", "the photo could not be opened or corrected"));
            continue;
        }
        // A link stays a link: what it points to is the photo the catalogue handed over,
        // and that file is written.
        const QString written = writeBackTarget(path);
        QVMRParams params(*preset->params());
        // The crop made here is part of what goes back.
        params.geometry() = image->cropSettings().toCropBox();
        int status = -1;
        vmsys::files::clearLastFailure();
        {
            // A fresh platform per photo; it stamps the file with the name it is made with.
            QVMRPlatform platform(kSoftwareName, Environment::pluginFolder(), Environment::tempFolder(),
                                  Environment::looksFolder(), 0);
            // Written under its own name and type: the catalogue reads back the file it
            // handed over.
            status = platform.saveExactly(written, written, params, &options, nullptr, nullptr, nullptr, nullptr,
                                          image->sfbFaces());
        }
        // The platform answers only with a status; why its write failed is noted on this thread.
        const vmsys::files::Failure failure = vmsys::files::lastFailure();
        if (status == 0) {
            appTxtEventTriggered(QStringLiteral("export"), QStringLiteral("image_saved"), preset->name());
        } else {
            const QString reason =
                failure.failed() ? vmsys::files::reasonText(failure.error)
                                 : QCoreApplication::translate("SaveFilesTask", "the photo could not be opened or corrected");
            qWarning() << "Not written back:" << written << "status" << status << "-" << reason;
            m_notWritten << path;
            reasons << QStringLiteral("%1: %2").arg(path, reason);
        }
    }
    setProgress(progress, images.size());
    progress.hide();

    if (!m_notWritten.isEmpty() || !lastUsedError.isEmpty()) {
        QMessageBox box(this);
        box.setObjectName(QStringLiteral("largeMessageBox"));
        box.setIcon(QMessageBox::Warning);
        QStringList texts;
        if (!m_notWritten.isEmpty())
            texts << tr("%n photo(s) could not be written and keep their old content.", nullptr, m_notWritten.size());
        // The photos went back; only the settings for the next start did not.
        if (!lastUsedError.isEmpty()) {
            texts << tr("These corrections could not be kept for the next start.");
            reasons << lastUsedError;
        }
        box.setText(texts.join(QLatin1Char('\n')));
        box.setInformativeText(reasons.join(QLatin1Char('\n')));
        box.setStandardButtons(QMessageBox::Ok);
        runMessageBox(&box);
        QCoreApplication::exit(m_notWritten.isEmpty() ? kAllWritten : kSomeNotWritten);
        return;
    }
    QCoreApplication::exit(kAllWritten);
}

void LRMainWindow::slotCancelActivated() {
    QCoreApplication::exit(0);
}

void LRMainWindow::closeEvent(QCloseEvent* event) {
    // Closing quits without writing: the window goes as any last window does.
    QMainWindow::closeEvent(event);
}
