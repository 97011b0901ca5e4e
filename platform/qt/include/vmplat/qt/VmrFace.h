// The face record exchanged with the retouch kit and carried in parameter views: 80
// bytes, copied bytewise between deliverables, so its layout is pinned.
#pragma once

#include <QMetaType>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#ifndef VMR_FACE_DEFINED
#define VMR_FACE_DEFINED
struct VMR_FACE {
    std::int32_t id;
    std::int32_t x, y, width, height;  // face box
    std::int32_t roll;                 // degrees
    std::int32_t yaw;                  // the detector's yaw estimate
    std::int32_t eye1X, eye1Y;         // the eye on the image's left
    std::int32_t eye2X, eye2Y;
    std::int32_t mouthX, mouthY;
    std::int32_t reserved52;
    std::int32_t* landmarkCopy;  // key points kept by the kit's analysis
    std::int32_t landmarkCount;
    std::int32_t featureMask;  // retouch features the kit's analysis allows for this face
    std::int32_t* landmarks;   // pairs of int32, owned by the kit
};
// The retouch kit's face records are handed out as they are, so the layouts must agree.
static_assert(sizeof(VMR_FACE) == 80 && offsetof(VMR_FACE, roll) == 20 && offsetof(VMR_FACE, yaw) == 24 &&
                  offsetof(VMR_FACE, eye1X) == 28 && offsetof(VMR_FACE, eye2Y) == 40 &&
                  offsetof(VMR_FACE, mouthX) == 44 && offsetof(VMR_FACE, landmarkCopy) == 56 &&
                  offsetof(VMR_FACE, landmarkCount) == 64 && offsetof(VMR_FACE, featureMask) == 68 &&
                  offsetof(VMR_FACE, landmarks) == 72,
              "VMR_FACE crosses libraries as 80 bytes");
Q_DECLARE_METATYPE(VMR_FACE)
#endif

// A face measured on an image whose longer side is `from`, moved onto the same image at
// a longer side of `to`: box, eyes and mouth scale (rounded); the landmarks, which the
// kit keeps in the frame it measured them in, are not carried over.
inline void scaleFaceRecord(VMR_FACE& face, std::int32_t to, std::int32_t from) {
    if (to < 1 || from < 1 || to == from) return;
    const double s = double(to) / double(from);
    for (std::int32_t* v : {&face.x, &face.y, &face.width, &face.height, &face.eye1X, &face.eye1Y,
                            &face.eye2X, &face.eye2Y, &face.mouthX, &face.mouthY})
        *v = std::int32_t(std::lround(*v * s));
    face.landmarkCopy = nullptr;
    face.landmarks = nullptr;
    face.landmarkCount = 0;
}
