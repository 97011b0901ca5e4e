/*
 * Builds tone curves as per-level gain tables, and shifts green and blue of red-dominated pixels
 * toward fixed shares of red. Each curve builder first works in output levels, so that it can
 * blend or compose curves, and divides by the level at the very end. The infrared part builds a
 * ramp over red, a falloff for blue above green and a notch over the green-to-red ratio, then
 * applies them row by row. AVX2 loops take the start of a row when the layout fits, and a scalar
 * loop continues from the column they return. Tables must be built before the rows run, and are
 * only read from then on.
 */
#include "core/tone_curves.h"

#include <algorithm>
#include <cmath>

#include "core/engine_memory.h"
#include "core/infrared8.h"
#include "core/pixel_kernels.h"
#include "core/pixel_lanes_avx2.h"

namespace vmr {
namespace {

constexpr float kPiBelow = 3.1415925f;  // the float one step below pi
constexpr float kHalfPi = 1.5707964f;   // pi / 2 as a float

// A knee outside the table would divide by zero or take the log of a negative
// number; the builders keep it inside [0, top - 1].
int32_t ClampKnee(int32_t knee, int32_t top) {
    return std::clamp(knee, 0, top - 1);
}

// The log blend of the high-contrast and log tone curves at x (0..1) with knee m.
float LogCurve(float x, float m, float o) {
    const double arg = 10.0 - static_cast<double>(o) * static_cast<double>(1.0f - x);
    return m + (1.0f - m) * static_cast<float>(std::log10(arg));
}

// Turns output levels into factors for the input level: 120 at level 100 becomes 1.2. It must run
// last, because the builders index and blend by level. Entry 0 has no quotient and gets a neutral
// 1.
void ToGains(float* table, int32_t n) {
    table[0] = 1.0f;
    for (int32_t j = 1; j < n; ++j) table[j] = table[j] / static_cast<float>(j);
}

float Cos2(float v) {
    const float c = std::cos(v);
    return c * c;
}

}  // namespace

// A lifts the levels above the knee along the log curve, by a share set by s. B adds one sine
// period to the diagonal, sized by A's own lift.
int32_t BuildHighContrastCurves(float* A, float* B, int32_t knee, int32_t /*reserved*/, int32_t s, float c,
                                int32_t N) {
    // h is one 8-bit step in table units, so T is 255 for 256 entries and 65280 for 65536.
    const int32_t h = N / 256;
    const int32_t T = N - h;
    const int32_t k = ClampKnee(knee, T);
    // K is where the curve formula takes over: at least 1, so entry 0 is set as identity, and low
    // enough to leave the top 2 * h entries to the formula.
    const int32_t K = std::min(N - 2 * h, std::max(k, 1));
    for (int32_t j = 0; j < K; ++j) A[j] = B[j] = static_cast<float>(j);
    const float m = static_cast<float>(k) / static_cast<float>(T);
    const float o = 9.0f / (1.0f - m);
    // Up to 100 the strength is a plain percentage. Above it the halved strength is applied twice:
    // 150 becomes 0.75 here and is composed with itself below.
    const float e = s <= 100 ? static_cast<float>(s) / 100.0f : static_cast<float>(s / 2) / 100.0f;
    for (int32_t j = K; j < N; ++j) {
        const float x = static_cast<float>(j) / static_cast<float>(T);
        const float L = LogCurve(x, m, o);
        A[j] = static_cast<float>(T) * std::max(0.0f, x + e * (L - x));
    }
    // The sine peaks a quarter of the way up, so F is A's lift at that point, reduced by c; at c =
    // 1 B is the identity. B rises in the first half of the range and dips in the second. This has
    // to be read before the composition below changes A.
    const int32_t q = K + (N - K) / 4;
    const float F = (A[q] - static_cast<float>(q)) * (1.0f - c);
    for (int32_t j = K; j < N; ++j)
        B[j] = static_cast<float>(j) +
               F * std::sin(2.0f * kPiBelow * static_cast<float>(j - K) / static_cast<float>(N - K));
    if (s > 100) {
        // The curve applied twice; entries below j are already composed.
        for (int32_t j = K; j < N; ++j) {
            // Where the curve raises a level, idx lies at or beyond j and still holds a first-pass
            // value, which is what makes the in-place update work. The bounds keep the lookup
            // inside the table.
            const int32_t idx = std::min(static_cast<int32_t>(A[j]), N - 1);
            A[j] = A[std::max(idx, 0)];
        }
    }
    ToGains(A, N);
    ToGains(B, N);
    return 1;
}

// A is the full log curve. B blends it by b with W, a line that bends at E.
int32_t BuildLogToneCurve(float* A, float* B, int32_t knee, int32_t, int32_t, float b, int32_t, float c,
                          int32_t N) {
    const int32_t h = N / 256;
    const int32_t T = N - h;
    const int32_t k = ClampKnee(knee, T);
    const int32_t K = std::min(N - 2 * h, std::max(k, 1));
    ScopedWorkBuffers buffers;
    float* W = buffers.alloc<float>(N);
    // Returns before A or B is touched.
    if (!W) return 0;
    const float m = static_cast<float>(k) / static_cast<float>(T);
    const float o = 9.0f / (1.0f - m);
    for (int32_t j = 0; j < N; ++j) {
        if (j < K) {
            A[j] = static_cast<float>(j);
        } else {
            const float x = static_cast<float>(j) / static_cast<float>(T);
            A[j] = static_cast<float>(T) * std::max(0.0f, LogCurve(x, m, o));
        }
    }
    // The bend lies a third of the way from knee to top: knee 100 and T 255 give E = 151. The
    // slope beyond it runs from c at b = 0 to 1 at b = 1; b = 0.5 and c = 0.6 give 0.8, so W[251]
    // is 151 + 80 = 231.
    const int32_t E = k + (T - k) / 3;
    const float slope = (1.0f - c) * b + c;
    for (int32_t j = 0; j < N; ++j)
        W[j] = j < E ? static_cast<float>(j) : static_cast<float>(E) + static_cast<float>(j - E) * slope;
    for (int32_t j = 0; j < N; ++j) B[j] = (1.0f - b) * W[j] + b * A[j];
    ToGains(A, N);
    ToGains(B, N);
    return 1;
}

// A pushes levels above the knee toward a log curve. B starts as A near black and fades, by the
// level itself, into a curve mixed with an exponential one.
int32_t BuildHighDefinitionCurves(float* A, float* B, int32_t knee, int32_t s, float c, int32_t N) {
    const int32_t L = N - 1;
    const int32_t k = ClampKnee(knee, L);
    ScopedWorkBuffers buffers;
    float* G = buffers.alloc<float>(N);
    float* H = buffers.alloc<float>(N);
    if (!G || !H) return 0;
    const float m = static_cast<float>(k) / static_cast<float>(L);
    const float sp = static_cast<float>(std::min(s, 150)) / 150.0f;
    const float fN = static_cast<float>(N);
    for (int32_t j = 0; j < N; ++j) {
        const float x = static_cast<float>(j) / static_cast<float>(L);
        if (j < k) {
            // Levels are scaled by N but x by N - 1, so the gain here is N / (N - 1), about 1.004
            // for 256 entries, except for entry 0, which ToGains sets to 1.
            A[j] = B[j] = fN * x;
            continue;
        }
        // u runs from 0 at the knee to 1 at the last entry. G and H both meet the diagonal at
        // those two ends; between them G lies above it and H, the inverse shape, below.
        const float u = (x - m) / (1.0f - m);
        G[j] = m + (1.0f - m) * std::log10(1.0f + 9.0f * u);
        H[j] = m + (1.0f - m) * (std::pow(10.0f, u) - 1.0f) / 9.0f;
        // The 1.25 lets the curve go past G: s = 120 lands exactly on it, and s is capped at 150,
        // a quarter further.
        A[j] = fN * (x + 1.25f * sp * (G[j] - x));
        const float B0 = fN * (x + c * (H[j] - x));
        B[j] = (1.0f - x) * A[j] + x * B0;
    }
    ToGains(A, N);
    ToGains(B, N);
    return 1;
}

// Zero below lo and exactly 1 from hi on. Dividing by hi - lo + 1 makes lo the first level
// slightly above zero: for 128 to 191 level 159 gives cos2(pi / 4) = 0.5.
void BuildRisingCos2Ramp(int32_t lo, int32_t hi, float* R, int32_t n) {
    const float width = static_cast<float>(hi - lo + 1);
    for (int32_t j = 0; j < n; ++j) {
        if (j < lo)
            R[j] = 0.0f;
        else if (j <= hi)
            R[j] = Cos2(static_cast<float>(hi - j) * kHalfPi / width);
        else
            R[j] = 1.0f;
    }
}

// 101 entries, one per percent, from 1 down to practically 0, with 0.5 at entry 50.
void BuildFallingCos2Table(float* F) {
    for (int32_t j = 0; j <= 100; ++j) F[j] = Cos2(static_cast<float>(j) * kHalfPi / 100.0f);
}

// Zero at b, rising to 1 at a and c and staying 1 outside. Positions are whole percents, and b
// must lie at least one percent above a, since mid - lo is a divisor.
void BuildNotchTable(float a, float b, float c, float* V) {
    const int32_t lo = static_cast<int32_t>(a * 100.0f);
    const int32_t mid = static_cast<int32_t>(b * 100.0f);
    const int32_t hi = static_cast<int32_t>(c * 100.0f);
    for (int32_t j = 0; j <= 100; ++j) {
        if (j < lo || j > hi)
            V[j] = 1.0f;
        else if (j <= mid)
            V[j] = 1.0f - Cos2(static_cast<float>(j - mid) * kHalfPi / static_cast<float>(mid - lo));
        else
            V[j] = 1.0f - Cos2(static_cast<float>(j - mid) * kHalfPi / static_cast<float>(hi - mid));
    }
}

namespace {

// Shared per-pixel rule of both depths; returns false when the pixel stays.
template <typename Sample>
inline void InfraredPixel(Sample& r, Sample& g, Sample& b, int32_t redThreshold, const float* R,
                          const float* F, const float* V, float amount, int32_t maxValue) {
    // Traced for 200, 120, 81 with amount 1: the ratio 0.6 hits the notch's zero, and the ramp and
    // w are 1, so k is 0.35. The targets are 154 and 120, giving green 131 and blue 94. Red is
    // only read.
    const int32_t rv = r, gv = g, bv = b;
    if (rv <= redThreshold) return;
    const float t = static_cast<float>(gv) / static_cast<float>(rv);
    // Besides selecting the hue, the upper bound guarantees green below red, so rg is positive and
    // can divide in the lines that follow.
    if (!(t > 0.35f && t < 0.85f)) return;
    const float rg = static_cast<float>(rv - gv);
    if (!(static_cast<float>(gv - bv) / rg > -0.2f)) return;
    // Blue may exceed green by less than a fifth of rg, and the share of that limit is the index
    // into F. The effect thus fades out toward the limit instead of stopping abruptly.
    const float w =
        gv < bv ? F[static_cast<int32_t>(static_cast<float>(bv - gv) / rg / 0.2f * 100.0f)] : 1.0f;
    // k is at most 0.35 * amount while the notch term is not negative, and it shrinks as the ratio
    // moves away from 0.6.
    const float k =
        (1.0f - (V[static_cast<int32_t>(t * 100.0f)] * kInfraredNotchDepth + 0.65f)) * (w * R[rv]) * amount;
    const float greenTarget = static_cast<float>(static_cast<int32_t>(static_cast<float>(rv) * 0.77f));
    const float blueTarget = static_cast<float>(static_cast<int32_t>(static_cast<float>(rv) * 0.6f));
    const int32_t ng = static_cast<int32_t>(greenTarget * k + static_cast<float>(gv) * (1.0f - k));
    const int32_t nb = static_cast<int32_t>(blueTarget * k + static_cast<float>(bv) * (1.0f - k));
    g = static_cast<Sample>(std::clamp(ng, 0, maxValue));
    b = static_cast<Sample>(std::clamp(nb, 0, maxValue));
}

}  // namespace

void BuildInfraredTables8(InfraredTables8* tables) {
    // The ramp starts at the red threshold of the pixel rule, so pixels just above it change
    // almost nothing and no edge shows.
    BuildRisingCos2Ramp(128, 191, tables->R, 256);
    BuildFallingCos2Table(tables->F);
    BuildNotchTable(0.35f, 0.6f, 0.85f, tables->V);
}

// Holds the index into F for blue - green (row) and red - green (column), replacing two divisions
// per pixel. It is built once, on the first call, and stays valid for the rest of the program.
const uint8_t* InfraredFallIndex8() {
    static const struct Table {
        uint8_t index[kInfraredFallRows * 256 + 4] = {};  // + 4: the vector form reads four bytes at an entry
        Table() {
            for (int32_t bg = 1; bg < kInfraredFallRows; ++bg)
                for (int32_t rg = 5 * bg + 1; rg < 256; ++rg) {
                    const float q = static_cast<float>(bg) / static_cast<float>(rg);
                    index[bg * 256 + rg] = static_cast<uint8_t>(static_cast<int32_t>(q / 0.2f * 100.0f));
                }
        }
    } table;
    return table.index;
}

namespace {

// InfraredPixel8 on eight pixels at a time; returns the pixels done.
template <int kStep>
VM_TARGET_AVX2 int32_t InfraredAvx2(uint8_t* base, bool redHigh, int32_t n, const InfraredTables8& tables,
                                    float amount, const double* reciprocal, const uint8_t* fallIndex) {
    const avx2::InfraredLanes lanes(redHigh, tables, amount, reciprocal, fallIndex);
    const int32_t limit = avx2::VectorPixels(n, kStep);
    int32_t x = 0;
    for (; x + 8 <= limit; x += 8) {
        uint8_t* p = base + static_cast<int64_t>(x) * kStep;
        __m256i px = avx2::LoadPixels8<kStep>(p);
        // A group is written back only when apply reports a change to store.
        if (lanes.apply(&px)) avx2::StorePixels8<kStep>(p, px);
    }
    return x;
}

}  // namespace

// The 8-bit rule with real divisions, whereas the row loop uses the reciprocal and fall-index
// tables.
void InfraredPixelDividing8(uint8_t& r, uint8_t& g, uint8_t& b, const InfraredTables8& tables, float amount) {
    InfraredPixel(r, g, b, 128, tables.R, tables.F, tables.V, amount, 255);
}

void InfraredRows8(const InfraredTables8& t, uint8_t* red, uint8_t* green, uint8_t* blue, int32_t rows,
                   int32_t columns, int32_t pixelStep, int32_t rowStride, float amount) {
    const double* reciprocal = Reciprocals8();
    const uint8_t* fallIndex = InfraredFallIndex8();
    // The vector form addresses a pixel from its lowest byte, so green must lie between red and
    // blue in pixels of 3 or 4 bytes. Other layouts go through the scalar loop entirely.
    const bool vector = ActivePixelKernelLevel() == kKernelAvx2 && (pixelStep == 3 || pixelStep == 4) &&
                        (red - blue == 2 || blue - red == 2) && green == std::min(red, blue) + 1;
    const bool redHigh = red > blue;
    for (int32_t y = 0; y < rows; ++y) {
        const int64_t row = static_cast<int64_t>(y) * rowStride;
        int32_t x = 0;
        if (vector) {
            uint8_t* base = (redHigh ? blue : red) + row;
            x = pixelStep == 3 ? InfraredAvx2<3>(base, redHigh, columns, t, amount, reciprocal, fallIndex)
                               : InfraredAvx2<4>(base, redHigh, columns, t, amount, reciprocal, fallIndex);
        }
        for (; x < columns; ++x) {
            const int64_t o = row + static_cast<int64_t>(x) * pixelStep;
            InfraredPixel8(red[o], green[o], blue[o], t, amount, reciprocal, fallIndex);
        }
    }
}

void InfraredStage8(uint8_t* red, uint8_t* green, uint8_t* blue, int32_t rows, int32_t columns,
                    int32_t pixelStep, int32_t rowStride, float amount) {
    InfraredTables8 tables;
    BuildInfraredTables8(&tables);
    InfraredRows8(tables, red, green, blue, rows, columns, pixelStep, rowStride, amount);
}

// R points into memory from buffers, so buffers must outlive the tables. On failure F and V are
// left unwritten.
bool BuildInfraredTables16(ScopedWorkBuffers& buffers, InfraredTables16* tables) {
    tables->R = buffers.alloc<float>(65536);
    if (!tables->R) return false;
    BuildRisingCos2Ramp(32768, 49151, tables->R, 65536);
    BuildFallingCos2Table(tables->F);
    BuildNotchTable(0.35f, 0.6f, 0.85f, tables->V);
    return true;
}

void InfraredPixel16(uint16_t& r, uint16_t& g, uint16_t& b, const InfraredTables16& tables, float amount) {
    InfraredPixel(r, g, b, 32768, tables.R, tables.F, tables.V, amount, 65535);
}

namespace {

// InfraredPixel on eight 16-bit pixels at a time, the same float operations in the same
// order; pixels the rule leaves alone are not written. Returns the pixels done.
VM_TARGET_AVX2 int32_t Infrared16Avx2(uint16_t* base, bool redHigh, int32_t n, const InfraredTables16& t,
                                      float amount) {
    const __m256i threshold = _mm256_set1_epi32(32768), zeroI = _mm256_setzero_si256();
    const __m256i maxValue = _mm256_set1_epi32(65535);
    const __m256 one = _mm256_set1_ps(1.0f);
    // Positions in the pixel: green is always 1, red and blue swap between 0 and 2.
    const int r = redHigh ? 2 : 0, b = 2 - r;
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        uint16_t* p = base + static_cast<int64_t>(x) * 3;
        __m256i s[3];
        avx2::LoadPixels16x8(p, s);
        const __m256i rv = s[r], gv = s[1], bv = s[b];
        __m256i active = _mm256_cmpgt_epi32(rv, threshold);
        if (_mm256_testz_si256(active, active)) continue;
        const __m256 rf = _mm256_cvtepi32_ps(rv), gf = _mm256_cvtepi32_ps(gv), bf = _mm256_cvtepi32_ps(bv);
        // Lanes with a dark red divide too; their results are dropped.
        const __m256 tq = _mm256_div_ps(gf, rf);
        const __m256 rg = _mm256_cvtepi32_ps(_mm256_sub_epi32(rv, gv));
        // Equal red and green divide by zero here. Their ratio of 1 fails the 0.85 bound, and the
        // ordered compares are false for NaN, so such lanes drop out.
        const __m256 spread = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(gv, bv)), rg);
        __m256 pass = _mm256_and_ps(_mm256_cmp_ps(tq, _mm256_set1_ps(0.35f), _CMP_GT_OQ),
                                    _mm256_cmp_ps(tq, _mm256_set1_ps(0.85f), _CMP_LT_OQ));
        pass = _mm256_and_ps(pass, _mm256_cmp_ps(spread, _mm256_set1_ps(-0.2f), _CMP_GT_OQ));
        active = _mm256_and_si256(active, _mm256_castps_si256(pass));
        if (_mm256_testz_si256(active, active)) continue;
        // Table indices of lanes that stay are set to 0, so every gather reads inside its table.
        const __m256i falling = _mm256_and_si256(active, _mm256_cmpgt_epi32(bv, gv));
        const __m256 fall =
            _mm256_mul_ps(_mm256_div_ps(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(bv, gv)), rg),
                                        _mm256_set1_ps(0.2f)),
                          _mm256_set1_ps(100.0f));
        const __m256i fallIndex = _mm256_and_si256(falling, _mm256_cvttps_epi32(fall));
        const __m256 w =
            _mm256_blendv_ps(one, _mm256_i32gather_ps(t.F, fallIndex, 4), _mm256_castsi256_ps(falling));
        const __m256i notchIndex =
            _mm256_and_si256(active, _mm256_cvttps_epi32(_mm256_mul_ps(tq, _mm256_set1_ps(100.0f))));
        const __m256 notch = _mm256_i32gather_ps(t.V, notchIndex, 4);
        const __m256 ramp = _mm256_i32gather_ps(t.R, rv, 4);  // rv is 0..65535, inside the ramp
        const __m256 k = _mm256_mul_ps(
            _mm256_mul_ps(
                _mm256_sub_ps(one, _mm256_add_ps(_mm256_mul_ps(notch, _mm256_set1_ps(kInfraredNotchDepth)),
                                                 _mm256_set1_ps(0.65f))),
                _mm256_mul_ps(w, ramp)),
            _mm256_set1_ps(amount));
        const __m256 keep = _mm256_sub_ps(one, k);
        // Truncating conversions match the integer casts of the scalar rule.
        const __m256 greenTarget =
            _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(rf, _mm256_set1_ps(0.77f))));
        const __m256 blueTarget =
            _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_mul_ps(rf, _mm256_set1_ps(0.6f))));
        // Multiply and add stay separate: a fused form rounds once and could make these pixels
        // differ from the scalar tail.
        const __m256i ng =
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(greenTarget, k), _mm256_mul_ps(gf, keep)));
        const __m256i nb =
            _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(blueTarget, k), _mm256_mul_ps(bf, keep)));
        // Inactive lanes keep the values they were loaded with, so storing all eight pixels
        // changes only those the rule accepts.
        s[1] = _mm256_blendv_epi8(gv, _mm256_min_epi32(_mm256_max_epi32(ng, zeroI), maxValue), active);
        s[b] = _mm256_blendv_epi8(bv, _mm256_min_epi32(_mm256_max_epi32(nb, zeroI), maxValue), active);
        avx2::StorePixels16x8(p, s);
    }
    return x;
}

}  // namespace

