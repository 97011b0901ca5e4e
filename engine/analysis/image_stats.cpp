// Level tables and automatic strength of the five statistics sets.
#include <cmath>
#include <cstring>

#include "analysis_passes.h"
#include "analysis_util.h"
#include "core/engine_memory.h"
#include "core/tone_curves.h"
#include "core/worker_thread.h"

namespace vmr {
namespace {

constexpr int kSets = 5;

// Sample depth of one statistics pass.
template <typename Sample>
struct Depth;
template <>
struct Depth<uint8_t> {
    static constexpr int32_t kBins = 256;
    static constexpr int32_t kLimit = 256;  // a scaled channel reaching this is compressed
    static constexpr int32_t kHighestBin = 255;
    static constexpr float kBinScale = 256.0f;
    static constexpr bool kShadowFade = true;
    static constexpr int32_t kTargets[3] = {140, 153, 165};
};
template <>
struct Depth<uint16_t> {
    static constexpr int32_t kBins = 65536;
    static constexpr int32_t kLimit = 65536;
    static constexpr int32_t kHighestBin = 65280;
    static constexpr float kBinScale = 65536.0f;
    static constexpr bool kShadowFade = false;
    static constexpr int32_t kTargets[3] = {35904, 39168, 42432};
};

// Per-pixel gain factors of the tinted sets, in thousandths.
struct TintFactors {
    int32_t f[kSets][3];  // [set][red, green, blue]
    bool tinted[kSets];
};

template <typename Sample>
struct BandGeometry {
    const Sample* red;
    const Sample* green;
    const Sample* blue;
    int32_t rowStride;  // samples
    int32_t rows;
    int32_t width;
};

template <typename Sample>
BandGeometry<Sample> Band(const WorkImage* work, const RowBands& bands, int band) {
    const int32_t stride = work->rowStride / static_cast<int32_t>(sizeof(Sample));
    const auto* first = reinterpret_cast<const Sample*>(work->pixels) + int64_t{bands.first(band)} * stride;
    return BandGeometry<Sample>{first + 2, first + 1, first, stride, bands.rows(band), work->width};
}

// Same counts as the histogram pass: the brightest channel once, every channel once.
template <typename Sample>
void StatsBandProc(const BandGeometry<Sample>& band, int32_t* maxChannel, int32_t* allChannel) {
    for (int32_t y = 0; y < band.rows; ++y) {
        const int64_t row = int64_t{y} * band.rowStride;
        for (int32_t x = 0; x < band.width; ++x) {
            const int64_t at = row + 3 * int64_t{x};
            const int32_t r = band.red[at], g = band.green[at], b = band.blue[at];
            ++maxChannel[Max3(r, g, b)];
            ++allChannel[r];
            ++allChannel[g];
            ++allChannel[b];
        }
    }
}

// Scales one pixel by a set's gains, pulls an overflowing pixel toward its mid value so
// that the largest channel fits, and clamps to the highest bin.
template <typename Sample>
void GainPixel(int32_t R, int32_t G, int32_t B, const int32_t* f, int32_t out[3]) {
    using D = Depth<Sample>;
    // 64-bit products: a 16-bit sample times a factor in thousandths can pass 2^31.
    int32_t v[3] = {static_cast<int32_t>(int64_t{R} * f[0] / 1000),
                    static_cast<int32_t>(int64_t{G} * f[1] / 1000),
                    static_cast<int32_t>(int64_t{B} * f[2] / 1000)};
    const int32_t largest = Max3(v[0], v[1], v[2]);
    if (largest >= D::kLimit) {
        const int32_t smallest = Min3(v[0], v[1], v[2]);
        const float e = static_cast<float>(largest + smallest) * 0.5f;
        const int32_t d = TruncToInt(static_cast<float>(largest) - e);
        const float k =
            d > 0 ? static_cast<float>(D::kLimit - TruncToInt(e) - 1) / static_cast<float>(d) : 0.0f;
        for (int32_t& x : v) x = TruncToInt((static_cast<float>(x) - e) * k + e);
    }
    for (int c = 0; c < 3; ++c) {
        int32_t x = v[c];
        if (x > D::kHighestBin) x = D::kHighestBin;
        if (x < 0) x = 0;
        out[c] = x;
    }
}

template <typename Sample>
void TintStatsBandProc(const BandGeometry<Sample>& band, const TintFactors& factors,
                       int32_t* const* maxChannel, int32_t* const* allChannel) {
    for (int32_t y = 0; y < band.rows; ++y) {
        const int64_t row = int64_t{y} * band.rowStride;
        for (int32_t x = 0; x < band.width; ++x) {
            const int64_t at = row + 3 * int64_t{x};
            const int32_t R = band.red[at], G = band.green[at], B = band.blue[at];
            for (int s = 1; s < kSets; ++s) {
                if (!factors.tinted[s]) continue;
                int32_t v[3];
                GainPixel<Sample>(R, G, B, factors.f[s], v);
                ++maxChannel[s][Max3(v[0], v[1], v[2])];
                ++allChannel[s][v[0]];
                ++allChannel[s][v[1]];
                ++allChannel[s][v[2]];
            }
        }
    }
}

// The strength that brings the weighted mean from m0 to a target, given that the full
// curve moves it by d; 0 when negative or when the curve does not move the mean.
int32_t StrengthFor(int32_t target, float m0, float d) {
    const float lift = static_cast<float>(target) - m0;
    const double value = (static_cast<double>(lift) * 200.0 / static_cast<double>(d)) * 0.5;
    if (!std::isfinite(value) || value < 0.0) return 0;
    return TruncToInt(value);
}

struct Scratch {
    float* gainTable;  // T of the analysis curve
    float* secondTable;
    int32_t* weighted;  // W
    int32_t* remapped;  // P
};

// Mean shift of a weighted histogram under the analysis curve: writes m0 and d.
template <typename Sample>
void MeanShift(const Scratch& t, float* m0, float* d) {
    constexpr int32_t bins = Depth<Sample>::kBins;
    *m0 = HistogramMean(t.weighted, bins);
    std::memset(t.remapped, 0, sizeof(int32_t) * bins);
    for (int32_t i = 0; i < bins; ++i) {
        int32_t j = TruncToInt(static_cast<float>(i) * t.gainTable[i]);
        if (j < 0) j = 0;
        if (j > bins - 1) j = bins - 1;
        t.remapped[j] += t.weighted[i];
    }
    *d = HistogramMean(t.remapped, bins) - *m0;
}

template <typename Sample>
void SetTables(VMRCOREPROFILE* profile, int s, const int32_t* C, const int32_t* A, int64_t wh,
               const Scratch& t) {
    using D = Depth<Sample>;
    constexpr int32_t bins = D::kBins;
    // Black levels: the smallest level with more than (k + 1) thousandths-of-three of the
    // samples at or below it.
    const int64_t step = 3 * wh / 1000;
    for (int k = 0; k <= 200; ++k) {
        const int64_t threshold = (k + 1) * step;
        int64_t sum = 0;
        int32_t level = bins - 1;
        for (int32_t L = 0; L < bins; ++L) {
            sum += C[L];
            if (sum > threshold) {
                level = L;
                break;
            }
        }
        profile->iBlackLevel[s][k] = level;
    }
    // White level: the highest level with more than a thousandth of the pixels at or above.
    int64_t n = wh;
    int32_t L = bins;
    while (L > 0 && n >= wh - wh / 1000) {
        --L;
        n -= A[L];
    }
    profile->iWhiteLevel[s] = L;

    for (int32_t i = 0; i < bins; ++i)
        t.weighted[i] = TruncToInt((1.5f - static_cast<float>(i) / D::kBinScale) * static_cast<float>(A[i]));
    float m0 = 0.0f, d = 0.0f;
    MeanShift<Sample>(t, &m0, &d);
    for (int r = 0; r < 3; ++r) profile->iAutoStrength[r][s] = StrengthFor(D::kTargets[r], m0, d);

    if (D::kShadowFade) {
        for (int32_t i = 0; i < 64; ++i)
            t.weighted[i] = TruncToInt((static_cast<float>(i) / 64.0f) * static_cast<float>(t.weighted[i]));
        MeanShift<Sample>(t, &m0, &d);
        for (int r = 0; r < 3; ++r) profile->iAutoStrength[3 + r][s] = StrengthFor(D::kTargets[r], m0, d);
    }
}

template <typename Sample>
int32_t CollectImageStats(const WorkImage* work, VMRCOREPROFILE* profile) {
    using D = Depth<Sample>;
    constexpr int32_t bins = D::kBins;
    ScopedWorkBuffers buffers;
    bool ok = true;
    auto histogram = [&]() {
        int32_t* h = buffers.alloc<int32_t>(bins);
        if (h)
            std::memset(h, 0, sizeof(int32_t) * bins);
        else
            ok = false;
        return h;
    };
    int32_t* setMax[kSets];
    int32_t* setAll[kSets];
    int32_t* setCopy[kSets];
    for (int s = 0; s < kSets; ++s) {
        setMax[s] = histogram();
        setAll[s] = histogram();
        setCopy[s] = histogram();
    }
    int32_t* threadMax[kBandCount][kSets];
    int32_t* threadAll[kBandCount][kSets];
    for (int b = 0; b < kBandCount; ++b)
        for (int s = 0; s < kSets; ++s) {
            threadMax[b][s] = histogram();
            threadAll[b][s] = histogram();
        }
    Scratch scratch{buffers.alloc<float>(bins), buffers.alloc<float>(bins), histogram(), histogram()};
    if (!ok || !scratch.gainTable || !scratch.secondTable) return 0;

    if (!BuildLogToneCurve(scratch.gainTable, scratch.secondTable, 4, 0, 0, 0.0f, 0, 0.6f, bins)) return 0;

    const int64_t wh = int64_t{work->width} * work->height;
    const RowBands bands(work->height);
    auto sumInto = [&](int s) {
        for (int b = 0; b < kBandCount; ++b)
            for (int32_t i = 0; i < bins; ++i) {
                setMax[s][i] += threadMax[b][s][i];
                setAll[s][i] += threadAll[b][s][i];
            }
    };

    // Set 0, and every set whose variant found no tint, is the image as it is.
    RunBands(kBandCount,
             [&](int b) { StatsBandProc(Band<Sample>(work, bands, b), threadMax[b][0], threadAll[b][0]); });
    sumInto(0);
    for (int s = 0; s < kSets; ++s) {
        if (s > 0 && profile->bAbnormalTint[s - 1] != 0) continue;
        if (s > 0) {
            std::memcpy(setMax[s], setMax[0], sizeof(int32_t) * bins);
            std::memcpy(setAll[s], setAll[0], sizeof(int32_t) * bins);
        }
        std::memcpy(setCopy[s], setMax[s], sizeof(int32_t) * bins);
        SetTables<Sample>(profile, s, setAll[s], setCopy[s], wh, scratch);
    }

    // The tinted sets, all in one read of the image.
    TintFactors factors{};
    for (int s = 1; s < kSets; ++s) {
        factors.tinted[s] = profile->bAbnormalTint[s - 1] != 0;
        if (!factors.tinted[s]) continue;
        const float* g = profile->fTintGain[s - 1];
        const float m = (Min3(g[0], g[1], g[2]) + Max3(g[0], g[1], g[2])) / 2.0f;
        for (int c = 0; c < 3; ++c) factors.f[s][c] = TruncToInt(g[c] / m * 1000.0f);
    }
    RunBands(kBandCount, [&](int b) {
        TintStatsBandProc(Band<Sample>(work, bands, b), factors, threadMax[b], threadAll[b]);
    });
    for (int s = 1; s < kSets; ++s) {
        if (!factors.tinted[s]) continue;
        sumInto(s);
        std::memcpy(setCopy[s], setMax[s], sizeof(int32_t) * bins);
        SetTables<Sample>(profile, s, setAll[s], setCopy[s], wh, scratch);
    }
    return 1;
}

}  // namespace

int32_t CollectImageStats8(const WorkImage* work, VMRCOREPROFILE* profile) {
    return CollectImageStats<uint8_t>(work, profile);
}

int32_t CollectImageStats16(const WorkImage* work, VMRCOREPROFILE* profile) {
    return CollectImageStats<uint16_t>(work, profile);
}

}  // namespace vmr
