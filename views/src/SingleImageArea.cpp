/*
 * Shows one document's picture before and after correction, singly or side by side with a
 * splitter, and handles zoom, scrolling and overlays. The scene uses the model's full-resolution
 * crop coordinates, and the model's transform leads from image to scene. Changes of size, crop or
 * transform run through the same chain: fit zoom, then zoom mode, then shown region. The zoom in
 * turn decides whether the low or full resolution picture is displayed. Mask previews are rendered
 * on a worker and come back to the view through a future that can be cancelled.
 */
#include "views/SingleImageArea.h"

#include <QApplication>
#include <QDebug>
#include <QGestureEvent>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "documents/SFBFacesModel.h"
#include "documents/FutureContinuations.h"
#include "views/ClippingOverlays.h"
#include "views/FDFacesLayer.h"
#include "views/ImagePointSelectionLayer.h"
#include "views/SFBFacesLayer.h"


const QList<float>& SingleImageArea::zoomSteps() {
    // Must stay in ascending order: zoomIn takes the first larger step and zoomOut walks backwards
    // to the first smaller one.
    static const QList<float> steps = {0.05f, 0.1f, 0.2f,  0.3f, 0.4f, 0.5f, 0.6f, 0.7f,  0.8f,
                                       0.9f,  1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f};
    return steps;
}

SingleImageArea::SingleImageArea(QWidget* parent)
    : QGraphicsView(parent),
      m_scene(new QGraphicsScene(this)),
      m_split(new SplitView),
      m_clipper(new ItemClipper),
      m_before(new ImageItem),
      m_after(new ImageItem),
      m_maskJob(Futures::finished(MaskPreviewPair{})) {
    registerImageAreaMetaTypes();
    // The split, clipper and image items start outside the scene; rebuildScene puts in those the
    // display mode needs. The mask job starts out finished, so that the first showImageMask
    // renders at once.
    setScene(m_scene);
    setAcceptDrops(false);
    setBackgroundBrush(QBrush(QColor(27, 27, 27)));
    setAlignment(Qt::AlignCenter);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grabGesture(Qt::PinchGesture);
    // High-quality antialiasing and the non-cosmetic default pen are what Qt 5.15 does
    // anyway; their flags are gone.
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // drawBackground paints whatever the opaque picture leaves uncovered, so the
    // viewport's own fill of every pixel before each repaint is wasted work.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    const auto screens = QGuiApplication::screens();
    if (!screens.isEmpty()) m_dpr = screens.first()->devicePixelRatio();
    rebuildScene();
}

SingleImageArea::~SingleImageArea() {
    // A running mask job keeps its own document; its result is dropped.
    if (m_maskCancel) m_maskCancel->store(true);
    m_maskJob.cancel();
    // The images go first, because removing them from the scene also detaches them from their
    // parent. Otherwise deleting the clipper would delete its image too, and the delete below
    // would hit it a second time.
    for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(m_before), static_cast<QGraphicsItem*>(m_after)})
        if (item->scene()) m_scene->removeItem(item);
    for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(m_split), static_cast<QGraphicsItem*>(m_clipper)})
        if (item->scene()) m_scene->removeItem(item);
    delete m_split;
    delete m_clipper;
    delete m_before;
    delete m_after;
}

// --- Scene ----------------------------------------------------------------------

void SingleImageArea::rebuildScene() {
    // Both images are detached before the containers are taken out, so each mode starts from loose
    // items. Outside a scene an item can still have a parent, which has to be cleared separately.
    for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(m_before), static_cast<QGraphicsItem*>(m_after)}) {
        if (item->scene())
            m_scene->removeItem(item);
        else if (item->parentItem())
            item->setParentItem(nullptr);
    }
    for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(m_split), static_cast<QGraphicsItem*>(m_clipper)})
        if (item->scene()) m_scene->removeItem(item);
    // Without this, each return to split mode would add another connection and the slider signal
    // would be sent several times.
    disconnect(m_splitConnection);

    switch (m_displayMode) {
    case DisplayBefore:
    case DisplayAfter:
        // In the single modes the other image stays outside the scene, hence the scene() checks
        // elsewhere.
        m_scene->addItem(m_clipper);
        m_clipper->setRect(m_shownRect);
        (m_displayMode == DisplayBefore ? m_before : m_after)->setParentItem(m_clipper);
        break;
    case DisplaySplit:
        m_scene->addItem(m_split);
        m_split->setItems(m_before, m_after);
        m_split->setSplitRect(m_shownRect);
        m_split->setZoom(m_zoom);
        m_splitConnection =
            connect(m_split, &SplitView::splitterPositionChanged, this, &SingleImageArea::sliderPositionChanged);
        break;
    }
}

bool SingleImageArea::hasCrop() const {
    // A crop without positive width and height counts as none, which protects the divisions in
    // applyZoomMode.
    return m_model && m_model->fullResCropRect().isValid();
}

QRectF SingleImageArea::cropRect() const {
    return m_model ? m_model->fullResCropRect() : QRectF();
}