void InfraredRows16(const InfraredTables16& t, uint16_t* red, uint16_t* green, uint16_t* blue, int32_t rows,
                    int32_t columns, int32_t pixelStep, int32_t rowStride, float amount) {
    const bool vector = ActivePixelKernelLevel() == kKernelAvx2 && pixelStep == 3 &&
                        (red - blue == 2 || blue - red == 2) && green == std::min(red, blue) + 1;
    const bool redHigh = red > blue;
    for (int32_t y = 0; y < rows; ++y) {
        const int64_t row = static_cast<int64_t>(y) * rowStride;
        // Starts the scalar loop after the last full group of eight, or at 0 when the layout or
        // processor rules the vector form out.
        int32_t x = vector ? Infrared16Avx2((redHigh ? blue : red) + row, redHigh, columns, t, amount) : 0;
        for (; x < columns; ++x) {
            const int64_t o = row + static_cast<int64_t>(x) * pixelStep;
            InfraredPixel(red[o], green[o], blue[o], 32768, t.R, t.F, t.V, amount, 65535);
        }
    }
}

void InfraredStage16(uint16_t* red, uint16_t* green, uint16_t* blue, int32_t rows, int32_t columns,
                     int32_t pixelStep, int32_t rowStride, float amount) {
    ScopedWorkBuffers buffers;
    InfraredTables16 tables;
    // Without the ramp buffer the pixels stay as they are.
    if (!BuildInfraredTables16(buffers, &tables)) return;
    InfraredRows16(tables, red, green, blue, rows, columns, pixelStep, rowStride, amount);
}

}  // namespace vmr
