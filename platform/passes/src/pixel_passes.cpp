/*
 * Pixel steps that work directly on a work image, plus helpers that choose format codes and lookup
 * tables for other steps. The blend mixes a second image of identical shape into the first,
 * sharing bands of rows among threads; the offset and reorder steps walk the rows on the calling
 * thread. Channel order travels beside the image as a flag, so offsets and format codes are right
 * only if that flag matches the pixels. The table groups are built from an apply record in a fixed
 * order, with a strength for each table.
 */
#include "vmplat/passes/pixel_passes.h"

#include <algorithm>

#include "vmsys/threads.h"

namespace vmplat {

namespace {

// Mixes rows first to last, both included. The weight e belongs to other, not to image: opacity 30
// gives e = 255 - 76 = 179 and o = 70, so 70 percent comes from other. A mask replaces that fixed
// weight altogether, so opacity then has no effect; mask value 255 takes other completely, or
// keeps image when inverted.
template <typename Sample>
void blendRows(const WorkImage& other, WorkImage& image, int opacity, const GreyMask* mask, bool invert,
               int first, int last) {
    const int step = image.samplesPerPixel();
    const int fixedE = 255 - opacity * 255 / 100;
    for (int y = first; y <= last; ++y) {
        const auto* src =
            reinterpret_cast<const Sample*>(other.data + static_cast<std::ptrdiff_t>(y) * other.stride);
        auto* dst = reinterpret_cast<Sample*>(image.data + static_cast<std::ptrdiff_t>(y) * image.stride);
        const std::uint8_t* m =
            mask != nullptr ? mask->data + static_cast<std::ptrdiff_t>(y) * mask->stride : nullptr;
        for (int x = 0; x < image.width; ++x, src += step, dst += step) {
            int e = fixedE;
            if (m != nullptr) e = invert ? 255 - m[x] : m[x];
            // Weights become whole percents rounded down, so e of 1 or 2 already counts as 0.
            const int o = e * 100 / 255;
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<Sample>((o * src[c] + (100 - o) * dst[c]) / 100);
        }
    }
}

}  // namespace

// Returns false, with image untouched, when the two images differ in size, sample type or sample
// count, or when the mask has no data or rows that are too short.
bool blendPass(const WorkImage& other, WorkImage& image, int opacity, const GreyMask* mask, bool invert) {
    if (!image.valid() || !other.valid() || other.width != image.width || other.height != image.height ||
        other.sampleType != image.sampleType || other.samplesPerPixel() != image.samplesPerPixel())
        return false;
    if (mask != nullptr && (mask->data == nullptr || mask->stride < image.width)) return false;
    opacity = std::clamp(opacity, 0, 100);
    // Full opacity without a mask would give other no weight, so the image is already the result.
    if (opacity == 100 && mask == nullptr) return true;

    const int height = image.height;
    const int n = height > 2047 ? 8 : std::max(1, height / 256);
    // The division may leave rows over, and the loop gives them a band of their own: 2050 rows
    // make eight bands of 256 and a ninth of 2.
    const int band = height / n;
    std::vector<std::pair<int, int>> bands;
    for (int start = 0; start < height; start += band)
        bands.emplace_back(start, std::min(height - 1, start + band - 1));
    auto run = [&](int first, int last) {
        if (image.sixteenBit())
            blendRows<std::uint16_t>(other, image, opacity, mask, invert, first, last);
        else
            blendRows<std::uint8_t>(other, image, opacity, mask, invert, first, last);
    };
    // Every row is blended once, by whichever thread takes its band.
    vmsys::runBands(static_cast<int>(bands.size()),
                    [&](int i) { run(bands[static_cast<std::size_t>(i)].first, bands[static_cast<std::size_t>(i)].second); });
    return true;
}

// Offsets are in 8-bit steps and are scaled by 256 for 16-bit samples, so 5 adds 1280. Sums are
// clamped instead of wrapping, and long long keeps extreme offsets from overflowing before the
// clamp.
void offsetPass(WorkImage& image, int red, int green, int blue, bool bgr) {
    if ((red == 0 && green == 0 && blue == 0) || !image.valid()) return;
    // Offsets are arranged in sample order, so a BGR image gets blue first.
    const long long offsets[3] = {bgr ? blue : red, green, bgr ? red : blue};
    const int step = image.samplesPerPixel();
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
        if (image.sixteenBit()) {
            auto* px = reinterpret_cast<std::uint16_t*>(row);
            for (int x = 0; x < image.width; ++x, px += step)
                for (int c = 0; c < 3; ++c)
                    px[c] =
                        static_cast<std::uint16_t>(std::clamp<long long>(px[c] + offsets[c] * 256, 0, 65535));
        } else {
            std::uint8_t* px = row;
            for (int x = 0; x < image.width; ++x, px += step)
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<std::uint8_t>(std::clamp<long long>(px[c] + offsets[c], 0, 255));
        }
    }
}

