// Colour-cast estimation: channel histograms decide whether the image can be judged and
// how far the channels' white points disagree; a 101 x 101 chroma grid of green and blue
// against red finds the dominant colours, and candidate gains move them onto neutral.
#include <cmath>
#include <cstring>
#include <utility>

#include "analysis_passes.h"
#include "analysis_util.h"
#include "core/engine_memory.h"

namespace vmr {
namespace {

// Measures how far a picture's green and blue lean away from red and returns gains that pull them
// back; red keeps a gain of 1. The 8- and 16-bit entry points count histograms on a lattice of
// every eighth pixel and row and hand them to one template, which may stop early with neutral
// gains. Otherwise it counts samples by colour ratio, smooths the counts and sorts the cells by
// weight. Variant 3 averages the cells; the others build candidates from growing shares of the
// heaviest cells and let the white points decide among them.
constexpr int32_t kGridSide = 101;
constexpr int32_t kCells = kGridSide * kGridSide;
constexpr int32_t kNeutralCell = 50;
constexpr int32_t kCandidates = 100;

// Borrowed pointers to the caller's results. A return by variant 3 after the grid is filled, or by
// variant 2 when red dominates, leaves concentration and startFraction as the caller set them.
struct TintOutputs {
    float* concentration;
    float* startFraction;
    float* gainR;
    float* gainG;
    float* gainB;
};

void WriteNeutral(const TintOutputs& out) {
    *out.concentration = 0.0f;
    *out.startFraction = 0.0f;
    *out.gainR = 1.0f;
    *out.gainG = 1.0f;
    *out.gainB = 1.0f;
}

// Where a sample lies against red: x / r below red, 2 - r / x above; 1 is equal to red.
inline float ChromaRatio(float r, float x) {
    // Both samples must be above zero; the result then lies between 0 and 2. Red 200 against 180
    // gives 0.9, red 150 against 180 gives 2 - 0.833 = 1.167.
    return r >= x ? x / r : 2.0f - r / x;
}

// Leading entries of the sorted cells that a fraction (in percent of all cells) covers.
inline int32_t LeadingCount(float percent) {
    // 0.1 % of 10201 is 10.2, so 10 entries. The lower clamp matters to RangeOf, which reads the
    // first entry without a check.
    int32_t n = TruncToInt(percent * static_cast<float>(kCells) / 100.0f);
    if (n < 1) n = 1;
    if (n > kCells) n = kCells;
    return n;
}

struct Range {
    int32_t min, max;
};
Range RangeOf(const int32_t* values, int32_t n) {
    Range r{values[0], values[0]};
    for (int32_t i = 1; i < n; ++i) {
        if (values[i] < r.min) r.min = values[i];
        if (values[i] > r.max) r.max = values[i];
    }
    return r;
}

// The white point moved down past the top 0.5 % of a work histogram's weight.
int32_t MovedWhitePoint(const float* H, int32_t wp, int32_t dark) {
    // Bins are cut to whole numbers before adding, so a log bin holding one sample, log 2 = 0.69,
    // weighs nothing.
    int64_t sum = 0;
    for (int32_t i = dark; i <= wp; ++i) sum += static_cast<int64_t>(H[i]);
    const int64_t q = sum / 200;
    int32_t w = wp;
    // Below a total weight of 200 the half percent rounds to 0 and the white point stays put.
    if (q > 0) {
        int64_t acc = 0;
        // The result is one below the last bin taken: with q = 2, nothing in bin 245 and 3 in bin
        // 244, it is 243. It cannot fall below dark, so WhitePointSpread can divide by it.
        for (int32_t i = wp; i > dark; --i) {
            acc += static_cast<int64_t>(H[i]);
            --w;
            if (acc >= q) break;
        }
    }
    return w;
}

float WhitePointSpread(const float* hR, const float* hG, const float* hB, int32_t wp, int32_t dark) {
    const float wR = static_cast<float>(MovedWhitePoint(hR, wp, dark));
    const float wG = static_cast<float>(MovedWhitePoint(hG, wp, dark));
    const float wB = static_cast<float>(MovedWhitePoint(hB, wp, dark));
    const float a = std::fabs(wR / wB - 1.0f);
    const float b = std::fabs(wR / wG - 1.0f);
    return a > b ? a : b;
}

// A local variable of EstimateTint, about 160 KB of stack. Entry e of values, rows and cols
// describes one cell, so the three must be moved together; the row stands for green, the column
// for blue.
struct GridWork {
    float grid[kCells];
    float values[kCells];
    int32_t rows[kCells];
    int32_t cols[kCells];
    float candidates[kCandidates][3];
};

// Returns 0 when the evidence is lacking and 1 when a variant ran to its end, which can still mean
// gains of 1. level is the white point in sample units, 245 or 62720.
template <typename Sample>
int32_t EstimateTint(const Sample* red, const Sample* green, const Sample* blue, int32_t rows, int32_t cols,
                     int32_t rowStride, int32_t pixelStep, int32_t variant, int32_t spread,
                     const TintOutputs& out, const float* hR, const float* hG, const float* hB, int32_t nbins,
                     int32_t level) {
    const int32_t scale = nbins == 256 ? 1 : 256;
    const int32_t dark = 30 * scale;

    // 1. Gate: a channel dominated by a spike at one end cannot be judged.
    if (!IsHistogramUsable(hB, 1.3f, 30.0f, 70.0f, nbins) ||
        !IsHistogramUsable(hG, 1.3f, 30.0f, 70.0f, nbins) ||
        !IsHistogramUsable(hR, 1.3f, 30.0f, 70.0f, nbins)) {
        WriteNeutral(out);
        return 0;
    }

    // 2-3. Clip rules: one channel clipped at full scale while the others stay low.
    int32_t top[3];
    double mean[3];
    const float* h[3] = {hR, hG, hB};
    for (int c = 0; c < 3; ++c) {
        top[c] = 0;
        for (int32_t i = nbins - 1; i >= 0; --i)
            if (h[c][i] >= 0.5f) {
                top[c] = i;
                break;
            }
        double sum = 0.0;
        for (int32_t i = 0; i < nbins; ++i) sum += static_cast<double>(i) * h[c][i];
        // Divided by the bin count, not the sample count. The means are merely compared, and the
        // three histograms hold equally many samples, so their order is right.
        mean[c] = sum / nbins;
    }
    for (int c = 0; c < 3; ++c) {
        const int o1 = (c + 1) % 3, o2 = (c + 2) % 3;
        if (top[c] == nbins - 1 && top[o1] < level && top[o2] < level && mean[c] > mean[o1] &&
            mean[c] > mean[o2]) {
            WriteNeutral(out);
            return 0;
        }
    }

    // 4-5. Chroma grid of the 8 x 8 lattice.
    const int32_t wp = level;
    GridWork work;
    std::memset(work.grid, 0, sizeof work.grid);
    int64_t entered = 0;
    for (int32_t y = 0; y < rows; y += 8) {
        const int64_t row = int64_t{y} * rowStride;
        for (int32_t x = 0; x < cols; x += 8) {
            const int64_t at = row + int64_t{x} * pixelStep;
            const int32_t R = red[at], G = green[at], B = blue[at];
            // Keeps the channels above zero, as ChromaRatio divides by them. Ratios then stay
            // below 2, so i and j stay inside the grid.
            if (R <= dark || G <= dark || B <= dark) continue;
            const bool allBelow = R <= wp && G <= wp && B <= wp;
            const bool anyBelow = R <= wp || G <= wp || B <= wp;
            // Red 250 with green 240 and blue 200 enters for variant 2, which needs one channel at
            // or below the white point; the others need all three.
            if (variant == 2 ? !anyBelow : !allBelow) continue;
            const float fr = static_cast<float>(R);
            const int32_t i = static_cast<int32_t>(50.0f * ChromaRatio(fr, static_cast<float>(G)));
            const int32_t j = static_cast<int32_t>(50.0f * ChromaRatio(fr, static_cast<float>(B)));
            work.grid[i * kGridSide + j] += 1.0f;
            ++entered;
        }
    }
    // No sample to judge (a very dark image, or one clipped everywhere): no evidence of
    // a cast, so the neutral result, as everywhere else the evidence is lacking.
    if (entered == 0) {
        WriteNeutral(out);
        return 0;
    }

    // 6. Variant 2: red strongest in practically every sample is no cast to remove.
    if (variant == 2) {
        double quadrant = 0.0, all = 0.0;
        for (int32_t i = 0; i < kGridSide; ++i)
            for (int32_t j = 0; j < kGridSide; ++j) {
                const float v = work.grid[i * kGridSide + j];
                all += v;
                if (i <= kNeutralCell && j <= kNeutralCell) quadrant += v;
            }
        // With 10000 samples or fewer, a single one outside the quadrant is enough to carry on.
        // Cell 50 belongs to the quadrant, so greys count as red strongest too.
        if (quadrant / all > 0.9999) {
            *out.gainR = *out.gainG = *out.gainB = 1.0f;
            return 0;
        }
    }

    // 7-8. Smooth, flatten and sort so that entry 0 is the most populated cell.
    SmoothChromaGrid(work.grid, 1.5f);
    for (int32_t i = 0; i < kGridSide; ++i)
        for (int32_t j = 0; j < kGridSide; ++j) {
            const int32_t e = i * kGridSide + j;
            work.values[e] = work.grid[e];
            work.rows[e] = i;
            work.cols[e] = j;
        }
    SortWithCompanions(work.values, work.rows, work.cols, kCells);
    // The sort is ascending, while the gain routines read the heaviest cells from the front, so
    // the order is turned round.
    for (int32_t a = 0, b = kCells - 1; a < b; ++a, --b) {
        std::swap(work.values[a], work.values[b]);
        std::swap(work.rows[a], work.rows[b]);
        std::swap(work.cols[a], work.cols[b]);
    }

    // 9.
    float total = 0.0f, topSum = 0.0f;
    for (int32_t e = 0; e < kCells; ++e) total += work.values[e];
    for (int32_t e = 0; e < 102; ++e) topSum += work.values[e];

    // 10.
    if (variant == 3) {
        MeanChromaGains(work.values, work.rows, work.cols, out.gainR, out.gainG, out.gainB);
        return 1;
    }

    // 11.
    const float lo = 0.3f - 0.02f * static_cast<float>(spread);
    const float hi = 0.7f + 0.02f * static_cast<float>(spread);
    float concentration = topSum / total;
    if (concentration < lo) concentration = lo;
    if (concentration > hi) concentration = hi;
    *out.concentration = concentration;
    // Variant 2 starts with 2.5 % of the cells at the lowest concentration and 0.5 % at the
    // highest, so scattered colours are judged over more cells.
    const float start = variant == 2 ? 2.5f - 2.0f * (concentration - lo) / (hi - lo) : 0.1f;
    *out.startFraction = start;

    // 12. Candidates over ever more of the dominant cells.
    float f = start;
    // The share grows by 0.1 percentage points a step: from 0.1 it reaches about 10 %, some 1020
    // cells.
    for (int32_t k = 0; k < kCandidates; ++k) {
        float* c = work.candidates[k];
        if (variant == 0)
            NearestNeutralGains(work.rows, work.cols, f, f, &c[0], &c[1], &c[2]);
        else
            BoxEdgeGains(work.rows, work.cols, f, &c[0], &c[1], &c[2]);
        f += 0.1f;
    }

    // 13. White-point spread of the variant's work histograms.
    float s = 0.0f;
    if (variant == 0) {
        s = WhitePointSpread(hR, hG, hB, wp, dark);
    } else {
        ScopedWorkBuffers buffers;
        float* L[3] = {buffers.alloc<float>(nbins), buffers.alloc<float>(nbins), buffers.alloc<float>(nbins)};
        if (!L[0] || !L[1] || !L[2]) {
            // Without the log histograms the cast cannot be justified.
            WriteNeutral(out);
            return 0;
        }
        // The log flattens tall bins: 1000 samples weigh 6.9 and 10 weigh 2.4, so thinly filled
        // bright levels count for more.
        for (int c = 0; c < 3; ++c)
            for (int32_t i = 0; i < nbins; ++i) L[c][i] = std::log(1.0f + h[c][i]);
        const float logSpread = WhitePointSpread(L[0], L[1], L[2], wp, dark);
        if (variant == 1) {
            s = logSpread;
        } else {
            const float rawSpread = WhitePointSpread(hR, hG, hB, wp, dark);
            // The smaller spread allows less correction, so variant 2 needs both kinds of
            // histogram to show the disagreement.
            s = rawSpread < logSpread ? rawSpread : logSpread;
        }
    }

    // 14. The first candidate the white-point disagreement can justify.
    int32_t chosen = 0;
    for (int32_t k = 0; k < kCandidates; ++k) {
        const float* c = work.candidates[k];
        // With s = 0.1 both gains must lie between 0.8 and 1.2. A candidate with gains of 1 passes
        // even at s = 0.
        if (std::fabs(c[1] - 1.0f) <= 2.0f * s && std::fabs(c[2] - 1.0f) <= 2.0f * s) {
            chosen = k;
            break;
        }
    }
    *out.gainR = work.candidates[chosen][0];
    *out.gainG = work.candidates[chosen][1];
    *out.gainB = work.candidates[chosen][2];
    return 1;
}

// Adds to the counts, so the arrays must arrive zeroed. The steps match those of the chroma grid
// loop, so both see the same samples.
template <typename Sample>
void BuildLatticeHistograms(const Sample* red, const Sample* green, const Sample* blue, int32_t rows,
                            int32_t cols, int32_t rowStride, int32_t pixelStep, float* hR, float* hG,
                            float* hB) {
    for (int32_t y = 0; y < rows; y += 8) {
        const int64_t row = int64_t{y} * rowStride;
        for (int32_t x = 0; x < cols; x += 8) {
            const int64_t at = row + int64_t{x} * pixelStep;
            hR[red[at]] += 1.0f;
            hG[green[at]] += 1.0f;
            hB[blue[at]] += 1.0f;
        }
    }
}

}  // namespace

// Undoes ChromaRatio, as both branches give red over the channel: 0.8 becomes 1.25, and 1.2, which
// stands for 2 - 0.8, becomes 0.8.
float NeutralGain(float v) {
    if (v < 1.0f) return 1.0f / v;
    if (v > 1.0f) return 2.0f - v;
    return 1.0f;
}

// Rejects a histogram when an end bin is taller than a times the tallest bin between the ends and
// the zone at that end holds at least massPercent of the weight. The zone's width comes from
// lowPercent of the occupied span.
int32_t IsHistogramUsable(const float* h, float a, float lowPercent, float massPercent, int32_t n) {
    int32_t top = 0;
    for (int32_t i = n - 1; i >= 0; --i)
        if (h[i] > 0.5f) {
            top = i;
            break;
        }
    int32_t bottom = n - 1;
    for (int32_t i = 0; i < n; ++i)
        if (h[i] > 0.5f) {
            bottom = i;
            break;
        }
    if (top < bottom) return 1;  // nothing occupied: no spike either
    float interiorMax = 0.0f;
    for (int32_t i = bottom + 1; i <= top - 1; ++i)
        if (h[i] > interiorMax) interiorMax = h[i];
    const float M = a * interiorMax;
    const int32_t g = TruncToInt(static_cast<float>(top - bottom + 1) * lowPercent / 100.0f);
    double low = 0.0, mid = 0.0, high = 0.0;
    // An end zone has g + 1 bins. Bins 10 to 19 with 30 % give g = 3: low is 10 to 13, the middle
    // 14 and 15, high 16 to 19.
    for (int32_t i = bottom; i <= bottom + g && i <= top; ++i) low += h[i];
    for (int32_t i = bottom + g + 1; i <= top - g - 1; ++i) mid += h[i];
    for (int32_t i = top - g < bottom ? bottom : top - g; i <= top; ++i) high += h[i];
    // A single occupied bin lies in both end zones and counts twice. With 50 samples and 70 %, T
    // is 70, which neither end reaches, so the histogram is usable.
    const double T = (low + mid + high) * massPercent / 100.0;
    if ((h[top] > M && high >= T) || (h[bottom] > M && low >= T)) return 0;
    return 1;
}

// Spreads counts with a weight that halves over x cells: x = 1.5 gives b = 0.63. The weights are
// not normalised; later steps compare cells or divide by their total, so the overall scale drops
// out.
void SmoothChromaGrid(float* g, float x) {
    const float ln2 = static_cast<float>(std::log(2.0));
    const float b = std::exp(-ln2 / x);
    for (int32_t i = 0; i < kGridSide; ++i) {
        float* row = g + i * kGridSide;
        for (int32_t j = 1; j < kGridSide; ++j) row[j] += b * row[j - 1];
        // Runs on the result of the forward pass, which makes the spread equal on both sides
        // without a second buffer.
        for (int32_t j = kGridSide - 2; j >= 0; --j) row[j] += b * row[j + 1];
    }
    for (int32_t j = 0; j < kGridSide; ++j) {
        for (int32_t i = 1; i < kGridSide; ++i) g[i * kGridSide + j] += b * g[(i - 1) * kGridSide + j];
        for (int32_t i = kGridSide - 2; i >= 0; --i) g[i * kGridSide + j] += b * g[(i + 1) * kGridSide + j];
    }
}

// Exchange passes at a gap that halves down to 1, where the values end up ascending. Long gaps can
// carry equal values past one another, so the order of ties is not kept.
void SortWithCompanions(float* values, int32_t* rows, int32_t* cols, int32_t n) {
    for (int32_t gap = n / 2; gap > 0; gap /= 2) {
        int32_t m = n - gap;
        for (;;) {
            int32_t lastSwap = -1;
            for (int32_t i = 0; i < m; ++i) {
                if (values[i] > values[i + gap]) {
                    std::swap(values[i], values[i + gap]);
                    std::swap(rows[i], rows[i + gap]);
                    std::swap(cols[i], cols[i + gap]);
                    lastSwap = i;
                }
            }
            if (lastSwap < 0) break;
            // Beyond the last exchange every chain is already in order.
            m = lastSwap;
        }
    }
}

void NearestNeutralGains(const int32_t* rows, const int32_t* cols, float a, float b, float* gainR,
                         float* gainG, float* gainB) {
    const int32_t n = LeadingCount(a);
    const Range r = RangeOf(rows, n);
    const Range c = RangeOf(cols, n);
    *gainR = 1.0f;
    // Both ranges must include 50; one axis alone is not enough to answer neutral.
    if (r.min <= kNeutralCell && kNeutralCell <= r.max && c.min <= kNeutralCell && kNeutralCell <= c.max) {
        *gainG = 1.0f;
        *gainB = 1.0f;
        return;
    }
    const int32_t m = LeadingCount(b);
    int32_t best = 0;
    int32_t bestDistance = INT32_MAX;
    for (int32_t e = 0; e < m; ++e) {
        const int32_t dr = rows[e] - kNeutralCell, dc = cols[e] - kNeutralCell;
        const int32_t distance = dr * dr + dc * dc;
        // Strictly less, so of equally near cells the earlier one is kept, which in the sorted
        // list is at least as heavy.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = e;
        }
    }
    auto clamp = [](float v) { return v < 0.2f ? 0.2f : (v > 1.8f ? 1.8f : v); };
    *gainG = NeutralGain(clamp(static_cast<float>(rows[best]) / 50.0f));
    *gainB = NeutralGain(clamp(static_cast<float>(cols[best]) / 50.0f));
}

