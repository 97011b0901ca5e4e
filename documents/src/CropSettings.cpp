/*
 * Compares crop settings with a tolerance and converts them into the crop box form, whose centre
 * and size are fractions of the image.
 */
#include "documents/CropSettings.h"

#include <QTransform>
#include <algorithm>
#include <cmath>

// The tolerance is relative to the smaller magnitude, so zero equals nothing but zero: for 0 and
// 1e-15 the test is 0.001 <= 0.
bool fuzzyEqual(double a, double b) {
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

bool fuzzyEqual(const QRectF& a, const QRectF& b) {
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width()) &&
           fuzzyEqual(a.height(), b.height());
}

bool operator==(const CropSettings& a, const CropSettings& b) {
    return a.cropOn == b.cropOn && a.flipHorizontal == b.flipHorizontal && a.flipVertical == b.flipVertical &&
           fuzzyEqual(a.angle, b.angle) && fuzzyEqual(a.rect, b.rect);
}

CropGeometry CropSettings::toCropBox() const {
    CropGeometry box = CropGeometry::defaults();
    if (!cropOn) return box;
    box.flipHorizontal = flipHorizontal ? 1 : 0;
    box.flipVertical = flipVertical ? 1 : 0;
    box.angle = static_cast<float>(angle);
    // Back from the rotated bounding box to the image: rotate about the unit square's centre.
    QTransform back = QTransform::fromTranslate(0.5, 0.5);
    back.rotate(-angle, Qt::ZAxis);
    back.translate(-0.5, -0.5);
    // mapRect yields the bounding box of the turned rectangle, which can reach past the image. At
    // angle 0, x 0.1 and width 0.5 give centerX 0.35.
    const QRectF clipped = back.mapRect(rect) & QRectF(0.0, 0.0, 1.0, 1.0);
    const QPointF centre = clipped.center();
    box.centerX = static_cast<float>(centre.x());
    box.centerY = static_cast<float>(centre.y());
    box.width = static_cast<float>(clipped.width());
    box.height = static_cast<float>(clipped.height());
    return box;
}
