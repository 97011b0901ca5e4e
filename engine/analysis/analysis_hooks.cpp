// Two analysis steps whose machinery lives elsewhere and is not built yet: the detail
// map of the 8-bit correction pipeline's analysis run, and the face pass over the face
// detector. Each answers as the finished step does when it has nothing to add.
#include "analysis_passes.h"

namespace vmr {

int32_t RunAnalysisCorrection8(const PlaneImage& /*planes*/, WorkImage* /*work*/, VMRCOREPROFILE* profile) {
    // No detail map: bDetailMapValid stays 0 and pDetailMap null, which the apply side
    // reads as "no local detail".
    profile->bDetailMapValid = 0;
    profile->pDetailMap = nullptr;
    return 1;
}

int32_t DetectFaces(const PlaneImage& image, VMRCOREPROFILE* profile, int32_t fast) {
    // The size of the detection copy, as the pass would make it.
    const int32_t width = image.width, height = image.height;
    const int32_t longer = width > height ? width : height;
    const int32_t trigger = fast ? 640 : 2048;
    const int32_t target = fast ? 320 : 1024;
    int32_t copyWidth = width, copyHeight = height;
    if (longer > trigger) {
        const int32_t k = longer / target;
        if (height < width) {
            copyWidth = width / k;
            copyHeight = static_cast<int32_t>(static_cast<float>(copyWidth) * static_cast<float>(height) /
                                              static_cast<float>(width));
        } else {
            copyHeight = height / k;
            copyWidth = static_cast<int32_t>(static_cast<float>(copyHeight) * static_cast<float>(width) /
                                             static_cast<float>(height));
        }
    }
    // As after a scan that found no face.
    profile->iFaceCount = 0;
    profile->iFaceImageWidth = copyWidth;
    profile->iFaceImageHeight = copyHeight;
    profile->fFaceAreaRatio = 0.0f;
    profile->fFaceClipShare = 0.0f;
    return 0;
}

}  // namespace vmr
