/*
 * Resizes 8-bit images in two passes, first across and then down, using weights worked out once
 * per axis by axisWeights. drawScaled fills a rectangle of an image with any number of channels
 * and keeps the whole horizontal result in memory. resizeRows3 handles raw rows of three-byte
 * pixels, keeping just a few rows at a time and splitting the work into bands. Quality 0 takes the
 * nearest pixel, 1 uses a triangle and other values use the cubic curve.
 */
#include "vmplat/geometry/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vmsys/threads.h"

namespace vmplat {

namespace {

double cubic(double x) {
    // Catmull-Rom (a = -0.5).
    x = std::fabs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// Linear falloff: a source pixel 0.25 away weighs 0.75, and one a full pixel away weighs nothing.
double triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Per destination index along one axis: the first source index and the weights of the
// source indices that contribute (edges clamped).
struct AxisWeights {
    int dstFirst = 0;  // first destination index covered
    int dstEnd = 0;    // one past the last
    // The same for each index, so the weights of entry i start at i * taps in one flat array.
    int taps = 0;
    // Entries count from dstFirst, not from 0. Except at quality 0 a value may be negative, or its
    // taps may run past the source, so readers must clamp.
    std::vector<int> first;
    std::vector<float> weights;  // taps per destination index
};

// Bad lengths, including a NaN, give an empty range with dstFirst equal to dstEnd, which callers
// test before touching the arrays.
AxisWeights axisWeights(int srcLen, int dstLen, double start, double length, int quality) {
    AxisWeights a;
    if (srcLen <= 0 || dstLen <= 0 || !(length > 0.0) || !std::isfinite(start) || !std::isfinite(length))
        return a;
    // Destination pixels whose centres lie inside [start, start + length).
    const double lo = std::ceil(start - 0.5), hi = std::ceil(start + length - 0.5);
    a.dstFirst = static_cast<int>(std::max(0.0, std::min(static_cast<double>(dstLen), lo)));
    a.dstEnd = static_cast<int>(std::max(0.0, std::min(static_cast<double>(dstLen), hi)));
    const double ratio = srcLen / length;  // source pixels per destination pixel
    // When shrinking, the curve is widened so that source pixels between the sampled centres still
    // count; otherwise fine detail would alias. Going from 400 to 100 pixels gives ratio 4, so the
    // cubic has support 8 and 17 taps. When enlarging, the curve keeps its natural width.
    const double widen = quality == 0 ? 1.0 : std::max(1.0, ratio);
    const double support = quality == 0 ? 0.5 : (quality == 1 ? 1.0 : 2.0) * widen;
    a.taps = quality == 0 ? 1 : static_cast<int>(std::ceil(support)) * 2 + 1;
    const int count = std::max(0, a.dstEnd - a.dstFirst);
    std::vector<double> tmp;
    a.first.resize(static_cast<std::size_t>(count));
    a.weights.resize(static_cast<std::size_t>(count) * a.taps);
    for (int i = 0; i < count; ++i) {
        // The half pixels convert between pixel centres and indices. At ratio 4 and start 0,
        // destination pixel 0 gets centre 1.5, midway across source pixels 0 to 3.
        const double centre = (a.dstFirst + i + 0.5 - start) * ratio - 0.5;  // in source pixels
        float* w = &a.weights[static_cast<std::size_t>(i) * a.taps];
        if (quality == 0) {
            const int s = std::clamp(static_cast<int>(std::floor(centre + 0.5)), 0, srcLen - 1);
            a.first[static_cast<std::size_t>(i)] = s;
            w[0] = 1.0f;
            continue;
        }
        const int first = static_cast<int>(std::floor(centre - support)) + 1;
        a.first[static_cast<std::size_t>(i)] = first;
        double sum = 0.0;
        tmp.resize(static_cast<std::size_t>(a.taps));
        for (int k = 0; k < a.taps; ++k) {
            const double d = (first + k - centre) / widen;
            tmp[static_cast<std::size_t>(k)] = quality == 1 ? triangle(d) : cubic(d);
            sum += tmp[static_cast<std::size_t>(k)];
        }
        // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value. A
        // widened curve would otherwise sum to about the ratio and brighten the image by that
        // factor.
        for (int k = 0; k < a.taps; ++k)
            w[k] = sum != 0.0 ? static_cast<float>(tmp[static_cast<std::size_t>(k)] / sum) : 0.0f;
    }
    return a;
}

// Rounds to nearest. The negated test also sends NaN to 0, and cubic overshoot is cut at both ends
// before the cast.
inline std::uint8_t toByte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

}  // namespace

// Stretches all of src over the rectangle, which may reach beyond dst; the part outside is
// dropped. Pixels inside are overwritten without blending and the others are left alone. Empty
// images or differing channel counts leave dst unchanged.
void drawScaled(const Image8& src, Image8& dst, double left, double top, double rectWidth, double rectHeight,
                int quality) {
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0 ||
        src.channels != dst.channels)
        return;
    const AxisWeights ax = axisWeights(src.width, dst.width, left, rectWidth, quality);
    const AxisWeights ay = axisWeights(src.height, dst.height, top, rectHeight, quality);
    if (ax.dstEnd <= ax.dstFirst || ay.dstEnd <= ay.dstFirst) return;
    const int ch = src.channels;
    const int cols = ax.dstEnd - ax.dstFirst;
    // Horizontal pass over every source row, then the vertical pass per destination row.
    std::vector<float> horiz(static_cast<std::size_t>(src.height) * cols * ch);
    for (int y = 0; y < src.height; ++y) {
        const std::uint8_t* row = src.row(y);
        float* out = &horiz[static_cast<std::size_t>(y) * cols * ch];
        for (int i = 0; i < cols; ++i) {
            const float* w = &ax.weights[static_cast<std::size_t>(i) * ax.taps];
            const int first = ax.first[static_cast<std::size_t>(i)];
            for (int c = 0; c < ch; ++c) {
                float acc = 0.0f;
                for (int k = 0; k < ax.taps; ++k) {
                    if (w[k] == 0.0f) continue;
                    // Taps beyond the border reread the edge pixel, so the weights still sum to 1
                    // there.
                    const int sx = std::clamp(first + k, 0, src.width - 1);
                    acc += w[k] * row[sx * ch + c];
                }
                out[i * ch + c] = acc;
            }
        }
    }
    for (int j = 0; j < ay.dstEnd - ay.dstFirst; ++j) {
        const float* w = &ay.weights[static_cast<std::size_t>(j) * ay.taps];
        const int first = ay.first[static_cast<std::size_t>(j)];
        std::uint8_t* out = dst.row(ay.dstFirst + j) + static_cast<std::ptrdiff_t>(ax.dstFirst) * ch;
        for (int i = 0; i < cols * ch; ++i) {
            float acc = 0.0f;
            for (int k = 0; k < ay.taps; ++k) {
                if (w[k] == 0.0f) continue;
                const int sy = std::clamp(first + k, 0, src.height - 1);
                acc += w[k] * horiz[static_cast<std::size_t>(sy) * cols * ch + i];
            }
            out[i] = toByte(acc);
        }
    }
}

// Covers the whole destination, with both strides given in bytes. Invalid pointers or sizes return
// without writing.
void resizeRows3(const std::uint8_t* src, int width, int height, int srcStride, std::uint8_t* dst, int dstWidth,
                 int dstHeight, int dstStride, int quality) {
    if (!src || !dst || width <= 0 || height <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
    const AxisWeights ax = axisWeights(width, dstWidth, 0.0, dstWidth, quality);
    const AxisWeights ay = axisWeights(height, dstHeight, 0.0, dstHeight, quality);
    if (ax.dstEnd != dstWidth || ay.dstEnd != dstHeight || ax.dstFirst != 0 || ay.dstFirst != 0) return;
    const std::size_t n = static_cast<std::size_t>(dstWidth) * 3;
    // One source row resampled across, as drawScaled's first pass does it: the three
    // channels of a pixel are summed side by side, each over the taps in the same order,
    // and the edge clamp is left out where no tap reaches past an edge.
    auto across = [&](int sy, float* out) {
        const std::uint8_t* row = src + static_cast<std::int64_t>(sy) * srcStride;
        for (int i = 0; i < dstWidth; ++i) {
            const float* w = &ax.weights[static_cast<std::size_t>(i) * ax.taps];
            const int first = ax.first[static_cast<std::size_t>(i)];
            float b = 0.0f, g = 0.0f, r = 0.0f;
            // When the whole window lies inside the row, a moving pointer replaces a clamp per
            // tap. Both branches add the same products in the same order, so they give identical
            // sums.
            if (first >= 0 && first + ax.taps <= width) {
                const std::uint8_t* p = row + first * 3;
                for (int k = 0; k < ax.taps; ++k, p += 3) {
                    if (w[k] == 0.0f) continue;
                    b += w[k] * p[0];
                    g += w[k] * p[1];
                    r += w[k] * p[2];
                }
            } else {
                for (int k = 0; k < ax.taps; ++k) {
                    if (w[k] == 0.0f) continue;
                    const std::uint8_t* p = row + std::clamp(first + k, 0, width - 1) * 3;
                    b += w[k] * p[0];
                    g += w[k] * p[1];
                    r += w[k] * p[2];
                }
            }
            out[i * 3 + 0] = b;
            out[i * 3 + 1] = g;
            out[i * 3 + 2] = r;
        }
    };
    constexpr int kRowsPerBand = 16;
    // Rounds up: 100 rows make 7 bands, the last holding rows 96 to 99.
    const int bands = (dstHeight + kRowsPerBand - 1) / kRowsPerBand;
    // Each band writes its own destination rows and has its own ring and accumulator; the weights
    // and source are just read. Source rows near a band border are resampled by both neighbours,
    // which is the price of needing no locks.
    auto band = [&](int b) {
        const int j0 = b * kRowsPerBand, j1 = std::min(dstHeight, j0 + kRowsPerBand);
        // The source rows one destination row reads, resampled across, kept in a ring of
        // `taps` rows: row r sits in slot r mod taps. The window only moves down, so a row
        // is overwritten only once no later destination row of the band reads it.
        const int taps = ay.taps;
        std::vector<float> ring(static_cast<std::size_t>(taps) * n);
        std::vector<float> acc(n);
        // Row numbers above the image are negative and C++ keeps the sign in a remainder, hence
        // the added taps: with 5 taps, row -2 goes to slot 3.
        auto slot = [&](int r) { return ring.data() + static_cast<std::size_t>(((r % taps) + taps) % taps) * n; };
        int next = ay.first[static_cast<std::size_t>(j0)];
        for (int j = j0; j < j1; ++j) {
            const int first = ay.first[static_cast<std::size_t>(j)];
            // Only rows that are new to the window are resampled, and rows that no window covers
            // are skipped. At quality 0 from 400 to 100 rows the windows are rows 2, 6, 10 and so
            // on. The slot follows the unclamped number, so repeats of an edge row each get their
            // own slot.
            for (next = std::max(next, first); next < first + taps; ++next)
                across(std::clamp(next, 0, height - 1), slot(next));
            const float* w = &ay.weights[static_cast<std::size_t>(j) * taps];
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int k = 0; k < taps; ++k) {
                if (w[k] == 0.0f) continue;
                const float* h = slot(first + k);
                const float wk = w[k];
                for (std::size_t i = 0; i < n; ++i) acc[i] += wk * h[i];
            }
            std::uint8_t* out = dst + static_cast<std::int64_t>(j) * dstStride;
            for (std::size_t i = 0; i < n; ++i) out[i] = toByte(acc[i]);
            // Clears the padding after the pixels: 5 pixels take 15 bytes, so a stride of 16
            // leaves one byte to zero.
            if (static_cast<std::size_t>(dstStride) > n)
                std::memset(out + n, 0, static_cast<std::size_t>(dstStride) - n);
        }
    };
    if (bands == 1)
        band(0);
    else
        vmsys::runBands(bands, band);
}

// Sizes below 1 are raised to 1, and the copy keeps the source's channel count.
Image8 resized(const Image8& src, int width, int height, int quality) {
    Image8 out(std::max(1, width), std::max(1, height), src.channels);
    drawScaled(src, out, 0.0, 0.0, out.width, out.height, quality);
    return out;
}

// The longer side becomes exactly size, even if that enlarges the image, and the other follows in
// proportion, rounded down. 4000 by 3000 at 256 gives 256 by 192; 5000 by 10 would give 0 and is
// raised to 1. The products use long long because they can exceed an int.
void fitInside(int w, int h, int size, int& outWidth, int& outHeight) {
    if (w <= 0 || h <= 0 || size <= 0) {
        outWidth = outHeight = 0;
        return;
    }
    if (w >= h) {
        outWidth = size;
        outHeight = std::max(1, static_cast<int>(static_cast<long long>(h) * size / w));
    } else {
        outHeight = size;
        outWidth = std::max(1, static_cast<int>(static_cast<long long>(w) * size / h));
    }
}

}  // namespace vmplat