void SingleImageArea::updateShownRegion() {
    if (!m_model) return;
    // Reads the scroll position and scale as they are now, so it has to run after a change to
    // either. The result clips the displayed items.
    const QRectF visible = mapToScene(viewport()->rect()).boundingRect();
    m_shownRect = cropRect().intersected(visible);
    if (m_displayMode == DisplaySplit)
        m_split->setSplitRect(m_shownRect);
    else
        m_clipper->setRect(m_shownRect);
    // Listeners get the region in image coordinates, not in those of the scene.
    emit shownRegionChanged(m_model->transform().inverted().mapRect(m_shownRect));
}

void SingleImageArea::computeFitZoom() {
    if (!m_model) return;
    const QRectF crop = cropRect();
    // An empty crop keeps the previous fit zoom and avoids a division by zero.
    if (crop.width() <= 0 || crop.height() <= 0) return;
    // Leaves 5 pixels free in each direction. A viewport of 1005 x 805 and a crop of 4000 x 2000
    // give min(0.25, 0.4) = 0.25.
    m_fitZoom = float(std::min((viewport()->width() - 5) / crop.width(), (viewport()->height() - 5) / crop.height()));
}

void SingleImageArea::applyZoomMode() {
    if (!hasCrop()) return;
    const QRectF crop = cropRect();
    const double w = (viewport()->width() - 5) / crop.width();
    const double h = (viewport()->height() - 5) / crop.height();
    // With ratios 0.25 and 0.4, fit takes 0.25 and shows the whole crop, while fill takes 0.4 and
    // lets the width run over. Manual mode keeps m_zoom as it is.
    if (m_zoomMode == ZoomFit)
        m_zoom = float(std::min(w, h));
    else if (m_zoomMode == ZoomFill)
        m_zoom = float(std::max(w, h));
    // The fit zoom is the lower bound in all modes, so computeFitZoom has to run first when the
    // crop or viewport has changed.
    m_zoom = std::max(m_zoom, m_fitZoom);
    // m_shownRect still holds the region from before the change, which keeps the view on the same
    // spot. It is not refreshed here: callers follow with updateShownRegion.
    const QPointF centre = m_shownRect.isValid() ? m_shownRect.center() : crop.center();
    QGraphicsView::centerOn(centre);
    setTransform(QTransform::fromScale(m_zoom, m_zoom));
    setSceneRect(crop);
    // The scene rectangle moves the scroll ranges; keep the centre chosen above.
    QGraphicsView::centerOn(centre);
    updateZoomDependents();
    viewport()->update();
    emit zoomChanged(m_zoom);
}

void SingleImageArea::updateZoomDependents() {
    if (!m_image || !m_model) return;
    if (m_displayMode == DisplaySplit) m_split->setZoom(m_zoom);
    for (SFBFacesLayer* layer : m_sfbLayers)
        if (layer) layer->setZoom(m_zoom);
    for (ImagePointSelectionLayer* layer : m_pointLayers)
        if (layer) layer->setZoom(m_zoom);
    // With a full width of 6000 and a preview width of 1500 the ratio is 4: at zoom 0.25 the
    // product is 1.0 and the preview is enough, at 0.3 it is 1.2 and full resolution is wanted.
    const int fullWidth = m_model->fullResCropRect().toRect().width();
    const int lowWidth = m_model->lowResCropRect().toRect().width();
    // Full resolution is wanted once the preview would be shown magnified. The zoom is
    // a float: a step such as 0.1 lands a hair above the preview's own size, which is
    // not magnification.
    const bool wantFull = lowWidth > 0 && double(fullWidth) / double(lowWidth) * double(m_zoom) > 1.0 + 1e-6;
    // Has to be set before the two refreshes, which read it back to choose the resolution.
    m_image->setShouldComputeFullRes(wantFull);
    // Passing everything available as changed makes the refreshes choose again among pictures that
    // already exist, so crossing the threshold swaps them without waiting for a new one.
    const ImageTypes available = m_image->availableImages();
    refreshUncorrected(available);
    refreshCorrected(available);
}

// --- Zoom -----------------------------------------------------------------------

void SingleImageArea::setZoom(float zoom, QPoint viewAnchor) {
    // Comes first, so that applyZoomMode below does not replace the requested zoom with a fitted
    // one. The mode changes even if the zoom stays the same.
    setZoomMode(ZoomManual);
    if (zoom == m_zoom) return;
    // QPoint(0, 0) stands for no anchor; the zoom then keeps the centre of the shown region.
    const bool anchored = !viewAnchor.isNull();
    // Has to be mapped before the scale changes, since the same view point shows another scene
    // point afterwards.
    const QPointF remembered = mapToScene(viewAnchor);
    // The cap comes after the fit zoom, but applyZoomMode raises the value to the fit zoom once
    // more. If a small picture has a fit zoom above kMaxZoom, the fit zoom wins.
    float z = std::max(zoom, m_fitZoom);
    if (z > kMaxZoom) z = kMaxZoom;
    if (z <= kMinZoom) z = kMinZoom;
    m_zoom = z;
    applyZoomMode();
    if (anchored) {
        // Scroll so that the remembered scene point is under the anchor again.
        const QPointF offset = QPointF(viewAnchor) - QRectF(viewport()->rect()).center();
        // For a viewport 800 wide and an anchor at x = 600 the offset is 200; at zoom 2 the centre
        // therefore goes 100 scene units to the left of the remembered point.
        QGraphicsView::centerOn(remembered - offset / double(m_zoom));
        // Scrolling moves in whole pixels and stops at the scene's edge, so the point may miss the
        // anchor. A miss of one view pixel or more gets one further correction.
        const QPointF drift = mapToScene(viewAnchor) - remembered;
        if (std::abs(drift.x()) * m_zoom >= 1.0 || std::abs(drift.y()) * m_zoom >= 1.0)
            QGraphicsView::centerOn(remembered - offset / double(m_zoom) - drift);
    }
    updateShownRegion();
}

