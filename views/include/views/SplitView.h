// The split comparison: two clippers showing the uncorrected item left of a divider and
// the corrected item right of it, the divider line with its handle, and their state.
#pragma once

#include <QGraphicsItemGroup>
#include <QGraphicsObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRectF>

#include "views/ImageItem.h"

class QGraphicsLineItem;
class QGraphicsPixmapItem;
class QPropertyAnimation;
class QTimer;

// Divider state in scene coordinates. The position is a property so it can be animated.
class SplitViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(double splitterPos READ splitterPos WRITE setSplitterPos NOTIFY requestPosChange)
public:
    explicit SplitViewModel(QObject* parent = nullptr);

    double splitterPos() const { return m_pos; }
    QRectF splitRect() const { return m_rect; }
    bool hasSplit() const { return m_hasSplit; }
    double zoom() const { return m_zoom; }

public slots:
    void setSplitterPos(double newPos);
    // Keeps the divider at its relative place in the rectangle; the first valid
    // rectangle parks it just left of the rectangle.
    void setSplitRect(QRectF rect);
    void setHasSplit(bool hasSplit);
    void setZoom(double zoom);

signals:
    void requestPosChange(double postion);
    void requestRectChange(QRectF rect);
    void requestHasSplitChange(bool hasSplit);
    void requestZoomChange(double zoom);

private:
    double m_pos = -1.0;
    QRectF m_rect;
    bool m_hasSplit = true;
    double m_zoom = 1.0;
};

// The divider line and its handle. A click on the handle parked at the left edge sweeps
// the divider across and brings it back; a click elsewhere parks it.
class SplitViewSlider : public QGraphicsItemGroup {
public:
    static constexpr int kSweepMs = 1000;
    static constexpr int kReturnDelayMs = 2500;

    SplitViewSlider(SplitViewModel* model, QGraphicsItem* parent = nullptr);
    ~SplitViewSlider() override;

    bool isDragged() const { return m_dragged; }
    QGraphicsLineItem* line() const { return m_line; }
    QGraphicsPixmapItem* handle() const { return m_handle; }
    QPropertyAnimation* animation() const { return m_animation; }
    // The pending return after a sweep; gone with the slider.
    QTimer* returnTimer() const { return m_returnTimer; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void place(double x);
    void relayout(const QRectF& rect);
    void rescale(double zoom);
    void animateTo(double target);

    SplitViewModel* m_model;
    QGraphicsLineItem* m_line;
    QGraphicsPixmapItem* m_handle;
    QPropertyAnimation* m_animation;
    QTimer* m_returnTimer;
    bool m_dragged = false;
    QList<QMetaObject::Connection> m_connections;
};

class SplitView : public QGraphicsObject {
    Q_OBJECT
public:
    explicit SplitView(QGraphicsItem* parent = nullptr);
    ~SplitView() override;

    // Hands the items to the two clippers; items there before are taken out, not deleted.
    void setItems(QGraphicsItem* left, QGraphicsItem* right);
    void setSplitRect(const QRectF& rect) { m_model->setSplitRect(rect); }
    void setHasSplit(bool hasSplit) { m_model->setHasSplit(hasSplit); }
    void setZoom(double zoom) { m_model->setZoom(zoom); }
    void centerSplitter();
    void resetSplitter();
    bool isSliderDragged() const { return m_slider->isDragged(); }
    SplitViewModel* model() const { return m_model; }
    ItemClipper* leftClipper() const { return m_left; }
    ItemClipper* rightClipper() const { return m_right; }
    SplitViewSlider* slider() const { return m_slider; }

    QRectF boundingRect() const override { return m_model->splitRect(); }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

signals:
    void splitterPositionChanged(double pos);

private:
    void updateClips(double x);
    static void detachChildren(ItemClipper* clipper);

    SplitViewModel* m_model;
    ItemClipper* m_left;
    ItemClipper* m_right;
    SplitViewSlider* m_slider;
};
