// Every way of opening photos ends in openFiles; RAW files among the new ones go to the
// RAW editor or stay open with default settings, as the user chose.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include "documents/FutureContinuations.h"
#include "environment/environment.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"
#include "metrics/MetricsTracker.h"
#include "panels/RawEditorWindow.h"
#include "views/OpenFileManager.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace {

QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

MainWindow::OpenDialogHook& openDialogHook() {
    static MainWindow::OpenDialogHook hook;
    return hook;
}

QString picturesFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

}  // namespace

void MainWindow::setOpenDialogHook(OpenDialogHook hook) {
    openDialogHook() = std::move(hook);
}

void MainWindow::openFiles(QStringList paths, bool selectFirst) {
    if (paths.size() == 1 && QFileInfo(paths.first()).isDir()) {
        const QDir folder(paths.first());
        QStringList files;
        for (const QString& name : folder.entryList(QDir::Files, QDir::NoSort)) files << folder.absoluteFilePath(name);
        paths = files;
    }
    QStringList supported;
    for (const QString& path : paths)
        if (Environment::isSupportedSuffix(QFileInfo(path).suffix())) supported << path;
    if (supported.size() < paths.size()) showUnsupportedFormatMessage(QString());
    if (supported.isEmpty()) return;
    appTxtEventTriggered(QStringLiteral("import"), QStringLiteral("image_opened"), QString::number(supported.size()));
    askRawChoiceBeforeOpening(supported);
    m_openFileManager->openFiles(supported, selectFirst);
    routeRawFiles(paths);
}

void MainWindow::askRawChoiceBeforeOpening(const QStringList& paths) {
    m_batchRawChoice = -1;
    if (appSettings().value(QStringLiteral("AlwaysOpenRawEditor"), 2).toInt() != 2) return;
    // Asked from the names alone: no file is opened on the window's thread, where a FIFO
    // or a file on a hung share named like a RAW file would hold the start for ever. Which
    // of them the RAW library reads is found on a worker before any is routed.
    if (!Environment::rawSdkHandle()) return;
    const QStringList open = m_openFileManager->openFilePaths();
    for (const QString& path : paths) {
        if (open.contains(path, Qt::CaseSensitive)) continue;
        if (!Environment::isRawSuffix(QFileInfo(path).suffix())) continue;
        m_batchRawChoice = askRawQuestion();
        return;
    }
}

void MainWindow::showUnsupportedFormatMessage(const QString& text) {
    QMessageBox box;
    box.setObjectName(QStringLiteral("largeMessageBox"));
    box.setText(text.isEmpty() ? tr("One or more files are in unsupported format") : text);
    box.setInformativeText(tr("Supported files formats are: ") + Environment::supportedFormats().join(QLatin1Char(' ')));
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setStyleSheet(QStringLiteral(
        "  QPushButton:hover {border-color: rgba(255,255,255,255);} QPushButton{border-color: rgba(66,128,146,255); "
        "background-color: rgba(66,128,146,255); color: rgba(0,0,0,255);}"));
    runMessageBox(&box);
}

void MainWindow::showOpenDialog() {
    QStringList patterns;
    for (const QString& suffix : Environment::supportedSuffixes()) patterns << QStringLiteral("*.") + suffix;
    const QString filter = QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
    const QString start = appSettings().value(QStringLiteral("LastOpenPath"), picturesFolder()).toString();
    const QString caption = tr("Select one or more files to open");
    const QStringList files = openDialogHook() ? openDialogHook()(this, caption, start, filter)
                                               : QFileDialog::getOpenFileNames(this, caption, start, filter);
    if (!files.isEmpty()) Environment::storeSetting(QStringLiteral("LastOpenPath"), QDir(files.first()).path());
    openFiles(files, true);
}

void MainWindow::routeRawFiles(const QStringList& paths) {
    QList<SharedVmrImage> raws;
    QStringList files;
    for (const SharedVmrImage& image : m_openFileManager->openImages()) {
        if (!Environment::isRawSuffix(QFileInfo(image->filePath()).suffix())) continue;
        if (!paths.contains(image->filePath(), Qt::CaseSensitive)) continue;
        raws << image;
        files << image->filePath();
    }
    const int answered = m_batchRawChoice;
    m_batchRawChoice = -1;
    const int stored = appSettings().value(QStringLiteral("AlwaysOpenRawEditor"), 2).toInt();
    // Opened with default settings, they need no look at their contents.
    if (raws.isEmpty() || stored == 1 || (stored == 2 && answered == 1)) return;
    // Only files the RAW library can read are routed; it reads them on a worker, and only
    // regular files (a FIFO or a device would block the open).
    Futures::Promise<QStringList> probe;
    QThreadPool::globalInstance()->start([probe, files]() mutable {
        QStringList readable;
        for (const QString& file : files)
            if (QFileInfo(file).isFile() && QVMRPlatform::readRawCameraInfo(file, nullptr, nullptr)) readable << file;
        probe.finish(readable);
    });
    Futures::onFinished(probe.future(), this, [this, raws, answered](const QFuture<QStringList>& done) {
        if (done.isCanceled() || done.resultCount() == 0) return;
        const QStringList readable = done.result();
        const QList<SharedVmrImage> open = m_openFileManager->openImages();
        QList<SharedVmrImage> routed;
        for (const SharedVmrImage& image : raws)
            if (open.contains(image) && readable.contains(image->filePath(), Qt::CaseSensitive)) routed << image;
        m_batchRawChoice = answered;
        handleRawFiles(routed);
    });
}

