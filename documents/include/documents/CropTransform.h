// Flips and rotation of a crop, turned into a display transform; flips are given in
// view terms and mapped onto the image's own axes.
#pragma once

#include <QTransform>

#include "documents/CropSettings.h"

class CropTransform {
public:
    CropTransform() = default;
    explicit CropTransform(const CropSettings& settings);

    void flipHorizontally();
    void flipVertically();
    void rotate(float degrees);
    // Mirror first, then rotate.
    QTransform toTransform() const;

    bool isFlippedHorizontally() const { return flipHorizontal_; }
    bool isFlippedVertically() const { return flipVertical_; }
    float angle() const { return angle_; }

private:
    // True when a view flip maps onto the image's other axis at the current angle.
    bool axesSwapped() const;

    bool flipHorizontal_ = false;
    bool flipVertical_ = false;
    float angle_ = 0.0f;  // kept inside (-360, 360)
    QTransform mirrorX_ = QTransform::fromScale(-1, 1);
    QTransform mirrorY_ = QTransform::fromScale(1, -1);
};
