// Stand-in for the outside noise-reduction library: noise is measured as the robust
// spread of a high-pass residual per brightness band, and filtered with a bilateral
// filter whose range follows the measured noise, so edges well above the noise level
// survive while flat areas are smoothed.
#include "vmnoise/noise_library.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "noise_levels.h"

#define VM_NOISE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Layout {
    bool sixteen = false;
    int channels = 3;
    int bytesPerPixel = 3;
};

bool layoutOf(int32_t flags, Layout& out) {
    const int32_t depthBits = flags & VM_NOISE_FLAG_16BIT;
    if (depthBits != 0 && depthBits != VM_NOISE_FLAG_16BIT) return false;
    if (flags & ~(VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_FOUR_CHANNELS | VM_NOISE_FLAG_16BIT)) return false;
    out.sixteen = depthBits != 0;
    out.channels = (flags & VM_NOISE_FLAG_FOUR_CHANNELS) ? 4 : 3;
    out.bytesPerPixel = out.channels * (out.sixteen ? 2 : 1);
    return true;
}

bool imageOk(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const Layout& l) {
    return pixels && width > 0 && height > 0 && stride > 0 &&
           static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * l.bytesPerPixel;
}

inline int brightnessBin(float level) {
    const int b = static_cast<int>(level * VM_NOISE_BINS / 256.0f);
    return std::min(VM_NOISE_BINS - 1, std::max(0, b));
}

// Median of a histogram of |residual| in whole levels.
float histogramMedian(const int32_t* h, size_t n, int64_t total) {
    if (total <= 0) return 0.0f;
    int64_t seen = 0;
    for (size_t i = 0; i < n; ++i) {
        seen += h[i];
        if (seen * 2 >= total) return static_cast<float>(i);
    }
    return static_cast<float>(n - 1);
}

constexpr int kResidualLevels = 4096;
constexpr int kMinBandSamples = 64;
constexpr float kEdgeRange = 80.0f;
// The residual kernel [1 -2 1; -2 4 -2; 1 -2 1] has a gain of 6 on white noise, and the
// median of |N(0, s)| is 0.6745 s.
constexpr float kResidualToSigma = 1.0f / (6.0f * 0.6745f);

// Every 16-bit sample in 8-bit levels, worked out once: a look-up is cheaper than a
// division per sample and gives the same floats.
const float* levelsOf16Bit() {
    static const std::vector<float> levels = [] {
        std::vector<float> t(65536);
        for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint16_t>(i) / 257.0f;
        return t;
    }();
    return levels.data();
}

// One sample in 8-bit levels, for a layout fixed at compile time.
template <bool Sixteen, int Channels>
inline float sampleOf(const uint8_t* row, int x, int c, const float* levels) {
    if (Sixteen) {
        uint16_t v;
        std::memcpy(&v, row + (static_cast<size_t>(x) * Channels + c) * 2, 2);
        return levels[v];
    }
    return row[static_cast<size_t>(x) * Channels + c];
}

// Converts one row to planes of floats, so every sample is converted once rather than
// once per neighbour that reads it. Brightness, when wanted, uses the same expression
// as the per-pixel code so its rounding is unchanged.
template <bool Sixteen, int Channels>
void loadRow(const uint8_t* row, int width, float* const* planes, float* luma) {
    const float* levels = Sixteen ? levelsOf16Bit() : nullptr;
    for (int x = 0; x < width; ++x) {
        const float s0 = sampleOf<Sixteen, Channels>(row, x, 0, levels);
        const float s1 = sampleOf<Sixteen, Channels>(row, x, 1, levels);
        const float s2 = sampleOf<Sixteen, Channels>(row, x, 2, levels);
        if (planes) {
            planes[0][x] = s0;
            planes[1][x] = s1;
            planes[2][x] = s2;
        }
        if (luma) luma[x] = (s0 + 2.0f * s1 + s2) * 0.25f;
    }
}

using LoadRowFn = void (*)(const uint8_t*, int, float* const*, float*);

LoadRowFn loaderFor(const Layout& l) {
    if (l.sixteen) return l.channels == 4 ? loadRow<true, 4> : loadRow<true, 3>;
    return l.channels == 4 ? loadRow<false, 4> : loadRow<false, 3>;
}

template <bool Sixteen, int Channels>
void storeRow(uint8_t* row, int width, int c, const float* v) {
    for (int x = 0; x < width; ++x) {
        if (Sixteen) {
            const float s = std::min(65535.0f, std::max(0.0f, v[x] * 257.0f + 0.5f));
            const uint16_t out = static_cast<uint16_t>(s);
            std::memcpy(row + (static_cast<size_t>(x) * Channels + c) * 2, &out, 2);
        } else {
            row[static_cast<size_t>(x) * Channels + c] =
                static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v[x] + 0.5f)));
        }
    }
}

