// Skin toning: the chroma shift of a tone type, the choice between face and body mode, and the
// shaping of the skin mask for either mode.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

enum ToneType : int32_t { kToneWhite = 1, kTonePale = 2, kToneWarm = 3, kToneTan = 4, kToneFoundation = 5 };
enum ToneMode : int32_t { kToneModeFace = 1, kToneModeBody = 2 };

// The largest move of any RGB channel of skin toning at full strength, in levels.
constexpr double kToneMostLevels = 8.0;

// The chroma shift (dCb, dCr) a tone type (1..5) gives skin of mean chroma (cb, cr) at a level
// (0..255): white and pale take colour away, warm and tan add some and turn the hue a little
// towards golden, the foundation moves some of the way towards its target colour (none for a grey
// target). Relative to the skin's own colour and bounded (no RGB channel moves further than
// kToneMostLevels times level / 255); luma never moves. 0; -4 for an unknown type (no shift).
int32_t skinToneShift(int32_t type, int32_t level, double cb, double cr, uint8_t targetCb, uint8_t targetCr,
                      double* dCb, double* dCr);

// The tone mode for the largest face side (analysis frame): foundation always starts from face
// mode, and a face whose longer side exceeds about 38 % of the image's longer side uses body mode.
int32_t chooseToneMode(int32_t type, int32_t requestedMode, int32_t analysisWidth, int32_t analysisHeight,
                       int32_t largestFace);

// Smooths the skin likelihood mask (W/8 x H/8) and shapes it for the tone mode over the core's
// prepared faces: body mode keeps the faces' centres out and lifts the skin around them; face
// mode keeps the turned face boxes. largestFace is the largest face side in the analysis frame.
// region receives the area to tone in mask pixels. 0; -3; a filter's status.
int32_t shapeToningMask(RetouchCore* core, ImageDescriptor* mask, int32_t largestFace, int32_t mode, KitRect* region);

// The skin toning stage (feature SkinToning): the chroma of the face's skin moved by the shift of
// the core's type, through the shaped mask and, sample by sample, only as far as the sample's
// colour is that face's skin (its own mean and spread of chroma), so hair, wood or clothes beside
// the skin keep theirs. 97 without a prepared face unless option bit 0 asks for toning anyway
// (then the built-in skin model), or when the measured face shows too little skin; -6 for a
// format it cannot read; -3 and nothing changed when memory is short; else 0. The tone mode
// chosen is written back into the core.
int32_t applySkinToning(RetouchCore* core);

}  // namespace vmrk
