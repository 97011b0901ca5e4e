/*
 * Sizes, turns and scales pixel buffers whose rows are padded to 4 bytes. Turning and scaling
 * build their result in a local buffer obtained from allocate and move it into dst as the last
 * step, so a refused size leaves dst as it was and src may be the same object as dst. Scaling is
 * separable: makeTaps works out source ranges and weights per axis, then resampleTyped filters
 * rows horizontally into a ring and sums them vertically. Large outputs are split into bands of
 * rows, each with its own ring, so bands share only read-only input and write separate rows.
 */
#include "vmplat/imageio/ImageBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vmsys/threads.h"

namespace vmplat::imageio {

int64_t rowStride(int64_t width, int64_t bitsPerPixel) {
    // The cap on width keeps the product below inside 64 bits for the 24 or 48 bits per pixel that
    // allocate passes. A width of 0 is accepted and gives 0.
    if (width < 0 || bitsPerPixel <= 0 || width > (int64_t(1) << 32)) return -1;
    // Five 24-bit pixels take 15 bytes and get a stride of 16; ten take 30 and get 32.
    const int64_t s = (width * bitsPerPixel / 8 + 3) / 4 * 4;
    return s > INT32_MAX ? -1 : s;
}

bool ImageBuffer::allocate(int32_t bits, int32_t w, int32_t h, bool roomForTurning) {
    // Resetting first means a refused size leaves an empty default buffer, not the previous image.
    release();
    if ((bits != 8 && bits != 16) || w <= 0 || h <= 0) return false;
    const int64_t bpp = 3 * bits;
    const int64_t s = rowStride(w, bpp);
    if (s < 0) return false;
    uint64_t bytes = uint64_t(s) * uint64_t(h);
    if (roomForTurning) {
        const int64_t turned = rowStride(h, bpp);
        if (turned < 0) return false;
        // Either orientation may need the larger block. At 8 bits, 5 x 100 has strides of 16
        // upright and 300 turned, so the block is max(16 x 101, 300 x 6) = 1800 bytes. byteCount
        // then exceeds stride x height, so it must not be used to derive the number of rows.
        bytes = std::max(uint64_t(s) * (uint64_t(h) + 1), uint64_t(turned) * (uint64_t(w) + 1));
    }
    if (bytes > uint64_t(INT32_MAX)) return false;
    pixels.assign(size_t(bytes), 0);
    bitsPerSample = bits;
    width = w;
    height = h;
    stride = int32_t(s);
    channels = 3;
    bgrOrder = bits == 8;
    byteCount = bytes;
    return true;
}

// Only the quarter turns 6 and 8 undo each other; the mirrorings, the half turn and the two
// diagonal flips are their own inverse.
int32_t inverseOrientation(int32_t orientation) {
    if (orientation == 6) return 8;
    if (orientation == 8) return 6;
    return orientation;
}

bool orientImage(const ImageBuffer& src, int32_t o, ImageBuffer& dst) {
    if (o < 1 || o > 8) o = 1;
    const bool swap = o >= 5;
    const int32_t W = src.width, H = src.height;
    ImageBuffer out;
    if (!out.allocate(src.bitsPerSample, swap ? H : W, swap ? W : H)) return false;
    out.channels = src.channels;
    out.bgrOrder = src.bgrOrder;
    // allocate has sized the block for three channels, so for another count the stride, byteCount
    // and block are replaced together; row() relies on the stride matching the block.
    if (src.channels != 3) {  // only 3-channel buffers are turned
        const int64_t s = rowStride(out.width, int64_t(src.pixelBytes()) * 8);
        if (s < 0 || uint64_t(s) * uint64_t(out.height) > uint64_t(INT32_MAX)) return false;
        out.stride = int32_t(s);
        out.byteCount = uint64_t(s) * uint64_t(out.height);
        out.pixels.assign(size_t(out.byteCount), 0);
    }
    const size_t pb = size_t(src.pixelBytes());
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t* d = out.row(y);
        for (int32_t x = 0; x < out.width; ++x, d += pb) {
            // The mapping runs backwards, from an output position to the source pixel that belongs
            // there, so each output pixel is written exactly once. For orientation 6 with a 3 x 2
            // source the output is 2 x 3: its pixel (0, 0) comes from source (0, 1), and (1, 0)
            // from source (0, 0), a clockwise quarter turn. In cases 5 to 8 x runs below H and y
            // below W, which keeps the exchanged coordinates in range.
            int32_t sx = x, sy = y;
            switch (o) {
                case 2:
                    sx = W - 1 - x;
                    break;
                case 3:
                    sx = W - 1 - x;
                    sy = H - 1 - y;
                    break;
                case 4:
                    sy = H - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = H - 1 - x;
                    break;
                case 7:
                    sx = W - 1 - y;
                    sy = H - 1 - x;
                    break;
                case 8:
                    sx = W - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            std::memcpy(d, src.row(sy) + size_t(sx) * pb, pb);
        }
    }
    dst = std::move(out);
    return true;
}

namespace {

double cubic(double x) {  // Keys, a = -0.5
    x = std::fabs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}
double linear(double x) {
    x = std::fabs(x);
    return x < 1 ? 1 - x : 0;
}

// For output i, weight k sits at weights[i * width + k] and applies to source sample first[i] + k,
// for k below count[i].
struct Taps {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<double> weights;  // count per output, padded to `width`
    int32_t width = 0;
};

// Filter taps for one axis; when shrinking, the kernel widens with the scale so that
// every source pixel contributes.
Taps makeTaps(int32_t srcSize, int32_t dstSize, Filter filter) {
    Taps t;
    const double scale = double(dstSize) / srcSize;
    // Shrinking 1000 to 250 with the cubic filter gives scale 0.25, a support of 8 source pixels
    // and a slot of 17 weights per output.
    const double support = (filter == Filter::Cubic ? 2.0 : 1.0) * (scale < 1 ? 1 / scale : 1);
    const double stretch = scale < 1 ? scale : 1;
    t.width = int32_t(std::ceil(support)) * 2 + 1;
    t.first.resize(dstSize);
    t.count.resize(dstSize);
    t.weights.assign(size_t(dstSize) * t.width, 0);
    for (int32_t i = 0; i < dstSize; ++i) {
        // Pixel centres lie at half positions, so both images' edges line up. In the 1000 to 250
        // case output 0 is centred on source 1.5; its window of -6 to 9 is cut to 0 to 9, ten taps
        // instead of 16.
        const double centre = (i + 0.5) / scale - 0.5;
        int32_t lo = int32_t(std::floor(centre - support)) + 1;
        int32_t hi = int32_t(std::floor(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, srcSize - 1);
        // Keeps count within the slot, so the weights of output i cannot spill into those of i +
        // 1.
        if (hi - lo + 1 > t.width) hi = lo + t.width - 1;
        double sum = 0;
        for (int32_t s = lo; s <= hi; ++s) {
            const double d = (s - centre) * stretch;
            const double w = filter == Filter::Cubic ? cubic(d) : linear(d);
            t.weights[size_t(i) * t.width + (s - lo)] = w;
            sum += w;
        }
        // Also keeps the division below from dividing by zero.
        if (sum == 0) {  // a single nearest sample
            lo = hi = std::clamp(int32_t(std::lround(centre)), 0, srcSize - 1);
            t.weights[size_t(i) * t.width] = 1;
            sum = 1;
        }
        // Weights are scaled to sum to 1, so flat areas keep their value and windows cut off at
        // the image edge do not darken it.
        for (int32_t k = 0; k <= hi - lo; ++k) t.weights[size_t(i) * t.width + k] /= sum;
        t.first[i] = lo;
        t.count[i] = hi - lo + 1;
    }
    return t;
}

constexpr int64_t kBandedResamplePixels = 256 * 1024;  // output pixels
constexpr int64_t kResampleBands = 4;
constexpr int32_t kMinBandRows = 64;

// T must match the buffers' bitsPerSample, and maxValue is the largest value of T. The accumulator
// in filterPixel limits pixels to four channels.
template <typename T>
void resampleTyped(const ImageBuffer& src, ImageBuffer& dst, const Taps& tx, const Taps& ty, float maxValue) {
    const int32_t ch = src.channels;
    const size_t midRow = size_t(dst.width) * ch;
    std::vector<float> wx(tx.weights.begin(), tx.weights.end());
    // Horizontally filtered source rows are kept in a ring just deep enough for one
    // output row's taps: the tap windows only move down, so no row is filtered twice
    // within a band of output rows and no full-height intermediate image is needed.
    const int32_t ringRows = ty.width + 1;
    // One band of output rows [y0, y1) with a ring of its own; every output sample is
    // computed the same way whichever band it falls in.
    auto band = [&](int32_t y0, int32_t y1) {
        // The ring holds one row more than the widest tap window, so the consecutive source rows
        // of one window fall into different slots. ringSource names the row each slot holds, -1
        // for none yet.
        std::vector<float> ring(midRow * size_t(ringRows));
        std::vector<int32_t> ringSource(size_t(ringRows), -1);
        // One output pixel of a horizontally filtered row: its taps added in order.
        auto filterPixel = [&](const T* s, float* m, int32_t x) {
            float acc[4] = {0, 0, 0, 0};
            const float* w = &wx[size_t(x) * tx.width];
            const T* p = s + size_t(tx.first[x]) * ch;
            for (int32_t k = 0; k < tx.count[x]; ++k, p += ch)
                for (int32_t c = 0; c < ch; ++c) acc[c] += w[k] * float(p[c]);
            for (int32_t c = 0; c < ch; ++c) m[size_t(x) * ch + c] = acc[c];
        };
        auto filteredRow = [&](int32_t sy) -> const float* {
            const size_t slot = size_t(sy % ringRows);
            float* m = &ring[slot * midRow];
            if (ringSource[slot] == sy) return m;
            ringSource[slot] = sy;
            const T* s = reinterpret_cast<const T*>(src.row(sy));
            int32_t x = 0;
            // Three-sample pixels four at a time where the four have as many taps: twelve
            // independent sums instead of three, each still adding its taps in order.
            while (ch == 3 && x + 4 <= dst.width) {
                const int32_t n = tx.count[x];
                // The shared loop below needs one tap count for the four pixels. Counts differ
                // near the image edges: in the 1000 to 250 case they start 10, 14, 16, so pixels 0
                // and 1 go singly and groups of four start at pixel 2.
                if (tx.count[x + 1] != n || tx.count[x + 2] != n || tx.count[x + 3] != n) {
                    filterPixel(s, m, x);
                    ++x;
                    continue;
                }
                const float* w0 = &wx[size_t(x) * tx.width];
                const float* w1 = w0 + tx.width;
                const float* w2 = w1 + tx.width;
                const float* w3 = w2 + tx.width;
                const T* p0 = s + size_t(tx.first[x]) * 3;
                const T* p1 = s + size_t(tx.first[x + 1]) * 3;
                const T* p2 = s + size_t(tx.first[x + 2]) * 3;
                const T* p3 = s + size_t(tx.first[x + 3]) * 3;
                float a0 = 0, a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0, c0 = 0, c1 = 0, c2 = 0, d0 = 0, d1 = 0,
                      d2 = 0;
                for (int32_t k = 0; k < n; ++k, p0 += 3, p1 += 3, p2 += 3, p3 += 3) {
                    a0 += w0[k] * float(p0[0]);
                    a1 += w0[k] * float(p0[1]);
                    a2 += w0[k] * float(p0[2]);
                    b0 += w1[k] * float(p1[0]);
                    b1 += w1[k] * float(p1[1]);
                    b2 += w1[k] * float(p1[2]);
                    c0 += w2[k] * float(p2[0]);
                    c1 += w2[k] * float(p2[1]);
                    c2 += w2[k] * float(p2[2]);
                    d0 += w3[k] * float(p3[0]);
                    d1 += w3[k] * float(p3[1]);
                    d2 += w3[k] * float(p3[2]);
                }
                float* o = m + size_t(x) * 3;
                o[0] = a0;
                o[1] = a1;
                o[2] = a2;
                o[3] = b0;
                o[4] = b1;
                o[5] = b2;
                o[6] = c0;
                o[7] = c1;
                o[8] = c2;
                o[9] = d0;
                o[10] = d1;
                o[11] = d2;
                x += 4;
            }
            // Takes the last pixels that do not fill a group, or the whole row when there are not
            // three channels.
            for (; x < dst.width; ++x) filterPixel(s, m, x);
            return m;
        };
        std::vector<float> acc(midRow);
        for (int32_t y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const double* w = &ty.weights[size_t(y) * ty.width];
            for (int32_t k = 0; k < ty.count[y]; ++k) {
                const float wk = float(w[k]);
                // The pointer is used up before the next call, which may reuse ring slots.
                const float* m = filteredRow(ty.first[y] + k);
                for (size_t i = 0; i < midRow; ++i) acc[i] += wk * m[i];
            }
            T* d = reinterpret_cast<T*>(dst.row(y));
            // Adding 0.5 before truncating rounds to nearest. The clamp has to precede the cast,
            // since converting a float outside T's range is undefined: -3.2 becomes 0, and 260
            // becomes 255 at 8 bits.
            for (size_t i = 0; i < midRow; ++i) d[i] = T(std::clamp(acc[i] + 0.5f, 0.0f, maxValue));
        }
    };
    // A preview of a large photo is resampled on several threads, one band of rows each
    // (its source rows at the band's edges are filtered by both neighbours); small images
    // stay on the calling thread.
    const int64_t work = int64_t(dst.width) * dst.height;
    int32_t bands = 1;
    if (work >= kBandedResamplePixels)
        bands = int32_t(std::min<int64_t>({kResampleBands, int64_t(vmsys::processorCount()), dst.height / kMinBandRows}));
    // Outputs under 64 rows high yield 0 bands above, and the band limits below divide by this
    // number.
    bands = std::max(bands, 1);
    vmsys::runBands(bands, [&](int b) {
        // Each band ends where the next begins, so no row is skipped or done twice: 770 rows in 4
        // bands split at 192, 385 and 577. The product is formed in 64 bits.
        band(int32_t(int64_t(dst.height) * b / bands), int32_t(int64_t(dst.height) * (b + 1) / bands));
    });
}

}  // namespace

bool resampleImage(const ImageBuffer& src, int32_t newWidth, int32_t newHeight, Filter filter,
                   ImageBuffer& dst) {
    if (src.empty() || newWidth <= 0 || newHeight <= 0) return false;
    ImageBuffer out;
    if (!out.allocate(src.bitsPerSample, newWidth, newHeight)) return false;
    // allocate derives the channel order from the depth, but scaling leaves the order of samples
    // alone, so the source's flag is carried over.
    out.bgrOrder = src.bgrOrder;
    if (src.channels != 3) {
        const int64_t s = rowStride(newWidth, int64_t(src.pixelBytes()) * 8);
        if (s < 0 || uint64_t(s) * uint64_t(newHeight) > uint64_t(INT32_MAX)) return false;
        out.channels = src.channels;
        out.stride = int32_t(s);
        out.byteCount = uint64_t(s) * uint64_t(newHeight);
        out.pixels.assign(size_t(out.byteCount), 0);
    }
    const Taps tx = makeTaps(src.width, newWidth, filter);
    const Taps ty = makeTaps(src.height, newHeight, filter);
    if (src.bitsPerSample == 8)
        resampleTyped<uint8_t>(src, out, tx, ty, 255.0f);
    else
        resampleTyped<uint16_t>(src, out, tx, ty, 65535.0f);
    dst = std::move(out);
    return true;
}

}  // namespace vmplat::imageio
