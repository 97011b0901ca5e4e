// Face geometry of the skin stages.
#include "retouchkit/stage_geometry.h"

#include "retouchkit/region_ops.h"
#include "retouchkit/skin_classifier.h"

namespace vmrk {

// Rounds the angle up to the next 5 degree step, negative angles counting back from 360: 7 gives
// 2, -10 gives 70, and 270 becomes -90 and gives 54.
int32_t rollTableIndex(int32_t roll) {
    // Angles outside -180..180 are brought into it so the index stays in 0..72.
    int32_t a = roll % 360;
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    return a >= 0 ? (a + 4) / 5 : (a + 364) / 5;
}

void rotatedFaceBox(const RetouchFaceEntry* e, int32_t limitWidth, int32_t limitHeight, uint32_t format, KitRect* out) {
    const int32_t i = rollTableIndex(e->rollAngle);
    const int32_t c = cosSinPercentTable[i], s = cosSinPercentTable[80 + i];
    const int32_t yaw = e->yawCode;
    // Only these four yaw codes shift the box sideways; any other leaves dir, and with it sy and
    // sx, at 0.
    const int32_t dir = yaw == -45 || yaw == -90 ? -1 : (yaw == 45 || yaw == 90 ? 1 : 0);
    const int32_t w = e->faceRect.width, h = e->faceRect.height;
    const int32_t a1 = ((h / 4) * c / 100) < 0 ? -((h / 4) * c / 100) : ((h / 4) * c / 100);
    const int32_t a2 = ((w / 4) * s / 100) < 0 ? -((w / 4) * s / 100) : ((w / 4) * s / 100);
    const int32_t sy = ((h * dir) / 8) * s / 100, sx = ((dir * w) / 8) * c / 100;
    const int32_t extra = w <= 11 ? 3 : 0;
    // With c = 100, s = 0, a 200 x 200 face and yaw 45, the four offsets are -50, 25, 50 and 25.
    growRectClamped(out, &e->faceRect, sy - a1 - extra, sx - a2 - extra, sy + a1 + extra, sx + a2 + extra, limitWidth,
                    limitHeight, format);
}

}  // namespace vmrk
