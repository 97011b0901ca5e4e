/*
 * Smooths 16-bit planes in place with a recursive exponential filter and resamples 16-bit maps to
 * the size of an image region. The filter runs forward and backward along every row, then along
 * every column, using a weight table from BuildL1NormWeights that keeps each result a weighted
 * average; large planes are split into bands for worker threads. Resampling is bilinear and has
 * two paths: a fixed-point one, where DetailRowResampler is initialised once and then asked for
 * rows, caching the two map rows it last interpolated, and a float one that computes each sample
 * on its own. The float interpolation also serves lookups in float grids.
 */
#include "core/l1norm_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <memory>

#include "core/pixel_kernels.h"

namespace vmr {
namespace {

// Truncates the decay to 15 fractional bits, so 0.5 becomes 16384. The factor must not be
// negative, because it passes through an unsigned type.
int64_t DecayQ15(float a) {
    return static_cast<int64_t>(static_cast<uint32_t>(static_cast<double>(a) * 32768.0));
}

// One line of `n` samples `step` apart: forward then backward recursion.
inline void FilterLine(int16_t* x, int32_t n, int64_t step, const uint16_t* S, int64_t A) {
    // A single sample is its own average and stays as it is.
    if (n < 2) return;
    int64_t acc = x[0];
    for (int32_t k = 1; k < n; ++k) {
        // The accumulator keeps the unnormalised decayed sum, and only the stored sample is scaled
        // by S[k]. With a = 0.5 and samples 100, 400 it becomes 50 + 400 = 450, and 450 * 21845 >>
        // 15 stores 299, the truncated value of 450 / 1.5.
        acc = ((acc * A) >> 15) + x[k * step];
        x[k * step] = static_cast<int16_t>((acc * S[k]) >> 15);
    }
    // The backward run starts from the forward result, so the last sample keeps its forward value.
    acc = x[(n - 1) * step];
    for (int32_t k = n - 2; k >= 0; --k) {
        acc = ((acc * A) >> 15) + x[k * step];
        // The weight index counts the samples already behind this one in the backward direction, n
        // - 1 - k, so the same table serves both directions.
        x[k * step] = static_cast<int16_t>((acc * S[n - 1 - k]) >> 15);
    }
}

// Four adjacent columns at once; each lane is exactly the scalar recursion.
inline void FilterColumns4(int16_t* x, int32_t n, int64_t step, const uint16_t* S, int64_t A) {
    if (n < 2) return;
    // Advancing four columns together reads neighbouring samples of each row, instead of striding
    // down the plane once per column.
    int64_t acc[4];
    for (int l = 0; l < 4; ++l) acc[l] = x[l];
    for (int32_t k = 1; k < n; ++k) {
        int16_t* row = x + k * step;
        for (int l = 0; l < 4; ++l) {
            acc[l] = ((acc[l] * A) >> 15) + row[l];
            row[l] = static_cast<int16_t>((acc[l] * S[k]) >> 15);
        }
    }
    const int16_t* last = x + (n - 1) * step;
    for (int l = 0; l < 4; ++l) acc[l] = last[l];
    for (int32_t k = n - 2; k >= 0; --k) {
        int16_t* row = x + k * step;
        for (int l = 0; l < 4; ++l) {
            acc[l] = ((acc[l] * A) >> 15) + row[l];
            row[l] = static_cast<int16_t>((acc[l] * S[n - 1 - k]) >> 15);
        }
    }
}

}  // namespace

// Entry k is the reciprocal of 1 + a + ... + a^k in 15-bit fixed point: a = 0.5 gives 32768,
// 21845, 18724. The entries do not depend on n, so one table long enough for the longer side of a
// plane serves both passes. The first entry, 32768, needs the unsigned 16-bit type.
void BuildL1NormWeights(uint16_t* weights, int32_t n, float a) {
    float sum = 0.0f;
    float power = 1.0f;
    for (int32_t k = 0; k < n; ++k) {
        if (k > 0) power = a * power;
        sum = sum + power;
        const float v = 1.0f / sum;
        weights[k] = static_cast<uint16_t>(static_cast<int32_t>(32768.0 * static_cast<double>(v)));
    }
}

void L1NormHorizontalPass16(int16_t* plane, int32_t lineLength, int32_t rows, const uint16_t* weights,
                            float a, int32_t firstRow, int32_t rowStep) {
    // The weights must cover lineLength entries. Rows are independent of each other, so separate
    // row ranges can be filtered at the same time.
    const int64_t A = DecayQ15(a);
    for (int32_t r = 0; r < rows; ++r)
        FilterLine(plane + static_cast<int64_t>(firstRow + r) * rowStep, lineLength, 1, weights, A);
}

void L1NormVerticalPass16(int16_t* plane, int32_t columns, int32_t rows, const uint16_t* weights, float a,
                          int32_t firstColumn, int32_t rowStep) {
    if (rows < 2) return;
    const int64_t A = DecayQ15(a);
    int16_t* base = plane + firstColumn;
    // When columns is not a multiple of 4 the limit stops the groups before they can pass the last
    // column. For 10 columns the limit is 6, groups start at 0 and 4, and columns 8 and 9 go to
    // the scalar loop; below 4 columns the limit is negative and all are scalar.
    const int32_t groupLimit = (columns % 4 == 0) ? columns : columns - 4;
    int32_t c = 0;
    for (; c < groupLimit; c += 4) FilterColumns4(base + c, rows, rowStep, weights, A);
    for (; c < columns; ++c) FilterLine(base + c, rows, rowStep, weights, A);
}

bool L1NormHTask::run() {
    L1NormHorizontalPass16(plane_, lineLength_, lines_, weights_, a_, firstLine_, rowStep_);
    return true;
}

bool L1NormVTask::run() {
    // Here lineLength_ is passed as the number of columns in the band and lines_ as the number of
    // rows, the reverse of what the names suggest.
    L1NormVerticalPass16(plane_, lineLength_, lines_, weights_, a_, firstLine_, rowStep_);
    return true;
}

std::vector<Band> L1NormBands(int32_t extent, int32_t threads) {
    std::vector<Band> bands;
    // The bands are contiguous and do not overlap, and the last takes the remainder: 1003 over 4
    // threads gives three bands of 250 and one of 253 starting at 750. The thread count must be
    // positive.
    const int32_t b = extent / threads;
    for (int32_t i = 0; i < threads; ++i)
        bands.push_back({i * b, i == threads - 1 ? extent - b * (threads - 1) : b});
    return bands;
}

int32_t L1NormThreadCount(int32_t width, int32_t height) {
    const int32_t t = BandThreadCount(4);
    // A plane with either side below 256 is filtered on the calling thread.
    return (t == 1 || height < 256 || width < 256) ? 1 : t;
}

void L1NormFilter(int16_t* plane, int32_t width, int32_t height, const uint16_t* weights, float a) {
    if (!plane || width <= 0 || height <= 0) return;
    const int32_t t = L1NormThreadCount(width, height);
    if (t == 1) {
        L1NormHorizontalPass16(plane, width, height, weights, a, 0, width);
        L1NormVerticalPass16(plane, width, height, weights, a, 0, width);
        return;
    }
    // The vertical pass reads samples from every row, so all horizontal bands must be finished
    // before it starts.
    for (int pass = 0; pass < 2; ++pass) {
        const bool horizontal = pass == 0;
        std::vector<std::unique_ptr<WorkerThread>> workers;
        std::vector<std::unique_ptr<L1NormTask>> tasks;
        // Rows are shared out in the first pass and columns in the second. Each recursion
        // therefore stays inside one band, and the result does not depend on the number of
        // threads.
        for (const Band& band : L1NormBands(horizontal ? height : width, t)) {
            std::unique_ptr<L1NormTask> task;
            if (horizontal)
                task = std::make_unique<L1NormHTask>(plane, weights, width, band.count, width, a, band.first);
            else
                task =
                    std::make_unique<L1NormVTask>(plane, weights, band.count, height, width, a, band.first);
            workers.push_back(std::make_unique<WorkerThread>());
            // The worker gets a plain pointer while the tasks vector keeps ownership, so a task
            // may be destroyed only after its worker has been waited for.
            workers.back()->attach(task.get());
            tasks.push_back(std::move(task));
        }
        // A worker whose thread did not start runs its band here, in waitForTask.
        for (size_t i = 0; i < workers.size(); ++i) {
            workers[i]->waitForTask();
            tasks[i].reset();
        }
        workers.clear();
    }
}

namespace {

// The interpolation along a map row on eight columns at a time: one 32-bit gather reads
// the pair of samples at pair[j] and pair[j] + 1 (both inside the row), the right one
// is always the upper half, the left one the lower half unless the column is the row's
// last. Integer arithmetic, exactly the scalar loop's.
__attribute__((target("avx2"))) int32_t HorizontalAvx2(const int16_t* row, const int32_t* x,
                                                       const int32_t* pair, const int32_t* fx, int16_t* out,
                                                       int32_t w) {
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i full = _mm256_set1_epi32(65536);
    int32_t j = 0;
    // Only whole groups of eight are handled; the returned count tells the caller where its scalar
    // loop must continue.
    for (; j + 8 <= w; j += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pair + j));
        const __m256i xs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fx + j));
        const __m256i v =
            _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(row), p, all, 2);
        // Shifting up and arithmetically back down sign-extends the lower sample of the pair.
        const __m256i low = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
        const __m256i high = _mm256_srai_epi32(v, 16);
        // In the last column the pair starts one sample early: in a map 100 wide, x = 99 has pair
        // 98. The comparison then fails, and left and right both become sample 99.
        const __m256i left = _mm256_blendv_epi8(high, low, _mm256_cmpeq_epi32(xs, p));
        const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(left, _mm256_sub_epi32(full, f)),
                                             _mm256_mullo_epi32(high, f));
        const __m256i r = _mm256_srai_epi32(sum, 16);
        // The blend lies between two 16-bit samples, so the saturating pack never clips.
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), packed);
    }
    return j;
}

}  // namespace

