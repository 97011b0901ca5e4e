// Structural rules of a face model: what every compiled-in model must satisfy, the
// stand-in and the trained one alike.
#pragma once

#include <string>
#include <vector>

#include "cascade_model.h"

VM_FD_NAMESPACE_BEGIN

// One message per broken rule; empty when the model is sound.
std::vector<std::string> checkFaceModel(const FaceModel& model);

// The engine library's extra eye cascades (14-pixel window): the eye test's cascade 1 of 10
// rectangle classifiers (kinds 11, 13, 15) and 30 block classifiers, and the second eye test's
// cascade of 20 rectangle classifiers (kinds 9-12) and 40 block classifiers.
std::vector<std::string> checkEngineEyeCascades(const CascadeModel* first, const CascadeModel* second);

// Rules for one cascade of window size P with the given stage shapes; used by the above.
struct StageShape {
    uint32_t count;
    uint32_t recordSize;
    uint32_t kindMask;  // bit k set: kind k allowed
};
std::vector<std::string> checkCascade(const CascadeModel& cascade, int P, const StageShape* shapes,
                                      uint32_t stageCount, const std::string& name);

VM_FD_NAMESPACE_END
