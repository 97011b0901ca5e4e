// The engine correction pass over the engine library's entry points, which the
// platform resolves by name when it binds the library.
#pragma once

#include <cstdint>

#include "vmplat/lut/work_image.h"
#include "vmplat/passes/apply_record.h"
#include "vmr_engine.h"

namespace vmplat {

struct EngineEntryPoints {
    decltype(&VMR_Apply) apply = nullptr;
    decltype(&_SetFilterRecord) setFilterRecord = nullptr;
    VMRENGINE* engine = nullptr;
};

// Whether the layer asks for the engine at all.
inline bool wantsEnginePass(const ApplyRecord& r) {
    return r.anyCoreCorrection() && r.vmOpacity > 0;
}

// Whether an apply status of the engine says the correction broke off (no memory for its
// work buffers, a failed analysis, an unusable image): the pixels may then be half
// corrected. An image the engine refuses to correct, a missing engine object or the
// statuses of steps this library never runs are not failures.
bool engineApplyFailed(std::int32_t status);

// Corrects the working image in place through the engine. In host mode the host's
// filter record is handed to the engine first. strengthUsed receives the strength the
// engine chose when automatic strength was asked for. True on engine status 0; false
// without an entry point, an engine profile or a usable image. failed (when given) tells
// whether the engine ran and broke off (engineApplyFailed).
bool enginePass(const ApplyRecord& record, WorkImage& image, VMRPROFILE* profile,
                const EngineEntryPoints& engine, VmFilterRecord* host, bool autoStrength,
                std::int32_t& strengthUsed, bool bgr, bool* failed = nullptr);

}  // namespace vmplat
