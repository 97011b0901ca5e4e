#include "vmui/PluginMainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSettings>

#include "environment/environment.h"
#include "model/QVMRParams.h"
#include "views/OpenFileManager.h"

const char* const PluginMainWindow::kGeometryKey = "VMRPluginMainWindow/Geometry";
const char* const PluginMainWindow::kWindowStateKey = "VMRPluginMainWindow/WindowState";

namespace {

QSettings appSettings() {
    return QSettings(Environment::organisationName(), QCoreApplication::applicationName());
}

}  // namespace

PluginMainWindow::PluginMainWindow(QVMRPlatform* platform, QVMRParams* view, StartupOptions* options, QWidget* parent)
    : MainWindow(platform, view, options, parent), m_view(view) {
    const SharedVmrImage current = openFileManager()->currentImage();
    if (current && platform && current->platform() == platform) m_hostImage = current;
    connect(this, &MainWindow::applyActivated, this, &PluginMainWindow::slotApplyActivated);
    connect(this, &MainWindow::cancelActivated, this, &PluginMainWindow::slotCancelActivated);
    const QSettings settings = appSettings();
    const QVariant geometry = settings.value(QLatin1String(kGeometryKey));
    if (geometry.isValid()) restoreGeometry(geometry.toByteArray());
    const QVariant state = settings.value(QLatin1String(kWindowStateKey));
    if (state.isValid()) restoreState(state.toByteArray(), 0);
}

PluginMainWindow::~PluginMainWindow() {
    // An unload would give the borrowed platform away with the image; the host image's
    // detector, which only an unload frees, goes here instead (the image may have been
    // closed meanwhile).
    if (m_hostImage) {
        VMRDetector* detector = m_hostImage->detector();
        m_hostImage->setDetector(nullptr);
        delete detector;
    }
}

void PluginMainWindow::slotApplyActivated() {
    const SharedVmrImage image = openFileManager()->currentImage();
    if (m_view && image && image->preset() && image->preset()->params()) {
        QVMRParams chosen(*image->preset()->params());
        // The crop lives in the image's state, apart from its corrections.
        chosen.geometry() = image->cropSettings().toCropBox();
        m_view->copyFrom(chosen);
        // Graduated-filter layers that are not in use must not be applied by the plug-in.
        if (!chosen.extraLayersUsed() && m_view->layerCount() > 2) {
            m_view->mask(1).type = MaskNone;
            m_view->mask(2).type = MaskNone;
        }
    } else if (m_view && m_view->layerCount() > 0 && m_view->block(0).vmOpacity == -1) {
        // Nothing to hand back: the "no parameters" marker must not reach the plug-in
        // as an opacity, so the run ends as a cancel.
        QCoreApplication::exit(kCancelled);
        return;
    }
    QCoreApplication::exit(kApplied);
}

void PluginMainWindow::slotCancelActivated() {
    QCoreApplication::exit(kCancelled);
}

void PluginMainWindow::closeEvent(QCloseEvent* event) {
    Environment::storeSettings(
        {{QLatin1String(kGeometryKey), saveGeometry()}, {QLatin1String(kWindowStateKey), saveState(0)}});
    event->ignore();
    QCoreApplication::exit(kCancelled);
}