using StoreRowFn = void (*)(uint8_t*, int, int, const float*);

StoreRowFn storerFor(const Layout& l) {
    if (l.sixteen) return l.channels == 4 ? storeRow<true, 4> : storeRow<true, 3>;
    return l.channels == 4 ? storeRow<false, 4> : storeRow<false, 3>;
}

// Residual histogram codes of one row of one measured plane: bin * kResidualLevels + q,
// or -1 where the neighbourhood spans an edge. Rows above, at and below are a, b, d.
void residualCodes(const float* a, const float* b, const float* d, int width, int32_t* code) {
    // Four pixels at a time with the same operations in the same order as the scalar
    // tail below; minimum and maximum do not depend on order, and the caps are taken
    // before truncation, which gives the same integers.
    const __m128 two = _mm_set1_ps(2.0f), four = _mm_set1_ps(4.0f), nine = _mm_set1_ps(9.0f);
    const __m128 half = _mm_set1_ps(0.5f), topLevel = _mm_set1_ps(static_cast<float>(kResidualLevels - 1));
    const __m128 bins = _mm_set1_ps(static_cast<float>(VM_NOISE_BINS)), perSpan = _mm_set1_ps(1.0f / 256.0f);
    const __m128 topBin = _mm_set1_ps(static_cast<float>(VM_NOISE_BINS - 1)), zero = _mm_setzero_ps();
    const __m128 edge = _mm_set1_ps(kEdgeRange), sign = _mm_set1_ps(-0.0f);
    int x = 1;
    for (; x + 4 < width; x += 4) {
        const __m128 a0 = _mm_loadu_ps(a + x - 1), a1 = _mm_loadu_ps(a + x), a2 = _mm_loadu_ps(a + x + 1);
        const __m128 b0 = _mm_loadu_ps(b + x - 1), b1 = _mm_loadu_ps(b + x), b2 = _mm_loadu_ps(b + x + 1);
        const __m128 d0 = _mm_loadu_ps(d + x - 1), d1 = _mm_loadu_ps(d + x), d2 = _mm_loadu_ps(d + x + 1);
        const __m128 corners = _mm_add_ps(_mm_add_ps(_mm_add_ps(a0, a2), d0), d2);
        const __m128 sides = _mm_add_ps(_mm_add_ps(_mm_add_ps(a1, b0), b2), d1);
        const __m128 r = _mm_andnot_ps(
            sign, _mm_add_ps(_mm_sub_ps(corners, _mm_mul_ps(two, sides)), _mm_mul_ps(four, b1)));
        const __m128 local = _mm_div_ps(_mm_add_ps(_mm_add_ps(corners, sides), b1), nine);
        const __m128 lo = _mm_min_ps(_mm_min_ps(_mm_min_ps(_mm_min_ps(a0, a1), _mm_min_ps(a2, b0)),
                                                _mm_min_ps(_mm_min_ps(b1, b2), _mm_min_ps(d0, d1))),
                                     d2);
        const __m128 hi = _mm_max_ps(_mm_max_ps(_mm_max_ps(_mm_max_ps(a0, a1), _mm_max_ps(a2, b0)),
                                                _mm_max_ps(_mm_max_ps(b1, b2), _mm_max_ps(d0, d1))),
                                     d2);
        const __m128i q = _mm_cvttps_epi32(_mm_min_ps(_mm_add_ps(r, half), topLevel));
        // Dividing by 256 and multiplying by 1 / 256 give the same float.
        const __m128 band = _mm_mul_ps(_mm_mul_ps(local, bins), perSpan);
        const __m128i bin = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(band, zero), topBin));
        const __m128i c = _mm_add_epi32(_mm_slli_epi32(bin, 12), q);
        static_assert(kResidualLevels == 1 << 12, "codes shift the band by the residual levels");
        const __m128i skip = _mm_castps_si128(_mm_cmpgt_ps(_mm_sub_ps(hi, lo), edge));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(code + x), _mm_or_si128(c, skip));
    }
    for (; x + 1 < width; ++x) {
        const float corners = a[x - 1] + a[x + 1] + d[x - 1] + d[x + 1];
        const float sides = a[x] + b[x - 1] + b[x + 1] + d[x];
        const float centre = b[x];
        const float r = std::fabs(corners - 2.0f * sides + 4.0f * centre);
        const float local = (corners + sides + centre) / 9.0f;
        // Edges are structure, not noise: a neighbourhood spanning more than
        // kEdgeRange levels is left out of the measurement.
        const float lo =
            std::min(std::min(std::min(a[x - 1], a[x]), std::min(a[x + 1], b[x - 1])),
                     std::min(std::min(b[x], b[x + 1]), std::min(std::min(d[x - 1], d[x]), d[x + 1])));
        const float hi =
            std::max(std::max(std::max(a[x - 1], a[x]), std::max(a[x + 1], b[x - 1])),
                     std::max(std::max(b[x], b[x + 1]), std::max(std::max(d[x - 1], d[x]), d[x + 1])));
        const int q = std::min(kResidualLevels - 1, static_cast<int>(r + 0.5f));
        const int bin = brightnessBin(local);
        code[x] = hi - lo > kEdgeRange ? -1 : bin * kResidualLevels + q;
    }
}

