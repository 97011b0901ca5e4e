// Boosting of a two-stage soft cascade with lookup-table weak learners: stage 1 of
// rectangle features (kinds 9-13, 64 bins), stage 2 of block patterns (kinds 0-8, 256
// codes). Real-valued outputs during training; model.h turns them into the integer model.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "window_features.h"

namespace facetrain {

struct WeakLearner {
    Feature feature;
    std::vector<double> outputs;  // one per bin
};

// A real-valued cascade: a window is rejected when its running sum falls below the
// threshold after classifier i.
struct RealCascade {
    std::vector<WeakLearner> learners;
    std::vector<double> thresholds;
    // Sum of outputs, -inf when rejected; stops at the first rejection.
    double run(const vmfd::WindowContext& context, size_t count) const;
    // How far a window gets: classifiers passed and the running sum where it stopped.
    std::pair<size_t, double> reach(const vmfd::WindowContext& context) const;
};

// Pyramid scan over face-free images; calls visit(context) for every window until it
// returns false. Images are scaled down in steps of scaleStep; stride in level pixels. On
// every level the windows are read at each of `scales` (Q10; window side scanSide(scale, P),
// stride and phase grown with it), as the detector reads the scales between whole multiples
// of its model.
struct ScanWindow {
    const vmfd::WindowContext& context;
    int level;
    double x, y, side;  // in image pixels
    int levelSide = kWindow;  // window side in level pixels
};
// window: the model window side P (22 or 14).
void scanImage(const GreyImage& image, double scaleStep, int stride, int phase,
               const std::function<bool(const ScanWindow&)>& visit, double firstFactor = 1.0,
               double lastFactor = 1e9, int window = kWindow, const std::vector<int32_t>& scales = {1024});
// Area-averaged shrink by a real factor (> 1 shrinks).
GreyImage shrink(const GreyImage& image, double factor);

struct TrainConfig {
    uint64_t seed = 1;
    int threads = 0;  // 0: every available core
    int rectRounds = 100, blockRounds = 60;
    int rectCandidates = 1500;  // rectangle features drawn per round (each with up to 3 shifts)
    int negatives = 8000;       // negative pool size, refilled by mining
    double outputFloor = -1.0, outputCeiling = 2.5;  // clip of the real outputs
    double keepPositives = 0.995;                    // share of training positives the thresholds keep
    std::vector<int> mineAfter = {2, 5, 10, 20, 35, 50, 70, 100, 115, 130, 145};
    bool verbose = true;
    int window = kWindow;  // model window side P of the positives: 22, or 14 for the small-face pair
    // Forced first classifiers of the two stages (the model's fixed rows). Only the frontal
    // 22-pixel pairs carry them; the other pairs choose their first classifiers freely.
    bool forceFirst = true;
    Feature firstRect{10, 7, 8, 4, 4, 6};
    Feature firstBlock{7, 20, 1, 0, 0, 0};
    // Negatives as the scan meets them: on a pyramid of halvings, windows read at these scales
    // (Q10, within one octave). Empty: the 1.25-step pyramid read at scale 1024 only.
    std::vector<int32_t> negativeScales;
};

struct TrainResult {
    RealCascade cascade;
    int window = kWindow;  // model window side P the cascade was trained for
    // bins[i][p]: bin of learner i on training positive p (for the integer model's thresholds).
    std::vector<std::vector<uint8_t>> positiveBins;
};

// Real-boosting output table of one weak learner with `binCount` bins: half the log ratio of
// the weighted positive and negative mass in each bin (smoothed by 1 / window count), clamped.
std::vector<double> learnerOutputs(int binCount, const std::vector<uint8_t>& positiveBins,
                                   const std::vector<double>& positiveWeights,
                                   const std::vector<uint8_t>& negativeBins,
                                   const std::vector<double>& negativeWeights, double floor, double ceiling);

// Soft-cascade thresholds that keep the `keep` share of the positives: the final sum at that
// quantile, then for every earlier step the least partial sum among the kept positives.
std::vector<double> softThresholds(const std::vector<std::vector<uint8_t>>& bins,
                                   const std::vector<WeakLearner>& learners, size_t positives, double keep);

TrainResult trainCascade(const std::vector<Window>& positives, const std::vector<GreyImage>& negativeImages,
                         const TrainConfig& config);

// Runs fn(i) for i in [0, n) over the given number of threads (deterministic per i).
void parallelFor(size_t n, int threads, const std::function<void(size_t, int)>& fn);
int threadCount(int requested);

}  // namespace facetrain
