/*
 * Default values, checked float input and equality for a layer mask and a crop geometry. Both are
 * plain value types, and readFloat relies on LayerMask::defaults for its fallback, so changing a
 * default also changes what bad input turns into.
 */
#include "model/LayerMask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

LayerMask LayerMask::defaults() {
    LayerMask m{};
    m.type = MaskNone;
    m.centerX = 0.5f;
    m.centerY = 0.5f;
    m.width = 0.0f;
    m.height = 0.0f;
    m.radius = 0.0f;
    m.feather = 0.5f;
    m.angle = 0.0f;
    m.transparency = 0.0f;
    m.invert = 0;
    return m;
}

// Accepts just the byte offsets of the eight float fields; any other offset returns false and
// leaves out untouched.
bool LayerMask::readFloat(std::size_t offset, double value, float& out) {
    static const std::size_t kFloats[] = {offsetof(LayerMask, centerX), offsetof(LayerMask, centerY),
                                          offsetof(LayerMask, width),   offsetof(LayerMask, height),
                                          offsetof(LayerMask, radius),  offsetof(LayerMask, feather),
                                          offsetof(LayerMask, angle),   offsetof(LayerMask, transparency)};
    if (std::find(std::begin(kFloats), std::end(kFloats), offset) == std::end(kFloats)) return false;
    // NaN and infinity become the field's own default, copied from the same offset: NaN for
    // centerX gives 0.5.
    if (!std::isfinite(value)) {
        const LayerMask defaults = LayerMask::defaults();
        std::memcpy(&out, reinterpret_cast<const char*>(&defaults) + offset, sizeof out);
    } else {
        // Clamp while still a double, since converting a value beyond float's range is undefined.
        out = static_cast<float>(
            std::clamp(value, -static_cast<double>(kFloatLimit), static_cast<double>(kFloatLimit)));
    }
    return true;
}

bool LayerMask::equals(const LayerMask& a, const LayerMask& b) {
    // Two unused masks are equal whatever geometry they still hold.
    if (a.type == MaskNone && b.type == MaskNone) return true;
    return a.type == b.type && a.centerX == b.centerX && a.centerY == b.centerY && a.width == b.width &&
           a.height == b.height && a.radius == b.radius && a.feather == b.feather && a.angle == b.angle &&
           a.transparency == b.transparency && a.invert == b.invert;
}

CropGeometry CropGeometry::defaults() {
    CropGeometry g{};
    g.flipHorizontal = 0;
    g.flipVertical = 0;
    g.angle = 0.0f;
    g.centerX = 0.5f;
    g.centerY = 0.5f;
    g.width = 1.0f;
    g.height = 1.0f;
    return g;
}

bool CropGeometry::equals(const CropGeometry& a, const CropGeometry& b) {
    return a.flipHorizontal == b.flipHorizontal && a.flipVertical == b.flipVertical && a.angle == b.angle &&
           a.centerX == b.centerX && a.centerY == b.centerY && a.width == b.width && a.height == b.height;
}
