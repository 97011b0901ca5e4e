/*
 * Recolours pixels to follow a separate luminance plane, in two table-driven steps. Table A pulls
 * the channels of red-dominated pixels toward their brightest channel; table T then remaps that
 * brightest level, and the result is scaled by the ratio of luminance to the original brightest
 * channel. Both tables are built once for a bias mode and strength, then only read by the row
 * functions, which do nothing unless the tables are marked active. The 8-bit rows take sixteen
 * pixels at a time where the layout allows and finish singly; the 16-bit rows interpolate in the
 * same 256-entry tables. A simpler path applies the luminance ratio alone and needs no table.
 */
#include "core/table_colour.h"

#include <algorithm>
#include <array>

#include "core/colour_lut.h"
#include "core/engine_memory.h"
#include "core/engine_types.h"
#include "core/presets.h"

namespace vmr {
namespace {

// Levels 116 to 139 of WA, the bend between the flat 0.2 below them and the straight line above.
constexpr float kWA116[24] = {0.1999837f, 0.1999346f, 0.1998529f, 0.1997386f, 0.1995915f, 0.1994118f,
                              0.1991993f, 0.1989542f, 0.1986765f, 0.1983660f, 0.1980229f, 0.1976471f,
                              0.1972549f, 0.1968464f, 0.1964052f, 0.1959314f, 0.1954248f, 0.1948856f,
                              0.1943137f, 0.1937092f, 0.1930719f, 0.1924020f, 0.1916993f, 0.1909641f};
// Levels 0 to 24 of WB. MakeWB reuses them mirrored and negated for 231 to 255, so changing one
// entry moves both ends of the curve.
constexpr float kWB0[25] = {0.0000000f,  -0.0038762f, -0.0075708f, -0.0110839f, -0.0144154f,
                            -0.0175654f, -0.0205338f, -0.0233206f, -0.0259259f, -0.0283497f,
                            -0.0305919f, -0.0326525f, -0.0345316f, -0.0362745f, -0.0379720f,
                            -0.0394880f, -0.0408224f, -0.0419753f, -0.0429466f, -0.0437364f,
                            -0.0443446f, -0.0447712f, -0.0450163f, -0.0450799f, -0.0449619f};
constexpr float kWC0[16] = {0.0000000f,  -0.0001000f, -0.0002000f, -0.0003000f, -0.0003922f, -0.0020806f,
                            -0.0035948f, -0.0049346f, -0.0061002f, -0.0070915f, -0.0079085f, -0.0085512f,
                            -0.0090196f, -0.0093137f, -0.0094336f, -0.0093791f};
// Levels 231 to 255 of WC. The last entry is 0, so T[255] stays 1 whatever the strength.
constexpr float kWC231[25] = {0.0469281f, 0.0468845f, 0.0466667f, 0.0462745f, 0.0457081f,
                              0.0449673f, 0.0440523f, 0.0429630f, 0.0416993f, 0.0402614f,
                              0.0386492f, 0.0368627f, 0.0350327f, 0.0330719f, 0.0309368f,
                              0.0286275f, 0.0261438f, 0.0234858f, 0.0206536f, 0.0176471f,
                              0.0144662f, 0.0111111f, 0.0075817f, 0.0038780f, 0.0000000f};

constexpr std::array<float, 256> MakeWA() {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
        if (i <= 115)
            t[i] = 0.2f;
        else if (i <= 139)
            t[i] = kWA116[i - 116];
        else
            t[i] = static_cast<float>(0.1 + (255 - i) * 0.2 / 255.0);
    }
    return t;
}
// Entry 255 - i is minus entry i, with the sign change between 127 and 128. The line starts at
// -102.5 / 2295 = -0.0447 for level 25, next to the -0.0450 before it. With a positive strength T
// therefore lowers dark levels and raises bright ones, and leaves both ends in place.
constexpr std::array<float, 256> MakeWB() {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
        if (i <= 24)
            t[i] = kWB0[i];
        else if (i <= 230)
            t[i] = static_cast<float>((i - 127.5) / 2295.0);
        else
            t[i] = -kWB0[255 - i];
    }
    return t;
}
// Here the sign changes at level 51 instead of the middle, so a positive strength lowers only
// levels 1 to 50 and raises 52 to 254.
constexpr std::array<float, 256> MakeWC() {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
        if (i <= 15)
            t[i] = kWC0[i];
        else if (i <= 230)
            t[i] = static_cast<float>((i - 51) / 3825.0);
        else
            t[i] = kWC231[i - 231];
    }
    return t;
}
constexpr std::array<float, 256> kWA = MakeWA();
constexpr std::array<float, 256> kWB = MakeWB();
constexpr std::array<float, 256> kWC = MakeWC();

