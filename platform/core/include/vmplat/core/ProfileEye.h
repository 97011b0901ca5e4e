// The visible eye of a face seen in profile: a linear model of gradient-orientation and
// brightness cells, read in the frame of the detector's box (mirrored so the nose points to the
// frame's left), scores every candidate over the part of the box where a profile's eye lies;
// the best candidate, held near the point the eye search left, takes the shown point when it
// reads as an eye. Fitted on hand-read profile eyes (tools/eyerefine makes the shipped table).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vmplat/core/EyeRefiner.h"

namespace vmplat {

namespace profileeye {
constexpr int kFramePx = 64;  // frame pixels per box side
constexpr int kCell = 4;      // fine cells: 5 x 5 of 4 frame pixels round a candidate
constexpr int kCells = 5;
constexpr int kWideCell = 8;  // wide cells: 4 x 4 of 8 frame pixels (brow, nose, cheek round it)
constexpr int kWideCells = 4;
constexpr int kBins = 9;
constexpr int kPlaces = 5;  // the candidate's place in the box, to second order
constexpr int kFeatureCount = (kCells * kCells + kWideCells * kWideCells) * (kBins + 1) + kPlaces;
// The candidates, frame pixels from the box's nose-side and top edges.
constexpr int kU0 = 6, kU1 = 44, kV0 = 4, kV1 = 38;
}  // namespace profileeye

struct ProfileEyeModel {
    std::vector<float> weights;  // kFeatureCount weights, then the bias
    float pull = 0;              // subtracted per squared box side moved from the start
    float level = 0;             // the answer a candidate must reach to take the shown point
    bool valid() const { return weights.size() == static_cast<std::size_t>(profileeye::kFeatureCount) + 1; }
};

// The table shipped with the program (fitted on every labelled profile of the face bundle).
const ProfileEyeModel& shippedProfileEye();
// The model the face finding uses: the shipped one, or another set here (null restores it; an
// empty model leaves every shown point where the eye search put it).
void setProfileEye(std::shared_ptr<const ProfileEyeModel> model);
std::shared_ptr<const ProfileEyeModel> profileEyeInUse();

// A square box (x, y, side in pixels) and the side its nose points to.
struct ProfileBox {
    double x = 0, y = 0, side = 0;
    bool noseLeft = true;
};

// The model's answer at every candidate, row by row over [kU0, kU1] x [kV0, kV1]; empty when the
// box is too small or the model is not valid.
std::vector<double> profileEyeScores(const ProfileEyeModel& model, const GreyView& image,
                                     const ProfileBox& box);

// Moves `point` (x, y in pixels, where the eye search left the shown eye) to the best candidate
// under the pull and answers true when that candidate reaches the model's level; else the point
// stays and false is answered. With `answer`, the model's answer at the best candidate (NaN
// when nothing was read).
bool locateProfileEye(const ProfileEyeModel& model, const GreyView& image, const ProfileBox& box,
                      double* point, double* answer = nullptr);

// A labelled profile for fitting: a grey photo, the detector's box, the shown point the eye
// search left and the hand-read eye.
struct ProfileEyeSample {
    std::shared_ptr<const std::vector<std::uint8_t>> grey;
    // The same photo saved again as a coarser JPEG and read back (for some of the fitting's
    // looks; none when empty).
    std::shared_ptr<const std::vector<std::uint8_t>> recompressed;
    std::int32_t width = 0, height = 0;
    ProfileBox box;
    double start[2] = {}, eye[2] = {};
    double faceSide = 0;  // the labelled face square's side: a hit is within 0.05 of it
    std::string person;
};

struct ProfileEyeReport {
    double ridge = 0, pull = 0, level = 0;
    std::size_t samples = 0, rows = 0, innerHits = 0, innerStartHits = 0;
};

// Fits a model: the ridge strength, the pull and the level are chosen by person-disjoint inner
// folds of these samples alone (the most held-out shown points within 0.05 face sides of their
// eyes), the weights then fitted on all of them. Deterministic for a seed.
ProfileEyeModel trainProfileEye(const std::vector<ProfileEyeSample>& samples, std::uint64_t seed, int threads,
                                ProfileEyeReport* report = nullptr);

// Where the model puts a sample's shown point (the start when it does not reach the level).
void profileEyeAnswer(const ProfileEyeModel& model, const ProfileEyeSample& sample, double* point);

// The model as a C++ source table for shippedProfileEye, headed by a note of its data.
std::string profileEyeSource(const ProfileEyeModel& model, const std::string& note);

}  // namespace vmplat
