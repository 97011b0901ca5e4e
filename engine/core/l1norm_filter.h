// Edge-normalised two-sided exponential smoothing of an int16 plane, and the
// detail-map resamplers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/worker_thread.h"

namespace vmr {

// S[k] = (uint16)(int)(32768 * 1 / (1 + a + ... + a^k)) for k < n, sums run in float.
void BuildL1NormWeights(uint16_t* weights, int32_t n, float a);

// Smooths the plane (width samples a row, rows contiguous) in place: rows first, then
// columns, each pass banded over up to four worker threads.
void L1NormFilter(int16_t* plane, int32_t width, int32_t height, const uint16_t* weights, float a);

// The two recursions along rows [firstRow, firstRow + rows) of length lineLength.
void L1NormHorizontalPass16(int16_t* plane, int32_t lineLength, int32_t rows, const uint16_t* weights,
                            float a, int32_t firstRow, int32_t rowStep);
// The two recursions down columns [firstColumn, firstColumn + columns) over rows rows.
void L1NormVerticalPass16(int16_t* plane, int32_t columns, int32_t rows, const uint16_t* weights, float a,
                          int32_t firstColumn, int32_t rowStep);

// How a pass of `extent` lines is cut for `threads` workers: {first, count} per band.
struct Band {
    int32_t first;
    int32_t count;
};
std::vector<Band> L1NormBands(int32_t extent, int32_t threads);
// Threads the filter uses for a plane on this machine (1 when it runs inline).
int32_t L1NormThreadCount(int32_t width, int32_t height);

class L1NormTask : public ThreadTask {
public:
    L1NormTask(int16_t* plane, const uint16_t* weights, int32_t lineLength, int32_t lines, int32_t rowStep,
               float a, int32_t firstLine)
        : plane_(plane),
          weights_(weights),
          lineLength_(lineLength),
          lines_(lines),
          rowStep_(rowStep),
          a_(a),
          sampleType_(2),
          firstLine_(firstLine) {}

protected:
    int16_t* plane_;
    const uint16_t* weights_;
    int32_t lineLength_;
    int32_t lines_;
    int32_t rowStep_;
    float a_;
    int32_t sampleType_;  // 2: int16, the only type the filter creates
    int32_t firstLine_;
};

class L1NormHTask : public L1NormTask {
public:
    using L1NormTask::L1NormTask;
    bool run() override;
};

class L1NormVTask : public L1NormTask {
public:
    using L1NormTask::L1NormTask;
    bool run() override;
};

// Bring the analysed detail map (mapW x mapH) to a w x h region at (x0, y0) of an image
// `scale` times the analysed size; the output is dense, w samples a row.
void ResampleMapFixed(const int16_t* map, int16_t* out, int32_t w, int32_t h, float scale, int32_t x0,
                      int32_t y0, int32_t mapW, int32_t mapH);
void ResampleMapFloat(const int16_t* map, int16_t* out, int32_t w, int32_t h, float scale, int32_t x0,
                      int32_t y0, int32_t mapW, int32_t mapH);
// One row of ResampleMapFloat: image row y (origin included), w samples from column x0.
void ResampleMapFloatRow(const int16_t* map, int16_t* out, int32_t w, float scale, int32_t x0, int32_t y,
                         int32_t mapW, int32_t mapH);
// out[j] = (bottom[j] * fy + top[j] * (65536 - fy)) >> 16, the fixed resampler's vertical step.
void VerticalBlendRow(const int16_t* top, const int16_t* bottom, int32_t fy, int16_t* out, int32_t w);

// The resamplers one region row at a time, for runs that work in strips: the fixed
// resampler's column positions are worked out once and the map rows it interpolates
// along them are kept, so rows of the region sharing a map row reuse it. Gives exactly
// the rows of ResampleMapFixed (floatPath false) or ResampleMapFloat (true).
class DetailRowResampler {
public:
    // columns: 4 * w values, cache: 2 * w values (both only for the fixed path; the
    // caller owns them). False when the fixed path lacks them.
    bool init(const int16_t* map, int32_t w, int32_t h, float scale, int32_t x0, int32_t y0, int32_t mapW,
              int32_t mapH, bool floatPath, int32_t* columns, int16_t* cache);
    // Region row i (0 .. h - 1), w values.
    void row(int32_t i, int16_t* out);

private:
    const int16_t* horizontal(int32_t y, int32_t keep);

    const int16_t* map_ = nullptr;
    int32_t w_ = 0, h_ = 0, mapW_ = 0, mapH_ = 0, x0_ = 0, y0_ = 0;
    float scale_ = 1.0f;
    bool usable_ = false;
    bool floatPath_ = false;
    int64_t startY_ = 0, stepY_ = 0;
    int32_t* x_ = nullptr;
    int32_t* x1_ = nullptr;
    int32_t* fx_ = nullptr;
    int32_t* pair_ = nullptr;  // min(x, mapW - 2): where a 32-bit read of two samples starts
    int16_t* rows_[2] = {nullptr, nullptr};
    int32_t cached_[2] = {-1, -1};
};

// Bilinear value of a float grid at (px / s, py / s).
float InterpolateGrid(const float* grid, float s, int32_t gridW, int32_t gridH, int32_t px, int32_t py);

}  // namespace vmr
