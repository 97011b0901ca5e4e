#include "documents/CropTransform.h"

#include <cmath>

CropTransform::CropTransform(const CropSettings& settings)
    : flipHorizontal_(settings.flipHorizontal), flipVertical_(settings.flipVertical) {
    rotate(static_cast<float>(settings.angle));
}

void CropTransform::rotate(float degrees) {
    angle_ += degrees;
    if (angle_ >= 360.0f) angle_ -= 360.0f;
    if (angle_ <= -360.0f) angle_ += 360.0f;
    // A turn of more than a full circle at once still lands inside (-360, 360).
    if (std::abs(angle_) >= 360.0f) angle_ = std::fmod(angle_, 360.0f);
}

bool CropTransform::axesSwapped() const {
    // Mirroring happens before the rotation, so at a quarter or three-quarter turn a
    // flip across the view's vertical axis is a flip across the image's horizontal one.
    float a = std::fmod(angle_, 360.0f);
    if (a < 0.0f) a += 360.0f;
    return (a > 45.0f && a < 135.0f) || (a > 225.0f && a < 315.0f);
}

void CropTransform::flipHorizontally() {
    if (axesSwapped()) {
        flipVertical_ = !flipVertical_;
    } else {
        flipHorizontal_ = !flipHorizontal_;
    }
}

void CropTransform::flipVertically() {
    if (axesSwapped()) {
        flipHorizontal_ = !flipHorizontal_;
    } else {
        flipVertical_ = !flipVertical_;
    }
}

QTransform CropTransform::toTransform() const {
    QTransform t;
    if (flipHorizontal_) t *= mirrorX_;
    if (flipVertical_) t *= mirrorY_;
    QTransform rotation;
    rotation.rotate(angle_, Qt::ZAxis);
    t *= rotation;
    return t;
}
