// The histogram that the views show: red, green, blue and luminance, 256 bins each,
// scaled to 0..255.
#pragma once

#include <cstdint>
#include <vector>

namespace vmplat {

// An 8-bit interleaved image (3 or 4 bytes per pixel).
struct HistogramSource {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    int bytesPerPixel = 3;
    bool bgr = true;  // red is byte 2 when set, else byte 0
};

// A crop box in unit coordinates (centre and size); only its unrotated rectangle counts.
struct HistogramRegion {
    float centerX = 0.5f, centerY = 0.5f, width = 1.0f, height = 1.0f;
};

// The region of a crop record (any record with centerX, centerY, width and height).
template <typename Crop>
HistogramRegion histogramRegionOf(const Crop& crop) {
    return HistogramRegion{crop.centerX, crop.centerY, crop.width, crop.height};
}

// Fills out with the four histograms. smooth > 0 smooths them first. An image whose
// bins give no peak to scale by (an empty region, or colours that leave a channel's
// peak at zero) yields an all-zero histogram. False when the source cannot be read.
bool computeHistogram(std::uint8_t out[1024], const HistogramSource& src, const HistogramRegion* region,
                      int smooth);

// Normalised convolution; sameSize keeps count outputs with clamped edges, else the
// count - taps + 1 outputs of the edge-free convolution.
std::vector<double> smoothHistogram(const double* values, int count, const double* kernel, int taps,
                                    bool sameSize);

}  // namespace vmplat
