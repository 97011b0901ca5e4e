// The retouch parameter block, the client's per-face settings record and their hand-over to
// the core.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

enum RetouchFeature : int32_t {
    kSkinSmoothing = 0,
    kEyeEnhancement = 1,
    kTeethWhitening = 2,
    kSkinToning = 3,
    kEyeEnlargement = 4,
    kDeflash = 5,
    kFaceSlimming = 6,
    kCatchlight = 7,
    kBlush = 8,
    kMascara = 9,
    kEyeshadow = 10,
    kLipstick = 11,
    kEyeliner = 12,
    kLipliner = 13,
    kLipSharpening = 14,
    kEyeCircles = 15,
    kBlemishRemoval = 16,
};

// The parameter block in its longest (200-byte) form. Shorter forms (80, 88 and 96 bytes) are the
// same bytes cut off; the reader never looks past the size in word 0. Words are little-endian.
struct RetouchParams {
    int32_t size;            // 80, 88, 96 or 200
    int32_t options;         // bits 0 and 1 are read by apply and recommendation
    int32_t smoothingStage;  // 1-3, anything else reads as 3
    uint8_t entries[180];    // feature entries from byte 12, each led by its size tag
    int64_t extraValue;      // kept by the core, 200-byte form only
};
static_assert(offsetof(RetouchParams, entries) == 12);
static_assert(offsetof(RetouchParams, extraValue) == 192);
static_assert(sizeof(RetouchParams) == 200);

// Byte offsets of the block fields.
enum RetouchParamsOffset : int32_t {
    kOffSmoothing = 12,
    kOffToning = 28,
    kOffTeeth = 48,
    kOffEyeEnhancement = 56,
    kOffEyeEnlargement = 64,
    kOffDeflash = 72,
    kOffFaceSlimming = 80,
    kOffCatchlight = 88,
    kOffBlush = 100,
    kOffMascara = 108,
    kOffEyeshadow = 116,
    kOffLipstick = 132,
    kOffEyeliner = 144,
    kOffLipliner = 152,
    kOffLipSharpening = 164,
    kOffEyeCircles = 172,
    kOffBlemish = 180,
};

// One face's settings as the client steers them: 34 words; a colour is three bytes R, G, B at the
// start of its word, the eyeshadow's three colours nine bytes in a row.
struct FaceRetouchSettings {
    int32_t smoothingLevel, smoothingMode, smoothingType;
    int32_t eyeEnhancementLevel;
    int32_t teethWhiteningLevel;
    int32_t toningLevel, toningMode, toningType;
    uint8_t toningColour[4];
    int32_t eyeEnlargementLevel;
    int32_t deflashLevel;
    int32_t faceSlimmingLevel;
    int32_t catchlightLevel, catchlightMode;
    int32_t blushLevel;
    uint8_t blushColour[4];
    int32_t mascaraLevel;
    int32_t mascaraOptions[2];
    int32_t eyeshadowLevel;
    int32_t eyeshadowCount;
    uint8_t eyeshadowColours[12];
    int32_t lipstickLevel;
    uint8_t lipstickColour[4];
    int32_t eyelinerLevel;
    int32_t eyelinerOption;
    int32_t liplinerLevel;
    uint8_t liplinerColour[4];
    int32_t lipSharpeningLevel;
    int32_t lipSharpeningType;
    int32_t eyeCirclesLevel;
    int32_t blemishLevel;
};
static_assert(offsetof(FaceRetouchSettings, toningColour) == 8 * 4);
static_assert(offsetof(FaceRetouchSettings, blushColour) == 15 * 4);
static_assert(offsetof(FaceRetouchSettings, eyeshadowColours) == 21 * 4);
static_assert(offsetof(FaceRetouchSettings, lipstickColour) == 25 * 4);
static_assert(offsetof(FaceRetouchSettings, liplinerColour) == 29 * 4);
static_assert(offsetof(FaceRetouchSettings, blemishLevel) == 33 * 4);
static_assert(sizeof(FaceRetouchSettings) == 34 * 4);

// Full-range YCbCr of an 8-bit RGB colour with the kit's own weights (Y's red weight is 19654).
void kitRgbToYcc(uint8_t r, uint8_t g, uint8_t b, uint8_t* ycc);

// Core slots.
int32_t coreSetFeatureParams(RetouchCore* core, const RetouchParams* block);
int32_t coreFaceValue(RetouchCore* core, int32_t faceId, int32_t* out);
// Engine slot.
int32_t engineApplyRetouch(RetouchEngine* engine, ImageDescriptor* image, const VMR_FACE* faces,
                           uint32_t count, const FaceRetouchSettings* settings);

// Fills the 200-byte block the engine hands to the core for one settings record.
void buildParamsFromSettings(const FaceRetouchSettings* settings, RetouchParams* block);

}  // namespace vmrk
