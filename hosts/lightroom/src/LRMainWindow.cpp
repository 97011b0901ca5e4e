#include "vmlr/LRMainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMessageBox>
#include <QProgressDialog>

#include "documents/CropSettings.h"
#include "environment/environment.h"
#include "mainwindow/StartupOptions.h"
#include "model/QVMRParams.h"
#include "presets/PresetFile.h"
#include "views/OpenFileManager.h"
#include "vmplat/qt/QVMRPlatform.h"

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
    if (const SharedVmrImage current = openFileManager()->currentImage()) {
        QString error;
        if (current->preset() && !writeLastUsedPreset(Environment::lastUsedPresetPath(), *current->preset(), &error))
            qDebug() << "Last-used preset not written:" << error;
    }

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
            continue;
        }
        QVMRParams params(*preset->params());
        // The crop made here is part of what goes back.
        params.geometry() = image->cropSettings().toCropBox();
        int status = -1;
        {
            // A fresh platform per photo; it stamps the file with the name it is made with.
            QVMRPlatform platform(kSoftwareName, Environment::pluginFolder(), Environment::tempFolder(),
                                  Environment::looksFolder(), 0);
            // Written under its own name and type: the catalogue reads back the file it
            // handed over.
            status = platform.saveExactly(path, path, params, &options, nullptr, nullptr, nullptr, nullptr,
                                          image->sfbFaces());
        }
        if (status == 0) {
            appTxtEventTriggered(QStringLiteral("export"), QStringLiteral("image_saved"), preset->name());
        } else {
            qDebug() << "Not written back:" << path << "status" << status;
            m_notWritten << path;
        }
    }
    setProgress(progress, images.size());
    progress.hide();

    if (!m_notWritten.isEmpty()) {
        QMessageBox box(this);
        box.setObjectName(QStringLiteral("largeMessageBox"));
        box.setIcon(QMessageBox::Warning);
        box.setText(tr("%n photo(s) could not be written and keep their old content.", nullptr, m_notWritten.size()));
        box.setInformativeText(m_notWritten.join(QLatin1Char('\n')));
        box.setStandardButtons(QMessageBox::Ok);
        runMessageBox(&box);
        QCoreApplication::exit(kSomeNotWritten);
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
