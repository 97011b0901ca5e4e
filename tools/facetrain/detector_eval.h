// Measures trained pairs with the whole detector (scan, confirmation, grouping): the pairs
// are handed to a scanner as its model, with the roll angles and face sizes asked for and
// no eye search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "cascade_model.h"
#include "facedata.h"
#include "model.h"

namespace facetrain {

struct DetectorFigures {
    size_t faces = 0, found = 0;  // found: a result overlaps the face square by IoU >= 0.3
    size_t falseHits = 0;         // results on face-free images
    double megapixels = 0;
};

// The cascades a scanner gets. frontal: each pair with its native roll (0, -30 or -45), placed
// in every bucket of its roll family (candidates at rolls off the axes are confirmed upright,
// so the rolled pairs need the upright one). small: the 14-pixel pair, in every frontal bucket.
// half, profile: the pairs of the positive views (their mirror images serve the negative ones).
struct DetectorModel {
    std::vector<std::pair<const IntPair*, int>> frontal;
    const IntPair* small = nullptr;
    const IntPair* half = nullptr;
    const IntPair* profile = nullptr;
};

// What the scanner searches: its roll angle list (frontal entries; the half-profile and profile
// views are searched at roll 0 when their pairs are present) and its face size range (0: the
// scanner's defaults).
struct ScanSettings {
    std::vector<int16_t> angles{0};
    uint32_t minFaceSize = 0, maxFaceSize = 0;
};

// A face to find: a grey image and the face square in it.
struct EvalFace {
    GreyImage image;
    double x = 0, y = 0, side = 0;
};

DetectorFigures detectorFigures(const DetectorModel& model, const ScanSettings& scan,
                                const std::vector<EvalFace>& faces, const std::vector<GreyImage>& images,
                                const std::vector<size_t>& imageIdx, int threads);

// The same with a whole model (for instance the compiled-in one) and the scanner's flags.
DetectorFigures detectorFigures(const vmfd::FaceModel& model, uint32_t flags, const ScanSettings& scan,
                                const std::vector<EvalFace>& faces, const std::vector<GreyImage>& images,
                                const std::vector<size_t>& imageIdx, int threads);

// The unaligned crops (face square 24..104) of the given records as faces to find.
std::vector<EvalFace> unalignedFaces(const std::vector<FaceSample>& faces,
                                     const std::vector<size_t>& faceIdx);

// Frontal pairs only, one roll angle searched: the unaligned crops of the given records.
DetectorFigures detectorFigures(const std::vector<std::pair<const IntPair*, int>>& pairs, int roll,
                                const std::vector<FaceSample>& faces, const std::vector<size_t>& faceIdx,
                                const std::vector<GreyImage>& images, const std::vector<size_t>& imageIdx,
                                int threads);

}  // namespace facetrain
