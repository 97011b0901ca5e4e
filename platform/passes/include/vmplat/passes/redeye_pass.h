// The red-eye correction pass over the outside red-eye library's region correction.
#pragma once

#include <cstdint>

#include "vmplat/lut/work_image.h"
#include "vmredeye/redeye_library.h"

namespace vmplat {

// What the image analysis found: whether detection ran successfully, and the regions
// found on the two detection images (the second one's width recorded).
struct RedEyeFindings {
    bool detected = false;
    const VmReList* first = nullptr;
    const VmReList* second = nullptr;
    std::int32_t secondWidth = 0;
};

// Corrects the regions of the list whose detection image had this image's width. True
// when there is nothing to do or the library answers 0. A 16-bit four-sample blue-first
// image is handed over red-first (the library has one code for both orders) and comes
// back in its own order.
bool redEyePass(const RedEyeFindings& findings, WorkImage& image, bool bgr,
                VmReCorrectRegionsFn correctRegions);

}  // namespace vmplat
