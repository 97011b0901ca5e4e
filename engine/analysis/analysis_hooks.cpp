// An analysis step whose machinery lives with the correction pipelines: the detail map of
// the 8-bit pipeline's analysis run. (The face pass lives in face_pass.cpp.)
#include "analysis_passes.h"
#include "pipeline/apply_pipeline.h"

namespace vmr {

int32_t RunAnalysisCorrection8(const PlaneImage& planes, WorkImage* work, VMRCOREPROFILE* profile) {
    return PipelineAnalysisCorrection8(planes, work, profile);
}

}  // namespace vmr
