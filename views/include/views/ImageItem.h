// Graphics items of the image views: one rendering with its overlays, and a clipper
// that limits its child to a rectangle.
#pragma once

#include <QGraphicsItem>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>

// Two values are the same when their difference, scaled by 10^12, is at most the
// smaller magnitude (qFuzzyCompare's rule, which also treats two zeros as equal here).
bool viewsFuzzyEqual(double a, double b);

// One rendering drawn over its full-resolution extent, then its clipping overlays and
// mask previews stretched over the same rectangle.
class ImageItem : public QGraphicsItem {
public:
    explicit ImageItem(QGraphicsItem* parent = nullptr);

    // Replaces the picture only when the handed image is a different one (cache key).
    // Three-byte pixels are turned into 32-bit ones here, once, because drawing them
    // directly costs several times more at every repaint.
    void setImage(const QImage& image);
    void setClippingOverlays(const QList<QImage>& overlays);
    void setMaskPreviews(const QList<QImage>& previews);
    void setSize(const QSizeF& size);

    // Cache key of the image last handed to setImage (0: none).
    qint64 imageKey() const { return m_imageKey; }
    const QImage& picture() const { return m_picture; }
    const QList<QImage>& clippingOverlays() const { return m_clippingOverlays; }
    const QList<QImage>& maskPreviews() const { return m_maskPreviews; }
    QSizeF size() const { return m_size; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QImage m_picture;
    qint64 m_imageKey = 0;
    QSizeF m_size;
    QList<QImage> m_clippingOverlays;
    QList<QImage> m_maskPreviews;
};

// Draws nothing; clips its children to its rectangle.
class ItemClipper : public QGraphicsItem {
public:
    explicit ItemClipper(QGraphicsItem* parent = nullptr);
    void setRect(const QRectF& rect);
    QRectF rect() const { return m_rect; }
    QRectF boundingRect() const override { return m_rect; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

private:
    QRectF m_rect;
};
