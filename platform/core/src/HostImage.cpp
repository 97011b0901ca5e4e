#include "vmplat/core/HostImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vmplat {

namespace {

std::int32_t hostSampleBytes(const VmFilterRecord* host) {
    return host->depth == 32 ? 4 : (host->depth == 16 ? 2 : 1);
}

bool canTransfer(const VmFilterRecord* host) {
    return vmsys::hostHasTransfer(host) && host->advanceStateProc != nullptr;
}

// Input, output and mask rectangles all become the filter rectangle; rates 1.0.
void requestFilterRect(VmFilterRecord* host) {
    const VmRect32 filter = vmsys::hostRect(host, vmsys::HostRect::Filter);
    vmsys::setHostRect(host, vmsys::HostRect::Input, filter);
    vmsys::setHostRect(host, vmsys::HostRect::Output, filter);
    vmsys::setHostRect(host, vmsys::HostRect::Mask, filter);
    const std::int32_t rate = vmsys::hostUses32BitCoords(host) ? 1 : VM_RATE_ONE;
    host->inputRate = rate;
    host->maskRate = rate;
}

std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void store16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}
float loadFloat(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
void storeFloat(std::uint8_t* p, float v) {
    std::memcpy(p, &v, 4);
}

std::uint8_t hostSampleTo8(const std::uint8_t* p, std::int32_t depth) {
    if (depth == 16) return static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, load16(p) * 2u / 257u));
    if (depth == 32) {
        const float v = loadFloat(p);
        if (!(v > 0.0f)) return 0;  // negative and not-a-number
        return static_cast<std::uint8_t>(std::min(1.0f, v) * 255.0f);
    }
    return *p;
}

bool fillBuffer8(const VmFilterRecord* host, const Image8& image, PixelBuffer& buffer) {
    const std::int64_t stride = paddedRowBytes(image.width, 24);
    if (stride <= 0) return false;
    if (!buffer.allocate(host, stride * image.height)) return false;
    buffer.bitsPerSample = 8;
    buffer.channels = 3;
    buffer.width = image.width;
    buffer.height = image.height;
    buffer.stride = static_cast<std::int32_t>(stride);
    for (int y = 0; y < image.height; ++y)
        std::memcpy(buffer.pixels + static_cast<std::size_t>(y) * buffer.stride, image.row(y),
                    static_cast<std::size_t>(image.width) * 3);
    return true;
}

}  // namespace

PreviewSize hostPreviewSize(std::int32_t w, std::int32_t h, std::int32_t p) {
    if (w <= 0 || h <= 0) return PreviewSize{};
    if (p <= 0 || (p >= w && p >= h)) return PreviewSize{w, h};
    const double ratio = static_cast<double>(w) / h;
    if (ratio > 1.0)
        return PreviewSize{p, std::max(1, static_cast<std::int32_t>(static_cast<double>(p) / w * h))};
    if (ratio < 1.0)
        return PreviewSize{std::max(1, static_cast<std::int32_t>(static_cast<double>(p) / h * w)), p};
    return PreviewSize{p, p};
}

VmHostErr requestHostInput(VmFilterRecord* host) {
    if (!canTransfer(host)) return -1;
    requestFilterRect(host);
    host->inLoPlane = 0;
    host->inHiPlane = 2;
    return host->advanceStateProc(host->hostData);
}

bool hostInputToBgr8(const VmFilterRecord* host, std::int32_t width, std::int32_t height, Image8& out) {
    if (!vmsys::hostHasTransfer(host) || !host->inData || width <= 0 || height <= 0) return false;
    const std::int32_t c = hostSampleBytes(host);
    if (static_cast<std::int64_t>(host->inRowBytes) < static_cast<std::int64_t>(width) * 3 * c) return false;
    out = Image8(width, height, 3);
    const auto* in = static_cast<const std::uint8_t*>(host->inData);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = in + static_cast<std::int64_t>(y) * host->inRowBytes;
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* px = row + static_cast<std::size_t>(x) * 3 * c;
            dst[x * 3 + 0] = hostSampleTo8(px + 2 * c, host->depth);
            dst[x * 3 + 1] = hostSampleTo8(px + c, host->depth);
            dst[x * 3 + 2] = hostSampleTo8(px, host->depth);
        }
    }
    return true;
}

