// Whole photos of people from the bundle (photos/ and photos.tsv) as negative images: grey,
// shrunk, optionally mirrored, each carrying its face squares so that negatives are cut only
// from the neck, chest, shoulders, hair, ears, clothing and background around them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "facedata.h"

namespace facetrain {

struct PhotoRow {
    std::string photo, person;
    FaceSquare face;
};

// Rows of photos.tsv; throws DataError on a malformed file.
std::vector<PhotoRow> parsePhotoRows(const std::string& tsvText);

// Grey pixels of a JPEG file (luma of its colours); throws DataError when it cannot be read.
GreyImage readJpegGrey(const std::string& path);

// The photos of the given people, shrunk by `shrink` (>= 1) and, with `mirror`, each also
// mirrored; their face squares follow. Indices count on from firstIndex.
std::vector<GreyImage> readPersonPhotos(const std::string& dataDir, const std::set<std::string>& people,
                                        double shrink, bool mirror, uint32_t firstIndex);

// The image mirrored left to right, with its face squares.
GreyImage mirrored(const GreyImage& image);

}  // namespace facetrain