void SingleImageArea::setZoomMode(AbstractImageArea::ZoomMode mode) {
    // Setting the current mode again does nothing, not even a new fit.
    if (mode == m_zoomMode) return;
    m_zoomMode = mode;
    // Listeners hear of the mode before the new zoom is applied; zoomChanged follows from
    // applyZoomMode.
    emit zoomModeChanged(mode);
    if (mode == ZoomFit || mode == ZoomFill) {
        applyZoomMode();
        updateShownRegion();
    }
}

void SingleImageArea::zoomIn(QPoint viewAnchor) {
    // The steps count device pixels, while m_zoom counts logical ones. With m_dpr 2 and m_zoom
    // 0.5, d is 1.0, the next step is 1.25 and the new zoom 0.625. From the largest step on,
    // nothing happens.
    const double d = double(m_zoom) * m_dpr;
    for (float step : zoomSteps()) {
        if (double(step) > d) {
            setZoom(float(step / m_dpr), viewAnchor);
            return;
        }
    }
}

void SingleImageArea::zoomOut(QPoint viewAnchor) {
    // The mirror of zoomIn: at d = 1.0 the step is 0.9, which with m_dpr 2 gives 0.45. setZoom
    // still raises the result to the fit zoom.
    const double d = double(m_zoom) * m_dpr;
    const auto& steps = zoomSteps();
    for (auto it = steps.crbegin(); it != steps.crend(); ++it) {
        if (double(*it) < d) {
            setZoom(float(*it / m_dpr), viewAnchor);
            return;
        }
    }
}

void SingleImageArea::setShownRegion(QRectF imageRegion) {
    if (!hasCrop()) return;
    // Fit mode would replace the requested region at the next resize, so it is left first.
    if (m_zoomMode == ZoomFit) {
        m_zoomMode = ZoomManual;
        emit zoomModeChanged(ZoomManual);
    }
    // The region comes in image coordinates and is cut to the crop in scene coordinates.
    const QRectF target = m_model->transform().mapRect(imageRegion).intersected(cropRect());
    fitInView(target, Qt::KeepAspectRatio);
    updateShownRegion();
    // fitInView chooses the scale itself, so the zoom is read back from the view before the parts
    // that depend on it are updated.
    m_zoom = float(transform().m11());
    updateZoomDependents();
    emit zoomChanged(m_zoom);
}

void SingleImageArea::centerOn(const QPointF& imagePoint) {
    if (!m_model) return;
    // Takes an image point, unlike the base class method of the same name. That is why scene
    // points elsewhere go to QGraphicsView::centerOn by its full name.
    QGraphicsView::centerOn(m_model->transform().map(imagePoint));
    updateShownRegion();
}

QRect SingleImageArea::regionLimitedToMaxZoom(QRect region) {
    if (!m_model) {
        qDebug() << "NO IMAGE MODEL: SingleImageArea::regionLimitedToMaxZoom";
        return QRect();
    }
    const QTransform t = m_model->transform();
    const QRect scene = t.mapRect(region);
    const QRect crop = cropRect().toRect();
    // A region that reaches outside the crop is returned unchanged.
    if (!crop.contains(scene)) return region;
    const QRectF visible = mapToScene(viewport()->rect()).boundingRect();
    const double s = transform().m11();
    // W and H are the viewport's size in device pixels, whatever the current zoom.
    const double W = visible.width() * s * m_dpr;
    const double H = visible.height() * s * m_dpr;
    if (scene.width() <= 0 || scene.height() <= 0) return region;
    // The zoom at which the region just fits the viewport: the tighter side counts. For 1200 x 900
    // device pixels and a region of 100 x 100 it is 900 / 100 = 9.
    const double d = (W / H > double(scene.width()) / scene.height()) ? H / scene.height() : W / scene.width();
    // Growth needed to stay at 3 device pixels per scene unit. A d of 9 gives g = 3, so 100 x 100
    // becomes 300 x 300, which fits at 900 / 300 = 3. The lower bound of 1 keeps the region from
    // shrinking.
    const double g = std::max(1.0, d / 3.0);
    const QPointF c = QRectF(scene).center();
    QRect grown(int(c.x() - scene.width() * g * 0.5), int(c.y() - scene.height() * g * 0.5),
                int(scene.width() * g), int(scene.height() * g));
    // Moved inside the crop before it is cut to it: cut at an edge or corner, the region
    // would shrink again and need more than the largest zoom.
    grown.moveLeft(std::max(crop.left(), std::min(grown.left(), crop.left() + crop.width() - grown.width())));
    grown.moveTop(std::max(crop.top(), std::min(grown.top(), crop.top() + crop.height() - grown.height())));
    // Back to image coordinates, the form in which the region came in.
    return t.inverted().mapRect(grown.intersected(crop));
}