// Red share of the brightest channel mapped to the red-dominated weight: 0 below 80 %.
inline float RedWeight(float c0, float top) {
    // Avoids 0 / 0. The weight does not matter for black, since all channels it would mix are
    // zero.
    if (top == 0.0f) return 1.0f;
    const float r = c0 / top;
    // Runs from 0 at 80 % up to 1 when channel 0 is itself the brightest: 180 of 200 is 0.9 and
    // gives 0.5.
    return r < 0.8f ? 0.0f : (r - 0.8f) / 0.2f;
}

// Fills the two tables of a mode; false for a mode that converts nothing.
bool FillStageTables(int32_t mode, float s, float* A, float* T) {
    // T is not written on this path, so nothing may read it after a false return.
    if (mode < 1 || mode > 3) {
        for (int i = 0; i < 256; ++i) A[i] = 1.0f;
        return false;
    }
    BuildWeightTableA(A, s);
    if (mode == 3)
        BuildWeightTableC(T, s);
    else
        BuildWeightTableB(T, s);
    return true;
}

// Table value at a 16-bit level, interpolated between entries.
inline float Lookup16(const float* X, int32_t v) {
    const int32_t j = v >> 8;
    const float w = static_cast<float>(v & 255) * 0.00390625f;
    // Entry 255 has no right neighbour, so levels from 65280 up take it as it is. Below that the
    // low byte is the fraction: 32832 is 128 * 256 + 64 and lies a quarter of the way from entry
    // 128 to 129.
    if (w == 0.0f || j >= 255) return X[std::min(j, 255)];
    return X[j] + (X[j + 1] - X[j]) * w;
}

// Same steps as TableColourPixel8, with interpolated lookups and L on the same scale as the
// samples. fullScale turns a sample into the 0..1 range of T.
void TableColourPixel16(uint16_t& c0, uint16_t& c1, uint16_t& c2, float L, float d, const float* A,
                        const float* T, float fullScale) {
    const int32_t in[3] = {c0, c1, c2};
    const int32_t t = std::max({in[0], in[1], in[2]});
    // The gain is taken from the untouched pixel, before the two table steps change its maximum.
    const float o = t != 0 ? L / static_cast<float>(t) : 1.0f;
    const float u = Lookup16(A, t);
    const int32_t e = static_cast<int32_t>((1.0f - u) * static_cast<float>(t));
    const float E = d * RedWeight(static_cast<float>(in[0]), static_cast<float>(t));
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        const int32_t di = static_cast<uint16_t>(e + static_cast<int32_t>(static_cast<float>(in[i]) * u));
        c[i] = static_cast<uint16_t>(
            static_cast<int32_t>(static_cast<float>(in[i]) * (1.0f - E) + static_cast<float>(di) * E));
    }
    const int32_t k = std::max({c[0], c[1], c[2]});
    const float H = Lookup16(T, k);
    const float level = static_cast<float>(k) / fullScale;
    const float shift = (H - level) * fullScale;
    // For k = 0 the ratio would be 0 / 0. T[0] is 0, so shift is 0 as well and black stays black
    // whatever L says.
    const float q = k != 0 ? H / level : 1.0f;
    const float U = d * RedWeight(static_cast<float>(c[0]), static_cast<float>(k));
    uint16_t* out[3] = {&c0, &c1, &c2};
    for (int i = 0; i < 3; ++i) {
        const float ci = static_cast<float>(c[i]);
        const int32_t v = static_cast<int32_t>((ci * q * (1.0f - U) + (ci + shift) * U) * o);
        *out[i] = static_cast<uint16_t>(std::clamp(v, 0, kFullScale16));
    }
}

}  // namespace

void BuildWeightTableA(float* table, float s) {
    for (int i = 0; i < 256; ++i) table[i] = 1.0f - s * kWA[i];
}
void BuildWeightTableB(float* table, float s) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f + s * kWB[i];
}
void BuildWeightTableC(float* table, float s) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f + s * kWC[i];
}

// d caps both red weights, so mode 2 gets at most half of the red-dominated treatment.
float BiasModeWeight(int32_t eBiasMode) {
    return eBiasMode == 2 ? 0.5f : 1.0f;
}

