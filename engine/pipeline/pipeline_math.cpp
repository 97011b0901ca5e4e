/*
 * Turns profile statistics and job settings into the numbers the per-pixel code works with:
 * blended levels, a capped strength, gains, tables, quadrants and percentiles. Gains are integers
 * in thousandths, so 1000 leaves a value unchanged, and the multiplied result is divided by 1000
 * afterwards. The functions depend only on their arguments; the one lasting state is the
 * reciprocal table, built on first use.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/analysis_util.h"
#include "core/presets.h"
#include "correction_job.h"

namespace vmr {

int32_t BlendTintValue(int32_t neutral, int32_t variant, float scale) {
    const float n = static_cast<float>(neutral);
    return TruncToInt(n + (static_cast<float>(variant) - n) * scale);
}

int32_t TintSet(int32_t tintOn, int32_t eTintMode) {
    return tintOn ? SanitiseTintMode(eTintMode) + 1 : 0;
}

int32_t InterpolatedStrength(const VMRCOREPROFILE& profile, int32_t aggressiveness, int32_t set,
                             float tintScale, int32_t maxStrength) {
    const int32_t* row = profile.iAutoStrength[SanitiseAggressiveness(aggressiveness)];
    // Set 0 blends the neutral entry with itself, so tintScale then has no effect.
    return std::min(BlendTintValue(row[0], row[set], tintScale), maxStrength);
}

int32_t StretchGain1000(int32_t white, int32_t black, int32_t fullScale) {
    if (white <= black) return 1000;
    // Widened to 64 bits because the difference of two int32 levels can overflow.
    const float g = static_cast<float>(fullScale) / static_cast<float>(static_cast<int64_t>(white) - black);
    return TruncToInt(g * 1000.0f);
}

void TintGains1000(const float gain[3], float scale, int32_t k[3]) {
    float g[3];
    for (int i = 0; i < 3; ++i) g[i] = (gain[i] - 1.0f) * scale + 1.0f;
    const float mid = (Min3(g[0], g[1], g[2]) + Max3(g[0], g[1], g[2])) * 0.5f;
    // Gains 1.5, 1, 1 at scale 1 have the mid-point 1.25 and give 1200, 800, 800.
    for (int i = 0; i < 3; ++i) k[i] = mid > 0.0f ? TruncToInt(g[i] / mid * 1000.0f) : 1000;
}

void CompressHighlights(int32_t x[3], int32_t ceiling) {
    const int32_t M = Max3(x[0], x[1], x[2]);
    if (M <= ceiling) return;
    const int32_t m = Min3(x[0], x[1], x[2]);
    // With 300, 200, 100 and ceiling 255, the centre is 200 and f is 55 / 100, giving 255, 200,
    // 145.
    const float c = (static_cast<float>(m) + static_cast<float>(M)) * 0.5f;
    const int32_t d = TruncToInt(static_cast<float>(M) - c);
    const float f = d > 0 ? static_cast<float>(ceiling - TruncToInt(c)) / static_cast<float>(d) : 0.0f;
    for (int i = 0; i < 3; ++i) x[i] = TruncToInt((static_cast<float>(x[i]) - c) * f + c);
}

void BuildLevelTable8(int16_t table[256], int32_t blackOffset, int32_t black, int32_t gain1000) {
    const int64_t base = (static_cast<int64_t>(blackOffset) + black) * gain1000;
    for (int32_t i = 0; i < 256; ++i) {
        // One division after the subtraction rounds only once: black 10, no offset and gain 1085
        // take 100 to 97650 / 1000 = 97.
        const int64_t v = (static_cast<int64_t>(i) * gain1000 - base) / 1000;
        table[i] = static_cast<int16_t>(std::clamp<int64_t>(v, 0, 255));
    }
}

float SharpenStrength(float area) {
    const float r = std::sqrt(area / 1000000.0f / 7.0f);
    return std::clamp(r, 0.1f, 1.0f);
}

QuadrantRect Quadrant(int32_t width, int32_t height, int32_t k) {
    const int32_t column = k % 2, row = k / 2;
    const int32_t w0 = width / 2, h0 = height / 2;
    // The right and bottom quadrants take the odd pixel, so width 101 splits into 50 and 51.
    return QuadrantRect{w0 * column, h0 * row, column ? width - w0 : w0, row ? height - h0 : h0};
}

const double* Reciprocals() {
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        t[0] = 0.0;
        for (int m = 1; m < 65536; ++m) t[m] = 1.0 / m;
        return t;
    }();
    return table.data();
}

DetailPercentiles DetailHistogramPercentiles(const int32_t* histogram, int64_t n) {
    const int64_t q = n / 100;
    DetailPercentiles p{0, 0};
    int64_t sum = 0;
    int32_t b = 0;
    for (; b < 2551; ++b) {
        sum += histogram[b];
        if (sum > q) break;
    }
    // Past this point the total exceeds q, so the downward scan must also stop at a valid bin.
    if (b == 2551) return p;  // an empty histogram: no spread, the blend takes curve A
    p.low = b - 1275;
    sum = 0;
    for (b = 2550; b >= 0; --b) {
        sum += histogram[b];
        if (sum > q) break;
    }
    // When one bin holds everything, high lands two below low, which MakeDetailBlend treats as
    // flat.
    p.high = b - 1277;
    return p;
}

}  // namespace vmr
