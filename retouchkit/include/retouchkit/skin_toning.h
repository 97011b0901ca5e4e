// Skin toning: the tone curves and brightness factors, the three tone tables of a tone type, the
// choice between face and body mode, and the shaping of the skin mask for either mode.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// Tone curves (256 entries).
extern const uint8_t kToneWhiteLuma[256];
extern const uint8_t kToneNeutralCb[256];
extern const uint8_t kToneNeutralCr[256];
extern const uint8_t kTonePaleLuma[256];
extern const uint8_t kToneWarmLuma[256];
extern const uint8_t kToneWarmCb[256];
extern const uint8_t kToneStrongChroma[256];
extern const uint8_t kToneTanLuma[256];
extern const uint8_t kToneMildChroma[256];
extern const uint8_t kToneFoundationLow[256];   // dips after 128 and ends at 254
extern const uint8_t kToneFoundationHigh[256];

// Brightness factors in tenths by mean skin luma / 10.
extern const uint8_t kToneWhiteFactor[26];
extern const uint8_t kToneTanFactor[26];

// The skin model used when no face is prepared: mean Y, Cb, Cr, the principal axes (x 128, row
// after row), mean luma x 4096 and the squared chroma distance of the mean x 4096.
struct BuiltInSkinModel {
    int32_t mean[3];
    int32_t axes[9];
    int64_t meanLuma4096;
    int64_t chroma4096;
};
extern const BuiltInSkinModel kBuiltInSkinModel;

enum ToneType : int32_t { kToneWhite = 1, kTonePale = 2, kToneWarm = 3, kToneTan = 4, kToneFoundation = 5 };
enum ToneMode : int32_t { kToneModeFace = 1, kToneModeBody = 2 };

// out[i] = (curve[i] x w + i x (4096 - w)) / 4096 for a weight w in 1/4096 (kept in 0..255).
void blendToneCurve(const uint8_t* curve, int64_t weight, uint8_t* out);

// The luma, Cb and Cr tables of a tone type at a level (1..255) for a skin of mean luma meanLuma
// and squared chroma distance chroma2; the target chroma counts for the foundation only.
// 0; -4 for an unknown type (tables left as the identity).
int32_t buildSkinToneTables(int32_t type, int32_t level, int32_t meanLuma, int32_t chroma2, uint8_t targetCb,
                            uint8_t targetCr, uint8_t* luma, uint8_t* cb, uint8_t* cr);

// The tone mode for the largest face side (analysis frame): foundation always starts from face
// mode, and a face whose longer side exceeds about 38 % of the image's longer side uses body mode.
int32_t chooseToneMode(int32_t type, int32_t requestedMode, int32_t analysisWidth, int32_t analysisHeight,
                       int32_t largestFace);

// Smooths the skin likelihood mask (W/8 x H/8) and shapes it for the tone mode over the core's
// prepared faces: body mode keeps the faces' centres out and lifts the skin around them; face
// mode keeps the turned face boxes. largestFace is the largest face side in the analysis frame.
// region receives the area to tone in mask pixels. 0; -3; a filter's status.
int32_t shapeToningMask(RetouchCore* core, ImageDescriptor* mask, int32_t largestFace, int32_t mode, KitRect* region);

// The skin toning stage (feature SkinToning): the skin of the image moved along the tone
// curves of the core's type through the shaped skin mask. 97 without a prepared face unless
// option bit 0 asks for toning anyway (then the built-in skin model); the measured face's
// status when it shows no skin (97) or fails; -3 and nothing changed when memory is short;
// else the table applier's status. The tone mode chosen is written back into the core.
int32_t applySkinToning(RetouchCore* core);

}  // namespace vmrk
