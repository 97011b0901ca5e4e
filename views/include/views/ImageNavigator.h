// The small picture of the current image in the side panel: its cropped part, turned
// and flipped as displayed, with the part the active view shows outlined in red.
// Pressing or dragging in it centres the view on the pointed spot.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QTransform>
#include <QWidget>

#include "documents/VmrImage.h"

class ImageArea;
class ImageModel;

class ImageNavigator : public QWidget {
    Q_OBJECT
public:
    explicit ImageNavigator(QWidget* parent = nullptr);
    ~ImageNavigator() override;

    void setImageArea(ImageArea* area, bool disconnectPrevious = true);
    void setImage(SharedVmrImage image);

    SharedVmrImage image() const { return m_image; }
    ImageArea* imageArea() const { return m_area; }
    ImageModel* imageModel() const { return m_model; }
    // Full-resolution image coordinates, before the display transform.
    QRectF shownRegion() const { return m_region; }
    // Navigator pixels to image coordinates, as of the last drawing.
    QTransform inverseMapping() const { return m_inverse; }
    bool isDragging() const { return m_dragging; }

public slots:
    void update() { QWidget::update(); }
    void activeImageAreaChanged(ImageArea* newArea, ImageArea* oldArea);

private slots:
    void regionShownChanged(QRectF region);
    void setImageModel(ImageModel* model);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void centreAreaOn(const QPoint& pos);

    QPointer<ImageArea> m_area;
    SharedVmrImage m_image;
    QPointer<ImageModel> m_model;
    QTransform m_inverse;
    QRectF m_region;
    bool m_dragging = false;
    QList<QMetaObject::Connection> m_imageConnections;
    QList<QMetaObject::Connection> m_modelConnections;
    QMetaObject::Connection m_areaConnection;
};