// Leaves 16-bit images and their flag alone, so callers must read bgrOrder afterwards instead of
// assuming BGR. The flag also makes a second call harmless, where another swap would undo the
// first.
void toBgr(WorkImage& image, bool& bgrOrder) {
    if (image.sixteenBit() || bgrOrder || !image.valid()) return;
    const int step = image.samplesPerPixel();
    for (int y = 0; y < image.height; ++y) {
        std::uint8_t* px = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
        for (int x = 0; x < image.width; ++x, px += step) std::swap(px[0], px[2]);
    }
    bgrOrder = true;
}

std::int32_t enginePixelFormat(const WorkImage& image, bool bgr) {
    const bool four = image.samplesPerPixel() == 4;
    if (!image.sixteenBit()) return four ? (bgr ? 5 : 2) : (bgr ? 0 : 1);
    return four ? (bgr ? 4 : 7) : (bgr ? 3 : 6);
}

// Numbered differently from enginePixelFormat: 8-bit BGR with four samples is 3 here and 5 there.
// Four 16-bit samples have one code for both orders, which is why redEyePass swaps channels around
// its call.
std::int32_t redEyePixelFormat(const WorkImage& image, bool bgr) {
    const bool four = image.samplesPerPixel() == 4;
    if (!image.sixteenBit()) return four ? (bgr ? 3 : 21) : (bgr ? 2 : 5);
    return four ? 22 : (bgr ? 15 : 7);
}

// The inLUT entry is added whatever the switches say, so the group has one to five entries.
// Foliage adds two tables under one switch, each with its own strength.
std::vector<LutGroupEntry> inputTableGroup(const ApplyRecord& r, LutStore& store) {
    std::vector<LutGroupEntry> g;
    if (r.bNeutralDensity)
        g.emplace_back(store.loadLookupTable(builtin_lut::kNeutralDensity, true), r.iNeutralDensity);
    g.emplace_back(store.loadLookupTableByGuid(r.inLUT, false), r.iInLUTstrength);
    if (r.bBuiltinInLutSky)
        g.emplace_back(store.loadLookupTableByGuid(r.guidBuiltinInlutSky, true), r.iBuiltinInLutSky);
    if (r.bBuiltinInLutFoliage) {
        g.emplace_back(store.loadLookupTableByGuid(r.guidBuiltinInlutFoliageGreen, true),
                       r.iBuiltinInLutFoliageGreen);
        g.emplace_back(store.loadLookupTableByGuid(r.guidBuiltinInlutFoliageBrown, true),
                       r.iBuiltinInLutFoliageBrown);
    }
    return g;
}

std::vector<LutGroupEntry> outputTableGroup(const ApplyRecord& r, LutStore& store) {
    std::vector<LutGroupEntry> g;
    if (r.bBuiltinOutLutVibrancy)
        g.emplace_back(store.loadLookupTable(builtin_lut::kVibrancy, true), r.iBuiltinOutLutVibrancy);
    g.emplace_back(store.loadLookupTableByGuid(r.outLUT, false), r.iOutLUTstrength);
    return g;
}

std::vector<LutGroupEntry> finishingTableGroup(const ApplyRecord& r, LutStore& store) {
    std::vector<LutGroupEntry> g;
    // One signed-off switch adds nothing, so the group may end up empty. The value decides both
    // which of the two tables is loaded and how strongly it counts.
    auto pair = [&](bool on, int value, const char* low, const char* high) {
        if (!on) return;
        const FinishingTableChoice c = finishingTableChoice(value);
        g.emplace_back(store.loadLookupTable(c.second ? high : low, true), c.strength);
    };
    pair(r.bFinishSaturation, r.iFinishSaturation, builtin_lut::kFinishSaturationLow,
         builtin_lut::kFinishSaturationHigh);
    pair(r.bFinishTemp, r.iFinishTemp, builtin_lut::kFinishTemperatureLow,
         builtin_lut::kFinishTemperatureHigh);
    pair(r.bFinishTint, r.iFinishTint, builtin_lut::kFinishTintLow, builtin_lut::kFinishTintHigh);
    pair(r.bFinishVibrancy, r.iFinishVibrancy, builtin_lut::kFinishVibrancyLow,
         builtin_lut::kFinishVibrancyHigh);
    return g;
}

}  // namespace vmplat