constexpr int kRadius = 2;
constexpr int kTaps = 2 * kRadius + 1;

// One row of one channel for the filter: the five rows of the window, the three rows
// of the band mean, and what the rows are filtered with.
struct FilterRow {
    const float* taps[kTaps];
    const float* centre;
    const float* means[3];
    int width;
    int32_t tableBase;
    const float* range;
    const float (*spatial)[kTaps];
    float mix;
    int32_t* table;
    float* result;
};

// The band of each pixel, from its 3 x 3 mean, as a row offset into the range table.
inline int32_t bandOffset(const FilterRow& f, int x) {
    const float* m0 = f.means[0];
    const float* m1 = f.means[1];
    const float* m2 = f.means[2];
    float local = 0.0f;
    local += m0[x - 1];
    local += m0[x];
    local += m0[x + 1];
    local += m1[x - 1];
    local += m1[x];
    local += m1[x + 1];
    local += m2[x - 1];
    local += m2[x];
    local += m2[x + 1];
    return f.tableBase + brightnessBin(local / 9.0f) * 256;
}

// The bilateral sum of one pixel, mixed back with the original.
inline float filteredPixel(const FilterRow& f, int x) {
    const float mid = f.centre[x];
    float sx = 0.0f, wx = 0.0f;
    for (int dy = 0; dy < kTaps; ++dy) {
        const float* row = f.taps[dy] + x - kRadius;
        for (int dx = 0; dx < kTaps; ++dx) {
            const float v = row[dx];
            const int d = std::min(255, static_cast<int>(std::fabs(v - mid) + 0.5f));
            const float k = f.spatial[dy][dx] * f.range[static_cast<size_t>(f.table[x] + d)];
            sx += k * v;
            wx += k;
        }
    }
    const float filtered = wx > 0.0f ? sx / wx : mid;
    return mid + f.mix * (filtered - mid);
}

// Band offsets four pixels at a time from x on; the nine additions keep the scalar
// order (adding to 0 first changes nothing: no sample is -0), and dividing by 256 and
// multiplying by 1 / 256 give the same float. Returns where the scalar rest starts.
int bandOffsetsSse2(const FilterRow& f, int x) {
    const __m128 nine = _mm_set1_ps(9.0f), bins = _mm_set1_ps(static_cast<float>(VM_NOISE_BINS));
    const __m128 perSpan = _mm_set1_ps(1.0f / 256.0f), zero = _mm_setzero_ps();
    const __m128 topBin = _mm_set1_ps(static_cast<float>(VM_NOISE_BINS - 1));
    const __m128i base = _mm_set1_epi32(f.tableBase);
    for (; x + 4 <= f.width; x += 4) {
        __m128 local = _mm_loadu_ps(f.means[0] + x - 1);
        local = _mm_add_ps(local, _mm_loadu_ps(f.means[0] + x));
        local = _mm_add_ps(local, _mm_loadu_ps(f.means[0] + x + 1));
        for (int r = 1; r < 3; ++r) {
            local = _mm_add_ps(local, _mm_loadu_ps(f.means[r] + x - 1));
            local = _mm_add_ps(local, _mm_loadu_ps(f.means[r] + x));
            local = _mm_add_ps(local, _mm_loadu_ps(f.means[r] + x + 1));
        }
        const __m128 band = _mm_mul_ps(_mm_mul_ps(_mm_div_ps(local, nine), bins), perSpan);
        const __m128i bin = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(band, zero), topBin));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f.table + x),
                         _mm_add_epi32(base, _mm_slli_epi32(bin, 8)));
    }
    return x;
}

