// The 8-bit correction pipeline: levels and tint, detail map (analysis run only), tone
// mapping of the luminance, sharpening, colour application and the colour stages.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "analysis/analysis_util.h"
#include "analysis/tone_model.h"
#include "apply_pipeline.h"
#include "core/colour_lut.h"
#include "core/engine_memory.h"
#include "core/l1norm_filter.h"
#include "core/presets.h"
#include "core/sharpen.h"
#include "core/table_colour.h"
#include "core/tone_curves.h"
#include "core/worker_thread.h"
#include "correction_job.h"
#include "pipeline_internal.h"
#include "pixel_rows8.h"

namespace vmr {
namespace {

// Three channels of 8-bit samples with their steps in bytes.
struct Channels8 {
    uint8_t* c[3];
    int32_t step;
    int32_t stride;
};

struct LevelRun {
    Channels8 in;
    Channels8 out;
    int16_t* luminance;  // luminance rows from image row lumFirstRow on, width values each
    int32_t lumFirstRow;
    int32_t width;
    int32_t k[3];
    int32_t blackOffset;
    int32_t black;
    int32_t gain;
    const int16_t* table;
    LevelFormula formula;  // the table as its formula, for the in-place vector form
};

inline int32_t Scale1000(int32_t v, int32_t k) {
    return static_cast<int32_t>(static_cast<int64_t>(v) * k / 1000);
}

// Level path with tint (stage 1, variant 3) over rows [y0, y0 + rows).
void TintLevelsRows(const LevelRun& r, int32_t y0, int32_t rows) {
    for (int32_t y = y0; y < y0 + rows; ++y) {
        const int64_t inRow = static_cast<int64_t>(y) * r.in.stride;
        const int64_t outRow = static_cast<int64_t>(y) * r.out.stride;
        int16_t* lum = r.luminance + static_cast<int64_t>(y - r.lumFirstRow) * r.width;
        for (int32_t x = 0; x < r.width; ++x) {
            const int64_t i = inRow + static_cast<int64_t>(x) * r.in.step;
            const int64_t o = outRow + static_cast<int64_t>(x) * r.out.step;
            int32_t v[3];
            for (int c = 0; c < 3; ++c) v[c] = Scale1000(r.in.c[c][i] - r.blackOffset, r.k[c]);
            CompressHighlights(v, 255);
            int32_t m = 0;
            for (int c = 0; c < 3; ++c) {
                const int32_t level = std::min(v[c], 255) - r.black;
                const int32_t out = std::clamp(Scale1000(level, r.gain), 0, 255);
                r.out.c[c][o] = static_cast<uint8_t>(out);
                m = std::max(m, out);
            }
            lum[x] = static_cast<int16_t>(m * 128);
        }
    }
}

// Level path through the table (stage 1, variant 4).
void LevelLutRows(const LevelRun& r, int32_t y0, int32_t rows) {
    for (int32_t y = y0; y < y0 + rows; ++y) {
        const int64_t inRow = static_cast<int64_t>(y) * r.in.stride;
        const int64_t outRow = static_cast<int64_t>(y) * r.out.stride;
        int16_t* lum = r.luminance + static_cast<int64_t>(y - r.lumFirstRow) * r.width;
        int32_t x = 0;
        if (r.formula.usable && r.in.c[0] == r.out.c[0] && r.in.c[2] == r.out.c[2] && r.in.step == r.out.step)
            x = LevelLutRowAvx2(r.out.c[0] + outRow, r.out.c[2] + outRow, r.out.step, lum, r.width,
                                r.formula);
        for (; x < r.width; ++x) {
            const int64_t i = inRow + static_cast<int64_t>(x) * r.in.step;
            const int64_t o = outRow + static_cast<int64_t>(x) * r.out.step;
            int32_t m = 0;
            for (int c = 0; c < 3; ++c) {
                const int32_t out = r.table[r.in.c[c][i]];
                r.out.c[c][o] = static_cast<uint8_t>(out);
                m = std::max(m, out);
            }
            lum[x] = static_cast<int16_t>(m * 128);
        }
    }
}

// Tint gains alone (stage 1, variant 1); the tone model does the levels afterwards.
// Without an active tint a separate source is only copied (variant 2 writes nothing
// in place).
void TintOnlyRows(const LevelRun& r, bool tint, int32_t y0, int32_t rows) {
    for (int32_t y = y0; y < y0 + rows; ++y) {
        const int64_t inRow = static_cast<int64_t>(y) * r.in.stride;
        const int64_t outRow = static_cast<int64_t>(y) * r.out.stride;
        for (int32_t x = 0; x < r.width; ++x) {
            const int64_t i = inRow + static_cast<int64_t>(x) * r.in.step;
            const int64_t o = outRow + static_cast<int64_t>(x) * r.out.step;
            int32_t v[3];
            for (int c = 0; c < 3; ++c) v[c] = r.in.c[c][i];
            if (tint) {
                for (int c = 0; c < 3; ++c) v[c] = Scale1000(v[c], r.k[c]);
                CompressHighlights(v, 255);
            }
            for (int c = 0; c < 3; ++c) r.out.c[c][o] = static_cast<uint8_t>(std::clamp(v[c], 0, 255));
        }
    }
}

// Luminance of rows [y0, y0 + rows) into `luminance`, width values a row.
void FillLuminance(const Channels8& ch, int16_t* luminance, int32_t width, int32_t y0, int32_t rows) {
    for (int32_t y = y0; y < y0 + rows; ++y) {
        const int64_t row = static_cast<int64_t>(y) * ch.stride;
        int16_t* lum = luminance + static_cast<int64_t>(y - y0) * width;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t i = row + static_cast<int64_t>(x) * ch.step;
            lum[x] = static_cast<int16_t>(Max3(ch.c[0][i], ch.c[1][i], ch.c[2][i]) * 128);
        }
    }
}

constexpr int32_t kDetailBins = 2551;

// Stage 2: the detail map of the analysed image, stored in the profile. False when a
// buffer is not available (the profile is then left without a map).
bool BuildDetailMap(const int16_t* luminance, int32_t width, int32_t height, int32_t radius,
                    VMRCOREPROFILE* profile) {
    ScopedWorkBuffers buffers;
    const int32_t n = std::max(width, height);
    const int64_t planeCount = (static_cast<int64_t>(height) + 1) * width + 8;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    uint16_t* weights = buffers.alloc<uint16_t>(n);
    int16_t* smooth = buffers.alloc<int16_t>(planeCount);
    int32_t* histograms = buffers.alloc<int32_t>(5 * kDetailBins);
    if (!weights || !smooth || !histograms || planeCount * 2 > INT32_MAX) return false;
    int16_t* detail = static_cast<int16_t*>(AllocEngineBuffer(static_cast<int32_t>(planeCount * 2)));
    if (!detail) return false;

    const float a = radius > 0 ? std::exp(-1.0f / (static_cast<float>(radius) * 0.5f)) : 0.0f;
    BuildL1NormWeights(weights, n, a);
    std::memcpy(smooth, luminance, static_cast<size_t>(pixels) * sizeof(int16_t));
    L1NormFilter(smooth, width, height, weights, a);
    for (int64_t i = 0; i < pixels; ++i) detail[i] = static_cast<int16_t>(std::abs(luminance[i] - smooth[i]));
    L1NormFilter(detail, width, height, weights, a);
    for (int64_t i = 0; i < pixels; ++i) {
        const int32_t deviation = std::max<int32_t>(detail[i], 8);
        const int64_t d = static_cast<int64_t>(luminance[i] - smooth[i]) * deviation / 32640;
        detail[i] = static_cast<int16_t>(std::clamp<int64_t>(d, INT16_MIN, INT16_MAX));
    }

    // Four row bands, each with its own histogram and counter; the caller sums them.
    std::memset(histograms, 0, sizeof(int32_t) * 5 * kDetailBins);
    int64_t counters[kBandCount] = {0, 0, 0, 0};
    const RowBands bands(height);
    RunBands(kBandCount, [&](int b) {
        int32_t* h = histograms + (b + 1) * kDetailBins;
        const int16_t* row = detail + static_cast<int64_t>(bands.first(b)) * width;
        const int64_t count = static_cast<int64_t>(bands.rows(b)) * width;
        for (int64_t i = 0; i < count; ++i) {
            const int32_t v = row[i] >> 7;
            const int32_t bin = v >= 1275 ? 2550 : v <= -1275 ? 0 : 1274 + v;
            ++h[bin];
        }
        counters[b] = count;
    });
    int64_t total = 0;
    for (int b = 0; b < kBandCount; ++b) {
        total += counters[b];
        for (int32_t i = 0; i < kDetailBins; ++i) histograms[i] += histograms[(b + 1) * kDetailBins + i];
    }
    const DetailPercentiles p = DetailHistogramPercentiles(histograms, total);
    if (profile->pDetailMap) FreeEngineBuffer(profile->pDetailMap);
    profile->iDetailHigh = p.high;
    profile->iDetailLow = p.low;
    profile->pDetailMap = detail;
    profile->bDetailMapValid = 1;
    return true;
}

void CurveTables(const CorrectionJob& job, int32_t strength, float* A, float* B, int32_t n) {
    if (job.iCurveType == 6)
        BuildLogToneCurve(A, B, 4, 0, 0, 0.0f, 0, 0.6f, n);
    else if (job.iCurveType == 18)
        BuildHighDefinitionCurves(A, B, job.iBlackEnhancement, strength, job.fContrast, n);
    else
        BuildHighContrastCurves(A, B, job.iBlackEnhancement, strength, strength, job.fContrast, n);
}

}  // namespace

