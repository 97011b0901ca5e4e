// Stand-in for the outside noise-reduction library: noise is measured as the robust
// spread of a high-pass residual per brightness band, and filtered with a bilateral
// filter whose range follows the measured noise, so edges well above the noise level
// survive while flat areas are smoothed.
#include "vmnoise/noise_library.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#define VM_NOISE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Layout {
    bool sixteen = false;
    int channels = 3;
    int bytesPerPixel = 3;
};

bool layoutOf(int32_t flags, Layout& out) {
    const int32_t depthBits = flags & VM_NOISE_FLAG_16BIT;
    if (depthBits != 0 && depthBits != VM_NOISE_FLAG_16BIT) return false;
    if (flags & ~(VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_FOUR_CHANNELS | VM_NOISE_FLAG_16BIT)) return false;
    out.sixteen = depthBits != 0;
    out.channels = (flags & VM_NOISE_FLAG_FOUR_CHANNELS) ? 4 : 3;
    out.bytesPerPixel = out.channels * (out.sixteen ? 2 : 1);
    return true;
}

bool imageOk(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const Layout& l) {
    return pixels && width > 0 && height > 0 && stride > 0 &&
           static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * l.bytesPerPixel;
}

// A sample in 8-bit levels.
inline float sampleAt(const uint8_t* row, int x, int c, const Layout& l) {
    if (l.sixteen) {
        uint16_t v;
        std::memcpy(&v, row + (static_cast<size_t>(x) * l.channels + c) * 2, 2);
        return v / 257.0f;
    }
    return row[static_cast<size_t>(x) * l.channels + c];
}

inline void storeAt(uint8_t* row, int x, int c, const Layout& l, float v) {
    if (l.sixteen) {
        const float s = std::min(65535.0f, std::max(0.0f, v * 257.0f + 0.5f));
        const uint16_t out = static_cast<uint16_t>(s);
        std::memcpy(row + (static_cast<size_t>(x) * l.channels + c) * 2, &out, 2);
    } else {
        row[static_cast<size_t>(x) * l.channels + c] =
            static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v + 0.5f)));
    }
}

inline int brightnessBin(float level) {
    const int b = static_cast<int>(level * VM_NOISE_BINS / 256.0f);
    return std::min(VM_NOISE_BINS - 1, std::max(0, b));
}

// Median of a histogram of |residual| in whole levels.
float histogramMedian(const std::vector<int32_t>& h, int64_t total) {
    if (total <= 0) return 0.0f;
    int64_t seen = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        seen += h[i];
        if (seen * 2 >= total) return static_cast<float>(i);
    }
    return static_cast<float>(h.size() - 1);
}

constexpr int kResidualLevels = 4096;
constexpr int kMinBandSamples = 64;
constexpr float kEdgeRange = 80.0f;
// The residual kernel [1 -2 1; -2 4 -2; 1 -2 1] has a gain of 6 on white noise, and the
// median of |N(0, s)| is 0.6745 s.
constexpr float kResidualToSigma = 1.0f / (6.0f * 0.6745f);

}  // namespace

VM_NOISE_EXPORT int32_t PrefillParams(VmNoiseParams* params, int32_t preset) {
    if (!params) return VM_NOISE_BAD_ARGUMENT;
    struct Preset {
        int32_t kind, strength, detail, sensitivity;
    };
    static const Preset kPresets[] = {
        {VM_NOISE_KIND_COLOUR, 50, 5, 150}, {VM_NOISE_KIND_COLOUR, 30, 7, 150},
        {VM_NOISE_KIND_COLOUR, 55, 5, 150}, {VM_NOISE_KIND_COLOUR, 80, 3, 150},
        {VM_NOISE_KIND_GRAIN, 60, 6, 100},
    };
    const Preset& p = kPresets[std::min<int32_t>(std::max<int32_t>(preset, 0), 4)];
    params->profileKind = p.kind;
    params->strength = p.strength;
    params->detail = p.detail;
    params->sensitivity = p.sensitivity;
    params->preset = preset;
    // The automatic preset leans on the ISO when the image records one.
    if (preset <= 0 && params->iso > 0) params->strength = std::min(80, std::max(30, 30 + params->iso / 100));
    std::memset(params->reserved, 0, sizeof params->reserved);
    return VM_NOISE_OK;
}

