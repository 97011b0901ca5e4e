#include "vmplat/passes/engine_pass.h"

#include "vmplat/passes/pixel_passes.h"

namespace vmplat {

bool enginePass(const ApplyRecord& record, WorkImage& image, VMRPROFILE* profile,
                const EngineEntryPoints& engine, VmFilterRecord* host, bool autoStrength,
                std::int32_t& strengthUsed, bool bgr) {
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
    if (status != 0) return false;
    if (autoStrength && record.exposureOn && record.ASSOn) strengthUsed = param.core.iStrength;
    return true;
}

}  // namespace vmplat
