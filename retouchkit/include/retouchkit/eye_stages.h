// The eye stages the apply driver runs itself: dark circles under both eyes of every face the
// caller gave, and eye enlargement from each face's analysed eyes.
#pragma once

#include "retouchkit/apply_driver.h"
#include "retouchkit/engine.h"

namespace vmrk {

// 0 when the enlarged circle of an eye (centre, radius, level 1..255) lies inside a width x
// height image, -1 when it reaches outside.
int32_t eyeWarpFits(int32_t centreX, int32_t centreY, int32_t radius, int32_t width, int32_t height, int32_t level);

// The eyeliner template of a style: style - 1 kept inside the six templates.
inline int32_t eyelinerTemplateIndex(int32_t style) {
    return style - 1 < 0 ? 0 : (style - 1 > 5 ? 5 : style - 1);
}

// Eyeliner (feature Eyeliner): the liner template of the core's style on both lids of every
// qualifying face, the right eye's mirrored, drawn toward half the left eye's dark level. 97
// when no face qualifies; -3 (nothing drawn) when a template cannot be had; a face whose lid
// points, dark level or drawing fails contributes that status by the driver's merge rule.
int32_t applyEyeliner(RetouchCore* core, RetouchDriverCall* call);

// Dark circles (feature EyeCircles) over the caller's entries, dropped faces included. 0 once
// the template is decoded and every drawing succeeded; a drawing's failure by the driver's
// merge rule; -3 when the template, a crop or a turned template cannot be had.
int32_t applyEyeCircles(RetouchCore* core, RetouchDriverCall* call);

// Eye enlargement (feature EyeEnlargement). 97 for faces without a usable analysis record;
// -4 for a face outside the image, -1 for an eye whose circle leaves it, -6 for a layout
// without a warp, or a warp's failure; each of these ends the stage at that face.
int32_t applyEyeEnlargement(RetouchCore* core, RetouchDriverCall* call);

}  // namespace vmrk