// Eight pixels at a time from x on, as two independent groups of four so their chains
// of additions overlap, the sums held in registers across the window; each pixel adds
// its taps in scan order, as filteredPixel does. Samples lie in 0..255 at either depth
// (65535 / 257 = 255), so the distance never needs its cap. Indices are taken out two
// to a 64-bit move: SSE2 has no gather. Returns where the rest starts.
int filterSse2(const FilterRow& f, int x) {
    __m128 spatial4[kTaps][kTaps];
    for (int i = 0; i < kTaps; ++i)
        for (int j = 0; j < kTaps; ++j) spatial4[i][j] = _mm_set1_ps(f.spatial[i][j]);
    const __m128 signBit = _mm_set1_ps(-0.0f), halfLevel = _mm_set1_ps(0.5f), mix4 = _mm_set1_ps(f.mix);
    const float* range = f.range;
    auto weightsAt = [range](__m128i at) {
        const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(at));
        const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(at, at)));
        return _mm_setr_ps(range[static_cast<uint32_t>(lo)], range[lo >> 32],
                           range[static_cast<uint32_t>(hi)], range[hi >> 32]);
    };
    auto blended = [mix4](__m128 sum4, __m128 weight4, __m128 mid) {
        const __m128 some = _mm_cmpgt_ps(weight4, _mm_setzero_ps());
        const __m128 filtered =
            _mm_or_ps(_mm_and_ps(some, _mm_div_ps(sum4, weight4)), _mm_andnot_ps(some, mid));
        return _mm_add_ps(mid, _mm_mul_ps(mix4, _mm_sub_ps(filtered, mid)));
    };
    for (; x + 8 <= f.width; x += 8) {
        const __m128 midA = _mm_loadu_ps(f.centre + x), midB = _mm_loadu_ps(f.centre + x + 4);
        const __m128i baseA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.table + x));
        const __m128i baseB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.table + x + 4));
        __m128 sA = _mm_setzero_ps(), wA = _mm_setzero_ps(), sB = _mm_setzero_ps(), wB = _mm_setzero_ps();
        for (int dy = 0; dy < kTaps; ++dy) {
            const float* row = f.taps[dy] + x - kRadius;
            for (int dx = 0; dx < kTaps; ++dx) {
                const __m128 vA = _mm_loadu_ps(row + dx), vB = _mm_loadu_ps(row + dx + 4);
                const __m128 gapA = _mm_add_ps(_mm_andnot_ps(signBit, _mm_sub_ps(vA, midA)), halfLevel);
                const __m128 gapB = _mm_add_ps(_mm_andnot_ps(signBit, _mm_sub_ps(vB, midB)), halfLevel);
                const __m128 kA =
                    _mm_mul_ps(spatial4[dy][dx], weightsAt(_mm_add_epi32(baseA, _mm_cvttps_epi32(gapA))));
                const __m128 kB =
                    _mm_mul_ps(spatial4[dy][dx], weightsAt(_mm_add_epi32(baseB, _mm_cvttps_epi32(gapB))));
                sA = _mm_add_ps(sA, _mm_mul_ps(kA, vA));
                wA = _mm_add_ps(wA, kA);
                sB = _mm_add_ps(sB, _mm_mul_ps(kB, vB));
                wB = _mm_add_ps(wB, kB);
            }
        }
        _mm_storeu_ps(f.result + x, blended(sA, wA, midA));
        _mm_storeu_ps(f.result + x + 4, blended(sB, wB, midB));
    }
    return x;
}

// The same steps as the SSE2 code, eight pixels to a register and sixteen to a step,
// the range weights fetched with a gather. Only separate multiplies and adds are used
// (the target has no fused multiply-add), so every pixel gets the same floats.
__attribute__((target("avx2"))) int bandOffsetsAvx2(const FilterRow& f, int x) {
    const __m256 nine = _mm256_set1_ps(9.0f), bins = _mm256_set1_ps(static_cast<float>(VM_NOISE_BINS));
    const __m256 perSpan = _mm256_set1_ps(1.0f / 256.0f), zero = _mm256_setzero_ps();
    const __m256 topBin = _mm256_set1_ps(static_cast<float>(VM_NOISE_BINS - 1));
    const __m256i base = _mm256_set1_epi32(f.tableBase);
    for (; x + 8 <= f.width; x += 8) {
        __m256 local = _mm256_loadu_ps(f.means[0] + x - 1);
        local = _mm256_add_ps(local, _mm256_loadu_ps(f.means[0] + x));
        local = _mm256_add_ps(local, _mm256_loadu_ps(f.means[0] + x + 1));
        for (int r = 1; r < 3; ++r) {
            local = _mm256_add_ps(local, _mm256_loadu_ps(f.means[r] + x - 1));
            local = _mm256_add_ps(local, _mm256_loadu_ps(f.means[r] + x));
            local = _mm256_add_ps(local, _mm256_loadu_ps(f.means[r] + x + 1));
        }
        const __m256 band = _mm256_mul_ps(_mm256_mul_ps(_mm256_div_ps(local, nine), bins), perSpan);
        const __m256i bin = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(band, zero), topBin));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(f.table + x),
                            _mm256_add_epi32(base, _mm256_slli_epi32(bin, 8)));
    }
    return x;
}

