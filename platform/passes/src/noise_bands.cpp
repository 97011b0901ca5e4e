/*
 * Runs a noise filter over an image in horizontal bands so that several threads can share the
 * work. The plan cuts the rows into bands that each read some rows past their own; every band is
 * copied to scratch memory, filtered there and copied back, and the overlap hides the seam. The
 * order matters: all copies are taken before filtering starts, and writing back waits until the
 * bands are done. Images too low to split, or without scratch memory, go through one filter call
 * in place.
 */
#include "vmplat/passes/noise_bands.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "vmsys/blocks.h"
#include "vmsys/threads.h"

namespace vmplat {

// Returns an empty plan below 256 rows, which the caller takes as "do not split". For 384 rows n
// is 3 and step is (192 - 1) / 32 * 32 = 160, so the bands own 160, 160 and 64 rows and read 176,
// 176 and 64.
std::vector<NoiseBand> noiseBandPlan(int height) {
    std::vector<NoiseBand> plan;
    const int n = std::min(8, height / 128);
    if (n < 2) return plan;
    const int step = (height / (n - 1) - 1) / 32 * 32;
    for (int start = 0; start < height;) {
        NoiseBand b;
        b.firstRow = start;
        b.ownRows = std::min(step, height - start);
        const int after = height - start - b.ownRows;
        // Joining a short rest keeps every band longer than the overlap, so the fade at its top
        // stays inside its own rows.
        if (after <= kNoiseBandOverlap) {
            // The few rows left join this band, which is the last.
            b.ownRows += after;
            b.rows = b.ownRows;
            plan.push_back(b);
            break;
        }
        b.rows = b.ownRows + kNoiseBandOverlap;
        plan.push_back(b);
        start += b.ownRows;
    }
    return plan;
}

namespace {

// Weight w runs from 0 (all earlier) to 255 (all later), and the division rounds down: 200 fading
// to 100 at w = 127 gives 150. A fourth sample is stepped over and keeps what dst held.
template <typename Sample>
void fadeRow(std::uint8_t* dst, const std::uint8_t* earlier, const std::uint8_t* later, int width, int step,
             int w) {
    auto* d = reinterpret_cast<Sample*>(dst);
    const auto* e = reinterpret_cast<const Sample*>(earlier);
    const auto* l = reinterpret_cast<const Sample*>(later);
    for (int x = 0; x < width; ++x, d += step, e += step, l += step)
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Sample>((w * l[c] + (255 - w) * e[c]) / 255);
}

class CachedScratch final : public NoiseScratch {
public:
    std::uint8_t* take(std::size_t bytes) override {
        // Every byte a band reads is copied in first.
        return vmsys::blocks::acquire(bytes, vmsys::blocks::Fill::Overwritten);
    }
    void give(std::uint8_t* block) override { vmsys::blocks::release(block); }
};

}  // namespace

// Covers the largest plan: 1343 rows give nine bands, whose eight overlaps add exactly 16 * 8
// rows.
std::size_t noiseScratchBytes(int height, int stride) {
    const int n = std::min(8, height / 128);
    if (n < 2 || stride <= 0) return 0;
    return (static_cast<std::size_t>(height) + 16 * static_cast<std::size_t>(n)) * static_cast<std::size_t>(stride);
}

bool runNoiseFilterInBands(WorkImage& image, const NoiseFilterBand& filter, NoiseScratch* scratchSource) {
    if (!image.valid()) return false;
    const std::vector<NoiseBand> plan = noiseBandPlan(image.height);
    if (plan.empty()) return filter(image.data, image.height) == 0;

    const std::size_t stride = static_cast<std::size_t>(image.stride);
    std::size_t totalRows = 0;
    std::vector<std::size_t> offsets;
    for (const NoiseBand& b : plan) {
        offsets.push_back(totalRows * stride);
        totalRows += static_cast<std::size_t>(b.rows);
    }
    CachedScratch cached;
    NoiseScratch& source = scratchSource ? *scratchSource : cached;
    const std::size_t bytes = std::max(noiseScratchBytes(image.height, image.stride), totalRows * stride);
    std::uint8_t* const scratch = source.take(bytes);
    if (!scratch) return filter(image.data, image.height) == 0;  // no room for the bands: one call
    // Declared after cached, so the block goes back before its source is destroyed, on an
    // exception too.
    const std::unique_ptr<std::uint8_t, std::function<void(std::uint8_t*)>> given(
        scratch, [&source](std::uint8_t* b) { source.give(b); });
    for (std::size_t k = 0; k < plan.size(); ++k)
        std::memcpy(scratch + offsets[k], image.data + static_cast<std::size_t>(plan[k].firstRow) * stride,
                    static_cast<std::size_t>(plan[k].rows) * stride);

    vmsys::runBands(static_cast<int>(plan.size()), [&](int k) {
        filter(scratch + offsets[static_cast<std::size_t>(k)], plan[static_cast<std::size_t>(k)].rows);
    });

    const int step = image.samplesPerPixel();
    for (std::size_t k = 0; k < plan.size(); ++k) {
        const NoiseBand& b = plan[k];
        // A band's own rows come back as they are, except the first rows of every band
        // after the first: there the earlier band's overlap fades into this band.
        std::memcpy(image.data + static_cast<std::size_t>(b.firstRow) * stride, scratch + offsets[k],
                    static_cast<std::size_t>(b.ownRows) * stride);
        if (k == 0) continue;
        // The overlap rows of band k - 1 and the first rows of band k are two filtered copies of
        // the same image rows.
        const std::uint8_t* earlier =
            scratch + offsets[k - 1] + static_cast<std::size_t>(plan[k - 1].ownRows) * stride;
        const std::uint8_t* later = scratch + offsets[k];
        for (int t = 0; t < kNoiseBandOverlap; ++t) {
            std::uint8_t* dst = image.data + static_cast<std::size_t>(b.firstRow + t) * stride;
            const int w = 255 * t / kNoiseBandOverlap;
            if (image.sixteenBit())
                fadeRow<std::uint16_t>(dst, earlier + t * stride, later + t * stride, image.width, step, w);
            else
                fadeRow<std::uint8_t>(dst, earlier + t * stride, later + t * stride, image.width, step, w);
        }
    }
    return true;
}

}  // namespace vmplat
