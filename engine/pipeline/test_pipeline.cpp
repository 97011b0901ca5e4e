// The single-threaded one-pass pipelines behind the test exports: the test analysis,
// then levels, tone, sharpening and colour over the whole image in the calling thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/analysis_passes.h"
#include "analysis/analysis_util.h"
#include "apply_pipeline.h"
#include "core/calc_profile.h"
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

// Holds the numbers that differ between the 8-bit and 16-bit pipelines. The primary template has
// no body, so a sample type without a specialisation fails to compile.
template <typename Sample>
struct TestDepth;
template <>
struct TestDepth<uint8_t> {
    static constexpr int32_t kTop = 255;
    static constexpr int32_t kCompressTo = 255;
    static constexpr int32_t kCurve = 256;
    static constexpr float kDetailFloor = 8.0f;
    static constexpr int32_t kBound = 1275;
};
template <>
struct TestDepth<uint16_t> {
    static constexpr int32_t kTop = 65280;
    static constexpr int32_t kCompressTo = 65535;
    static constexpr int32_t kCurve = 65536;
    static constexpr float kDetailFloor = 2048.0f;
    static constexpr int32_t kBound = 326400;
};

// The float detail map of the test pipelines, stored in the profile; false when a
// buffer is not available.
template <typename Sample>
bool BuildFloatDetailMap(const float* L, int32_t width, int32_t height, VMRCOREPROFILE* profile) {
    using D = TestDepth<Sample>;
    constexpr int32_t bins = 2 * D::kBound + 1;
    const int32_t n = std::max(width, height);
    const int64_t pixels = static_cast<int64_t>(width) * height;
    ScopedWorkBuffers buffers;
    float* P = buffers.alloc<float>(n);
    float* Q = buffers.alloc<float>(pixels);
    int32_t* histogram = buffers.alloc<int32_t>(bins);
    // AllocEngineBuffer takes an int32 size, so the byte count, four per float, is checked before
    // the cast. The map is not one of the scoped buffers because it outlives this function in the
    // profile.
    if (!P || !Q || !histogram || pixels * 4 > INT32_MAX) return false;
    auto* map = static_cast<float*>(AllocEngineBuffer(static_cast<int32_t>(pixels * 4)));
    if (!map) return false;
    // The radius is a fifth of the longer side: 1000 pixels give 200 and a = exp(-1 / 100), about
    // 0.99. Below five pixels it is 0, and a becomes 0 without the division.
    const int32_t radius = n * 20 / 100;
    const float a = radius > 0 ? std::exp(-1.0f / (static_cast<float>(radius) * 0.5f)) : 0.0f;
    BuildSmoothingNormaliser(a, n, P);
    std::memcpy(Q, L, sizeof(float) * static_cast<size_t>(pixels));
    SmoothRows(Q, width, height, P, a);
    // Q turns from the smoothed luminance into the signed detail around it, while map takes the
    // magnitude, to be smoothed into a local strength. The later product uses at least the floor
    // as strength: at 8 bits, detail 51 gives 20 * 51 / 255 = 4 at strength 20, and 8 * 51 / 255 =
    // 1.6 at strength 3.
    for (int64_t i = 0; i < pixels; ++i) {
        Q[i] = L[i] - Q[i];
        map[i] = std::fabs(Q[i]);
    }
    SmoothRows(map, width, height, P, a);
    for (int64_t i = 0; i < pixels; ++i)
        map[i] = std::max(map[i], D::kDetailFloor) * Q[i] / static_cast<float>(D::kTop);
    std::memset(histogram, 0, sizeof(int32_t) * bins);
    for (int64_t i = 0; i < pixels; ++i) {
        const float v = map[i];
        const int32_t bin = v >= static_cast<float>(D::kBound)    ? bins - 1
                            : v <= -static_cast<float>(D::kBound) ? 0
                                                                  : TruncToInt(v) + D::kBound - 1;
        ++histogram[bin];
    }
    // About one percent of the pixels is passed over at each end: with 1000 pixels t is 10, and
    // the bin holding the 11th value from that end is taken. The starting low and high remain only
    // when no pixel was counted, and come out as the range 0 to 0.
    const int64_t t = pixels / 100;
    int32_t low = D::kBound, high = D::kBound + 2;
    int64_t run = 0;
    for (int32_t i = 0; i < bins; ++i)
        if ((run += histogram[i]) > t) {
            low = i;
            break;
        }
    run = 0;
    for (int32_t j = bins - 1; j >= 0; --j)
        if ((run += histogram[j]) > t) {
            high = j;
            break;
        }
    // The failure returns all lie above, so on false the profile keeps its earlier map. The old
    // buffer is freed before its pointer is replaced, and from here the profile holds the new one.
    if (profile->pDetailMap) FreeEngineBuffer(profile->pDetailMap);
    profile->iDetailHigh = high - D::kBound - 2;
    profile->iDetailLow = low - D::kBound;
    profile->pDetailMap = map;
    profile->bDetailMapValid = 1;
    return true;
}

