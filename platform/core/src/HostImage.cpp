/*
 * Moves pixels between a host's filter record and the platform's own buffers: it asks the host for
 * an area, converts sample depth and channel order, and writes results back, blended by the
 * selection mask when there is one. A transfer first sets rectangles, rates and planes in the
 * record, then calls advanceStateProc, and only afterwards uses the data pointers and row sizes.
 * Sixteen-bit samples span 0 to 32768 on the host's side and 0 to 65535 once widened, so widening
 * and narrowing must be paired. Full-size loops run in row bands on pool threads, while display
 * and buffer calls into the host are serialised by mutexes.
 */
#include "vmplat/core/HostImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "vmsys/threads.h"

namespace vmplat {

namespace {

// Depths other than 16 and 32 count as one byte per sample. The record is read without a null
// test, so callers check it first.
std::int32_t hostSampleBytes(const VmFilterRecord* host) {
    return host->depth == 32 ? 4 : (host->depth == 16 ? 2 : 1);
}

bool canTransfer(const VmFilterRecord* host) {
    return vmsys::hostHasTransfer(host) && host->advanceStateProc != nullptr;
}

// Input, output and mask rectangles all become the filter rectangle; rates 1.0.
void requestFilterRect(VmFilterRecord* host) {
    // The filter rectangle is read once and written three times, so input, output and mask rows
    // line up and one (x, y) addresses the same pixel in all three.
    const VmRect32 filter = vmsys::hostRect(host, vmsys::HostRect::Filter);
    vmsys::setHostRect(host, vmsys::HostRect::Input, filter);
    vmsys::setHostRect(host, vmsys::HostRect::Output, filter);
    vmsys::setHostRect(host, vmsys::HostRect::Mask, filter);
    // The same rate of one has two encodings: a plain 1 when the host uses 32-bit coordinates,
    // VM_RATE_ONE otherwise.
    const std::int32_t rate = vmsys::hostUses32BitCoords(host) ? 1 : VM_RATE_ONE;
    host->inputRate = rate;
    host->maskRate = rate;
}

// Copying the bytes lets samples be read at odd addresses and out of byte buffers without breaking
// alignment or aliasing rules; the three helpers below do likewise.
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

// Maps one host sample to 0..255, rounding down. At 16 bits 32768 gives 65536 / 257 = 255 and
// 16384 gives 32768 / 257 = 127; 65535 would give 510, hence the cap. At 32 bits 0.5 gives 127,
// and values above 1 are held to 255.
std::uint8_t hostSampleTo8(const std::uint8_t* p, std::int32_t depth) {
    if (depth == 16) return static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, load16(p) * 2u / 257u));
    if (depth == 32) {
        const float v = loadFloat(p);
        // The test is negated because comparisons with not-a-number are false: written as v <= 0
        // it would let such a value through to the integer conversion, which is undefined for it.
        if (!(v > 0.0f)) return 0;  // negative and not-a-number
        return static_cast<std::uint8_t>(std::min(1.0f, v) * 255.0f);
    }
    return *p;
}

// Rows per band of the full-size conversions. The plan is fixed by the rows alone; bands
// are handed to whichever thread of the pool is free.
constexpr std::int64_t kRowsPerBand = 32;

template <typename Fn>
void inRowBands(std::int64_t rows, const Fn& fn) {
    // fn receives a half-open range of rows [y0, y1). Bands may run at the same time, so fn must
    // write only to its own rows and treat whatever else it captures as read-only.
    vmsys::runRowBands(rows, kRowsPerBand, fn);
}

