// The locator's view of a detected face: box, eyes and mouth of a VMR_FACE scaled from the
// source image to the grey working copy the locator runs on (longest side at most 1280), roll
// and pitch hint 0, the detector's yaw value as the yaw hint.
#pragma once

#include <cstdint>

#include "locator/landmark_locator.h"
#include "retouchkit/face_records.h"

namespace vmrk {

constexpr int32_t kLocatorWorkingSide = 1280;

// Longest side of the working copy of a w x h image: the longest side itself up to 1280.
int32_t locatorWorkingLongest(int32_t width, int32_t height);
// Fills out from face; coordinates scale by workLongest / sourceLongest (1/1024 factor, rounded
// to nearest); a coordinate of 0 stays 0 (missing). -4 for null arguments or sizes below 1.
int32_t locatorInputFromFace(const VMR_FACE* face, int32_t sourceLongest, int32_t workLongest,
                             LocatorFaceInput* out);

}  // namespace vmrk
