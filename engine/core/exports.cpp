// The engine library's exported interface.
#include <cstring>

#include "apply_pipeline.h"
#include "core/calc_profile.h"
#include "core/engine_memory.h"
#include "core/presets.h"
#include "vmr_engine.h"

using namespace vmr;

namespace {
// Bitmaps are checked before any pixel is read: a null buffer, a non-positive size or
// a row stride shorter than a row would otherwise send the engine outside the image.
constexpr int32_t kBadImage = -4;

// The checks of the one-call corrections: 0 when the images may be read.
int32_t CorrectionImagesError(const VMRBITMAP* image, const VMRBITMAP* second) {
    // A null image is reported before its format is read, and a format outside 0 to 7 before
    // BitmapUsable sees the bitmap. The second image is optional and is checked only when given.
    if (!image) return -4;
    if (image->eFormat < 0 || image->eFormat > 7) return -5;
    if (!BitmapUsable(image) || (second && !BitmapUsable(second))) return kBadImage;
    return 0;
}
}  // namespace

extern "C" {

VMR_API VMRENGINE* VMR_CreateEngine(void) {
    // The caller owns the engine and hands it back through VMR_DestroyEngine.
    return CreateEngine();
}

VMR_API void VMR_DestroyEngine(VMRENGINE* engine) {
    DestroyEngine(engine);
}

VMR_API int32_t VMR_SetParam(VMRPARAM* param, int32_t preset) {
    // A null param is skipped, and the result is 0 either way.
    if (param) FillPreset(param, preset);
    return 0;
}

VMR_API VMRPROFILE* VMR_Calc(VMRBITMAP* image, VMRBITMAP* second, VMRENGINE* engine, int32_t features,
                             int32_t /*reserved*/, void* /*reservedPtr*/, VMRPROFILE* reuse,
                             VMRPROGRESSPROC progress, int32_t statsOption) {
    // Either image may be missing, but not both. Failures here have no error code, only a null
    // profile.
    if (!image && !second) return nullptr;
    if ((image && !BitmapUsable(image)) || (second && !BitmapUsable(second))) return nullptr;
    // Each image is analysed at its own depth: a 16-bit one through an 8-bit copy.
    VMRBITMAP copies[2] = {};
    // The views start at the caller's bitmaps and are redirected to the copies where needed, so
    // the caller's structures keep their format and pixel pointer.
    VMRBITMAP* views[2] = {image, second};
    for (int i = 0; i < 2; ++i) {
        if (!views[i] || !IsSixteenBit(views[i]->eFormat)) continue;
        copies[i] = MakeEightBitCopy(*views[i]);
        // A copy without pixels counts as failed. When the second copy fails, the first may
        // already own pixels, so it is released before giving up.
        if (!copies[i].pData) {
            FreeEightBitCopy(&copies[0]);
            return nullptr;
        }
        views[i] = &copies[i];
    }
    VMRPROFILE* profile = CalcProfile(views[0], views[1], engine, features, reuse, progress, statsOption);
    // The copies must outlive CalcProfile, which reads them through the views. An entry that was
    // never filled is still zeroed from its initialisation and goes through the same release.
    FreeEightBitCopy(&copies[0]);
    FreeEightBitCopy(&copies[1]);
    return profile;
}

VMR_API int32_t VMR_Apply(VMRBITMAP* image, VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param,
                          VMRPROGRESSPROC progress) {
    // kBadImage is also -4, so a caller cannot tell a null image from an unusable one by the code
    // alone.
    if (!image) return -4;
    if (image->eFormat < 0 || image->eFormat > 7) return -5;
    if (!BitmapUsable(image)) return kBadImage;
    return PipelineApplyProfile(image, engine, profile, param, progress);
}

VMR_API int32_t VMR_ApplyLocal(VMRBITMAP* tile, int32_t left, int32_t top, int32_t fullWidth,
                               int32_t /*reserved*/, VMRENGINE* engine, VMRPROFILE* profile, VMRPARAM* param,
                               int32_t strength) {
    if (!tile) return -4;
    if (tile->eFormat < 0 || tile->eFormat > 7) return -5;
    if (!BitmapUsable(tile)) return kBadImage;
    return PipelineApplyProfileLocal(tile, left, top, fullWidth, engine, profile, param, strength);
}

VMR_API int32_t VMR_AutoCorrect(VMRBITMAP* image, VMRBITMAP* second, VMRPARAM* param, int32_t /*reserved*/,
                                void* /*reservedPtr*/, int32_t fastFaces, VMRPROGRESSPROC progress) {
    if (const int32_t error = CorrectionImagesError(image, second)) return error;
    // A missing param gives the same code as an unusable image.
    if (!param) return kBadImage;
    return PipelineAutoCorrect(image, second, param, fastFaces, progress);
}

VMR_API int32_t VMR_AutoCorrectPreset(VMRBITMAP* image, VMRBITMAP* second, int32_t preset,
                                      int32_t /*reserved*/, void* /*reservedPtr*/, int32_t fastFaces,
                                      VMRPROGRESSPROC progress) {
    if (const int32_t error = CorrectionImagesError(image, second)) return error;
    return PipelineAutoCorrectPreset(image, second, preset, fastFaces, progress);
}

VMR_API int32_t VMR_Test8(VMRBITMAP* image, VMRPARAM* param) {
    if (!image) return -1;
    // The codes differ from the apply calls: -1 for a null image, -2 for a format other than these
    // two, and kBadImage for an unusable bitmap or a null param.
    if (image->eFormat != VMR_BGR24 && image->eFormat != VMR_RGB24) return -2;
    if (!BitmapUsable(image) || !param) return kBadImage;
    return PipelineTest8(image, param);
}

VMR_API int32_t VMR_Test16(VMRBITMAP* image, VMRPARAM* param) {
    if (!image) return -1;
    if (image->eFormat != VMR_BGR48 && image->eFormat != VMR_RGB48) return -2;
    if (!BitmapUsable(image) || !param) return kBadImage;
    return PipelineTest16(image, param);
}

VMR_API void VMR_ReleaseProfile(VMRPROFILE* profile) {
    ReleaseProfile(profile);
}

VMR_API VMRBOOL VMR_AbnormalTintDetected(VMRPROFILE* profile, int32_t variant) {
    return profile && CoreAbnormalTint(profile->pCore, variant) ? 1 : 0;
}

VMR_API int32_t VMR_FAEFaceCount(VMRPROFILE* profile) {
    return profile ? CoreFaceCount(profile->pCore) : 0;
}

VMR_API VMRFAEFACE* VMR_EnumFAEFaceRect(VMRPROFILE* profile, VMRFAEFACE* previous) {
    // Passing null starts the walk at the head of the list, and passing the face last returned
    // moves on through pNext. The profile is required on every step, although only the first reads
    // its list.
    if (!profile || !profile->pCore) return nullptr;
    return previous ? previous->pNext : CoreFaceList(profile->pCore);
}

VMR_API int32_t VMR_FBFaceCount(VMRPROFILE* profile) {
    if (!profile || !profile->pFaceBeautification) return 0;
    return static_cast<const VMRFBPART*>(profile->pFaceBeautification)->iFaceCount;
}

VMR_API VMRBOOL VMR_GetFaceInfo(VMRPROFILE* profile, int32_t* out8, int32_t index) {
    if (!profile || !out8 || !profile->pFaceBeautification) return 0;
    const auto* part = static_cast<const VMRFBPART*>(profile->pFaceBeautification);
    if (part->iFaceCount == 0 || index < 0 || index >= part->iFaceCount || !part->pFaces) return 0;
    const VMRFBFACE& face = part->pFaces[index];
    // The order is swapped on output: rectB fills out8 from index 0 and rectA from index 4. The
    // caller provides the room for both.
    std::memcpy(out8, face.rectB, sizeof face.rectB);
    std::memcpy(out8 + 4, face.rectA, sizeof face.rectA);
    return 1;
}

VMR_API VMRBOOL VMR_HasFaceBeautification(VMRENGINE* engine) {
    // Either of the two lowest flag bits turns the answer to 0: flags of 4 give 1, flags of 5 give
    // 0.
    return engine && (engine->iFlags & 3) == 0 ? 1 : 0;
}

VMR_API VMRBOOL VMR_IsNoiseDetected(VMRPROFILE* /*profile*/) {
    return 0;
}

VMR_API void _SetFilterRecord(struct VmFilterRecord* record) {
    // Only the pointer is kept, so the record must stay valid for as long as engine buffers are
    // taken or freed under it.
    SetStoredFilterRecord(record);
}

VMR_API void _CopyTintParam(VMRTINTPARAM* destination, const VMRTINTPARAM* source) {
    if (destination && source) std::memcpy(destination, source, sizeof *destination);
}

}  // extern "C"

// Exported under their C++ decorated names (see the header).
VMR_API bool InitFaceBeautificationEngine() {
    // Neither this call nor its release counterpart touches any state, so their order and number
    // do not matter.
    return true;
}

VMR_API void ReleaseFaceBeautificationEngine() {}
