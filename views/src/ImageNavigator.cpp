/*
 * Shows a small preview of the cropped image with a red outline around the part visible in the
 * image area, and moves that area when clicked or dragged. The outline follows the area's
 * shownRegionChanged reports, kept in image coordinates. paintEvent builds the mapping from image
 * to widget and stores its inverse, which the mouse handlers use to turn a click back into an
 * image point.
 */
#include "views/ImageNavigator.h"

#include <QMouseEvent>
#include <QPainter>

#include "documents/ImageModel.h"
#include "views/ImageArea.h"

ImageNavigator::ImageNavigator(QWidget* parent) : QWidget(parent) {}

ImageNavigator::~ImageNavigator() {
    for (const QMetaObject::Connection& c : m_imageConnections) disconnect(c);
    for (const QMetaObject::Connection& c : m_modelConnections) disconnect(c);
    disconnect(m_areaConnection);
}

void ImageNavigator::setImage(SharedVmrImage image) {
    // Links to the previous image are cut first, or its changes would go on triggering repaints
    // and model switches here.
    for (const QMetaObject::Connection& c : m_imageConnections) disconnect(c);
    m_imageConnections.clear();
    m_image = image;
    if (!image) return;
    m_imageConnections << connect(image.data(), &VmrImage::requestImageChange, this, [this](ImageTypes changes) {
        if (changes.testFlag(LowResCorrected)) update();
    });
    m_imageConnections << connect(image.data(), &VmrImage::requestImageModelChange, this,
                                  &ImageNavigator::setImageModel);
    setImageModel(image->imageModel());
}

void ImageNavigator::setImageModel(ImageModel* model) {
    for (const QMetaObject::Connection& c : m_modelConnections) disconnect(c);
    m_modelConnections.clear();
    m_model = model;
    if (model) {
        // The model is not owned; clearing the pointer makes paintEvent return early instead of
        // reading a deleted object.
        m_modelConnections << connect(model, &QObject::destroyed, this, [this] { m_model = nullptr; });
        m_modelConnections << connect(model, &ImageModel::requestCropChange, this, &ImageNavigator::update);
        m_modelConnections << connect(model, &ImageModel::requestTransformChange, this, &ImageNavigator::update);
    }
    update();
}

// The area comes first, then its model; setImageModel also requests the repaint.
void ImageNavigator::activeImageAreaChanged(ImageArea* newArea, ImageArea* oldArea) {
    setImageArea(newArea, oldArea != nullptr);
    if (newArea) setImageModel(newArea->imageModel());
}

void ImageNavigator::setImageArea(ImageArea* area, bool disconnectPrevious) {
    if (disconnectPrevious && m_area) disconnect(m_areaConnection);
    m_area = area;
    if (!area) return;
    m_areaConnection = connect(area, &ImageArea::shownRegionChanged, this, &ImageNavigator::regionShownChanged);
    // The area answers in scene coordinates; the navigator keeps image coordinates, as
    // the area's reports carry them.
    QRectF region = area->shownRegion();
    if (ImageModel* model = area->imageModel()) region = model->transform().inverted().mapRect(region);
    m_region = region;
    update();
}

void ImageNavigator::regionShownChanged(QRectF region) {
    m_region = region;
    update();
}

// Fits the cropped preview into the widget, draws it, then outlines the visible region. Nothing is
// drawn until image, model and preview are all present.
void ImageNavigator::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    if (!m_image || !m_model) return;
    const QImage preview = m_image->screenImage(LowResCorrected);
    if (preview.isNull()) return;
    const QTransform t = m_model->transform();
    const QRectF low = m_model->lowResCropRect();
    const QRectF full = m_model->fullResCropRect();
    // Both widths are divisors below, so an empty crop has to stop here.
    if (!(low.width() > 0 && low.height() > 0 && full.width() > 0)) return;

    const QRectF bounds = t.mapRect(QRectF(preview.rect()));
    // Largest scale that fits the crop: 400 x 200 in a 200 x 200 widget becomes 200 x 100, so s =
    // 0.5. With the crop at the origin, the translation to the centre is then (0, 50).
    const qreal s = low.size().scaled(QSizeF(size()), Qt::KeepAspectRatio).width() / low.width();
    const QRectF scaled(low.topLeft() * s, low.size() * s);

    QPainter painter(this);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(QRectF(rect()).center() - scaled.center());
    painter.scale(s, s);
    // Set while the painter is still in crop coordinates; the later transforms move the picture
    // but not this clip.
    painter.setClipRect(low, Qt::ReplaceClip);
    // The transform may move the preview away from the origin. This shift puts the corner of its
    // bounding box at (0, 0), from which the crop is measured.
    painter.translate(-bounds.topLeft());
    painter.setTransform(t, true);
    painter.drawImage(QPointF(0, 0), preview);
    // Preview pixels per full-size pixel: crops of 400 and 4000 give 0.1. With this scale added, m
    // takes full-size image coordinates to widget pixels.
    const qreal k = low.width() / full.width();
    painter.scale(k, k);
    const QTransform m = painter.transform();
    // Drops the clip and the transforms, so the outline is drawn in widget pixels with an unscaled
    // pen.
    painter.restore();

    painter.setPen(Qt::red);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(m.mapRect(m_region).intersected(QRectF(rect())));
    // Refreshed only by a completed paint, so clicks are read against the picture last drawn.
    m_inverse = m.inverted();
}

// Only asks the area to move. The outline follows when the area reports its new region.
void ImageNavigator::centreAreaOn(const QPoint& pos) {
    if (m_area) m_area->centerOn(QPointF(m_inverse.map(pos)));
}

void ImageNavigator::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_dragging = true;
    centreAreaOn(event->pos());
}

void ImageNavigator::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) centreAreaOn(event->pos());
}

void ImageNavigator::mouseReleaseEvent(QMouseEvent* event) {
    Q_UNUSED(event);
    m_dragging = false;
}

void ImageNavigator::leaveEvent(QEvent* event) {
    Q_UNUSED(event);
    m_dragging = false;
}

void ImageNavigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The red outline keeps the region last reported; the next report refreshes it.
    update();
}