// Works in place on the image, with the luminance in its own plane: levels write both, tone and
// sharpening change only the luminance, and the colour stage brings it back into the samples.
// Returns 1 when done, 0 on failure. A failure up to the curves leaves the image untouched; a
// later one returns with the samples already levelled.
template <typename Sample>
int32_t RunTest(const PlaneImage& plane, VMRCOREPROFILE* profile, const VMRCOREPARAM& v, int32_t knee,
                int32_t* strengthOut) {
    using D = TestDepth<Sample>;
    constexpr int32_t bytes = static_cast<int32_t>(sizeof(Sample));
    const int32_t width = plane.width, height = plane.height;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    ScopedWorkBuffers buffers;
    float* A = buffers.alloc<float>(D::kCurve);
    float* B = buffers.alloc<float>(D::kCurve);
    float* L = buffers.alloc<float>(pixels);
    if (!A || !B || !L) return 0;

    Sample* ch[3] = {reinterpret_cast<Sample*>(plane.channel0), reinterpret_cast<Sample*>(plane.channel1),
                     reinterpret_cast<Sample*>(plane.channel2)};
    // The plane gives its layout in bytes, but the channel pointers advance in samples, so a
    // 6-byte pixel of 16-bit samples has step 3.
    const int32_t step = plane.pixelStep / bytes, stride = plane.rowStride / bytes;
    const int32_t Z = profile->iBlackOffset;
    const int32_t tintMode = SanitiseTintMode(v.eTintMode);
    const int32_t set = TintSet(v.bAbnormalTintRemoval, v.eTintMode);
    const float s = SanitiseScale(v.fTintScale);
    const int32_t column = std::clamp(v.iVibrancy, 0, 200);
    const int32_t black =
        v.bVibrancy ? BlendTintValue(profile->iBlackLevel[0][column], profile->iBlackLevel[set][column], s)
                    : 0;
    const int32_t white = BlendTintValue(profile->iWhiteLevel[0], profile->iWhiteLevel[set], s);
    const int32_t gain = StretchGain1000(white, black, D::kTop);
    int32_t strength = *strengthOut;
    if (v.bUseAutomaticStrengthSelection) {
        strength = InterpolatedStrength(*profile, v.eAggressiveness, set, s, v.iMaxStrength);
        *strengthOut = strength;
    }
    const float contrast = static_cast<float>(v.iContrast) / 100.0f;
    if (v.eContrastMode != 0) {
        if (!BuildHighDefinitionCurves(A, B, knee, strength, contrast, D::kCurve)) return 0;
    } else {
        BuildHighContrastCurves(A, B, knee, strength, strength, contrast, D::kCurve);
    }

    // Levels, in place; the luminance plane gets the largest output.
    const bool tint = v.bAbnormalTintRemoval && profile->bAbnormalTint[tintMode];
    int32_t k[3];
    TintGains1000(profile->fTintGain[tintMode], s, k);
    // The product is formed in 64 bits and narrowed after the division. At 8 bits with a gain of
    // 1275, x = 100 gives 127; an input below the black level is negative here and ends at 0.
    auto level = [&](int64_t x) {
        return std::clamp(static_cast<int32_t>(std::clamp<int64_t>(x * gain / 1000, INT32_MIN, INT32_MAX)), 0,
                          D::kTop);
    };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int64_t i = static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * step;
            int32_t out[3];
            // With tint the order matters: the offset comes off first, then come the gains and the
            // highlight compression, and the black level is subtracted only after the cap at kTop.
            // Without tint both are subtracted at once.
            if (tint) {
                int32_t g[3];
                for (int c = 0; c < 3; ++c)
                    g[c] = static_cast<int32_t>(std::clamp<int64_t>(
                        (static_cast<int64_t>(ch[c][i]) - Z) * k[c] / 1000, INT32_MIN, INT32_MAX));
                CompressHighlights(g, D::kCompressTo);
                for (int c = 0; c < 3; ++c)
                    out[c] = level(static_cast<int64_t>(std::min(g[c], D::kTop)) - black);
            } else {
                for (int c = 0; c < 3; ++c) out[c] = level(static_cast<int64_t>(ch[c][i]) - black - Z);
            }
            for (int c = 0; c < 3; ++c) ch[c][i] = static_cast<Sample>(out[c]);
            L[static_cast<int64_t>(y) * width + x] = static_cast<float>(Max3(out[0], out[1], out[2]));
        }
    }

    // Tone.
    const float top = static_cast<float>(D::kTop);
    auto index = [](float value) { return static_cast<uint32_t>(TruncToInt(value)) % D::kCurve; };
    if (!v.bContrast) {
        for (int64_t i = 0; i < pixels; ++i) L[i] = std::min(top, std::max(0.0f, L[i] * A[index(L[i])]));
    } else {
        // A valid map in the profile is reused. Otherwise it is built from the levelled luminance,
        // which must happen before the loop below overwrites L.
        if (!profile->bDetailMapValid || !profile->pDetailMap) {
            if (!BuildFloatDetailMap<Sample>(L, width, height, profile)) return 0;
        }
        const float low = static_cast<float>(profile->iDetailLow);
        // An empty detail range would divide by zero, so it counts as flat: u is 1 and curve A
        // alone applies. With low = -4 and high = 12 the inverse is 1 / 16, and a detail of 0
        // gives u = 0.25, a quarter of A and three quarters of B.
        const bool flat = profile->iDetailHigh <= profile->iDetailLow;
        const float inverse =
            flat ? 0.0f : 1.0f / static_cast<float>(profile->iDetailHigh - profile->iDetailLow);
        const auto* map = static_cast<const float*>(profile->pDetailMap);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                float& value = L[static_cast<int64_t>(y) * width + x];
                const float u =
                    flat ? 1.0f
                         : std::clamp(
                               (InterpolateGrid(map, 1.0f, profile->iWidth, profile->iHeight, x, y) - low) *
                                   inverse,
                               0.0f, 1.0f);
                const uint32_t j = index(value);
                value = std::clamp(((1.0f - u) * B[j] + u * A[j]) * value, 0.0f, top);
            }
        }
    }

    // Sharpening and colour.
    const float amount = SharpenStrength(static_cast<float>(pixels)) * SanitiseScale(v.fSharpenScale);
    // Sharpening changes only the luminance, so it has to run before the colour stage that carries
    // the luminance into the samples.
    if (v.bSharpen) {
        if constexpr (sizeof(Sample) == 1)
            SharpenFloatLuminance8(L, width, height, amount);
        else
            SharpenFloatLuminance16(L, width, height, amount);
    }
    if (v.eBiasMode != 0) {
        int32_t done;
        if constexpr (sizeof(Sample) == 1)
            done = TableColourStageFloat(ch[0], ch[1], ch[2], L, width, height, plane.pixelStep,
                                         plane.rowStride, v.eBiasMode, SanitiseScale(v.fBiasScale));
        else
            done = TableColourStage16(ch[0], ch[1], ch[2], L, width, height, step, stride, v.eBiasMode,
                                      SanitiseScale(v.fBiasScale));
        if (!done) return 0;
    } else {
        const double* reciprocal = Reciprocals();
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const int64_t i = static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * step;
                const float value = L[static_cast<int64_t>(y) * width + x];
                // The maximum is that of the levelled samples, so the largest one takes the new
                // luminance and the others follow in proportion: 40000, 20000, 10000 with a value
                // of 50000 have the factor 1.25 and become 50000, 25000, 12500.
                const int32_t m = Max3<int32_t>(ch[0][i], ch[1][i], ch[2][i]);
                const float f = static_cast<float>(static_cast<double>(value) * reciprocal[m]);
                for (int c = 0; c < 3; ++c)
                    ch[c][i] = static_cast<Sample>(
                        std::clamp(TruncToInt(static_cast<float>(ch[c][i]) * f), 0, D::kTop));
            }
        }
    }
    // The first table stage receives the light diffusion settings itself, so the second is called
    // only when bDCF is off. The infrared stage takes height before width, the table stages width
    // before height.
    if constexpr (sizeof(Sample) == 1) {
        if (v.bInfrared) InfraredStage8(ch[0], ch[1], ch[2], height, width, step, stride, SanitiseScale(v.fInfrared));
        if (v.bDCF)
            ColourLutStage8(v.eDCFMode, SanitiseScale(v.fDCF), v.bLightDiffusion, SanitiseScale(v.fLightDiffusion), ch[0], ch[1], ch[2],
                            width, height, step, stride);
        else if (v.bLightDiffusion)
            SecondLutStage8(SanitiseScale(v.fLightDiffusion), ch[0], ch[1], ch[2], width, height, step, stride);
    } else {
        if (v.bInfrared) InfraredStage16(ch[0], ch[1], ch[2], height, width, step, stride, SanitiseScale(v.fInfrared));
        if (v.bDCF)
            ColourLutStage16(v.eDCFMode, SanitiseScale(v.fDCF), v.bLightDiffusion, SanitiseScale(v.fLightDiffusion), ch[0], ch[1], ch[2],
                             width, height, step, stride);
        else if (v.bLightDiffusion)
            SecondLutStage16(SanitiseScale(v.fLightDiffusion), ch[0], ch[1], ch[2], width, height, step, stride);
    }
    return 1;
}

