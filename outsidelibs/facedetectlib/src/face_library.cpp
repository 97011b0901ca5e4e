// Stand-in for the outside face-detection library: the platform binds it and asks
// for nothing beyond a detector object, so that is all there is.
#include "vmfacelib/face_library.h"

#include <cstdint>
#include <new>

struct VmFdDetector {
    std::int32_t flags = 0;
};

extern "C" __attribute__((visibility("default"))) VmFdDetector* FdDetectorCreate(std::int32_t flags) {
    VmFdDetector* d = new (std::nothrow) VmFdDetector;
    if (d) d->flags = flags;
    return d;
}

extern "C" __attribute__((visibility("default"))) void FdDetectorDestroy(VmFdDetector* detector) {
    delete detector;
}