ResolvedLevels ResolveLevels(const CorrectionJob& job, int32_t scale) {
    const VMRCOREPROFILE& p = *job.pProfile;
    ResolvedLevels r{};
    r.tintMode = SanitiseTintMode(job.eTintMode);
    r.set = TintSet(job.bAbnormalTintRemoval, job.eTintMode);
    r.tintActive = job.bAbnormalTintRemoval && p.bAbnormalTint[r.tintMode];
    const int32_t column = std::clamp(job.iVibrancy, 0, 200);
    r.black =
        job.bVibrancy
            ? BlendTintValue(p.iBlackLevel[0][column], p.iBlackLevel[r.set][column], job.fTintScale) * scale
            : 0;
    if (scale == 1) {
        r.white = BlendTintValue(p.iWhiteLevel[0], p.iWhiteLevel[r.set], job.fTintScale);
    } else {
        const float w0 = static_cast<float>(p.iWhiteLevel[0]) * static_cast<float>(scale);
        const float wv = static_cast<float>(p.iWhiteLevel[r.set]) * static_cast<float>(scale);
        r.white = TruncToInt(w0 + (wv - w0) * job.fTintScale);
    }
    if (job.bUseAutomaticStrengthSelection) {
        r.strength = InterpolatedStrength(p, job.eAggressiveness, r.set, job.fTintScale, job.iMaxStrength);
        if (job.pStrength) *job.pStrength = r.strength;
    } else {
        r.strength = job.pStrength ? *job.pStrength : 0;
    }
    r.gain =
        job.bDynamicRange ? StretchGain1000(r.white, r.black, scale == 1 ? kFullScale8 : kFullScale16) : 1000;
    TintGains1000(p.fTintGain[r.tintMode], job.fTintScale, r.k);
    return r;
}

