// A learned last step of the eye search: each eye point moves to where a linear model of
// gradient-orientation and brightness cells, read in a frame of the pair's own eye distance
// and roll, finds the middle of an eye, held near where it started. The model is fitted on
// labelled faces (tools/eyerefine makes the shipped table); the evaluation may fit one on some
// people and measure it on others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vmplat {

namespace eyerefine {
constexpr int kFramePx = 24;  // frame pixels per eye distance
constexpr int kCell = 4;      // cell side, frame pixels
constexpr int kCells = 5;     // cells across and down the window around a candidate
constexpr int kBins = 9;      // unsigned gradient orientations
constexpr int kFeatureCount = kCells * kCells * (kBins + 1);
constexpr int kReachPx = 12;  // candidates within half an eye distance of the start
}  // namespace eyerefine

struct EyeRefinerModel {
    std::vector<float> weights;  // kFeatureCount weights, then the bias
    // How strongly a point is held where it started: subtracted from the model's answer per
    // squared eye distance moved.
    float pull = 0;
    // The answer the model gives on a labelled eye, low end (a twentieth of the eyes of the
    // fitting's inner folds answer less where their points end): more than a spot on the hair
    // or an ear gets.
    float eyeLevel = 0;
    bool valid() const { return weights.size() == static_cast<std::size_t>(eyerefine::kFeatureCount) + 1; }
};

struct GreyView {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0, height = 0, stride = 0;
};

// The table shipped with the program (fitted on every person of the face bundle).
const EyeRefinerModel& shippedEyeRefiner();
// The model the eye search uses: the shipped one, or another set here (null restores it).
void setEyeRefiner(std::shared_ptr<const EyeRefinerModel> model);
std::shared_ptr<const EyeRefinerModel> eyeRefinerInUse();

// Moves a pair of eye points (image-left x, y, image-right x, y in pixels) onto the eyes.
// The points stay as they were, and false is answered, when the pair is too close together,
// the model is not valid, or the moved pair would be no pair of eyes (swapped, its spacing
// changed by more than half, or neither of its points read as an eye: answered below the
// model's eye level).
// With `answers`, the model's answers where the two points end (NaN when they stay).
bool refineEyePair(const EyeRefinerModel& model, const GreyView& image, double* eyes, double* answers = nullptr);

// How much each point of a pair reads as an eye: the model's answer where it would move the point
// (image-left x, y, image-right x, y in pixels), the points left where they are and no other pair
// tried. False, with NaN answers, when the pair is too close together or the model is not valid.
bool readEyePair(const EyeRefinerModel& model, const GreyView& image, const double* eyes, double* answers);

// A labelled face for fitting: a grey image and its two eye centres.
struct EyeTrainingFace {
    std::vector<std::uint8_t> grey;
    std::int32_t width = 0, height = 0;
    double eyes[4] = {};
    std::string person;  // faces of one person stay on one side of every inner split
};

struct EyeTrainingReport {
    double ridge = 0, pull = 0, eyeLevel = 0;  // the choices made by the inner folds
    double innerMedian = 0, innerOver02 = 0;  // their figures there (eye distances, share)
    std::size_t faces = 0, rows = 0;
};

// Fits a model on the faces: the ridge strength and the pull are chosen by person-disjoint
// inner folds over these faces alone, started from points moved off the labels as the eye
// search leaves them; the model is then fitted on all of them. Deterministic for a seed.
EyeRefinerModel trainEyeRefiner(const std::vector<EyeTrainingFace>& faces, std::uint64_t seed, int threads,
                                EyeTrainingReport* report = nullptr);

// The model as a C++ source table for shippedEyeRefiner, headed by a note of its data.
std::string eyeRefinerSource(const EyeRefinerModel& model, const std::string& note);

}  // namespace vmplat
