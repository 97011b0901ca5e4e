// The one interface through which everything that shows or follows an open image talks
// to a view: region and zoom, what is displayed, clipping warnings, overlays, document.
// Regions and points crossing it are image coordinates (full-resolution source pixels),
// except shownRegion and the divider position, which are scene coordinates (image
// coordinates through the image model's display transform).
#pragma once

#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSharedPointer>

class ImageModel;
class SFBFacesModel;
class ImagePointSelectionModel;
class VmrImage;
using SharedVmrImage = QSharedPointer<VmrImage>;

class AbstractImageArea {
public:
    enum ZoomMode { ZoomManual = 0, ZoomFit = 1, ZoomFill = 2 };
    enum DisplayMode { DisplayBefore = 0, DisplayAfter = 1, DisplaySplit = 2 };
    enum OverlayTarget { OverlayBefore = 0, OverlayAfter = 1 };

    // The order of these operations is the virtual-table order every implementation
    // keeps; code built separately relies on it.
    virtual ~AbstractImageArea();
    virtual QRectF shownRegion() const = 0;
    virtual float zoom() const = 0;
    virtual void enableWheelEvents(bool enabled) = 0;
    virtual ZoomMode zoomMode() const = 0;
    virtual DisplayMode displayMode() const = 0;
    virtual void centerOn(const QPointF& imagePoint) = 0;
    virtual double sliderPosition() const { return -1; }
    virtual void setSliderPosition(double pos) { Q_UNUSED(pos); }
    virtual void setupSFBFacesLayers() = 0;
    virtual void removeSFBFacesLayers() = 0;
    virtual void setupFDFacesLayers() = 0;
    virtual void removeFDFacesLayers() = 0;
    virtual QRect regionLimitedToMaxZoom(QRect region) = 0;
    virtual void setupPointSelectionLayer(ImagePointSelectionModel* model) = 0;
    virtual void removePointSelectionLayer() = 0;
    virtual void setImageModel(ImageModel* model) = 0;
    virtual ImageModel* imageModel() const = 0;
    virtual void setSFBFacesModel(SFBFacesModel* model) = 0;
    virtual SFBFacesModel* sfbFacesModel() const = 0;
    // Signals: every implementation re-declares these four as its own Qt signals.
    virtual void shownRegionChanged(QRectF imageRegion) = 0;
    virtual void zoomChanged(float zoom) = 0;
    virtual void zoomModeChanged(AbstractImageArea::ZoomMode mode) = 0;
    virtual void sliderPositionChanged(double pos) = 0;
    virtual void setShownRegion(QRectF imageRegion) = 0;
    virtual void setZoom(float zoom, QPoint viewAnchor) = 0;
    virtual void zoomIn(QPoint viewAnchor) = 0;
    virtual void zoomOut(QPoint viewAnchor) = 0;
    virtual void setZoomMode(AbstractImageArea::ZoomMode mode) = 0;
    virtual void setDisplayMode(AbstractImageArea::DisplayMode mode) = 0;
    virtual void setOverlayTarget(AbstractImageArea::OverlayTarget overlayTarget) = 0;
    virtual void setVmrImage(SharedVmrImage image) = 0;
    virtual void centerPreviewSlider() {}
    virtual void resetPreviewSlider() {}
    virtual void setWhitesBlacksClipping(bool bShowWhitesClipping, bool bShowBlacksClipping) = 0;
};

#define AbstractImageArea_iid "com.corvanta.Velmora.AbstractImageArea"
Q_DECLARE_INTERFACE(AbstractImageArea, AbstractImageArea_iid)

Q_DECLARE_METATYPE(AbstractImageArea::ZoomMode)
Q_DECLARE_METATYPE(AbstractImageArea::DisplayMode)
Q_DECLARE_METATYPE(AbstractImageArea::OverlayTarget)
Q_DECLARE_METATYPE(SharedVmrImage)

// Registers the three enumerations and the shared document for queued and
// string-based connections; every implementation calls it on construction.
void registerImageAreaMetaTypes();

// The interface part of a widget or object that implements it, else null.
inline AbstractImageArea* imageAreaOf(QObject* object) {
    return object ? qobject_cast<AbstractImageArea*>(object) : nullptr;
}
