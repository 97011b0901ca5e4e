// The host a page cell holds: one inner view (single or before/after) that it forwards
// to, the settings a new inner view must get, and a busy spinner while the shown image
// loads.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include "views/AbstractImageArea.h"
#include "views/ImagePointSelectionModel.h"

// Gives callers one lasting object to talk to while the view inside it can change between single
// and double. Most calls go straight to m_inner, which therefore holds the zoom, the display mode
// and the models. The image, the overlay target, the clipping flags and the wanted layers are also
// kept here, so that they can be given to a new inner view. Signals come back through connections
// made to the current inner view. The inline forwards do not check m_inner, so it must be set
// before any of them is called.
class WaitingSpinnerWidget;

class ImageArea : public QWidget, public AbstractImageArea {
    Q_OBJECT
    Q_INTERFACES(AbstractImageArea)
public:
    enum ViewMode { ViewSingle = 0, ViewDouble = 1 };
    Q_ENUM(ViewMode)

    explicit ImageArea(QWidget* parent = nullptr);
    ~ImageArea() override;

    QRectF shownRegion() const override { return m_inner->shownRegion(); }
    float zoom() const override { return m_inner->zoom(); }
    void enableWheelEvents(bool enabled) override { m_inner->enableWheelEvents(enabled); }
    ZoomMode zoomMode() const override { return m_inner->zoomMode(); }
    DisplayMode displayMode() const override { return m_inner->displayMode(); }
    void centerOn(const QPointF& imagePoint) override { m_inner->centerOn(imagePoint); }
    // With the before/after view inside, the answer is -1 and a position set is ignored; otherwise
    // positions are scene coordinates.
    double sliderPosition() const override;
    void setSliderPosition(double pos) override;
    void setupSFBFacesLayers() override;
    void removeSFBFacesLayers() override;
    void setupFDFacesLayers() override;
    void removeFDFacesLayers() override;
    QRect regionLimitedToMaxZoom(QRect region) override { return m_inner->regionLimitedToMaxZoom(region); }
    void setupPointSelectionLayer(ImagePointSelectionModel* model) override;
    void removePointSelectionLayer() override;
    // Forwarded without a copy in the host, as is the faces model. A switch of inner view has to
    // read both from the old view before it goes, or they are lost.
    void setImageModel(ImageModel* model) override { m_inner->setImageModel(model); }
    ImageModel* imageModel() const override { return m_inner->imageModel(); }
    void setSFBFacesModel(SFBFacesModel* model) override { m_inner->setSFBFacesModel(model); }
    SFBFacesModel* sfbFacesModel() const override { return m_inner->sfbFacesModel(); }

    ViewMode viewMode() const { return m_viewMode; }
    QWidget* innerAreaWidget() const { return m_innerWidget; }
    WaitingSpinnerWidget* spinner() const { return m_spinner; }
    SharedVmrImage vmrImage() const { return m_image; }
    OverlayTarget overlayTarget() const { return m_overlayTarget; }
    bool whitesClipping() const { return m_whitesClipping; }
    bool blacksClipping() const { return m_blacksClipping; }
    // Tells what was asked of the host, which is not proof that the inner view has the layers at
    // this moment.
    bool sfbFacesLayersWanted() const { return m_sfbWanted; }
    bool fdFacesLayersWanted() const { return m_fdWanted; }
    bool pointSelectionLayerWanted() const { return m_pointWanted; }
    ImagePointSelectionModel* pointSelectionModel() const { return m_pointModel; }

signals:
    void shownRegionChanged(QRectF imageRegion) override;
    void zoomChanged(float zoom) override;
    void zoomModeChanged(AbstractImageArea::ZoomMode mode) override;
    void sliderPositionChanged(double pos) override;

public slots:
    // Takes image coordinates, whereas shownRegion returns scene coordinates. The result of one
    // may be passed to the other only when the display transform is the identity; under a quarter
    // turn, for example, a 400 by 300 region would come back as 300 by 400.
    void setShownRegion(QRectF imageRegion) override { m_inner->setShownRegion(imageRegion); }
    void setZoom(float zoom, QPoint viewAnchor) override { m_inner->setZoom(zoom, viewAnchor); }
    void setZoom(float zoom) { setZoom(zoom, QPoint(0, 0)); }
    void zoomIn(QPoint viewAnchor) override { m_inner->zoomIn(viewAnchor); }
    void zoomIn() { zoomIn(QPoint(0, 0)); }
    void zoomOut(QPoint viewAnchor) override { m_inner->zoomOut(viewAnchor); }
    void zoomOut() { zoomOut(QPoint(0, 0)); }
    void setZoomMode(AbstractImageArea::ZoomMode mode) override { m_inner->setZoomMode(mode); }
    void setVmrImage(SharedVmrImage image) override;
    void setWhitesBlacksClipping(bool bShowWhitesClipping, bool bShowBlacksClipping) override;
    void setViewMode(ImageArea::ViewMode mode);
    // Has no effect while a DoubleImageArea is inside, and the host does not remember the request
    // for a later single view.
    void setDisplayMode(AbstractImageArea::DisplayMode mode) override { m_inner->setDisplayMode(mode); }
    void setOverlayTarget(AbstractImageArea::OverlayTarget overlayTarget) override;
    void resetPreviewSlider() override { m_inner->resetPreviewSlider(); }
    void centerPreviewSlider() override { m_inner->centerPreviewSlider(); }

private:
    void createSpinner();
    // Connections belong to one sender, so each new inner view must be wired again; otherwise its
    // region and zoom changes would not reach those listening to the host.
    void connectInner();
    void hideSpinner();
    // The region is in scene coordinates, as shownRegion delivers it, and so must not go to
    // setShownRegion unconverted.
    void restoreZoom(ZoomMode mode, float zoom, QRectF sceneRegion);

    SharedVmrImage m_image;
    ViewMode m_viewMode = ViewSingle;
    OverlayTarget m_overlayTarget = OverlayAfter;
    // The interface is not itself a QWidget, so the inner view is kept under both types. The two
    // pointers must be replaced together.
    AbstractImageArea* m_inner = nullptr;
    QWidget* m_innerWidget = nullptr;
    bool m_whitesClipping = false;
    bool m_blacksClipping = false;
    bool m_sfbWanted = false;
    bool m_fdWanted = false;
    bool m_pointWanted = false;
    // Becomes null by itself when the model is destroyed, while m_pointWanted stays as it was.
    // Code that sets up the layer again must therefore check the model as well as the flag.
    QPointer<ImagePointSelectionModel> m_pointModel;
    WaitingSpinnerWidget* m_spinner = nullptr;
    // Keeping the handle allows this one connection to be cut without touching the others.
    QMetaObject::Connection m_loadStatusConnection;
};
