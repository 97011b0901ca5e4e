// Image geometry shared by decoding, saving, the correction passes and the mask
// previews: EXIF orientation and crop turns, aspect fitting, crop rectangles, and
// telling RAW files by name.
#pragma once

#include <cstdint>
#include <string>

#include "model/CropGeometry.h"

namespace vmplat {

struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PixelRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// The crop's rotation in whole degrees brought into 0..360, divided by 90 (0..4; 4 is
// a full turn).
int quarterTurns(const CropGeometry& g);
// The angle brought into 0..360, divided by 90 and truncated; odd quadrants swap width
// and height.
int quadrantOf(float angleDegrees);
bool isOddQuadrant(float angleDegrees);

// True unless the extension (from the last full stop, any case) is one of the formats
// the general decoder reads; a path without a full stop is compared whole.
bool isRawPath(const std::string& path);

// Fits a rectangle of the target aspect a x b into the source rectangle, centred.
void fitAspect(PixelRect& out, const PixelRect& source, int targetWidth, int targetHeight);

// The crop box in pixels of an image a x b at scale s, in the turned image's frame.
void cropToPixels(PixelRect& out, const CropGeometry& g, int width, int height, double scale);

// The pixel layout that orientBuffer turns in place.
struct OrientTarget {
    std::uint8_t* pixels = nullptr;
    std::int64_t byteCount = 0;
    int bitsPerSample = 8;  // 8 or 16
    int channels = 3;       // 3 or 4
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
};

// Turns the buffer by the EXIF orientation t (negative: the inverse) and then by the
// crop's flips and quarter turns. rect (source pixels) becomes the matching rectangle
// of the turned image. False, with nothing changed, when the buffer's block is too
// small for the turned layout or the layout does not describe the block.
bool orientBuffer(int orientation, const CropGeometry* g, OrientTarget& buffer, PixelRect* rect);

// The same over any pixel buffer record with the fields pixels, byteCount,
// bitsPerSample, channels, width, height and stride.
template <typename Buffer>
bool orientBufferOf(int orientation, const CropGeometry* g, Buffer& buffer, PixelRect* rect) {
    OrientTarget t;
    t.pixels = buffer.pixels;
    t.byteCount = buffer.byteCount;
    t.bitsPerSample = buffer.bitsPerSample;
    t.channels = buffer.channels;
    t.width = buffer.width;
    t.height = buffer.height;
    t.stride = buffer.stride;
    const bool ok = orientBuffer(orientation, g, t, rect);
    buffer.width = t.width;
    buffer.height = t.height;
    buffer.stride = t.stride;
    return ok;
}

}  // namespace vmplat