void BoxEdgeGains(const int32_t* rows, const int32_t* cols, float x, float* gainR, float* gainG,
                  float* gainB) {
    const int32_t n = LeadingCount(x);
    const Range r = RangeOf(rows, n);
    const Range c = RangeOf(cols, n);
    // -1 below neutral, +1 above, 0 straddling.
    auto side = [](const Range& range) {
        // A range that just touches 50 counts as straddling and is left alone.
        return range.max < kNeutralCell ? -1 : (range.min > kNeutralCell ? 1 : 0);
    };
    const int rs = side(r), cs = side(c);
    *gainR = 1.0f;
    *gainG = 1.0f;
    *gainB = 1.0f;
    if (rs != 0 && cs != 0 && rs != cs) return;  // green and blue pulled opposite ways
    // Each moved range is moved by its edge nearest to neutral.
    if (rs < 0) *gainG = NeutralGain(static_cast<float>(r.max) / 50.0f);
    if (rs > 0) *gainG = NeutralGain(static_cast<float>(r.min) / 50.0f);
    if (cs < 0) *gainB = NeutralGain(static_cast<float>(c.max) / 50.0f);
    if (cs > 0) *gainB = NeutralGain(static_cast<float>(c.min) / 50.0f);
}

void MeanChromaGains(const float* values, const int32_t* rows, const int32_t* cols, float* gainR,
                     float* gainG, float* gainB) {
    float S = 0.0f, sr = 0.0f, sc = 0.0f;
    for (int32_t e = 0; e < kCells; ++e) S += values[e];
    for (int32_t e = 0; e < kCells; ++e) {
        sr += values[e] * static_cast<float>(rows[e]);
        sc += values[e] * static_cast<float>(cols[e]);
    }
    // A grid without weight gives ratio 1, and so gain 1, instead of 0 / 0.
    const float mr = S > 0.0f ? sr / S / 50.0f : 1.0f;
    const float mc = S > 0.0f ? sc / S / 50.0f : 1.0f;
    *gainR = 1.0f;
    *gainG = std::isfinite(mr) ? NeutralGain(mr) : 1.0f;
    *gainB = std::isfinite(mc) ? NeutralGain(mc) : 1.0f;
}

