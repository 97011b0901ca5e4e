// Shine removal's mask stage: the skin of every face at one eighth of the image's resolution,
// found by each face's own colour cluster, closed, cleaned and hole-filled, and each face's
// mean skin colour for the correction that follows.
#pragma once

#include "retouchkit/engine.h"
#include "retouchkit/face_records.h"
#include "retouchkit/skin_pass.h"

namespace vmrk {

// out = in scaled by fx, fy (1/1024), each value rounded with the kit's rounding, 32-bit products.
void scaleRectFixed(const KitRect* in, KitRect* out, uint32_t fx, uint32_t fy);

// The search area round a face record's faceRect (analysis grid), grown along the face's roll
// and clipped to limitWidth x limitHeight; every value even.
void faceSkinSearchRect(const FaceWorkRecord* record, KitRect* out, int32_t limitWidth, int32_t limitHeight);

// Cell values of the shine mask.
constexpr uint8_t kShineSkin = 254;

// Builds pass->skinMask (ceil(W/8) x ceil(H/8) of the core's apply image; left allocated for
// the caller on every path once made) and each examined face's skinMeanColour (Y, U, V), and
// sets the classifier constants to 15 / 464580 / -1512621. 0 done; 97 a face with no skin
// cell (later faces are not examined); -8 an apply image layout it does not sample; -3 no
// memory; -4 an analysis grid of zero size; or the colour statistics' status.
int32_t applyDeflash(RetouchCore* core, SkinPass* pass);

constexpr int32_t kShineUnsupportedLayout = -8;

}  // namespace vmrk
