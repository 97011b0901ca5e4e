// One graphics view of an open image: uncorrected, corrected or split by a movable
// divider; fitted, zoomed and panned; with clipping warnings and mask previews.
#pragma once

#include <QFuture>
#include <QGraphicsView>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>

#include "documents/Executor.h"
#include "documents/VmrImage.h"
#include "views/AbstractImageArea.h"
#include "views/ImageItem.h"
#include "views/SplitView.h"

// Shows one image through two graphics items, uncorrected and corrected, in a scene with a
// SplitView for comparing them. Callers steer it with setZoom, setZoomMode, setShownRegion and
// setDisplayMode, while slots take in changes of the crop, the transform, the pixels and the
// faces. Signals report the region, zoom and divider position, so that other views can follow.
// Overlay layers come in pairs, one place per image item, indexed by OverlayTarget. Mask previews
// are the result of a job held as a QFuture.
class QGestureEvent;
class FDFacesLayer;
class ImagePointSelectionLayer;
class SFBFacesLayer;

// The two graduated-filter mask previews (layers 1 and 2) of one rendering job.
struct MaskPreviewPair {
    QImage first;
    QImage second;
};
// Lets the pair be stored in a QVariant. The macro specialises a template, so it has to stand at
// global scope, after the complete struct.
Q_DECLARE_METATYPE(MaskPreviewPair)

class SingleImageArea : public QGraphicsView, public AbstractImageArea {
    Q_OBJECT
    Q_INTERFACES(AbstractImageArea)
public:
    static constexpr float kMinZoom = 0.05f;
    // At 3.0 a viewport 1200 device pixels wide spans 400 image pixels; filling it with a narrower
    // region would take a zoom above the limit.
    static constexpr float kMaxZoom = 3.0f;
    // Zoom steps in device pixels per image pixel.
    static const QList<float>& zoomSteps();

    explicit SingleImageArea(QWidget* parent = nullptr);
    ~SingleImageArea() override;

    QRectF shownRegion() const override { return m_shownRect; }
    float zoom() const override { return m_zoom; }
    void enableWheelEvents(bool enabled) override { m_wheelEnabled = enabled; }
    ZoomMode zoomMode() const override { return m_zoomMode; }
    DisplayMode displayMode() const override { return m_displayMode; }
    // Hides QGraphicsView::centerOn, which is not virtual and takes scene coordinates. A call
    // through a QGraphicsView pointer therefore reaches the base version, not this one.
    void centerOn(const QPointF& imagePoint) override;
    double sliderPosition() const override;
    void setSliderPosition(double pos) override;
    void setupSFBFacesLayers() override;
    void removeSFBFacesLayers() override;
    void setupFDFacesLayers() override;
    void removeFDFacesLayers() override;
    QRect regionLimitedToMaxZoom(QRect region) override;
    // A single model can serve the layers of both items, because its point is in unit coordinates
    // and not tied to either item's pixels.
    void setupPointSelectionLayer(ImagePointSelectionModel* model) override;
    void removePointSelectionLayer() override;
    void setImageModel(ImageModel* model) override;
    ImageModel* imageModel() const override { return m_model; }
    void setSFBFacesModel(SFBFacesModel* model) override;
    SFBFacesModel* sfbFacesModel() const override { return m_facesModel; }
    void centerPreviewSlider() override;
    void resetPreviewSlider() override;

