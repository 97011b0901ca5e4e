// Before and after side by side: two single views kept on the same region and zoom,
// the uncorrected rendering left, the corrected one right.
#pragma once

#include <QWidget>

#include "views/AbstractImageArea.h"

// Presents two SingleImageArea views as one AbstractImageArea, so that callers need not know there
// are two. A change in either view is carried to the other through follow, with m_syncing shared
// by both directions. The display mode is fixed and there is no divider to move, so the calls for
// these are accepted and ignored.
class SingleImageArea;

// QWidget has to stay the first base, because moc expects the QObject side first. Q_INTERFACES is
// what lets imageAreaOf find the interface in a plain QObject pointer.
class DoubleImageArea : public QWidget, public AbstractImageArea {
    Q_OBJECT
    Q_INTERFACES(AbstractImageArea)
public:
    explicit DoubleImageArea(QWidget* parent = nullptr);
    ~DoubleImageArea() override;

    QRectF shownRegion() const override;
    float zoom() const override;
    void enableWheelEvents(bool enabled) override;
    ZoomMode zoomMode() const override;
    DisplayMode displayMode() const override { return DisplaySplit; }
    void centerOn(const QPointF& imagePoint) override;
    // The same -1 the interface returns by default; a position passed to setSliderPosition is
    // dropped, so it cannot be read back.
    double sliderPosition() const override { return -1; }
    void setSliderPosition(double) override {}
    void setupSFBFacesLayers() override;
    void removeSFBFacesLayers() override;
    void setupFDFacesLayers() override;
    void removeFDFacesLayers() override;
    QRect regionLimitedToMaxZoom(QRect region) override;
    void setupPointSelectionLayer(ImagePointSelectionModel* model) override;
    void removePointSelectionLayer() override;
    void setImageModel(ImageModel* model) override;
    ImageModel* imageModel() const override;
    void setSFBFacesModel(SFBFacesModel* model) override;
    SFBFacesModel* sfbFacesModel() const override;
    void centerPreviewSlider() override {}
    void resetPreviewSlider() override {}

    SingleImageArea* leftView() const { return m_left; }
    SingleImageArea* rightView() const { return m_right; }

signals:
    void shownRegionChanged(QRectF imageRegion) override;
    void zoomChanged(float zoom) override;
    // The enumeration is written with its class name because string-based connections compare
    // parameter types as text.
    void zoomModeChanged(AbstractImageArea::ZoomMode mode) override;
    // Declared even though the divider calls do nothing here: it is pure virtual in the interface,
    // and without it the class could not be instantiated.
    void sliderPositionChanged(double pos) override;

public slots:
    void setShownRegion(QRectF imageRegion) override;
    void setZoom(float zoom, QPoint viewAnchor) override;
    void setZoom(float zoom) { setZoom(zoom, QPoint(0, 0)); }
    void zoomIn(QPoint viewAnchor) override;
    void zoomIn() { zoomIn(QPoint(0, 0)); }
    void zoomOut(QPoint viewAnchor) override;
    void zoomOut() { zoomOut(QPoint(0, 0)); }
    void setZoomMode(AbstractImageArea::ZoomMode mode) override;
    // Ignored: displayMode still answers DisplaySplit after any call, so callers must not expect
    // to read back what they set.
    void setDisplayMode(AbstractImageArea::DisplayMode) override {}
    void setOverlayTarget(AbstractImageArea::OverlayTarget overlayTarget) override;
    void setVmrImage(SharedVmrImage image) override;
    void setWhitesBlacksClipping(bool bShowWhitesClipping, bool bShowBlacksClipping) override;

private:
    // The follower shows what the leader shows; the flag keeps it from echoing back.
    void follow(SingleImageArea* leader, SingleImageArea* follower);

    SingleImageArea* m_left;
    SingleImageArea* m_right;
    // One flag covers both directions. It has to be cleared once the follower is up to date, or
    // later changes would no longer be passed on.
    bool m_syncing = false;
};
