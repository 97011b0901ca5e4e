/*
 * Lets the user pick a point on the image and marks it with a red dot. Mouse positions are turned
 * into fractions of the item's size and given to the model, whose pointSelected signal triggers
 * the repaint. The y fraction counts from the bottom, so pick and paint both flip it and must stay
 * in step.
 */
#include "views/ImagePointSelectionLayer.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>

ImagePointSelectionLayer::ImagePointSelectionLayer(QGraphicsItem* parent) : QObject(nullptr), QGraphicsItem(parent) {}

ImagePointSelectionLayer::~ImagePointSelectionLayer() = default;

QRectF ImagePointSelectionLayer::boundingRect() const {
    return QRectF(QPointF(0, 0), size_);
}

void ImagePointSelectionLayer::setModel(ImagePointSelectionModel* model) {
    // Without this, a replaced model would keep repainting the layer.
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model_) connect(model_, &ImagePointSelectionModel::pointSelected, this, [this] { update(); });
}

void ImagePointSelectionLayer::setSize(const QSizeF& size) {
    if (qFuzzyCompare(size.width(), size_.width()) && qFuzzyCompare(size.height(), size_.height())) return;
    prepareGeometryChange();
    size_ = size;
}

void ImagePointSelectionLayer::setZoom(double zoom) {
    zoom_ = zoom;
}

void ImagePointSelectionLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    // Without a zoom yet the dot's size is unknown.
    if (!model_ || zoom_ <= 0) return;
    const QPointF point = model_->point();
    painter->save();
    painter->setBrush(QBrush(Qt::red, Qt::SolidPattern));
    // Dividing by the zoom keeps the dot the same size on screen: at zoom 2 the radius is 2 units,
    // which appear as 4 pixels.
    const double r = 4.0 / zoom_;
    painter->drawEllipse(QPointF(size_.width() * point.x(), size_.height() * (1.0 - point.y())), r, r);
    painter->restore();
}

// At a size of 200 x 100, position (50, 25) becomes (0.25, 0.75), and paint maps it back to (50,
// 25). A drag may leave the item; the model clamps the result.
void ImagePointSelectionLayer::pick(const QPointF& p, bool moving) {
    if (!model_ || size_.width() <= 0 || size_.height() <= 0) return;
    model_->setPoint(QPointF(p.x() / size_.width(), 1.0 - p.y() / size_.height()), moving);
}

void ImagePointSelectionLayer::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    // Accepting the press makes this item the mouse grabber, so the moves and the release arrive
    // here too.
    event->accept();
    pick(event->pos(), true);
}

void ImagePointSelectionLayer::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    event->accept();
    pick(event->pos(), true);
}

void ImagePointSelectionLayer::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    event->accept();
    pick(event->pos(), false);
}
