// What the two correction pipelines share inside this library.
#pragma once

#include <algorithm>
#include <cstdint>

#include "correction_job.h"

namespace vmr {

// The profile's tint-dependent values resolved for one run.
struct ResolvedLevels {
    int32_t tintMode;  // eTintMode kept inside the tables
    int32_t set;       // statistics set of the tint-dependent tables
    bool tintActive;   // tint correction on and the variant usable
    int32_t black;     // black level, on the run's scale
    int32_t white;     // white level, on the run's scale
    int32_t strength;  // the strength the curves are built for
    int32_t gain;      // level stretch factor, scaled by 1000
    int32_t k[3];      // normalised tint gains, scaled by 1000
};

// scale 1 for 8-bit runs, 256 for 16-bit ones. Writes the computed strength through
// the job's strength pointer when the strength is automatic.
ResolvedLevels ResolveLevels(const CorrectionJob& job, int32_t scale);

// Blend weight of curve A against curve B for a resampled detail value (8-bit scale,
// 7 fraction bits): 0 at the profile's low percentile, 1 at its high one.
struct DetailBlend {
    float low;
    float inverseRange;
    bool flat;  // no spread (or no map): curve A alone
    float weight(int32_t d) const {
        if (flat) return 1.0f;
        const float t = (static_cast<float>(static_cast<double>(d) * 0.0078125) - low) * inverseRange;
        return std::clamp(t, 0.0f, 1.0f);
    }
};
inline DetailBlend MakeDetailBlend(const VMRCOREPROFILE& profile, bool haveMap) {
    DetailBlend b{0.0f, 0.0f, true};
    if (haveMap && profile.iDetailHigh > profile.iDetailLow) {
        b.low = static_cast<float>(profile.iDetailLow);
        b.inverseRange = 1.0f / static_cast<float>(profile.iDetailHigh - profile.iDetailLow);
        b.flat = false;
    }
    return b;
}

// The job of an apply run (quadrant or local) from the core parameters.
CorrectionJob MakeApplyJob(const PlaneImage* plane, const VMRCOREPROFILE* core, int32_t left, int32_t top,
                           float mapScale, int32_t tiles, const VMRCOREPARAM& v, int32_t tintOn,
                           int32_t automatic, int32_t* strength);
// CorrectPixels8 or CorrectPixels16 by the region's depth.
int32_t RunPipeline(const CorrectionJob& job);
// The face-derived strength for the parameters' aggressiveness and tint mode.
int32_t FaceStrength(const VMRCOREPROFILE& core, const VMRCOREPARAM& v);

// 1 / m for every sample value m (0 for 0), built once, so that the colour application
// multiplies per pixel: (float)(L * (1 / m)) is L / m rounded once.
const double* Reciprocals();

}  // namespace vmr
