// Tone-curve builders and the small cosine tables of the curve stages.
#pragma once

#include <cstdint>

#include "core/engine_memory.h"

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

// The infrared stage's tables (red ramp, fall-off, notch), built once per run, and the
// stage over a block of rows with them.
struct InfraredTables8 {
    float R[256];
    float F[101];
    float V[101];
};
void BuildInfraredTables8(InfraredTables8* tables);
void InfraredRows8(const InfraredTables8& tables, uint8_t* red, uint8_t* green, uint8_t* blue, int32_t rows,
                   int32_t columns, int32_t pixelStep, int32_t rowStride, float amount);
// The per-pixel rule with its divisions, as the 16-bit stage runs it (for the tests
// that hold the 8-bit stage to it).
void InfraredPixelDividing8(uint8_t& r, uint8_t& g, uint8_t& b, const InfraredTables8& tables, float amount);
// Pulls green and blue of bright warm pixels toward fixed shares of red.
void InfraredStage8(uint8_t* red, uint8_t* green, uint8_t* blue, int32_t rows, int32_t columns,
                    int32_t pixelStep, int32_t rowStride, float amount);
// The 16-bit stage's tables, the ramp (65536 values) taken from the run's buffers; false
// when it cannot be had. Steps and strides counted in samples.
struct InfraredTables16 {
    float* R;
    float F[101];
    float V[101];
};
bool BuildInfraredTables16(ScopedWorkBuffers& buffers, InfraredTables16* tables);
// The per-pixel rule of the 16-bit stage (the form every other one reproduces).
void InfraredPixel16(uint16_t& r, uint16_t& g, uint16_t& b, const InfraredTables16& tables, float amount);
void InfraredRows16(const InfraredTables16& tables, uint16_t* red, uint16_t* green, uint16_t* blue,
                    int32_t rows, int32_t columns, int32_t pixelStep, int32_t rowStride, float amount);
void InfraredStage16(uint16_t* red, uint16_t* green, uint16_t* blue, int32_t rows, int32_t columns,
                     int32_t pixelStep, int32_t rowStride, float amount);

}  // namespace vmr
