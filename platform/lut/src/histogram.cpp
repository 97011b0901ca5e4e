#include "vmplat/lut/histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "vmplat/lut/row_bands.h"

namespace vmplat {

std::vector<double> smoothHistogram(const double* values, int count, const double* kernel, int taps,
                                    bool sameSize) {
    std::vector<double> out;
    if (count <= 0 || taps <= 0) return out;
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) sum += kernel[k];
    if (sum == 0.0) sum = 1.0;
    if (sameSize) {
        out.resize(static_cast<std::size_t>(count));
        for (int j = 0; j < count; ++j) {
            double acc = 0.0;
            for (int k = 0; k < taps; ++k) {
                const int i = std::clamp(j - taps / 2 + k, 0, count - 1);
                acc += values[i] * kernel[taps - 1 - k] / sum;
            }
            out[static_cast<std::size_t>(j)] = acc;
        }
    } else {
        for (int j = 0; j + taps <= count; ++j) {
            double acc = 0.0;
            for (int k = 0; k < taps; ++k) acc += values[j + k] * kernel[taps - 1 - k] / sum;
            out.push_back(acc);
        }
    }
    return out;
}

namespace {

int regionEdge(double v, int limit) {
    if (!(v > 0.0)) return 0;
    if (v >= limit) return limit;
    return static_cast<int>(v);
}

std::uint8_t scaledBin(double value, double scale) {
    const double v = value * scale;
    if (!(v > 0.0)) return 0;
    return static_cast<std::uint8_t>(std::min(255.0, v));
}


// The weights of the luminance sum as tables: each entry is the very product the sum
// 0.59 g + 0.3 r + 0.11 b would form, so the sum, added in that order, is unchanged.
struct LumaTables {
    double r[256], g[256], b[256];
    LumaTables() {
        for (int i = 0; i < 256; ++i) {
            r[i] = 0.3 * i;
            g[i] = 0.59 * i;
            b[i] = 0.11 * i;
        }
    }
};

void countRows(const HistogramSource& src, int x0, int y0, int x1, int y1, std::uint32_t (&bins)[4][256]) {
    static const LumaTables luma;
    const int ri = src.bgr ? 2 : 0;
    const int bi = src.bgr ? 0 : 2;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* px = src.pixels + static_cast<std::ptrdiff_t>(y) * src.stride +
                                 static_cast<std::ptrdiff_t>(x0) * src.bytesPerPixel;
        for (int x = x0; x < x1; ++x, px += src.bytesPerPixel) {
            const int r = px[ri], g = px[1], b = px[bi];
            ++bins[0][r];
            ++bins[1][g];
            ++bins[2][b];
            const int lum = static_cast<int>(luma.g[g] + luma.r[r] + luma.b[b]) % 256;
            ++bins[3][lum];
        }
    }
}

// Large images are counted in row bands on several threads, each into bins of its own.
void countBins(const HistogramSource& src, int x0, int y0, int x1, int y1, std::uint32_t (&bins)[4][256]) {
    constexpr int kMinRowsPerBand = 256;
    const int rows = y1 - y0;
    if (rows <= 0 || x1 <= x0) return;
    if (static_cast<long long>(rows) * (x1 - x0) < 2000000LL) {
        countRows(src, x0, y0, x1, y1, bins);
        return;
    }
    std::mutex merge;
    forEachRowBand(rows, kMinRowsPerBand, [&](int first, int end) {
        std::uint32_t own[4][256] = {};
        countRows(src, x0, y0 + first, x1, y0 + end, own);
        const std::lock_guard<std::mutex> lock(merge);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i) bins[c][i] += own[c][i];
    });
}

}  // namespace

bool computeHistogram(std::uint8_t out[1024], const HistogramSource& src, const HistogramRegion* region,
                      int smooth) {
    std::memset(out, 0, 1024);
    if (src.pixels == nullptr || src.width <= 0 || src.height <= 0 || src.bytesPerPixel < 3 ||
        static_cast<long long>(src.stride) < static_cast<long long>(src.width) * src.bytesPerPixel)
        return false;
    int x0 = 0, y0 = 0, x1 = src.width, y1 = src.height;
    if (region != nullptr) {
        const double w = static_cast<double>(region->width) * src.width;
        const double h = static_cast<double>(region->height) * src.height;
        const double left = static_cast<double>(region->centerX) * src.width - w / 2.0;
        const double top = static_cast<double>(region->centerY) * src.height - h / 2.0;
        x0 = regionEdge(left, src.width);
        y0 = regionEdge(top, src.height);
        x1 = regionEdge(left + w, src.width);
        y1 = regionEdge(top + h, src.height);
    }
    std::uint32_t bins[4][256] = {};
    countBins(src, x0, y0, x1, y1, bins);

    if (smooth > 0) {
        static const double kKernel[7] = {0.006, 0.061, 0.242, 0.383, 0.242, 0.061, 0.006};
        std::vector<double> smoothed[4];
        double largest = 0.0;
        for (int c = 0; c < 4; ++c) {
            double values[256];
            for (int i = 0; i < 256; ++i) values[i] = bins[c][i];
            smoothed[c] = smoothHistogram(values, 256, kKernel, 7, true);
            for (double v : smoothed[c]) largest = std::max(largest, v);
        }
        if (!(largest > 0.0)) return true;  // nothing counted: leave the histogram empty
        const double scale = 254.0 / largest;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i)
                out[c * 256 + i] = scaledBin(smoothed[c][static_cast<std::size_t>(i)], scale);
        return true;
    }

    // The peak leaves out the bands of kClipBand levels at either end: the clipped shadows
    // and highlights of a dark or bright picture pile up there (the corrected preview moves
    // clipped white a few levels down, to 250 .. 254) and would flatten every other bin to
    // nothing; they are drawn clipped at the top. Only a picture with nothing between the
    // bands is scaled by them, and one with nothing between the end bins by those.
    constexpr int kClipBand = 8;
    auto peakOf = [&bins](int c, int first, int end) {
        std::uint64_t best = 0;
        for (int j = first; j + 4 <= end; ++j) {
            const std::uint64_t s =
                std::uint64_t{bins[c][j]} + bins[c][j + 1] + bins[c][j + 2] + bins[c][j + 3];
            best = std::max(best, s);
        }
        return static_cast<double>(best) / 4.0;
    };
    double peaks[4];
    for (int c = 0; c < 4; ++c) {
        peaks[c] = peakOf(c, kClipBand, 256 - kClipBand);
        if (!(peaks[c] > 0.0)) peaks[c] = peakOf(c, 1, 255);
        if (!(peaks[c] > 0.0)) peaks[c] = peakOf(c, 0, 256);
    }
    const double colourPeak = std::min({peaks[0], peaks[1], peaks[2]});
    // A zero peak has nothing to scale by: the histogram stays empty rather than
    // dividing by zero.
    if (!(colourPeak > 0.0) || !(peaks[3] > 0.0)) return true;
    const double colourScale = 254.0 / colourPeak;
    const double lumScale = 254.0 / peaks[3];
    for (int c = 0; c < 4; ++c) {
        const double scale = c == 3 ? lumScale : colourScale;
        for (int i = 0; i < 256; ++i) out[c * 256 + i] = scaledBin(bins[c][i], scale);
    }
    return true;
}

}  // namespace vmplat