namespace {

// Rows of one strip of an apply run: the strip's pixels and luminance stay in the cache
// from the level stage to the last colour stage, and the run's buffers are a few rows.
constexpr int32_t kStripRows = 16;

// The analysis run: stage 1 over the whole work image in four bands, then the detail
// map. Its job switches off everything after (bias mode 4, no sharpening, no colour
// stage), so the scratch planes receive the stage-1 result alone.
int32_t AnalysisRun8(const CorrectionJob& job, ScopedWorkBuffers& buffers, const ResolvedLevels& lv,
                     const Channels8& in, const Channels8& out, int32_t width, int32_t height) {
    const int64_t pixels = static_cast<int64_t>(width) * height;
    int16_t* luminance = buffers.alloc<int16_t>(pixels * 2);  // 4 bytes a pixel
    if (!luminance) return 0;
    const int32_t radius = std::max(width, height) * 20 / 100;
    LevelRun run{in,
                 out,
                 luminance,
                 0,
                 width,
                 {lv.k[0], lv.k[1], lv.k[2]},
                 job.pProfile->iBlackOffset,
                 lv.black,
                 lv.gain,
                 nullptr,
                 {0, 0, false}};
    if (job.iVibrancy == 0) {
        TintOnlyRows(run, lv.tintActive, 0, height);
        if (job.bVibrancy || job.bDynamicRange) {
            const ToneImage tone{0, 3, width, height, out.stride, out.step, out.c[0], out.c[1], out.c[2]};
            ToneModel::buildApplyLut(tone, *job.pProfile, job.bDynamicRange != 0, job.bVibrancy != 0);
        }
        FillLuminance(out, luminance, width, 0, height);
    } else {
        if (!lv.tintActive) {
            int16_t* table = buffers.alloc<int16_t>(256);
            if (!table) return 0;
            BuildLevelTable8(table, job.pProfile->iBlackOffset, lv.black, lv.gain);
            run.table = table;
        }
        const RowBands bands(height);
        RunBands(kBandCount, [&](int b) {
            if (lv.tintActive)
                TintLevelsRows(run, bands.first(b), bands.rows(b));
            else
                LevelLutRows(run, bands.first(b), bands.rows(b));
        });
    }
    // Stage 2: the detail map, made once by the analysis run. Apply runs only read the
    // profile, so the four quadrant runs of one apply never race on it.
    if (job.bContrast && !job.pProfile->bDetailMapValid) {
        if (!BuildDetailMap(luminance, width, height, radius, job.pProfile)) return 0;
    }
    return 1;
}

// An apply run over the region, in strips of rows. Every stage works pixel by pixel
// except the sharpening, which reads the rows above and below: the strip's levels and
// tone mapping run one row ahead, and that row is carried into the next strip. Every
// buffer and table is taken before the first pixel is written, so a run that fails for
// want of memory leaves the region as it was.
int32_t ApplyRun8(const CorrectionJob& job, ScopedWorkBuffers& buffers, const ResolvedLevels& lv,
                  const float* A, const float* B, const Channels8& out, int32_t width, int32_t height) {
    const VMRCOREPROFILE& profile = *job.pProfile;
    const int32_t biasMode = SanitiseBiasMode(job.eBiasMode);
    const bool luminanceUsed = job.bSharpen || biasMode != 4;
    const bool sharpen = job.bSharpen != 0;
    const bool haveMap = luminanceUsed && job.bContrast && profile.bDetailMapValid && profile.pDetailMap &&
                         profile.iWidth > 0 && profile.iHeight > 0;
    const bool floatResampler = job.fMapScale > 4.0f;

    // Rows y0 .. y0 + kStripRows of the strip (the last one being the look-ahead row).
    int16_t* luminance = buffers.alloc<int16_t>(static_cast<int64_t>(kStripRows + 1) * width);
    int16_t* detailRow = haveMap ? buffers.alloc<int16_t>(width) : nullptr;
    int32_t* columns =
        haveMap && !floatResampler ? buffers.alloc<int32_t>(4 * static_cast<int64_t>(width)) : nullptr;
    int16_t* mapRows =
        haveMap && !floatResampler ? buffers.alloc<int16_t>(2 * static_cast<int64_t>(width)) : nullptr;
    float* sharpenV = sharpen ? buffers.alloc<float>(width) : nullptr;
    int16_t* sharpenAbove = sharpen ? buffers.alloc<int16_t>(width) : nullptr;
    int16_t* levelTable = job.iVibrancy != 0 && !lv.tintActive ? buffers.alloc<int16_t>(256) : nullptr;
    auto* tableColour = biasMode != 0 && biasMode != 4 ? buffers.alloc<TableColourTables8>(1) : nullptr;
    auto* infrared = job.bInfrared ? buffers.alloc<InfraredTables8>(1) : nullptr;
    if (!luminance || (haveMap && (!detailRow || (!floatResampler && (!columns || !mapRows)))) ||
        (sharpen && (!sharpenV || !sharpenAbove)) || (job.iVibrancy != 0 && !lv.tintActive && !levelTable) ||
        (biasMode != 0 && biasMode != 4 && !tableColour) || (job.bInfrared && !infrared))
        return 0;

    DetailRowResampler resampler;
    if (haveMap)
        resampler.init(static_cast<const int16_t*>(profile.pDetailMap), width, height, job.fMapScale,
                       job.iOriginX, job.iOriginY, profile.iWidth, profile.iHeight, floatResampler, columns,
                       mapRows);
    const DetailBlend blend = MakeDetailBlend(profile, haveMap);
    LevelFormula levelFormula{0, 0, false};
    if (levelTable) {
        BuildLevelTable8(levelTable, profile.iBlackOffset, lv.black, lv.gain);
        levelFormula = MatchLevelFormula(levelTable, profile.iBlackOffset, lv.black, lv.gain);
    }
    if (tableColour) PrepareTableColour8(biasMode, job.fBiasScale, tableColour);
    if (infrared) BuildInfraredTables8(infrared);
    float sharpenAmount = 0.0f;
    if (sharpen) {
        // The strength comes from the full image's pixel count.
        const float tiles = static_cast<float>(job.iTilesPerSide);
        const float area = static_cast<float>(width) * tiles * (static_cast<float>(height) * tiles);
        sharpenAmount = SharpenStrength(area) * job.fSharpenScale;
    }
    const LuminanceSharpenRow sharpener{sharpenV, sharpenAbove, width, sharpenAmount, 32640.0f};

    LevelRun run{
        out,      out,     nullptr,    0,           width, {lv.k[0], lv.k[1], lv.k[2]}, profile.iBlackOffset,
        lv.black, lv.gain, levelTable, levelFormula};
    // Stages 1 and 3 over rows [y, y + count), luminance rows at lum.
    const auto levelAndTone = [&](int32_t y, int32_t count, int16_t* lum) {
        run.luminance = lum;
        run.lumFirstRow = y;
        if (job.iVibrancy == 0) {
            if (lv.tintActive) TintOnlyRows(run, true, y, count);
            if (job.bVibrancy || job.bDynamicRange) {
                const int64_t offset = static_cast<int64_t>(y) * out.stride;
                const ToneImage tone{0,
                                     3,
                                     width,
                                     count,
                                     out.stride,
                                     out.step,
                                     out.c[0] + offset,
                                     out.c[1] + offset,
                                     out.c[2] + offset};
                ToneModel::buildApplyLut(tone, profile, job.bDynamicRange != 0, job.bVibrancy != 0);
            }
            FillLuminance(out, lum, width, y, count);
        } else if (lv.tintActive) {
            TintLevelsRows(run, y, count);
        } else {
            LevelLutRows(run, y, count);
        }
        if (!luminanceUsed) return;
        for (int32_t r = 0; r < count; ++r) {
            int16_t* row = lum + static_cast<int64_t>(r) * width;
            if (!job.bContrast) {
                ToneMapFlatRow(row, width, A);
                continue;
            }
            if (haveMap) resampler.row(y + r, detailRow);
            ToneMapDetailRow(row, haveMap ? detailRow : nullptr, width, A, B, blend);
        }
    };

    int32_t ready = 0;  // rows [0, ready) have been through stages 1 and 3
    for (int32_t y0 = 0; y0 < height; y0 += kStripRows) {
        const int32_t y1 = std::min(y0 + kStripRows, height);
        const int32_t need = sharpen ? std::min(y1 + 1, height) : y1;
        const auto lumRow = [&](int32_t y) { return luminance + static_cast<int64_t>(y - y0) * width; };
        if (need > ready) {
            levelAndTone(ready, need - ready, lumRow(ready));
            ready = need;
        }
        // Stage 4: sharpening.
        if (sharpen)
            for (int32_t y = y0; y < y1; ++y) {
                const bool edge = y == 0 || y == height - 1;
                SharpenLuminanceRow(sharpener, lumRow(y), edge ? nullptr : lumRow(y + 1), edge);
            }
        // Stage 5: colour application.
        const int64_t offset = static_cast<int64_t>(y0) * out.stride;
        uint8_t* c0 = out.c[0] + offset;
        uint8_t* c1 = out.c[1] + offset;
        uint8_t* c2 = out.c[2] + offset;
        const int32_t rows = y1 - y0;
        bool infraredDone = false;  // stage 6 run fused with stage 5
        if (biasMode == 0) {
            for (int32_t r = 0; r < rows; ++r) {
                const int64_t o = static_cast<int64_t>(r) * out.stride;
                if (infrared)
                    infraredDone = LumaRatioInfraredRow8(c0 + o, c1 + o, c2 + o, out.step, lumRow(y0 + r),
                                                         width, *infrared, job.fInfrared);
                if (!infraredDone) LumaRatioRow8(c0 + o, c1 + o, c2 + o, out.step, lumRow(y0 + r), width);
            }
        } else if (tableColour) {
            TableColourRows8(*tableColour, c0, c1, c2, luminance, width, rows, out.step, out.stride);
        }
        // Stages 6 and 7: infrared and the colour lookup tables.
        if (infrared && !infraredDone)
            InfraredRows8(*infrared, c0, c1, c2, rows, width, out.step, out.stride, job.fInfrared);
        if (job.bDCF)
            ColourLutStage8(job.eDCFMode, job.fDCF, job.bLightDiffusion, job.fLightDiffusion, c0, c1, c2,
                            width, rows, out.step, out.stride);
        else if (job.bLightDiffusion)
            SecondLutStage8(job.fLightDiffusion, c0, c1, c2, width, rows, out.step, out.stride);
        // The look-ahead row opens the next strip.
        if (ready > y1) std::memcpy(luminance, lumRow(y1), static_cast<size_t>(width) * sizeof(int16_t));
    }
    return 1;
}

}  // namespace

