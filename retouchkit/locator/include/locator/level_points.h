// The 37-point set of the 96-pixel level: the 62 landmarks reduced to the ends and centres of
// brows and eyes and every second or third landmark of nose, mouth and contour, and redrawn
// from them. Points are interleaved (x, y) int32 pairs in 1/1024 pixel.
#pragma once

#include <cstdint>

namespace vmrk {

constexpr int32_t kLevel1Points = 37;

void reducePointsTo37(const int32_t* landmarks62, int32_t* points37);
// Overwrites all 62 landmarks from the 37 points.
void expandPointsTo62(const int32_t* points37, int32_t* landmarks62);

}  // namespace vmrk
