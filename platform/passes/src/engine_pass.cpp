#include "vmplat/passes/engine_pass.h"

#include "vmplat/passes/pixel_passes.h"

namespace vmplat {

bool engineApplyFailed(std::int32_t status) {
    // Negative: no image or profile (-1, -4, -5); -2 is a missing engine object and -3 a
    // cancel. Otherwise the second byte is the core correction's status, 4 when it failed.
    if (status < 0) return status != -2 && status != -3;
    return ((status >> 8) & 0xFF) == 4;
}

bool enginePass(const ApplyRecord& record, WorkImage& image, VMRPROFILE* profile,
                const EngineEntryPoints& engine, VmFilterRecord* host, bool autoStrength,
                std::int32_t& strengthUsed, bool bgr, bool* failed) {
    if (failed) *failed = false;
    if (host != nullptr && engine.setFilterRecord != nullptr) engine.setFilterRecord(host);
    if (profile == nullptr || engine.apply == nullptr || !image.valid()) return false;
    VMRBITMAP bitmap;
    bitmap.iWidth = image.width;
    bitmap.iHeight = image.height;
    bitmap.iStride = image.stride;
    bitmap.eFormat = enginePixelFormat(image, bgr);
    bitmap.pData = image.data;
    VMRPARAM param;
    record.toEngineParam(param);
    const std::int32_t status = engine.apply(&bitmap, engine.engine, profile, &param, nullptr);
    if (failed) *failed = engineApplyFailed(status);
    if (status != 0) return false;
    if (autoStrength && record.exposureOn && record.ASSOn) strengthUsed = param.core.iStrength;
    return true;
}

}  // namespace vmplat
