// The apply step: statuses, strength resolution, the quadrant split over four threads,
// the local apply with its blend, and the one-call correction.
#include "apply_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "analysis/analysis_util.h"
#include "core/calc_profile.h"
#include "core/presets.h"
#include "core/worker_thread.h"
#include "correction_job.h"
#include "pipeline_internal.h"

namespace vmr {
namespace {

bool Cancelled(VMRPROGRESSPROC progress, int32_t percent) {
    return progress && progress(percent) != 0;
}

float MapScale(int32_t width, const VMRPROFILE& profile) {
    const int32_t analysed = profile.pAnalysisSize ? profile.pAnalysisSize->iWidth : 0;
    return analysed > 0 ? static_cast<float>(width) / static_cast<float>(analysed) : 1.0f;
}

// The plane over a caller's bitmap (red, green, blue pointers); false for a bitmap
// whose pixels cannot be read.
bool PlaneOverImage(const VMRBITMAP* image, PlaneImage* plane) {
    if (!image || !BitmapUsable(image)) return false;
    *plane = PlaneOverBitmap(*image, 1);
    return true;
}

int32_t TintOnFor(const VMRPROFILE& profile, const VMRCOREPARAM& v) {
    return (profile.iFeatures & VMR_FEATURE_NO_TINT) ? 0 : v.bAbnormalTintRemoval;
}
int32_t FaceAwareFor(const VMRPROFILE& profile, const VMRCOREPARAM& v) {
    return (profile.iFeatures & VMR_FEATURE_NO_FACES) ? 0 : v.bUseFAE;
}

}  // namespace

namespace {

// The statuses an apply leaves when its core correction does not run: the too-small
// and cancelled values persist, and so does a failed or rejected analysis.
void WalkStatusesWithoutCorrection(VMRPROFILE* profile) {
    if (profile->iNoiseStatus != 3) profile->iNoiseStatus = 1;
    const bool analysisFailed = !profile->pCore && (profile->iCoreStatus == 4 || profile->iCoreStatus == 5);
    if (profile->iCoreStatus != 2 && !analysisFailed) profile->iCoreStatus = 1;
    if (profile->iFBStatus != 4) profile->iFBStatus = 1;
    if (profile->iRedEyeStatus != 7) profile->iRedEyeStatus = 1;
}

}  // namespace

int32_t PipelineApplyProfile(VMRBITMAP* image, VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param,
                             VMRPROGRESSPROC progress) {
    if (!profile) return -1;
    if (!engine) return -2;
    if (Cancelled(progress, 1)) return -3;
    if (profile->iNoiseStatus != 3) profile->iNoiseStatus = 1;
    if (Cancelled(progress, 26)) return -3;
    // A failed or rejected analysis (no core profile, status 4 or 5) stays reported:
    // nothing can be corrected from it.
    const bool analysisFailed = !profile->pCore && (profile->iCoreStatus == 4 || profile->iCoreStatus == 5);
    if (profile->iCoreStatus != 2 && !analysisFailed) {
        profile->iCoreStatus = 1;
        if (param && param->core.bEnabled && profile->pCore) {
            PlaneImage plane{};
            if (!PlaneOverImage(image, &plane)) {
                profile->iCoreStatus = 4;
            } else {
                int32_t strength = param->core.iStrength;
                profile->iCoreStatus = PipelineApplyCore(
                    plane, profile->pCore, MapScale(image->iWidth, *profile), param->core,
                    TintOnFor(*profile, param->core), FaceAwareFor(*profile, param->core), &strength);
                param->core.iStrength = strength;
            }
        }
    }
    // The core stage above is the only writer of pixels: from here on a cancel comes too late
    // to undo anything, so the later checkpoints are still reported but their answers are
    // ignored and the apply is reported as it went.
    (void)Cancelled(progress, 51);
    if (profile->iFBStatus != 4) profile->iFBStatus = 1;
    (void)Cancelled(progress, 76);
    if (profile->iRedEyeStatus != 7) profile->iRedEyeStatus = 1;
    (void)Cancelled(progress, 100);
    return ApplyResultWord(*profile);
}

namespace {

// The local apply's core: one pipeline run over the whole tile in this thread. The
// face strength replaces the caller's strength whenever face-aware is on and faces
// were found, automatic or not.
int32_t ApplyLocalCore(const PlaneImage& plane, const VMRCOREPROFILE* core, float mapScale, int32_t left,
                       int32_t top, const VMRCOREPARAM& values, int32_t tintOn, int32_t faceAware,
                       int32_t* strength) {
    int32_t s = *strength;
    int32_t automatic = values.bUseAutomaticStrengthSelection;
    if (faceAware && core->iFaceCount >= 1) {
        s = FaceStrength(*core, values);
        automatic = 0;
    }
    const CorrectionJob job =
        MakeApplyJob(&plane, core, left, top, mapScale, 1, values, tintOn, automatic, &s);
    const int32_t done = RunPipeline(job);
    *strength = s;
    return done ? 0 : 4;
}

template <typename T>
void BlendTile(uint8_t* data, const uint8_t* copy, int32_t width, int32_t height, int32_t rowBytes,
               int32_t samples, double a) {
    for (int32_t y = 0; y < height; ++y) {
        T* row = reinterpret_cast<T*>(data + static_cast<int64_t>(y) * rowBytes);
        const T* old = reinterpret_cast<const T*>(copy + static_cast<int64_t>(y) * rowBytes);
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                const int64_t i = static_cast<int64_t>(x) * samples + c;
                row[i] = static_cast<T>(static_cast<int32_t>(old[i] * (1.0 - a) + row[i] * a));
            }
        }
    }
}

}  // namespace

