// Landmarked faces of the face training bundle for the landmark locator trainer: the unaligned
// 128-pixel crops of faces.bin with their 68 labelled points (the U rows of landmarks.tsv), the
// labels of faces.tsv, and the correspondence between the 68 labelled points and the locator's
// 62 landmarks, used forwards for training targets and backwards for scoring.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "facedata.h"

namespace loctrain {

struct Pt {
    double x = 0, y = 0;
};
using Shape68 = std::array<Pt, 68>;
using Shape62 = std::array<Pt, 62>;

struct LandmarkFace {
    uint32_t faceId = 0;
    std::string person;
    std::string image;       // source photo id (photos/<image>.jpg when it is a whole photo)
    std::string sourceView;  // studio view tag (e.g. "front smiling"), "wild", "video" ...
    int view = 0;            // 0 frontal, 1 half-profile, 2 profile
    double yaw = 0, pitch = 0;
    bool hasLandmarks = false;
    Shape68 points{};                  // unaligned-crop pixels (valid when hasLandmarks)
    double square[4] = {0, 0, 0, 0};   // source_face_square x, y, w, h in the source photo
    std::vector<uint8_t> crop;         // 128 x 128 grey
};

// Share of the eye distance by which the labelled brow line is moved up and down to stand in
// for the brow's upper and lower edge (the labels draw each brow as one line).
constexpr double kBrowEdgeShare = 0.07;

// The locator's 62 landmarks from the 68 labelled points.
Shape62 shapeFrom68(const Shape68& p);
// The 68 points from 62 landmarks (the correspondence read backwards): the jaw points at the
// given arc-length shares along the 62-point contour, chin to each temple (8 shares per side,
// the first 0); brow line points from the edge pairs; inner lip points from their neighbours.
struct JawShares {
    double left[9];   // jaw points 8 (chin) .. 0 along landmarks 54 .. 61
    double right[9];  // jaw points 8 .. 16 along landmarks 54 .. 47
};
JawShares evenJawShares();
JawShares meanJawShares(const std::vector<const LandmarkFace*>& faces);
Shape68 shape68From62(const Shape62& s, const JawShares& shares);

// Mirrors a 68-point shape of a crop of the given width (x -> width - 1 - x, points permuted).
Shape68 mirror68(const Shape68& p, int width);
void mirrorCrop(const std::vector<uint8_t>& in, int side, std::vector<uint8_t>& out);

// Eye centres of the labels (means of 36-41 and 42-47) and their distance.
Pt labelEye(const Shape68& p, int which);
double labelEyeDistance(const Shape68& p);

// Reads faces.bin, faces.tsv and landmarks.tsv of the bundle folder.
std::vector<LandmarkFace> readLandmarkFaces(const std::string& dir);
// The same over the three files' contents (the tests hand in small fixtures).
std::vector<LandmarkFace> parseLandmarkFaces(const std::vector<facetrain::FaceSample>& samples,
                                             const std::string& facesTsv, const std::string& landmarksTsv);

// The person-disjoint split the face detector's trainer uses (same share and seed), so
// held-out people were seen by neither the detector nor the locator.
constexpr double kValidationShare = 0.2;
facetrain::Split splitFaces(const std::vector<LandmarkFace>& faces, uint64_t seed);

}  // namespace loctrain