bool DetailRowResampler::init(const int16_t* map, int32_t w, int32_t h, float scale, int32_t x0, int32_t y0,
                              int32_t mapW, int32_t mapH, bool floatPath, int32_t* columns, int16_t* cache) {
    map_ = map;
    w_ = w;
    h_ = h;
    mapW_ = mapW;
    mapH_ = mapH;
    scale_ = scale;
    x0_ = x0;
    y0_ = y0;
    // Row -1 marks an empty slot, so nothing cached for an earlier map can be taken for a row of
    // this one.
    cached_[0] = cached_[1] = -1;
    // An empty region or map is not an error: init returns true and row then writes nothing. False
    // is returned only when the fixed-point path lacks its buffers.
    usable_ = w > 0 && h > 0 && mapW > 0 && mapH > 0;
    if (!usable_) return true;
    floatPath_ = floatPath;
    if (floatPath_) return true;
    if (!columns || !cache) return false;
    const double sx = x0 / static_cast<double>(scale);
    const double sy = y0 / static_cast<double>(scale);
    // Start and end are cut to whole map samples before they become 16.16 fixed point, so x0 = 10
    // at scale 4 starts at sample 2, not 2.5.
    const int64_t startX = static_cast<int64_t>(sx) * 65536;
    startY_ = static_cast<int64_t>(sy) * 65536;
    const int64_t endX = std::min<int64_t>(static_cast<int64_t>(mapW) * 65536,
                                           static_cast<int64_t>(static_cast<float>(w + x0) / scale) * 65536);
    const int64_t endY = std::min<int64_t>(static_cast<int64_t>(mapH) * 65536,
                                           static_cast<int64_t>(static_cast<float>(h + y0) / scale) * 65536);
    // The step spreads the map span evenly over the region's width. With x0 = 0, w = 100 and scale
    // 4 on a map at least 25 wide, the end is 25 * 65536 and the step 16384, a quarter of a
    // sample.
    const int64_t stepX = static_cast<int64_t>(static_cast<float>(endX - startX) / static_cast<float>(w));
    stepY_ = static_cast<int64_t>(static_cast<float>(endY - startY_) / static_cast<float>(h));
    // Every row samples the same columns: their positions and weights are kept.
    x_ = columns;
    // The columns buffer holds four arrays of w entries: left position, right neighbour, fraction
    // and gather position.
    x1_ = columns + w;
    fx_ = columns + 2 * static_cast<int64_t>(w);
    pair_ = columns + 3 * static_cast<int64_t>(w);
    int64_t X = startX;
    for (int32_t j = 0; j < w; ++j, X += stepX) {
        // Positions are kept inside the map: a region reaching past the analysed image
        // repeats the map's last row or column rather than reading past it.
        const int32_t x = static_cast<int32_t>(std::clamp<int64_t>(X >> 16, 0, mapW - 1));
        x_[j] = x;
        x1_[j] = x == mapW - 1 ? x : x + 1;
        fx_[j] = static_cast<int32_t>(X & 0xFFFF);
        // The gather reads two samples, so its start is held one short of the last column. A map
        // one column wide would give -1 here, which is why horizontal skips the AVX2 loop for it.
        pair_[j] = std::min(x, mapW - 2);
    }
    rows_[0] = cache;
    rows_[1] = cache + w;
    return true;
}

