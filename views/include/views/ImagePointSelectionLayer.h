// The point overlay of one image item: shows the point of a point model as a red dot
// and sets it where the user clicks or drags. A child of the image item, in
// full-resolution image pixels; the model's point is in unit coordinates with y up.
#pragma once

#include <QGraphicsItem>
#include <QObject>
#include <QPointer>
#include <QSizeF>

#include "views/ImagePointSelectionModel.h"

class ImagePointSelectionLayer : public QObject, public QGraphicsItem {
    Q_OBJECT
    Q_INTERFACES(QGraphicsItem)
public:
    explicit ImagePointSelectionLayer(QGraphicsItem* parent = nullptr);
    ~ImagePointSelectionLayer() override;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void setModel(ImagePointSelectionModel* model);
    ImagePointSelectionModel* model() const { return model_; }
    void setSize(const QSizeF& size);
    QSizeF size() const { return size_; }
    void setZoom(double zoom);
    double zoom() const { return zoom_; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void pick(const QPointF& p, bool moving);

    QPointer<ImagePointSelectionModel> model_;
    QSizeF size_{-1, -1};
    double zoom_ = 0.0;
};