// --- Display --------------------------------------------------------------------

double SingleImageArea::sliderPosition() const {
    // Outside split mode there is no slider, which -1 tells the caller.
    return m_displayMode == DisplaySplit ? m_split->model()->splitterPos() : -1.0;
}

void SingleImageArea::setSliderPosition(double pos) {
    if (m_displayMode == DisplaySplit) m_split->model()->setSplitterPos(pos);
}

void SingleImageArea::centerPreviewSlider() {
    // The whole picture is fitted in first, in the single modes too; the splitter is centred after
    // that.
    setZoomMode(ZoomFit);
    if (m_displayMode == DisplaySplit) m_split->centerSplitter();
}

void SingleImageArea::resetPreviewSlider() {
    if (m_displayMode == DisplaySplit) m_split->resetSplitter();
}

void SingleImageArea::setDisplayMode(AbstractImageArea::DisplayMode mode) {
    if (mode == m_displayMode) return;
    m_displayMode = mode;
    // Moves just the image items and their containers. Overlay layers keep the targets they were
    // created for, because overlayItems is read when layers are set up.
    rebuildScene();
}

QList<AbstractImageArea::OverlayTarget> SingleImageArea::overlayItems() const {
    switch (m_displayMode) {
    case DisplayBefore: return {OverlayBefore};
    case DisplayAfter: return {OverlayAfter};
    case DisplaySplit: break;
    }
    return {OverlayBefore, OverlayAfter};
}

bool SingleImageArea::isOverlayLayer(QGraphicsItem* item) const {
    if (!item) return false;
    for (int i = 0; i < 2; ++i) {
        // Matches the layer itself and not the face items in it, so a press on a face or an eye
        // marker does not count as one on the layer.
        if (m_sfbLayers[i] && item == m_sfbLayers[i]) return true;
        // The detection boxes are members of their group.
        if (m_fdLayers[i] && (item == m_fdLayers[i] || item->group() == m_fdLayers[i])) return true;
    }
    return false;
}

void SingleImageArea::setupSFBFacesLayers() {
    // Also clears the wanted flag, so it has to come before the flag is set.
    removeSFBFacesLayers();
    // Remembered, so that a document whose faces arrive later still gets its layers.
    m_sfbLayersWanted = true;
    createSFBFacesLayers();
}

void SingleImageArea::createSFBFacesLayers() {
    // Leaves the wanted flag alone, so setSFBFacesModel can try again when a model arrives.
    if (!m_facesModel || !m_image) return;
    for (OverlayTarget target : overlayItems()) {
        auto* layer = new SFBFacesLayer(itemFor(target));
        layer->setSize(QSizeF(m_image->fullResSize()));
        layer->setZoom(m_zoom);
        layer->setModel(m_facesModel);
        // Without an image model there is no transform to place the layer by; setImageModel shows
        // it later.
        layer->setVisible(m_model != nullptr);
        m_sfbLayers[target] = layer;
    }
}

void SingleImageArea::removeSFBFacesLayers() {
    m_sfbLayersWanted = false;
    // Taken by reference, so that the array slot itself is reset and later loops skip it.
    for (SFBFacesLayer*& layer : m_sfbLayers) {
        if (!layer) continue;
        if (layer->scene()) layer->scene()->removeItem(layer);
        delete layer;
        layer = nullptr;
    }
}

void SingleImageArea::setupFDFacesLayers() {
    removeFDFacesLayers();
    // Nothing is remembered here: without a document there are no layers until the next call.
    if (!m_image) return;
    for (OverlayTarget target : overlayItems()) {
        auto* layer = new FDFacesLayer(m_image->platform(), itemFor(target));
        layer->setVisible(m_model != nullptr);
        m_fdLayers[target] = layer;
    }
}

void SingleImageArea::removeFDFacesLayers() {
    for (FDFacesLayer*& layer : m_fdLayers) {
        if (!layer) continue;
        if (layer->scene()) layer->scene()->removeItem(layer);
        delete layer;
        layer = nullptr;
    }
}

void SingleImageArea::setupPointSelectionLayer(ImagePointSelectionModel* model) {
    removePointSelectionLayer();
    // A null model amounts to removing the layers.
    if (!model || !m_image) return;
    for (OverlayTarget target : overlayItems()) {
        auto* layer = new ImagePointSelectionLayer(itemFor(target));
        layer->setModel(model);
        layer->setSize(QSizeF(m_image->fullResSize()));
        layer->setZoom(m_zoom);
        layer->setVisible(m_model != nullptr);
        m_pointLayers[target] = layer;
    }
}

void SingleImageArea::removePointSelectionLayer() {
    for (ImagePointSelectionLayer*& layer : m_pointLayers) {
        if (!layer) continue;
        // Picking ends with a release on the layer itself: the layer leaves the scene
        // now and is deleted once its own mouse handler has returned.
        if (layer->scene()) layer->scene()->removeItem(layer);
        // A layer whose image item is outside the scene still has its parent at this point.
        // Detached, it is no longer deleted along with the image item while it waits for
        // deleteLater.
        layer->setParentItem(nullptr);
        layer->setModel(nullptr);
        layer->deleteLater();
        layer = nullptr;
    }
}