    // Device pixels per logical pixel; read from the first screen at construction.
    double devicePixelRatioForZoom() const { return m_dpr; }
    // Stores the ratio only; neither the fit zoom nor the view transform is recomputed here. At
    // ratio 2, a zoom of 1.0 means that an image pixel covers half a logical pixel.
    void setDevicePixelRatioForZoom(double ratio) { m_dpr = ratio; }
    float fitZoom() const { return m_fitZoom; }
    OverlayTarget overlayTarget() const { return m_overlayTarget; }
    SharedVmrImage vmrImage() const { return m_image; }
    ImageItem* uncorrectedItem() const { return m_before; }
    ImageItem* correctedItem() const { return m_after; }
    SplitView* splitView() const { return m_split; }
    ItemClipper* clipper() const { return m_clipper; }
    // A reference to the member, so it shows later recomputations too; copy the image to keep the
    // present state.
    const QImage& whitesOverlay() const { return m_whites; }
    const QImage& blacksOverlay() const { return m_blacks; }
    // The copy shares its state with the running job, so cancelling it cancels the job. Before the
    // first job it is an empty, cancelled future with no result to read.
    QFuture<MaskPreviewPair> maskJob() const { return m_maskJob; }
    // The overlays on the uncorrected (OverlayBefore) and the corrected item; null
    // where none is set up.
    SFBFacesLayer* sfbFacesLayer(OverlayTarget item) const { return m_sfbLayers[item]; }
    FDFacesLayer* fdFacesLayer(OverlayTarget item) const { return m_fdLayers[item]; }
    ImagePointSelectionLayer* pointSelectionLayer(OverlayTarget item) const { return m_pointLayers[item]; }
    bool maskShowPending() const { return m_maskShowPending; }

signals:
    // The interface declares these signals as virtual functions and moc writes their bodies here.
    // Connecting to them needs the QObject side of the area, not just an AbstractImageArea
    // pointer.
    void shownRegionChanged(QRectF imageRegion) override;
    void zoomChanged(float zoom) override;
    // The enum is written with its class because string-based connections compare parameter types
    // as text; signal and slot must spell it alike.
    void zoomModeChanged(AbstractImageArea::ZoomMode mode) override;
    void sliderPositionChanged(double pos) override;
    void imageAreaSelected(SingleImageArea* selection);
    void editedLowResUpdated(SharedVmrImage image);

public slots:
    void setShownRegion(QRectF imageRegion) override;
    void setZoom(float zoom, QPoint viewAnchor) override;
    // Passes (0, 0) as the anchor, the same value as a caller who anchors at the view's origin.
    void setZoom(float zoom) { setZoom(zoom, QPoint(0, 0)); }
    void enableWheelEvents() { enableWheelEvents(true); }
    void zoomIn(QPoint viewAnchor) override;
    void zoomIn() { zoomIn(QPoint(0, 0)); }
    void zoomOut(QPoint viewAnchor) override;
    void zoomOut() { zoomOut(QPoint(0, 0)); }
    void setZoomMode(AbstractImageArea::ZoomMode mode) override;
    void setVmrImage(SharedVmrImage image) override;
    void setDisplayMode(AbstractImageArea::DisplayMode mode) override;
    void setOverlayTarget(AbstractImageArea::OverlayTarget overlayTarget) override;
    void setWhitesBlacksClipping(bool bShowWhitesClipping, bool bShowBlacksClipping) override;

private slots:
    void cropChange();
    void imageTransformChange();
    void updateImages(ImageTypes changes);
    void hideImageMask();
    void showImageMask();
    void facesModelChange();

protected:
    bool event(QEvent* event) override;
    // Mouse, wheel and touch events of a scroll area go to its viewport and pass through here
    // before the specific handlers; returning true ends their handling.
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // The rectangle is in scene coordinates and the painter already carries the view transform, so
    // sizes given here scale with the zoom.
    void drawBackground(QPainter* painter, const QRectF& rect) override;

private:
    bool gestureEvent(QGestureEvent* event);
    void rebuildScene();
    void updateShownRegion();
    void computeFitZoom();
    void applyZoomMode();
    // SplitView, SFBFacesLayer and ImagePointSelectionLayer each store a zoom of their own, so a
    // change of the view transform alone does not reach them.
    void updateZoomDependents();
    void refreshUncorrected(ImageTypes changes);
    void refreshCorrected(ImageTypes changes);
    void recomputeClipping();
    void applyClipping();
    void imageSizeChange();
    void startMaskJob();
    bool hasCrop() const;
    QRectF cropRect() const;
    // The image items that get overlays in the current display mode.
    QList<OverlayTarget> overlayItems() const;
    // Every target other than OverlayBefore gives the corrected item.
    ImageItem* itemFor(OverlayTarget target) const { return target == OverlayBefore ? m_before : m_after; }
    bool isOverlayLayer(QGraphicsItem* item) const;
    void createSFBFacesLayers();

    QPointer<ImageModel> m_model;
    // shownRegion() returns this stored rectangle, not the live scroll position, so it has to be
    // refreshed after whatever moves or scales the view.
    QRectF m_shownRect;
    float m_zoom = 1.0f;
    bool m_wheelEnabled = true;
    SharedVmrImage m_image;
    QImage m_whites;
    QImage m_blacks;
    ZoomMode m_zoomMode = ZoomFit;
    DisplayMode m_displayMode = DisplaySplit;
    // The initial 0 lies below kMinZoom and is no usable zoom; it only stands until a fit has been
    // computed.
    float m_fitZoom = 0.0f;
    bool m_leftHeld = false;
    // This pointer and the four after it have no default, so the constructor has to set them; they
    // are initialised in the order declared here.
    QGraphicsScene* m_scene;
    SplitView* m_split;
    ItemClipper* m_clipper;
    ImageItem* m_before;
    ImageItem* m_after;
    OverlayTarget m_overlayTarget = OverlayAfter;
    bool m_whitesClipping = false;
    bool m_blacksClipping = false;
    double m_dpr = 1.0;
    // Unlike m_model this is a plain pointer that does not become null by itself, so the model has
    // to outlive its use here.
    SFBFacesModel* m_facesModel = nullptr;
    FDFacesLayer* m_fdLayers[2] = {nullptr, nullptr};
    SFBFacesLayer* m_sfbLayers[2] = {nullptr, nullptr};
    // Kept apart from the layer pointers, because a null layer does not tell whether overlays were
    // asked for; which items get them depends on the display mode.
    bool m_sfbLayersWanted = false;
    ImagePointSelectionLayer* m_pointLayers[2] = {nullptr, nullptr};
    QFuture<MaskPreviewPair> m_maskJob;
    CancelFlag m_maskCancel;
    bool m_maskShowPending = false;
    // Disconnect these before taking another image, as clearing the list alone would leave the old
    // image's signals connected.
    QList<QMetaObject::Connection> m_imageConnections;
    QMetaObject::Connection m_splitConnection;
    // What the overlays were last computed from, so a refresh of the same pixels
    // (every zoom step refreshes the items) does not compute them again.
    qint64 m_clippingSourceKey = 0;
};

// A rectangle relative to the view's scene rectangle, and back.
QRectF toUnitRect(const QGraphicsView* view, const QRectF& sceneRect);
// With a scene rectangle 6000 wide starting at x 0, unit x 0.25 and width 0.5 give x 1500 and
// width 3000. A round trip returns the same rectangle only while the scene rectangle stays
// unchanged.
QRectF fromUnitRect(const QGraphicsView* view, const QRectF& unitRect);
