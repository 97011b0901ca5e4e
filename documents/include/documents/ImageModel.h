// Geometry of one open image: display transform, crop rectangle and the two sizes.
#pragma once

#include <QObject>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include "documents/CropSettings.h"

class ImageModel : public QObject {
    Q_OBJECT
public:
    explicit ImageModel(QObject* parent = nullptr);

    // Sets transform and crop from crop settings (identity and no crop when crop is off).
    void applyCropSettings(const CropSettings& settings);

    // Image pixels to scene coordinates: the turn and mirrors set last, moved so that the
    // transformed full-resolution image covers (0, 0, W', H').
    QTransform transform() const { return transform_; }
    QRectF cropRect() const { return cropRect_; }
    QRectF lowResCropRect() const { return lowResCropRect_; }
    QRectF fullResCropRect() const { return fullResCropRect_; }
    QSize lowResSize() const { return lowResSize_; }
    QSize fullResSize() const { return fullResSize_; }
    bool isCropValid() const { return cropRect_.isValid(); }

public slots:
    void setCrop(QRectF cropRect);
    // A turn and mirrors about the origin; a transform that already includes the move to
    // the origin is taken as it is.
    void setTransform(QTransform transform);
    void setSize(QSize lowRes, QSize fullRes);

signals:
    void requestCropChange();
    void requestTransformChange();

private:
    void updateTransform();
    void updateCropRects();

    QTransform orientation_;  // as set: about the origin
    QTransform transform_;
    QRectF cropRect_;
    QRectF lowResCropRect_;
    QRectF fullResCropRect_;
    QSize lowResSize_;
    QSize fullResSize_;
};
