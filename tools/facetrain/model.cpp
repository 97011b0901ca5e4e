#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace facetrain {

namespace {

// Thresholds before the clamp to 0..INT32_MAX: the least partial sum of the kept positives,
// lowered by a constant per stage (the margin share of the gap between the least and the median
// kept positive at the stage's end). A constant per stage keeps each stage non-decreasing and
// moves with the constant output shifts that meet the fixed rows; the first stage is then
// held at or below the second stage's first threshold.
//
// That constant is the gap of a whole stage, many times the spread of the positives' partial
// sums after a few classifiers, so it leaves the first classifiers' thresholds at 0 and every
// window walks on (about 25 classifiers on average on photos). With an early margin above 0 a
// threshold inside a stage is raised, never lowered, to the least partial sum at that step less
// the early margin's share of the gap at that step (the same rule, measured where the walk
// stands), held non-decreasing and at or below the stage's last threshold, which stays as it
// was. Per-step gaps move with the output shifts as the stage-end one does.
std::vector<int64_t> rawThresholds(const std::vector<std::vector<int16_t>>& outputs,
                                   const std::vector<std::vector<uint8_t>>& bins,
                                   const std::vector<size_t>& order, int64_t cut, double margin,
                                   size_t stageStart, double earlyMargin) {
    const size_t positives = bins.empty() ? 0 : bins[0].size();
    std::vector<int64_t> total(positives, 0);
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t p = 0; p < positives; ++p) total[p] += outputs[i][bins[i][p]];
    std::vector<int64_t> partial(positives, 0), kept;
    std::vector<int64_t> thresholds(order.size(), 0), gap(order.size(), 0), leastAt(order.size(), 0);
    for (size_t k = 0; k < order.size(); ++k) {
        int64_t least = std::numeric_limits<int64_t>::max();
        kept.clear();
        for (size_t p = 0; p < positives; ++p) {
            partial[p] += outputs[order[k]][bins[order[k]][p]];
            if (total[p] >= cut) {
                least = std::min(least, partial[p]);
                kept.push_back(partial[p]);
            }
        }
        if (least == std::numeric_limits<int64_t>::max()) least = k ? thresholds[k - 1] : 0;
        thresholds[k] = leastAt[k] = least;
        if ((margin > 0 || earlyMargin > 0) && !kept.empty()) {
            const auto middle = kept.begin() + static_cast<ptrdiff_t>(kept.size() / 2);
            std::nth_element(kept.begin(), middle, kept.end());
            gap[k] = *middle - least;
        }
    }
    if (margin > 0 && !thresholds.empty()) {
        const size_t n = thresholds.size(), split = stageStart < n ? stageStart : 0;
        const int64_t first = split ? std::llround(margin * double(gap[split - 1])) : 0;
        const int64_t second = std::llround(margin * double(gap[n - 1]));
        for (size_t k = 0; k < n; ++k) thresholds[k] -= k < split ? first : second;
        for (size_t k = 0; k < split; ++k) thresholds[k] = std::min(thresholds[k], thresholds[split]);
    }
    if (earlyMargin > 0 && !thresholds.empty()) {
        const size_t n = thresholds.size(), split = stageStart < n ? stageStart : 0;
        auto raiseStage = [&](size_t first, size_t end) {
            // Walking back from the stage's last threshold: each step takes the higher of its
            // stage-end rule and its own, held at or below every later step's.
            int64_t limit = thresholds[end - 1];
            for (size_t k = end - 1; k-- > first;) {
                const int64_t own = leastAt[k] - std::llround(earlyMargin * double(gap[k]));
                limit = std::min(limit, std::max(thresholds[k], own));
                thresholds[k] = limit;
            }
        };
        raiseStage(0, split ? split : n);
        if (split) raiseStage(split, n);
        for (size_t k = 0; k < split; ++k) thresholds[k] = std::min(thresholds[k], thresholds[split]);
    }
    return thresholds;
}

}  // namespace