// One row of host pixels (red first, at the host's depth) as blue-first bytes.
void hostRowToBgr8(const std::uint8_t* in, std::uint8_t* out, std::int64_t width, std::int32_t depth) {
    // Eight-bit samples need no scaling, so this path only swaps red and blue and skips the depth
    // test per sample.
    if (depth == 8) {
        for (std::int64_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        return;
    }
    // Offsets are in bytes: at 16 bits a pixel takes 6, with red at 0, green at 2 and blue at 4.
    const std::int32_t c = depth == 32 ? 4 : 2;
    for (std::int64_t x = 0; x < width; ++x, in += 3 * c, out += 3) {
        out[0] = hostSampleTo8(in + 2 * c, depth);
        out[1] = hostSampleTo8(in + c, depth);
        out[2] = hostSampleTo8(in, depth);
    }
}

// An 8-bit three-sample buffer of w x h with padded rows, its block from the host.
bool allocate8(const VmFilterRecord* host, std::int64_t w, std::int64_t h, PixelBuffer& buffer) {
    // The stride covers 24 bits per pixel plus padding. The describing fields are set only after
    // the allocation succeeds, so on failure the caller has just the block itself to deal with.
    const std::int64_t stride = paddedRowBytes(w, 24);
    if (stride <= 0 || !buffer.allocate(host, stride * h)) return false;
    buffer.bitsPerSample = 8;
    buffer.channels = 3;
    buffer.width = static_cast<std::int32_t>(w);
    buffer.height = static_cast<std::int32_t>(h);
    buffer.stride = static_cast<std::int32_t>(stride);
    return true;
}

// Clears the bytes from `used` to `stride`, so that padding has a fixed content; does nothing when
// the row has no padding.
void zeroPadding(std::uint8_t* row, std::int64_t used, std::int64_t stride) {
    if (stride > used) std::memset(row + used, 0, static_cast<std::size_t>(stride - used));
}

}  // namespace

// Fits w x h into a square of side p without ever enlarging. 4000 x 3000 with p = 1000 gives 1000
// / 4000 * 3000 = 750, so 1000 x 750. The short side is truncated but kept at 1 or more: 10000 x 5
// with p = 1000 works out at 0.5 and becomes 1. An image that already fits, or a p of zero or
// less, keeps its size; an empty image gives the default PreviewSize.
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

// Asks for planes 0 to 2 of the whole filter rectangle. Returns the host's own error code, or -1
// when the record cannot transfer; success does not by itself prove that inData is set, so the
// callers test it.
VmHostErr requestHostInput(VmFilterRecord* host) {
    if (!canTransfer(host)) return -1;
    requestFilterRect(host);
    host->inLoPlane = 0;
    host->inHiPlane = 2;
    return host->advanceStateProc(host->hostData);
}

// Fills `full` with the image as 8-bit blue-first rows and `preview` with a reduced copy. Returns
// 0 on success and -1 otherwise. Both buffers must come in empty, since blocks they already held
// would be lost by allocating over them.
std::int32_t readHostSource(VmFilterRecord* host, std::int32_t previewSize, PixelBuffer& full,
                            PixelBuffer& preview) {
    if (full.hasPixels() || preview.hasPixels() || !host) return -1;
    const VmRect32 filter = vmsys::hostRect(host, vmsys::HostRect::Filter);
    // Widened before subtracting, because the difference of two 32-bit edges can overflow 32 bits.
    const std::int64_t w = static_cast<std::int64_t>(filter.right) - filter.left;
    const std::int64_t h = static_cast<std::int64_t>(filter.bottom) - filter.top;
    // A width up to INT32_MAX / 4 keeps three bytes per pixel plus padding within the 32-bit
    // stride that allocate8 stores.
    if (w <= 0 || h <= 0 || w > INT32_MAX / 4 || h > INT32_MAX) return -1;
    if (requestHostInput(host) != VM_HOST_NO_ERR) return -1;
    // Tested again after the call, since advanceStateProc is host code that works on this same
    // record and sets inData.
    if (!vmsys::hostHasTransfer(host) || !host->inData) return -1;
    const std::int32_t c = hostSampleBytes(host);
    // A host row must hold all the samples that will be read from it: 100 pixels at 16 bits need
    // 600 bytes. A negative row size fails here as well.
    if (static_cast<std::int64_t>(host->inRowBytes) < w * 3 * c) return -1;
    const PreviewSize ps =
        hostPreviewSize(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), previewSize);
    // If `full` fails, `preview` is not attempted; if `preview` fails, `full` already owns a
    // block. Releasing both covers either case, and the caller never gets one without the other.
    if (!allocate8(host, w, h, full) || !allocate8(host, ps.width, ps.height, preview)) {
        full.release(host);
        preview.release(host);
        return -1;
    }
    const auto* in = static_cast<const std::uint8_t*>(host->inData);
    const std::int64_t inRowBytes = host->inRowBytes;
    const std::int32_t depth = host->depth;
    inRowBands(h, [&](std::int64_t y0, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y) {
            std::uint8_t* row = full.pixels + y * full.stride;
            hostRowToBgr8(in + y * inRowBytes, row, w, depth);
            zeroPadding(row, w * 3, full.stride);
        }
    });
    // The preview is made from the converted 8-bit rows, not from the host's samples, so the loop
    // above must have finished first.
    if (ps.width != w || ps.height != h) {
        resizeRows3(full.pixels, full.width, full.height, full.stride, preview.pixels, preview.width,
                    preview.height, preview.stride, kResampleBicubic);
    } else {
        // Equal sizes went through the same stride calculation in allocate8, so the two layouts
        // match and a band can be copied in one block, padding included.
        inRowBands(h, [&](std::int64_t y0, std::int64_t y1) {
            std::memcpy(preview.pixels + y0 * preview.stride, full.pixels + y0 * full.stride,
                        static_cast<std::size_t>((y1 - y0) * full.stride));
        });
    }
    return 0;
}

