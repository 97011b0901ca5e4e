// Image routines of the face slot unit.
#include "locator/slot_routines.h"

#include <cstring>

#include "retouchkit/kit_base.h"

namespace vmrk {

// Pixel routines on caller-owned buffers: halving, gradient orientation features and two
// neighbourhood filters. The gradient map must be filled first, because the feature score reads
// its magnitudes and bins with the same side N. The other routines stand alone, and null buffers
// make a routine return without work.
void halveRegion(const uint8_t* src, int32_t width, int32_t height, int32_t srcStride, uint8_t* dst,
                 int32_t dstStride) {
    if (!src || !dst) return;
    // An odd last row or column is dropped: width 5 gives 2 output pixels.
    const int32_t w = width / 2, h = height / 2;
    // Row r is written after rows 2r and 2r + 1 were read, so halving in place is safe.
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* a = src + int64_t(2 * r) * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* o = dst + int64_t(r) * dstStride;
        for (int32_t c = 0; c < w; ++c)
            o[c] = uint8_t((a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1]) >> 2);
    }
}

// Maps a gradient to one of nine bins by its tangent, so opposite directions share a bin: (3, 3)
// and (-3, -3) both give 8192 and bin 6.
uint8_t orientationBin(int32_t gx, int32_t gy) {
    // A vertical gradient has no finite tangent and goes to an end bin; a zero gradient lands in
    // 8.
    if (gx == 0) return gy >= 0 ? 8 : 0;
    const int32_t t = (gy * 8192) / gx;
    // Tangents of -70, -50, -30, -10, 10, 30, 50 and 70 degrees in 1/8192.
    static const int32_t bounds[8] = {-22506, -9762, -4729, -1443, 1445, 4731, 9764, 22508};
    uint8_t bin = 0;
    while (bin < 8 && t >= bounds[bin]) ++bin;
    return bin;
}

void gradientOrientationMap(const uint8_t* p, int32_t N, int16_t* gx, int16_t* gy, int16_t* m, uint8_t* bins) {
    if (!p || !gx || !gy || !m || !bins || N < 1) return;
    for (int32_t r = 0; r < N; ++r) {
        for (int32_t c = 0; c < N; ++c) {
            // Neighbours beyond the patch count as 0, so border pixels get gradients even on a
            // flat patch.
            const int32_t right = c + 1 < N ? p[r * N + c + 1] : 0;
            const int32_t left = c > 0 ? p[r * N + c - 1] : 0;
            const int32_t below = r + 1 < N ? p[(r + 1) * N + c] : 0;
            const int32_t above = r > 0 ? p[(r - 1) * N + c] : 0;
            const int32_t x = right - left, y = below - above;
            const int32_t ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
            const int32_t i = r * N + c;
            gx[i] = int16_t(x);
            gy[i] = int16_t(y);
            // Larger part plus half the smaller, rounded down, in place of a square root: x = 30
            // and y = -7 give 37 - 4 = 33.
            m[i] = int16_t(ax + ay - (((ax < ay ? ax : ay) + 1) >> 1));
            bins[i] = orientationBin(x, y);
        }
    }
}

// Adds up, per feature, the share of a cell's magnitude that falls in the feature's bin. A total
// of 400 with 100 in the bin gives 16384; weight 8 then adds 4096, and the bonus joins when the
// share exceeds the threshold.
int32_t orientationFeatureScore(const int16_t* m, const uint8_t* bins, int32_t N, const OrientationFeature* table,
                                int32_t count) {
    if (!m || !bins || !table) return 0;
    int32_t sum = 0;
    for (int32_t k = 0; k < count; ++k) {
        const OrientationFeature& f = table[k];
        int64_t total = 0, same = 0;
        for (int32_t r = 0; r < f.height; ++r) {
            const int32_t row = f.index + r * N;
            for (int32_t c = 0; c < f.width; ++c) {
                // Magnitudes are unsigned 16-bit values.
                const int64_t v = uint16_t(m[row + c]);
                total += v;
                if (bins[row + c] == f.bin) same += v;
            }
        }
        // A 400-element cell holds up to about 2^17 of magnitude, so the fraction is formed in
        // 64 bits; it lies in 0..65536.
        const int32_t frac = total ? int32_t((same * 65536) / total) : 0;
        if (frac > int32_t(f.threshold)) sum = wrapAdd(sum, f.bonus);
        sum = wrapAdd(sum, int32_t((int64_t(frac) * f.weight) >> 5));
    }
    return sum;
}

// Replaces a pixel more than 65 above the mean of a surrounding frame by that mean. It works in
// place, so later pixels see earlier replacements.
void flattenBrightSpots(uint8_t* buf, int32_t a, int32_t width, int32_t height) {
    if (!buf || a < 0) return;
    // For a = 11 the window runs from -6 to 5 and the excluded core from -3 to 2, leaving 144 - 36
    // = 108 pixels in the mean.
    const int32_t h = (a + 1) / 2, e = a / 2, q1 = (a + 1) / 4, q2 = a / 4;
    for (int32_t i = h; i < height - e; ++i) {
        for (int32_t j = h; j < width - e; ++j) {
            int32_t sum = 0, count = 0;
            for (int32_t di = -h; di <= e; ++di) {
                const bool rowOut = di < -q1 || di > q2;
                const uint8_t* row = buf + int64_t(i + di) * width;
                for (int32_t dj = -h; dj <= e; ++dj) {
                    if (rowOut || dj < -q1 || dj > q2) {
                        sum += row[j + dj];
                        ++count;
                    }
                }
            }
            // For a = 0 the core covers the whole window and nothing is left to average.
            if (count == 0) continue;
            const int32_t mean = sum / count;
            uint8_t& p = buf[int64_t(i) * width + j];
            if (int32_t(p) - mean > 65) p = uint8_t(mean);
        }
    }
}

void ringMeanFilter(const uint8_t* src, uint8_t* dst, int32_t a, int32_t width, int32_t height) {
    if (!src || !dst || a < 0 || width < 1 || height < 1) return;
    // Pixels too near the edge for a full ring keep 255, so a search for the darkest spot passes
    // over them. The fill comes before src is read, so the buffers must not overlap.
    std::memset(dst, 255, size_t(width) * size_t(height));
    // An even size acts like the next odd one: 4 and 5 both give side 5 and 24 ring pixels.
    const int32_t s = a / 2, side = 2 * s + 1;
    const int32_t n = side * side - 1;
    for (int32_t i = s; i < height - s; ++i) {
        for (int32_t j = s; j < width - s; ++j) {
            int32_t sum = 0;
            for (int32_t di = -s; di <= s; ++di)
                for (int32_t dj = -s; dj <= s; ++dj)
                    if (di != 0 || dj != 0) sum += src[int64_t(i + di) * width + j + dj];
            dst[int64_t(i) * width + j] = uint8_t(n > 0 ? sum / n : sum);
        }
    }
}

}  // namespace vmrk
