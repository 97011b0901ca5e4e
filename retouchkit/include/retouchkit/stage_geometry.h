// Face geometry shared by blemish removal and skin toning: the 5-degree table entry of a roll
// angle and the face box turned and shifted by roll and yaw.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// Entry of the 5-degree cosine and sine tables for a roll in degrees (-180..180): (a + 4) / 5
// for a >= 0, (a + 364) / 5 below (so -3 is entry 72, 360 degrees).
int32_t rollTableIndex(int32_t roll);

// The face rectangle of entry (already in the frame of limitWidth x limitHeight) grown by a
// quarter of its height along the roll, shifted towards the yaw, 3 more on each side for a face
// 11 wide or less; clamped to the frame and made even for format.
void rotatedFaceBox(const RetouchFaceEntry* entry, int32_t limitWidth, int32_t limitHeight, uint32_t format,
                    KitRect* out);

}  // namespace vmrk
