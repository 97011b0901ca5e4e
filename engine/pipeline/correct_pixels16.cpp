// The 16-bit correction pipeline: the stages of the 8-bit one on unsigned 16-bit
// samples whose full scale is 65280, with a float luminance plane.
#include <algorithm>
#include <cstring>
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
#include "pixel_rows16.h"

namespace vmr {
namespace {

struct Channels16 {
    uint16_t* c[3];
    int32_t step;    // samples
    int32_t stride;  // samples
};

}  // namespace

namespace {

// Rows of one strip: as in the 8-bit pipeline, a strip's samples and luminance stay in
// the cache from the levels to the last colour stage, and the buffers are a few rows.
constexpr int32_t kStripRows16 = 16;

}  // namespace

// The region is corrected in strips of rows. Every stage works pixel by pixel except the
// sharpening, whose two vertical passes read a row above and below each: the levels, the
// tone mapping and the row passes run two rows ahead of the strip, the first vertical
// pass one row. Every buffer and table is taken before the first sample is written.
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

    const ResolvedLevels lv = ResolveLevels(job, 256);
    const VMRCOREPROFILE& profile = *job.pProfile;
    const int32_t Z = profile.iBlackOffset * 256;
    if (job.iCurveType == 6)
        BuildLogToneCurve(A, B, 4, 0, 0, 0.0f, 0, 0.6f, 256);
    else if (job.iCurveType == 18)
        BuildHighDefinitionCurves(A, B, job.iBlackEnhancement, lv.strength, job.fContrast, 256);
    else
        BuildHighContrastCurves(A, B, job.iBlackEnhancement, lv.strength, lv.strength, job.fContrast, 256);

    const int32_t biasMode = SanitiseBiasMode(job.eBiasMode);
    const bool luminanceUsed = job.bSharpen || biasMode != 4;
    const bool sharpen = job.bSharpen != 0;
    const bool vertical = sharpen && height >= 2;  // a single row gets the row passes only
    const bool haveMap = luminanceUsed && job.bContrast && profile.bDetailMapValid && profile.pDetailMap &&
                         profile.iWidth > 0 && profile.iHeight > 0;
    const bool floatResampler = job.fMapScale > 4.0f;
    const int64_t w = width;

    // Row windows: levels and row passes for rows y0 - 2 .. y0 + kStripRows + 1, the first
    // vertical pass for rows y0 - 1 .. y0 + kStripRows, the result for the strip's rows.
    constexpr int32_t kRowLag = 2;
    float* rowPassed = buffers.alloc<float>((kStripRows16 + 2 * kRowLag) * w);
    float* columnPassed = vertical ? buffers.alloc<float>((kStripRows16 + 2) * w) : nullptr;
    float* strip = vertical ? buffers.alloc<float>(kStripRows16 * w) : nullptr;
    float* line = sharpen ? buffers.alloc<float>(w) : nullptr;
    int16_t* detailRow = haveMap ? buffers.alloc<int16_t>(w) : nullptr;
    int32_t* columns = haveMap && !floatResampler ? buffers.alloc<int32_t>(4 * w) : nullptr;
    int16_t* mapRows = haveMap && !floatResampler ? buffers.alloc<int16_t>(2 * w) : nullptr;
    auto* tableColour = biasMode != 0 && biasMode != 4 ? buffers.alloc<TableColourTables8>(1) : nullptr;
    InfraredTables16 infrared{};
    if (!rowPassed || (vertical && (!columnPassed || !strip)) || (sharpen && !line) ||
        (haveMap && (!detailRow || (!floatResampler && (!columns || !mapRows)))) ||
        (biasMode != 0 && biasMode != 4 && !tableColour) ||
        (job.bInfrared && !BuildInfraredTables16(buffers, &infrared)))
        return 0;

    DetailRowResampler resampler;
    if (haveMap)
        resampler.init(static_cast<const int16_t*>(profile.pDetailMap), width, height, job.fMapScale,
                       job.iOriginX, job.iOriginY, profile.iWidth, profile.iHeight, floatResampler, columns,
                       mapRows);
    const DetailBlend blend = MakeDetailBlend(profile, haveMap);
    if (tableColour) PrepareTableColour8(biasMode, job.fBiasScale, tableColour);
    FloatSharpenKernel kernel{};
    if (sharpen) {
        // The strength comes from the full image's pixel count.
        const float tiles = static_cast<float>(job.iTilesPerSide);
        const float area = static_cast<float>(width) * tiles * (static_cast<float>(height) * tiles);
        kernel = MakeFloatSharpenKernel(SharpenStrength(area) * job.fSharpenScale,
                                        static_cast<float>(kFullScale16));
    }

