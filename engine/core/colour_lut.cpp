/*
 * Recolours 8-bit and 16-bit pixels in place through three-dimensional tables whose cells hold one
 * polynomial per output channel. A pixel's three channels pick a cell through a LutIndex, the
 * polynomial is evaluated at the distance from the cell's lower nodes, and the result is blended
 * with the input by an amount s. ColourLutStage8 and ColourLutStage16 choose the standard or vivid
 * table and may then run the diffusion table over the output. The 8-bit path works in blocks of
 * sixteen pixels where the layout permits, using the split and merge functions.
 */
#include "core/colour_lut.h"

#include <algorithm>

#include "core/presets.h"

namespace vmr {
namespace {

// Coefficients carry 22 fraction bits; 4194304 is 2 to the power 22.
constexpr double kQ22 = 1.0 / 4194304.0;

// Axis c varies fastest. With 8 cells per axis, cell (1, 2, 3) is (8 * 1 + 2) * 8 + 3 = 83.
inline int32_t CellOf(const ColourTable& t, int32_t ia, int32_t ib, int32_t ic) {
    return (t.cells[1] * ia + ib) * t.cells[2] + ic;
}

// Sum of the cell's polynomial in 32-bit arithmetic. The tables keep the true sum
// inside int32; the partial products may wrap, so they are formed unsigned.
inline int32_t CellSum(const int32_t* K, uint32_t dx, uint32_t dy, uint32_t dz) {
    const auto k = [K](int i) { return static_cast<uint32_t>(K[i]); };
    const uint32_t sum = k(0) * dx * dy * dz + k(1) * dx * dy + k(2) * dx * dz + k(3) * dx + k(4) * dy * dz +
                         k(5) * dy + k(6) * dz + k(7);
    return static_cast<int32_t>(sum);
}

// 16-bit samples have fractional distances, so the same polynomial runs in double with the scale
// taken out first. At the lower nodes all distances are 0 and only k(7) remains.
inline double CellSumDouble(const int32_t* K, double dx, double dy, double dz) {
    const auto k = [K](int i) { return static_cast<double>(K[i]) * kQ22; };
    return k(0) * dx * dy * dz + k(1) * dx * dy + k(2) * dx * dz + k(3) * dx + k(4) * dy * dz + k(5) * dy +
           k(6) * dz + k(7);
}

// A 16-bit sample's cell lookup position. Samples above 65280 would give 256, one past
// the index table; they take the last entry.
inline int32_t IndexPosition16(int32_t v) {
    return std::min((v + 255) >> 8, 255);
}

template <typename Fn>
void ForEachPixel8(uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t width, int32_t height, int32_t pixelStep,
                   int32_t rowStride, Fn fn) {
    // Pointer order tells whether channel 0 is the high byte of a pixel. The block path needs
    // channels 0 and 2 two bytes apart in pixels of 3 or 4 bytes; it takes channel 1 from the byte
    // between them and doesn't look at c1.
    const bool channel0High = c0 > c2;
    const bool blocks = (pixelStep == 3 || pixelStep == 4) && (c0 - c2 == 2 || c2 - c0 == 2);
    for (int32_t y = 0; y < height; ++y) {
        const int64_t row = static_cast<int64_t>(y) * rowStride;
        int32_t x = 0;
        if (blocks) {
            uint8_t* base = (channel0High ? c2 : c0) + row;
            // The strict bound leaves at least one pixel to the loop below: width 17 gives one
            // block and one single pixel, width 16 gives no block.
            for (; x < width - 16; x += 16) {
                PixelLanes lanes;
                if (pixelStep == 3)
                    SplitPixels3(base, x * 3, &lanes, channel0High);
                else
                    SplitPixels4(base, x * 4, &lanes, channel0High);
                for (int i = 0; i < 16; ++i) {
                    uint8_t a = static_cast<uint8_t>(lanes.c0[i]), b = static_cast<uint8_t>(lanes.c1[i]),
                            c = static_cast<uint8_t>(lanes.c2[i]);
                    fn(a, b, c);
                    lanes.c0[i] = a;
                    lanes.c1[i] = b;
                    lanes.c2[i] = c;
                }
                if (pixelStep == 3)
                    MergePixels3(base, x * 3, lanes, channel0High);
                else
                    MergePixels4(base, x * 4, lanes, channel0High);
            }
        }
        for (; x < width; ++x) {
            const int64_t o = row + static_cast<int64_t>(x) * pixelStep;
            fn(c0[o], c1[o], c2[o]);
        }
    }
}

inline void Evaluate8(const ColourTable& t, const LutIndex& index, uint8_t& c0, uint8_t& c1, uint8_t& c2,
                      float s) {
    const int32_t in[3] = {c0, c1, c2};
    const int32_t ia = index.axis[2][in[0]], ib = index.axis[1][in[1]], ic = index.axis[0][in[2]];
    const uint32_t dx = static_cast<uint32_t>(in[0] - t.nodes[0][ia]);
    const uint32_t dy = static_cast<uint32_t>(in[1] - t.nodes[1][ib]);
    const uint32_t dz = static_cast<uint32_t>(in[2] - t.nodes[2][ic]);
    const int32_t cell = CellOf(t, ia, ib, ic);
    uint8_t* out[3] = {&c0, &c1, &c2};
    for (int j = 0; j < 3; ++j) {
        // The shift drops the 22 fraction bits. The step towards the table value is scaled by 2 *
        // s: input 100, table value 120 and s 0.25 give 110, s 0.5 gives 120 and s 1 overshoots to
        // 140, hence the clamp.
        const int32_t v = CellSum(t.coeff[j][cell], dx, dy, dz) >> 22;
        const int32_t o = in[j] + static_cast<int32_t>(static_cast<float>(v - in[j]) * s * 2.0f);
        *out[j] = static_cast<uint8_t>(std::clamp(o, 0, 255));
    }
}

}  // namespace

void BuildLutIndex(const ColourTable& table, LutIndex* index) {
    // axis a <- channel 0 (sub-table 2), b <- channel 1 (1), c <- channel 2 (0)
    for (int axis = 0; axis < 3; ++axis) {
        // Clamping to 1..8 keeps the node reads inside the nine entries whatever the header says.
        const int cells = std::clamp<int>(table.cells[axis], 1, 8);
        uint8_t* sub = index->axis[2 - axis];
        for (int v = 0; v < 256; ++v) {
            // A value equal to a node belongs to the cell starting there, and values past the last
            // node stay in the last cell: with nodes 0, 32, 64 and two cells, 32 and 200 both give
            // 1.
            int i = 0;
            while (i + 1 < cells && table.nodes[axis][i + 1] <= v) ++i;
            sub[v] = static_cast<uint8_t>(i);
        }
    }
}

const LutIndex& BuiltInLutIndex() {
    // Built on first use by a thread-safe static initialiser. It comes from the standard table but
    // also serves the vivid and diffusion tables in the 8-bit stages, so all three must share one
    // node grid.
    static const LutIndex index = [] {
        LutIndex i{};
        BuildLutIndex(StandardColourTable(), &i);
        return i;
    }();
    return index;
}

void EvaluateColourTable8(const ColourTable& t, const LutIndex& index, uint8_t& c0, uint8_t& c1, uint8_t& c2,
                          float s) {
    Evaluate8(t, index, c0, c1, c2, s);
}

void EvaluateColourTable16(const ColourTable& t, const LutIndex& index, uint16_t& c0, uint16_t& c1,
                           uint16_t& c2, float s) {
    const int32_t in[3] = {c0, c1, c2};
    const int32_t ia = index.axis[2][IndexPosition16(in[0])];
    const int32_t ib = index.axis[1][IndexPosition16(in[1])];
    const int32_t ic = index.axis[0][IndexPosition16(in[2])];
    // Dividing by 256 puts samples on the nodes' 8-bit scale and keeps the low byte as a fraction:
    // 25728 becomes 100.5.
    const double x[3] = {in[0] / 256.0, in[1] / 256.0, in[2] / 256.0};
    const double dx = x[0] - t.nodes[0][ia], dy = x[1] - t.nodes[1][ib], dz = x[2] - t.nodes[2][ic];
    const int32_t cell = CellOf(t, ia, ib, ic);
    uint16_t* out[3] = {&c0, &c1, &c2};
    for (int j = 0; j < 3; ++j) {
        const double sum = CellSumDouble(t.coeff[j][cell], dx, dy, dz);
        // Clamping at 255.0 before scaling back makes 65280 the largest output.
        const double v = std::clamp(x[j] + 2.0 * static_cast<double>(s) * (sum - x[j]), 0.0, 255.0);
        *out[j] = static_cast<uint16_t>(v * 256.0);
    }
}

void ApplyColourTable8(const ColourTable& table, float s, uint8_t* c0, uint8_t* c1, uint8_t* c2,
                       int32_t width, int32_t height, int32_t pixelStep, int32_t rowStride) {
    LutIndex index;
    BuildLutIndex(table, &index);
    ForEachPixel8(c0, c1, c2, width, height, pixelStep, rowStride,
                  [&](uint8_t& a, uint8_t& b, uint8_t& c) { Evaluate8(table, index, a, b, c, s); });
}

void ApplyColourTable16(const ColourTable& table, float s, uint16_t* c0, uint16_t* c1, uint16_t* c2,
                        int32_t width, int32_t height, int32_t pixelStep, int32_t rowStride) {
    LutIndex index;
    BuildLutIndex(table, &index);
    for (int32_t y = 0; y < height; ++y) {
        const int64_t row = static_cast<int64_t>(y) * rowStride;
        for (int32_t x = 0; x < width; ++x) {
            // Offsets count uint16_t samples, not bytes: a packed three-channel image has a
            // pixelStep of 3 here, though its pixels take 6 bytes.
            const int64_t o = row + static_cast<int64_t>(x) * pixelStep;
            EvaluateColourTable16(table, index, c0[o], c1[o], c2[o], s);
        }
    }
}

int32_t ColourLutStage8(int32_t eDCFMode, float fDCF, int32_t bLightDiffusion, float fLightDiffusion,
                        uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t width, int32_t height,
                        int32_t pixelStep, int32_t rowStride) {
    const ColourTable& table =
        SanitiseDCFMode(eDCFMode) == DCF_STANDARD ? StandardColourTable() : VividColourTable();
    const LutIndex& index = BuiltInLutIndex();
    ForEachPixel8(c0, c1, c2, width, height, pixelStep, rowStride,
                  [&](uint8_t& a, uint8_t& b, uint8_t& c) { Evaluate8(table, index, a, b, c, fDCF); });
    // Diffusion must come second, since it reads the colours that the first table just wrote.
    if (bLightDiffusion) SecondLutStage8(fLightDiffusion, c0, c1, c2, width, height, pixelStep, rowStride);
    return 1;
}

void SecondLutStage8(float fLightDiffusion, uint8_t* c0, uint8_t* c1, uint8_t* c2, int32_t width,
                     int32_t height, int32_t pixelStep, int32_t rowStride) {
    const ColourTable& table = DiffusionColourTable();
    const LutIndex& index = BuiltInLutIndex();
    ForEachPixel8(c0, c1, c2, width, height, pixelStep, rowStride, [&](uint8_t& a, uint8_t& b, uint8_t& c) {
        Evaluate8(table, index, a, b, c, fLightDiffusion);
    });
}

int32_t ColourLutStage16(int32_t eDCFMode, float fDCF, int32_t bLightDiffusion, float fLightDiffusion,
                         uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t width, int32_t height,
                         int32_t pixelStep, int32_t rowStride) {
    const ColourTable& table =
        SanitiseDCFMode(eDCFMode) == DCF_STANDARD ? StandardColourTable() : VividColourTable();
    // Unlike the 8-bit stage, this derives the index from the chosen table's own header.
    ApplyColourTable16(table, fDCF, c0, c1, c2, width, height, pixelStep, rowStride);
    if (bLightDiffusion) SecondLutStage16(fLightDiffusion, c0, c1, c2, width, height, pixelStep, rowStride);
    return 1;
}

void SecondLutStage16(float fLightDiffusion, uint16_t* c0, uint16_t* c1, uint16_t* c2, int32_t width,
                      int32_t height, int32_t pixelStep, int32_t rowStride) {
    ApplyColourTable16(DiffusionColourTable(), fLightDiffusion, c0, c1, c2, width, height, pixelStep,
                       rowStride);
}

// Reads 48 bytes from row + offset, where row must point at the lowest colour byte of a pixel.
// There is no fourth byte, so that lane is zeroed.
void SplitPixels3(const uint8_t* row, int32_t offset, PixelLanes* lanes, bool channel0High) {
    const uint8_t* p = row + offset;
    for (int i = 0; i < 16; ++i, p += 3) {
        lanes->c0[i] = channel0High ? p[2] : p[0];
        lanes->c1[i] = p[1];
        lanes->c2[i] = channel0High ? p[0] : p[2];
        lanes->fourth[i] = 0;
    }
}

void SplitPixels4(const uint8_t* row, int32_t offset, PixelLanes* lanes, bool channel0High) {
    const uint8_t* p = row + offset;
    for (int i = 0; i < 16; ++i, p += 4) {
        lanes->c0[i] = channel0High ? p[2] : p[0];
        lanes->c1[i] = p[1];
        lanes->c2[i] = channel0High ? p[0] : p[2];
        lanes->fourth[i] = p[3];
    }
}

namespace {
inline uint8_t Saturate(int32_t v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
}  // namespace

// Undoes SplitPixels3 when given the same offset and channel0High; a different flag would exchange
// channels 0 and 2.
void MergePixels3(uint8_t* row, int32_t offset, const PixelLanes& lanes, bool channel0High) {
    uint8_t* p = row + offset;
    for (int i = 0; i < 16; ++i, p += 3) {
        p[channel0High ? 2 : 0] = Saturate(lanes.c0[i]);
        p[1] = Saturate(lanes.c1[i]);
        p[channel0High ? 0 : 2] = Saturate(lanes.c2[i]);
    }
}

void MergePixels4(uint8_t* row, int32_t offset, const PixelLanes& lanes, bool channel0High) {
    uint8_t* p = row + offset;
    for (int i = 0; i < 16; ++i, p += 4) {
        p[channel0High ? 2 : 0] = Saturate(lanes.c0[i]);
        p[1] = Saturate(lanes.c1[i]);
        p[channel0High ? 0 : 2] = Saturate(lanes.c2[i]);
    }
}

}  // namespace vmr
