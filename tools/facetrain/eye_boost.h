// Boosting of a two-stage eye cascade (14-pixel model window) with lookup-table weak
// learners, bootstrapped negatives, and its integer model in the detector's record format.
// The shapes (how many rectangle classifiers of which kinds, how many block classifiers) are
// parameters, so the eye test's cascade and the engine's two extra ones come from one trainer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boost.h"
#include "eye_data.h"

namespace facetrain {

struct EyeCascadeShape {
    int rectCount = 10;
    std::vector<uint8_t> rectKinds{10, 12, 14, 16};
    int blockCount = 30;
};

// Every rectangle feature of the given kinds whose cells lie in the 14-pixel window
// (units 1..8; shift left 0), and every block feature (anchors 1..12).
std::vector<Feature> eyeRectangleFeatures(const std::vector<uint8_t>& kinds);
std::vector<Feature> eyeBlockFeatures();
// Shifts worth trying: around log2 of the feature's weighted unit area, within 2..9.
std::vector<uint8_t> eyeShiftsFor(const Feature& f);

// Source of negatives: fills `out` with up to `want` windows, the hardest for the cascade so
// far (those it accepts, else those that get furthest). `reach` tells how far a window gets.
using ReachFn = std::function<std::pair<size_t, double>(const vmfd::WindowContext&)>;
using NegativeSource =
    std::function<void(size_t want, uint64_t seed, const ReachFn& reach, std::vector<EyeSample>& out)>;

struct EyeTrainConfig {
    uint64_t seed = 1;
    int threads = 4;
    EyeCascadeShape shape;
    int rectCandidates = 3000;  // rectangle features drawn per round (each with its shifts)
    int negatives = 24000;      // pool size, refilled by mining
    double outputFloor = -1.0, outputCeiling = 2.5;
    double keepPositives = 0.98;
    std::vector<int> mineAfter = {1, 2, 4, 7, 10, 14, 18, 24, 30, 38, 46, 54};
    bool verbose = true;
};

struct EyeTrainResult {
    RealCascade cascade;
    std::vector<std::vector<uint8_t>> positiveBins;  // [classifier][positive]
};

EyeTrainResult trainEyeCascade(const std::vector<EyeSample>& positives, const NegativeSource& negatives,
                               const EyeTrainConfig& config);

// Integer cascade in the detector's format.
struct IntEyeCascade {
    std::vector<Feature> features;
    std::vector<std::vector<int16_t>> outputs;
    std::vector<int32_t> thresholds;
    int32_t bias = 0, scoreScale = 0;
    size_t rectCount = 0;
    double outputScale = 0;
};

// Outputs scaled to 0..3462, thresholds keeping `keep` of the training positives, and the
// score scale that gives the median kept positive the score `medianScore`.
IntEyeCascade makeIntegerEyeCascade(const EyeTrainResult& trained, double keep, int medianScore);

// The detector's records of the cascade, for runCascade.
class BuiltEyeCascade {
public:
    explicit BuiltEyeCascade(const IntEyeCascade& c);
    BuiltEyeCascade(const BuiltEyeCascade&) = delete;
    BuiltEyeCascade& operator=(const BuiltEyeCascade&) = delete;
    const vmfd::CascadeModel& model() const { return model_; }

private:
    std::vector<vmfd::RectClassifier> rects_;
    std::vector<vmfd::BlockClassifier> blocks_;
    vmfd::CascadeStage stages_[2]{};
    vmfd::CascadeModel model_{};
};

// Model source text: the output tables (named prefix000...) and the cascade.
std::string eyeCascadeSource(const IntEyeCascade& c, const std::string& name,
                             const std::string& outputPrefix);

}  // namespace facetrain
