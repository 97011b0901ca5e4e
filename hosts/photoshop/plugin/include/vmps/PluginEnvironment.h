// The plug-in's folders and its UI library, found once per host process, and the host
// window that dialogs are parented to.
//
// Folders: the support folder "VMPlugin" beside the plug-in module (the engine and the
// outside libraries live there); the maker's shared folder "<common>/Corvanta/SharedV3",
// where <common> is $VM_COMMON_PROGRAM_FILES or, without it, kDefaultCommonFolder; and
// the looks folder "<data>/Corvanta/Velmora Shared/Looks/" with <data> = $XDG_DATA_HOME,
// default ~/.local/share, the same folder the editors use. The UI library
// "libVelmoraUILibrary.so" in the shared folder is opened once and never closed; its two
// entry points are looked up at each use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vmsys/filterhost.h"

namespace vmplat {
class IVMRPlatform;
}

namespace vmps {

struct PluginParamBlock;

constexpr const char* kDefaultCommonFolder = "/usr/local/lib";
constexpr const char* kUiLibraryFileName = "libVelmoraUILibrary.so";

// The UI library's entry points: true = Apply (DoUI) or a normal end (DoAbout).
using WindowId = std::uint64_t;
extern "C" {
typedef bool (*DoUIFunction)(const char* productName, const char* sharedFolder, const char* supportFolder,
                             bool fromScript, vmplat::IVMRPlatform* platform, PluginParamBlock* block,
                             WindowId parentWindow);
typedef bool (*DoAboutFunction)(const char* productName, const char* sharedFolder, const char* supportFolder,
                                const char* version, WindowId parentWindow);
}

// The windowing system as far as the plug-in asks it; tests give it a fake list.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Top-level windows, the topmost first; false when they cannot be listed.
    virtual bool topLevelWindows(std::vector<WindowId>& out) = 0;
    virtual std::int64_t owningProcess(WindowId window) = 0;
    // The window exists and is shown.
    virtual bool isWindow(WindowId window) = 0;
    virtual std::int64_t currentProcess() = 0;
};

// The X server that DISPLAY names, through libxcb opened at run time (the plug-in itself
// links no X library); none when no display can be reached. Its windows are the window
// manager's client list (_NET_CLIENT_LIST_STACKING), or the root window's children when no
// window manager keeps one; a window's process is its _NET_WM_PID.
std::unique_ptr<WindowSystem> openX11WindowSystem();
// Replaces the system the plug-in asks (tests); null restores the default: the X server
// when one can be reached at the time of asking, else no windows at all.
void setWindowSystem(WindowSystem* system);

class PluginEnvironment {
public:
    // modulePath: the plug-in's own file; empty reads it from the loaded module.
    explicit PluginEnvironment(const std::string& modulePath = std::string());

    const std::string& supportFolder() const { return supportFolder_; }
    const std::string& looksFolder() const { return looksFolder_; }
    const std::string& sharedFolder() const { return sharedFolder_; }
    bool hasUiLibrary() const { return uiLibrary_ != nullptr; }
    DoUIFunction doUI() const;
    DoAboutFunction doAbout() const;

private:
    std::string supportFolder_;
    std::string looksFolder_;
    std::string sharedFolder_;
    void* uiLibrary_ = nullptr;
};

// The path of the module that holds the plug-in's code; empty when it cannot be read.
std::string pluginModulePath();

// Windows of this process, the topmost first; empty when listing fails.
std::vector<WindowId> listProcessTopLevelWindows();
// The host record's window when it carries one, else the topmost shown top-level window
// of this process; 0 when none.
WindowId findHostWindow(const VmFilterRecord* record);

}  // namespace vmps
