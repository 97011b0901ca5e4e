/*
 * Draws one detected face as an outline with two eye markers and turns mouse drags on the markers
 * into edit requests. The item changes no face data itself: press, move and release emit signals
 * with the face id, and new coordinates come in through updateFace. The dragged_ state links the
 * three mouse handlers, and a press that misses both markers leaves it at None.
 */
#include "views/SFBFaceItem.h"

#include <QBrush>
#include <QGraphicsSceneMouseEvent>
#include <QPen>

SFBEyeItem::SFBEyeItem(QGraphicsItem* parent) : QGraphicsEllipseItem(-10, -10, 20, 20, parent) {
    setSeen(true);
    setOpacity(0.8);
    // The face item decides what a press on a marker means.
    setAcceptedMouseButtons(Qt::NoButton);
}

void SFBEyeItem::setSeen(bool seen) {
    seen_ = seen;
    QPen pen(Qt::yellow);
    if (!seen) pen.setStyle(Qt::DashLine), pen.setWidthF(2.0);
    setPen(pen);
    setBrush(seen ? QBrush(Qt::yellow, Qt::SolidPattern) : QBrush(Qt::NoBrush));
}

SFBFaceItem::SFBFaceItem(int faceId, const VMR_FACE& face, QGraphicsItem* parent)
    : QObject(nullptr), QGraphicsRectItem(parent), faceId_(faceId) {
    QPen pen(QColor(63, 169, 245));
    pen.setCosmetic(true);
    setPen(pen);
    setBrush(Qt::NoBrush);
    leftEye_ = new SFBEyeItem(this);
    rightEye_ = new SFBEyeItem(this);
    updateFace(face);
}

SFBFaceItem::~SFBFaceItem() = default;

// The markers may lie outside the face rectangle, so their area has to count for repainting.
QRectF SFBFaceItem::boundingRect() const {
    return QGraphicsRectItem::boundingRect().united(childrenBoundingRect());
}

void SFBFaceItem::updateFace(VMR_FACE face) {
    prepareGeometryChange();
    setRect(face.x, face.y, face.width, face.height);
    auto place = [](SFBEyeItem* eye, int x, int y) {
        // The point (0, 0) stands for an eye without a position.
        if (x == 0 && y == 0) {
            eye->hide();
        } else {
            eye->setPos(x, y);
            eye->show();
        }
    };
    place(leftEye_, face.eye1X, face.eye1Y);
    place(rightEye_, face.eye2X, face.eye2Y);
    // A face handed on in profile shows the eye on the side its nose points to: the first
    // (image-left) eye for a positive view.
    const bool profile = face.yaw >= 60 || face.yaw <= -60;
    // At yaw 70 the left marker is solid and the right one dashed; at 59 both are solid.
    leftEye_->setSeen(!profile || face.yaw > 0);
    rightEye_->setSeen(!profile || face.yaw < 0);
}

void SFBFaceItem::setZoom(double zoom) {
    if (zoom <= 0) return;
    // A moved marker changes the face item's bounding rectangle.
    prepareGeometryChange();
    // The inverse scale cancels the view's zoom: at zoom 0.5 a marker is scaled by 2 and keeps its
    // size on screen.
    leftEye_->setScale(1.0 / zoom);
    rightEye_->setScale(1.0 / zoom);
}

void SFBFaceItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    const QPointF p = event->pos();
    // A hidden marker cannot be hit, and where both overlap the left one wins because it is tested
    // first.
    auto hits = [this, p](SFBEyeItem* eye) { return eye->isVisible() && eye->shape().contains(mapToItem(eye, p)); };
    if (hits(leftEye_))
        dragged_ = Dragged::Left;
    else if (hits(rightEye_))
        dragged_ = Dragged::Right;
    else {
        // The base handler ignores a press on an item that is neither movable nor selectable, so
        // it can go on to the parent.
        QGraphicsRectItem::mousePressEvent(event);
        return;
    }
    event->accept();
    emit requestEditStart(faceId_);
}

void SFBFaceItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (dragged_ == Dragged::None) {
        QGraphicsRectItem::mouseMoveEvent(event);
        return;
    }
    const QPoint p = event->pos().toPoint();
    emit requestEyeMove(faceId_, dragged_ == Dragged::Left, VMR_POINT{p.x(), p.y()});
}

void SFBFaceItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    if (dragged_ == Dragged::None) {
        QGraphicsRectItem::mouseReleaseEvent(event);
        return;
    }
    dragged_ = Dragged::None;
    emit requestEditEnd(faceId_);
}