// The map row y interpolated along the kept columns. Each weighted pair sums to at most
// 32768 * 65536 in magnitude, so 32-bit arithmetic holds it.
const int16_t* DetailRowResampler::horizontal(int32_t y, int32_t keep) {
    // A returned row stays intact until a later call reuses its slot, so row names its top row as
    // the one to keep when it fetches the bottom. With rows 5 and 6 cached and 6 and 7 wanted, 6
    // is found and 7 replaces 5.
    for (int k = 0; k < 2; ++k)
        if (cached_[k] == y) return rows_[k];
    // The row still in use stays; otherwise the upper one gives way (rows mostly come
    // top to bottom).
    const int k = cached_[0] == keep ? 1 : cached_[1] == keep ? 0 : cached_[0] < cached_[1] ? 0 : 1;
    int16_t* out = rows_[k];
    const int16_t* row = map_ + static_cast<int64_t>(y) * mapW_;
    int32_t j = mapW_ >= 2 && ActivePixelKernelLevel() == kKernelAvx2
                    ? HorizontalAvx2(row, x_, pair_, fx_, out, w_)
                    : 0;
    for (; j < w_; ++j) {
        const int32_t fx = fx_[j];
        out[j] = static_cast<int16_t>((row[x_[j]] * (65536 - fx) + row[x1_[j]] * fx) >> 16);
    }
    cached_[k] = y;
    return out;
}

