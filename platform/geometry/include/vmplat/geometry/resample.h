// Separable resampling of 8-bit interleaved images: nearest, bilinear and bicubic
// (Catmull-Rom, widened when shrinking so that every source pixel contributes).
#pragma once

#include <cstdint>
#include <vector>

namespace vmplat {

enum ResampleQuality : int { kResampleNearest = 0, kResampleBilinear = 1, kResampleBicubic = 2 };

// An 8-bit image owned by the caller or by the structure that holds it.
struct Image8 {
    int width = 0;
    int height = 0;
    int channels = 1;
    int stride = 0;
    std::vector<std::uint8_t> pixels;

    Image8() = default;
    Image8(int w, int h, int c, std::uint8_t fill = 0)
        : width(w),
          height(h),
          channels(c),
          stride(w * c),
          pixels(static_cast<std::size_t>(w) * h * c, fill) {}
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::ptrdiff_t>(y) * stride; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::ptrdiff_t>(y) * stride; }
    std::uint8_t at(int x, int y, int c = 0) const { return row(y)[x * channels + c]; }
};

// Draws src stretched over the rectangle (left, top, rectWidth, rectHeight) of dst
// (dst pixel units, fractions allowed, partly outside allowed); dst pixels whose
// centres lie outside the rectangle keep their values. Channels are matched one to
// one (both images must have the same channel count).
void drawScaled(const Image8& src, Image8& dst, double left, double top, double rectWidth, double rectHeight,
                int quality);

// A new image of the given size holding src scaled over all of it.
Image8 resized(const Image8& src, int width, int height, int quality);

// Three-sample rows scaled over all of dst at a quality above nearest: the bytes of
// resized(), in bands of destination rows on the process's helpers (whatever their number);
// the bytes past each destination row's pixels become 0.
void resizeRows3(const std::uint8_t* src, int width, int height, int srcStride, std::uint8_t* dst, int dstWidth,
                 int dstHeight, int dstStride, int quality);

// The size that fits w x h into a square of side `size` keeping the aspect (at least 1 x 1).
void fitInside(int w, int h, int size, int& outWidth, int& outHeight);

}  // namespace vmplat
