// The shared library's one export.
#include "vmps/PluginState.h"

// C linkage keeps the name unmangled, so it can be looked up as plain "PluginMain".
extern "C" __attribute__((visibility("default"))) void PluginMain(std::int16_t selector, void* record,
                                                                  std::intptr_t* data, std::int16_t* result) {
    vmps::pluginMain(selector, record, data, result);
}