void DetailRowResampler::row(int32_t i, int16_t* out) {
    if (!usable_) return;
    if (floatPath_) {
        ResampleMapFloatRow(map_, out, w_, scale_, x0_, y0_ + i, mapW_, mapH_);
        return;
    }
    // The position comes from i directly rather than from a running sum, so rows may be asked for
    // in any order. With a start of 0 and a step of 16384, row 5 lies at 81920: map row 1 with
    // fraction 16384, three quarters of row 1 and one quarter of row 2.
    const int64_t Y = startY_ + static_cast<int64_t>(i) * stepY_;
    const int32_t y = static_cast<int32_t>(std::clamp<int64_t>(Y >> 16, 0, mapH_ - 1));
    const int32_t y1 = y == mapH_ - 1 ? y : y + 1;
    const int32_t fy = static_cast<int32_t>(Y & 0xFFFF);
    const int16_t* top = horizontal(y, -1);
    // On the last map row both inputs are the same row, so the fraction has no effect.
    const int16_t* bottom = y1 == y ? top : horizontal(y1, y);
    VerticalBlendRow(top, bottom, fy, out, w_);
}

namespace {

// Compiled for the baseline and for AVX2: integer arithmetic, the same in both.
__attribute__((always_inline)) inline void VerticalBlendBody(const int16_t* top, const int16_t* bottom,
                                                             int32_t fy, int16_t* out, int32_t w) {
    for (int32_t j = 0; j < w; ++j)
        out[j] = static_cast<int16_t>((bottom[j] * fy + top[j] * (65536 - fy)) >> 16);
}

// The shared body is force-inlined so that it is compiled with this function's AVX2 target.
__attribute__((target("avx2"))) void VerticalBlendAvx2(const int16_t* top, const int16_t* bottom, int32_t fy,
                                                       int16_t* out, int32_t w) {
    VerticalBlendBody(top, bottom, fy, out, w);
}

}  // namespace

