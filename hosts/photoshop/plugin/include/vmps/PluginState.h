// The plug-in's process-wide state and its selector handlers. Only the host's thread
// calls the entry point, so the state needs no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vmplat/core/IVMRPlatform.h"
#include "vmsys/filterhost.h"

namespace vmps {

class PluginEnvironment;
struct PluginParamBlock;

// The content of the data handle the host keeps between calls.
struct PluginGlobals {
    std::uint8_t showDialog;  // the next start selector may show the editor
    std::uint8_t reserved[7];
    std::uint64_t cleared[4];  // cleared whenever showDialog is set; never read
    std::uint8_t unused[24];
};
static_assert(sizeof(PluginGlobals) == 64 && offsetof(PluginGlobals, cleared) == 8, "PluginGlobals layout");

constexpr std::int32_t kParametersHandleSize = 552;
constexpr std::int32_t kPreviewSize = 1200;
constexpr const char* kProductName = "Velmora Trovane";
constexpr const char* kVersionText = "3.6.1.1299";

using PlatformFactory = vmplat::IVMRPlatform* (*)(const char* applicationName, const char* pluginFolder,
                                                  const char* tempFolder, const char* looksFolder,
                                                  bool lowResolution, bool skipFullResolution);

struct PluginState {
    VmFilterRecord* record = nullptr;     // for the about selector: null (see about)
    VmAboutRecord* aboutRecord = nullptr;
    std::intptr_t* data = nullptr;        // the host's slot holding the data handle
    std::int16_t* result = nullptr;
    void* basicSuite = nullptr;
    PluginGlobals* globals = nullptr;     // valid between a lock and the unlock after the call
    vmplat::IVMRPlatform* platform = nullptr;
    PluginEnvironment* environment = nullptr;
    PlatformFactory platformFactory = &vmplat::createPlatform;
};

PluginState& pluginState();

// The entry point's work: the shared library's PluginMain calls it. record is the
// filter record, or the about record for the about selector; data is the host's slot
// for the data handle; result the host's result code.
void pluginMain(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result);

void handleAboutSelector();
void handleParametersSelector();
void handlePrepareSelector();
void handleStartSelector();
void handleContinueSelector();
void handleFinishSelector();

void setHostInRect(const VmRect32& r);
void setHostOutRect(const VmRect32& r);
void setHostMaskRect(const VmRect32& r);
void lockPluginGlobals();

// Locks the data handle again for a selector that needs the globals; null without one.
PluginGlobals* relockGlobals();
// 2 x width x height x planes in 64 bits, held to the 32-bit range.
std::int32_t memoryNeed(std::int64_t width, std::int64_t height, std::int64_t planes);

void setResult(std::int16_t code);

}  // namespace vmps