void SingleImageArea::facesModelChange() {
    // Asks the document for its current model, so the slot needs no argument from the signal.
    setSFBFacesModel(m_image ? m_image->sfbFacesModel() : nullptr);
}

void SingleImageArea::setSFBFacesModel(SFBFacesModel* model) {
    m_facesModel = model;
    bool any = false;
    for (SFBFacesLayer* layer : m_sfbLayers) {
        if (!layer) continue;
        // A null model empties the layers but leaves them in place, ready for the next document's
        // faces.
        layer->setModel(model);
        any = true;
    }
    // Covers a setup call that came before there was a model or document to build layers from.
    if (!any && m_sfbLayersWanted) createSFBFacesLayers();
}

// --- Document and model -----------------------------------------------------------

void SingleImageArea::setVmrImage(SharedVmrImage image) {
    if (image == m_image) return;
    if (m_image) {
        // The old document is cut off and both models are cleared while m_image still points to
        // it, so none of its signals arrive during the change.
        for (const auto& c : m_imageConnections) disconnect(c);
        m_imageConnections.clear();
        setSFBFacesModel(nullptr);
        setImageModel(nullptr);
    }
    m_image = image;
    if (m_image) {
        VmrImage* doc = m_image.data();
        // Each signal is connected and the current state then applied by hand, since a document
        // that is already loaded need not send it again. On a swap the image model is still null
        // while size and pictures are set; setImageModel further down then works out the zoom and
        // brings in the corrected picture.
        m_imageConnections << connect(doc, &VmrImage::requestImageSizeChange, this, [this] { imageSizeChange(); });
        imageSizeChange();
        m_imageConnections << connect(doc, &VmrImage::requestImageChange, this, &SingleImageArea::updateImages);
        updateImages(doc->availableImages());
        m_imageConnections << connect(doc, &VmrImage::requestImageModelChange, this,
                                      [this](ImageModel* model) { setImageModel(model); });
        setImageModel(doc->imageModel());
        // By signature: the faces model's type is not known here.
        m_imageConnections << connect(doc, SIGNAL(requestSFBFacesModelChange(SFBFacesModel*)), this,
                                      SLOT(facesModelChange()));
        setSFBFacesModel(doc->sfbFacesModel());
        m_imageConnections << connect(doc, &VmrImage::showMask, this, &SingleImageArea::showImageMask);
        m_imageConnections << connect(doc, &VmrImage::hideMask, this, &SingleImageArea::hideImageMask);
    } else {
        // With no document, the pictures are emptied and recomputeClipping drops the overlays that
        // belonged to them.
        m_before->setImage(QImage());
        m_after->setImage(QImage());
        recomputeClipping();
    }
}

void SingleImageArea::imageSizeChange() {
    if (!m_image) return;
    const QSizeF size(m_image->fullResSize());
    // The items keep the full-resolution size even while they display a low resolution picture, so
    // coordinates do not depend on which one is loaded.
    m_before->setSize(size);
    m_after->setSize(size);
    for (SFBFacesLayer* layer : m_sfbLayers)
        if (layer) layer->setSize(size);
    for (ImagePointSelectionLayer* layer : m_pointLayers)
        if (layer) layer->setSize(size);
    computeFitZoom();
    // Always fitted anew, and announced as such.
    m_zoomMode = ZoomManual;
    // setZoomMode ignores a call with the current mode. Having been put to manual directly, the
    // mode now differs, so the fit runs and the signal is sent even if the view was fitted before.
    setZoomMode(ZoomFit);
    updateShownRegion();
}

void SingleImageArea::setImageModel(ImageModel* model) {
    if (m_model) {
        // The old model may live on, and its signals would otherwise keep changing this view.
        disconnect(m_model, &ImageModel::requestCropChange, this, &SingleImageArea::cropChange);
        disconnect(m_model, &ImageModel::requestTransformChange, this, &SingleImageArea::imageTransformChange);
    }
    m_model = model;
    const bool shown = model != nullptr;
    // Hidden as a whole without a model, since there is neither crop nor transform to show them
    // by.
    for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(m_before), static_cast<QGraphicsItem*>(m_after),
                                static_cast<QGraphicsItem*>(m_split), static_cast<QGraphicsItem*>(m_clipper)})
        item->setVisible(shown);
    for (int i = 0; i < 2; ++i) {
        if (m_sfbLayers[i]) m_sfbLayers[i]->setVisible(shown);
        if (m_fdLayers[i]) m_fdLayers[i]->setVisible(shown);
        if (m_pointLayers[i]) m_pointLayers[i]->setVisible(shown);
    }
    if (!model) return;
    connect(model, &ImageModel::requestCropChange, this, &SingleImageArea::cropChange);
    computeFitZoom();
    applyZoomMode();
    updateShownRegion();
    connect(model, &ImageModel::requestTransformChange, this, &SingleImageArea::imageTransformChange);
    // The images receive the new model's transform here. It ends in cropChange, which repeats the
    // zoom steps above.
    imageTransformChange();
}

void SingleImageArea::cropChange() {
    // The order matters: the fit zoom is the lower bound for applyZoomMode, and the shown region
    // can be read only after the new scale is set.
    computeFitZoom();
    applyZoomMode();
    updateShownRegion();
}

