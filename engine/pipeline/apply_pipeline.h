// The apply step over the correction pipelines: the engine's exports call these.
//
//   VMR_Apply            -> PipelineApplyProfile (after its image checks)
//   ApplyCore            -> PipelineApplyCore
//   VMR_ApplyLocal       -> PipelineApplyProfileLocal (after its image checks)
//   VMR_AutoCorrect      -> PipelineAutoCorrect
//   VMR_AutoCorrectPreset-> PipelineAutoCorrectPreset
//   VMR_Test8 / Test16   -> PipelineTest8 / PipelineTest16
//   analysis detail run  -> PipelineAnalysisCorrection8
#pragma once

#include <cstdint>

#include "analysis/core_profile.h"
#include "core/engine_types.h"
#include "vmr_engine.h"

namespace vmr {

// Resolves the strength (the caller's, the interpolated automatic one or the one found
// for the faces), corrects the four quadrants of the plane on four threads and writes
// the strength used back. 0 done, 4 failed.
int32_t PipelineApplyCore(const PlaneImage& plane, const VMRCOREPROFILE* core, float mapScale,
                          const VMRCOREPARAM& values, int32_t tintOn, int32_t faceAware, int32_t* strength);

// Corrects the four quadrants with the strength already resolved; 0 when all
// succeeded, -1 when the job records cannot be had, else the first failing slot.
int32_t ApplyQuadrants(const PlaneImage& plane, const VMRCOREPROFILE* core, float mapScale,
                       const VMRCOREPARAM& values, int32_t tintOn, int32_t automatic, int32_t strength);

// The body of VMR_Apply after its image checks: -1 null profile, -2 null engine, -3
// cancelled before the pixels were written, else the apply result word.
int32_t PipelineApplyProfile(VMRBITMAP* image, VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param,
                             VMRPROGRESSPROC progress);

// The body of VMR_ApplyLocal after its image checks. strength (0..100, clamped) blends
// the corrected tile with the tile as it was. -1 null profile, -2 null engine, -4 a full
// image width of zero or less (nothing touched), else the core status (1 reported as 0;
// 4 also when the tile copy cannot be had).
int32_t PipelineApplyProfileLocal(VMRBITMAP* tile, int32_t left, int32_t top, int32_t fullWidth,
                                  VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param, int32_t strength);

// Analysis then apply on a private engine, 8-bit images only; -3 when the analysis was
// cancelled at its first checkpoint (nothing touched), -2 without memory for the engine.
int32_t PipelineAutoCorrectImage(VMRBITMAP* image, VMRBITMAP* secondImage, VMRPARAM* param, int32_t fastFaces,
                                 VMRPROGRESSPROC progress);
// VMR_AutoCorrect: -4 null image or parameter block, -5 unknown format; 16-bit images
// go through an 8-bit copy whose corrected values replace their high bytes.
int32_t PipelineAutoCorrect(VMRBITMAP* image, VMRBITMAP* secondImage, VMRPARAM* param, int32_t fastFaces,
                            VMRPROGRESSPROC progress);
int32_t PipelineAutoCorrectPreset(VMRBITMAP* image, VMRBITMAP* secondImage, int32_t preset, int32_t fastFaces,
                                  VMRPROGRESSPROC progress);

// The single-threaded test pipelines: 0 done, -1 null image, -2 format not taken, -3
// failed. The caller's iStrength is never changed.
int32_t PipelineTest8(VMRBITMAP* image, VMRPARAM* param);
int32_t PipelineTest16(VMRBITMAP* image, VMRPARAM* param);

// The analysis run of the 8-bit pipeline: corrects the work image into the scratch
// planes and stores the detail map in the profile. Non-zero done, 0 no memory.
int32_t PipelineAnalysisCorrection8(const PlaneImage& planes, WorkImage* work, VMRCOREPROFILE* profile);

}  // namespace vmr
