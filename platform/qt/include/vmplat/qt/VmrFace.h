// The face record exchanged with the retouch kit and carried in parameter views: 80
// bytes, copied bytewise between deliverables, so its layout is pinned.
#pragma once

#include <QMetaType>
#include <cstddef>
#include <cstdint>

#ifndef VMR_FACE_DEFINED
#define VMR_FACE_DEFINED
struct VMR_FACE {
    std::int32_t id;
    std::int32_t x, y, width, height;  // face box
    std::int32_t roll;                 // degrees
    std::int32_t eye1X, eye1Y;         // the eye on the image's left
    std::int32_t eye2X, eye2Y;
    std::int32_t* landmarks;  // pairs of int32, owned by the kit
    std::int32_t landmarkCount;
    std::int32_t reserved[7];
};
static_assert(sizeof(VMR_FACE) == 80 && offsetof(VMR_FACE, roll) == 20 && offsetof(VMR_FACE, eye1X) == 24 &&
                  offsetof(VMR_FACE, eye2Y) == 36 && offsetof(VMR_FACE, landmarks) == 40 &&
                  offsetof(VMR_FACE, landmarkCount) == 48,
              "VMR_FACE crosses libraries as 80 bytes");
Q_DECLARE_METATYPE(VMR_FACE)
#endif