VM_NOISE_EXPORT int32_t NoiseDetect(VmNoiseParams* params, const uint8_t* pixels, int32_t formatFlags,
                                    int32_t width, int32_t height, int32_t stride, int32_t /*reserved*/,
                                    VmFilterRecord* /*host*/, VmNoiseProfile* profile) {
    Layout l;
    if (!params || !profile || !layoutOf(formatFlags, l) || !imageOk(pixels, width, height, stride, l))
        return VM_NOISE_BAD_ARGUMENT;
    std::memset(profile, 0, sizeof *profile);
    profile->magic = VM_NOISE_PROFILE_MAGIC;
    profile->kind = params->profileKind == VM_NOISE_KIND_GRAIN ? VM_NOISE_KIND_GRAIN : VM_NOISE_KIND_COLOUR;
    profile->width = width;
    profile->height = height;
    if (width < 3 || height < 3) return VM_NOISE_NONE_FOUND;

    const bool grain = profile->kind == VM_NOISE_KIND_GRAIN;
    const int measured = grain ? 1 : 3;
    std::vector<int32_t> hist(static_cast<size_t>(measured) * (VM_NOISE_BINS + 1) * kResidualLevels, 0);
    auto histOf = [&](int c, int bin) {
        return hist.data() + (static_cast<size_t>(c) * (VM_NOISE_BINS + 1) + bin) * kResidualLevels;
    };
    std::vector<int64_t> counts(static_cast<size_t>(measured) * (VM_NOISE_BINS + 1), 0);

    auto value = [&](int x, int y, int c) -> float {
        const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        if (!grain) return sampleAt(row, x, c, l);
        // Grain is judged on brightness alone.
        return (sampleAt(row, x, 0, l) + 2.0f * sampleAt(row, x, 1, l) + sampleAt(row, x, 2, l)) * 0.25f;
    };
    for (int y = 1; y + 1 < height; ++y) {
        for (int x = 1; x + 1 < width; ++x) {
            for (int c = 0; c < measured; ++c) {
                const float corners = value(x - 1, y - 1, c) + value(x + 1, y - 1, c) +
                                      value(x - 1, y + 1, c) + value(x + 1, y + 1, c);
                const float sides =
                    value(x, y - 1, c) + value(x - 1, y, c) + value(x + 1, y, c) + value(x, y + 1, c);
                const float centre = value(x, y, c);
                const float r = std::fabs(corners - 2.0f * sides + 4.0f * centre);
                const float local = (corners + sides + centre) / 9.0f;
                // Edges are structure, not noise: a neighbourhood spanning more than
                // kEdgeRange levels is left out of the measurement.
                float lo = centre, hi = centre;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const float v = value(x + dx, y + dy, c);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                if (hi - lo > kEdgeRange) continue;
                const int q = std::min(kResidualLevels - 1, static_cast<int>(r + 0.5f));
                const int bin = brightnessBin(local);
                histOf(c, bin)[q] += 1;
                histOf(c, VM_NOISE_BINS)[q] += 1;
                counts[static_cast<size_t>(c) * (VM_NOISE_BINS + 1) + bin] += 1;
                counts[static_cast<size_t>(c) * (VM_NOISE_BINS + 1) + VM_NOISE_BINS] += 1;
            }
        }
    }
    // Levels are kept per channel. Brightness (R + 2G + B) / 4 of three independent
    // channels carries sqrt(6) / 4 of their noise, so grain levels are scaled back.
    const float lumaToChannel = grain ? 4.0f / std::sqrt(6.0f) : 1.0f;
    float worst = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const int m = grain ? 0 : c;
        std::vector<int32_t> h(histOf(m, VM_NOISE_BINS), histOf(m, VM_NOISE_BINS) + kResidualLevels);
        profile->overall[c] =
            histogramMedian(h, counts[static_cast<size_t>(m) * (VM_NOISE_BINS + 1) + VM_NOISE_BINS]) *
            kResidualToSigma * lumaToChannel;
        worst = std::max(worst, profile->overall[c]);
        const int64_t total = counts[static_cast<size_t>(m) * (VM_NOISE_BINS + 1) + VM_NOISE_BINS];
        for (int b = 0; b < VM_NOISE_BINS; ++b) {
            const int64_t n = counts[static_cast<size_t>(m) * (VM_NOISE_BINS + 1) + b];
            profile->samples[c][b] = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
            if (n < kMinBandSamples) continue;
            std::vector<int32_t> hb(histOf(m, b), histOf(m, b) + kResidualLevels);
            profile->level[c][b] = histogramMedian(hb, n) * kResidualToSigma * lumaToChannel;
            // Noise confined to some brightness bands still counts when those bands
            // cover a noticeable part of the image (not a handful of pixels).
            if (n * 20 >= total) worst = std::max(worst, profile->level[c][b]);
        }
    }
    const int32_t sensitivity = params->sensitivity > 0 ? params->sensitivity : 150;
    return worst * 100.0f >= static_cast<float>(sensitivity) ? VM_NOISE_OK : VM_NOISE_NONE_FOUND;
}

