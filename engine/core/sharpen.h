// Luminance sharpening of the correction pipelines.
#pragma once

#include <cstdint>

namespace vmr {

// 8-bit pipeline: int16 luminance plane, amount a, ceiling c (32640 there). The first
// and last column stay; the first and last row get the horizontal kernel only.
// Returns false (plane unchanged) when its row buffers cannot be had.
bool SharpenLuminance(int16_t* plane, int32_t width, int32_t height, float amount, int32_t ceiling);

// The same sharpening one row at a time, for planes made in strips. Rows go top to
// bottom; `above` carries the original of the previous row between calls and V is
// scratch, width values each. `down` is the original next row; the first and last rows
// of the plane are `edge` rows and take the horizontal kernel only.
struct LuminanceSharpenRow {
    float* V;
    int16_t* above;
    int32_t width;
    float amount;
    float ceiling;
};
void SharpenLuminanceRow(const LuminanceSharpenRow& state, int16_t* row, const int16_t* down, bool edge);

// Float planes: two passes over every row, then two over every column, clamped to
// 0..ceiling (255 or 65280).
void SharpenFloatLuminance8(float* plane, int32_t width, int32_t height, float amount);
void SharpenFloatLuminance16(float* plane, int32_t width, int32_t height, float amount);

// The float sharpening in pieces, for planes made in strips: the kernel of an amount, the
// two row passes of one row (line: width values of scratch), and one vertical pass for
// row y of a plane of `height` rows from the rows above, at and below it before that pass
// (the first and last rows take the edge weights; planes under two rows get none).
struct FloatSharpenKernel {
    float b;
    float k;
    float e;
    float ceiling;
};
FloatSharpenKernel MakeFloatSharpenKernel(float amount, float ceiling);
void SharpenFloatRow(const FloatSharpenKernel& kernel, float* row, int32_t width, float* line);
void SharpenFloatColumnStep(const FloatSharpenKernel& kernel, const float* up, const float* mid,
                            const float* down, int32_t y, int32_t height, float* out, int32_t width);

}  // namespace vmr
