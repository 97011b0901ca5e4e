/*
 * Picks the kernel level from a processor check made once and cached, which a process-wide
 * override can replace, and serves a shared table of reciprocals.
 */
#include "core/pixel_kernels.h"

#include <atomic>

namespace vmr {
namespace {

int DetectedLevel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return kKernelAvx2;
#endif
    return kKernelBaseline;
}

// A negative value means no override, so the detected level applies.
std::atomic<int> forcedLevel{-1};

}  // namespace

int ActivePixelKernelLevel() {
    static const int detected = DetectedLevel();
    const int forced = forcedLevel.load(std::memory_order_relaxed);
    return forced >= 0 ? forced : detected;
}

// Asks the processor rather than the active level, so a forced level does not shorten the list.
std::vector<int> AvailablePixelKernelLevels() {
    std::vector<int> levels;
    const int best = DetectedLevel();
    for (int level = kKernelBaseline; level <= best; ++level) levels.push_back(level);
    return levels;
}

const char* PixelKernelLevelName(int level) {
    switch (level) {
        case kKernelBaseline:
            return "sse2";
        case kKernelAvx2:
            return "avx2";
        default:
            return "?";
    }
}

const double* Reciprocals8() {
    static const struct Table {
        double r[256];
        Table() {
            r[0] = 0.0;  // only ever met with a black pixel, whose channels stay 0
            for (int m = 1; m < 256; ++m) r[m] = 1.0 / m;
        }
    } table;
    return table.r;
}

// Keeping the earlier value lets scopes nest, provided they end in reverse order of creation.
ScopedPixelKernelLevel::ScopedPixelKernelLevel(int level) : previous_(forcedLevel.exchange(level)) {}
ScopedPixelKernelLevel::~ScopedPixelKernelLevel() {
    forcedLevel.store(previous_);
}

}  // namespace vmr