__attribute__((target("avx2"))) inline __m256 blendedAvx2(__m256 sum8, __m256 weight8, __m256 mid,
                                                          __m256 mix8) {
    const __m256 some = _mm256_cmp_ps(weight8, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 filtered = _mm256_blendv_ps(mid, _mm256_div_ps(sum8, weight8), some);
    return _mm256_add_ps(mid, _mm256_mul_ps(mix8, _mm256_sub_ps(filtered, mid)));
}

__attribute__((target("avx2"))) int filterAvx2(const FilterRow& f, int x) {
    __m256 spatial8[kTaps][kTaps];
    for (int i = 0; i < kTaps; ++i)
        for (int j = 0; j < kTaps; ++j) spatial8[i][j] = _mm256_set1_ps(f.spatial[i][j]);
    const __m256 signBit = _mm256_set1_ps(-0.0f), halfLevel = _mm256_set1_ps(0.5f);
    const __m256 mix8 = _mm256_set1_ps(f.mix);
    for (; x + 16 <= f.width; x += 16) {
        const __m256 midA = _mm256_loadu_ps(f.centre + x), midB = _mm256_loadu_ps(f.centre + x + 8);
        const __m256i baseA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.table + x));
        const __m256i baseB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.table + x + 8));
        __m256 sA = _mm256_setzero_ps(), wA = _mm256_setzero_ps(), sB = _mm256_setzero_ps(),
               wB = _mm256_setzero_ps();
        for (int dy = 0; dy < kTaps; ++dy) {
            const float* row = f.taps[dy] + x - kRadius;
            for (int dx = 0; dx < kTaps; ++dx) {
                const __m256 vA = _mm256_loadu_ps(row + dx), vB = _mm256_loadu_ps(row + dx + 8);
                const __m256 gapA =
                    _mm256_add_ps(_mm256_andnot_ps(signBit, _mm256_sub_ps(vA, midA)), halfLevel);
                const __m256 gapB =
                    _mm256_add_ps(_mm256_andnot_ps(signBit, _mm256_sub_ps(vB, midB)), halfLevel);
                const __m256 rA =
                    _mm256_i32gather_ps(f.range, _mm256_add_epi32(baseA, _mm256_cvttps_epi32(gapA)), 4);
                const __m256 rB =
                    _mm256_i32gather_ps(f.range, _mm256_add_epi32(baseB, _mm256_cvttps_epi32(gapB)), 4);
                const __m256 kA = _mm256_mul_ps(spatial8[dy][dx], rA);
                const __m256 kB = _mm256_mul_ps(spatial8[dy][dx], rB);
                sA = _mm256_add_ps(sA, _mm256_mul_ps(kA, vA));
                wA = _mm256_add_ps(wA, kA);
                sB = _mm256_add_ps(sB, _mm256_mul_ps(kB, vB));
                wB = _mm256_add_ps(wB, kB);
            }
        }
        _mm256_storeu_ps(f.result + x, blendedAvx2(sA, wA, midA, mix8));
        _mm256_storeu_ps(f.result + x + 8, blendedAvx2(sB, wB, midB, mix8));
    }
    return x;
}

bool avx2Available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

// One row of one channel: band offsets, then the filtered values, the widest code the
// processor runs first and narrower code and plain loops for the rest.
void filterRow(const FilterRow& f, int level) {
    int x = 0;
    if (level >= 1) x = bandOffsetsAvx2(f, x);
    x = bandOffsetsSse2(f, x);
    for (; x < f.width; ++x) f.table[x] = bandOffset(f, x);
    x = 0;
    if (level >= 1) x = filterAvx2(f, x);
    x = filterSse2(f, x);
    for (; x < f.width; ++x) f.result[x] = filteredPixel(f, x);
}

}  // namespace