void VerticalBlendRow(const int16_t* top, const int16_t* bottom, int32_t fy, int16_t* out, int32_t w) {
    if (ActivePixelKernelLevel() == kKernelAvx2)
        VerticalBlendAvx2(top, bottom, fy, out, w);
    else
        VerticalBlendBody(top, bottom, fy, out, w);
}

void ResampleMapFixed(const int16_t* map, int16_t* out, int32_t w, int32_t h, float scale, int32_t x0,
                      int32_t y0, int32_t mapW, int32_t mapH) {
    if (w <= 0 || h <= 0 || mapW <= 0 || mapH <= 0) return;
    std::vector<int32_t> columns(static_cast<size_t>(w) * 4);
    std::vector<int16_t> cache(static_cast<size_t>(w) * 2);
    DetailRowResampler r;
    // The result can be ignored: the sizes were checked above and both buffers exist, so init
    // cannot return false.
    r.init(map, w, h, scale, x0, y0, mapW, mapH, false, columns.data(), cache.data());
    for (int32_t i = 0; i < h; ++i) r.row(i, out + static_cast<int64_t>(i) * w);
}

namespace {
template <typename T>
float Bilinear(const T* grid, int32_t gridW, int32_t gridH, float u, float v) {
    // For u = 2.25 the columns are 2 and 3 with weight 0.25. Past the right or bottom edge both
    // positions clamp to the same sample, and the tests below skip the blend, which would divide
    // by zero.
    const int32_t tu = static_cast<int32_t>(u);
    const int32_t tv = static_cast<int32_t>(v);
    const int32_t x = std::clamp(tu, 0, gridW - 1);
    const int32_t x1 = std::clamp(tu + 1, 0, gridW - 1);
    const int32_t y = std::clamp(tv, 0, gridH - 1);
    const int32_t y1 = std::clamp(tv + 1, 0, gridH - 1);
    auto at = [&](int32_t yy, int32_t xx) {
        return static_cast<float>(grid[static_cast<int64_t>(yy) * gridW + xx]);
    };
    float top = at(y, x);
    float bottom = at(y1, x);
    if (x1 != x) {
        const float wx = (u - static_cast<float>(x)) / static_cast<float>(x1 - x);
        top = top + (at(y, x1) - top) * wx;
        bottom = bottom + (at(y1, x1) - bottom) * wx;
    }
    if (y1 == y) return top;
    const float wy = (v - static_cast<float>(y)) / static_cast<float>(y1 - y);
    return top + (bottom - top) * wy;
}
}  // namespace

void ResampleMapFloatRow(const int16_t* map, int16_t* out, int32_t w, float scale, int32_t x0, int32_t y,
                         int32_t mapW, int32_t mapH) {
    const float v = static_cast<float>(y) / scale;
    for (int32_t j = 0; j < w; ++j) {
        const float u = static_cast<float>(x0 + j) / scale;
        // The cast truncates towards zero, while the fixed-point path's shift rounds down: -2.5
        // becomes -2 here and -3 there.
        out[j] = static_cast<int16_t>(Bilinear(map, mapW, mapH, u, v));
    }
}

void ResampleMapFloat(const int16_t* map, int16_t* out, int32_t w, int32_t h, float scale, int32_t x0,
                      int32_t y0, int32_t mapW, int32_t mapH) {
    if (w <= 0 || h <= 0 || mapW <= 0 || mapH <= 0) return;
    // Each row is placed by its absolute position y0 + i, so a sample's value does not depend on
    // the size of the region asked for.
    for (int32_t i = 0; i < h; ++i)
        ResampleMapFloatRow(map, out + static_cast<int64_t>(i) * w, w, scale, x0, y0 + i, mapW, mapH);
}

float InterpolateGrid(const float* grid, float s, int32_t gridW, int32_t gridH, int32_t px, int32_t py) {
    if (gridW <= 0 || gridH <= 0) return 0.0f;
    // Pixel positions become grid positions by dividing by the cell size s, which must not be
    // zero: px = 20 with s = 8 gives 2.5, halfway between grid columns 2 and 3.
    return Bilinear(grid, gridW, gridH, static_cast<float>(px) / s, static_cast<float>(py) / s);
}

}  // namespace vmr
