// The crop panel in the window: crop mode takes the single view with the whole image
// fitted where the overlay expects it, and the accept and cancel keys go to whatever
// operation is on top (a crop in progress, a point pick, or the window itself).
#include <QCoreApplication>
#include <QSettings>
#include <QShortcut>

#include "app/environment.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "views/GlobalOperationsManager.h"
#include "views/ImageArea.h"
#include "views/PageGridView.h"

namespace {

QSettings cropSettingsStore() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

}  // namespace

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
        QSettings settings = cropSettingsStore();
        if (enabled) {
            if (userTriggered)
                settings.setValue(QStringLiteral("LastViewModeBeforeCropping"),
                                  settings.value(QStringLiteral("ViewMode"), 0));
            if (!ui->singleViewButton->isChecked()) ui->singleViewButton->click();
            // The overlay lays its rectangle over the whole image fitted into the area.
            if (PageItemWidget* item = ui->pageGridView->currentItem())
                item->imageArea()->setZoomMode(AbstractImageArea::ZoomFit);
            return;
        }
        if (!userTriggered) return;
        const int before = settings.value(QStringLiteral("LastViewModeBeforeCropping"), 0).toInt();
        if (before != 0 && before != settings.value(QStringLiteral("ViewMode"), 0).toInt()) selectViewMode(before);
    });
    // The overlay follows the active image area.
    connect(ui->pageGridView, &PageGridView::activeImageAreaChanged, ui->cropWidget,
            [this](int, ImageArea* newArea, ImageArea*) { ui->cropWidget->setOverlayParent(newArea); });

    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* accept = new QShortcut(keys, this);
        accept->setObjectName(QStringLiteral("acceptOperationShortcut"));
        accept->setContext(Qt::WindowShortcut);
        connect(accept, &QShortcut::activated, this, [this] { m_globalOperationsManager->dispatchFirst(); });
    }
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancel->setObjectName(QStringLiteral("cancelOperationShortcut"));
    cancel->setContext(Qt::WindowShortcut);
    connect(cancel, &QShortcut::activated, this, [this] { m_globalOperationsManager->dispatchSecond(); });
}
