// A stand-in for the UI library: answers Apply, or Cancel when VM_STANDIN_UI_ANSWER is
// "cancel", and counts its calls. It shows nothing.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<int> g_uiCalls{0};
std::atomic<int> g_aboutCalls{0};
std::atomic<std::uint64_t> g_lastWindow{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) bool DoUI(const char*, const char*, const char*, bool, void* platform,
                                                            void*, std::uint64_t window) {
    ++g_uiCalls;
    g_lastWindow = window;
    const char* answer = std::getenv("VM_STANDIN_UI_ANSWER");
    return platform && !(answer && std::strcmp(answer, "cancel") == 0);
}

extern "C" __attribute__((visibility("default"))) bool DoAbout(const char*, const char*, const char*, const char*,
                                                               std::uint64_t window) {
    ++g_aboutCalls;
    g_lastWindow = window;
    return true;
}

extern "C" __attribute__((visibility("default"))) int standinUiCalls() {
    return g_uiCalls.load();
}
extern "C" __attribute__((visibility("default"))) int standinAboutCalls() {
    return g_aboutCalls.load();
}
extern "C" __attribute__((visibility("default"))) std::uint64_t standinLastWindow() {
    return g_lastWindow.load();
}
