// The band split of the noise-reduction pass: the image is cut into overlapping bands
// that the noise filter runs on in parallel, and the seams are faded on the way back.
// The filter itself belongs to the outside noise library; the caller hands it in.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vmplat/lut/work_image.h"

namespace vmplat {

struct NoiseBand {
    int firstRow = 0;  // first source row
    int rows = 0;      // rows handed to the filter (the band's own rows plus the overlap)
    int ownRows = 0;   // rows that belong to this band alone
};

// Rows of overlap between neighbouring bands.
constexpr int kNoiseBandOverlap = 16;

// The bands for an image of `height` rows: up to 8 bands of at least 128 rows, the band
// step a multiple of 32; empty when the image is filtered in one call.
std::vector<NoiseBand> noiseBandPlan(int height);

// Filters one run of rows in place: (pixels, rows) -> the filter's status, 0 for success.
using NoiseFilterBand = std::function<int(std::uint8_t* pixels, int rows)>;

// Runs the filter over the image: once over all rows when the plan is empty (the
// answer is whether it returned 0), else once per band on its own thread over a copy
// of the band, and merges the bands back with the seams faded from the earlier band's
// result into the later one's (the fourth sample is taken from the later band). The
// per-band statuses are not consulted.
bool runNoiseFilterInBands(WorkImage& image, const NoiseFilterBand& filter);

}  // namespace vmplat
