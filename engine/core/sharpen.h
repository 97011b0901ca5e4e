// Luminance sharpening of the correction pipelines.
#pragma once

#include <cstdint>

namespace vmr {

// 8-bit pipeline: int16 luminance plane, amount a, ceiling c (32640 there). The first
// and last column stay; the first and last row get the horizontal kernel only.
// Returns false (plane unchanged) when its row buffers cannot be had.
bool SharpenLuminance(int16_t* plane, int32_t width, int32_t height, float amount, int32_t ceiling);

// Float planes: two passes over every row, then two over every column, clamped to
// 0..ceiling (255 or 65280).
void SharpenFloatLuminance8(float* plane, int32_t width, int32_t height, float amount);
void SharpenFloatLuminance16(float* plane, int32_t width, int32_t height, float amount);

}  // namespace vmr