std::int32_t readHostSource(VmFilterRecord* host, std::int32_t previewSize, PixelBuffer& full,
                            PixelBuffer& preview) {
    if (full.hasPixels() || preview.hasPixels()) return -1;
    const VmRect32 filter = vmsys::hostRect(host, vmsys::HostRect::Filter);
    const std::int64_t w = static_cast<std::int64_t>(filter.right) - filter.left;
    const std::int64_t h = static_cast<std::int64_t>(filter.bottom) - filter.top;
    if (w <= 0 || h <= 0 || w > INT32_MAX / 4 || h > INT32_MAX) return -1;
    if (requestHostInput(host) != VM_HOST_NO_ERR) return -1;
    Image8 image;
    if (!hostInputToBgr8(host, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), image)) return -1;
    const PreviewSize ps = hostPreviewSize(image.width, image.height, previewSize);
    const bool scaled = ps.width != image.width || ps.height != image.height;
    Image8 small = scaled ? resized(image, ps.width, ps.height, kResampleBicubic) : Image8{};
    if (!fillBuffer8(host, image, full) || !fillBuffer8(host, scaled ? small : image, preview)) {
        full.release(host);
        preview.release(host);
        return -1;
    }
    return 0;
}

void widenHostSamples(const VmFilterRecord* host, std::uint8_t* pixels, std::int32_t width,
                      std::int32_t height, std::int32_t stride) {
    if (!vmsys::hostHasTransfer(host) || host->depth != 16 || !pixels) return;
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::int64_t>(y) * stride;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(width) * 3; ++i) {
            const std::uint32_t v = load16(row + i * 2);
            // Above 32768 lies outside the host's range; it saturates instead of wrapping.
            store16(row + i * 2, static_cast<std::uint16_t>(v >= 0x8000u ? 0xFFFFu : v * 2u));
        }
    }
}

void narrowHostOutput(VmFilterRecord* host) {
    if (!vmsys::hostHasTransfer(host) || host->depth != 16 || !host->outData) return;
    const VmRect32 r = vmsys::hostRect(
        host, vmsys::hostUses32BitCoords(host) ? vmsys::HostRect::Output : vmsys::HostRect::Filter);
    const std::int64_t rows = static_cast<std::int64_t>(r.bottom) - r.top;
    const std::int64_t samples =
        (static_cast<std::int64_t>(r.right) - r.left) * (host->outHiPlane - host->outLoPlane + 1);
    auto* out = static_cast<std::uint8_t*>(host->outData);
    for (std::int64_t y = 0; y < rows; ++y) {
        std::uint8_t* row = out + y * host->outRowBytes;
        for (std::int64_t i = 0; i < samples; ++i) {
            const std::uint16_t v = load16(row + i * 2);
            store16(row + i * 2, static_cast<std::uint16_t>(v == 0xFFFFu ? 0x8000u : v / 2u));
        }
    }
}

PlatformImage describeWorkingImage(const VmFilterRecord* host, const PixelBuffer& buffer) {
    PlatformImage im;
    im.width = buffer.width;
    im.height = buffer.height;
    std::uint8_t* p = buffer.pixels;
    if (host) {
        const std::int32_t c = hostSampleBytes(host);
        im.sampleType = c == 2 ? 1 : (c == 4 ? 2 : 0);
        im.stride = buffer.width * c * 3;
        im.channels = c * 3;
        im.bgrOrder = false;
        im.planes[0] = p;
        im.planes[1] = p ? p + c : nullptr;
        im.planes[2] = p ? p + 2 * c : nullptr;
    } else {
        const bool sixteen = buffer.bitsPerSample == 16;
        const std::int32_t sb = sixteen ? 2 : 1;
        im.sampleType = sixteen ? 1 : 0;
        im.stride = buffer.stride;
        im.channels = buffer.channels * sb;
        im.bgrOrder = true;
        im.planes[0] = p;
        im.planes[1] = p ? p + sb : nullptr;
        im.planes[2] = p ? p + 2 * sb : nullptr;
    }
    // Host images always carry three samples per pixel.
    im.hasAlpha = !host && strideHoldsFourSamples(im.stride, im.width, im.sampleType == 1);
    return im;
}

