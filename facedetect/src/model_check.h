// Structural rules of a face model: what every compiled-in model must satisfy, the
// stand-in and the trained one alike.
#pragma once

#include <string>
#include <vector>

#include "cascade_model.h"

VM_FD_NAMESPACE_BEGIN

// One message per broken rule; empty when the model is sound.
std::vector<std::string> checkFaceModel(const FaceModel& model);

// Rules for one cascade of window size P with the given stage shapes; used by the above.
struct StageShape {
    uint32_t count;
    uint32_t recordSize;
    uint32_t kindMask;  // bit k set: kind k allowed
};
std::vector<std::string> checkCascade(const CascadeModel& cascade, int P, const StageShape* shapes,
                                      uint32_t stageCount, const std::string& name);

VM_FD_NAMESPACE_END
