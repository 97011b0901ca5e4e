// The faces overlay of one image item: a face item per visible face of a faces model,
// and, while the user creates a face by hand, the surface that takes the eye clicks.
// A child of the image item, in full-resolution image pixels.
#pragma once

#include <QGraphicsItem>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSizeF>

#include "documents/SFBFacesModel.h"

class SFBFaceItem;

class SFBFacesLayer : public QGraphicsItem {
public:
    explicit SFBFacesLayer(QGraphicsItem* parent = nullptr);
    ~SFBFacesLayer() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void setSize(const QSizeF& size);
    QSizeF size() const { return size_; }
    void setZoom(double zoom);
    double zoom() const { return zoom_; }
    void setModel(SFBFacesModel* model);
    SFBFacesModel* model() const { return model_; }

    SFBFaceItem* faceItem(int faceId) const { return items_.value(faceId, nullptr); }
    QList<SFBFaceItem*> faceItems() const { return items_.values(); }
    bool leftEyeNext() const { return leftEyeNext_; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    bool insideOtherFace(const VMR_POINT& p) const;
    void dropConnections();
    void rebuild();
    void addFace(const SFBFace& face);
    void updateFace(const SFBFace& face);
    void removeFace(int faceId);

    QPointer<SFBFacesModel> model_;
    QHash<int, SFBFaceItem*> items_;
    QList<QMetaObject::Connection> connections_;
    double zoom_ = 1.0;
    bool leftEyeNext_ = true;
    QSizeF size_{-1, -1};
};
