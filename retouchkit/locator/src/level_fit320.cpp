// The 320-pixel level: the eye and mouth landmarks move once by their regressors (at most three
// pixels), then the eye and mouth models and the rectangle-feature polish hold them in shape.
#include <cstring>

#include "locator/locator_process.h"

namespace vmrk {

int32_t fitLevel320(LocatorFace* face, const LevelModel320* model, const uint8_t* patch, int32_t* points) {
    constexpr int32_t kSide320 = 320;
    if (!face || !face->allocator || !model || !patch || !points) return kKitBadArgument;
    RetouchAllocator* allocator = face->allocator;
    uint16_t* desc = static_cast<uint16_t*>(kitAlloc(allocator, kLocatorPoints * kDescriptorValues * 2));
    if (!desc) return kKitOk;  // the level is skipped
    std::memset(desc, 0, kLocatorPoints * kDescriptorValues * 2);

    computeLevelDescriptors(patch, kSide320, points, model->descriptorKind, desc);
    regressLevelPoints(desc, model->regressed, nullptr, model->pointRegressors, kMaxMove320, points);

    constrainPoints12To23(allocator, model->eyeModel12, points, 10);
    constrainPoints32To43(allocator, model->mouthModel12, points, 12);
    refinePointsByClassifiersWith(allocator, model->rectClassifiers, patch, kSide320, kSide320, points, 1, 1);
    constrainPoints12To23(allocator, model->eyeModel12, points, 10);
    constrainPoints32To43(allocator, model->mouthModel12, points, 10);

    kitFree(allocator, desc);
    return kKitOk;
}

}  // namespace vmrk