int32_t CorrectPixels8(const CorrectionJob& job) {
    ScopedWorkBuffers buffers;
    float* A = buffers.alloc<float>(256);
    float* B = buffers.alloc<float>(256);
    if (!A || !B) return 0;

    const PlaneImage& region = *job.pImage;
    const bool analysis = job.pSource != nullptr;
    const int32_t width = analysis ? job.pSource->width : region.width;
    const int32_t height = analysis ? job.pSource->height : region.height;
    if (width <= 0 || height <= 0) return 1;  // an empty quadrant has nothing to correct

    const Channels8 out{
        {region.channel0, region.channel1, region.channel2}, region.pixelStep, region.rowStride};
    const ResolvedLevels lv = ResolveLevels(job, 1);
    CurveTables(job, lv.strength, A, B, 256);
    if (analysis) {
        const Channels8 in{{job.pSource->pixels + 2, job.pSource->pixels + 1, job.pSource->pixels},
                           3,
                           job.pSource->rowStride};
        return AnalysisRun8(job, buffers, lv, in, out, width, height);
    }
    return ApplyRun8(job, buffers, lv, A, B, out, width, height);
}

int32_t PipelineAnalysisCorrection8(const PlaneImage& planes, WorkImage* work, VMRCOREPROFILE* profile) {
    if (!work || !profile) return 0;
    int32_t strength = 80;
    CorrectionJob j{};
    j.pImage = &planes;
    j.pSource = work;
    j.pProfile = profile;
    j.fMapScale = 1.0f;
    j.iTilesPerSide = 1;
    j.bAbnormalTintRemoval = 1;
    j.eTintMode = 1;
    j.fTintScale = 1.0f;
    j.bVibrancy = 1;
    j.iVibrancy = 2;
    j.iBlackEnhancement = 12;
    j.bUseAutomaticStrengthSelection = 0;
    j.eAggressiveness = 1;
    j.iMaxStrength = 100;
    j.pStrength = &strength;
    j.bContrast = 1;
    j.fContrast = 0.05f;
    j.fSharpenScale = 1.0f;
    j.fInfrared = 1.0f;
    j.fDCF = 1.0f;
    j.fLightDiffusion = 1.0f;
    j.iCurveType = 6;
    j.eBiasMode = 4;
    j.fBiasScale = 1.0f;
    j.bDynamicRange = 1;
    // The run stores a fresh map; a stale one would be replaced.
    profile->bDetailMapValid = 0;
    return CorrectPixels8(j);
}

}  // namespace vmr