int32_t PipelineApplyProfileLocal(VMRBITMAP* tile, int32_t left, int32_t top, int32_t fullWidth,
                                  VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param, int32_t strength) {
    if (!profile) return -1;
    if (!engine) return -2;
    // The full image width scales the detail map onto the tile: zero or less gives no scale
    // (and a NaN position in the map), so the tile, the profile and the strength stay as they are.
    if (fullWidth <= 0) return -4;
    // The tile lies inside the full image's width and its rows inside the int range: the
    // resamplers add the position to the tile's sizes in int.
    const int64_t tileWidth = tile ? tile->iWidth : 0, tileHeight = tile ? tile->iHeight : 0;
    if (left < 0 || top < 0 || left + tileWidth > fullWidth || top + tileHeight > INT32_MAX) return -4;
    // A strength outside 0..100 would extrapolate past the tile and wrap the samples.
    strength = std::clamp(strength, 0, 100);
    const float mapScale = MapScale(fullWidth, *profile);
    PlaneImage plane{};
    const bool usable = PlaneOverImage(tile, &plane);
    const int64_t bytes = usable ? static_cast<int64_t>(tile->iStride) * tile->iHeight : 0;
    uint8_t* copy = nullptr;
    if (usable && strength < 100) {
        copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
        if (!copy) return 4;  // nothing touched: the blend needs the tile as it was
        std::memcpy(copy, tile->pData, static_cast<size_t>(bytes));
    }
    if (profile->iCoreStatus != 2 && param && param->core.bEnabled && profile->pCore) {
        if (!usable) {
            profile->iCoreStatus = 4;
        } else {
            int32_t s = param->core.iStrength;
            profile->iCoreStatus =
                ApplyLocalCore(plane, profile->pCore, mapScale, left, top, param->core,
                               TintOnFor(*profile, param->core), FaceAwareFor(*profile, param->core), &s);
            param->core.iStrength = s;
        }
    }
    if (copy) {
        const double a = strength / 100.0;
        const int32_t format = tile->eFormat;
        const int32_t samples = BytesPerPixel(format) / (IsSixteenBit(format) ? 2 : 1);
        if (IsSixteenBit(format))
            BlendTile<uint16_t>(tile->pData, copy, tile->iWidth, tile->iHeight, tile->iStride & ~1, samples,
                                a);
        else
            BlendTile<uint8_t>(tile->pData, copy, tile->iWidth, tile->iHeight, tile->iStride, samples, a);
        std::free(copy);
    }
    return profile->iCoreStatus == 1 ? 0 : profile->iCoreStatus;
}

