/*
 * Boosts a cascade of lookup-table learners, each mapping a feature's bin to an output that is
 * added to a running sum. A round weights the windows by their current sums, picks the feature
 * that best separates the two classes, turns its histograms into outputs and rebuilds the
 * rejection thresholds. Between chosen rounds the negative pool is refilled by scanning images
 * with the cascade so far, keeping the windows it finds hardest. The windows and their sums are
 * parallel arrays and have to change together. Work is spread over threads, but seeds and
 * tie-breaks depend on indices, so scheduling does not affect the outcome.
 */
#include "boost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace facetrain {

// A positive request is taken as it is; otherwise the hardware count is used, or 1 where the
// library reports 0 for unknown.
int threadCount(int requested) {
    if (requested > 0) return requested;
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

// Workers take the next index from a shared counter, so uneven items balance out, and the call
// returns after all have joined. The second argument of `fn` is a worker number below `threads`,
// which callers use to pick private scratch space. Items run in no fixed order, so `fn` may write
// only to slots owned by its index or worker.
void parallelFor(size_t n, int threads, const std::function<void(size_t, int)>& fn) {
    threads = std::max(1, std::min<int>(threads, static_cast<int>(std::max<size_t>(n, 1))));
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (size_t i; (i = next.fetch_add(1)) < n;) fn(i, t);
        });
    for (auto& th : pool) th.join();
}

// Sums the first `count` outputs and gives minus infinity as soon as a partial sum falls below its
// threshold, so callers test the result with isfinite. Equality passes, which matters because
// softThresholds sets each threshold to a partial sum that a kept positive really has.
double RealCascade::run(const vmfd::WindowContext& context, size_t count) const {
    double sum = 0;
    count = std::min(count, learners.size());
    for (size_t i = 0; i < count; ++i) {
        sum += learners[i].outputs[static_cast<size_t>(measure(context, learners[i].feature))];
        if (i < thresholds.size() && sum < thresholds[i]) return -std::numeric_limits<double>::infinity();
    }
    return sum;
}

// Gives the index of the learner that rejected the window and the sum including that learner, or
// the learner count and full sum on a pass. An empty cascade returns {0, 0}, which counts as a
// pass.
std::pair<size_t, double> RealCascade::reach(const vmfd::WindowContext& context) const {
    double sum = 0;
    for (size_t i = 0; i < learners.size(); ++i) {
        sum += learners[i].outputs[static_cast<size_t>(measure(context, learners[i].feature))];
        if (i < thresholds.size() && sum < thresholds[i]) return {i, sum};
    }
    return {learners.size(), sum};
}

GreyImage shrink(const GreyImage& image, double factor) {
    GreyImage out;
    out.index = image.index;
    out.width = std::max(1, static_cast<int>(image.width / factor));
    out.height = std::max(1, static_cast<int>(image.height / factor));
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    // The ratio is taken again from the rounded size, so the whole source is covered: width 101 at
    // factor 2 gives 50 columns of 2.02 source pixels each.
    const double fx = double(image.width) / out.width, fy = double(image.height) / out.height;
    for (int y = 0; y < out.height; ++y) {
        const double y0 = y * fy, y1 = (y + 1) * fy;
        for (int x = 0; x < out.width; ++x) {
            const double x0 = x * fx, x1 = (x + 1) * fx;
            double acc = 0, weight = 0;
            for (int sy = int(y0); sy < int(std::ceil(y1)) && sy < image.height; ++sy) {
                // Weights are the overlap of source pixel and output cell. At a ratio of 2.02,
                // output column 1 covers 2.02 to 4.04 and takes pixels 2, 3 and 4 with weights
                // 0.98, 1 and 0.04.
                const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
                for (int sx = int(x0); sx < int(std::ceil(x1)) && sx < image.width; ++sx) {
                    const double wx = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
                    acc += wx * wy * image.at(sx, sy);
                    weight += wx * wy;
                }
            }
            out.pixels[static_cast<size_t>(y) * out.width + x] =
                static_cast<uint8_t>(std::clamp(std::lround(acc / std::max(weight, 1e-9)), 0L, 255L));
        }
    }
    return out;
}

