// The File and Edit commands of the window and printing.
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "documents/ImageLoader.h"
#include "documents/ImageModel.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"
#include "views/ImageArea.h"
#include "views/OpenFileManager.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace {

// A function-local static is built on first use and shared by all windows of the process. The
// reference lets setPrintHook replace it in place.
MainWindow::PrintHook& printHook() {
    static MainWindow::PrintHook hook;
    return hook;
}

}  // namespace

// Setting an empty hook brings the print dialog back, since printing tests the hook before calling
// it.
void MainWindow::setPrintHook(PrintHook hook) {
    printHook() = std::move(hook);
}

void MainWindow::connectWindowCommands() {
    // The form connects the on_<object>_<signal> slots by name.
    updateQuickCorrectRows();
}

void MainWindow::on_actionOpen_triggered() {
    if (m_options->jobMode) openJobSourceFolder();
    else showOpenDialog();
}

void MainWindow::on_actionClose_triggered() {
    m_openFileManager->closeCurrentFile();
}

void MainWindow::on_actionCloseAll_triggered() {
    // The loader counts an image as held only once its load has finished: the images
    // still loading are unloaded too, or their loads would finish for photos no longer
    // open and keep their platforms.
    QList<SharedVmrImage> images = m_openFileManager->openImages();
    // The open images were listed beforehand, so the unloading below does not depend on what the
    // manager still holds after closing.
    m_openFileManager->closeAllFiles();
    // The contains test keeps an image that is both open and loaded from being unloaded twice.
    for (const SharedVmrImage& image : m_imageLoader->loadedImages())
        if (!images.contains(image)) images.append(image);
    for (const SharedVmrImage& image : images) m_imageLoader->unload(image);
}

void MainWindow::on_actionCopySettings_triggered() {
    if (!m_currentImage || !m_currentImage->preset()) return;
    // The buffer is created on the first copy only; later copies assign into it. Paste therefore
    // becomes available once there is something to paste.
    if (!m_copiedSettings) {
        m_copiedSettings = new QVMRParams(4);
        ui->actionPasteSettings->setEnabled(true);
    }
    *m_copiedSettings = QVMRParams(*m_currentImage->preset()->params());
}

void MainWindow::on_actionPasteSettings_triggered() {
    if (m_copiedSettings) applyCopiedSettings(*m_copiedSettings);
}

void MainWindow::on_actionSave_triggered() {
    if (m_currentImage) emit requestSaveFiles({m_currentImage}, false);
}

void MainWindow::on_actionSaveAs_triggered() {
    if (m_currentImage) emit requestSaveFiles({m_currentImage}, true);
}

void MainWindow::on_actionSaveAll_triggered() {
    const QList<SharedVmrImage> images = m_openFileManager->openImages();
    if (images.isEmpty()) return;
    // A job saves with its own output and originals handling.
    if (m_options->jobMode) startJobSave(images);
    else emit requestSaveFiles(images, false);
}

void MainWindow::on_applyProgress(int current, int total) {
    if (current < total) ui->progressLabel->setText(tr("loading..."));
    else updateSaveProgress();
}

void MainWindow::on_actionPrint_triggered() {
    const SharedVmrImage image = m_currentImage;
    // A photo without at least its preview loaded has nothing to print, so the command ends
    // silently.
    if (!image || (image->loadStatus() != LowResLoaded && image->loadStatus() != Loaded)) return;
    if (!image->platform() || !image->preset()) return;
    QPrinter printer(QPrinter::HighResolution);
    // A hook stands in for the dialog: it receives the printer to set up, and returning false
    // cancels the print as a rejected dialog does.
    if (printHook()) {
        if (!printHook()(&printer)) return;
    } else {
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() != QDialog::Accepted) return;
    }
    // Works on a copy, so switching off the V3 adjustments for the print leaves the photo's preset
    // untouched.
    QVMRParams params(*image->preset()->params());
    if (m_v3AdjustmentsDisabled) params.disableV3Adjustments();
    // Full resolution once it is there; a photo still at preview size prints from that.
    const bool fullResolution = image->loadStatus() == Loaded;
    QImage corrected;
    // Both calls report success as 0. They run before the painter begins, so a failed rendering
    // starts no print job.
    if (image->platform()->apply(params, image->detector(), fullResolution) != 0) return;
    if (image->platform()->image(corrected, false, fullResolution) != 0) return;
    QPainter painter;
    if (!painter.begin(&printer)) return;
    renderForPrint(&painter, corrected);
    painter.end();
}

void MainWindow::renderForPrint(QPainter* painter, const QImage& image) {
    if (image.isNull() || !painter || !painter->device()) return;
    ImageArea* area = currentImageArea();
    ImageModel* model = area ? area->imageModel() : nullptr;
    if (!model && m_currentImage) model = m_currentImage->imageModel();
    QTransform transform;
    QSizeF full = image.size();
    QRectF crop;
    if (model) {
        transform = model->transform();
        if (model->fullResSize().isValid()) full = model->fullResSize();
        crop = model->fullResCropRect();
    }
    // The bounding box of the transformed frame may start below zero: a 6000x4000 photo under a
    // plain 90 degree rotation gives x from -4000 to 0 and y from 0 to 6000.
    const QRectF r = transform.mapRect(QRectF(QPointF(0, 0), full));
    if (!crop.isValid()) crop = QRectF(QPointF(0, 0), r.size());
    const QSizeF page(painter->device()->width(), painter->device()->height());
    const QSizeF fitted = crop.size().scaled(page, Qt::KeepAspectRatio);
    // A 3000x2000 crop on a 4800x6600 page is fitted to 4800x3200, so the scale is 1.6.
    const double scale = fitted.width() / crop.width();
    painter->save();
    // Puts the crop's centre on the page's centre. With that crop at the origin, the shift is
    // (2400, 3300) - (1500, 1000) * 1.6 = (0, 1700).
    painter->translate(QPointF(page.width() / 2, page.height() / 2) - crop.center() * scale);
    painter->scale(scale, scale);
    // The clip must be set here, while the painter's coordinates are still those of the crop,
    // before the shift and the photo's transform are added.
    painter->setClipRect(crop, Qt::ReplaceClip);
    painter->translate(-r.topLeft());
    // Passing true combines the transform with the earlier steps instead of replacing them. Points
    // of the photo go through it first, then the shift to a zero origin, then scaling and
    // centring.
    painter->setTransform(transform, true);
    // The rendering may be at preview size: it covers the full-resolution frame.
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF(0, 0), full), image);
    painter->restore();
}
