// Tone-curve builders and the small cosine tables of the curve stages.
#pragma once

#include <cstdint>

namespace vmr {

// Each builder fills curve tables A and B (n floats each: 256 or 65536) with gains:
// entry j is the curve's output at level j divided by j, entry 0 is 1.0.
int32_t BuildHighContrastCurves(float* A, float* B, int32_t knee, int32_t reserved, int32_t strength,
                                float contrast, int32_t n);
int32_t BuildLogToneCurve(float* A, float* B, int32_t knee, int32_t reserved1, int32_t reserved2, float blend,
                          int32_t reserved3, float slope, int32_t n);
int32_t BuildHighDefinitionCurves(float* A, float* B, int32_t knee, int32_t strength, float contrast,
                                  int32_t n);

void BuildRisingCos2Ramp(int32_t lo, int32_t hi, float* table, int32_t n);
void BuildFallingCos2Table(float* table);                       // 101 entries
void BuildNotchTable(float a, float b, float c, float* table);  // 101 entries

// Pulls green and blue of bright warm pixels toward fixed shares of red.
void InfraredStage8(uint8_t* red, uint8_t* green, uint8_t* blue, int32_t rows, int32_t columns,
                    int32_t pixelStep, int32_t rowStride, float amount);
// Steps and strides counted in samples.
void InfraredStage16(uint16_t* red, uint16_t* green, uint16_t* blue, int32_t rows, int32_t columns,
                     int32_t pixelStep, int32_t rowStride, float amount);

}  // namespace vmr