void scanImage(const GreyImage& image, double scaleStep, int stride, int phase,
               const std::function<bool(const ScanWindow&)>& visit, double firstFactor, double lastFactor,
               int window, const std::vector<int32_t>& scales) {
    const int P = window;
    double factor = firstFactor;
    // scaleStep has to be above 1 for the factor to pass lastFactor or the level to become smaller
    // than the window, the two ways this loop ends by itself.
    for (int level = 0; factor <= lastFactor; ++level, factor *= scaleStep) {
        const GreyImage lv = factor == 1.0 ? image : shrink(image, factor);
        if (lv.width < P || lv.height < P) return;
        const int W = lv.width + 1;
        // An extra zero row and column at the top and left let the four-corner differences below
        // work at the image edge without special cases.
        std::vector<uint32_t> sum(static_cast<size_t>(W) * (lv.height + 1), 0);
        std::vector<uint64_t> sq(sum.size(), 0);
        for (int y = 0; y < lv.height; ++y) {
            uint32_t row = 0;
            uint64_t rowSq = 0;
            for (int x = 0; x < lv.width; ++x) {
                const uint32_t v = lv.at(x, y);
                row += v;
                rowSq += v * v;
                sum[size_t(y + 1) * W + x + 1] = sum[size_t(y) * W + x + 1] + row;
                sq[size_t(y + 1) * W + x + 1] = sq[size_t(y) * W + x + 1] + rowSq;
            }
        }
        for (const int32_t scale : scales) {
            const int S = scanSide(scale, P);
            // The stride is given in model pixels and grows with the window, rounded to nearest:
            // stride 2 with S 30 and P 20 gives (60 + 10) / 20 = 3. Phase 1 then starts at 30 / 20
            // = 1.
            const int step = std::max(1, (std::max(1, stride) * S + P / 2) / P);
            const int start = (phase * S / P) % step;
            for (int y = start; y + S <= lv.height; y += step)
                for (int x = start; x + S <= lv.width; x += step) {
                    auto at = [&](const auto& v, int dx, int dy) { return v[size_t(y + dy) * W + x + dx]; };
                    const uint32_t s = at(sum, S, S) - at(sum, 0, S) - at(sum, S, 0) + at(sum, 0, 0);
                    // Squares over a whole level need 64 bits, but one window's sum fits the
                    // 32-bit cast below up to side 257: 257 * 257 * 65025 is just under 2^32.
                    const uint64_t q = at(sq, S, S) - at(sq, 0, S) - at(sq, S, 0) + at(sq, 0, 0);
                    const int32_t c =
                        contrastFactor(static_cast<uint32_t>(S), s, static_cast<uint32_t>(q), 0, 16);
                    if (c < 0) continue;
                    // The context points into this level's integral, which is gone when the level
                    // ends, so a visitor has to copy whatever it wants to keep.
                    const vmfd::WindowContext ctx = contextAt(sum.data(), W, x, y, scale, c, P);
                    // Position and side are scaled back to the pixels of the unshrunk image, while
                    // levelSide stays in level pixels. A false from the visitor ends the whole
                    // scan, not just this row or level.
                    if (!visit(ScanWindow{ctx, level, x * factor, y * factor, S * factor, S})) return;
                }
        }
    }
}

namespace {

// The infinite start value lets the first measured candidate win and marks a worker that got no
// group.
struct Candidate {
    Feature feature;
    double z = std::numeric_limits<double>::infinity();
    size_t index = 0;  // ties go to the earlier candidate, so scheduling cannot change the result
};

}  // namespace