// Returns 0 on success, -1 for a null or unusable argument, -2 for a wrong format and -3 when a
// later step fails. The format is tested before param, so a wrong format with a null param gives
// -2.
int32_t RunTestExport(VMRBITMAP* image, VMRPARAM* param, int32_t formatA, int32_t formatB, bool sixteen) {
    if (!image) return -1;
    if (image->eFormat != formatA && image->eFormat != formatB) return -2;
    if (!param || !BitmapUsable(image)) return -1;
    const PlaneImage plane = PlaneOverBitmap(*image, 1);
    WorkImage* work = CreateWorkImage(plane);
    if (!work) return -3;
    // The profile is built before RunTest changes the image. The work image is freed before the
    // result is tested, so the early return does not leak it.
    const CoreProfileResult built = BuildCoreProfileForTest(work);
    FreeWorkImage(work);
    if (!built.profile) return -3;
    int32_t strength = param->core.iStrength;  // never written back
    const int32_t done = sixteen ? RunTest<uint16_t>(plane, built.profile, param->core, 12, &strength)
                                 : RunTest<uint8_t>(plane, built.profile, param->core,
                                                    param->core.iBlackEnhancement, &strength);
    // The profile is released whether RunTest succeeded or not.
    ReleaseCoreProfile(built.profile);
    return done ? 0 : -3;
}

}  // namespace

int32_t PipelineTest8(VMRBITMAP* image, VMRPARAM* param) {
    return RunTestExport(image, param, VMR_BGR24, VMR_RGB24, false);
}

int32_t PipelineTest16(VMRBITMAP* image, VMRPARAM* param) {
    return RunTestExport(image, param, VMR_BGR48, VMR_RGB48, true);
}

}  // namespace vmr
