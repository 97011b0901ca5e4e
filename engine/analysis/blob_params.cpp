// First step of every analysis: channel histograms, the rejection tests, the black
// offset and the four tint variants; the level tables follow in the statistics pass.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis_passes.h"
#include "analysis_util.h"
#include "core/engine_memory.h"
#include "core/worker_thread.h"

namespace vmr {
namespace {

// Measures a working image before any correction is derived from it. Row bands are counted in
// parallel into separate histograms, whose merged form decides whether the image is rejected and
// gives its lowest sample. That value is stored as the black offset and subtracted from the pixels
// in place, because the tint estimation and the level tables expect levels that start at zero. On
// success it is added back, so the next pass sees the original levels; a failure of the level
// tables leaves the image shifted, and it must then be discarded.
template <typename Sample>
struct HistogramBandJob {
    const Sample* red;
    const Sample* green;
    const Sample* blue;
    int32_t pixelStep;  // samples
    int32_t rowStride;  // samples
    int32_t rows;
    int32_t width;
    int32_t* allChannel;
    int32_t* maxChannel;
};

// A band of n pixels adds 3n counts to allChannel and n to maxChannel. Samples index the bins
// directly, so the histograms need 256 bins for bytes and 65536 for 16-bit words.
template <typename Sample>
void HistogramBandProc(const HistogramBandJob<Sample>& job) {
    for (int32_t y = 0; y < job.rows; ++y) {
        const int64_t rowOffset = int64_t{y} * job.rowStride;
        for (int32_t x = 0; x < job.width; ++x) {
            const int64_t at = rowOffset + int64_t{x} * job.pixelStep;
            const int32_t r = job.red[at], g = job.green[at], b = job.blue[at];
            ++job.allChannel[r];
            ++job.allChannel[g];
            ++job.allChannel[b];
            ++job.maxChannel[Max3(r, g, b)];
        }
    }
}

// Subtracts (sign -1) or adds (sign +1) a value to every sample of the image's bands.
template <typename Sample>
void ShiftWorkImage(WorkImage* work, int32_t value, int32_t sign) {
    const RowBands bands(work->height);
    RunBands(kBandCount, [&](int band) {
        const int32_t first = bands.first(band);
        const int32_t rows = bands.rows(band);
        for (int32_t y = first; y < first + rows; ++y) {
            auto* row = reinterpret_cast<Sample*>(work->pixels + int64_t{y} * work->rowStride);
            // Counting 3 * width samples leaves the row padding alone. Subtracting cannot wrap
            // because the value is the lowest sample of the image, and adding the same value
            // restores each sample exactly: with 12, a sample of 200 becomes 188 and then 200
            // again.
            const int32_t count = 3 * work->width;
            for (int32_t i = 0; i < count; ++i) row[i] = static_cast<Sample>(row[i] + sign * value);
        }
    });
}

// Fills the two image histograms from four band threads; false when a buffer is short.
template <typename Sample>
bool CountImageHistograms(const WorkImage* work, int32_t bins, int32_t* allChannel, int32_t* maxChannel) {
    ScopedWorkBuffers buffers;
    // Each band counts into its own pair of histograms, so the threads share no counter and need
    // no lock.
    int32_t* bandHistograms[kBandCount][2];
    for (auto& pair : bandHistograms) {
        for (auto& h : pair) {
            h = buffers.alloc<int32_t>(bins);
            if (!h) return false;
            std::memset(h, 0, sizeof(int32_t) * static_cast<size_t>(bins));
        }
    }
    const RowBands bands(work->height);
    // The stride is stored in bytes while the band pointers advance in samples, so 16-bit rows
    // need half the number.
    const int32_t strideSamples = work->rowStride / static_cast<int32_t>(sizeof(Sample));
    RunBands(kBandCount, [&](int band) {
        const auto* first =
            reinterpret_cast<const Sample*>(work->pixels) + int64_t{bands.first(band)} * strideSamples;
        // Pixels lie blue, green, red, hence red starts two samples after the band's first one.
        HistogramBandJob<Sample> job{first + 2,
                                     first + 1,
                                     first,
                                     3,
                                     strideSamples,
                                     bands.rows(band),
                                     work->width,
                                     bandHistograms[band][0],
                                     bandHistograms[band][1]};
        HistogramBandProc(job);
    });
    // The band counts are added to what the output arrays hold, so the caller has to clear them
    // first. This must follow RunBands, when the bands have finished counting.
    for (int32_t i = 0; i < bins; ++i) {
        for (auto& pair : bandHistograms) {
            allChannel[i] += pair[0][i];
            maxChannel[i] += pair[1][i];
        }
    }
    return true;
}

// The comparison with 1.0 is exact: a variant counts as neutral when all three gains are precisely
// 1.0, and the smallest deviation sets its flag.
void SetTintFlags(VMRCOREPROFILE* profile) {
    for (int v = 0; v < 4; ++v) {
        bool differs = false;
        for (float gain : profile->fTintGain[v]) differs = differs || !(gain == 1.0f);  // NaN differs too
        profile->bAbnormalTint[v] = differs ? 1 : 0;
    }
}

void SetNeutralTint(VMRCOREPROFILE* profile) {
    for (auto& gains : profile->fTintGain)
        for (float& gain : gains) gain = 1.0f;
    for (int32_t& flag : profile->bAbnormalTint) flag = 0;
}

// First and last non-empty bin of a histogram; first > last when it is empty.
void OccupiedRange(const int32_t* h, int32_t bins, int32_t* first, int32_t* last) {
    // An empty histogram gives first = bins and last = -1, and a single occupied bin gives two
    // equal values. The callers' test for last <= first therefore catches both.
    int32_t j = 0;
    while (j < bins && h[j] == 0) ++j;
    int32_t i = bins - 1;
    while (i >= 0 && h[i] == 0) --i;
    *first = j;
    *last = i;
}

}  // namespace

// The order is fixed: histograms and rejection first, then the shift, then tint and level tables
// on the shifted pixels, then the shift back. BuildProfile negates a negative result to get its
// failure value, so -1 and -2 must keep matching the CoreProfileFailure entries 1 and 2.
int32_t CalcImageBlobParamOrig8(WorkImage* work, VMRCOREPROFILE* profile, int32_t statsOption,
                                int32_t tintAnalysis) {
    // Part of the library's published behaviour: every 8-bit analysis announces itself.
    std::fputs("CalcImageBlobParamOrig8 VECTORIZED\n", stdout);
    profile->iWidth = work->width;
    profile->iHeight = work->height;

    ScopedWorkBuffers buffers;
    int32_t* allChannel = buffers.alloc<int32_t>(256);
    int32_t* maxChannel = buffers.alloc<int32_t>(256);
    if (!allChannel || !maxChannel) return -1;
    std::memset(allChannel, 0, 256 * sizeof(int32_t));
    std::memset(maxChannel, 0, 256 * sizeof(int32_t));
    if (!CountImageHistograms<uint8_t>(work, 256, allChannel, maxChannel)) return -1;

    // Busy bins: more than the mean count per bin.
    const float threshold = static_cast<float>(int64_t{work->width} * work->height) * (1.0f / 256.0f);
    // For 1024 x 512 pixels the threshold is 524288 / 256 = 2048, so a bin needs at least 2049
    // pixels to be busy. The count uses the brightest channel of each pixel, and an image with
    // eight busy bins or fewer is refused when statsOption is set.
    int32_t busy = 0;
    for (int32_t i = 0; i < 256; ++i)
        if (static_cast<float>(maxChannel[i]) > threshold) ++busy;
    if (statsOption != 0 && busy <= 8) return -2;

    int32_t j = 0, i = 0;
    OccupiedRange(allChannel, 256, &j, &i);
    if (i <= j) return -2;  // every sample has one value

    profile->iBlackOffset = j;
    ShiftWorkImage<uint8_t>(work, j, -1);

    if (tintAnalysis != 0) {
        const uint8_t* base = work->pixels;
        // RunBands hands out the four tint variants here, not row bands. They can run side by side
        // because each reads the shared pixels and writes its own row of fTintGain; concentration
        // and start are required outputs that are dropped.
        RunBands(4, [&](int v) {
            float concentration = 0.0f, start = 0.0f;
            // With one byte per sample, the byte stride can be passed unchanged as the sample
            // stride.
            EstimateTint8(base + 2, base + 1, base, work->height, work->width, work->rowStride, 3, v, 10, 0,
                          &concentration, &start, &profile->fTintGain[v][0], &profile->fTintGain[v][1],
                          &profile->fTintGain[v][2]);
        });
        SetTintFlags(profile);
    } else {
        SetNeutralTint(profile);
    }

    if (CollectImageStats8(work, profile) == 0) return -1;  // the caller discards the working image

    // The detail pass that BuildProfile starts next receives this same working image, so the
    // offset must be back in the pixels by then.
    ShiftWorkImage<uint8_t>(work, j, +1);
    return 0;
}

// Success is 1 and failure 0 here, unlike the 8-bit form. There is no busy-bin test, so a
// single-valued image is the one content-based rejection, and the caller cannot tell it from a
// failed buffer.
int32_t CalcImageBlobParamOrig16(WorkImage* work, VMRCOREPROFILE* profile) {
    profile->iWidth = work->width;
    profile->iHeight = work->height;

    ScopedWorkBuffers buffers;
    int32_t* allChannel = buffers.alloc<int32_t>(65536);
    int32_t* maxChannel = buffers.alloc<int32_t>(65536);
    if (!allChannel || !maxChannel) return 0;
    std::memset(allChannel, 0, 65536 * sizeof(int32_t));
    std::memset(maxChannel, 0, 65536 * sizeof(int32_t));
    if (!CountImageHistograms<uint16_t>(work, 65536, allChannel, maxChannel)) return 0;

    int32_t j = 0, i = 0;
    OccupiedRange(allChannel, 65536, &j, &i);
    if (i <= j) return 0;

    profile->iBlackOffset = j;
    ShiftWorkImage<uint16_t>(work, j, -1);

    const auto* base = reinterpret_cast<const uint16_t*>(work->pixels);
    // 16-bit rows are width * 6 bytes long, so halving the stride is exact.
    const int32_t strideSamples = work->rowStride / 2;
    // The variants run one after another on the calling thread, each filling its own row of gains.
    for (int32_t v = 0; v < 4; ++v) {
        float concentration = 0.0f, start = 0.0f;
        EstimateTint16(base + 2, base + 1, base, work->height, work->width, strideSamples, 3, v, 10, 0,
                       &concentration, &start, &profile->fTintGain[v][0], &profile->fTintGain[v][1],
                       &profile->fTintGain[v][2]);
    }
    SetTintFlags(profile);

    if (CollectImageStats16(work, profile) == 0) return 0;

    ShiftWorkImage<uint16_t>(work, j, +1);
    return 1;
}

}  // namespace vmr