VM_NOISE_EXPORT int32_t ScaledownNoiseProfile(VmNoiseProfile* scaled, const VmNoiseProfile* stored,
                                              double factor) {
    if (!scaled || !stored || stored->magic != VM_NOISE_PROFILE_MAGIC || !(factor > 0.0) ||
        !std::isfinite(factor))
        return VM_NOISE_BAD_ARGUMENT;
    VmNoiseProfile out = *stored;
    // Averaging down to a fraction f of the width averages 1/f^2 pixels: the noise
    // shrinks by f. Upscaling adds none.
    const float f = static_cast<float>(std::min(factor, 1.0));
    for (int c = 0; c < 3; ++c) {
        out.overall[c] *= f;
        for (int b = 0; b < VM_NOISE_BINS; ++b) out.level[c][b] *= f;
    }
    out.width = static_cast<int32_t>(std::lround(stored->width * factor));
    out.height = static_cast<int32_t>(std::lround(stored->height * factor));
    *scaled = out;
    return VM_NOISE_OK;
}

VM_NOISE_EXPORT int32_t NoiseFilter(const VmNoiseParams* params, int32_t /*preset*/, uint8_t* pixels,
                                    int32_t formatFlags, int32_t width, int32_t height, int32_t stride,
                                    double /*reserved*/, void* /*reserved2*/, VmFilterRecord* /*host*/,
                                    const VmNoiseProfile* profile) {
    Layout l;
    if (!params || !profile || profile->magic != VM_NOISE_PROFILE_MAGIC || !layoutOf(formatFlags, l) ||
        !imageOk(pixels, width, height, stride, l))
        return VM_NOISE_BAD_ARGUMENT;
    const int strength = std::min(100, std::max(0, params->strength));
    const int detail = std::min(10, std::max(0, params->detail));
    if (strength == 0) return VM_NOISE_OK;

    constexpr int kRadius = 2;
    const float spatialSigma = 1.0f + strength / 50.0f;
    float spatial[2 * kRadius + 1][2 * kRadius + 1];
    for (int dy = -kRadius; dy <= kRadius; ++dy)
        for (int dx = -kRadius; dx <= kRadius; ++dx)
            spatial[dy + kRadius][dx + kRadius] =
                std::exp(-(dx * dx + dy * dy) / (2.0f * spatialSigma * spatialSigma));
    // Range weights per channel and brightness band, by difference in whole levels.
    const float reach = 1.0f + 2.0f * strength / 100.0f;
    std::vector<float> range(static_cast<size_t>(3) * VM_NOISE_BINS * 256, 0.0f);
    for (int c = 0; c < 3; ++c) {
        for (int b = 0; b < VM_NOISE_BINS; ++b) {
            // A band measured on enough pixels keeps its own level, even a clean 0; a
            // band the image hardly had takes the level of the nearest measured one.
            float level = profile->overall[c];
            for (int dist = 0; dist < VM_NOISE_BINS; ++dist) {
                const int lo = b - dist, hi = b + dist;
                if (lo >= 0 && profile->samples[c][lo] >= kMinBandSamples) {
                    level = profile->level[c][lo];
                    break;
                }
                if (hi < VM_NOISE_BINS && profile->samples[c][hi] >= kMinBandSamples) {
                    level = profile->level[c][hi];
                    break;
                }
            }
            const float sigma = level * reach;
            float* w = &range[(static_cast<size_t>(c) * VM_NOISE_BINS + b) * 256];
            for (int d = 0; d < 256; ++d)
                w[d] = sigma > 0.05f ? std::exp(-(d * d) / (2.0f * sigma * sigma)) : (d == 0 ? 1.0f : 0.0f);
        }
    }
    // Detail keeps part of the original texture: at 10 a third of it stays.
    const float mix = std::min(1.0f, 0.6f + strength / 100.0f) * (1.0f - detail / 30.0f);
    const bool grain = profile->kind == VM_NOISE_KIND_GRAIN;

    std::vector<uint8_t> source(static_cast<size_t>(height) * static_cast<size_t>(stride));
    std::memcpy(source.data(), pixels, source.size());
    for (int y = 0; y < height; ++y) {
        uint8_t* outRow = pixels + static_cast<size_t>(y) * stride;
        const uint8_t* inRow = source.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float centre = sampleAt(inRow, x, c, l);
                // The band is chosen by the 3 x 3 mean, as the levels were measured: the
                // pixel itself may lie far out in its noise.
                float local = 0.0f;
                for (int dy = -1; dy <= 1; ++dy) {
                    const uint8_t* row =
                        source.data() +
                        static_cast<size_t>(std::min(height - 1, std::max(0, y + dy))) * stride;
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int xx = std::min(width - 1, std::max(0, x + dx));
                        // Grain levels were measured by brightness.
                        local += grain ? (sampleAt(row, xx, 0, l) + 2.0f * sampleAt(row, xx, 1, l) +
                                          sampleAt(row, xx, 2, l)) *
                                             0.25f
                                       : sampleAt(row, xx, c, l);
                    }
                }
                const float* w =
                    &range[(static_cast<size_t>(c) * VM_NOISE_BINS + brightnessBin(local / 9.0f)) * 256];
                float sum = 0.0f, weight = 0.0f;
                for (int dy = -kRadius; dy <= kRadius; ++dy) {
                    const int yy = std::min(height - 1, std::max(0, y + dy));
                    const uint8_t* row = source.data() + static_cast<size_t>(yy) * stride;
                    for (int dx = -kRadius; dx <= kRadius; ++dx) {
                        const int xx = std::min(width - 1, std::max(0, x + dx));
                        const float v = sampleAt(row, xx, c, l);
                        const int d = std::min(255, static_cast<int>(std::fabs(v - centre) + 0.5f));
                        const float k = spatial[dy + kRadius][dx + kRadius] * w[d];
                        sum += k * v;
                        weight += k;
                    }
                }
                const float filtered = weight > 0.0f ? sum / weight : centre;
                storeAt(outRow, x, c, l, centre + mix * (filtered - centre));
            }
        }
    }
    return VM_NOISE_OK;
}
