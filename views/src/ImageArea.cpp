/*
 * Hosts one inner image view, single or double, and gives callers a stable widget while that view
 * is exchanged. Calls are passed to the inner view, and the image, clipping flags, overlay target
 * and wanted layers are also remembered here. setViewMode destroys the old view, builds the other
 * kind and replays that remembered state into it, then restores the zoom on a later event loop
 * turn. A spinner covers the area while the image still loads.
 */
#include "views/ImageArea.h"

#include <QColor>
#include <QFont>
#include <QHBoxLayout>

#include "documents/ImageModel.h"
#include "documents/VmrImage.h"
#include "views/DoubleImageArea.h"
#include "views/SingleImageArea.h"
#include "views/WaitingSpinnerWidget.h"

ImageArea::ImageArea(QWidget* parent) : QWidget(parent) {
    registerImageAreaMetaTypes();
    auto* single = new SingleImageArea(this);
    // Two pointers to the same object: m_inner serves the view calls, m_innerWidget is the QObject
    // that connectInner needs for the signals. They must be replaced together.
    m_inner = single;
    m_innerWidget = single;
    m_inner->setOverlayTarget(OverlayAfter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(single);
    connectInner();
    createSpinner();
}

ImageArea::~ImageArea() {
    // The connected lambda reaches m_spinner, and the shared image may outlive this widget, so the
    // link is cut before anything here is torn down.
    disconnect(m_loadStatusConnection);
}

void ImageArea::connectInner() {
    // Connected by signature text, since a plain QWidget pointer declares none of these signals.
    // Names are looked up at run time, so a mismatch is not caught by the compiler, and both inner
    // views must offer the same three signals.
    connect(m_innerWidget, SIGNAL(shownRegionChanged(QRectF)), this, SIGNAL(shownRegionChanged(QRectF)));
    connect(m_innerWidget, SIGNAL(zoomChanged(float)), this, SIGNAL(zoomChanged(float)));
    connect(m_innerWidget, SIGNAL(zoomModeChanged(AbstractImageArea::ZoomMode)), this,
            SIGNAL(zoomModeChanged(AbstractImageArea::ZoomMode)));
}

void ImageArea::createSpinner() {
    m_spinner = new WaitingSpinnerWidget(this, true, true);
    m_spinner->setColor(QColor(70, 210, 242));
    m_spinner->setRevolutionsPerSecond(0.75);
    m_spinner->setInnerRadius(20);
    m_spinner->setLineLength(20);
    m_spinner->setLineWidth(4);
    QFont font(QStringLiteral("OpenSans"));
    font.setPointSize(14);
    font.setWeight(75);
    m_spinner->setFont(font);
    m_spinner->setTextColor(QColor(70, 210, 242));
    m_spinner->setText(tr("Applying Velmora"));
    m_spinner->hide();
}

void ImageArea::hideSpinner() {
    m_spinner->hide();
    m_spinner->stop();
}

// Only the split display has a slider. Other modes answer -1.0, and setSliderPosition ignores its
// argument in them.
double ImageArea::sliderPosition() const {
    return displayMode() == DisplaySplit ? m_inner->sliderPosition() : -1.0;
}

void ImageArea::setSliderPosition(double pos) {
    if (displayMode() == DisplaySplit) m_inner->setSliderPosition(pos);
}

// The flag outlives the inner view: setViewMode reads it to decide whether the new view needs
// these layers again. The same holds for the other setup and remove pairs below.
void ImageArea::setupSFBFacesLayers() {
    m_inner->setupSFBFacesLayers();
    m_sfbWanted = true;
}

void ImageArea::removeSFBFacesLayers() {
    m_inner->removeSFBFacesLayers();
    m_sfbWanted = false;
}

void ImageArea::setupFDFacesLayers() {
    m_inner->setupFDFacesLayers();
    m_fdWanted = true;
}

void ImageArea::removeFDFacesLayers() {
    m_inner->removeFDFacesLayers();
    m_fdWanted = false;
}

void ImageArea::setupPointSelectionLayer(ImagePointSelectionModel* model) {
    m_pointModel = model;
    m_inner->setupPointSelectionLayer(model);
    m_pointWanted = true;
}

void ImageArea::removePointSelectionLayer() {
    m_inner->removePointSelectionLayer();
    m_pointWanted = false;
}

void ImageArea::setOverlayTarget(AbstractImageArea::OverlayTarget overlayTarget) {
    m_overlayTarget = overlayTarget;
    m_inner->setOverlayTarget(overlayTarget);
}

void ImageArea::setWhitesBlacksClipping(bool bShowWhitesClipping, bool bShowBlacksClipping) {
    m_whitesClipping = bShowWhitesClipping;
    m_blacksClipping = bShowBlacksClipping;
    m_inner->setWhitesBlacksClipping(bShowWhitesClipping, bShowBlacksClipping);
}

void ImageArea::setVmrImage(SharedVmrImage image) {
    // Cut first, so that a late report from the previous image cannot hide the spinner started for
    // the new one.
    disconnect(m_loadStatusConnection);
    m_image = image;
    // An image already at full resolution, a failed one and no image at all have
    // nothing to wait for: a spinner left running would keep the area disabled.
    if (!m_image || m_image->loadStatus() == Loaded || m_image->loadStatus() == LoadFailed) {
        hideSpinner();
    } else {
        m_spinner->show();
        m_spinner->start();
    }
    if (m_image)
        m_loadStatusConnection =
            connect(m_image.data(), &VmrImage::requestLoadStatusChange, this, [this] { hideSpinner(); });
    m_inner->setVmrImage(image);
}

// Swaps the inner view and carries the state across. An unchanged or unknown mode returns before
// anything is destroyed. Pointers to the old inner view or its children are invalid afterwards.
void ImageArea::setViewMode(ImageArea::ViewMode mode) {
    if (mode == m_viewMode) return;
    if (mode != ViewSingle && mode != ViewDouble) return;
    // Region and zoom live only in the old view, so they have to be read before it is deleted.
    const QRectF region = m_inner->shownRegion();
    const ZoomMode oldZoomMode = m_inner->zoomMode();
    const float oldZoom = m_inner->zoom();
    m_viewMode = mode;

    // A widget accepts no second layout while it has one, so the old layout goes before the new
    // one is installed.
    delete layout();
    // Deleting changes children(), hence the separate list. The guarded pointers turn null if one
    // child's deletion takes another with it, and deleting null does nothing.
    QList<QPointer<QObject>> children;
    for (QObject* child : this->children()) children << child;
    for (const QPointer<QObject>& child : children) delete child.data();
    m_spinner = nullptr;

    QWidget* widget = nullptr;
    if (mode == ViewSingle) {
        auto* single = new SingleImageArea(this);
        m_inner = single;
        widget = single;
    } else {
        auto* pair = new DoubleImageArea(this);
        m_inner = pair;
        widget = pair;
    }
    m_innerWidget = widget;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);
    // A child created under a visible parent starts hidden, and a layout gives hidden widgets no
    // room. Showing it first lets activate() size it before the image arrives and is fitted.
    if (isVisible()) widget->show();
    layout->activate();
    // Created after the inner view, so it lies above it in the stacking order.
    createSpinner();

    // Connected first: the image handed over fits the new view at once, and that zoom and
    // region must reach the read-out and the navigator.
    connectInner();
    m_inner->setVmrImage(m_image);
    m_inner->setWhitesBlacksClipping(m_whitesClipping, m_blacksClipping);
    m_inner->setOverlayTarget(m_overlayTarget);
    if (m_sfbWanted) m_inner->setupSFBFacesLayers();
    if (m_fdWanted) m_inner->setupFDFacesLayers();
    if (m_pointWanted) m_inner->setupPointSelectionLayer(m_pointModel.data());

    // Queued, so it runs once control is back in the event loop. The values are captured by copy
    // because the old view is gone by then, and the call is dropped if this widget dies first.
    QMetaObject::invokeMethod(
        this, [this, oldZoomMode, oldZoom, region] { restoreZoom(oldZoomMode, oldZoom, region); },
        Qt::QueuedConnection);
}

// Only a manual zoom is carried over; in the other modes the new view keeps the zoom it worked out
// itself. A region of (0, 0, 200, 100) is restored by its centre, (100, 50), since the new view
// may have another size.
void ImageArea::restoreZoom(ZoomMode mode, float zoom, QRectF sceneRegion) {
    if (mode == ZoomManual) {
        m_inner->setZoom(zoom, QPoint(0, 0));
        // The region was read in scene coordinates; centerOn takes an image point.
        QPointF centre = sceneRegion.center();
        if (ImageModel* model = m_inner->imageModel()) centre = model->transform().inverted().map(centre);
        m_inner->centerOn(centre);
    }
    // Now laid out, the new view tells where it stands even when nothing moved since the
    // image was handed over: the read-out would keep the old view's zoom until the next turn.
    emit zoomModeChanged(m_inner->zoomMode());
    emit zoomChanged(m_inner->zoom());
    QRectF region = m_inner->shownRegion();
    if (ImageModel* model = m_inner->imageModel()) region = model->transform().inverted().mapRect(region);
    if (region.isValid()) emit shownRegionChanged(region);
}