VM_NOISE_EXPORT int32_t PrefillParams(VmNoiseParams* params, int32_t preset) {
    if (!params) return VM_NOISE_BAD_ARGUMENT;
    struct Preset {
        int32_t kind, strength, detail, sensitivity;
    };
    static const Preset kPresets[] = {
        {VM_NOISE_KIND_COLOUR, 50, 5, 150}, {VM_NOISE_KIND_COLOUR, 30, 7, 150},
        {VM_NOISE_KIND_COLOUR, 55, 5, 150}, {VM_NOISE_KIND_COLOUR, 80, 3, 150},
        {VM_NOISE_KIND_GRAIN, 60, 6, 100},
    };
    const Preset& p = kPresets[std::min<int32_t>(std::max<int32_t>(preset, 0), 4)];
    params->profileKind = p.kind;
    params->strength = p.strength;
    params->detail = p.detail;
    params->sensitivity = p.sensitivity;
    params->preset = preset;
    // The automatic preset leans on the ISO when the image records one.
    if (preset <= 0 && params->iso > 0) params->strength = std::min(80, std::max(30, 30 + params->iso / 100));
    std::memset(params->reserved, 0, sizeof params->reserved);
    return VM_NOISE_OK;
}

VM_NOISE_EXPORT int32_t NoiseDetect(VmNoiseParams* params, const uint8_t* pixels, int32_t formatFlags,
                                    int32_t width, int32_t height, int32_t stride, int32_t /*reserved*/,
                                    VmFilterRecord* /*host*/, VmNoiseProfile* profile) {
    Layout l;
    if (!params || !profile || !layoutOf(formatFlags, l) || !imageOk(pixels, width, height, stride, l))
        return VM_NOISE_BAD_ARGUMENT;
    std::memset(profile, 0, sizeof *profile);
    profile->magic = VM_NOISE_PROFILE_MAGIC;
    profile->kind = params->profileKind == VM_NOISE_KIND_GRAIN ? VM_NOISE_KIND_GRAIN : VM_NOISE_KIND_COLOUR;
    profile->width = width;
    profile->height = height;
    if (width < 3 || height < 3) return VM_NOISE_NONE_FOUND;

    const bool grain = profile->kind == VM_NOISE_KIND_GRAIN;
    const int measured = grain ? 1 : 3;
    // One histogram per measured plane and band; the all-bands histogram and the sample
    // counts are sums of these, formed once at the end instead of per pixel.
    std::vector<int32_t> hist(static_cast<size_t>(measured) * (VM_NOISE_BINS + 1) * kResidualLevels, 0);
    auto histOf = [&](int c, int bin) {
        return hist.data() + (static_cast<size_t>(c) * (VM_NOISE_BINS + 1) + bin) * kResidualLevels;
    };
    std::vector<int64_t> counts(static_cast<size_t>(measured) * (VM_NOISE_BINS + 1), 0);
    constexpr size_t kBandCells = static_cast<size_t>(VM_NOISE_BINS) * kResidualLevels;
    std::vector<int32_t> spare(static_cast<size_t>(measured) * kBandCells, 0);

    // Three converted rows, reused in turn, and one row of histogram codes.
    const size_t w = static_cast<size_t>(width);
    std::vector<float> rows(3 * 3 * w);
    std::vector<int32_t> code(w);
    auto planeOf = [&](int y, int c) { return rows.data() + (static_cast<size_t>(y % 3) * 3 + c) * w; };
    const LoadRowFn load = loaderFor(l);
    auto loadInto = [&](int y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        if (grain) {
            load(row, width, nullptr, planeOf(y, 0));
        } else {
            float* const planes[3] = {planeOf(y, 0), planeOf(y, 1), planeOf(y, 2)};
            load(row, width, planes, nullptr);
        }
    };
    loadInto(0);
    loadInto(1);
    for (int y = 1; y + 1 < height; ++y) {
        loadInto(y + 1);
        for (int c = 0; c < measured; ++c) {
            residualCodes(planeOf(y - 1, c), planeOf(y, c), planeOf(y + 1, c), width, code.data());
            // Neighbours often share a bucket; alternate pixels count into a second
            // histogram so consecutive increments do not wait on each other.
            int32_t* h = histOf(c, 0);
            int32_t* h2 = spare.data() + static_cast<size_t>(c) * kBandCells;
            int x = 1;
            for (; x + 2 < width; x += 2) {
                if (code[x] >= 0) ++h[code[x]];
                if (code[x + 1] >= 0) ++h2[code[x + 1]];
            }
            if (x + 1 < width && code[x] >= 0) ++h[code[x]];
        }
    }
    for (int c = 0; c < measured; ++c) {
        int32_t* all = histOf(c, VM_NOISE_BINS);
        int64_t total = 0;
        for (int b = 0; b < VM_NOISE_BINS; ++b) {
            int32_t* hb = histOf(c, b);
            const int32_t* h2 =
                spare.data() + static_cast<size_t>(c) * kBandCells + static_cast<size_t>(b) * kResidualLevels;
            int64_t n = 0;
            for (int q = 0; q < kResidualLevels; ++q) {
                hb[q] += h2[q];
                n += hb[q];
                all[q] += hb[q];
            }
            counts[static_cast<size_t>(c) * (VM_NOISE_BINS + 1) + b] = n;
            total += n;
        }
        counts[static_cast<size_t>(c) * (VM_NOISE_BINS + 1) + VM_NOISE_BINS] = total;
    }
    // Levels are kept per channel. Brightness (R + 2G + B) / 4 of three independent
    // channels carries sqrt(6) / 4 of their noise, so grain levels are scaled back.
    const float lumaToChannel = grain ? 4.0f / std::sqrt(6.0f) : 1.0f;
    float worst = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const int m = grain ? 0 : c;
        profile->overall[c] =
            histogramMedian(histOf(m, VM_NOISE_BINS), kResidualLevels,
                            counts[static_cast<size_t>(m) * (VM_NOISE_BINS + 1) + VM_NOISE_BINS]) *
            kResidualToSigma * lumaToChannel;
        worst = std::max(worst, profile->overall[c]);
        const int64_t total = counts[static_cast<size_t>(m) * (VM_NOISE_BINS + 1) + VM_NOISE_BINS];
        for (int b = 0; b < VM_NOISE_BINS; ++b) {
            const int64_t n = counts[static_cast<size_t>(m) * (VM_NOISE_BINS + 1) + b];
            profile->samples[c][b] = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
            if (n < kMinBandSamples) continue;
            profile->level[c][b] =
                histogramMedian(histOf(m, b), kResidualLevels, n) * kResidualToSigma * lumaToChannel;
            // Noise confined to some brightness bands still counts when those bands
            // cover a noticeable part of the image (not a handful of pixels).
            if (n * 20 >= total) worst = std::max(worst, profile->level[c][b]);
        }
    }
    const int32_t sensitivity = params->sensitivity > 0 ? params->sensitivity : 150;
    return worst * 100.0f >= static_cast<float>(sensitivity) ? VM_NOISE_OK : VM_NOISE_NONE_FOUND;
}

