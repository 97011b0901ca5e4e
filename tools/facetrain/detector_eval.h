// Measures a trained pair with the whole detector (scan, confirmation, grouping): the pair
// is handed to a scanner as its model, upright roll only, no eye search.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "facedata.h"
#include "model.h"

namespace facetrain {

struct DetectorFigures {
    size_t faces = 0, found = 0;  // found: a result overlaps the face square by IoU >= 0.3
    size_t falseHits = 0;         // results on face-free images
    double megapixels = 0;
};

// Faces: the unaligned crops (face square 24..104) of the given records; face-free images
// by index. pairs: each with its native roll (0, -30 or -45), placed in every bucket of its
// roll family (candidates at rolls off the axes are confirmed upright, so the rolled pairs need
// the upright one). roll: the one angle the scanner searches.
DetectorFigures detectorFigures(const std::vector<std::pair<const IntPair*, int>>& pairs, int roll,
                                const std::vector<FaceSample>& faces, const std::vector<size_t>& faceIdx,
                                const std::vector<GreyImage>& images, const std::vector<size_t>& imageIdx,
                                int threads);

}  // namespace facetrain