// Traced for mode 1, strength 1, pixel 200, 100, 50 and L = 25600: o is 1, A[200] is 0.857 and e
// is 28. The pixel is fully red-weighted, so the first step gives 199, 113, 70. T raises level 199
// by 7.9, and the same amount is added to each channel, which ends in 206, 120, 77.
void TableColourPixel8(uint8_t& c0, uint8_t& c1, uint8_t& c2, int32_t L, float d, const float* A,
                       const float* T) {
    const int32_t in[3] = {c0, c1, c2};
    const int32_t t = std::max({in[0], in[1], in[2]});
    // L carries a factor of 128, and 0.0078125 is 1 / 128: L = 25600 over a maximum of 100 gives a
    // gain of 2.
    const float o = t != 0 ? static_cast<float>(L) / static_cast<float>(t) * 0.0078125f : 1.0f;
    const float u = A[t];
    const int32_t e = static_cast<int32_t>((1.0f - u) * static_cast<float>(t));
    const float E = d * RedWeight(static_cast<float>(in[0]), static_cast<float>(t));
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        // e + in * u moves a channel toward the maximum t by the share 1 - u: the brightest stays
        // about where it is and the darkest rises most, which lowers saturation.
        const int32_t di = static_cast<uint8_t>(e + static_cast<int32_t>(static_cast<float>(in[i]) * u));
        c[i] = static_cast<uint8_t>(
            static_cast<int32_t>(static_cast<float>(in[i]) * (1.0f - E) + static_cast<float>(di) * E));
    }
    const int32_t k = std::max({c[0], c[1], c[2]});
    const float H = T[k];
    const float level = static_cast<float>(k) / 255.0f;
    const float shift = (H - level) * 255.0f;
    const float q = k != 0 ? H / level : 1.0f;
    // The weight is measured again because the first step has changed the channel ratios.
    const float U = d * RedWeight(static_cast<float>(c[0]), static_cast<float>(k));
    uint8_t* out[3] = {&c0, &c1, &c2};
    for (int i = 0; i < 3; ++i) {
        const float ci = static_cast<float>(c[i]);
        // Multiplying by q keeps the channel ratios, adding shift keeps their differences; U
        // blends from the first to the second as red dominates.
        const int32_t v = static_cast<int32_t>((ci * q * (1.0f - U) + (ci + shift) * U) * o);
        *out[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

void LumaRatioPixel8(uint8_t& c0, uint8_t& c1, uint8_t& c2, int32_t L) {
    const int32_t m = std::max({c0, c1, c2});
    if (m == 0) return;  // black stays black
    // One common factor keeps the channel ratios until a channel reaches the clamp.
    const float f = static_cast<float>(L) / static_cast<float>(m) / 128.0f;
    uint8_t* c[3] = {&c0, &c1, &c2};
    for (uint8_t* p : c)
        *p = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(static_cast<float>(*p) * f), 0, 255));
}

namespace {
// Unpacks sixteen pixels into lanes, passes each with its index to fn as 8-bit values to edit in
// place, and packs them again. Any pixelStep other than 3 is handled as 4, so callers must check
// it first.
template <typename PixelFn>
void Block8(uint8_t* base, int32_t x, int32_t pixelStep, bool channel0High, PixelFn fn) {
    PixelLanes lanes;
    uint8_t* at = base;
    if (pixelStep == 3)
        SplitPixels3(at, x * 3, &lanes, channel0High);
    else
        SplitPixels4(at, x * 4, &lanes, channel0High);
    for (int i = 0; i < 16; ++i) {
        uint8_t a = static_cast<uint8_t>(lanes.c0[i]), b = static_cast<uint8_t>(lanes.c1[i]),
                c = static_cast<uint8_t>(lanes.c2[i]);
        fn(i, a, b, c);
        lanes.c0[i] = a;
        lanes.c1[i] = b;
        lanes.c2[i] = c;
    }
    if (pixelStep == 3)
        MergePixels3(at, x * 3, lanes, channel0High);
    else
        MergePixels4(at, x * 4, lanes, channel0High);
}
}  // namespace

void TableColourBlock8(uint8_t* base, const int16_t* luminanceRow, int32_t x, int32_t pixelStep,
                       bool channel0High, int32_t eBiasMode, const float* A, const float* T) {
    const float d = BiasModeWeight(eBiasMode);
    Block8(base, x, pixelStep, channel0High, [&](int i, uint8_t& a, uint8_t& b, uint8_t& c) {
        TableColourPixel8(a, b, c, luminanceRow[x + i], d, A, T);
    });
}