void SingleImageArea::imageTransformChange() {
    if (m_model) {
        m_before->setTransform(m_model->transform());
        m_after->setTransform(m_model->transform());
    }
    // Without a model each step of cropChange returns early.
    cropChange();
}

void SingleImageArea::updateImages(ImageTypes changes) {
    if (changes & (LowResOriginal | FullResOriginal)) refreshUncorrected(changes);
    if (changes & (LowResCorrected | FullResCorrected)) refreshCorrected(changes);
}

void SingleImageArea::refreshUncorrected(ImageTypes changes) {
    if (!m_image) return;
    const ImageTypes available = m_image->availableImages();
    // Clipping is worked out from the low resolution picture, whichever resolution is displayed.
    if (m_overlayTarget == OverlayBefore && available.testFlag(LowResOriginal)) recomputeClipping();
    // Once full resolution is wanted and available, a new low resolution picture is not displayed.
    // While it is wanted but not ready, the low resolution one still is.
    if (m_image->shouldComputeFullRes() && available.testFlag(FullResOriginal)) {
        if (changes.testFlag(FullResOriginal)) m_before->setImage(m_image->screenImage(FullResOriginal));
    } else if (changes.testFlag(LowResOriginal)) {
        m_before->setImage(m_image->screenImage(LowResOriginal));
    }
}

void SingleImageArea::refreshCorrected(ImageTypes changes) {
    // Stands before the null check, so that overlays are cleared as well when there is no
    // document.
    if (m_overlayTarget == OverlayAfter) recomputeClipping();
    if (!m_image || !m_model) return;
    const ImageTypes available = m_image->availableImages();
    // The same choice as in refreshUncorrected, made for the corrected picture.
    if (m_image->shouldComputeFullRes() && available.testFlag(FullResCorrected)) {
        if (changes.testFlag(FullResCorrected)) m_after->setImage(m_image->screenImage(FullResCorrected));
    } else if (changes.testFlag(LowResCorrected)) {
        m_after->setImage(m_image->screenImage(LowResCorrected));
    }
    // Sent whenever this point is reached, also after a mere zoom change that put in no new
    // picture.
    emit editedLowResUpdated(m_image);
}

// --- Clipping warnings ----------------------------------------------------------------

void SingleImageArea::setOverlayTarget(AbstractImageArea::OverlayTarget overlayTarget) {
    if (overlayTarget == m_overlayTarget) return;
    m_overlayTarget = overlayTarget;
    applyClipping();
}

void SingleImageArea::setWhitesBlacksClipping(bool bShowWhitesClipping, bool bShowBlacksClipping) {
    if (bShowWhitesClipping == m_whitesClipping && bShowBlacksClipping == m_blacksClipping) return;
    m_whitesClipping = bShowWhitesClipping;
    m_blacksClipping = bShowBlacksClipping;
    // Both overlays are computed together whatever the switches say, so switching one on needs no
    // new computation.
    applyClipping();
}

void SingleImageArea::recomputeClipping() {
    const ImageType source = m_overlayTarget == OverlayAfter ? LowResCorrected : LowResOriginal;
    // Without a source picture the overlays and the key are reset, and applyClipping takes them
    // off the items.
    if (!m_image || !m_image->availableImages().testFlag(source)) {
        m_whites = QImage();
        m_blacks = QImage();
        m_clippingSourceKey = 0;
        applyClipping();
        return;
    }
    const QImage pixels = m_image->image(source);
    // The cache key stands for the picture's content: an unchanged key means that the existing
    // overlays still fit and are merely applied again.
    if (pixels.isNull() || pixels.cacheKey() != m_clippingSourceKey || m_whites.isNull()) {
        // Buffers of the right size are kept for reuse; others are dropped together.
        if (m_whites.isNull() || m_whites.size() != pixels.size()) {
            m_whites = QImage();
            m_blacks = QImage();
        }
        // The items let go of the buffers first, so they are written in place.
        m_before->setClippingOverlays({});
        // QImage shares its data, so a reference left in an item would force a copy on the first
        // write.
        m_after->setClippingOverlays({});
        computeClippingOverlays(pixels, m_whites, m_blacks);
        m_clippingSourceKey = pixels.isNull() ? 0 : pixels.cacheKey();
    }
    applyClipping();
}

void SingleImageArea::applyClipping() {
    QList<QImage> overlays;
    if (m_whitesClipping && !m_whites.isNull()) overlays << m_whites;
    if (m_blacksClipping && !m_blacks.isNull()) overlays << m_blacks;
    // The overlays go to one image, and the other is cleared, so a change of target leaves none
    // behind.
    if (m_overlayTarget == OverlayBefore) {
        m_before->setClippingOverlays(overlays);
        m_after->setClippingOverlays({});
    } else {
        m_before->setClippingOverlays({});
        m_after->setClippingOverlays(overlays);
    }
}

// --- Mask previews ----------------------------------------------------------------------

void SingleImageArea::showImageMask() {
    // A request meets one of three states. After a cancel it just re-arms the job, when the job is
    // finished it starts a render, and while one is running it is noted, so that several requests
    // lead to a single further render.
    if (m_maskJob.isCanceled()) {
        // Re-armed: the next request renders.
        m_maskJob = Futures::finished(MaskPreviewPair{});
        return;
    }
    if (m_maskJob.isFinished()) {
        startMaskJob();
        return;
    }
    m_maskShowPending = true;
}

