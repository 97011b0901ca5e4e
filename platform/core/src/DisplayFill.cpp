#include "vmplat/core/DisplayFill.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "vmplat/core/PlatformImage.h"
#include "vmsys/colour.h"
#include "vmsys/threads.h"

namespace vmplat {

namespace {

// A word built from bytes 0..3 in its low to high bits, as it lies in memory.
constexpr std::uint32_t littleEndianBytes(std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(v);
#else
    return v;
#endif
}

// Below this many pixels a fill runs on the calling thread: starting threads would cost
// more than they save.
constexpr std::int64_t kPixelsForBands = 256 * 1024;
constexpr int kMaxBands = 8;

std::mutex g_settingMutex;
std::string g_setting;

void copyRows(const PixelBuffer& source, PixelBuffer& display, int step, std::int32_t y0, std::int32_t y1) {
    const std::int64_t stride = display.stride;
    for (std::int32_t y = y0; y < y1; ++y) {
        const std::uint8_t* s = source.pixels + static_cast<std::int64_t>(y) * source.stride;
        std::uint8_t* d = display.pixels + y * stride;
        // Whole words, the fourth byte opaque: the same bytes as one at a time, several
        // times faster (a preview and its corrected copy are filled at every open).
        if (step == 4) {
            for (std::int32_t x = 0; x < source.width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, s + x * 4, 4);
                v |= littleEndianBytes(0xFF000000u);
                std::memcpy(d + x * 4, &v, 4);
            }
        } else {
            for (std::int32_t x = 0; x < source.width; ++x) {
                const std::uint8_t* p = s + x * 3;
                const std::uint32_t v = littleEndianBytes(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                                          std::uint32_t(p[2]) << 16 | 0xFF000000u);
                std::memcpy(d + x * 4, &v, 4);
            }
        }
    }
}

bool sized(PixelBuffer& b, std::int32_t height, std::int64_t stride) {
    if (!b.hasPixels() && !b.allocate(nullptr, stride * height)) return false;
    return b.byteCount >= stride * height;
}

void describeAs(PixelBuffer& b, std::int32_t width, std::int32_t height, std::int64_t stride) {
    b.bitsPerSample = 8;
    b.channels = 4;
    b.width = width;
    b.height = height;
    b.stride = static_cast<std::int32_t>(stride);
    b.displayReady = true;
}

}  // namespace

bool fillDisplayBuffers(const PixelBuffer& source, PixelBuffer& display, PixelBuffer* screen,
                        const vmsys::colour::Transform* toScreen, int bands) {
    if (!source.hasPixels()) return true;
    if (source.bitsPerSample != 8) return false;
    const std::int32_t w = source.width, h = source.height;
    const std::int64_t stride = static_cast<std::int64_t>(w) * 4;
    if (!sized(display, h, stride)) return false;
    const bool converting = toScreen && screen;
    if (converting && !sized(*screen, h, stride)) return false;
    describeAs(display, w, h, stride);
    if (converting) describeAs(*screen, w, h, stride);
    const int step = strideHoldsFourSamples(source.stride, w, false) ? 4 : 3;

    // Each band copies its rows and converts them while they are still in the cache.
    auto band = [&](std::int32_t y0, std::int32_t y1) {
        copyRows(source, display, step, y0, y1);
        if (converting && y1 > y0)
            toScreen->convert(display.pixels + y0 * stride, static_cast<std::size_t>(stride),
                              screen->pixels + y0 * stride, static_cast<std::size_t>(stride),
                              static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(y1 - y0));
    };
    if (bands <= 0) {
        // A copy alone is bound by memory, not by one core: only a conversion is banded.
        bands = 1;
        if (converting && static_cast<std::int64_t>(w) * h >= kPixelsForBands)
            bands = std::max(1, std::min<int>({kMaxBands, vmsys::processorCount(), h / 16}));
    }
    bands = std::max(1, std::min(bands, h));
    vmsys::runBands(bands, [&](int b) {
        band(static_cast<std::int32_t>(static_cast<std::int64_t>(h) * b / bands),
             static_cast<std::int32_t>(static_cast<std::int64_t>(h) * (b + 1) / bands));
    });
    return true;
}

bool copyDisplayBuffer(const PixelBuffer& from, PixelBuffer& to) {
    if (!from.hasPixels()) return true;
    const std::int64_t bytes = static_cast<std::int64_t>(from.stride) * from.height;
    if (!to.hasPixels() && !to.allocate(nullptr, bytes)) return false;
    if (to.byteCount < bytes) return false;
    std::memcpy(to.pixels, from.pixels, static_cast<std::size_t>(bytes));
    to.bitsPerSample = from.bitsPerSample;
    to.channels = from.channels;
    to.width = from.width;
    to.height = from.height;
    to.stride = from.stride;
    to.displayReady = from.displayReady;
    return true;
}

void setDisplayProfileSetting(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_settingMutex);
    g_setting = path;
}

std::string displayProfileSetting() {
    std::lock_guard<std::mutex> hold(g_settingMutex);
    return g_setting;
}

std::shared_ptr<const vmsys::colour::Transform> loadScreenTransform() {
    return vmsys::colour::screenTransform(vmsys::colour::displayProfile(displayProfileSetting()));
}

}  // namespace vmplat
