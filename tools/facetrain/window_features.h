// Windows as the detector sees them: P x P grey patches (P = 22, or 14 for the small-face
// pair), their sum integral and contrast factor, and feature measurement through the detector's own evaluator
// tables (an output table that maps every bin to itself turns an evaluator into a bin reader).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cascade_model.h"
#include "facedata.h"

namespace facetrain {

constexpr int kWindow = 22;
constexpr int kSmallWindow = 14;  // the small-face pair's model window
constexpr int kIntegralSide = kWindow + 1;

// One training window: integral with a zero first row and column, so the entry at (0, 0) is
// the corner one pixel up and left of the window, as the evaluators expect. A window of side
// `side` pixels is read as a P-pixel model window (`modelSize`) at `scale` (Q10), the way the
// scan reads a window of that side: the side need not be P, and between whole multiples of P
// the evaluators round feature cells down. `table` is the evaluator table that reads it (the
// detector reads the other facing of a profile pair through the mirror table).
struct Window {
    std::vector<uint32_t> integral = std::vector<uint32_t>(size_t(kIntegralSide) * kIntegralSide, 0u);
    int32_t contrast = -1;  // detector contrast factor; negative: the detector skips the window
    int side = kWindow;
    int modelSize = kWindow;
    int32_t scale = 1024;
    int table = vmfd::kIdentity;
    int rowLength() const { return side + 1; }
};

// The window side the scan gives a P-pixel model at scale s (Q10).
constexpr int scanSide(int32_t scale, int P) {
    return (scale * P) >> 10;
}

// Builds the integral and contrast factor of a side x side patch (row-major, side bytes a
// row), read as a P-pixel model window at scale 1024 (side 22 or 14, P = side).
Window makeWindow(const uint8_t* patch, int side = kWindow);
// The same for a patch the scan reads as a P-pixel model window at `scale`; the patch side is
// scanSide(scale, P).
Window makeScanWindow(const uint8_t* patch, int P, int32_t scale, int table = vmfd::kIdentity);

// The detector's contrast factor for an n x n window from its pixel sum and sum of squares
// (squares taken >> sqShift per pixel, as the integral holds them).
int32_t contrastFactor(uint32_t n, uint32_t pixelSum, uint32_t squareSum, uint32_t sqShift,
                       int32_t contrastShift);

// A feature as the model stores it; outputs are attached when measuring.
struct Feature {
    uint8_t kind = 0, x = 0, y = 0, w = 0, h = 0, shift = 0;
    bool isBlock() const { return kind <= vmfd::kBlockKindLast; }
    int bins() const { return isBlock() ? vmfd::kBlockOutputCount : vmfd::kRectOutputCount; }
    bool operator==(const Feature& o) const {
        return kind == o.kind && x == o.x && y == o.y && w == o.w && h == o.h && shift == o.shift;
    }
};

// Context for a training window: its scale, model size and evaluator table.
vmfd::WindowContext contextFor(const Window& w);
// Context for a window of a P-pixel model inside a larger integral (evaluation scans).
vmfd::WindowContext contextAt(const uint32_t* integral, int32_t rowLength, int32_t x, int32_t y,
                              int32_t scale, int32_t contrast, int32_t modelSize = kWindow);

// The bin (rectangle kinds) or code (block kinds) the evaluator reads for this feature.
int measure(const vmfd::WindowContext& context, const Feature& f);

// Largest rectangle unit the model format allows in a P-pixel window.
constexpr int maxUnitFor(int P) {
    return P == kSmallWindow ? 8 : 16;
}
// Every rectangle feature of kinds 9-13 whose cells lie inside the P-pixel window, units
// within the format's bound (shift left 0).
std::vector<Feature> rectangleFeatures(int P = kWindow);
// Every block feature of kinds 0-8 (anchors 1..P - 2).
std::vector<Feature> blockFeatures(int P = kWindow);
// Shifts worth trying for a rectangle feature: around log2 of its unit area, within 2..9.
std::vector<uint8_t> shiftsFor(const Feature& f);

// Sampling a square of an image into an outSide x outSide patch: centre (cx, cy), side, roll
// degrees of the sampling grid; area-averaged bilinear samples (3 x 3 per output pixel);
// pixels outside repeat the border. mirror flips the image about the vertical line through
// cx before the grid samples it, so a mirrored face keeps the roll the grid gives it.
void samplePatch(const uint8_t* pixels, int width, int height, double cx, double cy, double side,
                 double rollDeg, bool mirror, uint8_t* patch, int outSide = kWindow);

}  // namespace facetrain
