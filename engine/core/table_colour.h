// The table-driven colour stage and its weight tables, and the luminance-ratio
// colour application.
#pragma once

#include <cstdint>

namespace vmr {

void BuildWeightTableA(float* table, float s);  // 1 - s * WA[i]
void BuildWeightTableB(float* table, float s);  // i / 255 + s * WB[i]
void BuildWeightTableC(float* table, float s);  // i / 255 + s * WC[i]

// Weight of the red-dominated treatment for a bias mode (1 and 3: 1.0, 2: 0.5).
float BiasModeWeight(int32_t eBiasMode);

// 8-bit samples, steps and strides in bytes; the luminance plane holds width int16
// values a row, scaled by 128. Returns 0 (pixels untouched) when a table buffer is not
// available. Modes 1 to 3 convert; any other mode converts nothing.
int32_t TableColourStage8(uint8_t* c0, uint8_t* c1, uint8_t* c2, const int16_t* luminance, int32_t width,
                          int32_t height, int32_t pixelStep, int32_t rowStride, int32_t eBiasMode,
                          float fBiasScale);
// The stage's tables for a bias mode, built once per run, and the stage over a block of
// rows with them (luminance: width values a row). Prepare returns false for a mode that
// converts nothing; the rows then stay as they are.
struct TableColourTables8 {
    float A[256];
    float T[256];
    float d;
    int32_t mode;
    bool active;
};
bool PrepareTableColour8(int32_t eBiasMode, float fBiasScale, TableColourTables8* tables);
void TableColourRows8(const TableColourTables8& tables, uint8_t* c0, uint8_t* c1, uint8_t* c2,
                      const int16_t* luminance, int32_t width, int32_t rows, int32_t pixelStep,
                      int32_t rowStride);
// The same tables serve the 16-bit stage (steps in samples, float luminance).
void TableColourRows16(const TableColourTables8& tables, uint16_t* c0, uint16_t* c1, uint16_t* c2,
                       const float* luminance, int32_t width, int32_t rows, int32_t pixelStep,
                       int32_t rowStride);
// 16-bit samples, steps and strides in samples, float luminance plane.
int32_t TableColourStage16(uint16_t* c0, uint16_t* c1, uint16_t* c2, const float* luminance, int32_t width,
                           int32_t height, int32_t pixelStep, int32_t rowStride, int32_t eBiasMode,
                           float fBiasScale);

// One pixel of the 8-bit stage (for the block form and the tests).
void TableColourPixel8(uint8_t& c0, uint8_t& c1, uint8_t& c2, int32_t L, float d, const float* A,
                       const float* T);

// Sixteen pixels from column x of one row. base is the lower of the channel-0 and
// channel-2 row addresses; channel0High tells whether channel 0 lies at the higher one.
void TableColourBlock8(uint8_t* base, const int16_t* luminanceRow, int32_t x, int32_t pixelStep,
                       bool channel0High, int32_t eBiasMode, const float* A, const float* T);
// The ratio colour application of bias mode 0: ci * (L / max / 128); black stays black.
void LumaRatioPixel8(uint8_t& c0, uint8_t& c1, uint8_t& c2, int32_t L);
void LumaRatioBlock8(uint8_t* base, const int16_t* luminanceRow, int32_t x, int32_t pixelStep,
                     bool channel0High);

}  // namespace vmr
