#include "rect_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <ostream>

#include "fitpath.h"
#include "train_support.h"

namespace loctrain {
namespace {

using namespace vmrk;

// One level image of a training face: its integral image and the labelled points in it.
struct LevelImage {
    bool ok = false;
    std::vector<int32_t> S;  // d x d
    Shape62 truth{};
};

// A candidate weak classifier's rectangle: offset from the anchor, size, type.
struct Rect {
    int32_t ox, oy, w, h, type;
};

int32_t rectSum(const int32_t* S, int32_t d, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return S[y1 * d + x1] - S[y0 * d + x1] - S[y1 * d + x0] + S[y0 * d + x0];
}

// The kit's feature value of a rectangle at an anchor as the quotient it compares with the
// threshold: fires for threshold t >= 0 when q >= t + 1, for t < 0 when q >= t, q the floor of
// F x 32768 / T; false when the kit skips the rectangle (it reaches the last row or column, or
// its total is 0).
bool featureQuotient(const int32_t* S, int32_t d, int32_t ax, int32_t ay, const Rect& r, int64_t* q) {
    const int32_t x0 = ax + r.ox, y0 = ay + r.oy, x1 = x0 + r.w, y1 = y0 + r.h;
    if (x0 < 0 || y0 < 0 || x1 + 1 >= d || y1 + 1 >= d) return false;
    const int32_t T = rectSum(S, d, x0, y0, x1, y1);
    if (T <= 0) return false;
    const int32_t hw = (r.w + 1) >> 1, hh = (r.h + 1) >> 1;
    int32_t F = 0;
    switch (r.type) {
        case 1:
            F = rectSum(S, d, x0 + hw, y0, x1, y1) - rectSum(S, d, x0, y0, x1 - hw, y1);
            break;
        case 2:
            F = rectSum(S, d, x0, y0 + hh, x1, y1) - rectSum(S, d, x0, y0, x1, y1 - hh);
            break;
        case 3:
            F = rectSum(S, d, x0 + hw, y0, x1, y0 + hh) + rectSum(S, d, x0, y0 + hh, x0 + hw, y1) -
                rectSum(S, d, x0, y0, x1 - hw, y1 - hh) - rectSum(S, d, x1 - hw, y1 - hh, x1, y1);
            break;
        default:
            F = T - 2 * rectSum(S, d, x0 + r.w / 3, y0, x0 + (2 * r.w) / 3, y1);
            break;
    }
    const int64_t n = int64_t(F) * 32768;
    *q = n >= 0 ? n / T : -((-n + T - 1) / T);
    return true;
}

bool fires(int64_t q, int64_t t) {
    return t >= 0 ? q >= t + 1 : q >= t;
}

}  // namespace

bool weakClassifierFires(const int32_t* S, int32_t d, int32_t ax, int32_t ay, const WeakClassifier& wc) {
    if (wc.type < 1 || wc.type > 4) return false;
    int64_t q = 0;
    const Rect r{wc.ox, wc.oy, wc.w, wc.h, wc.type};
    return featureQuotient(S, d, ax, ay, r, &q) && fires(q, wc.threshold);
}

void trainRectClassifiers(locpack::Pack& p, const std::vector<TrainFace>& faces, int level,
                          const TrainOptions& o, std::ostream& log) {
    const PackModels models(p);
    const int32_t d = kSide[level];
    const int k = kScaleOfLevel[level];
    const int32_t* mean = level == 2   ? models.m128.patchMeanShape
                          : level == 3 ? models.m192.patchMeanShape
                                       : models.m320.patchMeanShape;
    // The window of anchors: the point's own anchor and `reach` anchors either side.
    const int32_t reach = level == 2 ? 3 : 4;
    // 1. The level images, cut round the labels moved a little (as the fits leave the points).
    std::vector<LevelImage> images(faces.size());
    parallelFor(faces.size(), o.threads, [&](size_t i, int) {
        const TrainFace& f = faces[i];
        const std::vector<uint8_t> img = k == 1 ? f.crop : enlarge(f.crop, 128, 128, k);
        const ImageDescriptor desc = greyDescriptor(img, 128 * k);
        const Shape62 truth = scaled(f.truth62, k);
        const Shape68 truth68 = scaled68(f.truth68, k);
        facetrain::Rng rng(o.seed * 40503u + f.key * 2246822519u + uint64_t(level));
        OneFace of(models, noisyInput(truth68, k, rng, 0), 0);
        if (!of.face || placeInitialPose(of.face, of.loc->model96, of.loc->boxScale, 0) < 0 ||
            !of.face->fitState)
            return;
        std::vector<int32_t> at = toFixed(truth);
        const double ed = labelEyeDistance(truth68);
        perturb(at, rng, 0.01 * ed, 0.01, 0.01, 0.01 * ed);
        const LevelCut c = cutLevel(of, desc, at.data(), mean, level, truth);
        if (!c.ok) return;
        images[i].S.assign(size_t(d) * size_t(d), 0);
        buildIntegralImage(c.patch.data(), d, d, images[i].S.data());
        images[i].truth = c.truth;
        images[i].ok = true;
    });
    // 2. Candidate rectangles, the same for every landmark.
    facetrain::Rng rng(o.seed * 83492791u + uint64_t(level));
    std::vector<Rect> rects;
    const int32_t span = level == 2 ? 11 : 14;
    while (rects.size() < size_t(o.rectCandidates)) {
        Rect r;
        r.type = 1 + int32_t(rng.uniform() * 4) % 4;
        r.w = 2 + int32_t(rng.uniform() * (span - 2));
        r.h = 2 + int32_t(rng.uniform() * (span - 2));
        r.ox = int32_t(rng.uniform() * (2 * 5 + 1 - std::min(r.w, 10)));
        r.oy = int32_t(rng.uniform() * (2 * 5 + 1 - std::min(r.h, 10)));
        rects.push_back(r);
    }
    const std::string base = "haar" + std::to_string(d);
    struct List {
        const int32_t* points;
        int count;
        const char* name;
    } lists[2] = {{kEyeBrowList, kEyeBrowListSize, "eye"}, {kMouthList, kMouthListSize, "mouth"}};
    double gainSum = 0;
    int trained = 0;
    for (const List& list : lists) {
        std::vector<int64_t>& extents = table(p, base + "_" + list.name + "Extents").values;
        std::vector<int64_t>& bias = table(p, base + "_" + list.name + "Bias").values;
        std::vector<int64_t>& bytes = table(p, base + "_" + list.name + "Classifiers").values;
        std::vector<double> gains(size_t(list.count), 0.0);
        parallelFor(size_t(list.count), o.threads, [&](size_t entry, int) {
            const int point = list.points[entry];
            // Samples: the anchor of the labelled point (positive) and anchors at least two
            // pixels from it within the window (negative), a few of them per face.
            struct Sample {
                int32_t face, ax, ay;
                int label;
            };
            std::vector<Sample> samples;
            facetrain::Rng pick(o.seed * 6364136223846793005ull + uint64_t(level) * 1442695040888963407ull +
                                entry);
            for (size_t i = 0; i < images.size(); ++i) {
                if (!images[i].ok) continue;
                const int32_t tx = int32_t(std::lround(images[i].truth[size_t(point)].x)) - 5;
                const int32_t ty = int32_t(std::lround(images[i].truth[size_t(point)].y)) - 5;
                samples.push_back({int32_t(i), tx, ty, 1});
                for (int n = 0; n < o.rectNegatives; ++n) {
                    int32_t dx = 0, dy = 0;
                    while (std::max(std::abs(dx), std::abs(dy)) < 2) {
                        dx = int32_t(pick.uniform() * (2 * reach + 1)) - reach;
                        dy = int32_t(pick.uniform() * (2 * reach + 1)) - reach;
                    }
                    samples.push_back({int32_t(i), tx + dx, ty + dy, 0});
                }
            }
            const size_t N = samples.size();
            // Quotients of every candidate on every sample (skipped rectangles never fire).
            constexpr int64_t kSkipped = INT64_MIN;
            std::vector<int64_t> Q(rects.size() * N);
            std::vector<std::vector<uint32_t>> order(rects.size());
            for (size_t c = 0; c < rects.size(); ++c) {
                for (size_t n = 0; n < N; ++n) {
                    const Sample& s = samples[n];
                    int64_t q = 0;
                    Q[c * N + n] =
                        featureQuotient(images[size_t(s.face)].S.data(), d, s.ax, s.ay, rects[c], &q)
                            ? q
                            : kSkipped;
                }
                order[c].resize(N);
                std::iota(order[c].begin(), order[c].end(), 0u);
                const int64_t* qc = &Q[c * N];
                std::stable_sort(order[c].begin(), order[c].end(),
                                 [&](uint32_t a, uint32_t b) { return qc[a] < qc[b]; });
            }
            // Confidence-rated boosting: a weak classifier adds c1 where it fires and c0 where it
            // does not; kept as bias += c0 and vote = c1 - c0.
            std::vector<double> weight(N);
            size_t pos = 0;
            for (const Sample& s : samples) pos += size_t(s.label);
            for (size_t n = 0; n < N; ++n)
                weight[n] = samples[n].label ? 0.5 / double(pos) : 0.5 / double(N - pos);
            std::vector<double> score(N, 0.0);
            double biasSum = 0;
            constexpr double kScale = 256, eps = 1e-6;
            std::vector<uint8_t>::size_type at = entry * size_t(kClassifierBytes);
            for (int round = 0; round < kWeakPerClassifier; ++round) {
                double Wp = 0, Wn = 0;
                for (size_t n = 0; n < N; ++n) (samples[n].label ? Wp : Wn) += weight[n];
                double bestZ = 1e300;
                size_t bestC = 0;
                int64_t bestT = 0;
                for (size_t c = 0; c < rects.size(); ++c) {
                    const int64_t* qc = &Q[c * N];
                    // Walk the thresholds from the top: the samples above fire.
                    double fp = 0, fn = 0;
                    for (size_t j = N; j-- > 0;) {
                        const uint32_t n = order[c][j];
                        if (qc[n] == kSkipped) break;
                        (samples[n].label ? fp : fn) += weight[n];
                        if (j > 0 && qc[order[c][j - 1]] == qc[n]) continue;
                        // Fire when q >= qc[n]: the kit's threshold for that.
                        const double z = std::sqrt(fp * fn) + std::sqrt((Wp - fp) * (Wn - fn));
                        if (z < bestZ) bestZ = z, bestC = c, bestT = qc[n] >= 1 ? qc[n] - 1 : qc[n];
                    }
                }
                const int64_t* qc = &Q[bestC * N];
                double fp = 0, fn = 0;
                for (size_t n = 0; n < N; ++n)
                    if (qc[n] != kSkipped && fires(qc[n], bestT)) (samples[n].label ? fp : fn) += weight[n];
                const double c1 = 0.5 * std::log((fp + eps) / (fn + eps));
                const double c0 = 0.5 * std::log((Wp - fp + eps) / (Wn - fn + eps));
                const int32_t vote = int32_t(std::lround((c1 - c0) * kScale));
                biasSum += c0;
                WeakClassifier wc{};
                wc.ox = uint16_t(rects[bestC].ox);
                wc.oy = uint16_t(rects[bestC].oy);
                wc.w = uint16_t(rects[bestC].w);
                wc.h = uint16_t(rects[bestC].h);
                wc.type = uint8_t(rects[bestC].type);
                wc.threshold = int32_t(bestT);
                wc.vote = vote;
                uint8_t raw[sizeof wc];
                std::memcpy(raw, &wc, sizeof wc);
                for (size_t b = 0; b < sizeof wc; ++b) bytes[at + size_t(round) * sizeof wc + b] = raw[b];
                double total = 0;
                for (size_t n = 0; n < N; ++n) {
                    const bool f = qc[n] != kSkipped && fires(qc[n], bestT);
                    const double h = f ? c1 : c0;
                    score[n] += f ? vote / kScale : 0;
                    weight[n] *= std::exp(samples[n].label ? -h : h);
                    total += weight[n];
                }
                for (double& w : weight) w /= total;
            }
            bias[entry] = clamp32(biasSum * kScale);
            // Anchor window: `reach` anchors either side of the point's own (its index e0 - 1).
            extents[4 * entry] = reach + 1;
            extents[4 * entry + 1] = reach + 1;
            extents[4 * entry + 2] = 2 * reach + 1;
            extents[4 * entry + 3] = 2 * reach + 1;
            // How often the labelled anchor outscores the others on the training faces.
            double above = 0, pairs = 0;
            std::vector<double> positive(images.size(), -1e300);
            for (size_t n = 0; n < N; ++n)
                if (samples[n].label) positive[size_t(samples[n].face)] = score[n];
            for (size_t n = 0; n < N; ++n)
                if (!samples[n].label) pairs += 1, above += positive[size_t(samples[n].face)] > score[n];
            gains[entry] = pairs > 0 ? above / pairs : 0;
        });
        for (double g : gains) gainSum += g, ++trained;
    }
    log << "level " << level << ": rectangle classifiers of " << trained
        << " landmarks, the labelled anchor above " << gainSum / std::max(1, trained)
        << " of the others on the training faces\n";
}

}  // namespace loctrain
