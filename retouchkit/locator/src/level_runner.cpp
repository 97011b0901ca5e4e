// One level of one face: cut the level's patch around the face's current points, move the
// points on it with the level's step, and map them back into the face's fit state. Every
// buffer lives only for the call.
#include <cstring>

#include "locator/locator_process.h"

namespace vmrk {
namespace {

constexpr uint32_t kPointBytes = kLocatorPoints * 8;

int32_t runLevel(const ImageDescriptor* image, LocatorFace* face, int32_t side, const int32_t* patchMeanShape,
                 int32_t level, int32_t (*step)(LocatorFace*, const void*, const uint8_t*, int32_t*, int32_t),
                 const void* model, int32_t pass) {
    RetouchAllocator* allocator = face->allocator;
    int32_t* points = static_cast<int32_t*>(kitAlloc(allocator, kPointBytes));
    if (!points) return kKitNoMemory;
    const uint32_t patchBytes = uint32_t(side) * uint32_t(side);
    uint8_t* patch = static_cast<uint8_t*>(kitAlloc(allocator, patchBytes));
    if (!patch) {
        kitFree(allocator, points);
        return kKitNoMemory;
    }
    std::memset(points, 0, kPointBytes);
    std::memset(patch, 0, patchBytes);
    PatchFrame frame{};
    int32_t rc = normaliseFacePatch(face, image, side, patch, points, &frame, patchMeanShape, level);
    // A step that fails (out of memory) has left the points alone: the face is not passed on as
    // fitted at this level, and the status stops the process.
    if (rc == kKitOk) rc = step(face, model, patch, points, pass);
    if (rc == kKitOk) {
        FaceFitState* st = face->fitState;
        mapShapeToImage(face->input.roll, points, st->fittedPoints, &frame, side);
        estimatePose(points, side, &st->yawEstimate, &st->pitchEstimate);
    }
    kitFree(allocator, patch);
    kitFree(allocator, points);
    return rc;
}

// The level steps under one signature. The 128- and 320-pixel steps skip without their
// descriptor block and report 0; the 96- and 192-pixel fits report -3.
int32_t step96(LocatorFace* face, const void* model, const uint8_t* patch, int32_t* points, int32_t pass) {
    return fitLevel96(face, static_cast<const LevelModel96*>(model), patch, points, uint32_t(pass));
}
int32_t step128(LocatorFace* face, const void* model, const uint8_t* patch, int32_t* points, int32_t) {
    return fitLevel128(face, static_cast<const LevelModel128*>(model), patch, points);
}
int32_t step192(LocatorFace* face, const void* model, const uint8_t* patch, int32_t* points, int32_t) {
    return fitLevel192(face, static_cast<const LevelModel192*>(model), patch, points);
}
int32_t step320(LocatorFace* face, const void* model, const uint8_t* patch, int32_t* points, int32_t) {
    return fitLevel320(face, static_cast<const LevelModel320*>(model), patch, points);
}

}  // namespace

void estimatePose(const int32_t* points, int32_t side, int32_t* yaw, int32_t* pitch) {
    const int32_t* coefficients[2] = {yawCoefficients(), pitchCoefficients()};
    int32_t* out[2] = {yaw, pitch};
    if (side <= 0) return;
    for (int32_t e = 0; e < 2; ++e) {
        const int32_t* w = coefficients[e];
        int64_t sum = int64_t(w[2 * kLocatorPoints]);
        for (int32_t i = 0; i < 2 * kLocatorPoints; ++i) {
            const int64_t u = (int64_t(points[i]) * 96 / side) >> 10;
            sum += int64_t(w[i]) * u;
        }
        const int64_t v = nearestShift(sum, 16);
        *out[e] = int32_t(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    }
}

int32_t coarsePass(const ImageDescriptor* image, LocatorFace* face, const LevelModel96* model, int32_t pass) {
    if (!image || !face || !face->allocator || !face->fitState || !model) return kKitBadArgument;
    return runLevel(image, face, 96, model->patchMeanShape, 1, step96, model, pass);
}

int32_t refineOnPatch(const ImageDescriptor* image, LocatorFace* face, const LevelModel96* model,
                      const LevelModel128* model128, const LevelModel192* model192, const LevelModel320* model320,
                      int32_t level, int32_t pass) {
    if (level < 1 || level > 4) return kKitUnsupported;
    if (!image || !face || !face->allocator || !face->fitState) return kKitBadArgument;
    switch (level) {
        case 1:
            if (!model) return kKitBadArgument;
            return runLevel(image, face, 96, model->patchMeanShape, 1, step96, model, pass);
        case 2:
            if (!model128) return kKitBadArgument;
            return runLevel(image, face, 128, model128->patchMeanShape, 2, step128, model128, pass);
        case 3:
            if (!model192) return kKitBadArgument;
            return runLevel(image, face, 192, model192->patchMeanShape, 3, step192, model192, pass);
        default:
            if (!model320) return kKitBadArgument;
            return runLevel(image, face, 320, model320->patchMeanShape, 4, step320, model320, pass);
    }
}

}  // namespace vmrk
