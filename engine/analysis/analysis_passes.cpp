// The float detail map of the one-pass test pipelines, and the smoothing and histogram
// routines the analysis shares with them.
#include "analysis_passes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "analysis_util.h"
#include "core/engine_memory.h"

namespace vmr {
namespace {

template <typename Sample>
struct PassDepth;
template <>
struct PassDepth<uint8_t> {
    static constexpr int32_t kCompressAbove = 255;  // a gained value above this is compressed
    static constexpr int32_t kTop = 255;            // highest level after the gains
    static constexpr float kFullScale = 255.0f;
    static constexpr float kDetailFloor = 8.0f;
    static constexpr int32_t kBound = 1275;  // detail histogram: bins for -kBound .. kBound
    static constexpr int32_t kLowOffset = 1275;
    static constexpr int32_t kHighOffset = 1277;
};
template <>
struct PassDepth<uint16_t> {
    static constexpr int32_t kCompressAbove = 65535;
    static constexpr int32_t kTop = 65280;
    static constexpr float kFullScale = 65280.0f;
    static constexpr float kDetailFloor = 2048.0f;
    static constexpr int32_t kBound = 326400;
    static constexpr int32_t kLowOffset = 326400;
    static constexpr int32_t kHighOffset = 326402;
};

// One recursive pass along a line of n values spaced `step` apart: forward, then
// backward over the forward result. Both recurrences consume a value before its slot is
// overwritten, so the line is smoothed in place.
void SmoothLine(float* line, int32_t n, int64_t step, const float* N, float l) {
    float a = l * line[0];
    for (int32_t i = 0; i + 1 < n; ++i) {
        line[i * step] = N[i] * a;
        a = (a + line[(i + 1) * step]) * l;
    }
    line[(n - 1) * step] = N[n - 1] * a;
    a = l * line[(n - 1) * step];
    for (int32_t k = 0; k + 1 < n; ++k) {
        line[(n - 1 - k) * step] = N[k] * a;
        a = (a + line[(n - 2 - k) * step]) * l;
    }
    line[0] = N[n - 1] * a;
}

template <typename Sample>
int32_t AnalysePass(const WorkImage* work, VMRCOREPROFILE* profile, float s) {
    using D = PassDepth<Sample>;
    const int32_t width = work->width, height = work->height;
    const int64_t pixels = int64_t{width} * height;
    const int32_t longer = width > height ? width : height;
    constexpr int32_t bins = 2 * D::kBound + 1;

    ScopedWorkBuffers buffers;
    float* L = buffers.alloc<float>(pixels);
    float* N = buffers.alloc<float>(longer);
    int32_t* histogram = buffers.alloc<int32_t>(bins);
    float* S = buffers.alloc<float>(pixels);
    float* A = buffers.alloc<float>(pixels);
    if (!L || !N || !histogram || !S || !A) return 0;
    if (pixels * 4 > INT32_MAX) return 0;
    auto* map = static_cast<float*>(AllocEngineBuffer(static_cast<int32_t>(pixels * 4)));
    if (!map) return 0;

    // 1. Luminance: black offset, tint variant 1, then the levels of set 2 against set 0.
    const int32_t offset = profile->iBlackOffset;
    const int32_t black =
        TruncToInt(static_cast<float>(profile->iBlackLevel[2][2] - profile->iBlackLevel[0][2]) * s +
                   static_cast<float>(profile->iBlackLevel[0][2]));
    const int32_t white =
        TruncToInt(static_cast<float>(profile->iWhiteLevel[2] - profile->iWhiteLevel[0]) * s +
                   static_cast<float>(profile->iWhiteLevel[0]));
    // A degenerate range (white at or below black) must not divide by zero or flip the
    // image: it leaves the levels unstretched.
    const int32_t gain =
        white > black ? TruncToInt(D::kFullScale / static_cast<float>(white - black) * 1000.0f) : 1000;
    const bool tinted = profile->bAbnormalTint[1] != 0;
    int32_t k[3] = {1000, 1000, 1000};
    if (tinted) {
        float g[3];
        for (int c = 0; c < 3; ++c) g[c] = (profile->fTintGain[1][c] - 1.0f) * s + 1.0f;
        const float m = (Min3(g[0], g[1], g[2]) + Max3(g[0], g[1], g[2])) / 2.0f;
        for (int c = 0; c < 3; ++c) k[c] = TruncToInt(g[c] / m * 1000.0f);
    }
    // The level of a value (64-bit: 16-bit levels times a steep gain pass 2^31). It never
    // falls as the value rises, so a pixel's luminance is the level of its largest value.
    auto levelOf = [&](int64_t value) {
        int64_t level = (value - black) * gain / 1000;
        if (level < 0) level = 0;
        if (level > D::kTop) level = D::kTop;
        return static_cast<float>(level);
    };
    constexpr int32_t kSampleValues = sizeof(Sample) == 1 ? 256 : 65536;
    float* untintedLevel = buffers.alloc<float>(kSampleValues);
    if (!untintedLevel) return 0;
    for (int32_t v = 0; v < kSampleValues; ++v) untintedLevel[v] = levelOf(int64_t{v} - offset);
    for (int32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const Sample*>(work->pixels + int64_t{y} * work->rowStride);
        float* out = L + int64_t{y} * width;
        for (int32_t x = 0; x < width; ++x) {
            // Stored blue, green, red.
            const int32_t R = row[3 * x + 2], G = row[3 * x + 1], B = row[3 * x];
            if (!tinted) {
                out[x] = untintedLevel[Max3(R, G, B)];
                continue;
            }
            int64_t v[3] = {(int64_t{R} - offset) * k[0] / 1000, (int64_t{G} - offset) * k[1] / 1000,
                            (int64_t{B} - offset) * k[2] / 1000};
            const int64_t largest = Max3(v[0], v[1], v[2]);
            if (largest > D::kCompressAbove) {
                const int64_t smallest = Min3(v[0], v[1], v[2]);
                const float e = static_cast<float>(largest + smallest) * 0.5f;
                const int32_t d = TruncToInt(static_cast<float>(largest) - e);
                const float f =
                    d > 0 ? static_cast<float>(D::kCompressAbove - TruncToInt(e)) / static_cast<float>(d)
                          : 0.0f;
                for (int64_t& x0 : v) x0 = TruncToInt((static_cast<float>(x0) - e) * f + e);
            }
            int64_t top = Max3(v[0], v[1], v[2]);
            if (top > D::kTop) top = D::kTop;
            out[x] = levelOf(top);
        }
    }

    // 2. Smoothing coefficient from a radius of a fifth of the longer side.
    const int32_t radius = longer * 20 / 100;
    const float l = radius > 0 ? std::exp(-1.0f / (static_cast<float>(radius) * 0.5f)) : 0.0f;
    BuildSmoothingNormaliser(l, longer, N);

    // 3-4. Signed detail against the smoothed luminance, scaled by the local deviation.
    std::memcpy(S, L, sizeof(float) * static_cast<size_t>(pixels));
    SmoothRows(S, width, height, N, l);
    for (int64_t i = 0; i < pixels; ++i) {
        const float c = L[i] - S[i];
        L[i] = c;  // L now holds C
        A[i] = std::fabs(c);
    }
    SmoothRows(A, width, height, N, l);
    for (int64_t i = 0; i < pixels; ++i) {
        const float deviation = A[i] < D::kDetailFloor ? D::kDetailFloor : A[i];
        map[i] = deviation * L[i] / D::kFullScale;
    }

    // 5-6. The 1 % and 99 % points of the detail values.
    std::memset(histogram, 0, sizeof(int32_t) * bins);
    for (int64_t i = 0; i < pixels; ++i) {
        const float v = map[i];
        int32_t bin;
        if (v <= static_cast<float>(-D::kBound))
            bin = 0;
        else if (v >= static_cast<float>(D::kBound))
            bin = bins - 1;
        else
            bin = static_cast<int32_t>(v) + D::kBound - 1;
        ++histogram[bin];
    }
    const int64_t t = pixels / 100;
    int32_t low = 0, high = 0;
    int64_t run = 0;
    for (int32_t i = 0; i < bins; ++i) {
        run += histogram[i];
        if (run > t) {
            low = i;
            break;
        }
    }
    run = 0;
    for (int32_t j = bins - 1; j >= 0; --j) {
        run += histogram[j];
        if (run > t) {
            high = j;
            break;
        }
    }

    // 7.
    profile->pDetailMap = map;
    profile->iDetailLow = low - D::kLowOffset;
    profile->iDetailHigh = high - D::kHighOffset;
    profile->bDetailMapValid = 1;
    return 1;
}

}  // namespace

void BuildSmoothingNormaliser(float l, int32_t n, float* N) {
    float sum = 0.0f;
    float power = 1.0f;
    for (int32_t k = 0; k < n; ++k) {
        sum += power;
        N[k] = 1.0f / sum;
        power *= l;
    }
}

void SmoothRows(float* image, int32_t width, int32_t height, const float* N, float l) {
    if (width > 1)
        for (int32_t r = 0; r < height; ++r) SmoothLine(image + int64_t{r} * width, width, 1, N, l);
    if (height <= 1) return;
    // The columns all at once, a row at a time, with one accumulator per column: the same
    // operations per value as SmoothLine down each column, without its strided reads.
    float* a = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(width)));
    if (!a) {
        for (int32_t c = 0; c < width; ++c) SmoothLine(image + c, height, width, N, l);
        return;
    }
    auto row = [&](int32_t r) { return image + int64_t{r} * width; };
    for (int32_t c = 0; c < width; ++c) a[c] = l * row(0)[c];
    for (int32_t i = 0; i + 1 < height; ++i) {
        float* current = row(i);
        const float* next = row(i + 1);
        for (int32_t c = 0; c < width; ++c) {
            current[c] = N[i] * a[c];
            a[c] = (a[c] + next[c]) * l;
        }
    }
    float* last = row(height - 1);
    for (int32_t c = 0; c < width; ++c) {
        last[c] = N[height - 1] * a[c];
        a[c] = l * last[c];
    }
    for (int32_t k = 0; k + 1 < height; ++k) {
        float* current = row(height - 1 - k);
        const float* above = row(height - 2 - k);
        for (int32_t c = 0; c < width; ++c) {
            current[c] = N[k] * a[c];
            a[c] = (a[c] + above[c]) * l;
        }
    }
    float* first = row(0);
    for (int32_t c = 0; c < width; ++c) first[c] = N[height - 1] * a[c];
    std::free(a);
}

float HistogramMean(const int32_t* histogram, int32_t count) {
    uint32_t total = 0;
    double weighted = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        total += static_cast<uint32_t>(histogram[i]);
        weighted += static_cast<double>(i + 1) * histogram[i];
    }
    if (total == 0) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(weighted / static_cast<double>(total));
}

int32_t AnalysePass8(const PlaneImage& /*planes*/, const WorkImage* work, VMRCOREPROFILE* profile, float s) {
    return AnalysePass<uint8_t>(work, profile, s);
}

int32_t AnalysePass16(const PlaneImage& /*planes*/, const WorkImage* work, VMRCOREPROFILE* profile, float s) {
    return AnalysePass<uint16_t>(work, profile, s);
}

}  // namespace vmr