std::vector<int32_t> integerThresholds(const std::vector<std::vector<int16_t>>& outputs,
                                       const std::vector<std::vector<uint8_t>>& bins,
                                       const std::vector<size_t>& order, int64_t cut, double margin,
                                       size_t stageStart, double earlyMargin) {
    const std::vector<int64_t> raw = rawThresholds(outputs, bins, order, cut, margin, stageStart, earlyMargin);
    // Sums never fall below 0, so a threshold below 0 decides as 0 does.
    std::vector<int32_t> thresholds(raw.size(), 0);
    for (size_t k = 0; k < raw.size(); ++k)
        thresholds[k] = static_cast<int32_t>(std::clamp<int64_t>(raw[k], 0, INT32_MAX));
    if (!thresholds.empty()) thresholds[0] = 0;
    return thresholds;
}

namespace {

// Adds amount to the outputs of classifiers [first, last), at most room each; false when
// the room does not suffice.
bool spread(std::vector<std::vector<int16_t>>& outputs, size_t first, size_t last, int64_t amount) {
    for (size_t pass = 0; pass < 2 && amount > 0; ++pass)
        for (size_t i = first; i < last && amount > 0; ++i) {
            const int16_t top = *std::max_element(outputs[i].begin(), outputs[i].end());
            const int64_t room = vmfd::kMaxModelOutput - top;
            // First pass evens the load, the second takes whatever room is left.
            const int64_t share =
                pass == 0 ? std::min<int64_t>(room, (amount + int64_t(last - i) - 1) / int64_t(last - i))
                          : std::min<int64_t>(room, amount);
            for (auto& v : outputs[i]) v = static_cast<int16_t>(v + share);
            amount -= share;
        }
    return amount == 0;
}

}  // namespace

IntPair makeIntegerPair(const TrainResult& trained, double keep, const FixedRows& fixed, double margin,
                        double earlyMargin) {
    const auto& learners = trained.cascade.learners;
    const size_t n = learners.size();
    size_t rectCount = 0;
    while (rectCount < n && !learners[rectCount].feature.isBlock()) ++rectCount;
    if (n == 0 || rectCount == 0 || rectCount == n) return {};
    const size_t positives = trained.positiveBins[0].size();
    std::vector<size_t> identity(n);
    for (size_t i = 0; i < n; ++i) identity[i] = i;

    // Largest output scale whose natural thresholds leave room for the fixed rows.
    for (double scale = 2000; scale >= 8; scale *= 0.97) {
        IntPair pair;
        pair.outputScale = scale;
        pair.window = trained.window;
        bool fits = true;
        for (const WeakLearner& l : learners) {
            std::vector<long> q(l.outputs.size());
            for (size_t b = 0; b < q.size(); ++b) q[b] = std::lround(l.outputs[b] * scale);
            const long low = *std::min_element(q.begin(), q.end());
            std::vector<int16_t> table(q.size());
            for (size_t b = 0; b < q.size(); ++b) {
                const long v = q[b] - low;
                if (v > vmfd::kMaxModelOutput) fits = false;
                table[b] = static_cast<int16_t>(std::min<long>(v, vmfd::kMaxModelOutput));
            }
            pair.outputs.push_back(std::move(table));
        }
        if (!fits) continue;
        // The cut keeps the share of positives by their integer totals.
        std::vector<int64_t> total(positives, 0);
        for (size_t i = 0; i < n; ++i)
            for (size_t p = 0; p < positives; ++p) total[p] += pair.outputs[i][trained.positiveBins[i][p]];
        std::vector<int64_t> sorted = total;
        std::sort(sorted.begin(), sorted.end());
        const size_t drop =
            std::min(sorted.size() - 1, static_cast<size_t>(std::floor((1.0 - keep) * double(positives))));
        int64_t cut = sorted[drop];
        std::vector<int64_t> t =
            rawThresholds(pair.outputs, trained.positiveBins, identity, cut, margin, rectCount, earlyMargin);
        // Shift outputs so that the first block threshold and the last one land on the fixed
        // values: the same constant reaches every later partial sum and threshold.
        const int64_t needFirst = int64_t(fixed.firstBlockThreshold) - t[rectCount];
        if (needFirst < 0 || !spread(pair.outputs, 1, rectCount + 1, needFirst)) continue;
        cut += needFirst;
        t = rawThresholds(pair.outputs, trained.positiveBins, identity, cut, margin, rectCount, earlyMargin);
        const int64_t needLast = int64_t(fixed.bias) - t[n - 1];
        if (needLast < 0 || !spread(pair.outputs, rectCount + 1, n, needLast)) continue;
        cut += needLast;

        for (int v = 0; v < 2; ++v) {
            IntCascade& c = pair.variant[v];
            c.rectCount = rectCount;
            std::vector<size_t> order = identity;
            if (v == 1) {  // the second test walks each stage from its last classifier
                std::reverse(order.begin(), order.begin() + static_cast<ptrdiff_t>(rectCount));
                std::reverse(order.begin() + static_cast<ptrdiff_t>(rectCount), order.end());
            }
            // Only the first test runs at every window; the second confirms its hits and keeps
            // the stage-end rule alone.
            c.thresholds = integerThresholds(pair.outputs, trained.positiveBins, order, cut, margin, rectCount,
                                             v == 0 ? earlyMargin : 0);
            for (size_t k : order) {
                c.features.push_back(learners[k].feature);
                c.outputIndex.push_back(k);
            }
            c.bias = c.thresholds.back();
            c.scoreScale = fixed.scoreScale;
        }
        if (pair.variant[0].thresholds[rectCount] != fixed.firstBlockThreshold ||
            pair.variant[0].bias != fixed.bias)
            continue;
        if (fixed.medianScore > 0) {
            // (sum - bias) x scale must stay below 2^32 for the largest sum the tables allow.
            int64_t most = 0;
            for (const auto& table : pair.outputs) most += *std::max_element(table.begin(), table.end());
            for (IntCascade& c : pair.variant) {
                if (fixed.pinFirstVariant && &c == &pair.variant[0]) continue;
                const int64_t reach = std::max<int64_t>(1, most - c.bias);
                const int64_t cap = std::min<int64_t>(INT32_MAX, int64_t(UINT32_MAX) / reach);
                const int64_t now = medianPositiveMargin(pair, trained, int(&c - pair.variant));
                const int64_t wanted =
                    now > 0 ? ((int64_t(fixed.medianScore) << 16) + now - 1) / now : c.scoreScale;
                c.scoreScale = static_cast<int32_t>(std::clamp<int64_t>(wanted, c.scoreScale, cap));
            }
        }
        return pair;
    }
    return {};
}

