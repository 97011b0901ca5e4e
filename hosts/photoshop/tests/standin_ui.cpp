// A stand-in for the UI library: answers Apply, or Cancel when VM_STANDIN_UI_ANSWER is
// "cancel", and counts its calls. It shows nothing; when VM_STANDIN_UI_DISPLAYS names a
// file it writes there what the editor would show: the four display buffers (original and
// corrected, full size and preview), each as width, height and stride (32 bits each) and
// its rows.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vmplat/core/IVMRPlatform.h"

namespace {
std::atomic<int> g_uiCalls{0};

void writeDisplays(void* platform, const char* path) {
    auto* p = static_cast<vmplat::IVMRPlatform*>(platform);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return;
    for (bool full : {true, false})
        for (bool uncorrected : {true, false}) {
            vmplat::PlatformImage im;
            p->describeImage(&im, uncorrected, full);
            const std::int32_t head[3] = {im.width, im.height, im.stride};
            std::fwrite(head, sizeof head, 1, f);
            if (im.planes[0]) std::fwrite(im.planes[0], 1, static_cast<std::size_t>(im.stride) * im.height, f);
        }
    std::fclose(f);
}

std::atomic<int> g_aboutCalls{0};
std::atomic<std::uint64_t> g_lastWindow{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) bool DoUI(const char*, const char*, const char*, bool, void* platform,
                                                            void*, std::uint64_t window) {
    ++g_uiCalls;
    g_lastWindow = window;
    if (const char* displays = std::getenv("VM_STANDIN_UI_DISPLAYS"); platform && displays)
        writeDisplays(platform, displays);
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
