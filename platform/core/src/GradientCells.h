// What the learned eye steps read of a grey image: bilinear samples, and integral images of the
// gradient's magnitude by orientation bin with one of the brightness, over a sampled grid.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vmplat/core/EyeRefiner.h"

namespace vmplat::gradientcells {

// Pixel indices: pixel i's centre at i; outside the image the nearest edge pixel.
inline double bilinear(const GreyView& im, double x, double y) {
    x = std::clamp(x, 0.0, double(im.width - 1));
    y = std::clamp(y, 0.0, double(im.height - 1));
    const int x0 = std::min(static_cast<int>(x), std::max(im.width - 2, 0));
    const int y0 = std::min(static_cast<int>(y), std::max(im.height - 2, 0));
    const int x1 = std::min(x0 + 1, im.width - 1), y1 = std::min(y0 + 1, im.height - 1);
    const double fx = x - x0, fy = y - y0;
    const std::uint8_t* r0 = im.pixels + static_cast<std::size_t>(y0) * static_cast<std::size_t>(im.stride);
    const std::uint8_t* r1 = im.pixels + static_cast<std::size_t>(y1) * static_cast<std::size_t>(im.stride);
    const double top = r0[x0] + (r0[x1] - r0[x0]) * fx, bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
    return top + (bottom - top) * fy;
}

// `samples` holds (width + 2) x (height + 2) values, a row every `sampleWidth` (one more pixel each
// way for the gradients); `integral` receives bins + 1 planes of (width + 1) x (height + 1): the
// gradient magnitude split between the two nearest of `bins` orientations over half a turn, then
// the brightness, each summed from the top-left corner (the first row and column zero).
inline void orientationIntegrals(const float* samples, int sampleWidth, int width, int height, int bins,
                                 double* integral) {
    constexpr double kPi = 3.14159265358979323846;
    const int planeCount = bins + 1;
    const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<double> planes(static_cast<std::size_t>(planeCount) * plane, 0.0);
    const float* s = samples;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double gx = s[(y + 1) * sampleWidth + x + 2] - s[(y + 1) * sampleWidth + x];
            const double gy = s[(y + 2) * sampleWidth + x + 1] - s[y * sampleWidth + x + 1];
            const double mag = std::hypot(gx, gy);
            double angle = std::atan2(gy, gx);
            if (angle < 0) angle += kPi;
            if (angle >= kPi) angle -= kPi;
            const double pos = angle / kPi * bins - 0.5;
            int b0 = static_cast<int>(std::floor(pos));
            const double frac = pos - b0;
            b0 = (b0 + bins) % bins;
            const int b1 = (b0 + 1) % bins;
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            planes[static_cast<std::size_t>(b0) * plane + at] += mag * (1 - frac);
            planes[static_cast<std::size_t>(b1) * plane + at] += mag * frac;
            planes[static_cast<std::size_t>(bins) * plane + at] = s[(y + 1) * sampleWidth + x + 1];
        }
    const int iw = width + 1, ih = height + 1;
    for (int p = 0; p < planeCount; ++p) {
        double* out = integral + static_cast<std::size_t>(p) * iw * ih;
        const double* in = planes.data() + static_cast<std::size_t>(p) * plane;
        for (int y = 0; y < ih; ++y) out[y * iw] = 0;
        for (int x = 0; x < iw; ++x) out[x] = 0;
        for (int y = 1; y < ih; ++y) {
            double row = 0;
            for (int x = 1; x < iw; ++x) {
                row += in[(y - 1) * width + x - 1];
                out[y * iw + x] = out[(y - 1) * iw + x] + row;
            }
        }
    }
}

}  // namespace vmplat::gradientcells
