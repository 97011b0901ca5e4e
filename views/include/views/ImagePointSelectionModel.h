// One picked point of an image in unit coordinates (x from the left edge, y from the
// bottom edge, each 0 to 1), shared by the point overlay and its picker.
#pragma once

#include <QObject>
#include <QPointF>

class ImagePointSelectionModel : public QObject {
    Q_OBJECT
public:
    explicit ImagePointSelectionModel(QObject* parent = nullptr) : QObject(parent) {}
    QPointF point() const { return m_point; }
    bool moving() const { return m_moving; }

public slots:
    void setPoint(QPointF point, bool moving);

signals:
    void pointSelected(QPointF point, bool moving);

private:
    QPointF m_point;
    bool m_moving = false;
};
