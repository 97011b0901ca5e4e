/*
 * Shows one image in two side-by-side views, the left in DisplayBefore and the right in
 * DisplayAfter mode, and keeps their region and zoom together. The left view is the reference:
 * getters and navigation calls go to it, and follow carries its changes to the right view. Moves
 * made in the right view are carried back the same way. The m_syncing flag keeps the two from
 * answering each other endlessly.
 */
#include "views/DoubleImageArea.h"

#include <QHBoxLayout>
#include <QSizePolicy>

#include "documents/ImageModel.h"
#include "views/SingleImageArea.h"

DoubleImageArea::DoubleImageArea(QWidget* parent)
    : QWidget(parent), m_left(new SingleImageArea(this)), m_right(new SingleImageArea(this)) {
    registerImageAreaMetaTypes();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_left);
    layout->addWidget(m_right);
    m_left->setDisplayMode(DisplayBefore);
    m_right->setDisplayMode(DisplayAfter);
    for (SingleImageArea* view : {m_left, m_right}) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Equal stretch factors give both views the same share of the width.
        policy.setHorizontalStretch(1);
        view->setSizePolicy(policy);
    }
    // Slots run in the order they were connected, so with direct connections outside listeners
    // hear of a left move before the right view has followed it.
    connect(m_left, &SingleImageArea::shownRegionChanged, this, &DoubleImageArea::shownRegionChanged);
    connect(m_left, &SingleImageArea::shownRegionChanged, this, [this] { follow(m_left, m_right); });
    connect(m_right, &SingleImageArea::shownRegionChanged, this, [this] { follow(m_right, m_left); });
    connect(m_left, &SingleImageArea::zoomChanged, this, &DoubleImageArea::zoomChanged);
    connect(m_left, &SingleImageArea::zoomModeChanged, this, &DoubleImageArea::zoomModeChanged);
}

DoubleImageArea::~DoubleImageArea() {
    // The views outlive this part of the object while the widget base deletes them.
    disconnect(m_left, nullptr, this, nullptr);
    // Both lambdas call follow on this object, so a signal sent while the children are being
    // deleted must no longer reach them.
    disconnect(m_right, nullptr, this, nullptr);
}

void DoubleImageArea::follow(SingleImageArea* leader, SingleImageArea* follower) {
    // Moving the follower makes it report a new region, which would call follow in the other
    // direction; the flag ends that after one step.
    if (m_syncing) return;
    m_syncing = true;
    // shownRegion answers in scene coordinates, setShownRegion takes image coordinates.
    QRectF region = leader->shownRegion();
    // The inverse of the model's transform undoes its turn or mirror, and mapRect returns the
    // upright bounding box. Without a model the region is passed on unchanged.
    if (ImageModel* model = leader->imageModel()) region = model->transform().inverted().mapRect(region);
    follower->setShownRegion(region);
    // Set after the region, so that the leader's exact zoom has the last word.
    follower->setZoom(leader->zoom(), QPoint(0, 0));
    m_syncing = false;
}

QRectF DoubleImageArea::shownRegion() const { return m_left->shownRegion(); }
float DoubleImageArea::zoom() const { return m_left->zoom(); }
AbstractImageArea::ZoomMode DoubleImageArea::zoomMode() const { return m_left->zoomMode(); }
ImageModel* DoubleImageArea::imageModel() const { return m_left->imageModel(); }
SFBFacesModel* DoubleImageArea::sfbFacesModel() const { return m_left->sfbFacesModel(); }
QRect DoubleImageArea::regionLimitedToMaxZoom(QRect region) { return m_left->regionLimitedToMaxZoom(region); }

// Wheel input arrives at each view separately and follow does not carry this setting, so both need
// it.
void DoubleImageArea::enableWheelEvents(bool enabled) {
    m_left->enableWheelEvents(enabled);
    m_right->enableWheelEvents(enabled);
}

// Moving the left view is enough for this and the calls below, since its region change brings the
// right one along.
void DoubleImageArea::centerOn(const QPointF& imagePoint) { m_left->centerOn(imagePoint); }
void DoubleImageArea::setShownRegion(QRectF imageRegion) { m_left->setShownRegion(imageRegion); }
void DoubleImageArea::setZoom(float zoom, QPoint viewAnchor) { m_left->setZoom(zoom, viewAnchor); }
void DoubleImageArea::zoomIn(QPoint viewAnchor) { m_left->zoomIn(viewAnchor); }
void DoubleImageArea::zoomOut(QPoint viewAnchor) { m_left->zoomOut(viewAnchor); }
void DoubleImageArea::setZoomMode(AbstractImageArea::ZoomMode mode) { m_left->setZoomMode(mode); }
void DoubleImageArea::setSFBFacesModel(SFBFacesModel* model) { m_left->setSFBFacesModel(model); }

// The face overlays lie on the uncorrected side.
void DoubleImageArea::setupSFBFacesLayers() { m_left->setupSFBFacesLayers(); }
void DoubleImageArea::removeSFBFacesLayers() { m_left->removeSFBFacesLayers(); }
void DoubleImageArea::setupFDFacesLayers() { m_left->setupFDFacesLayers(); }
void DoubleImageArea::removeFDFacesLayers() { m_left->removeFDFacesLayers(); }

void DoubleImageArea::setupPointSelectionLayer(ImagePointSelectionModel* model) {
    m_left->setupPointSelectionLayer(model);
    m_right->setupPointSelectionLayer(model);
}

void DoubleImageArea::removePointSelectionLayer() {
    m_left->removePointSelectionLayer();
    m_right->removePointSelectionLayer();
}

void DoubleImageArea::setOverlayTarget(AbstractImageArea::OverlayTarget overlayTarget) {
    m_left->setOverlayTarget(overlayTarget);
    m_right->setOverlayTarget(overlayTarget);
}

void DoubleImageArea::setImageModel(ImageModel* model) {
    // Between the two calls the views hold different models, and following then would carry a
    // region from one image to the other.
    m_syncing = true;
    m_left->setImageModel(model);
    m_right->setImageModel(model);
    m_syncing = false;
}

void DoubleImageArea::setVmrImage(SharedVmrImage image) {
    // The same guard as in setImageModel, for the time when only the left view has the new image.
    m_syncing = true;
    m_left->setVmrImage(image);
    m_right->setVmrImage(image);
    m_syncing = false;
}

// The warnings show on the corrected side only.
void DoubleImageArea::setWhitesBlacksClipping(bool bShowWhitesClipping, bool bShowBlacksClipping) {
    m_right->setWhitesBlacksClipping(bShowWhitesClipping, bShowBlacksClipping);
}
