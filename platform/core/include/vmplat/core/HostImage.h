// The host's image: reading it through the filter record, the host's 16-bit sample
// range, the description of a buffer as a working image, writing corrected pixels
// back, and the display conversion through the host's own display procedure.
//
// Host samples are 0..255 at depth 8, 0..32768 at depth 16 and floats 0..1 at depth
// 32, three per pixel in red, green, blue order; the platform's 16-bit buffers use
// 0..65535.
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

// The delivered input as an 8-bit blue-first image of three channels.
bool hostInputToBgr8(const VmFilterRecord* host, std::int32_t width, std::int32_t height, Image8& out);

// Reads the host image into an 8-bit full-size and preview buffer (rows padded to a
// multiple of 4, blocks from the host's buffer suite). 0, or -1 when the host refuses
// to deliver or a buffer cannot be made (both buffers are then left without pixels).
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

// Host mode display buffer: the rendered source copied into `display` (which may be the
// source itself), three bytes per pixel with rows padded to a multiple of 4; the block
// is allocated from the host when the display buffer has none. Sets displayReady.
bool fillHostDisplayBuffer(VmFilterRecord* host, std::mutex& hostDisplayMutex, const PixelBuffer& source,
                           PixelBuffer& display);

}  // namespace vmplat
