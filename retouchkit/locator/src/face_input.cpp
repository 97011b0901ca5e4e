// The locator input of a detected face, as the face analysis builds it.
#include "locator/face_input.h"

#include <cstring>

#include "locator/locator_math.h"

namespace vmrk {

// Builds the locator's input from a detected face by scaling box, eyes and mouth from source
// pixels to the working image. locatorWorkingLongest caps the longer side at kLocatorWorkingSide
// and does not enlarge smaller images; locatorInputFromFace needs both long sides to form its
// ratio.
int32_t locatorWorkingLongest(int32_t width, int32_t height) {
    const int32_t longest = width > height ? width : height;
    return longest > kLocatorWorkingSide ? kLocatorWorkingSide : longest;
}

int32_t locatorInputFromFace(const VMR_FACE* face, int32_t sourceLongest, int32_t workLongest,
                             LocatorFaceInput* out) {
    if (!face || !out || sourceLongest < 1 || workLongest < 1) return kKitBadArgument;
    // The ratio in 1/1024, rounded down: 4000 to 1000 gives 256, and a coordinate of 401 becomes
    // 100.
    const int64_t v = (int64_t(workLongest) * 1024) / sourceLongest;
    auto scale = [v](int32_t c) { return c == 0 ? 0 : int32_t(nearestShift(int64_t(c) * v, 10)); };
    std::memset(out, 0, sizeof(*out));
    out->size = int32_t(sizeof(LocatorFaceInput));
    out->boxX = scale(face->faceRect.x);
    out->boxY = scale(face->faceRect.y);
    out->boxWidth = scale(face->faceRect.width);
    out->boxHeight = scale(face->faceRect.height);
    // placeInitialPose fills in the roll when it has both eyes.
    out->roll = 0;
    out->eye1X = scale(face->leftEye.x);
    out->eye1Y = scale(face->leftEye.y);
    out->eye2X = scale(face->rightEye.x);
    out->eye2Y = scale(face->rightEye.y);
    out->faceId = face->id;
    out->mouthX = scale(face->mouthPoint.x);
    out->mouthY = scale(face->mouthPoint.y);
    out->yawHint = face->yawValue;
    out->pitchHint = 0;
    return kKitOk;
}

}  // namespace vmrk
