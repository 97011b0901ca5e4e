// Feeds arbitrary bytes to a replay as vm_filter_host makes one: the bytes as a saved
// descriptor file, handed by the test host to the plug-in's descriptor reader. Neither may
// fault, and every float the reader keeps is finite and within its field's range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vmhost/Descriptor.h"
#include "vmhost/FilterHost.h"
#include "vmps/PluginParamBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vmhost::Descriptor descriptor;
    if (!vmhost::parseDescriptor(data, size, descriptor)) return 0;
    vmhost::FilterHost host(vmhost::Document::blank(8, 8, 8));
    host.setDescriptor(descriptor);
    host.setPlayInfo(size % 2 ? VM_PLAY_SILENT : VM_PLAY_DISPLAY);
    if (!vmps::createPluginParamBlock()) return 0;
    vmps::PluginParamBlock& block = *vmps::pluginParamBlock();
    block.setDefaults();
    bool showDialog = true, fromScript = false;
    std::string fingerprint;
    block.readDescriptor(host.record(), nullptr, &showDialog, &fromScript, &fingerprint);
    for (int layer = 0; layer < vmps::kLayerCount; ++layer) {
        const VMRParams& p = block.blocks[layer];
        for (float v : {p.tintScale, p.contrast, p.shrp_scal_1, p.skinToneScale})
            if (!std::isfinite(v) || v < 0.0f || v > 2.0f) __builtin_trap();
        const LayerMask& m = block.masks[layer];
        for (float v :
             {m.centerX, m.centerY, m.width, m.height, m.radius, m.feather, m.angle, m.transparency})
            if (!std::isfinite(v) || std::fabs(v) > LayerMask::kFloatLimit) __builtin_trap();
    }
    vmps::freePluginParamBlock();
    return 0;
}