void MainWindow::dropUnopenablePhoto(const SharedVmrImage& image) {
    const QWeakPointer<VmrImage> weak = image;
    QTimer::singleShot(0, this, [this, weak] {
        const SharedVmrImage failed = weak.toStrongRef();
        if (!failed || failed->loadStatus() != LoadFailed) return;
        if (!m_openFileManager->openImages().contains(failed)) return;
        qWarning().noquote() << QStringLiteral("%1 could not be opened and is not among the open photos")
                                    .arg(QDir::toNativeSeparators(failed->filePath()));
        m_openFileManager->closeImages({failed});
    });
}

void MainWindow::handleRawFiles(const QList<SharedVmrImage>& images) {
    // An answer given before this batch opened is the batch's, and only its.
    const int answered = m_batchRawChoice;
    m_batchRawChoice = -1;
    if (images.isEmpty()) return;
    int choice = appSettings().value(QStringLiteral("AlwaysOpenRawEditor"), 2).toInt();
    if (choice == 2) choice = answered >= 0 ? answered : askRawQuestion();
    if (choice == 0) developRawImages(images);
}

int MainWindow::askRawQuestion() {
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("largeMessageBox"));
    box.setInformativeText(tr("You are opening RAW files. Would you like to develop them in the RAW Editor or open "
                              "them with default settings?"));
    QPushButton* open = box.addButton(tr("Open"), QMessageBox::RejectRole);
    QPushButton* develop = box.addButton(tr("Develop"), QMessageBox::AcceptRole);
    box.setDefaultButton(open);
    auto* remember = new QCheckBox(tr("Remember this choice"), &box);
    box.setCheckBox(remember);
    box.setWindowState(box.windowState() | Qt::WindowActive);
    runMessageBox(&box);
    const bool answerOpen = box.clickedButton() != develop;
    // Stored as the number the setting is read as: 1 opens, 0 develops.
    if (remember->checkState() == Qt::Checked)
        Environment::storeSetting(QStringLiteral("AlwaysOpenRawEditor"), answerOpen ? 1 : 0);
    return answerOpen ? 1 : 0;
}

void MainWindow::developRawImages(const QList<SharedVmrImage>& images) {
    if (images.isEmpty()) return;
    openInRawEditor(images, images.first());
}

void MainWindow::openInRawEditor(const QList<SharedVmrImage>& images, const SharedVmrImage& current) {
    if (images.isEmpty()) return;
    appEventTriggered(QStringLiteral("actions"), QStringLiteral("develop"));
    auto* editor = new RawEditorWindow(nullptr);
    editor->openImages(images, current);
    editor->show();
    setEnabled(false);
    // Nobody else holds the editor: it goes, with its copies and their platforms, once
    // its answer has been taken and its copies are unloaded.
    connect(editor, &RawEditorWindow::closed, this,
            [this, images, editor](QMap<SharedVmrImage, SharedVmrImage> changes) {
                applyRawEditorChanges(images, changes);
                Futures::onFinished(editor->unloaded(), editor, [editor] { editor->deleteLater(); });
            });
    connect(this, &QObject::destroyed, editor, &QObject::deleteLater);
}

void MainWindow::applyRawEditorChanges(const QList<SharedVmrImage>& images,
                                       const QMap<SharedVmrImage, SharedVmrImage>& changes) {
    for (const SharedVmrImage& image : images) {
        if (!image->rawParams()) continue;
        const SharedVmrImage edited = changes.value(image);
        const QSharedPointer<VMRRAWParams> source =
            edited && edited->rawParams() ? edited->rawParams() : image->rawParams();
        auto settings = QSharedPointer<VMRRAWParams>::create(*source);
        // Back in the editor the final rendering is the full development again.
        settings->previewForFinal = false;
        image->setCorrectionParamsRaw(settings);
    }
    setEnabled(true);
}