void SingleImageArea::startMaskJob() {
    QVMRPlatform* platform = m_image ? m_image->platform() : nullptr;
    QVMRParams params;
    // Copied by value, so the worker does not read parameters that the GUI may be changing.
    if (m_image && m_image->preset() && m_image->preset()->params()) params = *m_image->preset()->params();
    const QSize size = m_image ? m_image->fullResSize() : QSize();
    // Each job gets its own flag: cancelling an earlier one cannot stop this one.
    m_maskCancel = makeCancelFlag();
    const QFuture<MaskPreviewPair> task = Executor::run(
        [platform, params, size]() {
            MaskPreviewPair masks;
            if (platform) platform->layerMaskImages(masks.first, masks.second, 1, 2, size, params);
            return masks;
        },
        0, m_maskCancel);
    // The job keeps the document (and so its platform) alive until the task is done,
    // also past this view. The reference lives and ends on the GUI thread: a document
    // must not be deleted from a pool thread.
    QObject* keeper = QCoreApplication::instance() ? QCoreApplication::instance() : static_cast<QObject*>(this);
    // The application object is the context where there is one, so the captured reference does not
    // depend on the life of this view.
    Futures::onFinished(task, keeper, [hold = m_image] { Q_UNUSED(hold); });
    // The chain, not the task, is the job: while this step runs the chain is still
    // unfinished, which is how a result that is still wanted is recognised.
    m_maskJob = Futures::then(task, this, [this](const MaskPreviewPair& masks) {
        // After hideImageMask the job is cancelled and a late result is not shown.
        if (!m_maskJob.isCanceled() && !m_maskJob.isFinished()) {
            const QList<QImage> previews{masks.first, masks.second};
            m_after->setMaskPreviews(previews);
            m_before->setMaskPreviews(previews);
            if (m_maskShowPending) {
                m_maskShowPending = false;
                // Queued on purpose: the chain is still unfinished here, so a direct call would
                // find a running job and just set the pending flag again.
                QMetaObject::invokeMethod(this, &SingleImageArea::showImageMask, Qt::QueuedConnection);
            }
        }
        return masks;
    });
}

void SingleImageArea::hideImageMask() {
    // Posted to the view's event queue, so it runs on the view's thread and after requests already
    // queued there, such as the repeated showImageMask.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The flag tells the running task to stop, while cancelling the future keeps its
            // result from being shown.
            if (m_maskCancel) m_maskCancel->store(true);
            m_maskJob.cancel();
            m_after->setMaskPreviews({});
            m_before->setMaskPreviews({});
        },
        Qt::QueuedConnection);
}

// --- Events -----------------------------------------------------------------------------

bool SingleImageArea::event(QEvent* event) {
    // The pinch is grabbed by the view itself, so its events arrive here; viewportEvent leads to
    // the same handler.
    if (event->type() == QEvent::Gesture) return gestureEvent(static_cast<QGestureEvent*>(event));
    return QGraphicsView::event(event);
}

bool SingleImageArea::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Gesture) return gestureEvent(static_cast<QGestureEvent*>(event));
    return QGraphicsView::viewportEvent(event);
}

bool SingleImageArea::gestureEvent(QGestureEvent* event) {
    if (QGesture* gesture = event->gesture(Qt::PinchGesture)) {
        auto* pinch = static_cast<QPinchGesture*>(gesture);
        if (m_wheelEnabled && (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)) {
            // scaleFactor is the change since the previous event, so it multiplies the current
            // zoom: 0.5 with a factor of 1.1 becomes 0.55. The null point means no anchor.
            setZoom(float(m_zoom * pinch->scaleFactor()), QPoint(0, 0));
            event->accept(pinch);
        }
        // A pinch counts as handled even when zooming is switched off.
        return true;
    }
    // Calls the base class by name; going through event() would lead straight back here.
    return QGraphicsView::event(event);
}

void SingleImageArea::wheelEvent(QWheelEvent* event) {
    if (!m_wheelEnabled) {
        event->ignore();
        return;
    }
    // An enclosing image area, if there is one, gets the zoom request instead of this view. The
    // anchor stays in this view's coordinates.
    AbstractImageArea* target = imageAreaOf(parentWidget());
    if (!target) target = this;
    const int dy = event->angleDelta().y();
    const QPoint anchor = event->position().toPoint();
    if (dy > 0)
        target->zoomIn(anchor);
    else if (dy < 0)
        target->zoomOut(anchor);
    // A purely horizontal turn changes no zoom but is accepted too, so it does not scroll a
    // parent.
    event->accept();
}

void SingleImageArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_leftHeld = true;
        emit imageAreaSelected(this);
        // While a face is being created, presses place its eyes: the view must keep
        // showing what the user is clicking on.
        const bool creating = m_facesModel && m_facesModel->isCreating();
        if (m_displayMode == DisplaySplit && !creating) {
            // A press on the picture or an overlay layer hides the split while the button is held.
            // A press on another item, such as the slider, leaves it in place.
            QGraphicsItem* top = itemAt(event->pos());
            if (top == m_before || top == m_after || isOverlayLayer(top)) m_split->setHasSplit(false);
        }
    }
    QGraphicsView::mousePressEvent(event);
}

