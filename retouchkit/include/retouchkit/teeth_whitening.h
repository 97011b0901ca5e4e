// Teeth whitening: per face, the tooth pixels found in an upright mouth patch are turned back,
// blurred into a soft weight map and three tone tables (lighter luma, chroma towards grey) are
// blended into the working image with it. Runs on the calling thread.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// The constant tone curves, one per plane (Y, U, V).
extern const uint8_t kTeethLumaCurve[256];
extern const uint8_t kTeethUCurve[256];
extern const uint8_t kTeethVCurve[256];

// The coarse-grid step for a W x H image: the power of two nearest to max(W, H, 1024) / 1024
// rounded (ties take the smaller one).
int32_t teethGridStep(int32_t width, int32_t height);

// The upright mouth box of step 10 on the coarse grid: left, top, width, height.
void teethMouthBox(int32_t angle, int32_t px, int32_t py, int32_t mw, int32_t mh, int32_t* box);

// The stage. Reads the core's teeth level, working image, scales, face work records and face
// analysis table. 0 at least one face whitened; 97 nothing to do; -4 a face's scaled rectangle or
// eye square outside the working image (also after earlier faces changed), a face record that is
// not valid, or a layout that does not fit; -6 unsupported format; -3 no memory for a mouth mask.
int32_t applyTeethWhitening(RetouchCore* core);

}  // namespace vmrk