    // Stage 1: levels and tint.
    const Levels16 levels = MakeLevels16(Z, lv.black, lv.gain, lv.k, lv.tintActive);
    const Tint16 tint = MakeTint16(lv.k);
    // Stages 1 and 3 and the row passes over rows [y, y + count), luminance rows at lum.
    const auto levelAndTone = [&](int32_t y, int32_t count, float* lum) {
        const auto forEachPixel = [&](auto fn) {
            for (int32_t r = 0; r < count; ++r) {
                const int64_t row = static_cast<int64_t>(y + r) * ch.stride;
                float* L = lum + r * w;
                for (int32_t x = 0; x < width; ++x) fn(row + static_cast<int64_t>(x) * ch.step, L[x]);
            }
        };
        if (job.iVibrancy == 0) {
            // The tint gains alone, as in the 8-bit pipeline: the tone model that follows
            // does the black level and the stretch, and doing them here as well would
            // stretch the levels twice.
            if (lv.tintActive)
                for (int32_t r = 0; r < count; ++r) {
                    const int64_t row = static_cast<int64_t>(y + r) * ch.stride;
                    TintRow16(ch.c[0] + row, ch.c[1] + row, ch.c[2] + row, ch.step, width, tint);
                }
            if (job.bVibrancy || job.bDynamicRange) {
                const int64_t offset = static_cast<int64_t>(y) * region.rowStride;
                const ToneImage tone{1,
                                     3,
                                     width,
                                     count,
                                     region.rowStride,
                                     region.pixelStep,
                                     region.channel0 + offset,
                                     region.channel1 + offset,
                                     region.channel2 + offset};
                ToneModel::buildApplyLut(tone, profile, job.bDynamicRange != 0, job.bVibrancy != 0);
            }
            forEachPixel([&](int64_t i, float& L) {
                L = static_cast<float>(Max3(ch.c[0][i], ch.c[1][i], ch.c[2][i]));
            });
        } else {
            for (int32_t r = 0; r < count; ++r) {
                const int64_t row = static_cast<int64_t>(y + r) * ch.stride;
                LevelRow16(ch.c[0] + row, ch.c[1] + row, ch.c[2] + row, ch.step, lum + r * w, width, levels);
            }
        }
        // Stage 2 never runs here: the map comes from the 8-bit analysis. Stage 3: tone
        // mapping, skipped when nothing reads the luminance afterwards.
        if (!luminanceUsed) return;
        for (int32_t r = 0; r < count; ++r) {
            float* L = lum + r * w;
            if (haveMap) resampler.row(y + r, detailRow);
            ToneMapRow16(L, haveMap ? detailRow : nullptr, width, A, B, job.bContrast != 0, blend);
            // Stage 4 begins: the two row passes of the sharpening.
            if (sharpen) SharpenFloatRow(kernel, L, width, line);
        }
    };

    int32_t rowsReady = 0;     // rows [0, rowsReady) are through the row passes
    int32_t columnsReady = 0;  // rows [0, columnsReady) are through the first vertical pass
    for (int32_t y0 = 0; y0 < height; y0 += kStripRows16) {
        const int32_t y1 = std::min(y0 + kStripRows16, height);
        // Window rows: rowPassed holds row y at y - (y0 - 2), columnPassed at y - (y0 - 1).
        const auto passedRow = [&](int32_t y) { return rowPassed + (y - (y0 - kRowLag)) * w; };
        const auto columnRow = [&](int32_t y) { return columnPassed + (y - (y0 - 1)) * w; };
        const int32_t columnEnd = vertical ? std::min(y1 + 1, height) : y1;
        const int32_t rowEnd = vertical ? std::min(columnEnd + 1, height) : y1;
        if (rowEnd > rowsReady) {
            levelAndTone(rowsReady, rowEnd - rowsReady, passedRow(rowsReady));
            rowsReady = rowEnd;
        }
        const float* lum = passedRow(y0);
        if (vertical) {
            // Stage 4 ends: the two vertical passes, each from the rows before it.
            for (int32_t y = columnsReady; y < columnEnd; ++y)
                SharpenFloatColumnStep(kernel, y > 0 ? passedRow(y - 1) : nullptr, passedRow(y),
                                       y + 1 < height ? passedRow(y + 1) : nullptr, y, height, columnRow(y),
                                       width);
            columnsReady = columnEnd;
            for (int32_t y = y0; y < y1; ++y)
                SharpenFloatColumnStep(kernel, y > 0 ? columnRow(y - 1) : nullptr, columnRow(y),
                                       y + 1 < height ? columnRow(y + 1) : nullptr, y, height,
                                       strip + (y - y0) * w, width);
            lum = strip;
        }

        // Stage 5: colour application.
        const int32_t rows = y1 - y0;
        const int64_t offset = static_cast<int64_t>(y0) * ch.stride;
        uint16_t* c0 = ch.c[0] + offset;
        uint16_t* c1 = ch.c[1] + offset;
        uint16_t* c2 = ch.c[2] + offset;
        if (biasMode == 0) {
            for (int32_t r = 0; r < rows; ++r) {
                const int64_t row = static_cast<int64_t>(r) * ch.stride;
                LumaRatioRow16(c0 + row, c1 + row, c2 + row, ch.step, lum + r * w, width);
            }
        } else if (tableColour) {
            TableColourRows16(*tableColour, c0, c1, c2, lum, width, rows, ch.step, ch.stride);
        }

        // Stage 6 and 7: infrared and the colour lookup tables.
        if (job.bInfrared)
            InfraredRows16(infrared, c0, c1, c2, rows, width, ch.step, ch.stride, job.fInfrared);
        if (job.bDCF)
            ColourLutStage16(job.eDCFMode, job.fDCF, job.bLightDiffusion, job.fLightDiffusion, c0, c1, c2,
                             width, rows, ch.step, ch.stride);
        else if (job.bLightDiffusion)
            SecondLutStage16(job.fLightDiffusion, c0, c1, c2, width, rows, ch.step, ch.stride);

        // The rows ahead open the next strip's windows.
        const int32_t next = y1;
        if (next < height) {
            for (int32_t y = std::max(next - kRowLag, 0); y < rowsReady; ++y)
                std::memmove(rowPassed + (y - (next - kRowLag)) * w, passedRow(y),
                             static_cast<size_t>(w) * sizeof(float));
            if (vertical)
                for (int32_t y = std::max(next - 1, 0); y < columnsReady; ++y)
                    std::memmove(columnPassed + (y - (next - 1)) * w, columnRow(y),
                                 static_cast<size_t>(w) * sizeof(float));
        }
    }
    return 1;
}

}  // namespace vmr
