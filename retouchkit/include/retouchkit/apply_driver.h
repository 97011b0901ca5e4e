// The apply driver of the retouch core: the core's apply slot and the stage runner.
#pragma once

#include <cstdint>

#include "retouchkit/apply_report.h"
#include "retouchkit/engine.h"

namespace vmrk {

// What one apply call hands its stages beside the core.
struct RetouchDriverCall {
    RetouchApplyReport* report;
    int32_t* rowBuffer;      // one int per image column
    int32_t callerCount;     // faces the caller gave
    const RetouchFaceEntry* callerEntries;  // the caller's entries as given (target frame)
    bool analysisSucceeded;  // the driver's own analysis records were made without failure
};

using RetouchStageFn = int32_t (*)(RetouchCore* core, RetouchDriverCall* call);

// One stage per feature (null: the feature has no stage and stays at 96).
struct RetouchStageTable {
    RetouchStageFn stage[kRetouchFeatureCount];
};

// The features in the order their stages run.
extern const int32_t kRetouchStageOrder[kRetouchFeatureCount];

// The stages of the kit.
const RetouchStageTable* builtInRetouchStages();
// Test seam: the stages the driver runs (null restores the kit's own).
void useRetouchStages(const RetouchStageTable* table);

// Core slot 1. Of the stages' statuses only -3 (out of memory), 98 (stopped) and 97 (as 99:
// a feature had nothing to work on) reach the result. Other failures of a stage (-1: an eye
// too near the border to enlarge, -4: a face outside the image, -6: a layout the stage cannot
// work on) stay in the report's entries only: a caller that does not ask for the report, as
// the program's face pass does not, sees 0 for them.
int32_t coreApply(RetouchCore* core, int32_t keepThirdImage, const ImageDescriptor* secondImage,
                  ImageDescriptor* image, const RetouchFaceEntry* entries, uint32_t count, void** report,
                  ProgressCallback progress, void* context);
// Builds the face work list and runs the stages of the enabled features. 0 after the stages
// ran; 97 when no face was kept (or none was given and option bit 0 is clear); -3 when the
// list, a face's point buffer or the analysis records cannot be had; -4 when a face fails
// validation.
int32_t runRetouchStages(RetouchCore* core, const RetouchFaceEntry* entries, int32_t count, RetouchDriverCall* call);

}  // namespace vmrk