void LumaRatioBlock8(uint8_t* base, const int16_t* luminanceRow, int32_t x, int32_t pixelStep,
                     bool channel0High) {
    Block8(base, x, pixelStep, channel0High,
           [&](int i, uint8_t& a, uint8_t& b, uint8_t& c) { LumaRatioPixel8(a, b, c, luminanceRow[x + i]); });
}

// Both the tables and d follow the sanitised mode, which is stored because the 16-bit rows pick
// their full scale by it.
bool PrepareTableColour8(int32_t eBiasMode, float fBiasScale, TableColourTables8* tables) {
    const int32_t mode = SanitiseBiasMode(eBiasMode);
    tables->active = FillStageTables(mode, fBiasScale, tables->A, tables->T);
    tables->mode = mode;
    tables->d = BiasModeWeight(mode);
    return tables->active;
}

void TableColourRows8(const TableColourTables8& t, uint8_t* c0, uint8_t* c1, uint8_t* c2,
                      const int16_t* luminance, int32_t width, int32_t rows, int32_t pixelStep,
                      int32_t rowStride) {
    if (!t.active) return;
    const bool channel0High = c0 > c2;
    // The block form finds all channels from one base address, so channels 0 and 2 must lie two
    // bytes apart in pixels of 3 or 4 bytes.
    const bool blocks = (pixelStep == 3 || pixelStep == 4) && (c0 - c2 == 2 || c2 - c0 == 2);
    for (int32_t y = 0; y < rows; ++y) {
        const int64_t row = static_cast<int64_t>(y) * rowStride;
        const int16_t* lum = luminance + static_cast<int64_t>(y) * width;
        int32_t x = 0;
        if (blocks) {
            uint8_t* base = (channel0High ? c2 : c0) + row;
            // A block runs only while pixels remain after it: width 40 gives blocks at 0 and 16
            // and eight single pixels, width 32 one block and sixteen single ones.
            for (; x < width - 16; x += 16)
                TableColourBlock8(base, lum, x, pixelStep, channel0High, t.mode, t.A, t.T);
        }
        for (; x < width; ++x) {
            const int64_t o = row + static_cast<int64_t>(x) * pixelStep;
            TableColourPixel8(c0[o], c1[o], c2[o], lum[x], t.d, t.A, t.T);
        }
    }
}

int32_t TableColourStage8(uint8_t* c0, uint8_t* c1, uint8_t* c2, const int16_t* luminance, int32_t width,
                          int32_t height, int32_t pixelStep, int32_t rowStride, int32_t eBiasMode,
                          float fBiasScale) {
    ScopedWorkBuffers buffers;
    auto* tables = buffers.alloc<TableColourTables8>(1);
    if (!tables) return 0;
    // A mode that converts nothing still counts as success; 0 is returned only when the buffer is
    // missing.
    if (PrepareTableColour8(eBiasMode, fBiasScale, tables))
        TableColourRows8(*tables, c0, c1, c2, luminance, width, height, pixelStep, rowStride);
    return 1;
}

void TableColourRows16(const TableColourTables8& t, uint16_t* c0, uint16_t* c1, uint16_t* c2,
                       const float* luminance, int32_t width, int32_t rows, int32_t pixelStep,
                       int32_t rowStride) {
    if (!t.active) return;
    // Between entries the i / 255 part of T equals v / 65280, so with that scale it cancels in H -
    // level and only the weighted part shifts the pixel. Mode 3 measures levels against 65535
    // instead.
    const float fullScale = t.mode == 3 ? 65535.0f : 65280.0f;
    for (int32_t y = 0; y < rows; ++y) {
        const int64_t row = static_cast<int64_t>(y) * rowStride;
        const float* lum = luminance + static_cast<int64_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t o = row + static_cast<int64_t>(x) * pixelStep;
            TableColourPixel16(c0[o], c1[o], c2[o], lum[x], t.d, t.A, t.T, fullScale);
        }
    }
}

int32_t TableColourStage16(uint16_t* c0, uint16_t* c1, uint16_t* c2, const float* luminance, int32_t width,
                           int32_t height, int32_t pixelStep, int32_t rowStride, int32_t eBiasMode,
                           float fBiasScale) {
    ScopedWorkBuffers buffers;
    auto* tables = buffers.alloc<TableColourTables8>(1);
    if (!tables) return 0;
    if (PrepareTableColour8(eBiasMode, fBiasScale, tables))
        TableColourRows16(*tables, c0, c1, c2, luminance, width, height, pixelStep, rowStride);
    return 1;
}

}  // namespace vmr