VM_NOISE_EXPORT int32_t ScaledownNoiseProfile(VmNoiseProfile* scaled, const VmNoiseProfile* stored,
                                              double factor) {
    if (!scaled || !stored || stored->magic != VM_NOISE_PROFILE_MAGIC || !(factor > 0.0) ||
        !std::isfinite(factor))
        return VM_NOISE_BAD_ARGUMENT;
    VmNoiseProfile out = *stored;
    // Averaging down to a fraction f of the width averages 1/f^2 pixels: the noise
    // shrinks by f. Upscaling adds none.
    const float f = static_cast<float>(std::min(factor, 1.0));
    for (int c = 0; c < 3; ++c) {
        out.overall[c] *= f;
        for (int b = 0; b < VM_NOISE_BINS; ++b) out.level[c][b] *= f;
    }
    out.width = static_cast<int32_t>(std::lround(stored->width * factor));
    out.height = static_cast<int32_t>(std::lround(stored->height * factor));
    *scaled = out;
    return VM_NOISE_OK;
}

int vmnoise::bestFilterLevel() {
    return avx2Available() ? 1 : 0;
}

int32_t vmnoise::noiseFilterAtLevel(int level, const VmNoiseParams* params, uint8_t* pixels,
                                    int32_t formatFlags, int32_t width, int32_t height, int32_t stride,
                                    const VmNoiseProfile* profile) {
    level = std::min(std::max(level, 0), bestFilterLevel());
    Layout l;
    if (!params || !profile || profile->magic != VM_NOISE_PROFILE_MAGIC || !layoutOf(formatFlags, l) ||
        !imageOk(pixels, width, height, stride, l))
        return VM_NOISE_BAD_ARGUMENT;
    const int strength = std::min(100, std::max(0, params->strength));
    const int detail = std::min(10, std::max(0, params->detail));
    if (strength == 0) return VM_NOISE_OK;

    const float spatialSigma = 1.0f + strength / 50.0f;
    float spatial[2 * kRadius + 1][2 * kRadius + 1];
    for (int dy = -kRadius; dy <= kRadius; ++dy)
        for (int dx = -kRadius; dx <= kRadius; ++dx)
            spatial[dy + kRadius][dx + kRadius] =
                std::exp(-(dx * dx + dy * dy) / (2.0f * spatialSigma * spatialSigma));
    // Range weights per channel and brightness band, by difference in whole levels.
    const float reach = 1.0f + 2.0f * strength / 100.0f;
    std::vector<float> range(static_cast<size_t>(3) * VM_NOISE_BINS * 256, 0.0f);
    for (int c = 0; c < 3; ++c) {
        for (int b = 0; b < VM_NOISE_BINS; ++b) {
            // A band measured on enough pixels keeps its own level, even a clean 0; a
            // band the image hardly had takes the level of the nearest measured one.
            float level = profile->overall[c];
            for (int dist = 0; dist < VM_NOISE_BINS; ++dist) {
                const int lo = b - dist, hi = b + dist;
                if (lo >= 0 && profile->samples[c][lo] >= kMinBandSamples) {
                    level = profile->level[c][lo];
                    break;
                }
                if (hi < VM_NOISE_BINS && profile->samples[c][hi] >= kMinBandSamples) {
                    level = profile->level[c][hi];
                    break;
                }
            }
            const float sigma = level * reach;
            float* w = &range[(static_cast<size_t>(c) * VM_NOISE_BINS + b) * 256];
            for (int d = 0; d < 256; ++d)
                w[d] = sigma > 0.05f ? std::exp(-(d * d) / (2.0f * sigma * sigma)) : (d == 0 ? 1.0f : 0.0f);
        }
    }
    // Detail keeps part of the original texture: at 10 a third of it stays.
    const float mix = std::min(1.0f, 0.6f + strength / 100.0f) * (1.0f - detail / 30.0f);
    const bool grain = profile->kind == VM_NOISE_KIND_GRAIN;

    // Five converted rows, reused in turn, each with two replicated samples either side
    // so the window never needs clamping: the rows are read before they are written, so
    // no copy of the image is needed. Every sum keeps the order of the window scan.
    const size_t w = static_cast<size_t>(width);
    const size_t padded = w + 2 * kRadius;
    constexpr int kPlanes = 4;  // three channels and brightness
    std::vector<float> rows(5 * kPlanes * padded);
    auto planeOf = [&](int y, int p) {
        return rows.data() + (static_cast<size_t>(y % 5) * kPlanes + p) * padded + kRadius;
    };
    const LoadRowFn load = loaderFor(l);
    const StoreRowFn store = storerFor(l);
    auto loadInto = [&](int y) {
        float* const planes[3] = {planeOf(y, 0), planeOf(y, 1), planeOf(y, 2)};
        float* luma = grain ? planeOf(y, 3) : nullptr;
        load(pixels + static_cast<size_t>(y) * stride, width, planes, luma);
        for (int p = 0; p < kPlanes; ++p) {
            if (p == 3 && !grain) continue;
            float* q = planeOf(y, p);
            for (int i = 1; i <= kRadius; ++i) {
                q[-i] = q[0];
                q[width - 1 + i] = q[width - 1];
            }
        }
    };
    std::vector<float> resultRow(w);
    std::vector<int32_t> tableRow(w);
    float* result = resultRow.data();
    int32_t* table = tableRow.data();

    for (int y = 0; y < std::min(height, kRadius); ++y) loadInto(y);
    for (int y = 0; y < height; ++y) {
        if (y + kRadius < height) loadInto(y + kRadius);
        auto rowAt = [&](int dy, int p) { return planeOf(std::min(height - 1, std::max(0, y + dy)), p); };
        for (int c = 0; c < 3; ++c) {
            FilterRow row;
            row.centre = rowAt(0, c);
            // The band is chosen by the 3 x 3 mean, as the levels were measured: the
            // pixel itself may lie far out in its noise. Grain levels were measured by
            // brightness.
            const int lp = grain ? 3 : c;
            row.means[0] = rowAt(-1, lp);
            row.means[1] = rowAt(0, lp);
            row.means[2] = rowAt(1, lp);
            for (int dy = -kRadius; dy <= kRadius; ++dy) row.taps[dy + kRadius] = rowAt(dy, c);
            row.width = width;
            row.tableBase = c * VM_NOISE_BINS * 256;
            row.range = range.data();
            row.spatial = spatial;
            row.mix = mix;
            row.table = table;
            row.result = result;
            filterRow(row, level);
            store(pixels + static_cast<size_t>(y) * stride, width, c, result);
        }
    }
    return VM_NOISE_OK;
}

VM_NOISE_EXPORT int32_t NoiseFilter(const VmNoiseParams* params, int32_t /*preset*/, uint8_t* pixels,
                                    int32_t formatFlags, int32_t width, int32_t height, int32_t stride,
                                    double /*reserved*/, void* /*reserved2*/, VmFilterRecord* /*host*/,
                                    const VmNoiseProfile* profile) {
    return vmnoise::noiseFilterAtLevel(vmnoise::bestFilterLevel(), params, pixels, formatFlags, width, height,
                                       stride, profile);
}
