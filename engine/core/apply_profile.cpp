/*
 * Runs the correction stages for an analysed profile and reports their outcome as a status value.
 * AutoCorrectImage makes an engine, has CalcProfile analyse the image, passes the profile on to
 * ApplyProfile when no stage failed, then frees both. ApplyProfileLocal does the core step alone
 * on one tile. The stages share the statuses in VMRPROFILE, which they overwrite, and
 * ApplyResultWord packs these into one word.
 */
#include <cstdlib>
#include <cstring>

#include "core/calc_profile.h"
#include "core/presets.h"

namespace vmr {
namespace {

bool Cancelled(VMRPROGRESSPROC progress, int32_t percent) {
    return progress && progress(percent) != 0;
}

// The per-pixel correction of the core stage. Until the correction pipelines are part
// of the library it reports the correction as failed and leaves the pixels alone.
int32_t ApplyCore(const PlaneImage& /*plane*/, const VMRCOREPROFILE* /*core*/, float /*mapScale*/,
                  const VMRCOREPARAM& /*values*/, int32_t /*tintOn*/, int32_t /*faceAware*/,
                  int32_t* /*strength*/) {
    return 4;
}

// A 3000-pixel-wide image sampled at step 2 was analysed at 1500, so the scale is 2.0. Without a
// recorded size it stays 1.0, which also avoids dividing by zero.
float MapScale(int32_t width, const VMRPROFILE& profile) {
    const int32_t analysed = profile.pAnalysisSize ? profile.pAnalysisSize->iWidth : 0;
    return analysed > 0 ? static_cast<float>(width) / static_cast<float>(analysed) : 1.0f;
}

}  // namespace

// Each status takes one byte, noise lowest and red eye highest, after the harmless values become
// 0. Statuses 3, 2, 4 and 7, which CalcProfile sets on cancelling, give 0x07040203. The work is
// unsigned so that shifting into the top byte can't overflow a signed int.
int32_t ApplyResultWord(const VMRPROFILE& p) {
    const uint32_t noise =
        (p.iNoiseStatus == 1 || p.iNoiseStatus == 7) ? 0u : static_cast<uint32_t>(p.iNoiseStatus);
    const uint32_t core = p.iCoreStatus == 1 ? 0u : static_cast<uint32_t>(p.iCoreStatus);
    const uint32_t fb = (p.iFBStatus == 1 || p.iFBStatus == 2) ? 0u : static_cast<uint32_t>(p.iFBStatus);
    const uint32_t re =
        (p.iRedEyeStatus == 1 || p.iRedEyeStatus == 3) ? 0u : static_cast<uint32_t>(p.iRedEyeStatus);
    return static_cast<int32_t>((noise & 0xFFu) | (core & 0xFFu) << 8 | (fb & 0xFFu) << 16 |
                                (re & 0xFFu) << 24);
}

int32_t ApplyProfile(VMRBITMAP* image, VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param,
                     VMRPROGRESSPROC progress) {
    if (!profile) return -1;
    if (!engine) return -2;
    if (Cancelled(progress, 1)) return -3;
    // A stage that carries its cancel value keeps it; any other status is reset to 1, so the
    // analysis outcome doesn't leak into the result word.
    if (profile->iNoiseStatus != 3) profile->iNoiseStatus = 1;
    if (Cancelled(progress, 26)) return -3;
    if (profile->iCoreStatus != 2) {
        profile->iCoreStatus = 1;
        if (param && param->core.bEnabled && profile->pCore) {
            const PlaneImage plane = PlaneOverBitmap(*image, 1);
            const int32_t tintOn =
                (profile->iFeatures & VMR_FEATURE_NO_TINT) ? 0 : param->core.bAbnormalTintRemoval;
            const int32_t faceAware = (profile->iFeatures & VMR_FEATURE_NO_FACES) ? 0 : param->core.bUseFAE;
            // A local copy goes in by pointer and is written back afterwards, so a strength the
            // core stage changes reaches the caller's param.
            int32_t strength = param->core.iStrength;
            profile->iCoreStatus = ApplyCore(plane, profile->pCore, MapScale(image->iWidth, *profile),
                                             param->core, tintOn, faceAware, &strength);
            param->core.iStrength = strength;
        }
    }
    if (Cancelled(progress, 51)) return -3;
    if (profile->iFBStatus != 4) profile->iFBStatus = 1;
    if (Cancelled(progress, 76)) return -3;
    if (profile->iRedEyeStatus != 7) profile->iRedEyeStatus = 1;
    // A cancel here still returns -3 although the stages have run, while CalcProfile ignores the
    // answer at 100.
    if (Cancelled(progress, 100)) return -3;
    return ApplyResultWord(*profile);
}

int32_t ApplyProfileLocal(VMRBITMAP* tile, int32_t /*left*/, int32_t /*top*/, int32_t fullWidth,
                          VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param, int32_t /*strength*/) {
    if (!profile) return -1;
    if (!engine) return -2;
    if (profile->iCoreStatus != 2 && param && param->core.bEnabled && profile->pCore) {
        const PlaneImage plane = PlaneOverBitmap(*tile, 1);
        const int32_t tintOn =
            (profile->iFeatures & VMR_FEATURE_NO_TINT) ? 0 : param->core.bAbnormalTintRemoval;
        const int32_t faceAware = (profile->iFeatures & VMR_FEATURE_NO_FACES) ? 0 : param->core.bUseFAE;
        int32_t s = param->core.iStrength;
        // The scale needs the full image width: with an analysed width of 1000, a 4000-wide image
        // gives 4.0, but a 500-wide tile of it would give 0.5.
        profile->iCoreStatus = ApplyCore(plane, profile->pCore, MapScale(fullWidth, *profile), param->core,
                                         tintOn, faceAware, &s);
        param->core.iStrength = s;
    }
    // Returns the plain core status, not the packed word; a skipped core step hands back what the
    // profile already held, with 1 turned into 0.
    return profile->iCoreStatus == 1 ? 0 : profile->iCoreStatus;
}

int32_t AutoCorrectImage(VMRBITMAP* image, VMRBITMAP* second, VMRPARAM* param, int32_t fastFaces,
                         VMRPROGRESSPROC progress) {
    VMRENGINE* engine = VMR_CreateEngine();
    if (!engine) return -2;
    int32_t features = 0;
    if (param->core.bEnabled) features |= VMR_FEATURE_CORE;
    if (param->nr.bEnabled) features |= VMR_FEATURE_NOISE;
    if (param->fb.bEnabled) features |= VMR_FEATURE_FACE_BEAUTIFICATION;
    if (param->re.bEnabled) features |= VMR_FEATURE_RED_EYE;
    if (!param->core.bAbnormalTintRemoval) features |= VMR_FEATURE_NO_TINT;
    if (param->core.bUseFAE)
        features |= fastFaces ? VMR_FEATURE_FAST_FACES : 0;
    else
        features |= VMR_FEATURE_NO_FACES;

    int32_t result;
    VMRPROFILE* profile = CalcProfile(image, second, engine, features, nullptr, progress, 1);
    if (!profile) {
        // Cancelled before anything was made (or out of memory): nothing was touched.
        result = -3;
    } else if (profile->iFailMask == 0) {
        result = ApplyProfile(image, engine, profile, param, progress);
    } else {
        // ApplyProfile would reset the failed statuses to 1, so a failed analysis is packed
        // directly.
        result = ApplyResultWord(*profile);
    }
    ReleaseProfile(profile);
    VMR_DestroyEngine(engine);
    return result;
}

}  // namespace vmr
