// The 16-bit correction pipeline: the stages of the 8-bit one on unsigned 16-bit
// samples whose full scale is 65280, with a float luminance plane.
#include <algorithm>
#include <memory>
#include <new>

#include "analysis/analysis_util.h"
#include "analysis/tone_model.h"
#include "core/colour_lut.h"
#include "core/engine_memory.h"
#include "core/l1norm_filter.h"
#include "core/presets.h"
#include "core/sharpen.h"
#include "core/table_colour.h"
#include "core/tone_curves.h"
#include "correction_job.h"
#include "pipeline_internal.h"

namespace vmr {
namespace {

struct Channels16 {
    uint16_t* c[3];
    int32_t step;    // samples
    int32_t stride;  // samples
};

inline int32_t Scale1000(int32_t v, int32_t k) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(v) * k / 1000, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t CorrectPixels16(const CorrectionJob& job) {
    ScopedWorkBuffers buffers;
    float* A = buffers.alloc<float>(256);
    float* B = buffers.alloc<float>(256);
    if (!A || !B) return 0;

    const PlaneImage& region = *job.pImage;
    const int32_t width = region.width;
    const int32_t height = region.height;
    if (width <= 0 || height <= 0) return 1;
    const Channels16 ch{
        {reinterpret_cast<uint16_t*>(region.channel0), reinterpret_cast<uint16_t*>(region.channel1),
         reinterpret_cast<uint16_t*>(region.channel2)},
        region.pixelStep / 2,
        region.rowStride / 2};
    const int64_t pixels = static_cast<int64_t>(width) * height;
    float* luminance = buffers.alloc<float>(pixels);
    if (!luminance) return 0;

    const ResolvedLevels lv = ResolveLevels(job, 256);
    const VMRCOREPROFILE& profile = *job.pProfile;
    const int32_t Z = profile.iBlackOffset * 256;
    if (job.iCurveType == 6)
        BuildLogToneCurve(A, B, 4, 0, 0, 0.0f, 0, 0.6f, 256);
    else if (job.iCurveType == 18)
        BuildHighDefinitionCurves(A, B, job.iBlackEnhancement, lv.strength, job.fContrast, 256);
    else
        BuildHighContrastCurves(A, B, job.iBlackEnhancement, lv.strength, lv.strength, job.fContrast, 256);

    // Stage 1: levels and tint, one sample at a time.
    auto levelPixel = [&](int64_t i, bool tint) {
        int32_t v[3];
        for (int c = 0; c < 3; ++c) v[c] = ch.c[c][i] - Z;
        if (tint) {
            for (int c = 0; c < 3; ++c) v[c] = Scale1000(v[c], lv.k[c]);
            CompressHighlights(v, 65535);
            for (int c = 0; c < 3; ++c) v[c] = std::min(v[c], kFullScale16);
        }
        int32_t m = 0;
        for (int c = 0; c < 3; ++c) {
            const int32_t out = std::clamp(Scale1000(v[c] - lv.black, lv.gain), 0, kFullScale16);
            ch.c[c][i] = static_cast<uint16_t>(out);
            m = std::max(m, out);
        }
        return m;
    };
    auto forEachPixel = [&](auto fn) {
        for (int32_t y = 0; y < height; ++y) {
            const int64_t row = static_cast<int64_t>(y) * ch.stride;
            float* lum = luminance + static_cast<int64_t>(y) * width;
            for (int32_t x = 0; x < width; ++x) fn(row + static_cast<int64_t>(x) * ch.step, lum[x]);
        }
    };
    if (job.iVibrancy == 0) {
        // The tint gains alone, as in the 8-bit pipeline: the tone model that follows
        // does the black level and the stretch, and doing them here as well would
        // stretch the levels twice.
        if (lv.tintActive)
            forEachPixel([&](int64_t i, float&) {
                int32_t v[3];
                for (int c = 0; c < 3; ++c) v[c] = Scale1000(ch.c[c][i], lv.k[c]);
                CompressHighlights(v, 65535);
                for (int c = 0; c < 3; ++c)
                    ch.c[c][i] = static_cast<uint16_t>(std::clamp(v[c], 0, kFullScale16));
            });
        if (job.bVibrancy || job.bDynamicRange) {
            const ToneImage tone{1,
                                 3,
                                 width,
                                 height,
                                 region.rowStride,
                                 region.pixelStep,
                                 region.channel0,
                                 region.channel1,
                                 region.channel2};
            ToneModel::buildApplyLut(tone, profile, job.bDynamicRange != 0, job.bVibrancy != 0);
        }
        forEachPixel(
            [&](int64_t i, float& L) { L = static_cast<float>(Max3(ch.c[0][i], ch.c[1][i], ch.c[2][i])); });
    } else {
        forEachPixel([&](int64_t i, float& L) { L = static_cast<float>(levelPixel(i, lv.tintActive)); });
    }

    // Stage 2 never runs here: the map comes from the 8-bit analysis. Stage 3: tone
    // mapping, skipped when nothing reads the luminance afterwards.
    const int32_t biasMode = SanitiseBiasMode(job.eBiasMode);
    if (job.bSharpen || biasMode != 4) {
        const bool haveMap = job.bContrast && profile.bDetailMapValid && profile.pDetailMap &&
                             profile.iWidth > 0 && profile.iHeight > 0;
        std::unique_ptr<int16_t[]> detail;
        if (haveMap) {
            detail.reset(new (std::nothrow)
                             int16_t[static_cast<size_t>((static_cast<int64_t>(height) + 1) * width + 8)]);
            if (!detail) return 0;
            const auto* map = static_cast<const int16_t*>(profile.pDetailMap);
            if (job.fMapScale > 4.0f)
                ResampleMapFloat(map, detail.get(), width, height, job.fMapScale, job.iOriginX, job.iOriginY,
                                 profile.iWidth, profile.iHeight);
            else
                ResampleMapFixed(map, detail.get(), width, height, job.fMapScale, job.iOriginX, job.iOriginY,
                                 profile.iWidth, profile.iHeight);
        }
        const DetailBlend blend = MakeDetailBlend(profile, haveMap);
        for (int64_t i = 0; i < pixels; ++i) {
            const float L = luminance[i];
            const int32_t idx = static_cast<uint16_t>(static_cast<int32_t>(L)) >> 8;
            float G = A[idx];
            if (job.bContrast) {
                const float t = haveMap ? blend.weight(detail[i]) : 1.0f;
                G = (1.0f - t) * B[idx] + t * A[idx];
            }
            luminance[i] = std::clamp(G * L, 0.0f, static_cast<float>(kFullScale16));
        }
    }

    // Stage 4: sharpening, its strength from the full image's pixel count.
    if (job.bSharpen) {
        const float tiles = static_cast<float>(job.iTilesPerSide);
        const float area = static_cast<float>(width) * tiles * (static_cast<float>(height) * tiles);
        SharpenFloatLuminance16(luminance, width, height, SharpenStrength(area) * job.fSharpenScale);
    }

    // Stage 5: colour application.
    if (biasMode == 0) {
        const double* reciprocal = Reciprocals();
        forEachPixel([&](int64_t i, float& L) {
            const int32_t m = Max3(ch.c[0][i], ch.c[1][i], ch.c[2][i]);
            if (m == 0) return;  // black stays black
            const float f = L == 0.0f ? 0.0f : static_cast<float>(static_cast<double>(L) * reciprocal[m]);
            for (int c = 0; c < 3; ++c)
                ch.c[c][i] = static_cast<uint16_t>(
                    std::clamp(TruncToInt(static_cast<float>(ch.c[c][i]) * f), 0, kFullScale16));
        });
    } else if (biasMode != 4) {
        if (!TableColourStage16(ch.c[0], ch.c[1], ch.c[2], luminance, width, height, ch.step, ch.stride,
                                biasMode, job.fBiasScale))
            return 0;
    }

    // Stage 6 and 7: infrared and the colour lookup tables.
    if (job.bInfrared)
        InfraredStage16(ch.c[0], ch.c[1], ch.c[2], height, width, ch.step, ch.stride, job.fInfrared);
    if (job.bDCF)
        ColourLutStage16(job.eDCFMode, job.fDCF, job.bLightDiffusion, job.fLightDiffusion, ch.c[0], ch.c[1],
                         ch.c[2], width, height, ch.step, ch.stride);
    else if (job.bLightDiffusion)
        SecondLutStage16(job.fLightDiffusion, ch.c[0], ch.c[1], ch.c[2], width, height, ch.step, ch.stride);
    return 1;
}

}  // namespace vmr
