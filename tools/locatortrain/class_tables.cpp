/*
 * Trains, scores and stores the boosted stump tables that separate face classes. A crop becomes a
 * 32 x 32 patch and its 16 x 16 reduction; gradient maps of both feed boost, which picks the cells
 * and thresholds that best split the labels. trainClassScorer then sets the offset from the
 * finished tables' own scores, so the rounding of stored bonuses is already counted, and
 * classAccuracy applies the same sum and strict test. writeClassTables puts the results into the
 * pack as raw bytes at fixed table lengths.
 */
#include "class_tables.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fitpath.h"

namespace loctrain {

// Samples the crop on a grid turned with the eye line, so a tilted face comes out upright. Eyes at
// (40, 50) and (69.09, 50) give a step of 2 image pixels and a top-left sample near (22.5, 32.5).
// Swapping a and b turns the patch by 180 degrees.
std::vector<uint8_t> facePatch32(const std::vector<uint8_t>& crop, int side, Pt a, Pt b) {
    std::vector<uint8_t> out(32 * 32, 0);
    const double dx = b.x - a.x, dy = b.y - a.y, d = std::hypot(dx, dy);
    // Coincident eyes give neither direction nor scale; returning the zero patch here avoids
    // dividing by d.
    if (d <= 0) return out;
    // One patch pixel in image pixels along the eye line and across it.
    const double e = d / 14.545;
    const double ux = dx / d * e, uy = dy / d * e;  // one column
    const double vx = -uy, vy = ux;                  // one row (down the face)
    const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    // Top-left: 1.1 eye distances left of the midpoint, 0.6 above the eye line.
    const double x0 = mx - 1.1 * dx - 0.6 * (-dy), y0 = my - 1.1 * dy - 0.6 * dx;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) {
            const double x = x0 + c * ux + r * vx, y = y0 + c * uy + r * vy;
            const int i = int(std::floor(x)), j = int(std::floor(y));
            // The blend also reads the right and lower neighbours, so the crop's last row and
            // column cannot be base pixels. Samples outside leave 0.
            if (i < 0 || j < 0 || i > side - 2 || j > side - 2) continue;
            const double fx = x - i, fy = y - j;
            auto at = [&](int xx, int yy) { return double(crop[size_t(yy * side + xx)]); };
            const double v = (1 - fy) * ((1 - fx) * at(i, j) + fx * at(i + 1, j)) +
                             fy * ((1 - fx) * at(i, j + 1) + fx * at(i + 1, j + 1));
            out[size_t(r * 32 + c)] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    return out;
}

std::vector<uint8_t> reducePatch16(const std::vector<uint8_t>& p) {
    // (1, 2, 1) / 4 along rows, then along the columns of that, then 2 x 2 means.
    auto smooth = [](const uint8_t* in, uint8_t* out, int n, int step) {
        // The two buffers must differ, because each pixel needs its left neighbour unsmoothed.
        for (int i = 0; i < n; ++i) {
            const int own = in[i * step];
            int v;
            // The ends have one neighbour and take a truncated mean of two: 10 beside 13 gives (20
            // + 26) >> 2 = 11 at the start, as 23 >> 1 does at the end.
            if (i == 0)
                v = (2 * own + 2 * in[step]) >> 2;
            else if (i == n - 1)
                v = (own + in[(i - 1) * step]) >> 1;
            else
                v = (in[(i - 1) * step] + 2 * own + in[(i + 1) * step]) >> 2;
            out[i * step] = uint8_t(v);
        }
    };
    std::vector<uint8_t> a(1024), b(1024);
    for (int r = 0; r < 32; ++r) smooth(&p[size_t(r * 32)], &a[size_t(r * 32)], 32, 1);
    for (int c = 0; c < 32; ++c) smooth(&a[size_t(c)], &b[size_t(c)], 32, 32);
    std::vector<uint8_t> out(256);
    vmrk::halveRegion(b.data(), 32, 32, 32, out.data(), 16);
    return out;
}

namespace {

struct Maps {
    std::vector<int16_t> m;
    std::vector<uint8_t> bins;
};
Maps mapsOf(const std::vector<uint8_t>& patch, int N) {
    Maps out;
    std::vector<int16_t> gx(size_t(N * N)), gy(size_t(N * N));
    out.m.resize(size_t(N * N));
    out.bins.resize(size_t(N * N));
    vmrk::gradientOrientationMap(patch.data(), N, gx.data(), gy.data(), out.m.data(), out.bins.data());
    return out;
}

// Fraction (1/65536) of the cell's magnitude in the bin, as the scorer measures it.
int64_t fractionOf(const Maps& mp, int N, const FaceClassStump& f) {
    // 300 of 1200 in the bin gives 16384, a cell wholly in the bin gives 65536, and a cell without
    // magnitude gives 0.
    int64_t total = 0, hit = 0;
    for (int r = 0; r < f.height; ++r)
        for (int c = 0; c < f.width; ++c) {
            const size_t at = size_t(f.index + r * N + c);
            total += mp.m[at];
            if (mp.bins[at] == f.bin) hit += mp.m[at];
        }
    return total ? hit * 65536 / total : 0;
}

// AdaBoost over single-threshold stumps: fractions are measured and sorted once, then each round
// takes the candidate, threshold and polarity with the least weighted error and reweights the
// samples. labels run parallel to maps, non-zero meaning positive. A chosen candidate stays in the
// list and can win again.
std::vector<FaceClassStump> boost(const std::vector<Maps>& maps, int N, const std::vector<int>& labels, int count,
                                  uint64_t seed, int threads, std::vector<double>& margin) {
    // Candidate cells: random rectangles and bins, the same for a seed.
    facetrain::Rng rng(seed);
    std::vector<FaceClassStump> cand;
    const int kCandidates = 1500;
    for (int i = 0; i < kCandidates; ++i) {
        FaceClassStump f{};
        f.width = int8_t(2 + rng.below(uint32_t(N / 3)));
        f.height = int8_t(2 + rng.below(uint32_t(N / 3)));
        // Drawing the corner from N - size + 1 positions keeps the rectangle inside the map, which
        // fractionOf indexes without a bounds check.
        const int x = int(rng.below(uint32_t(N - f.width + 1))), y = int(rng.below(uint32_t(N - f.height + 1)));
        f.index = uint16_t(y * N + x);
        f.bin = uint8_t(rng.below(9));
        cand.push_back(f);
    }
    const size_t n = maps.size();
    std::vector<std::vector<int64_t>> frac(cand.size(), std::vector<int64_t>(n));
    std::vector<std::vector<size_t>> orders(cand.size());
    // Each task writes only its own candidate's row and order, and the stable sort keeps ties in
    // sample order, so the thread count does not change the result.
    parallelFor(cand.size(), threads, [&](size_t c, int) {
        for (size_t s = 0; s < n; ++s) frac[c][s] = fractionOf(maps[s], N, cand[c]);
        std::vector<size_t>& order = orders[c];
        order.resize(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return frac[c][a] < frac[c][b]; });
    });
    std::vector<double> w(n, 1.0 / double(n));
    std::vector<FaceClassStump> chosen;
    for (int round = 0; round < count; ++round) {
        double bestErr = 1e9;
        size_t bestC = 0;
        int64_t bestT = 0;
        bool bestFlip = false;
        double totalPos = 0;
        for (size_t s = 0; s < n; ++s) totalPos += labels[s] ? w[s] : 0;
        for (size_t c = 0; c < cand.size(); ++c) {
            // Sort samples by fraction; sweep thresholds between distinct values.
            const std::vector<size_t>& order = orders[c];
            double posAbove = 0, negAbove = 0;
            for (size_t s = 0; s < n; ++s) (labels[s] ? posAbove : negAbove) += w[s];
            for (size_t k = 0; k <= n; ++k) {
                if (k > 0) (labels[order[k - 1]] ? posAbove : negAbove) -= w[order[k - 1]];
                // No threshold can split equal fractions, so only the end of a run is evaluated:
                // sorted fractions 100, 100, 300 skip k = 1, try 100 at k = 2 and 300 at k = 3.
                if (k > 0 && k < n && frac[c][order[k]] == frac[c][order[k - 1]]) continue;
                // Above the threshold votes positive: error = neg above + pos below.
                const double posBelow = totalPos - posAbove;
                // Holds only while the weights sum to 1, which the normalisation ending each round
                // restores. It makes e1 + e2 = 1, so one polarity errs at most 0.5.
                const double negBelow = 1.0 - posAbove - negAbove - posBelow;
                const double e1 = negAbove + posBelow, e2 = posAbove + negBelow;
                const int64_t t = k == 0 ? -1 : frac[c][order[k - 1]];
                // The stored threshold has 16 bits, so the case with every sample above (-1) and a
                // fraction of 65536 are left out.
                if (t < 0 || t > 65535) continue;
                if (e1 < bestErr) bestErr = e1, bestC = c, bestT = t, bestFlip = false;
                if (e2 < bestErr) bestErr = e2, bestC = c, bestT = t, bestFlip = true;
            }
        }
        // A perfect split would make the logarithm infinite; the clamp keeps alpha below about
        // 1.73.
        const double err = std::clamp(bestErr, 1e-6, 1 - 1e-6);
        // Shrunk votes: each stump corrects a quarter of what it could, which holds up better on
        // faces the boosting never saw.
        const double alpha = 0.125 * std::log((1 - err) / err);
        FaceClassStump f = cand[bestC];
        f.threshold = uint16_t(bestT);
        // A vote of +-alpha around a per-stump centre: bonus 2 alpha above the threshold, the
        // offset takes the -alpha of every stump.
        const double a = std::min(alpha, 4.0) * 1000;
        f.bonus = int16_t(std::lround(bestFlip ? -2 * a : 2 * a));
        f.weight = 0;
        chosen.push_back(f);
        for (size_t s = 0; s < n; ++s) {
            const bool above = frac[bestC][s] > bestT;
            const int vote = (above != bestFlip) ? 1 : -1;
            const int y = labels[s] ? 1 : -1;
            margin[s] += (above ? f.bonus : 0);
            // Samples voted wrongly grow by exp(alpha) and the others shrink by the same factor,
            // so the next round favours stumps that correct them.
            w[s] *= std::exp(-alpha * vote * y);
        }
        const double sum = std::accumulate(w.begin(), w.end(), 0.0);
        for (double& v : w) v /= sum;
    }
    return chosen;
}

}  // namespace

