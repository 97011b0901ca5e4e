#include "vmps/PluginEnvironment.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace vmps {

namespace {

class NoWindowSystem : public WindowSystem {
public:
    bool topLevelWindows(std::vector<WindowId>& out) override {
        out.clear();
        return false;
    }
    std::int64_t owningProcess(WindowId) override { return -1; }
    bool isWindow(WindowId) override { return false; }
    std::int64_t currentProcess() override { return static_cast<std::int64_t>(getpid()); }
};

NoWindowSystem g_noWindows;
WindowSystem* g_windows = &g_noWindows;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

}  // namespace

WindowSystem& windowSystem() {
    return *g_windows;
}

void setWindowSystem(WindowSystem* system) {
    g_windows = system ? system : &g_noWindows;
}

std::string pluginModulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&pluginModulePath), &info) || !info.dli_fname) return std::string();
    return info.dli_fname;
}

PluginEnvironment::PluginEnvironment(const std::string& modulePath) {
    const std::string module = modulePath.empty() ? pluginModulePath() : modulePath;
    if (!module.empty()) supportFolder_ = folderOf(module) + "VMPlugin/";
    // The UI library finds its own dependencies through its run path; nothing is added
    // to this process's search order.
    sharedFolder_ = environmentOr("VM_COMMON_PROGRAM_FILES", kDefaultCommonFolder) + "/Corvanta/SharedV3";
    const std::string library = sharedFolder_ + "/" + kUiLibraryFileName;
    // Kept for the life of the process: the library's Qt application outlives each call.
    uiLibrary_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* home = std::getenv("HOME");
    const std::string data =
        environmentOr("XDG_DATA_HOME", std::string(home && *home ? home : "") + "/.local/share");
    looksFolder_ = data + "/Corvanta/Velmora Shared/Looks/";
}

DoUIFunction PluginEnvironment::doUI() const {
    return uiLibrary_ ? reinterpret_cast<DoUIFunction>(dlsym(uiLibrary_, "DoUI")) : nullptr;
}

DoAboutFunction PluginEnvironment::doAbout() const {
    return uiLibrary_ ? reinterpret_cast<DoAboutFunction>(dlsym(uiLibrary_, "DoAbout")) : nullptr;
}

std::vector<WindowId> listProcessTopLevelWindows() {
    WindowSystem& ws = windowSystem();
    std::vector<WindowId> all, mine;
    if (!ws.topLevelWindows(all)) return mine;
    const std::int64_t self = ws.currentProcess();
    for (WindowId w : all)
        if (ws.owningProcess(w) == self) mine.push_back(w);
    return mine;
}

WindowId findHostWindow(const VmFilterRecord* record) {
    if (vmsys::hostHasPluginMembers(record) && record->platformData) return record->platformData->window;
    for (WindowId w : listProcessTopLevelWindows())
        if (windowSystem().isWindow(w)) return w;
    return 0;
}

}  // namespace vmps
