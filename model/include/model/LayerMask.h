// Where a correction layer applies, and the crop record that travels with the
// parameters. Both cross deliverables as raw memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum MaskType : int32_t {
    MaskNone = 0,
    MaskAll = 1,
    MaskRadial = 2,
    MaskTop = 3,
    MaskBottom = 4,
    MaskRoundRect = 5,
};

struct LayerMask {
    int32_t type;  // MaskType
    float centerX;
    float centerY;
    float width;
    float height;
    float radius;
    float feather;
    float angle;  // degrees
    float transparency;
    uint8_t invert;

    // Defaults of a new layer (type none); layer 0 sets its type to all afterwards.
    static LayerMask defaults();
    // Two masks of type none are equal whatever else they hold.
    static bool equals(const LayerMask& a, const LayerMask& b);
    // A float field's value as read from outside (a preset file, a host's descriptor): a
    // value that is not a finite number becomes the field's default, any other is held
    // within +-kFloatLimit (some ten thousand image sizes, and degrees for the angle), so
    // that the mask's rendering cannot overflow. False for an offset that is no float field.
    static constexpr float kFloatLimit = 10000.0f;
    static bool readFloat(std::size_t offset, double value, float& out);
};

static_assert(std::is_trivially_copyable<LayerMask>::value, "LayerMask crosses deliverables");
static_assert(std::is_standard_layout<LayerMask>::value, "LayerMask crosses deliverables");
static_assert(sizeof(LayerMask) == 40, "LayerMask layout");
static_assert(offsetof(LayerMask, transparency) == 32 && offsetof(LayerMask, invert) == 36,
              "LayerMask layout");

// Crop box in unit coordinates with flips and rotation, as the platform receives it.
struct CropGeometry {
    uint8_t flipHorizontal;
    uint8_t flipVertical;
    float angle;  // degrees
    float centerX;
    float centerY;
    float width;
    float height;

    static CropGeometry defaults();
    static bool equals(const CropGeometry& a, const CropGeometry& b);
};

static_assert(std::is_trivially_copyable<CropGeometry>::value, "CropGeometry crosses deliverables");
static_assert(std::is_standard_layout<CropGeometry>::value, "CropGeometry crosses deliverables");
static_assert(sizeof(CropGeometry) == 24, "CropGeometry layout");
static_assert(offsetof(CropGeometry, angle) == 4 && offsetof(CropGeometry, height) == 20,
              "CropGeometry layout");