// Doubles 16-bit samples in place, from the host's 0..32768 to 0..65535: 16384 becomes 32768, and
// 32768 becomes 65535 because 65536 would not fit. Other depths are left alone. It must run once
// per image, as a second pass would double the values again. `stride` is in bytes, with three
// samples per pixel.
void widenHostSamples(const VmFilterRecord* host, std::uint8_t* pixels, std::int32_t width,
                      std::int32_t height, std::int32_t stride) {
    if (!vmsys::hostHasTransfer(host) || host->depth != 16 || !pixels) return;
    const std::int64_t samples = static_cast<std::int64_t>(width) * 3;
    inRowBands(height, [&](std::int64_t y0, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y) {
            std::uint8_t* row = pixels + y * stride;
            for (std::int64_t i = 0; i < samples; ++i) {
                const std::uint32_t v = load16(row + i * 2);
                // Above 32768 lies outside the host's range; it saturates instead of wrapping.
                store16(row + i * 2, static_cast<std::uint16_t>(v >= 0x8000u ? 0xFFFFu : v * 2u));
            }
        }
    });
}

// The inverse of widenHostSamples, applied in place to the host's output. A value v below 32768
// comes back exactly, since 2v / 2 = v. It must not run over samples already halved, which is why
// the masked path of writeBackToHost does not call it.
void narrowHostOutput(VmFilterRecord* host) {
    if (!vmsys::hostHasTransfer(host) || host->depth != 16 || !host->outData) return;
    const VmRect32 r = vmsys::hostRect(
        host, vmsys::hostUses32BitCoords(host) ? vmsys::HostRect::Output : vmsys::HostRect::Filter);
    const std::int64_t rows = static_cast<std::int64_t>(r.bottom) - r.top;
    // Samples per row follow the output planes requested: planes 0 to 2 over 100 pixels make 300.
    const std::int64_t samples =
        (static_cast<std::int64_t>(r.right) - r.left) * (host->outHiPlane - host->outLoPlane + 1);
    auto* out = static_cast<std::uint8_t*>(host->outData);
    const std::int64_t rowBytes = host->outRowBytes;
    inRowBands(rows, [&](std::int64_t y0, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y) {
            std::uint8_t* row = out + y * rowBytes;
            for (std::int64_t i = 0; i < samples; ++i) {
                const std::uint16_t v = load16(row + i * 2);
                // Full scale is handled apart, because 65535 / 2 is 32767 and would fall one short
                // of the host's maximum of 32768.
                store16(row + i * 2, static_cast<std::uint16_t>(v == 0xFFFFu ? 0x8000u : v / 2u));
            }
        }
    });
}