bool readHostInput(VmFilterRecord* host, PixelBuffer& buffer) {
    if (!buffer.hasPixels() || requestHostInput(host) != VM_HOST_NO_ERR || !host->inData) return false;
    const VmRect32 r = vmsys::hostRect(host, vmsys::HostRect::Filter);
    const std::int64_t rows = static_cast<std::int64_t>(r.bottom) - r.top;
    const std::int64_t rowBytes = (static_cast<std::int64_t>(r.right) - r.left) *
                                  (host->inHiPlane - host->inLoPlane + 1) * hostSampleBytes(host);
    if (rows <= 0 || rowBytes <= 0 || rows * rowBytes > buffer.byteCount || rowBytes > host->inRowBytes)
        return false;
    const auto* in = static_cast<const std::uint8_t*>(host->inData);
    for (std::int64_t y = 0; y < rows; ++y)
        std::memcpy(buffer.pixels + y * rowBytes, in + y * host->inRowBytes,
                    static_cast<std::size_t>(rowBytes));
    return true;
}

VmHostErr writeBackToHost(VmFilterRecord* host, const PixelBuffer& buffer) {
    if (!canTransfer(host) || !buffer.hasPixels()) return -1;
    requestFilterRect(host);
    host->outLoPlane = 0;
    host->outHiPlane = 2;
    const bool masked = host->haveMask != 0;
    if (masked) {
        host->inLoPlane = 0;
        host->inHiPlane = 2;
    }
    const VmHostErr err = host->advanceStateProc(host->hostData);
    if (err != VM_HOST_NO_ERR) return err;
    if (!host->outData) return -1;

    const std::int32_t c = hostSampleBytes(host);
    const std::int64_t width = buffer.width, rows = buffer.height;
    const std::int64_t rowBytes = width * 3 * c;
    if (rowBytes > host->outRowBytes || rows * buffer.stride > buffer.byteCount) return -1;
    auto* out = static_cast<std::uint8_t*>(host->outData);
    if (!masked || !host->maskData || !host->inData) {
        for (std::int64_t y = 0; y < rows; ++y)
            std::memcpy(out + y * host->outRowBytes, buffer.pixels + y * buffer.stride,
                        static_cast<std::size_t>(rowBytes));
        narrowHostOutput(host);
        return VM_HOST_NO_ERR;
    }
    const auto* in = static_cast<const std::uint8_t*>(host->inData);
    for (std::int64_t y = 0; y < rows; ++y) {
        const std::uint8_t* mrow = host->maskData + y * host->maskRowBytes;
        const std::uint8_t* irow = in + y * host->inRowBytes;
        const std::uint8_t* brow = buffer.pixels + y * buffer.stride;
        std::uint8_t* orow = out + y * host->outRowBytes;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint32_t m = mrow[x];
            if (m == 0) continue;  // outside the selection the host's output stays
            for (int s = 0; s < 3; ++s) {
                const std::int64_t at = (x * 3 + s) * c;
                if (c == 1) {
                    orow[at] = static_cast<std::uint8_t>((irow[at] * (255u - m) + brow[at] * m) / 255u);
                } else if (c == 2) {
                    const std::uint32_t b = load16(brow + at);
                    const std::uint32_t hb = b == 0xFFFFu ? 0x8000u : b / 2u;
                    store16(orow + at,
                            static_cast<std::uint16_t>((load16(irow + at) * (255u - m) + hb * m) / 255u));
                } else {
                    storeFloat(orow + at,
                               (loadFloat(irow + at) * (255.0f - m) + loadFloat(brow + at) * m) / 255.0f);
                }
            }
        }
    }
    return VM_HOST_NO_ERR;
}

std::vector<DisplayTile> displayTiles(std::int32_t width, std::int32_t height, std::int32_t side) {
    std::vector<DisplayTile> tiles;
    if (width <= 0 || height <= 0 || side <= 0) return tiles;
    for (std::int32_t top = 0; top < height; top += std::min(side, height - top))
        for (std::int32_t left = 0; left < width; left += std::min(side, width - left))
            tiles.push_back(
                DisplayTile{left, top, std::min(side, width - left), std::min(side, height - top)});
    return tiles;
}

