/*
 * Keeps the transform and the pixel crop rectangles of one image in step with its orientation,
 * relative crop and two sizes. A setter that sees a change stores it, rebuilds the transform if
 * needed and then the rectangles, emitting a request signal after each step. The rectangles are
 * measured on the transformed image, so the transform has to be rebuilt first.
 */
#include "documents/ImageModel.h"

#include <QRect>

#include "documents/CropTransform.h"

ImageModel::ImageModel(QObject* parent) : QObject(parent) {}

void ImageModel::updateTransform() {
    // The turn and the mirrors are about the origin: a quarter turn alone would put the
    // image left of it, outside every scene. The views, the navigator and the faces take
    // the transformed full-resolution image to begin at (0, 0).
    transform_ = orientation_;
    if (fullResSize_.isEmpty()) return;
    const QRectF bounds = orientation_.mapRect(QRectF(QPointF(0, 0), QSizeF(fullResSize_)));
    // With 6000 by 4000 turned by 90 degrees, the bounds start at (-4000, 0), so the shift is 4000
    // to the right.
    transform_ *= QTransform::fromTranslate(-bounds.left(), -bounds.top());
}

void ImageModel::updateCropRects() {
    if (lowResSize_.isEmpty() || fullResSize_.isEmpty()) return;
    const QSize fullT = transform_.mapRect(QRect(QPoint(0, 0), fullResSize_)).size();
    const QSize lowT = transform_.mapRect(QRect(QPoint(0, 0), lowResSize_)).size();
    // The crop is held as fractions of the turned image: x 0.25 on a width of 4000 gives 1000. An
    // invalid rectangle means no crop and yields the whole image.
    auto toPixels = [this](const QSize& s) {
        const double w = s.width();
        const double h = s.height();
        if (!cropRect_.isValid()) return QRectF(0.0, 0.0, w, h);
        return QRectF(cropRect_.x() * w, cropRect_.y() * h, cropRect_.width() * w, cropRect_.height() * h);
    };
    fullResCropRect_ = toPixels(fullT);
    lowResCropRect_ = toPixels(lowT);
}

void ImageModel::setCrop(QRectF cropRect) {
    if (fuzzyEqual(cropRect, cropRect_)) return;
    cropRect_ = cropRect;
    updateCropRects();
    emit requestCropChange();
}

void ImageModel::setTransform(QTransform transform) {
    if (transform == orientation_) return;
    orientation_ = transform;
    updateTransform();
    emit requestTransformChange();
    updateCropRects();
    emit requestCropChange();
}

void ImageModel::setSize(QSize lowRes, QSize fullRes) {
    if (lowRes == lowResSize_ && fullRes == fullResSize_) return;
    lowResSize_ = lowRes;
    fullResSize_ = fullRes;
    updateTransform();
    emit requestTransformChange();
    updateCropRects();
    emit requestCropChange();
}

void ImageModel::applyCropSettings(const CropSettings& settings) {
    if (settings.cropOn) {
        setTransform(CropTransform(settings).toTransform());
        setCrop(settings.rect);
    } else {
        setTransform(QTransform());
        setCrop(QRectF());
    }
}