int64_t medianPositiveMargin(const IntPair& pair, const TrainResult& trained, int variant) {
    const IntCascade& c = pair.variant[variant];
    const size_t positives = trained.positiveBins.empty() ? 0 : trained.positiveBins[0].size();
    std::vector<int64_t> margins;
    for (size_t p = 0; p < positives; ++p) {
        int64_t sum = 0;
        for (size_t i = 0; i < pair.outputs.size(); ++i) sum += pair.outputs[i][trained.positiveBins[i][p]];
        if (sum >= c.bias) margins.push_back(sum - c.bias);
    }
    if (margins.empty()) return 0;
    std::nth_element(margins.begin(), margins.begin() + static_cast<ptrdiff_t>(margins.size() / 2),
                     margins.end());
    return margins[margins.size() / 2];
}

int32_t medianPositiveScore(const IntPair& pair, const TrainResult& trained, int variant) {
    // The detector's score: an unsigned product and shift.
    const int64_t margin = medianPositiveMargin(pair, trained, variant);
    return static_cast<int32_t>((uint32_t(margin) * uint32_t(pair.variant[variant].scoreScale)) >> 16);
}

BuiltCascade::BuiltCascade(const IntPair& pair, int variant) {
    const IntCascade& c = pair.variant[variant];
    for (size_t i = 0; i < c.features.size(); ++i) {
        const Feature& f = c.features[i];
        const int16_t* out = pair.outputs[c.outputIndex[i]].data();
        if (f.isBlock()) {
            vmfd::BlockClassifier b{};
            b.head = {c.thresholds[i], f.kind, f.x, f.y, 0};
            b.outputs = out;
            blocks_.push_back(b);
        } else {
            vmfd::RectClassifier r{};
            r.head = {c.thresholds[i], f.kind, f.x, f.y, f.w};
            r.h = f.h;
            r.shift = f.shift;
            r.outputs = out;
            rects_.push_back(r);
        }
    }
    stages_[0] = {rects_.data(), static_cast<uint32_t>(rects_.size()), vmfd::kRectRecordSize};
    stages_[1] = {blocks_.data(), static_cast<uint32_t>(blocks_.size()), vmfd::kBlockRecordSize};
    model_ = {stages_, 2, c.bias, c.scoreScale, static_cast<int32_t>(c.features.size())};
}