// A bin's output is half the log ratio of positive to negative weight, limited to [floor,
// ceiling]. The small eps keeps one-sided bins finite and gives 0 for bins nobody fell into. With
// 1000 windows eps is 0.001, so weights 0.03 and 0.01 give 0.5 * ln(0.031 / 0.011), about 0.52.
std::vector<double> learnerOutputs(int binCount, const std::vector<uint8_t>& positiveBins,
                                   const std::vector<double>& positiveWeights,
                                   const std::vector<uint8_t>& negativeBins,
                                   const std::vector<double>& negativeWeights, double floor, double ceiling) {
    std::vector<double> hp(256, 0.0), hn(256, 0.0);
    for (size_t p = 0; p < positiveBins.size(); ++p) hp[positiveBins[p]] += positiveWeights[p];
    for (size_t n = 0; n < negativeBins.size(); ++n) hn[negativeBins[n]] += negativeWeights[n];
    const double eps = 1.0 / double(positiveBins.size() + negativeBins.size());
    std::vector<double> outputs(static_cast<size_t>(binCount));
    for (size_t b = 0; b < outputs.size(); ++b)
        outputs[b] = std::clamp(0.5 * std::log((hp[b] + eps) / (hn[b] + eps)), floor, ceiling);
    return outputs;
}

// Soft-cascade thresholds that keep the given share of positives: the final sum at the share's
// quantile, then, for every earlier step, the least partial sum among the kept positives.
std::vector<double> softThresholds(const std::vector<std::vector<uint8_t>>& bins,
                                   const std::vector<WeakLearner>& learners, size_t positives, double keep) {
    const size_t n = learners.size();
    std::vector<double> finalSum(positives, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t p = 0; p < positives; ++p) finalSum[p] += learners[i].outputs[bins[i][p]];
    std::vector<double> sorted = finalSum;
    std::sort(sorted.begin(), sorted.end());
    // With keep 0.75 and 10 positives, floor(2.5) = 2, so the third-lowest final sum is the cut
    // and the two below it may be lost. Positives equal to the cut are kept.
    const size_t drop = static_cast<size_t>(std::floor((1.0 - keep) * double(positives)));
    const double cut = sorted.empty() ? 0 : sorted[std::min(drop, sorted.size() - 1)];
    std::vector<double> thresholds(n, std::numeric_limits<double>::infinity());
    std::vector<double> partial(positives, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t p = 0; p < positives; ++p) {
            partial[p] += learners[i].outputs[bins[i][p]];
            // Only kept positives lower a threshold, so each of them passes every step. The list
            // is rebuilt in full on each call, because a new learner can change which positives
            // make the cut.
            if (finalSum[p] >= cut) thresholds[i] = std::min(thresholds[i], partial[p]);
        }
    return thresholds;
}

