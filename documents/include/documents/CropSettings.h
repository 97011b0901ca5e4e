// The crop as the user set it and as an image's undoable state stores it.
#pragma once

#include <QRectF>

#include "model/LayerMask.h"

struct CropSettings {
    bool cropOn = false;
    bool flipHorizontal = false;
    bool flipVertical = false;
    double angle = 0.0;  // degrees
    // Unit coordinates of the flipped and rotated image's bounding box.
    QRectF rect = QRectF(0.0, 0.0, 1.0, 1.0);

    // The crop box the platform receives with the parameters.
    CropGeometry toCropBox() const;
};

// Switches byte for byte, the angle and each rectangle component fuzzy-equal.
bool operator==(const CropSettings& a, const CropSettings& b);
inline bool operator!=(const CropSettings& a, const CropSettings& b) {
    return !(a == b);
}

// |a - b| x 1e12 <= min(|a|, |b|); a value is fuzzy-equal to 0 only when it is 0.
bool fuzzyEqual(double a, double b);
bool fuzzyEqual(const QRectF& a, const QRectF& b);