// Describes the buffer without copying it: the plane pointers lead into its pixels, so the result
// is valid only as long as that block is. Whether a host is given decides the layout, red first at
// the host's depth or blue first at the buffer's depth.
PlatformImage describeWorkingImage(const VmFilterRecord* host, const PixelBuffer& buffer) {
    PlatformImage im;
    im.width = buffer.width;
    im.height = buffer.height;
    std::uint8_t* p = buffer.pixels;
    if (host) {
        const std::int32_t c = hostSampleBytes(host);
        im.sampleType = c == 2 ? 1 : (c == 4 ? 2 : 0);
        // Host-depth rows are taken as packed without padding, which is how readHostInput writes
        // them; buffer.stride is not consulted.
        im.stride = buffer.width * c * 3;
        // `channels` holds the bytes from one pixel to the next, not a count of channels: 6 for
        // three 16-bit samples.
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
        // Here planes[0] is blue and planes[2] red, the reverse of the host branch; bgrOrder tells
        // the two apart.
        im.planes[0] = p;
        im.planes[1] = p ? p + sb : nullptr;
        im.planes[2] = p ? p + 2 * sb : nullptr;
    }
    // Host images always carry three samples per pixel.
    im.hasAlpha = !host && strideHoldsFourSamples(im.stride, im.width, im.sampleType == 1);
    return im;
}

// Copies the host's rows at their own depth into a block the caller has already allocated. Rows
// are packed end to end, so 100 pixels at 16 bits start 600 bytes apart. Only the pixels are
// written; the buffer's size, depth and stride fields stay as they were.
bool readHostInput(VmFilterRecord* host, PixelBuffer& buffer) {
    if (!buffer.hasPixels() || requestHostInput(host) != VM_HOST_NO_ERR || !host->inData) return false;
    const VmRect32 r = vmsys::hostRect(host, vmsys::HostRect::Filter);
    const std::int64_t rows = static_cast<std::int64_t>(r.bottom) - r.top;
    const std::int64_t rowBytes = (static_cast<std::int64_t>(r.right) - r.left) *
                                  (host->inHiPlane - host->inLoPlane + 1) * hostSampleBytes(host);
    // Rejects an empty area, a block too small for all the rows, and a host row shorter than what
    // would be copied from it.
    if (rows <= 0 || rowBytes <= 0 || rows * rowBytes > buffer.byteCount || rowBytes > host->inRowBytes)
        return false;
    const auto* in = static_cast<const std::uint8_t*>(host->inData);
    const std::int64_t inRowBytes = host->inRowBytes;
    inRowBands(rows, [&](std::int64_t y0, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y)
            std::memcpy(buffer.pixels + y * rowBytes, in + y * inRowBytes, static_cast<std::size_t>(rowBytes));
    });
    return true;
}

