#include "documents/ImageModel.h"

#include <QRect>

#include "documents/CropTransform.h"

ImageModel::ImageModel(QObject* parent) : QObject(parent) {}

void ImageModel::updateCropRects() {
    if (lowResSize_.isEmpty() || fullResSize_.isEmpty()) return;
    const QSize fullT = transform_.mapRect(QRect(QPoint(0, 0), fullResSize_)).size();
    const QSize lowT = transform_.mapRect(QRect(QPoint(0, 0), lowResSize_)).size();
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
    if (transform == transform_) return;
    transform_ = transform;
    emit requestTransformChange();
    updateCropRects();
    emit requestCropChange();
}

void ImageModel::setSize(QSize lowRes, QSize fullRes) {
    if (lowRes == lowResSize_ && fullRes == fullResSize_) return;
    lowResSize_ = lowRes;
    fullResSize_ = fullRes;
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