bool renderHostDisplay(VmFilterRecord* host, const PixelBuffer& source, std::mutex& hostDisplayMutex,
                       Image8& out) {
    if (!vmsys::hostHasTransfer(host) || !host->displayPixelsProc || !source.hasPixels() ||
        source.bitsPerSample != 8 || source.width <= 0 || source.height <= 0)
        return false;
    const int step = strideHoldsFourSamples(source.stride, source.width, false) ? 4 : 3;
    if (static_cast<std::int64_t>(source.stride) * source.height > source.byteCount) return false;
    std::lock_guard<std::mutex> hold(hostDisplayMutex);
    out = Image8(source.width, source.height, 3);
    // One planar block and one surface, reused for every tile.
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(kDisplayTileSide) * kDisplayTileSide * 3);
    const std::int32_t surfaceStride = static_cast<std::int32_t>(paddedRowBytes(kDisplayTileSide, 24));
    std::vector<std::uint8_t> surfaceBits(static_cast<std::size_t>(surfaceStride) * kDisplayTileSide);
    for (const DisplayTile& t : displayTiles(source.width, source.height)) {
        const std::int32_t planeBytes = t.width * t.height;
        for (std::int32_t y = 0; y < t.height; ++y) {
            const std::uint8_t* src = source.pixels + static_cast<std::int64_t>(t.top + y) * source.stride +
                                      static_cast<std::int64_t>(t.left) * step;
            for (std::int32_t x = 0; x < t.width; ++x) {
                const std::int32_t i = y * t.width + x;
                planes[i] = src[x * step + 2];
                planes[planeBytes + i] = src[x * step + 1];
                planes[2 * planeBytes + i] = src[x * step];
            }
        }
        VmPixelMap map{};
        map.version = VM_PIXEL_MAP_VERSION;
        map.bounds = VmRect32{0, 0, t.height, t.width};
        map.imageMode = VM_IMAGE_MODE_RGB;
        map.rowBytes = t.width;
        map.colBytes = 1;
        map.planeBytes = planeBytes;
        map.baseAddr = planes.data();
        VmDisplaySurface surface{};
        surface.bits = surfaceBits.data();
        surface.width = t.width;
        surface.height = t.height;
        surface.stride = static_cast<std::int32_t>(paddedRowBytes(t.width, 24));
        std::fill(surfaceBits.begin(), surfaceBits.end(), std::uint8_t{0});
        if (host->displayPixelsProc(host->hostData, &map, &map.bounds, 0, 0, &surface) != VM_HOST_NO_ERR)
            continue;
        // The surface stores its bottom row first.
        for (std::int32_t y = 0; y < t.height; ++y)
            std::memcpy(out.row(t.top + y) + static_cast<std::size_t>(t.left) * 3,
                        surfaceBits.data() + static_cast<std::size_t>(t.height - 1 - y) * surface.stride,
                        static_cast<std::size_t>(t.width) * 3);
    }
    return true;
}

bool fillHostDisplayBuffer(VmFilterRecord* host, std::mutex& hostDisplayMutex, const PixelBuffer& source,
                           PixelBuffer& display) {
    Image8 shown;
    if (!renderHostDisplay(host, source, hostDisplayMutex, shown)) return false;
    const std::int64_t stride = paddedRowBytes(shown.width, 24);
    const std::int64_t bytes = stride * shown.height;
    if (!display.hasPixels()) {
        if (!display.allocate(host, bytes)) return false;
    } else if (display.byteCount < bytes) {
        return false;
    }
    display.bitsPerSample = 8;
    display.channels = 3;
    display.width = shown.width;
    display.height = shown.height;
    display.stride = static_cast<std::int32_t>(stride);
    for (int y = 0; y < shown.height; ++y)
        std::memcpy(display.pixels + static_cast<std::int64_t>(y) * stride, shown.row(y),
                    static_cast<std::size_t>(shown.width) * 3);
    display.displayReady = true;
    return true;
}

}  // namespace vmplat