// Starts with a mined pool of negatives, then adds one learner per round, rectangles first and
// blocks after. posSum and negSum hold full sums, not stopped at a threshold, and supply the
// weights. positiveBins keeps each learner's bin for each positive, so thresholds can be
// recomputed without measuring again.
TrainResult trainCascade(const std::vector<Window>& positives, const std::vector<GreyImage>& negativeImages,
                         const TrainConfig& config) {
    const int threads = threadCount(config.threads);
    const size_t rounds = static_cast<size_t>(config.rectRounds + config.blockRounds);
    const int P = config.window;
    const std::vector<Feature> rectPool = rectangleFeatures(P), blockPool = blockFeatures(P);
    Rng rng(config.seed);

    TrainResult result;
    result.window = P;
    RealCascade& cascade = result.cascade;
    std::vector<double> posSum(positives.size(), 0.0);
    std::vector<Window> negatives;
    std::vector<double> negSum;
    std::vector<vmfd::WindowContext> posCtx(positives.size());
    for (size_t p = 0; p < positives.size(); ++p) posCtx[p] = contextFor(positives[p]);

    // Negative pool: windows that pass the cascade so far, in random order over the images.
    auto mine = [&](size_t want, uint64_t roundSeed) {
        // Drop negatives the current cascade already rejects.
        std::vector<Window> keptWindows;
        std::vector<double> keptSums;
        for (size_t i = 0; i < negatives.size(); ++i) {
            const double s = cascade.run(contextFor(negatives[i]), cascade.learners.size());
            if (std::isfinite(s)) {
                keptWindows.push_back(negatives[i]);
                keptSums.push_back(negSum[i]);
            }
        }
        // Mining only tops up the pool; negatives that still pass stay in it with the sums they
        // already have.
        const size_t need = want > keptWindows.size() ? want - keptWindows.size() : 0;
        const size_t images = negativeImages.size();
        // Each image may offer about three times its even share, so the final ranking has a
        // choice: a need of 6000 over 1000 images gives 19 windows per image. The floor of 4 keeps
        // some variety when little is needed.
        const size_t perImage = std::max<size_t>(4, (need * 3) / std::max<size_t>(images, 1) + 1);
        // Per image the hardest windows: those that pass, else those that get furthest. Once
        // the cascade rejects nearly everything, the pool is topped up with near misses.
        struct Hit {
            size_t reach;
            double sum;
            Window window;
        };
        // One slot per image, written only by the worker that handles that image, so no lock is
        // needed.
        std::vector<std::vector<Hit>> found(images);
        std::atomic<uint64_t> visited{0};
        parallelFor(images, threads, [&](size_t i, int) {
            // Seeding from the round and image index, not from the worker, gives the same windows
            // for any thread count.
            Rng local(roundSeed * 1000003u + i);
            const int stride = 2 + static_cast<int>(local.below(2));
            const double accept = 0.25 + 0.75 * local.uniform();
            uint64_t seen = 0;
            // The comparison is reversed on purpose: the standard heap then has its easiest window
            // in front, the one to evict when a harder one arrives.
            auto worse = [](const Hit& a, const Hit& b) {
                return a.reach != b.reach ? a.reach > b.reach : a.sum > b.sum;
            };
            std::vector<Hit>& heap = found[i];  // min-heap on (reach, sum)
            const bool scanLike = !config.negativeScales.empty();
            scanImage(
                negativeImages[i], scanLike ? 2.0 : 1.25, stride, static_cast<int>(local.below(2)),
                [&](const ScanWindow& w) {
                    ++seen;
                    if (!negativeImages[i].faces.empty() && !clearOfFaces(negativeImages[i], w.x, w.y, w.side))
                        return true;
                    // Skipping a random share before the cascade runs saves time and varies the
                    // windows between mining passes.
                    if (local.uniform() > accept) return true;
                    const auto [passed, sum] = cascade.reach(w.context);
                    // A full heap turns away windows no harder than its easiest one here, before
                    // the costly copy of the integral.
                    if (heap.size() >= perImage &&
                        (passed < heap.front().reach ||
                         (passed == heap.front().reach && sum <= heap.front().sum)))
                        return true;
                    // Copy the window out of the level's integral.
                    Hit hit{passed, sum, Window{}};
                    Window& win = hit.window;
                    win.side = w.levelSide;
                    win.modelSize = P;
                    win.scale = w.context.scale;
                    const int n = win.rowLength();
                    // Subtracting the window's first row and column rebases the integral so that
                    // both become 0 and the copy stands alone. Unsigned wrap-around cancels in
                    // these differences.
                    win.integral.assign(size_t(n) * size_t(n), 0u);
                    for (int y = 0; y < n; ++y)
                        for (int x = 0; x < n; ++x)
                            win.integral[size_t(y) * size_t(n) + size_t(x)] =
                                w.context.origin[static_cast<ptrdiff_t>(y) * w.context.rowLength + x] -
                                w.context.origin[static_cast<ptrdiff_t>(y) * w.context.rowLength] -
                                w.context.origin[x] + w.context.origin[0];
                    win.contrast = w.context.contrastFactor;
                    heap.push_back(hit);
                    std::push_heap(heap.begin(), heap.end(), worse);
                    if (heap.size() > perImage) {
                        std::pop_heap(heap.begin(), heap.end(), worse);
                        heap.pop_back();
                    }
                    return true;
                },
                1.0, 1e9, P, scanLike ? config.negativeScales : std::vector<int32_t>{1024});
            visited += seen;
        });
        std::vector<Hit> all;
        // Hits are joined in image order and sorted stably, so ties fall the same way whichever
        // worker finished first.
        for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
        std::stable_sort(all.begin(), all.end(), [](const Hit& a, const Hit& b) {
            return a.reach != b.reach ? a.reach > b.reach : a.sum > b.sum;
        });
        if (all.size() > need) all.resize(need);
        size_t passing = 0;
        for (const Hit& h : all) passing += h.reach == cascade.learners.size();
        const size_t before = keptWindows.size();
        for (const Hit& h : all) {
            // Near misses carry their full sum, so their weight still reflects the margin.
            double total = 0;
            const vmfd::WindowContext ctx = contextFor(h.window);
            for (const WeakLearner& l : cascade.learners)
                total += l.outputs[static_cast<size_t>(measure(ctx, l.feature))];
            keptSums.push_back(total);
            keptWindows.push_back(h.window);
        }
        if (config.verbose)
            std::fprintf(stderr,
                         "  mining after %zu: kept %zu, mined %zu of which %zu pass (%llu windows visited)\n",
                         cascade.learners.size(), before, all.size(), passing,
                         static_cast<unsigned long long>(visited.load()));
        negatives.swap(keptWindows);
        negSum.swap(keptSums);
    };

    // The cascade is still empty, so every window ties at {0, 0} and each image keeps the first
    // ones accepted until its heap is full.
    mine(static_cast<size_t>(config.negatives), config.seed);
    result.positiveBins.reserve(rounds);
    for (size_t round = 0; round < rounds; ++round) {
        const bool rect = round < static_cast<size_t>(config.rectRounds);
        // Class-balanced weights from the current sums.
        std::vector<double> wp(positives.size()), wn(negatives.size());
        double tp = 0, tn = 0;
        // The cap at 50 keeps the weight of a very sure positive from reaching zero and, on the
        // next line, that of a badly wrong negative from overflowing.
        for (size_t p = 0; p < wp.size(); ++p) tp += (wp[p] = std::exp(-std::min(posSum[p], 50.0)));
        for (size_t n = 0; n < wn.size(); ++n) tn += (wn[n] = std::exp(std::min(negSum[n], 50.0)));
        // Each class is scaled to a total of 0.5, however many windows it has: raw weights 1 and 3
        // become 0.125 and 0.375. The tiny lower bound avoids dividing by zero when a class is
        // empty.
        for (auto& v : wp) v *= 0.5 / std::max(tp, 1e-300);
        for (auto& v : wn) v *= 0.5 / std::max(tn, 1e-300);
        std::vector<vmfd::WindowContext> negCtx(negatives.size());
        for (size_t n = 0; n < negatives.size(); ++n) negCtx[n] = contextFor(negatives[n]);

        std::vector<Feature> candidates;
        if (round == 0 && config.forceFirst) {
            candidates.push_back(config.firstRect);
        } else if (round == static_cast<size_t>(config.rectRounds) && config.forceFirst) {
            candidates.push_back(config.firstBlock);
        } else if (rect) {
            for (int k = 0; k < config.rectCandidates; ++k) {
                // Draws are made on this thread and may repeat a feature; each is tried with every
                // shift that shiftsFor offers.
                Feature f = rectPool[rng.below(static_cast<uint32_t>(rectPool.size()))];
                for (uint8_t s : shiftsFor(f)) {
                    f.shift = s;
                    candidates.push_back(f);
                }
            }
        } else {
            candidates = blockPool;
        }
        // Candidates go in groups, and each window is read for a whole group at once, so its
        // integral stays in cache instead of being fetched again for every candidate. Each
        // candidate still sums its windows in the same order, so the choice does not change.
        constexpr size_t kGroup = 16;
        // Rounded up, so 40 candidates make 3 groups, the last holding 8.
        const size_t groups = (candidates.size() + kGroup - 1) / kGroup;
        std::vector<Candidate> best(static_cast<size_t>(threads));
        // Every worker has 16 histograms of 512 entries, 256 for positive bins followed by 256 for
        // negative ones. parallelFor may start fewer workers than `threads` but never more, so the
        // worker number stays in range.
        std::vector<double> scratch(static_cast<size_t>(threads) * kGroup * 512);
        parallelFor(groups, threads, [&](size_t g, int t) {
            const size_t first = g * kGroup, count = std::min(kGroup, candidates.size() - first);
            double* hist = &scratch[static_cast<size_t>(t) * kGroup * 512];
            std::fill(hist, hist + kGroup * 512, 0.0);
            for (size_t p = 0; p < positives.size(); ++p)
                for (size_t c = 0; c < count; ++c) hist[c * 512 + measure(posCtx[p], candidates[first + c])] += wp[p];
            for (size_t n = 0; n < negatives.size(); ++n)
                for (size_t c = 0; c < count; ++c)
                    hist[c * 512 + 256 + measure(negCtx[n], candidates[first + c])] += wn[n];
            for (size_t c = 0; c < count; ++c) {
                const Feature& f = candidates[first + c];
                const double* hp = hist + c * 512;
                const double* hn = hp + 256;
                double z = 0;
                // Lower is better: z is 0 when no bin holds both classes and reaches 0.5 when both
                // have the same distribution. Positive weights 0.4 and 0.1 against negative 0.1
                // and 0.4 give 0.2 + 0.2 = 0.4.
                for (int b = 0; b < f.bins(); ++b) z += std::sqrt(hp[b] * hn[b]);
                Candidate& top = best[static_cast<size_t>(t)];
                if (z < top.z || (z == top.z && first + c < top.index)) top = Candidate{f, z, first + c};
            }
        });
        Candidate chosen;
        // The same order on z and index is applied across workers, so the winner does not depend
        // on who measured it.
        for (const Candidate& c : best) {
            if (!std::isfinite(c.z)) continue;
            if (c.z < chosen.z || (c.z == chosen.z && c.index < chosen.index)) chosen = c;
        }
        WeakLearner learner;
        learner.feature = chosen.feature;
        std::vector<uint8_t> bins(positives.size());
        for (size_t p = 0; p < positives.size(); ++p)
            bins[p] = static_cast<uint8_t>(measure(posCtx[p], learner.feature));
        std::vector<uint8_t> negBins(negatives.size());
        for (size_t n = 0; n < negatives.size(); ++n)
            negBins[n] = static_cast<uint8_t>(measure(negCtx[n], learner.feature));
        // The outputs have to use the weights the feature was chosen with, so the sums are updated
        // only afterwards.
        learner.outputs = learnerOutputs(learner.feature.bins(), bins, wp, negBins, wn, config.outputFloor,
                                         config.outputCeiling);
        for (size_t p = 0; p < positives.size(); ++p) posSum[p] += learner.outputs[bins[p]];
        for (size_t n = 0; n < negatives.size(); ++n) negSum[n] += learner.outputs[negBins[n]];
        cascade.learners.push_back(learner);
        result.positiveBins.push_back(std::move(bins));
        // Learner and bins are both appended first because softThresholds reads them in pairs. The
        // thresholds have to be ready before mining, which uses them to drop and rank negatives.
        cascade.thresholds =
            softThresholds(result.positiveBins, cascade.learners, positives.size(), config.keepPositives);

        if (config.verbose) {
            const Feature& f = learner.feature;
            std::fprintf(stderr, "round %3zu: kind %2d at %2d,%2d %2dx%-2d shift %d  z %.4f  negatives %zu\n",
                         round, f.kind, f.x, f.y, f.w, f.h, f.shift, chosen.z, negatives.size());
        }
        // mineAfter counts finished learners, so an entry of 8 refills the pool after round index
        // 7. The round is added to the seed so that each refill samples differently.
        if (std::find(config.mineAfter.begin(), config.mineAfter.end(), static_cast<int>(round + 1)) !=
            config.mineAfter.end())
            mine(static_cast<size_t>(config.negatives), config.seed + round + 1);
    }
    return result;
}

}  // namespace facetrain
