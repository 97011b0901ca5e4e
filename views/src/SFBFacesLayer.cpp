/*
 * Keeps one face item per face of the model on top of an image and passes mouse input back to that
 * model. Model signals add, update, remove or rebuild the items, while the items' edit signals go
 * straight to the model's slots. Presses on the layer itself place eyes through addEye, and the
 * following move and release act on the model's current face. The model may be null, in which case
 * the layer is empty and passes presses on.
 */
#include "views/SFBFacesLayer.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QRectF>

#include "views/FaceCreationHint.h"
#include "views/SFBFaceItem.h"

namespace {

VMR_POINT pointOf(const QPointF& p) {
    // Rounds to the nearest whole pixel instead of cutting off.
    const QPoint r = p.toPoint();
    return VMR_POINT{r.x(), r.y()};
}

}  // namespace

SFBFacesLayer::SFBFacesLayer(QGraphicsItem* parent) : QGraphicsItem(parent) {}

SFBFacesLayer::~SFBFacesLayer() {
    // The face items go with the layer; the model must not reach them meanwhile.
    dropConnections();
}

QRectF SFBFacesLayer::boundingRect() const {
    // This rectangle also decides which clicks reach the layer, so it has to match the image size.
    return QRectF(QPointF(0, 0), size_);
}

void SFBFacesLayer::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void SFBFacesLayer::setSize(const QSizeF& size) {
    if (qFuzzyCompare(size.width(), size_.width()) && qFuzzyCompare(size.height(), size_.height())) return;
    prepareGeometryChange();
    size_ = size;
}

void SFBFacesLayer::setZoom(double zoom) {
    zoom_ = zoom;
    for (SFBFaceItem* item : qAsConst(items_)) item->setZoom(zoom);
}

void SFBFacesLayer::dropConnections() {
    // The connections below name no receiver object, so Qt would not end them when the layer dies;
    // they are kept in a list and cut by hand.
    for (const QMetaObject::Connection& c : qAsConst(connections_)) QObject::disconnect(c);
    connections_.clear();
}

void SFBFacesLayer::setModel(SFBFacesModel* model) {
    dropConnections();
    model_ = model;
    // Runs for a null model too, which clears out the old items.
    rebuild();
    if (!model) return;
    connections_ << QObject::connect(model, &SFBFacesModel::requestFacelistChange, [this] { rebuild(); });
    connections_ << QObject::connect(model, &SFBFacesModel::requestFaceChange,
                                     [this](const SFBFace& face) { updateFace(face); });
    connections_ << QObject::connect(model, &SFBFacesModel::requestFaceAdd,
                                     [this](const SFBFace& face) { addFace(face); });
    connections_ << QObject::connect(model, &SFBFacesModel::requestFaceDelete,
                                     [this](int faceId) { removeFace(faceId); });
}

void SFBFacesLayer::rebuild() {
    // Without a model the faces of the previous one would stay on a new image.
    const QList<QGraphicsItem*> children = childItems();
    // Goes through the child items rather than items_, so that an item whose entry was taken over
    // by a second one with the same id is deleted as well.
    for (QGraphicsItem* child : children) {
        if (child->scene()) child->scene()->removeItem(child);
        delete child;
    }
    items_.clear();
    if (!model_) return;
    for (const SFBFace& face : model_->faces()) addFace(face);
}

void SFBFacesLayer::addFace(const SFBFace& face) {
    auto* item = new SFBFaceItem(face.faceId, face.face, this);
    // A new item starts unscaled, so it needs the zoom that was last set for the layer.
    item->setZoom(zoom_);
    // A second item under the same id takes the entry; the first one stays a child.
    items_.insert(face.faceId, item);
    if (SFBFacesModel* m = model_) {
        // These connections have the item as sender and end when it is deleted.
        QObject::connect(item, &SFBFaceItem::requestEditStart, m, &SFBFacesModel::startFaceEdit);
        QObject::connect(item, &SFBFaceItem::requestEyeMove, m, &SFBFacesModel::moveEye);
        QObject::connect(item, &SFBFaceItem::requestEditEnd, m, &SFBFacesModel::endFaceEdit);
    }
}

void SFBFacesLayer::updateFace(const SFBFace& face) {
    if (SFBFaceItem* item = items_.value(face.faceId, nullptr)) item->updateFace(face.face);
}

void SFBFacesLayer::removeFace(int faceId) {
    // The entry leaves the map before the item is deleted, so no stale pointer stays behind. An
    // unknown id does nothing.
    SFBFaceItem* item = items_.take(faceId);
    if (!item) return;
    if (item->scene()) item->scene()->removeItem(item);
    delete item;
}

void SFBFacesLayer::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (!model_) {
        QGraphicsItem::mousePressEvent(event);
        return;
    }
    const VMR_POINT p = pointOf(event->pos());
    // A result of 2 means that no eye was placed. The press then goes to the base handler and is
    // not accepted here.
    const unsigned short r = model_->addEye(p);
    if (r == 2) {
        // A refused eye click inside a face that is already there would otherwise look
        // like a click that got lost.
        if (model_->isCreating() && insideOtherFace(p))
            emit FaceCreationHint::instance()->refused(model_.data(), FaceCreationHint::alreadyThere());
        QGraphicsItem::mousePressEvent(event);
        return;
    }
    // Decides which eye a drag moves until the next placed eye: the left one after result 0, the
    // right one after other accepted results.
    leftEyeNext_ = r == 0;
    event->accept();
}

bool SFBFacesLayer::insideOtherFace(const VMR_POINT& p) const {
    // Needs a model; the caller has checked it. The current face is skipped, because its own eyes
    // belong inside it.
    const int current = model_->currentFaceId();
    for (const SFBFace& face : model_->faces()) {
        if (face.faceId == current) continue;
        if (QRectF(face.face.x, face.face.y, face.face.width, face.face.height).contains(QPointF(p.x, p.y)))
            return true;
    }
    return false;
}

void SFBFacesLayer::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    // The eye just placed follows the mouse until release ends the edit.
    if (model_) model_->moveEye(model_->currentFaceId(), leftEyeNext_, pointOf(event->pos()));
}

void SFBFacesLayer::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    Q_UNUSED(event);
    if (model_) model_->endFaceEdit(model_->currentFaceId());
}