int32_t PipelineAutoCorrectImage(VMRBITMAP* image, VMRBITMAP* secondImage, VMRPARAM* param, int32_t fastFaces,
                                 VMRPROGRESSPROC progress) {
    VMRENGINE* engine = CreateEngine();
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
    VMRPROFILE* profile = CalcProfile(image, secondImage, engine, features, nullptr, progress, 1);
    if (!profile)
        result = -3;  // cancelled at the first checkpoint (or no memory): nothing touched
    else if (profile->iFailMask == 0)
        result = PipelineApplyProfile(image, engine, profile, param, progress);
    else {
        // Reported as an apply of this profile would report it, without correcting.
        WalkStatusesWithoutCorrection(profile);
        result = ApplyResultWord(*profile);
    }
    ReleaseProfile(profile);
    DestroyEngine(engine);
    return result;
}

namespace {

// Writes the corrected 8-bit copy back into the high bytes of the 16-bit image's colour
// samples; low bytes and alpha stay.
void WriteHighBytes(const VMRBITMAP& copy, VMRBITMAP* image) {
    const int32_t step = BytesPerPixel(image->eFormat);
    for (int32_t y = 0; y < image->iHeight; ++y) {
        const uint8_t* src = copy.pData + static_cast<int64_t>(y) * copy.iStride;
        uint8_t* dst = image->pData + static_cast<int64_t>(y) * image->iStride;
        for (int32_t x = 0; x < image->iWidth; ++x)
            for (int32_t c = 0; c < 3; ++c) dst[static_cast<int64_t>(x) * step + 2 * c + 1] = src[x * 3 + c];
    }
}

}  // namespace

int32_t PipelineAutoCorrect(VMRBITMAP* image, VMRBITMAP* secondImage, VMRPARAM* param, int32_t fastFaces,
                            VMRPROGRESSPROC progress) {
    if (!image || !param) return -4;
    if (image->eFormat < 0 || image->eFormat > 7) return -5;
    if (!IsSixteenBit(image->eFormat)) {
        VMRBITMAP secondCopy{};
        VMRBITMAP* second = secondImage;
        if (secondImage && IsSixteenBit(secondImage->eFormat)) {
            secondCopy = MakeEightBitCopy(*secondImage);
            if (!secondCopy.pData) return 4 << 8;  // the correction failed: no memory
            second = &secondCopy;
        }
        const int32_t r = PipelineAutoCorrectImage(image, second, param, fastFaces, progress);
        if (second == &secondCopy) FreeEightBitCopy(&secondCopy);
        return r;
    }
    if (!BitmapUsable(image)) return -4;
    VMRBITMAP copy = MakeEightBitCopy(*image);
    if (!copy.pData) return 4 << 8;
    VMRBITMAP secondCopy{};
    VMRBITMAP* second = secondImage;
    if (secondImage && IsSixteenBit(secondImage->eFormat)) {
        secondCopy = MakeEightBitCopy(*secondImage);
        if (!secondCopy.pData) {
            FreeEightBitCopy(&copy);
            return 4 << 8;
        }
        second = &secondCopy;
    }
    const int32_t r = PipelineAutoCorrectImage(&copy, second, param, fastFaces, progress);
    if (second == &secondCopy) FreeEightBitCopy(&secondCopy);
    if (r >= 0) WriteHighBytes(copy, image);
    FreeEightBitCopy(&copy);
    return r;
}

int32_t PipelineAutoCorrectPreset(VMRBITMAP* image, VMRBITMAP* secondImage, int32_t preset, int32_t fastFaces,
                                  VMRPROGRESSPROC progress) {
    VMRPARAM param;
    FillPreset(&param, preset);
    return PipelineAutoCorrect(image, secondImage, &param, fastFaces, progress);
}

}  // namespace vmr
