/*
 * Scene items that show an image with its overlays and clip child items to a rectangle. Setters
 * store their input and request a repaint, and paint stretches each layer over the same rectangle.
 * The item's size is set separately from the image, so a smaller picture fills the same area.
 */
#include "views/ImageItem.h"

#include <QPainter>
#include <cmath>

// Relative comparison: 100 and 100.00000000001 differ by 1e-11, which scales to about 10 and is
// below 100, so they count as equal. Against 0 the limit is 0, so only an exact 0 matches.
bool viewsFuzzyEqual(double a, double b) {
    return std::abs(a - b) * 1000000000000.0 <= std::min(std::abs(a), std::abs(b));
}

// QSize() is -1 by -1, so until setSize is called paint finds an empty target and draws nothing.
ImageItem::ImageItem(QGraphicsItem* parent) : QGraphicsItem(parent), m_size(QSize()) {}

void ImageItem::setImage(const QImage& image) {
    // The key identifies the pixel data, so handing over the same image again costs neither a
    // conversion nor a repaint. It is taken from the source, as a converted copy has a key of its
    // own.
    const qint64 key = image.isNull() ? 0 : image.cacheKey();
    if (key == m_imageKey) return;
    m_imageKey = key;
    if (image.format() == QImage::Format_RGB888 || image.format() == QImage::Format_BGR888)
        m_picture = image.convertToFormat(QImage::Format_RGB32);
    else
        m_picture = image;
    update();
}

void ImageItem::setClippingOverlays(const QList<QImage>& overlays) {
    m_clippingOverlays = overlays;
    update();
}

void ImageItem::setMaskPreviews(const QList<QImage>& previews) {
    if (!previews.isSharedWith(m_maskPreviews)) m_maskPreviews = previews;
    update();
}

void ImageItem::setSize(const QSizeF& size) {
    if (viewsFuzzyEqual(size.width(), m_size.width()) && viewsFuzzyEqual(size.height(), m_size.height())) return;
    // Must precede the new size, because the scene still needs the old bounds to clear and
    // re-index the item.
    prepareGeometryChange();
    m_size = size;
}

QRectF ImageItem::boundingRect() const {
    return QRectF(QPointF(0, 0), m_size);
}

void ImageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const QRect target = boundingRect().toRect();
    if (target.isEmpty()) return;
    if (!m_picture.isNull()) painter->drawImage(target, m_picture);
    // Order matters: clipping overlays cover the picture, and mask previews cover both.
    for (const QImage& overlay : m_clippingOverlays)
        if (!overlay.isNull()) painter->drawImage(target, overlay);
    for (const QImage& preview : m_maskPreviews)
        if (!preview.isNull()) painter->drawImage(target, preview);
}

ItemClipper::ItemClipper(QGraphicsItem* parent) : QGraphicsItem(parent) {
    setFlags(QGraphicsItem::ItemClipsChildrenToShape | QGraphicsItem::ItemHasNoContents);
}

void ItemClipper::setRect(const QRectF& rect) {
    prepareGeometryChange();
    m_rect = rect;
}