// Writes the buffer, which must hold red-first samples at the host's depth with 16-bit values in
// the widened range, to the host's output. Returns the host's error when its call fails, and -1
// for a missing output, a row that does not fit or a buffer shorter than its stride and height
// claim.
VmHostErr writeBackToHost(VmFilterRecord* host, const PixelBuffer& buffer) {
    if (!canTransfer(host) || !buffer.hasPixels()) return -1;
    requestFilterRect(host);
    host->outLoPlane = 0;
    host->outHiPlane = 2;
    const bool masked = host->haveMask != 0;
    // Blending needs the original pixels, so the input planes are requested along with the output,
    // before the call that delivers them.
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
    const std::int64_t outRowBytes = host->outRowBytes;
    // Without both a mask and the original pixels there is nothing to blend, so whole rows are
    // copied first and then narrowed where they lie.
    if (!masked || !host->maskData || !host->inData) {
        inRowBands(rows, [&](std::int64_t y0, std::int64_t y1) {
            for (std::int64_t y = y0; y < y1; ++y)
                std::memcpy(out + y * outRowBytes, buffer.pixels + y * buffer.stride,
                            static_cast<std::size_t>(rowBytes));
        });
        narrowHostOutput(host);
        return VM_HOST_NO_ERR;
    }
    const auto* in = static_cast<const std::uint8_t*>(host->inData);
    const std::uint8_t* mask = host->maskData;
    const std::int64_t inRowBytes = host->inRowBytes, maskRowBytes = host->maskRowBytes;
    inRowBands(rows, [&](std::int64_t y0, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y) {
            const std::uint8_t* mrow = mask + y * maskRowBytes;
            const std::uint8_t* irow = in + y * inRowBytes;
            const std::uint8_t* brow = buffer.pixels + y * buffer.stride;
            std::uint8_t* orow = out + y * outRowBytes;
            for (std::int64_t x = 0; x < width; ++x) {
                const std::uint32_t m = mrow[x];
                if (m == 0) continue;  // outside the selection the host's output stays
                for (int s = 0; s < 3; ++s) {
                    const std::int64_t at = (x * 3 + s) * c;
                    if (c == 1) {
                        // A weighted mean with mask weight m out of 255, rounded down. With
                        // original 100, buffer 200 and m = 128: (100 * 127 + 200 * 128) / 255 =
                        // 150. At m = 255 the buffer's value results exactly.
                        orow[at] = static_cast<std::uint8_t>((irow[at] * (255u - m) + brow[at] * m) / 255u);
                    } else if (c == 2) {
                        const std::uint32_t b = load16(brow + at);
                        // The buffer's sample is halved before blending, because the original from
                        // the host is still in 0..32768; mixing the two ranges would brighten
                        // partly selected pixels. The products fit in 32 bits.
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
    });
    return VM_HOST_NO_ERR;
}

// Cuts the area into tiles from left to right, then top to bottom, without overlap. 600 x 300 with
// side 256 gives columns of 256, 256 and 88 and rows of 256 and 44, six tiles in all. A size or
// side of zero or less gives an empty list.
std::vector<DisplayTile> displayTiles(std::int32_t width, std::int32_t height, std::int32_t side) {
    std::vector<DisplayTile> tiles;
    if (width <= 0 || height <= 0 || side <= 0) return tiles;
    // Stepping by what is left, rather than by `side`, ends exactly at the edge and cannot
    // overflow near the largest integer.
    for (std::int32_t top = 0; top < height; top += std::min(side, height - top))
        for (std::int32_t left = 0; left < width; left += std::min(side, width - left))
            tiles.push_back(
                DisplayTile{left, top, std::min(side, width - left), std::min(side, height - top)});
    return tiles;
}

namespace {

// The display path reads bytes, so only 8-bit sources pass. The last test multiplies in 64 bits
// and makes sure the block really holds the rows it describes.
bool displayableSource(const VmFilterRecord* host, const PixelBuffer& source) {
    return vmsys::hostHasTransfer(host) && host->displayPixelsProc && source.hasPixels() &&
           source.bitsPerSample == 8 && source.width > 0 && source.height > 0 &&
           static_cast<std::int64_t>(source.stride) * source.height <= source.byteCount;
}

// Hands the source to the host's display procedure tile by tile, under the display mutex;
// place(tile, surface rows, surface stride, drawn) takes each tile's result, whose rows the
// surface stores bottom row first. A tile is read whole before it is placed, so the place
// may be the tile's own pixels.
template <typename Place>
void drawHostTiles(VmFilterRecord* host, const PixelBuffer& source, std::mutex& hostDisplayMutex,
                   const Place& place) {
    // The distance between source pixels is deduced from the stride; the fourth sample, if
    // present, is skipped.
    const int step = strideHoldsFourSamples(source.stride, source.width, false) ? 4 : 3;
    // Held for all the tiles and during `place` too, so neither the caller nor `place` may hold or
    // take this mutex.
    std::lock_guard<std::mutex> hold(hostDisplayMutex);
    // One planar block and one surface, reused for every tile.
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(kDisplayTileSide) * kDisplayTileSide * 3);
    const std::int32_t surfaceStride = static_cast<std::int32_t>(paddedRowBytes(kDisplayTileSide, 24));
    std::vector<std::uint8_t> surfaceBits(static_cast<std::size_t>(surfaceStride) * kDisplayTileSide);
    for (const DisplayTile& t : displayTiles(source.width, source.height)) {
        // Planes are packed to the tile's actual size, not the full side: an 88 x 44 tile has
        // planes of 3872 bytes, with green starting at 3872 and blue at 7744.
        const std::int32_t planeBytes = t.width * t.height;
        for (std::int32_t y = 0; y < t.height; ++y) {
            const std::uint8_t* src = source.pixels + static_cast<std::int64_t>(t.top + y) * source.stride +
                                      static_cast<std::int64_t>(t.left) * step;
            std::uint8_t* red = planes.data() + y * t.width;
            std::uint8_t* green = red + planeBytes;
            std::uint8_t* blue = green + planeBytes;
            for (std::int32_t x = 0; x < t.width; ++x, src += step) {
                red[x] = src[2];
                green[x] = src[1];
                blue[x] = src[0];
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
        // Computed anew from the tile's width, so a narrow edge tile uses shorter rows within the
        // shared block.
        surface.stride = static_cast<std::int32_t>(paddedRowBytes(t.width, 24));
        // What the host leaves undrawn reads as black.
        std::fill(surfaceBits.begin(), surfaceBits.begin() + static_cast<std::ptrdiff_t>(surface.stride) * t.height,
                  std::uint8_t{0});
        const bool drawn =
            host->displayPixelsProc(host->hostData, &map, &map.bounds, 0, 0, &surface) == VM_HOST_NO_ERR;
        place(t, surfaceBits.data(), surface.stride, drawn);
    }
}

}  // namespace

// True means that drawing was attempted, not that each tile succeeded. `out` is replaced only once
// the source has passed its check.
bool renderHostDisplay(VmFilterRecord* host, const PixelBuffer& source, std::mutex& hostDisplayMutex,
                       Image8& out) {
    if (!displayableSource(host, source)) return false;
    out = Image8(source.width, source.height, 3);
    drawHostTiles(host, source, hostDisplayMutex,
                  [&](const DisplayTile& t, const std::uint8_t* bits, std::int32_t stride, bool drawn) {
                      if (!drawn) return;  // the tile stays black
                      // Surface rows run upwards, so the copy flips them: in a tile of 44 rows,
                      // image row 0 comes from surface row 43.
                      for (std::int32_t y = 0; y < t.height; ++y)
                          std::memcpy(out.row(t.top + y) + static_cast<std::size_t>(t.left) * 3,
                                      bits + static_cast<std::size_t>(t.height - 1 - y) * stride,
                                      static_cast<std::size_t>(t.width) * 3);
                  });
    return true;
}

// Draws the source through the host into `display`, which may be empty, and is then allocated, or
// hold a large enough block, even the source's own. On success it becomes an 8-bit three-sample
// image marked as ready for display.
bool fillHostDisplayBuffer(VmFilterRecord* host, std::mutex& hostDisplayMutex, const PixelBuffer& source,
                           PixelBuffer& display) {
    if (!displayableSource(host, source)) return false;
    const std::int32_t width = source.width, height = source.height;
    const std::int64_t stride = paddedRowBytes(width, 24);
    const std::int64_t bytes = stride * height;
    if (display.hasPixels() && display.byteCount < bytes) return false;
    const bool inPlace = display.hasPixels() && display.pixels == source.pixels;
    // With identical layouts drawing in place works, because a tile is read whole before it is
    // written and tiles do not overlap. Equal strides alone do not settle it, since the source
    // might still be read four samples apart.
    if (inPlace && (source.stride != stride || strideHoldsFourSamples(source.stride, width, false))) {
        // Rows of another layout would be overwritten before they are read: through a copy.
        Image8 shown;
        if (!renderHostDisplay(host, source, hostDisplayMutex, shown)) return false;
        // Runs only after the whole image has been drawn into `shown`, so the source pixels are no
        // longer needed when their block is overwritten.
        for (std::int32_t y = 0; y < height; ++y) {
            std::uint8_t* row = display.pixels + y * stride;
            std::memcpy(row, shown.row(y), static_cast<std::size_t>(width) * 3);
            zeroPadding(row, static_cast<std::int64_t>(width) * 3, stride);
        }
    } else {
        if (!display.hasPixels() && !display.allocate(host, bytes)) return false;
        std::uint8_t* pixels = display.pixels;
        drawHostTiles(host, source, hostDisplayMutex,
                      [&](const DisplayTile& t, const std::uint8_t* bits, std::int32_t surfaceStride, bool drawn) {
                          for (std::int32_t y = 0; y < t.height; ++y) {
                              std::uint8_t* to = pixels + (t.top + y) * stride + static_cast<std::int64_t>(t.left) * 3;
                              if (drawn)
                                  std::memcpy(to, bits + static_cast<std::size_t>(t.height - 1 - y) * surfaceStride,
                                              static_cast<std::size_t>(t.width) * 3);
                              else
                                  std::memset(to, 0, static_cast<std::size_t>(t.width) * 3);  // stays black
                              // Only the last tile of a row touches the padding. `to` is moved to
                              // the end of the pixels, so the used length passed is 0 and the
                              // stride is just the padding's size.
                              if (t.left + t.width == width)
                                  zeroPadding(to + static_cast<std::int64_t>(t.width) * 3, 0,
                                              stride - static_cast<std::int64_t>(width) * 3);
                          }
                      });
    }
    // Set last, because `display` and `source` may be the same object and the drawing above still
    // reads the source's stride.
    display.bitsPerSample = 8;
    display.channels = 3;
    display.width = width;
    display.height = height;
    display.stride = static_cast<std::int32_t>(stride);
    display.displayReady = true;
    return true;
}

namespace {

// One mutex per host, whichever platform (a source or its clones) wraps it: the engine keeps
// only the record it was handed last.
std::mutex& hostCallMutex(const VmFilterRecord* host) {
    // `guard` protects only the lookup and insertion. The map is never deleted and its entries
    // never removed, so the returned reference stays valid until the process ends, even during
    // static destruction.
    static std::mutex guard;
    static std::map<const VmFilterRecord*, std::unique_ptr<std::mutex>>* mutexes =
        new std::map<const VmFilterRecord*, std::unique_ptr<std::mutex>>;
    std::lock_guard<std::mutex> hold(guard);
    std::unique_ptr<std::mutex>& m = (*mutexes)[host];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

}  // namespace

// Builds a copy of the host record whose buffer procedures lock the host's mutex before
// forwarding. Without a buffer suite it stops early, leaving the copy unfilled and wrapped_ unset
// here.
SerialHostBuffers::SerialHostBuffers(VmFilterRecord* host) : host_(host), mutex_(hostCallMutex(host)) {
    inner_ = hostBufferSuite(host);
    if (!inner_) return;
    // The host's record may be shorter or longer than the structure known here, so only the common
    // part is copied and structSize is set to match.
    std::memcpy(&copy_, host, std::min<std::size_t>(host->structSize, sizeof copy_));
    copy_.structSize = static_cast<std::uint32_t>(std::min<std::size_t>(host->structSize, sizeof copy_));
    procs_ = *inner_;
    procs_.structSize = sizeof procs_;
    // The callbacks get this object back as their first argument, and copy_ points at procs_
    // inside it, so the object must stay at one address for as long as the copy is in use.
    procs_.hostData = this;
    procs_.allocateProc = &SerialHostBuffers::allocate;
    procs_.lockProc = &SerialHostBuffers::lock;
    procs_.unlockProc = &SerialHostBuffers::unlock;
    procs_.freeProc = &SerialHostBuffers::release;
    copy_.bufferProcs = &procs_;
    wrapped_ = true;
}

// Forwards with the host's own hostData, not the pointer received, which is this wrapper. The
// mutex is not recursive, so the host's procedure must not call back into the wrapper on the same
// thread.
VmHostErr SerialHostBuffers::allocate(void* self, std::int32_t size, VmBufferID* id) {
    auto* s = static_cast<SerialHostBuffers*>(self);
    std::lock_guard<std::mutex> hold(s->mutex_);
    return s->inner_->allocateProc(s->inner_->hostData, size, id);
}

// The mutex covers the call alone; the memory returned is used after it has been released.
std::uint8_t* SerialHostBuffers::lock(void* self, VmBufferID id, std::uint8_t moveHigh) {
    auto* s = static_cast<SerialHostBuffers*>(self);
    std::lock_guard<std::mutex> hold(s->mutex_);
    return s->inner_->lockProc(s->inner_->hostData, id, moveHigh);
}

void SerialHostBuffers::unlock(void* self, VmBufferID id) {
    auto* s = static_cast<SerialHostBuffers*>(self);
    std::lock_guard<std::mutex> hold(s->mutex_);
    s->inner_->unlockProc(s->inner_->hostData, id);
}

// Takes the same mutex as the other three calls, so a block is not freed while another thread is
// inside a wrapped call for this host.
void SerialHostBuffers::release(void* self, VmBufferID id) {
    auto* s = static_cast<SerialHostBuffers*>(self);
    std::lock_guard<std::mutex> hold(s->mutex_);
    s->inner_->freeProc(s->inner_->hostData, id);
}

}  // namespace vmplat
