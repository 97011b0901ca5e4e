// Helpers shared by the trainer's stages: the pack's tables by name, a face in a locator of its
// own so the kit's stages can be called on it, the inputs a detector or the faces panel would
// hand over, level patches cut as the kit cuts them with the labels mapped into them, and random
// perturbations of shapes.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "facedata.h"
#include "locator/face_input.h"
#include "locator/level_fits.h"
#include "locator/level_points.h"
#include "locator/locator_process.h"
#include "locator_pack.h"
#include "locdata.h"
#include "pack_models.h"
#include "train.h"

namespace loctrain {

// Largest move of one regression step per level (1/1024 pixel of the level patch).
constexpr int32_t kMaxMove[5] = {0, 5120, 5120, 6144, 3072};
constexpr int32_t kSide[5] = {0, 96, 128, 192, 320};
constexpr int kScaleOfLevel[5] = {0, 1, 1, 4, 4};

locpack::Table& table(locpack::Pack& p, const std::string& name);
const locpack::Table& table(const locpack::Pack& p, const std::string& name);
int64_t clamp32(double v, int64_t limit = INT32_MAX);

// A face of one training image in a locator of its own, so the kit's stages can be called on
// it directly.
struct OneFace {
    vmrk::LandmarkLocator* loc = nullptr;
    vmrk::LocatorFace* face = nullptr;
    OneFace(const PackModels& models, const vmrk::LocatorFaceInput& in, int32_t levelCount);
    ~OneFace();
    OneFace(const OneFace&) = delete;
    OneFace& operator=(const OneFace&) = delete;
};

vmrk::ImageDescriptor greyDescriptor(const std::vector<uint8_t>& pixels, int32_t side);

// The locator input a detector would give, from the labels with noise: eyes and mouth moved by
// up to `noise` eye distances, the box the crop's face square.
vmrk::LocatorFaceInput noisyInput(const Shape68& t, int scale, facetrain::Rng& rng, double noise);
// The detector's input of each face at a scale (crop side 128 x scale); size 0 where it missed.
std::vector<vmrk::LocatorFaceInput> detectedInputs(const std::vector<TrainFace>& faces, int k, int threads);
// A detector input moved by a little noise (missing coordinates stay missing).
vmrk::LocatorFaceInput jittered(vmrk::LocatorFaceInput in, facetrain::Rng& rng, double pixels);

// A face as the faces panel hands it over, by its two eye points (image pixels, the first on the
// image's left): the box the platform builds from the eyes (2.2 eye distances square, its centre
// half an eye distance below the eye midpoint), no mouth point, no yaw.
vmrk::VMR_FACE faceFromEyes(Pt eyeA, Pt eyeB);
// Its locator input in an image of the given size.
vmrk::LocatorFaceInput inputFromEyes(Pt eyeA, Pt eyeB, int32_t width, int32_t height);

Shape62 scaled(const Shape62& s, int k);
Shape68 scaled68(const Shape68& s, int k);

// A level patch cut around given image points (1/1024 pixel) with the truth mapped into it.
struct LevelCut {
    bool ok = false;
    std::vector<uint8_t> patch;
    std::vector<int32_t> points;  // current points in the patch, 1/1024
    Shape62 truth{};              // pixels of the patch
};
LevelCut cutLevel(OneFace& of, const vmrk::ImageDescriptor& image, const int32_t* imagePoints,
                  const int32_t* patchMean, int level, const Shape62& truth);

std::vector<int32_t> toFixed(const Shape62& s);

// Samples of a level's point regressors: one per regressed point, its descriptor and where the
// point should move; and their normal equations.
struct PointSample {
    uint16_t desc[72];
    int32_t target[2];  // current - truth, clamped to the level's move
};
struct RegressionSums {
    std::vector<double> xtx;     // 72 x 72
    std::vector<double> xty[2];  // 72 each
    size_t n = 0;
    RegressionSums() : xtx(72 * 72, 0.0) { xty[0].assign(72, 0.0), xty[1].assign(72, 0.0); }
};
// Further samples of a round of the level-1 regressors (per start, one per regressed point), made
// with the pack as that round finds it.
using ExtraPointSamples =
    std::function<std::vector<std::vector<PointSample>>(const locpack::Pack& pack, int round)>;
// The point regressors of a level (level 1 in two rounds), on where the pack's earlier stages
// leave each face from its detector input, and on the extra samples (each weighing extraWeight).
void trainRegressors(locpack::Pack& p, const std::vector<TrainFace>& faces,
                     const std::vector<vmrk::LocatorFaceInput>& detected, int level, const TrainOptions& o,
                     std::ostream& log, const ExtraPointSamples& extra = nullptr, double extraWeight = 1);

// Random similarity about the shape's centroid plus independent point noise (pixels).
void perturb(std::vector<int32_t>& pts, facetrain::Rng& rng, double shift, double turn, double scale,
             double jitter);

}  // namespace loctrain
