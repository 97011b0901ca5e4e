// The quadrant apply: the strength resolved once, then four pipeline runs on four
// threads, one per quadrant.
#include <cstdlib>

#include "apply_pipeline.h"
#include "core/presets.h"
#include "core/worker_thread.h"
#include "correction_job.h"
#include "pipeline_internal.h"

namespace vmr {

// The job of an apply run; apply runs only read the profile (the detail map is made by
// the analysis run), so the profile's constness is dropped only to fill the record.
CorrectionJob MakeApplyJob(const PlaneImage* plane, const VMRCOREPROFILE* core, int32_t left, int32_t top,
                           float mapScale, int32_t tiles, const VMRCOREPARAM& v, int32_t tintOn,
                           int32_t automatic, int32_t* strength) {
    CorrectionJob j{};
    j.pImage = plane;
    j.pSource = nullptr;
    j.pProfile = const_cast<VMRCOREPROFILE*>(core);
    j.iOriginX = left;
    j.iOriginY = top;
    j.fMapScale = mapScale;
    j.iTilesPerSide = tiles;
    j.bAbnormalTintRemoval = tintOn;
    j.eTintMode = v.eTintMode;
    j.fTintScale = SanitiseScale(v.fTintScale);
    j.bVibrancy = v.bVibrancy;
    j.iVibrancy = v.iVibrancy;
    j.iBlackEnhancement = v.iBlackEnhancement;
    j.bUseAutomaticStrengthSelection = automatic;
    j.eAggressiveness = v.eAggressiveness;
    j.iMaxStrength = v.iMaxStrength;
    j.pStrength = strength;
    j.bContrast = v.bContrast;
    j.fContrast = static_cast<float>(v.iContrast) / 100.0f;
    j.bSharpen = v.bSharpen;
    j.fSharpenScale = SanitiseScale(v.fSharpenScale);
    j.bInfrared = v.bInfrared;
    j.fInfrared = SanitiseScale(v.fInfrared);
    j.bDCF = v.bDCF;
    j.eDCFMode = v.eDCFMode;
    j.fDCF = SanitiseScale(v.fDCF);
    j.bLightDiffusion = v.bLightDiffusion;
    j.fLightDiffusion = SanitiseScale(v.fLightDiffusion);
    j.iCurveType = v.eContrastMode == 0 ? 2 : 18;
    j.eBiasMode = v.eBiasMode;
    j.fBiasScale = SanitiseScale(v.fBiasScale);
    j.bDynamicRange = v.bDynamicRange;
    return j;
}

int32_t RunPipeline(const CorrectionJob& job) {
    return job.pImage->highDepth == 0 ? CorrectPixels8(job) : CorrectPixels16(job);
}

int32_t FaceStrength(const VMRCOREPROFILE& core, const VMRCOREPARAM& v) {
    return core.iFaceStrength[SanitiseAggressiveness(v.eAggressiveness)][SanitiseTintMode(v.eTintMode)];
}

namespace {

PlaneImage SubPlane(const PlaneImage& plane, const QuadrantRect& q) {
    const int64_t offset =
        static_cast<int64_t>(q.left) * plane.pixelStep + static_cast<int64_t>(q.top) * plane.rowStride;
    PlaneImage p = plane;
    p.width = q.width;
    p.height = q.height;
    p.channel0 = plane.channel0 + offset;
    p.channel1 = plane.channel1 + offset;
    p.channel2 = plane.channel2 + offset;
    return p;
}

// One quadrant's record; the four are allocated together.
struct QuadrantJob {
    int32_t quadrant;  // 1..4
    QuadrantRect rect;
    const PlaneImage* plane;
    const VMRCOREPROFILE* core;
    float mapScale;
    const VMRCOREPARAM* values;
    int32_t tintOn;
    int32_t automatic;
    int32_t strength;
    int32_t result;  // 999 until the quadrant has run
};

void ApplyQuadrantProc(QuadrantJob* q) {
    const PlaneImage sub = SubPlane(*q->plane, q->rect);
    int32_t strength = q->strength;  // the run's own copy; what it writes is not passed back
    const CorrectionJob job = MakeApplyJob(&sub, q->core, q->rect.left, q->rect.top, q->mapScale, 2,
                                           *q->values, q->tintOn, q->automatic, &strength);
    q->result = RunPipeline(job) ? 0 : -1;
}

}  // namespace

int32_t ApplyQuadrants(const PlaneImage& plane, const VMRCOREPROFILE* core, float mapScale,
                       const VMRCOREPARAM& values, int32_t tintOn, int32_t automatic, int32_t strength) {
    auto* jobs = static_cast<QuadrantJob*>(std::calloc(4, sizeof(QuadrantJob)));
    if (!jobs) return -1;
    for (int32_t k = 0; k < 4; ++k)
        jobs[k] = QuadrantJob{k + 1,    Quadrant(plane.width, plane.height, k),
                              &plane,   core,
                              mapScale, &values,
                              tintOn,   automatic,
                              strength, 999};
    // Exactly four threads; a quadrant whose thread cannot be started runs here.
    RunBands(4, [jobs](int k) { ApplyQuadrantProc(&jobs[k]); });
    int32_t result = 0;
    for (int32_t k = 0; k < 4 && result == 0; ++k) result = jobs[k].result;
    std::free(jobs);
    return result;
}

int32_t PipelineApplyCore(const PlaneImage& plane, const VMRCOREPROFILE* core, float mapScale,
                          const VMRCOREPARAM& values, int32_t tintOn, int32_t faceAware, int32_t* strength) {
    if (!core || !strength) return 4;
    int32_t s = *strength;
    int32_t automatic = values.bUseAutomaticStrengthSelection;
    // The face strength stands as found: it is not capped by iMaxStrength.
    if (automatic && faceAware && core->iFaceCount >= 1) {
        s = FaceStrength(*core, values);
        automatic = 0;
    }
    if (automatic)
        s = InterpolatedStrength(*core, values.eAggressiveness, TintSet(tintOn, values.eTintMode),
                                 SanitiseScale(values.fTintScale), values.iMaxStrength);
    const int32_t r = ApplyQuadrants(plane, core, mapScale, values, tintOn, automatic, s);
    *strength = s;
    return r != 0 ? 4 : 0;
}

}  // namespace vmr
