// The band split of the noise-reduction pass: the image is cut into overlapping bands
// that the noise filter runs on in parallel, and the seams are faded on the way back.
// The filter itself belongs to the outside noise library; the caller hands it in.
#pragma once

#include <cstddef>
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

// Where the bands' copies lie: one block of noiseScratchBytes, taken and given back once
// per pass. In host mode it comes from the host's buffer procedures, so that a large image
// uses the host's memory; otherwise from the process's block cache.
class NoiseScratch {
public:
    virtual ~NoiseScratch() = default;
    // A block of `bytes`, or null when there is none.
    virtual std::uint8_t* take(std::size_t bytes) = 0;
    virtual void give(std::uint8_t* block) = 0;
};

// The scratch block of an image of `height` rows and `stride` bytes a row:
// (height + 16 n) x stride, n = min(8, height / 128) (0 when the image takes one call).
std::size_t noiseScratchBytes(int height, int stride);

// Runs the filter over the image: once over all rows when the plan is empty (the
// answer is whether it returned 0), else once per band over a copy of the band in the
// scratch block, the bands side by side on the process's helpers, and merges the bands
// back with the seams faded from the earlier band's result into the later one's (the
// fourth sample is taken from the later band). The per-band statuses are not consulted.
// Without a scratch block the filter runs once over the whole image. `scratch` null: the
// process's block cache.
bool runNoiseFilterInBands(WorkImage& image, const NoiseFilterBand& filter, NoiseScratch* scratch = nullptr);

}  // namespace vmplat
