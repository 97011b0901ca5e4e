// Integer numerics of the landmark locator: angles (46080 units per turn, 128 per degree),
// placement of the model shape, tracking smoothing, the orientation descriptors of landmark
// windows, the linear shape and appearance models, and face normalisation into the level
// patches with the way back into the image.
//
// Points are (x, y) int32 pairs in 1/1024 pixel unless a routine says otherwise; model means
// are in 1/65536 pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "locator/landmark_locator.h"
#include "locator/level_models.h"

namespace vmrk {

constexpr int32_t kTurn = 46080;
constexpr int32_t kQuarterTurn = 11520;
constexpr int32_t kHalfTurn = 23040;
constexpr int32_t kThreeQuarterTurn = 34560;

// The per-face working state of the locator.
struct FaceFitState {
    int32_t angle;                             // 46080ths of a turn
    int32_t sx, sy;                            // 2^25 x pixels per model unit
    int32_t tx, ty;                            // 1/1024 pixel
    int32_t modelPoints[kLocatorPoints * 2];   // model units, interleaved
    int32_t fittedPoints[kLocatorPoints * 2];  // 1/1024 pixel of the image, interleaved
    int32_t fitScore;
    int32_t yawEstimate, pitchEstimate;
    int32_t reserved;
    // Tracking history, newest first; each block 62 x values, then 62 y values.
    int32_t history[3][kLocatorPoints * 2];
};
static_assert(offsetof(FaceFitState, modelPoints) == 20);
static_assert(offsetof(FaceFitState, fittedPoints) == 516);
static_assert(offsetof(FaceFitState, fitScore) == 1012);
static_assert(offsetof(FaceFitState, history) == 1028);
static_assert(sizeof(FaceFitState) == 2516);

// v / 2^n to the nearest integer, halves away from zero (n >= 1).
inline int64_t nearestShift(int64_t v, int32_t n) {
    const int64_t sign = v < 0 ? -1 : 0;
    return (((v + sign) >> (n - 1)) + 1) >> 1;
}

// 65536 x cos(angle), any angle (reduced into a turn first), by linear interpolation in
// locatorCosineTable.
int32_t tableCosine(int32_t angle);
// The direction of (x, y) counter-clockwise from +x in 46080ths of a turn; 0 for (0, 0).
int32_t fixedAtan2(int32_t y, int32_t x);

// Writes the fitted points from the model points and the pose.
void placeShapeByPose(FaceFitState* state);
// Smooths the fitted points against previous (62 interleaved points from before the fit) and
// advances the history. 0, or -4 for a null state.
int32_t smoothTrackedShape(FaceFitState* state, const int32_t* previous);

// Places the level-1 placement shape on the face from its eyes (and mouth) or its box and
// stores pose and model points in the face's fit state, which is created on first use and
// zero-filled on every call. 0 from eyes more than 21 pixels apart; 102 from the box or from
// closer eyes; -3 when the fit state cannot be had; -6 when the model's distances leave a
// zero divisor.
int32_t placeInitialPose(LocatorFace* face, const LevelModel96* model, int32_t boxScale,
                         int32_t altPlacement);

// ---------------------------------------------------------------------------------------------
// Orientation descriptors of 12 x 12 windows: 3 x 3 cells x 8 bins, cell-major.
// ---------------------------------------------------------------------------------------------
constexpr int32_t kDescriptorValues = 72;
constexpr int32_t kWindowSide = 12;

extern const uint32_t sectorBitTable[32];
extern const uint32_t evenBinMasks[8];
extern const uint32_t mixedBinMasks[8];

// Sum-normalised to 65536 (a value equal to the total becomes 0: it does not fit 16 bits).
int32_t computeDescriptorEvenBins(const uint8_t* window, uint16_t* out);
int32_t computeDescriptorMixedBins(const uint8_t* window, uint16_t* out);
// Bins given by masks, each cell stored in reverse bin order, max-normalised to 256.
int32_t computeDescriptorWithMasks(const uint32_t* masks, const uint8_t* window, uint16_t* out);
// Sum of (desc[i] x w[i]) >> 10, each product 32-bit and shifted by itself.
int32_t descriptorResponse(const uint16_t* desc, const int32_t* weights);

// Cuts the 12 x 12 window of the landmark at pixel (px, py) (top-left pixel (px - 5, py - 5)).
// Every row and column is clamped into the image, so landmarks near or beyond an edge see the
// edge pixels repeated; every descriptor of the locator is cut through here.
void cutLandmarkWindow(const uint8_t* image, int32_t width, int32_t height, int32_t stride, int32_t px,
                       int32_t py, uint8_t* window);

// ---------------------------------------------------------------------------------------------
// Linear shape and appearance models.
// ---------------------------------------------------------------------------------------------
constexpr int32_t kAppearanceValues = 2664;

void reconstructShape12(int32_t* out, const int32_t* coefficients, const int32_t* model, int32_t K);
void reconstructShape37(int32_t* out, const int32_t* coefficients, const int32_t* model, int32_t K);
void reconstructShape62(int32_t* out, const int32_t* coefficients, const int32_t* model, int32_t K);
// Any N: the arithmetic the three above share (and the 8-, 9- and 10-point models).
void reconstructShape(int32_t* out, const int32_t* coefficients, const int32_t* model, int32_t N, int32_t K);
// Coefficients of N interleaved points on the first K components: nearestShift of the 64-bit
// sum of 32-bit products (p - (mean >> 6)) x component, by 10.
void projectShape(const int32_t* points, const int32_t* model, int32_t N, int32_t K, int32_t* coefficients);

// Replace points 12-23 (32-43) of a 62-point shape by their projection on the first K (<= 18)
// components; a failed work block leaves the shape as it was.
void constrainPoints12To23(RetouchAllocator* allocator, const int32_t* model12, int32_t* shape, int32_t K);
void constrainPoints32To43(RetouchAllocator* allocator, const int32_t* model12, int32_t* shape, int32_t K);
// vector: 2 x 2664 uint16; the reconstruction goes behind the input.
void projectAppearanceVector(RetouchAllocator* allocator, uint16_t* vector, const int32_t* model);

// ---------------------------------------------------------------------------------------------
// Face normalisation into a level patch and back.
// ---------------------------------------------------------------------------------------------
struct PatchFrame {
    int32_t a, b;              // similarity of the alignment, 1/1024 (scale x cos, scale x sin)
    int32_t tx, ty;            // its translation, 1/1024 pixel
    int32_t originX, originY;  // the crop's top-left corner in the image, 1/1024 pixel
    int32_t scale;             // image pixels per crop pixel, 1/1024
};
static_assert(sizeof(PatchFrame) == 28);

// Side of the level's patch (96, 128, 192, 320), 0 for another level.
int32_t levelPatchSide(int32_t level);

// ((v >> 9) + 1) >> 1 of the bilinear mix of the 2 x 2 pixels at (x, y) in 1/1024 pixel.
int32_t bilinearSample(const uint8_t* image, int32_t stride, int32_t x, int32_t y);

// patch: caller's zero-filled N x N buffer; points: 62 landmarks in 1/1024 pixel of the patch.
// 0; -3 when a work block cannot be had; -6 for a level other than 1..4, an enlargement
// outside level 2 or a reduction the resampler does not handle.
int32_t normaliseFacePatch(const LocatorFace* face, const ImageDescriptor* image, int32_t N, uint8_t* patch,
                           int32_t* points, PatchFrame* frame, const int32_t* patchMeanShape, int32_t level);
// The 62 patch landmarks back into 1/1024 pixel of the image.
void mapShapeToImage(int32_t roll, const int32_t* points, int32_t* out, const PatchFrame* frame, int32_t N);

}  // namespace vmrk