// N must be the size the table was trained at, because a stump's index is y * N + x.
int64_t scoreStumpTable(const std::vector<uint8_t>& patch, int N, const std::vector<FaceClassStump>& table) {
    const Maps mp = mapsOf(patch, N);
    return vmrk::orientationFeatureScore(mp.m.data(), mp.bins.data(), N, table.data(), int32_t(table.size()));
}

ClassScorer trainClassScorer(const std::vector<std::vector<uint8_t>>& patches32, const std::vector<int>& labels,
                             int count32, int count16, uint64_t seed, int threads) {
    std::vector<Maps> m32, m16;
    for (const auto& p : patches32) {
        m32.push_back(mapsOf(p, 32));
        m16.push_back(mapsOf(reducePatch16(p), 16));
    }
    std::vector<double> margin(patches32.size(), 0.0);
    ClassScorer s;
    s.s32 = boost(m32, 32, labels, count32, seed, threads, margin);
    s.s16 = boost(m16, 16, labels, count16, seed ^ 0x5A5Au, threads, margin);
    // Offset: half of all bonuses (each stump's vote is centred on it), then moved to the
    // threshold that best separates the training margins.
    std::vector<int64_t> scores;
    for (size_t i = 0; i < patches32.size(); ++i)
        scores.push_back(scoreStumpTable(patches32[i], 32, s.s32) + scoreStumpTable(reducePatch16(patches32[i]), 16, s.s16));
    std::vector<int64_t> sorted = scores;
    std::sort(sorted.begin(), sorted.end());
    int64_t bestOffset = 0;
    size_t bestRight = 0;
    // Tries each training score as the offset and keeps the lowest one with the most right
    // answers. A score equal to the offset counts as outside the class: scores 10, 20, 30 with
    // labels 0, 0, 1 get two right at 10 and all three at 20.
    for (size_t k = 0; k < sorted.size(); ++k) {
        const int64_t off = sorted[k];
        size_t right = 0;
        for (size_t i = 0; i < scores.size(); ++i) right += ((scores[i] - off > 0) == (labels[i] != 0));
        if (right > bestRight) bestRight = right, bestOffset = off;
    }
    s.offset = bestOffset;
    return s;
}

