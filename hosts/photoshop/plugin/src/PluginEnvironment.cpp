/*
 * Answers questions about the process the plug-in runs in: where its own module and support files
 * lie, what the UI library offers and which window belongs to the host. Folders are settled and
 * the library is opened once, in the PluginEnvironment constructor; doUI and doAbout then only
 * look up symbols in that handle. Window searches go through withWindowSystem, which picks the
 * override, a fresh X connection or, when none opens, a system that has no windows.
 */
#include "vmps/PluginEnvironment.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "vmsys/xcb.h"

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

class X11WindowSystem : public WindowSystem {
public:
    explicit X11WindowSystem(std::unique_ptr<vmsys::xcb::Connection> x)
        : x_(std::move(x)), pidAtom_(x_->atom("_NET_WM_PID")) {}

    bool topLevelWindows(std::vector<WindowId>& out) override {
        out.clear();
        // Both lists run from the bottom of the stack to the top.
        std::vector<vmsys::xcb::Window> stack;
        // The stacking list kept on the root window is preferred; the root's children are asked
        // only when that list is missing or empty.
        const vmsys::xcb::Atom clients = x_->atom("_NET_CLIENT_LIST_STACKING");
        if (clients) stack = x_->property32(x_->root(), clients);
        if (stack.empty() && !x_->children(x_->root(), stack)) return false;
        // Reversed, so the topmost window comes first and findHostWindow meets it first.
        out.assign(stack.rbegin(), stack.rend());
        return true;
    }
    std::int64_t owningProcess(WindowId window) override {
        // X window ids have 32 bits; the cast would cut a larger value down to the id of some
        // other window.
        if (!pidAtom_ || window > 0xFFFFFFFFu) return -1;
        const std::vector<std::uint32_t> pid =
            x_->property32(static_cast<vmsys::xcb::Window>(window), pidAtom_);
        return pid.empty() ? -1 : static_cast<std::int64_t>(pid.front());
    }
    bool isWindow(WindowId window) override {
        return window <= 0xFFFFFFFFu &&
               x_->state(static_cast<vmsys::xcb::Window>(window)) == vmsys::xcb::Connection::State::Mapped;
    }
    std::int64_t currentProcess() override { return static_cast<std::int64_t>(getpid()); }

private:
    std::unique_ptr<vmsys::xcb::Connection> x_;
    vmsys::xcb::Atom pidAtom_;
};

NoWindowSystem g_noWindows;
WindowSystem* g_override = nullptr;

// Runs `fn` with the system in force: the override, else a connection to the X server
// opened for this one question (a host may run for days; its display is asked when needed).
template <typename Fn>
auto withWindowSystem(Fn fn) {
    if (g_override) return fn(*g_override);
    // x owns the connection until fn has returned, so fn must hand back plain values and keep no
    // reference to the system.
    std::unique_ptr<WindowSystem> x = openX11WindowSystem();
    return fn(x ? *x : static_cast<WindowSystem&>(g_noWindows));
}

// Keeps the trailing slash so that names can be appended directly: "/opt/p/a.so" gives "/opt/p/",
// and a bare "a.so" gives "./".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// A variable set to empty text counts as unset.
std::string environmentOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

}  // namespace

std::unique_ptr<WindowSystem> openX11WindowSystem() {
    std::unique_ptr<vmsys::xcb::Connection> x = vmsys::xcb::Connection::open();
    if (!x) return nullptr;
    return std::make_unique<X11WindowSystem>(std::move(x));
}

// The pointer is borrowed: the caller keeps the object alive while it is set, and null brings back
// the X server.
void setWindowSystem(WindowSystem* system) {
    g_override = system;
}

// Asks the loader which file this function's own code came from, so the answer is the module
// holding this code; empty when the loader cannot tell.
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
    // Null both when the library did not load and when it lacks the symbol, so callers have one
    // test to make.
    return uiLibrary_ ? reinterpret_cast<DoUIFunction>(dlsym(uiLibrary_, "DoUI")) : nullptr;
}

DoAboutFunction PluginEnvironment::doAbout() const {
    return uiLibrary_ ? reinterpret_cast<DoAboutFunction>(dlsym(uiLibrary_, "DoAbout")) : nullptr;
}

namespace {

std::vector<WindowId> processWindows(WindowSystem& ws) {
    std::vector<WindowId> all, mine;
    if (!ws.topLevelWindows(all)) return mine;
    const std::int64_t self = ws.currentProcess();
    for (WindowId w : all)
        if (ws.owningProcess(w) == self) mine.push_back(w);
    return mine;
}

}  // namespace

std::vector<WindowId> listProcessTopLevelWindows() {
    return withWindowSystem([](WindowSystem& ws) { return processWindows(ws); });
}

WindowId findHostWindow(const VmFilterRecord* record) {
    // A window given by the host is returned as it stands, even 0; the search runs only without
    // platform data.
    if (vmsys::hostHasPluginMembers(record) && record->platformData) return record->platformData->window;
    return withWindowSystem([](WindowSystem& ws) -> WindowId {
        for (WindowId w : processWindows(ws))
            if (ws.isWindow(w)) return w;
        return 0;
    });
}

}  // namespace vmps
