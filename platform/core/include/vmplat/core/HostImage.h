// The host's image: reading it through the filter record, the host's 16-bit sample
// range, the description of a buffer as a working image, writing corrected pixels
// back, and the display conversion through the host's own display procedure.
//
// Host samples are 0..255 at depth 8, 0..32768 at depth 16 and floats 0..1 at depth
// 32, three per pixel in red, green, blue order; the platform's 16-bit buffers use
// 0..65535.
//
// Full-size conversions run in bands of rows on the process's pool of helpers. A band's
// bytes depend only on its rows, so the result is the same for any processor count.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "vmplat/core/PixelBuffer.h"
#include "vmplat/core/PlatformImage.h"
#include "vmplat/geometry/resample.h"
#include "vmsys/filterhost.h"

namespace vmplat {

struct PreviewSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The preview of a w x h image for a preview size P: unchanged when it fits, else the
// longer side becomes P and the other follows truncated.
PreviewSize hostPreviewSize(std::int32_t w, std::int32_t h, std::int32_t previewSize);

// Asks the host for the filter rectangle's three planes (input, output and mask
// rectangles set to it, rates 1.0) and advances the state. The host's error, or -1
// when the record cannot transfer images.
VmHostErr requestHostInput(VmFilterRecord* host);

// Reads the host image into an 8-bit blue-first full-size and preview buffer (rows padded
// to a multiple of 4 with zero bytes, blocks from the host's buffer suite). The host's
// samples are converted once, straight into the full buffer's block; the preview is drawn
// from it by bicubic resampling (the same bytes as resized() with kResampleBicubic). 0, or
// -1 when the host refuses to deliver or a buffer cannot be made (both buffers are then
// left without pixels).
std::int32_t readHostSource(VmFilterRecord* host, std::int32_t previewSize, PixelBuffer& full,
                            PixelBuffer& preview);

// Depth 16 only: 32768 becomes 65535 and every other sample is doubled.
void widenHostSamples(const VmFilterRecord* host, std::uint8_t* pixels, std::int32_t width,
                      std::int32_t height, std::int32_t stride);
// Depth 16 only, on the host's output: 65535 becomes 32768 and every other sample is
// halved.
void narrowHostOutput(VmFilterRecord* host);

// The buffer as the passes see it. With a host record: the host's packed three-sample
// layout at its depth (sample type 1 at depth 16, 2 at depth 32, which no pass
// corrects), red first; without one the platform's own blue-first layout.
PlatformImage describeWorkingImage(const VmFilterRecord* host, const PixelBuffer& buffer);

// Copies the host's input over the filter rectangle into the buffer, packed. False when
// the host refuses, or when the delivered rows would not fit the buffer.
bool readHostInput(VmFilterRecord* host, PixelBuffer& buffer);

// Writes the corrected buffer into the host's output over the filter rectangle:
// straight (16-bit samples brought back to the host's range) without a selection,
// blended with the host's input by the selection's byte where there is one. The host's
// error when it refuses.
VmHostErr writeBackToHost(VmFilterRecord* host, const PixelBuffer& buffer);

struct DisplayTile {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

constexpr std::int32_t kDisplayTileSide = 256;

// Tiles of at most side x side over the image, rows of tiles from the top, tiles left
// to right; the last ones clipped.
std::vector<DisplayTile> displayTiles(std::int32_t width, std::int32_t height,
                                      std::int32_t side = kDisplayTileSide);

// Converts an 8-bit blue-first buffer for display through the host's display-pixels
// procedure, tile by tile, into a three-channel blue-first image of the buffer's size.
// Tiles the host fails to draw stay black. `hostDisplayMutex` is held throughout.
bool renderHostDisplay(VmFilterRecord* host, const PixelBuffer& source, std::mutex& hostDisplayMutex,
                       Image8& out);

// Host mode display buffer: the source rendered as renderHostDisplay does, each tile
// straight into `display` (which may be the source itself), three bytes per pixel with
// rows padded to a multiple of 4 with zero bytes; the block is allocated from the host
// when the display buffer has none, and a block too small is refused before the host is
// asked to draw. Sets displayReady.
bool fillHostDisplayBuffer(VmFilterRecord* host, std::mutex& hostDisplayMutex, const PixelBuffer& source,
                           PixelBuffer& display);

// The host's buffer suite for steps that run side by side: a host's callbacks are made for
// one caller at a time, so every call goes to the host's own procedure under one mutex.
// record() is a copy of the host's record that carries this suite instead of the host's,
// for whoever allocates through a record it is handed (the engine keeps it for its work
// buffers). Only the buffer suite of the copy is meant to be used: transfers go through
// the host's own record. Blocks are the host's, so one taken through either suite may be
// freed through the other.
class SerialHostBuffers {
public:
    explicit SerialHostBuffers(VmFilterRecord* host);
    SerialHostBuffers(const SerialHostBuffers&) = delete;
    SerialHostBuffers& operator=(const SerialHostBuffers&) = delete;

    // The host's own record when it carries no usable buffer suite.
    VmFilterRecord* record() { return wrapped_ ? &copy_ : host_; }
    VmFilterRecord* host() const { return host_; }

private:
    static VmHostErr allocate(void* self, std::int32_t size, VmBufferID* id);
    static std::uint8_t* lock(void* self, VmBufferID id, std::uint8_t moveHigh);
    static void unlock(void* self, VmBufferID id);
    static void release(void* self, VmBufferID id);

    VmFilterRecord* host_;
    const VmBufferProcs* inner_ = nullptr;
    bool wrapped_ = false;
    VmBufferProcs procs_{};
    VmFilterRecord copy_{};
    std::mutex& mutex_;  // the host's, shared by every wrapper of it
};

}  // namespace vmplat
