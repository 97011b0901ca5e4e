// From the real-valued cascade to the integer model the detector ships: outputs scaled and
// shifted to 0..3462, thresholds from the kept training positives, the fixed rows of the
// upright cascade met by constant shifts (which change no decision), the pair's second
// member as the same classifiers in another order, and the model source text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boost.h"

namespace facetrain {

struct IntCascade {
    std::vector<Feature> features;
    std::vector<size_t> outputIndex;  // which of the pair's output tables each classifier uses
    std::vector<int32_t> thresholds;
    int32_t bias = 0, scoreScale = 2059;
    size_t rectCount = 100;  // classifiers of stage 1
};

struct IntPair {
    std::vector<std::vector<int16_t>> outputs;  // one table per classifier of variant 0
    IntCascade variant[2];
    int window = kWindow;    // model window side P (22, or 14 for the small-face pair)
    double outputScale = 0;  // integer units per unit of real output
};

struct FixedRows {
    int32_t firstBlockThreshold = 31137;
    int32_t bias = 62441;
    int32_t scoreScale = 2059;
    // Above 0: the score scale is raised (never lowered) until the median kept training
    // positive scores this much, within what the detector's unsigned 32-bit product allows.
    int32_t medianScore = 0;
    // The upright pair's first variant is one of the model's fixed rows: it keeps scoreScale
    // while medianScore raises the second variant's, whose scores are the ones the detector sums.
    bool pinFirstVariant = false;
};

// Median of sum - bias over the training positives that reach the bias, and their median score
// under the cascade's score scale.
int64_t medianPositiveMargin(const IntPair& pair, const TrainResult& trained, int variant);
int32_t medianPositiveScore(const IntPair& pair, const TrainResult& trained, int variant);

// Integer model of a trained cascade; null result (empty outputs) when no scale fits the
// fixed rows. keep: share of training positives the thresholds keep; margin: see
// integerThresholds.
// earlyMargin: see integerThresholds; it applies to the first variant only (the test every
// window of the scan walks), the second keeps the stage-end rule.
IntPair makeIntegerPair(const TrainResult& trained, double keep, const FixedRows& fixed, double margin = 0,
                        double earlyMargin = 0);

// Integer thresholds for a classifier order: the least partial sum among the positives
// whose total reaches the cut (entry 0 is 0). A margin above 0 lowers the thresholds of each
// stage (the second starting at stageStart; 0: one stage) by that share of the gap between the
// least and the median partial sum of those positives at the stage's end: the scan meets faces
// off its training windows' exact position and scale, which sum less than the training
// positives. An early margin above 0 raises the thresholds inside each stage to the least
// partial sum at that step less that share of the gap at that step, so that windows unlike
// faces are dropped after a few classifiers instead of a few dozen; each stage's last threshold
// is not moved. The thresholds stay non-decreasing and never below 0.
std::vector<int32_t> integerThresholds(const std::vector<std::vector<int16_t>>& outputs,
                                       const std::vector<std::vector<uint8_t>>& bins,
                                       const std::vector<size_t>& order, int64_t cut, double margin = 0,
                                       size_t stageStart = 0, double earlyMargin = 0);

// The detector's own records for one cascade, for running it through runCascade.
class BuiltCascade {
public:
    BuiltCascade(const IntPair& pair, int variant);
    const vmfd::CascadeModel& model() const { return model_; }

private:
    std::vector<vmfd::RectClassifier> rects_;
    std::vector<vmfd::BlockClassifier> blocks_;
    vmfd::CascadeStage stages_[2]{};
    vmfd::CascadeModel model_{};
};

// Model source text of the pair, cascades named name0 and name1, output tables prefixed.
std::string pairSource(const IntPair& pair, const std::string& name, const std::string& outputPrefix);

// Replaces the cascades name0 and name1 of an existing model source with the pair and
// returns the new text; the rest (other cascades, sets, eye cascade) is kept as it stands.
std::string replacePair(const std::string& baseSource, const IntPair& pair, const std::string& name,
                        const std::string& outputPrefix, const std::string& header);

// Drops the output tables that no classifier line names any more (the stand-ins' tables once
// every pair that used them has been replaced); everything else stays as it stands.
std::string dropUnusedOutputs(const std::string& source);

// Writes through a temporary name and renames; throws DataError on failure.
void writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace facetrain