int32_t EstimateTint8(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t rows,
                      int32_t cols, int32_t rowStride, int32_t pixelStep, int32_t variant, int32_t spread,
                      int32_t /*reserved*/, float* concentration, float* startFraction, float* gainR,
                      float* gainG, float* gainB) {
    // These arrays are on the stack, so variants 0 and 3 need no work buffers here.
    float hR[256] = {}, hG[256] = {}, hB[256] = {};
    BuildLatticeHistograms(red, green, blue, rows, cols, rowStride, pixelStep, hR, hG, hB);
    const TintOutputs out{concentration, startFraction, gainR, gainG, gainB};
    return EstimateTint(red, green, blue, rows, cols, rowStride, pixelStep, variant, spread, out, hR, hG, hB,
                        256, 245);
}

// Three histograms of 65536 floats take 768 KB, so they come from work buffers, which can be
// refused. The white point 62720 is 245 * 256, matching the 8-bit one.
int32_t EstimateTint16(const uint16_t* red, const uint16_t* green, const uint16_t* blue, int32_t rows,
                       int32_t cols, int32_t rowStride, int32_t pixelStep, int32_t variant, int32_t spread,
                       int32_t /*reserved*/, float* concentration, float* startFraction, float* gainR,
                       float* gainG, float* gainB) {
    const TintOutputs out{concentration, startFraction, gainR, gainG, gainB};
    ScopedWorkBuffers buffers;
    float* h[3] = {buffers.alloc<float>(65536), buffers.alloc<float>(65536), buffers.alloc<float>(65536)};
    if (!h[0] || !h[1] || !h[2]) {
        WriteNeutral(out);
        return 0;
    }
    for (float* hc : h) std::memset(hc, 0, 65536 * sizeof(float));
    BuildLatticeHistograms(red, green, blue, rows, cols, rowStride, pixelStep, h[0], h[1], h[2]);
    return EstimateTint(red, green, blue, rows, cols, rowStride, pixelStep, variant, spread, out, h[0], h[1],
                        h[2], 65536, 62720);
}

}  // namespace vmr
