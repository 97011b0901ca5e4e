// Built-in colour tables and their lookup stages, and the pixel shuffles of the
// sixteen-pixel block converters.
#pragma once

#include <cstdint>

namespace vmr {

// A built-in colour table: 32 header bytes, then per output channel 512 cells of eight
// Q22 coefficients. The in-memory layout is the table's byte format.
struct ColourTable {
    uint8_t kind;              // 1
    uint8_t cells[3];          // cells along axes a, b, c (channels 0, 1, 2)
    uint8_t nodes[3][9];       // node values of each axis
    uint8_t reserved;          // 0
    int32_t coeff[3][512][8];  // [output channel][cell][K0..K7]
};
static_assert(sizeof(ColourTable) == 49184, "colour table format");

// The three tables compiled into the engine.
const ColourTable& StandardColourTable();   // DCF_STANDARD
const ColourTable& VividColourTable();      // DCF_VIVID
const ColourTable& DiffusionColourTable();  // light diffusion

// Cell index of every 8-bit value per axis, derived from a table's header.
struct LutIndex {
    uint8_t axis[3][256];  // [0]: channel 2 -> axis c, [1]: channel 1 -> axis b, [2]: channel 0 -> axis a
};
void BuildLutIndex(const ColourTable& table, LutIndex* index);
// The index of the built-in grid, built once.
const LutIndex& BuiltInLutIndex();

// One pixel through one table with amount s (0 leaves it, 0.5 takes the table's colour).
void EvaluateColourTable8(const ColourTable& table, const LutIndex& index, uint8_t& c0, uint8_t& c1,
                          uint8_t& c2, float s);
void EvaluateColourTable16(const ColourTable& table, const LutIndex& index, uint16_t& c0, uint16_t& c1,
                           uint16_t& c2, float s);

// A whole region through one table. 8-bit: steps in bytes; 16-bit: steps in samples.
void ApplyColourTable8(const ColourTable& table, float s, uint8_t* c0, uint8_t* c1, uint8_t* c2,
                       int32_t width, int32_t height, int32_t pixelStep, int32_t rowStride);
void ApplyColourTable16(const ColourTable& table, float s, uint16_t* c0, uint16_t* c1, uint16_t* c2,
                        int32_t width, int32_t height, int32_t pixelStep, int32_t rowStride);

// eDCFMode 0 takes the standard table and every other value the vivid one; then, with
// bLightDiffusion, the diffusion table runs on the result.
int32_t ColourLutStage8(int32_t eDCFMode, float fDCF, int32_t bLightDiffusion, float fLightDiffusion,
                        uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t width, int32_t height,
                        int32_t pixelStep, int32_t rowStride);
void SecondLutStage8(float fLightDiffusion, uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t width,
                     int32_t height, int32_t pixelStep, int32_t rowStride);
int32_t ColourLutStage16(int32_t eDCFMode, float fDCF, int32_t bLightDiffusion, float fLightDiffusion,
                         uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t width, int32_t height,
                         int32_t pixelStep, int32_t rowStride);
void SecondLutStage16(float fLightDiffusion, uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t width,
                      int32_t height, int32_t pixelStep, int32_t rowStride);

// Sixteen pixels split into channel lanes. With channel0High the bytes of a pixel are
// channel 2, 1, 0, else 0, 1, 2; the lanes always name channel 0 the same way.
struct PixelLanes {
    int32_t c0[16];
    int32_t c1[16];
    int32_t c2[16];
    uint8_t fourth[16];
};
void SplitPixels3(const uint8_t* row, int32_t offset, PixelLanes* lanes, bool channel0High);
void SplitPixels4(const uint8_t* row, int32_t offset, PixelLanes* lanes, bool channel0High);
// Packs lanes back with unsigned saturation; the fourth byte of a pixel is left as it is.
void MergePixels3(uint8_t* row, int32_t offset, const PixelLanes& lanes, bool channel0High);
void MergePixels4(uint8_t* row, int32_t offset, const PixelLanes& lanes, bool channel0High);

}  // namespace vmr