std::string pairSource(const IntPair& pair, const std::string& name, const std::string& outputPrefix) {
    std::ostringstream o;
    char label[32];
    auto tableName = [&](size_t i) {
        std::snprintf(label, sizeof label, "%03zu", i);
        return outputPrefix + label;
    };
    for (size_t i = 0; i < pair.outputs.size(); ++i) {
        o << "output " << tableName(i);
        for (int16_t v : pair.outputs[i]) o << ' ' << v;
        o << '\n';
    }
    o << '\n';
    for (int v = 0; v < 2; ++v) {
        const IntCascade& c = pair.variant[v];
        o << "cascade " << name << v << " size " << pair.window << " bias " << c.bias << " scale "
          << c.scoreScale << '\n';
        for (size_t i = 0; i < c.features.size(); ++i) {
            if (i == 0 || i == c.rectCount) o << "stage\n";
            const Feature& f = c.features[i];
            if (f.isBlock())
                o << "  block " << c.thresholds[i] << ' ' << int(f.kind) << ' ' << int(f.x) << ' ' << int(f.y)
                  << ' ' << tableName(c.outputIndex[i]) << '\n';
            else
                o << "  rect " << c.thresholds[i] << ' ' << int(f.kind) << ' ' << int(f.x) << ' ' << int(f.y)
                  << ' ' << int(f.w) << ' ' << int(f.h) << ' ' << int(f.shift) << ' '
                  << tableName(c.outputIndex[i]) << '\n';
        }
        o << "end\n\n";
    }
    return o.str();
}

std::string replacePair(const std::string& baseSource, const IntPair& pair, const std::string& name,
                        const std::string& outputPrefix, const std::string& header) {
    std::istringstream in(baseSource);
    std::ostringstream kept;
    std::string line;
    bool skipping = false, sawFirst = false, sawSecond = false;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word, cascadeName;
        ls >> word >> cascadeName;
        if (!skipping && word == "cascade" && (cascadeName == name + "0" || cascadeName == name + "1")) {
            skipping = true;
            (cascadeName == name + "0" ? sawFirst : sawSecond) = true;
            continue;
        }
        if (skipping) {
            if (word == "end") skipping = false;
            continue;
        }
        // The pair's tables from an earlier training of it (a base that is itself trained)
        // give way to the new ones of the same names.
        if (word == "output" && cascadeName.size() == outputPrefix.size() + 3 &&
            cascadeName.compare(0, outputPrefix.size(), outputPrefix) == 0 &&
            std::all_of(cascadeName.begin() + static_cast<ptrdiff_t>(outputPrefix.size()), cascadeName.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        kept << line << '\n';
    }
    if (!sawFirst || !sawSecond)
        throw DataError("model source holds no cascades " + name + "0 and " + name + "1");
    return header + pairSource(pair, name, outputPrefix) + kept.str();
}

std::string dropUnusedOutputs(const std::string& source) {
    // Table names are the last word of rect and block lines.
    std::set<std::string> used;
    {
        std::istringstream in(source);
        for (std::string line; std::getline(in, line);) {
            std::istringstream ls(line);
            std::string word, last;
            ls >> word;
            if (word != "rect" && word != "block") continue;
            for (std::string w; ls >> w;) last = w;
            used.insert(last);
        }
    }
    std::istringstream in(source);
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string word, name;
        ls >> word >> name;
        if (word == "output" && !used.count(name)) continue;
        out << line << '\n';
    }
    return out.str();
}

void writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw DataError("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw DataError("cannot replace " + path);
    }
}

}  // namespace facetrain
