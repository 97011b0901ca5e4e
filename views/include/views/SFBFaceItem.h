// One face of the faces overlay: its box, and a left and a right eye marker that the
// user drags to move the eyes. Coordinates are full-resolution image pixels.
#pragma once

#include <QGraphicsEllipseItem>
#include <QGraphicsRectItem>
#include <QObject>

#include "documents/SFBFacesModel.h"

// An eye marker: 20 x 20 around its origin, scaled by the face item so that it keeps
// its size on screen at every zoom.
// An eye the face's view hides (a profile's far eye) is drawn as a hollow, dashed ring: its
// point is still the face's and can be dragged, but no eye retouch lands on it.
class SFBEyeItem : public QGraphicsEllipseItem {
public:
    explicit SFBEyeItem(QGraphicsItem* parent = nullptr);
    void setSeen(bool seen);
    bool seen() const { return seen_; }

private:
    bool seen_ = true;
};

class SFBFaceItem : public QObject, public QGraphicsRectItem {
    Q_OBJECT
public:
    SFBFaceItem(int faceId, const VMR_FACE& face, QGraphicsItem* parent = nullptr);
    ~SFBFaceItem() override;

    int faceId() const { return faceId_; }
    SFBEyeItem* leftEye() const { return leftEye_; }
    SFBEyeItem* rightEye() const { return rightEye_; }

    // The box with the markers, which may stick out of it.
    QRectF boundingRect() const override;

signals:
    void requestEditStart(int faceId);
    void requestEyeMove(int faceId, bool isLeft, VMR_POINT newPos);
    void requestEditEnd(int faceId);

public slots:
    void updateFace(VMR_FACE face);
    void setZoom(double zoom);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    enum class Dragged { None, Left, Right };

    int faceId_;
    SFBEyeItem* leftEye_;
    SFBEyeItem* rightEye_;
    Dragged dragged_ = Dragged::None;
};
