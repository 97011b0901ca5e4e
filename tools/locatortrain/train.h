// Training of the locator's tables from landmarked faces: the mean face and placement shape with
// its yaw and pitch rows, every level's shape models and coefficient limits, and the point
// regressors of the levels, each trained on the shapes the kit's earlier stages leave plus
// random perturbations. Every random draw comes from a generator keyed by the seed and the
// sample, and every sum runs in sample order, so the pack does not depend on the thread count.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "locator_pack.h"
#include "locdata.h"

namespace loctrain {

struct TrainOptions {
    uint64_t seed = 1;
    int threads = 3;
    int perturbations = 4;  // starting shapes per face and mirror image for each regressor stage
    double ridge = 0.003;   // ridge share of the mean feature energy
    bool mirror = true;
    int regressorLevels = 4;  // train point regressors of levels 1..regressorLevels
    bool searchWeights = true;  // train the contour's window-search weights
    bool sparseSets = true;     // train the level-1 sparse sets of faces given by their eyes
    bool sparseRefinement = false;  // level-1 point regressors also on the sparse path
    double sparseRefineWeight = 1;
    bool appearance = false;      // the appearance model and the parameter regression
    bool rectClassifiers = true;  // the rectangle classifiers of levels 2-4
    int rectCandidates = 400;
    int rectNegatives = 6;
    double appearanceRidge = 0.01;
    double sparseRidge = 0.003;
    double sparseEyeJitter = 0.1;  // eye distances
    bool sparseOnTop = false;      // the sparse sets on a pack trained before
};

// One training face as the stages see it: its crop (mirrored or not) and its 62 landmarks.
struct TrainFace {
    std::vector<uint8_t> crop;  // 128 x 128 grey
    Shape68 truth68{};
    Shape62 truth62{};
    double yaw = 0, pitch = 0;
    uint64_t key = 0;  // seeds the face's random draws
};
std::vector<TrainFace> trainingFaces(const std::vector<LandmarkFace>& faces, const std::vector<size_t>& which,
                                     bool mirror);

// The trained pack; `log` receives progress lines.
locpack::Pack trainPack(const std::vector<TrainFace>& faces, const TrainOptions& options, std::ostream& log);
// Only the stages trained on what the others leave (the level-1 sparse sets), on top of a pack
// whose other tables are trained already.
void trainLaterStages(locpack::Pack& pack, const std::vector<TrainFace>& faces, const TrainOptions& options,
                      std::ostream& log);

// Levels whose regressors a pack keeps: a trained pack with the level's regressors zeroed (the
// shape models stay).
void zeroRegressors(locpack::Pack& pack, int level);

}  // namespace loctrain
