// The crop panel in the window: crop mode takes the single view with the whole image
// fitted where the overlay expects it, and the other panels rest meanwhile.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "views/GlobalOperationsManager.h"
#include "views/ImageArea.h"
#include "views/PageGridView.h"

void MainWindow::setupCropWiring() {
    connect(ui->cropWidget, &CropWidget::requestCropModeChange, this, [this](bool enabled, bool userTriggered) {
        // The other side-bar panels and the multi-image views have no business while
        // the image is shown whole for cropping.
        if (enabled && m_disabledForCropping.isEmpty()) {
            QList<QWidget*> unrelated{ui->doubleViewButton, ui->nUpViewButton};
            for (GenericToolWidget* panel : ui->rightToolbarScrollAreaContents->findChildren<GenericToolWidget*>())
                if (panel != ui->cropWidget) unrelated << panel;
            for (QWidget* w : unrelated)
                if (w->isEnabled()) {
                    w->setEnabled(false);
                    m_disabledForCropping << w;
                }
        } else if (!enabled) {
            for (const QPointer<QWidget>& w : m_disabledForCropping)
                if (w) w->setEnabled(true);
            m_disabledForCropping.clear();
        }
        // The window's view switch (single view in, the earlier mode back out).
        onCropModeChange(enabled, userTriggered);
        // The overlay lays its rectangle over the whole image fitted into the area.
        if (enabled)
            if (PageItemWidget* item = ui->pageGridView->currentItem())
                item->imageArea()->setZoomMode(AbstractImageArea::ZoomFit);
    });
    // The overlay follows the active image area.
    connect(ui->pageGridView, &PageGridView::activeImageAreaChanged, ui->cropWidget,
            [this](int, ImageArea* newArea, ImageArea*) { ui->cropWidget->setOverlayParent(newArea); });
}
