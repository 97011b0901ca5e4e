// The plug-in's own copy of one run's layered parameters and of the host image's faces.
// The platform and the UI library read it in place as a ParamsView, so it adds no data
// of its own to that layout.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "model/LayerMask.h"
#include "model/QVMRParams.h"
#include "model/VMRParams.h"
#include "vmplat/core/IVMRPlatform.h"
#include "vmplat/qt/VmrFace.h"
#include "vmsys/filterhost.h"

namespace vmps {

struct PluginGlobals;

struct PluginParamBlock : ParamsView {
    // Every layer to the plug-in's defaults, then the crop.
    void setDefaults();
    // Replaces the face list by the platform's faces with their eyes estimated.
    void copyFacesFromPlatform(vmplat::IVMRPlatform* platform);
    void freeFaces();

    // Scripting descriptor (see Descriptor.cpp). The reader decides showDialog from the
    // globals (when given) or the host's play information.
    std::int16_t readDescriptor(VmFilterRecord* record, const PluginGlobals* globals, bool* showDialog,
                                bool* fromScript, std::string* fingerprint);
    std::int16_t writeDescriptor(VmFilterRecord* record, vmplat::IVMRPlatform* platform);
};

static_assert(std::is_standard_layout<PluginParamBlock>::value && sizeof(PluginParamBlock) == sizeof(ParamsView),
              "the parameter block is read in place as a ParamsView");
static_assert(sizeof(ParamsView) == 48 && offsetof(ParamsView, blocks) == 8 && offsetof(ParamsView, masks) == 16 &&
                  offsetof(ParamsView, geometry) == 24 && offsetof(ParamsView, faces) == 32 &&
                  offsetof(ParamsView, faceCount) == 40,
              "parameter block layout");

constexpr std::int32_t kLayerCount = 4;

// The process-wide holder: made once per run, null when none.
PluginParamBlock* pluginParamBlock();
// False when the holder cannot be allocated (nothing is kept then).
bool createPluginParamBlock();
void freePluginParamBlock();

// Sixteen two-digit hex fields read from the start of the text; all zero when fewer
// convert. Characters after the 32nd are ignored.
LutGuid parseHexIdentifier(const char* text);

// The platform's face reduced to what the holder keeps: id and eye points, with a
// missing eye estimated from the landmarks or the other eye.
VMR_FACE reducedFace(const VMR_FACE& face, std::int32_t imageWidth, std::int32_t imageHeight);

// Faces of the platform reduced as above; false when the platform has none or cannot
// tell. The list is malloc'ed; the caller frees it.
bool platformFaces(vmplat::IVMRPlatform* platform, VMR_FACE** out, std::int32_t* count);

}  // namespace vmps