void SingleImageArea::mouseReleaseEvent(QMouseEvent* event) {
    m_leftHeld = false;
    // The release of any button brings the split back, whether or not the press had hidden it.
    if (m_displayMode == DisplaySplit) m_split->setHasSplit(true);
    QGraphicsView::mouseReleaseEvent(event);
}

void SingleImageArea::mouseMoveEvent(QMouseEvent* event) {
    QGraphicsView::mouseMoveEvent(event);
    // The base class has scrolled by now, so the new region can be read. Dragging the slider does
    // not scroll the picture and needs no update.
    if (m_leftHeld && !m_split->isSliderDragged()) updateShownRegion();
}

void SingleImageArea::leaveEvent(QEvent* event) {
    m_leftHeld = false;
    QGraphicsView::leaveEvent(event);
}

void SingleImageArea::keyPressEvent(QKeyEvent* event) {
    // The base class scrolls on the arrow keys first; the region is read afterwards.
    QGraphicsView::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        updateShownRegion();
        break;
    default:
        break;
    }
}

void SingleImageArea::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // The fit zoom depends on the viewport's size, so the whole chain runs again, in manual mode
    // too, where the lower bound may have risen.
    computeFitZoom();
    applyZoomMode();
    updateShownRegion();
}

void SingleImageArea::drawBackground(QPainter* painter, const QRectF& rect) {
    // The background under an opaque picture is never seen: fill only around it.
    auto opaque = [](const ImageItem* item) {
        // An image outside the scene, hidden, without a picture or with an alpha channel lets the
        // background show through.
        return item->isVisible() && item->scene() && !item->picture().isNull() &&
               !item->picture().hasAlphaChannel();
    };
    bool covered = m_model && !m_shownRect.isEmpty();
    if (m_displayMode == DisplaySplit)
        covered = covered && opaque(m_before) && opaque(m_after);
    else
        covered = covered && opaque(m_displayMode == DisplayBefore ? m_before : m_after);
    const QTransform world = painter->worldTransform();
    // Under rotation the strips below would not match the picture's edges, so everything is
    // filled.
    if (!covered || world.isRotating()) {
        painter->fillRect(rect, backgroundBrush());
        return;
    }
    // Fill the exposed rectangle minus the picture's inner part, in scene units; a
    // margin of two device pixels stays filled under the picture's soft edge.
    const double margin = 2.0 / std::max(1e-9, std::abs(world.m11()));
    const QRectF inner = m_shownRect.adjusted(margin, margin, -margin, -margin).intersected(rect);
    // The exposed part lies outside the picture or within its edge margin.
    if (inner.isEmpty()) {
        painter->fillRect(rect, backgroundBrush());
        return;
    }
    const QBrush brush = backgroundBrush();
    // Solid fills without antialiasing: an antialiased rectangle goes through the
    // scan converter, whose cost follows the whole viewport, not the thin strips. The
    // strips' inner edges lie under the picture, so rounding them changes no pixel.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    // The upper and lower strips take the full width, the side strips just the height of the inner
    // part, so none overlap. For a 100 x 100 area with an inner part from 10 to 90 they are 100 x
    // 10 and 10 x 80.
    if (rect.top() < inner.top()) painter->fillRect(QRectF(rect.left(), rect.top(), rect.width(), inner.top() - rect.top()), brush);
    if (inner.bottom() < rect.bottom())
        painter->fillRect(QRectF(rect.left(), inner.bottom(), rect.width(), rect.bottom() - inner.bottom()), brush);
    if (rect.left() < inner.left())
        painter->fillRect(QRectF(rect.left(), inner.top(), inner.left() - rect.left(), inner.height()), brush);
    if (inner.right() < rect.right())
        painter->fillRect(QRectF(inner.right(), inner.top(), rect.right() - inner.right(), inner.height()), brush);
    painter->restore();
}

// --- Unit rectangles ----------------------------------------------------------------------

QRectF toUnitRect(const QGraphicsView* view, const QRectF& sceneRect) {
    const QRectF s = view->sceneRect();
    // Valid means a width and height above zero, which also protects the divisions.
    if (!sceneRect.isValid() || !s.isValid()) return QRectF();
    // In a scene rectangle of 4000 x 2000 at the origin, (1000, 500, 2000 x 1000) becomes (0.25,
    // 0.25, 0.5 x 0.5).
    return QRectF((sceneRect.left() - s.left()) / s.width(), (sceneRect.top() - s.top()) / s.height(),
                  sceneRect.width() / s.width(), sceneRect.height() / s.height());
}

QRectF fromUnitRect(const QGraphicsView* view, const QRectF& unitRect) {
    // An empty rectangle stays empty instead of turning into a point at the scene's corner.
    if (unitRect.isEmpty()) return QRectF();
    const QRectF s = view->sceneRect();
    // The reverse of toUnitRect: (0.25, 0.25, 0.5 x 0.5) gives (1000, 500, 2000 x 1000) again,
    // provided the view's scene rectangle has not changed in between.
    return QRectF(s.left() + unitRect.left() * s.width(), s.top() + unitRect.top() * s.height(),
                  unitRect.width() * s.width(), unitRect.height() * s.height());
}
