// The face bundle's labelled eyes as faces to fit the eye refiner on: the unaligned crops of
// faces.bin (natural roll kept) and the whole photos of people, frontal and half-profile.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vmplat/core/EyeRefiner.h"

namespace eyerefine {

// The faces of the people `wanted` accepts (every person without it), read from the bundle
// folder; throws facetrain::DataError on a missing or malformed file.
std::vector<vmplat::EyeTrainingFace> bundleEyeFaces(const std::string& dataDir,
                                                    const std::function<bool(const std::string&)>& wanted = {});

}  // namespace eyerefine