double classAccuracy(const ClassScorer& s, const std::vector<std::vector<uint8_t>>& patches32,
                     const std::vector<int>& labels) {
    if (patches32.empty()) return 0;
    size_t right = 0;
    for (size_t i = 0; i < patches32.size(); ++i) {
        const int64_t v = scoreStumpTable(patches32[i], 32, s.s32) +
                          scoreStumpTable(reducePatch16(patches32[i]), 16, s.s16) - s.offset;
        right += ((v > 0) == (labels[i] != 0));
    }
    return double(right) / double(patches32.size());
}

void writeClassTables(locpack::Pack& pack, const std::map<int, ClassScorer>& scorers) {
    const int classes[3] = {1, 2, 4};
    std::vector<int64_t> offsets;
    for (int c = 0; c < 3; ++c) {
        const auto it = scorers.find(classes[c]);
        for (int scale : {32, 16}) {
            const int count = scale == 32 ? kClassStumps32[c] : kClassStumps16[c];
            std::vector<FaceClassStump> t(static_cast<size_t>(count));
            // Filler with zero bonus and weight, so a scorer with fewer stumps still fills the
            // fixed length. Stumps beyond that length are dropped below.
            for (FaceClassStump& f : t) f = FaceClassStump{0, 1, 1, 0, 0, 65535, 0, 0};
            if (it != scorers.end()) {
                const auto& src = scale == 32 ? it->second.s32 : it->second.s16;
                for (size_t i = 0; i < src.size() && i < t.size(); ++i) t[i] = src[i];
            }
            // The 12 must match sizeof(FaceClassStump). Memory is copied as it lies, so the host's
            // field layout and byte order go into the pack, one value per byte: 175 entries make
            // 2100 values.
            std::vector<int64_t> bytes(t.size() * 12);
            const uint8_t* raw = reinterpret_cast<const uint8_t*>(t.data());
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = raw[i];
            const std::string name = "slot_class" + std::to_string(classes[c]) + "Stumps" + std::to_string(scale);
            locpack::Table* tab = pack.find(name);
            if (!tab) {
                pack.tables.push_back({name, locpack::Type::U8, {}, {}});
                // Taken after push_back, which may move the tables and invalidate earlier
                // pointers.
                tab = &pack.tables.back();
            }
            tab->values = bytes;
        }
        // Without a scorer: an offset no score reaches (every entry adds at most bonus + weight
        // terms of 0 here), so the class is never taken.
        offsets.push_back(it != scorers.end() ? it->second.offset : 1000000);
    }
    locpack::Table* tab = pack.find("slot_classOffsets");
    if (!tab) {
        pack.tables.push_back({"slot_classOffsets", locpack::Type::I32, {}, {}});
        tab = &pack.tables.back();
    }
    tab->values = offsets;
}

}  // namespace loctrain
