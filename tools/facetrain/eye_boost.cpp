/*
 * Trains an eye cascade by boosting lookup tables, rectangle features first and block features
 * second, then converts it to integers and emits it as detector records or source text. Each round
 * reweights the samples by their running sums, adds the candidate that best separates the classes
 * and recomputes all thresholds; after chosen rounds, rejected negatives are replaced through the
 * negative source. The positives' bins are kept because makeIntegerEyeCascade derives its
 * thresholds from them. Rectangles must stay ahead of blocks throughout, since records and text
 * are split into stages at that point.
 */
#include "eye_boost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "model.h"

namespace facetrain {

namespace {

// Units of each rectangle kind's cell grid (kinds 9..16).
constexpr int kUnitsW[8] = {2, 1, 3, 1, 2, 3, 4, 1}, kUnitsH[8] = {1, 2, 1, 3, 2, 3, 1, 4};
// Largest weight of a unit in each kind, for the spread of its value.
constexpr int kWeight[8] = {1, 1, 2, 2, 1, 8, 1, 1};

// Best candidate of one thread. The infinite z lets a thread that evaluated nothing lose every
// comparison, and index is the position in the candidate list, used to break ties.
struct Candidate {
    Feature feature;
    double z = std::numeric_limits<double>::infinity();
    size_t index = 0;
};

}  // namespace

std::vector<Feature> eyeRectangleFeatures(const std::vector<uint8_t>& kinds) {
    std::vector<Feature> out;
    for (uint8_t kind : kinds) {
        if (kind < 9 || kind > 16) continue;
        for (int w = 1; w <= 8; ++w)
            for (int h = 1; h <= 8; ++h) {
                // Size of the whole cell grid in pixels. Kind 10 with w = 3, h = 4 gives 3 x 8,
                // which fits the 14-pixel window at 12 * 7 = 84 positions.
                const int gw = kUnitsW[kind - 9] * w, gh = kUnitsH[kind - 9] * h;
                if (gw > kEyeWindow || gh > kEyeWindow) continue;
                for (int top = 0; top + gh <= kEyeWindow; ++top)
                    for (int left = 0; left + gw <= kEyeWindow; ++left) {
                        Feature f;
                        f.kind = kind;
                        // The stored anchor lies one unit right of and below the grid's top left
                        // corner, not on it.
                        f.x = static_cast<uint8_t>(left + w);
                        f.y = static_cast<uint8_t>(top + h);
                        f.w = static_cast<uint8_t>(w);
                        f.h = static_cast<uint8_t>(h);
                        out.push_back(f);
                    }
            }
    }
    return out;
}

std::vector<Feature> eyeBlockFeatures() { return blockFeatures(kEyeWindow); }

// The loop finds l = floor(log2(area)), then l to l + 2 are clamped to 2..9 and duplicates
// dropped. Kind 10 at 3 x 4 has area 12, so l = 3 and the shifts are 3, 4, 5; area 1 leaves only
// shift 2. Only kinds 9..16 are valid here, as the kind indexes kWeight.
std::vector<uint8_t> eyeShiftsFor(const Feature& f) {
    const int area = f.w * f.h * kWeight[f.kind - 9];
    int l = 0;
    while ((2 << l) <= area) ++l;
    std::vector<uint8_t> out;
    for (int s = l; s <= l + 2; ++s) {
        const int c = std::clamp(s, 2, 9);
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

EyeTrainResult trainEyeCascade(const std::vector<EyeSample>& positives, const NegativeSource& source,
                               const EyeTrainConfig& config) {
    const int threads = threadCount(config.threads);
    const size_t rectRounds = static_cast<size_t>(config.shape.rectCount);
    const size_t rounds = rectRounds + static_cast<size_t>(config.shape.blockCount);
    const std::vector<Feature> rectPool = eyeRectangleFeatures(config.shape.rectKinds),
                               blockPool = eyeBlockFeatures();
    if (rectPool.empty()) throw DataError("no rectangle features of the requested kinds");
    Rng rng(config.seed);

    EyeTrainResult result;
    RealCascade& cascade = result.cascade;
    std::vector<double> posSum(positives.size(), 0.0);
    std::vector<EyeSample> negatives;
    std::vector<double> negSum;

    const ReachFn reach = [&cascade](const vmfd::WindowContext& c) { return cascade.reach(c); };
    // Keeps the negatives the current cascade still accepts and asks the source only for the
    // shortfall: with a pool of 24000 and 9000 survivors it requests 15000. The source may deliver
    // fewer, so the pool size can vary between rounds.
    auto mine = [&](uint64_t seed) {
        std::vector<EyeSample> kept;
        for (const EyeSample& s : negatives)
            if (std::isfinite(cascade.run(s.context, cascade.learners.size()))) kept.push_back(s);
        const size_t before = kept.size();
        const size_t want = static_cast<size_t>(config.negatives);
        std::vector<EyeSample> fresh;
        if (want > before) source(want - before, seed, reach, fresh);
        size_t passing = 0;
        for (const EyeSample& s : fresh)
            passing += std::isfinite(cascade.run(s.context, cascade.learners.size()));
        kept.insert(kept.end(), fresh.begin(), fresh.end());
        negatives.swap(kept);
        // The pool has changed, so the sums are rebuilt from all learners. They ignore the
        // thresholds, because run would give -inf for fresh windows that the cascade rejects.
        negSum.assign(negatives.size(), 0.0);
        for (size_t i = 0; i < negatives.size(); ++i)
            for (const WeakLearner& l : cascade.learners)
                negSum[i] += l.outputs[static_cast<size_t>(measure(negatives[i].context, l.feature))];
        if (config.verbose)
            std::fprintf(stderr, "  mining after %zu: kept %zu, mined %zu of which %zu pass\n",
                         cascade.learners.size(), before, fresh.size(), passing);
    };

    mine(config.seed);
    for (size_t round = 0; round < rounds; ++round) {
        const bool rect = round < rectRounds;
        std::vector<double> wp(positives.size()), wn(negatives.size());
        double tp = 0, tn = 0;
        // A positive weighs less the higher its sum, a negative more. The cap of 50 keeps exp from
        // overflowing for negatives and from reaching zero for positives.
        for (size_t p = 0; p < wp.size(); ++p) tp += (wp[p] = std::exp(-std::min(posSum[p], 50.0)));
        for (size_t n = 0; n < wn.size(); ++n) tn += (wn[n] = std::exp(std::min(negSum[n], 50.0)));
        // Each class gets a total mass of 0.5, so the larger one does not dominate the choice.
        for (auto& v : wp) v *= 0.5 / std::max(tp, 1e-300);
        for (auto& v : wn) v *= 0.5 / std::max(tn, 1e-300);

        std::vector<Feature> candidates;
        if (rect) {
            for (int k = 0; k < config.rectCandidates; ++k) {
                Feature f = rectPool[rng.below(static_cast<uint32_t>(rectPool.size()))];
                for (uint8_t s : eyeShiftsFor(f)) {
                    f.shift = s;
                    candidates.push_back(f);
                }
            }
        } else {
            candidates = blockPool;
        }
        std::vector<Candidate> best(static_cast<size_t>(threads));
        // Each thread has 256 bins for positives followed by 256 for negatives, enough for the 256
        // block codes.
        std::vector<double> scratch(static_cast<size_t>(threads) * 512);
        parallelFor(candidates.size(), threads, [&](size_t c, int t) {
            const Feature& f = candidates[c];
            double* hp = &scratch[static_cast<size_t>(t) * 512];
            double* hn = hp + 256;
            std::fill(hp, hp + 512, 0.0);
            for (size_t p = 0; p < positives.size(); ++p) hp[measure(positives[p].context, f)] += wp[p];
            for (size_t n = 0; n < negatives.size(); ++n) hn[measure(negatives[n].context, f)] += wn[n];
            double z = 0;
            // Low z means good separation: 0 when the classes share no bin, 0.5 when they are
            // distributed alike. Positive masses 0.4, 0.1 against negative 0.1, 0.4 give 0.2 + 0.2
            // = 0.4.
            for (int b = 0; b < f.bins(); ++b) z += std::sqrt(hp[b] * hn[b]);
            Candidate& top = best[static_cast<size_t>(t)];
            // Ties go to the lower index, here and in the merge below, so the choice does not
            // depend on how candidates are spread over threads.
            if (z < top.z || (z == top.z && c < top.index)) top = Candidate{f, z, c};
        });
        Candidate chosen;
        for (const Candidate& c : best)
            if (std::isfinite(c.z) && (c.z < chosen.z || (c.z == chosen.z && c.index < chosen.index)))
                chosen = c;
        if (!std::isfinite(chosen.z)) throw DataError("no usable feature in round " + std::to_string(round));

        WeakLearner learner;
        learner.feature = chosen.feature;
        std::vector<uint8_t> bins(positives.size()), negBins(negatives.size());
        for (size_t p = 0; p < positives.size(); ++p)
            bins[p] = static_cast<uint8_t>(measure(positives[p].context, learner.feature));
        for (size_t n = 0; n < negatives.size(); ++n)
            negBins[n] = static_cast<uint8_t>(measure(negatives[n].context, learner.feature));
        learner.outputs = learnerOutputs(learner.feature.bins(), bins, wp, negBins, wn, config.outputFloor,
                                         config.outputCeiling);
        for (size_t p = 0; p < positives.size(); ++p) posSum[p] += learner.outputs[bins[p]];
        for (size_t n = 0; n < negatives.size(); ++n) negSum[n] += learner.outputs[negBins[n]];
        cascade.learners.push_back(learner);
        result.positiveBins.push_back(std::move(bins));
        // All thresholds are recomputed, since a new learner can change which positives are kept.
        // This must precede mining, which runs the cascade with them.
        cascade.thresholds =
            softThresholds(result.positiveBins, cascade.learners, positives.size(), config.keepPositives);
        if (config.verbose) {
            const Feature& f = learner.feature;
            std::fprintf(stderr, "round %3zu: kind %2d at %2d,%2d %dx%d shift %d  z %.4f  negatives %zu\n",
                         round, f.kind, f.x, f.y, f.w, f.h, f.shift, chosen.z, negatives.size());
        }
        // No mining after the last round, as no learner would train on the new pool.
        if (round + 1 < rounds && std::find(config.mineAfter.begin(), config.mineAfter.end(),
                                            static_cast<int>(round + 1)) != config.mineAfter.end())
            mine(config.seed + round + 1);
    }
    return result;
}

IntEyeCascade makeIntegerEyeCascade(const EyeTrainResult& trained, double keep, int medianScore) {
    const auto& learners = trained.cascade.learners;
    const size_t n = learners.size();
    IntEyeCascade c;
    if (n == 0 || trained.positiveBins.empty() || trained.positiveBins[0].empty()) return c;
    const size_t positives = trained.positiveBins[0].size();
    // Largest scale at which every table spans at most the model's output range.
    double widest = 1e-9;
    for (const WeakLearner& l : learners) {
        const auto [lo, hi] = std::minmax_element(l.outputs.begin(), l.outputs.end());
        widest = std::max(widest, *hi - *lo);
    }
    // Outputs clipped to -1.0..2.5 span at most 3.5, so a limit of 3462 gives a scale of
    // floor(3462 / 3.5) = 989.
    c.outputScale = std::min(2000.0, std::floor(vmfd::kMaxModelOutput / widest));
    for (const WeakLearner& l : learners) {
        std::vector<long> q(l.outputs.size());
        for (size_t b = 0; b < q.size(); ++b) q[b] = std::lround(l.outputs[b] * c.outputScale);
        // Subtracting each table's minimum makes its entries non-negative. It shifts the sums of
        // all windows equally, and the thresholds are computed from the shifted tables. At scale
        // 989, -1.0 and 2.5 become -989 and 2473, then 0 and 3462.
        const long low = *std::min_element(q.begin(), q.end());
        std::vector<int16_t> table(q.size());
        for (size_t b = 0; b < q.size(); ++b)
            table[b] = static_cast<int16_t>(std::min<long>(q[b] - low, vmfd::kMaxModelOutput));
        c.outputs.push_back(std::move(table));
        c.features.push_back(l.feature);
        c.rectCount += l.feature.isBlock() ? 0 : 1;
    }
    std::vector<int64_t> total(positives, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t p = 0; p < positives; ++p) total[p] += c.outputs[i][trained.positiveBins[i][p]];
    std::vector<int64_t> sorted = total;
    std::sort(sorted.begin(), sorted.end());
    // With keep 0.98 and 1000 positives, 20 may be dropped and the cut is the 21st lowest sum.
    // Positives equal to the cut are kept.
    const size_t drop =
        std::min(sorted.size() - 1, static_cast<size_t>(std::floor((1.0 - keep) * double(positives))));
    const int64_t cut = sorted[drop];
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    c.thresholds = integerThresholds(c.outputs, trained.positiveBins, order, cut);
    c.bias = c.thresholds.back();
    // Score scale from the median margin of the kept positives.
    std::vector<int64_t> margins;
    for (int64_t t : total)
        if (t >= cut) margins.push_back(t - c.bias);
    std::sort(margins.begin(), margins.end());
    // At least 1, because it is the divisor below. A median margin of 2000 and medianScore 500
    // give (500 << 16) / 2000 = 16384, and 2000 * 16384 / 65536 is 500 again.
    const int64_t median = margins.empty() ? 1 : std::max<int64_t>(1, margins[margins.size() / 2]);
    c.scoreScale = static_cast<int32_t>(std::clamp<int64_t>((int64_t(medianScore) << 16) / median, 1, 40000));
    return c;
}

// The records point into the tables of c, which must therefore outlive this object. Thresholds
// belong to a position in the sequence, so c must list its rectangles before its blocks.
BuiltEyeCascade::BuiltEyeCascade(const IntEyeCascade& c) {
    for (size_t i = 0; i < c.features.size(); ++i) {
        const Feature& f = c.features[i];
        if (f.isBlock()) {
            vmfd::BlockClassifier b{};
            b.head = {c.thresholds[i], f.kind, f.x, f.y, 0};
            b.outputs = c.outputs[i].data();
            blocks_.push_back(b);
        } else {
            vmfd::RectClassifier r{};
            r.head = {c.thresholds[i], f.kind, f.x, f.y, f.w};
            r.h = f.h;
            r.shift = f.shift;
            r.outputs = c.outputs[i].data();
            rects_.push_back(r);
        }
    }
    // Taken only after the loop, because growing the vectors would move the records.
    stages_[0] = {rects_.data(), static_cast<uint32_t>(rects_.size()), vmfd::kRectRecordSize};
    stages_[1] = {blocks_.data(), static_cast<uint32_t>(blocks_.size()), vmfd::kBlockRecordSize};
    model_ = {stages_, 2, c.bias, c.scoreScale, static_cast<int32_t>(c.features.size())};
}

std::string eyeCascadeSource(const IntEyeCascade& c, const std::string& name,
                             const std::string& outputPrefix) {
    std::ostringstream o;
    char label[32];
    auto tableName = [&](size_t i) {
        std::snprintf(label, sizeof label, "%03zu", i);
        return outputPrefix + label;
    };
    for (size_t i = 0; i < c.outputs.size(); ++i) {
        o << "output " << tableName(i);
        for (int16_t v : c.outputs[i]) o << ' ' << v;
        o << '\n';
    }
    o << "cascade " << name << " size 14 bias " << c.bias << " scale " << c.scoreScale << '\n';
    for (size_t i = 0; i < c.features.size(); ++i) {
        // The second stage starts at the first block. A cascade with only one sort of feature gets
        // a single stage line.
        if (i == 0 || i == c.rectCount) o << "stage\n";
        const Feature& f = c.features[i];
        if (f.isBlock())
            o << "  block " << c.thresholds[i] << ' ' << int(f.kind) << ' ' << int(f.x) << ' ' << int(f.y)
              << ' ' << tableName(i) << '\n';
        else
            o << "  rect " << c.thresholds[i] << ' ' << int(f.kind) << ' ' << int(f.x) << ' ' << int(f.y)
              << ' ' << int(f.w) << ' ' << int(f.h) << ' ' << int(f.shift) << ' ' << tableName(i) << '\n';
    }
    o << "end\n";
    return o.str();
}

}  // namespace facetrain
