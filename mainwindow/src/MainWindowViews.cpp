// View settings, side bars, full screen and the crop-mode switch of the window.
#include <QCoreApplication>
#include <QSettings>

#include "environment/environment.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/StartupOptions.h"
#include "views/FloatingWidget.h"
#include "views/ImageArea.h"

namespace {

// QSettings can be neither copied nor moved. Returning it as a temporary builds it directly in the
// caller's variable, so the return must stay a single unnamed expression.
QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

}  // namespace

// Null before the form exists, without a current page item, or when that item has no image area,
// so callers test the result each time.
ImageArea* MainWindow::currentImageArea() const {
    if (!ui) return nullptr;
    PageItemWidget* item = ui->pageGridView->currentItem();
    return item ? item->imageArea() : nullptr;
}

// Brings the window back to its stored look. Each value has a default for a first start: clipping
// warnings off, navigator and all quick-correct rows on, window maximised.
void MainWindow::restoreViewSettings() {
    restoreToolBarSettings();
    QSettings settings = appSettings();
    const bool blacks = settings.value(QStringLiteral("ShowBlacksClipping"), false).toBool();
    const bool whites = settings.value(QStringLiteral("ShowWhitesClipping"), false).toBool();
    const bool navigator = settings.value(QStringLiteral("ShowNavigator"), true).toBool();
    // Whites come before blacks in both calls; as both are bools, swapping them would compile
    // unnoticed. The slot is called directly, so applying the values does not depend on the
    // histogram emitting a change.
    ui->histogram->setClipping(whites, blacks);
    on_histogramClippingChanged(whites, blacks);
    ui->showButton->setChecked(navigator);
    ui->toggleQuickCorrectButton->setChecked(settings.value(QStringLiteral("ShowAllQuickCorrect"), true).toBool());
    const QByteArray geometry = settings.value(QStringLiteral("WindowGemetry")).toByteArray();
    const QByteArray state = settings.value(QStringLiteral("WindowState")).toByteArray();
    // Geometry and state are used only as a pair; if either is missing the window is maximised
    // instead.
    if (!geometry.isEmpty() && !state.isEmpty()) {
        restoreGeometry(geometry);
        // The 0 is a layout version: Qt refuses a state that was saved under a different number.
        restoreState(state, 0);
    } else {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void MainWindow::restoreToolBarSettings() {
    QSettings settings = appSettings();
    const bool left = settings.value(QStringLiteral("leftToolBar"), true).toBool();
    const bool right = settings.value(QStringLiteral("rightToolBar"), true).toBool();
    // Each bar and its toggle are set from the same value, so the button cannot start out
    // contradicting the bar.
    ui->left_toolbar->setVisible(left);
    ui->leftToolBarToggle->setChecked(left);
    ui->right_toolbar->setVisible(right);
    ui->rightToolBarToggle->setChecked(right);
    // The floating widget stands in for the right bar: it shows exactly when that bar is hidden,
    // and is raised so that sibling widgets do not cover it.
    m_floatingWidget->setVisible(!right);
    m_floatingWidget->raise();
}

void MainWindow::toggleFullScreen() {
    if (windowState() == Qt::WindowFullScreen) {
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        // Both bars are shown on the way back, even one the user had hidden before going full
        // screen; their earlier state is not remembered.
        on_leftToolBarToggled(true);
        on_rightToolBarToggled(true);
    } else {
        setWindowState(windowState() | Qt::WindowFullScreen);
        on_leftToolBarToggled(false);
        on_rightToolBarToggled(false);
    }
    activateWindow();
    // The window itself takes the keyboard focus, rather than whichever child had it before the
    // switch.
    setFocus(Qt::OtherFocusReason);
}

// One visible bar is enough to make this a hide. With only the left bar shown, the first call
// hides it and the second shows both side bars and the film strip.
void MainWindow::toggleAllBars() {
    // isHidden, not isVisible: a bar of a window not shown yet still counts as shown.
    const bool any = !ui->left_toolbar->isHidden() || !ui->right_toolbar->isHidden() ||
                     ui->filmStripWidget->isToggleChecked();
    on_leftToolBarToggled(!any);
    on_rightToolBarToggled(!any);
    ui->filmStripWidget->setToggleChecked(!any);
}

// Steps through both bars, right only, left only, and both again. With both hidden it goes
// straight to both.
void MainWindow::cycleSideBars() {
    const bool left = !ui->left_toolbar->isHidden();
    const bool right = !ui->right_toolbar->isHidden();
    if (left && right) {
        on_leftToolBarToggled(false);
    } else if (right) {
        on_rightToolBarToggled(false);
        on_leftToolBarToggled(true);
    } else {
        on_leftToolBarToggled(true);
        on_rightToolBarToggled(true);
    }
}

// Entering crop mode forces a fitted single view of the corrected image and locks the controls
// that would change it. Leaving unlocks them and returns to the split display, but the earlier
// zoom and fill settings are not restored.
void MainWindow::onCropModeChange(bool enabled, bool userTriggered) {
    QSettings settings = appSettings();
    AbstractImageArea::DisplayMode mode = AbstractImageArea::DisplaySplit;
    if (enabled) {
        // Only a switch made by the user records the view mode, and it has to be read before the
        // single view is clicked below, which may change it.
        if (userTriggered)
            Environment::storeSetting(QStringLiteral("LastViewModeBeforeCropping"),
                              settings.value(QStringLiteral("ViewMode"), 0).toInt());
        // The fill button and its action are cleared along with the zoom mode, so they do not
        // claim a fill while the image is fitted.
        ui->zoomToFillButton->setChecked(false);
        if (m_fillAction) m_fillAction->setChecked(false);
        if (ImageArea* area = currentImageArea()) area->setZoomMode(AbstractImageArea::ZoomFit);
        // Only a change of view reloads the page: clicking the checked button again would
        // reload it, tell the crop panel of a new image and bring the crop mode back here.
        if (!ui->singleViewButton->isChecked()) ui->singleViewButton->click();
        mode = AbstractImageArea::DisplayAfter;
    } else if (userTriggered && settings.value(QStringLiteral("LastViewModeBeforeCropping"), 0).toInt() == 2) {
        // Only the six-image view comes back; after the pair view the window stays single.
        ui->nUpViewButton->setEnabled(true);
        ui->nUpViewButton->click();
    }
    // Looked up afresh, because the clicks above can change the current page item.
    if (ImageArea* area = currentImageArea()) area->setDisplayMode(mode);
    const bool allowed = !enabled;
    setZoomActionsEnabled(allowed);
    // The casts give the braced list a single element type; without them the mixed widget classes
    // would not compile.
    for (QWidget* widget : {static_cast<QWidget*>(ui->zoomSlider), static_cast<QWidget*>(ui->zoomIcon),
                            static_cast<QWidget*>(ui->singleViewButton), static_cast<QWidget*>(ui->doubleViewButton),
                            static_cast<QWidget*>(ui->nUpViewButton), static_cast<QWidget*>(ui->viewResetButton),
                            static_cast<QWidget*>(ui->zoomInButton), static_cast<QWidget*>(ui->zoomOutButton),
                            static_cast<QWidget*>(ui->zoomToFillButton),
                            static_cast<QWidget*>(ui->clippingWarningButton)})
        widget->setEnabled(allowed);
    ui->faceSelectionWidget->setFaceListEnabled(allowed);
    // The menu actions are locked as well, otherwise the view could still be changed through them
    // while the buttons are disabled.
    for (QAction* action : {ui->actionDualView, ui->actionSingleView, ui->actionSixUpView}) action->setEnabled(allowed);
    // The crop tool owns the view meanwhile: no face is created or picked.
    ui->faceSelectionWidget->setEditingBlocked(enabled);
}

void MainWindow::on_toggleQuickCorrectButton_toggled(bool checked) {
    Environment::storeSetting(QStringLiteral("ShowAllQuickCorrect"), checked);
    updateQuickCorrectRows();
}

// Without hostApplyMode no row is shown. With it, a checked button shows the rows of all images
// and an unchecked one only that of the current image. The button is read here, not passed in, so
// any caller gets the right result.
void MainWindow::updateQuickCorrectRows() {
    if (!m_options->hostApplyMode) {
        ui->pageGridView->setQuickCorrectVisible(false, false);
    } else if (ui->toggleQuickCorrectButton->isChecked()) {
        ui->pageGridView->setQuickCorrectVisible(true, false);
    } else {
        // Hiding comes first: in the other order the current image's row would be hidden again at
        // once.
        ui->pageGridView->setQuickCorrectVisible(false, true);
        ui->pageGridView->setCurrentQuickCorrectVisible(true, false);
    }
}

// The constructor of VMRMainWindow calls this in either mode, so the relabelled apply button does
// not depend on hostApplyMode.
void MainWindow::showStandaloneButtons() {
    ui->cancelButton->hide();
    ui->saveAllButton->show();
    ui->applyButton->setText(tr("Save"));
    ui->cropWidget->show();
}
