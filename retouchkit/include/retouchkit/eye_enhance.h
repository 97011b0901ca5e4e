// Eye enhancement: inside a soft box around each eye the luma is sharpened against a smoothed
// copy and lifted in the mid-tones, and the colour differences are stretched away from grey.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// The constant curve of plane 0 (luma lift), 1 (U stretch) or 2 (V stretch), 256 entries.
const uint8_t* eyeEnhanceCurve(int32_t plane);

// One eye square (analysis grid). 0 processed; 97 missing, empty, outside the analysis grid or
// too small for a weight region; -3 no memory; -4/-6 from the blend; a box filter's status.
int32_t enhanceEye(RetouchCore* core, const KitRect* eyeSquare);
// The same, with nothing changed on the background beside the eye on its outer side (away from
// the other eye's square, analysis grid): where the box reaches past a turned head's silhouette.
// `opening`: the eye's six fitted points (image pixels), never cleared; may be null.
int32_t enhanceEyeBeside(RetouchCore* core, const KitRect* eyeSquare, const KitRect* otherSquare,
                         const KitPoint* opening);

// The per-eye loop the driver runs: every valid face record's first then second eye square.
// 97 without records or when no eye was processed; the first status other than 0 and 97 ends
// the loop; otherwise the last call's result.
int32_t applyEyeEnhancement(RetouchCore* core);

}  // namespace vmrk
