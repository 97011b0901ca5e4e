// Level fits of the landmark locator: the 96-pixel level (37 points, appearance model or
// sparse regressors, local refinement, shape constraints) and the 192-pixel level (62 points,
// regressions and window searches, eye, nose and mouth models, rectangle-feature polish), with the routines
// they share: the rectangle-feature classifiers on an integral image and the descriptor window
// search.
//
// Points are interleaved (x, y) int32 pairs in 1/1024 pixel of the level patch. Every
// descriptor window is cut through cutLandmarkWindow, so points near or beyond a patch edge
// read repeated edge pixels, never outside the patch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "locator/landmark_locator.h"
#include "locator/level_models.h"
#include "locator/level_points.h"
#include "locator/locator_math.h"

namespace vmrk {

// ---------------------------------------------------------------------------------------------
// Rectangle-feature classifiers
// ---------------------------------------------------------------------------------------------

// One weak classifier as the tables store it (little-endian, 20 bytes).
struct WeakClassifier {
    uint16_t ox, oy;  // rectangle corner relative to the anchor
    uint16_t w, h;
    uint8_t type;  // 1 right - left, 2 bottom - top, 3 diagonal pairs, 4 total - 2 x middle third
    uint8_t zero[3];
    int32_t threshold;
    int32_t vote;
};
static_assert(offsetof(WeakClassifier, oy) == 2);
static_assert(offsetof(WeakClassifier, w) == 4);
static_assert(offsetof(WeakClassifier, h) == 6);
static_assert(offsetof(WeakClassifier, type) == 8);
static_assert(offsetof(WeakClassifier, threshold) == 12);
static_assert(offsetof(WeakClassifier, vote) == 16);
static_assert(sizeof(WeakClassifier) == 20);

constexpr int32_t kWeakPerClassifier = 35;
constexpr int32_t kClassifierBytes = kWeakPerClassifier * int32_t(sizeof(WeakClassifier));  // 700
constexpr int32_t kEyeBrowListSize = 16;
constexpr int32_t kMouthListSize = 12;
extern const int32_t kEyeBrowList[kEyeBrowListSize];  // 12, 15, 18, 21, 0, 3, 6, 9, lids
extern const int32_t kMouthList[kMouthListSize];      // 32..43

// S(x, y) = sum of the pixels with x' <= x and y' <= y of a d x d image.
void buildIntegralImage(const uint8_t* image, int32_t d, int32_t stride, int32_t* S);
// Score of one classifier (35 weak classifiers of 20 bytes) at anchor (ax, ay): the bias plus
// the votes of the weak classifiers that fire.
void scoreHaarClassifier(const int32_t* S, int32_t ax, int32_t ay, const uint8_t* classifier, int32_t bias,
                         int32_t* outScore, int32_t d);
// Moves point to the score-weighted centroid around the best anchor of the window whose first
// anchor is (x0, y0); extents: e0 left, e1 up, e2 anchor columns, e3 anchor rows (capped).
void refinePointByClassifier(const int32_t* S, int32_t* point, int32_t x0, int32_t y0, const uint8_t* classifier,
                             int32_t bias, const int32_t* extents, int32_t d);
// One list (eye-and-brow when mouth is 0, else the mouth list) of a 62-point shape with the
// tables given; extents are capped for the width d (6 at 128, else 9).
void refineListByClassifiers(const int32_t* S, int32_t d, int32_t* shape, const RectClassifierTables* tables,
                             int32_t mouth);
// Both lists over the integral image of the W x W image (stride W): eyes and brows first when
// refineEyes, then the mouth when refineMouth. 0; -4 for a null image or shape or a width
// other than 128, 192 and 320. Without memory for the integral image the shape is unchanged.
int32_t refinePointsByClassifiers(RetouchAllocator* allocator, const uint8_t* image, int32_t W, int32_t H,
                                  int32_t* shape, int32_t refineEyes, int32_t refineMouth);
// The same with the tables a level record carries (the compiled-in ones of W when null).
int32_t refinePointsByClassifiersWith(RetouchAllocator* allocator, const RectClassifierTables* tables,
                                      const uint8_t* image, int32_t W, int32_t H, int32_t* shape,
                                      int32_t refineEyes, int32_t refineMouth);

// ---------------------------------------------------------------------------------------------
// Descriptor window search
// ---------------------------------------------------------------------------------------------

// Window half-extents packed as one value: wx in the low 32 bits, wy in the high 32 bits.
inline int64_t packSearchWindow(int32_t wx, int32_t wy) {
    return int64_t(uint64_t(uint32_t(wx)) | (uint64_t(uint32_t(wy)) << 32));
}

// Chooses the cell of a C x R response grid: the best 3 x 3 block whose left column is even
// (first of equal sums, columns outermost), in it the smallest non-zero cell (first of equals,
// columns outermost). False when no cell qualifies.
bool pickSearchCell(const int32_t* grid, int32_t C, int32_t R, int32_t* col, int32_t* row);
// The search on a side x side image of the given stride.
void searchLandmarkInImage(RetouchAllocator* allocator, const uint8_t* image, int32_t side, int32_t stride,
                           int32_t* point, const int32_t* weights, int32_t wx, int32_t wy, int32_t kind);
// The search on the 96-pixel level-1 patch.
void searchLandmarkByDescriptor(RetouchAllocator* allocator, const uint8_t* image, int32_t* point,
                                const int32_t* weights, int64_t window, int32_t kind);

// ---------------------------------------------------------------------------------------------
// Level 3 (192-pixel patch)
// ---------------------------------------------------------------------------------------------

// 0; -3 when the descriptor block cannot be had (landmarks unchanged); -4 for null arguments.
int32_t fitLevel192(LocatorFace* face, const LevelModel192* model, const uint8_t* image, int32_t* landmarks);
// The same with the classifier tables given (fitLevel192 uses the compiled-in 192 tables).
int32_t fitLevel192WithTables(LocatorFace* face, const LevelModel192* model, const RectClassifierTables* tables,
                              const uint8_t* image, int32_t* landmarks);

// ---------------------------------------------------------------------------------------------
// Level 1 (96-pixel patch)
// ---------------------------------------------------------------------------------------------

// Work block of one level-1 call.
struct Level96Work {
    uint16_t appearance[2 * kAppearanceValues];  // descriptors, then their reconstruction
    int16_t residual[kAppearanceValues];
    int32_t increments[6];
    int32_t params[6];
    int32_t points[2 * kLevel1Points];       // current points
    int32_t modelPoints[2 * kLevel1Points];  // rebuilt from the parameters, model frame
    int32_t fitScore;
};
static_assert(offsetof(Level96Work, residual) == 10656);
static_assert(offsetof(Level96Work, increments) == 15984);
static_assert(offsetof(Level96Work, params) == 16008);
static_assert(offsetof(Level96Work, points) == 16032);
static_assert(offsetof(Level96Work, modelPoints) == 16328);
static_assert(offsetof(Level96Work, fitScore) == 16624);
static_assert(sizeof(Level96Work) == 16628);

// Similarity between the current points and the centred model mean: (a, b) scale-rotation with
// 1024 for 1.0, offset (ox, oy) in 1/1024 pixel.
struct ShapeSimilarity {
    int32_t a, b, ox, oy;
};

constexpr int32_t kLevel1Side = 96;

// Fills the 2664 descriptor values of the appearance vector at the 37 points.
void computeLevel96Descriptors(const uint8_t* patch, const int32_t* points37, const uint8_t* descriptorKind,
                               uint16_t* appearance);
// The model mean of shapeModel37 moved to the model origin (1/65536 pixel).
void buildCentredModelMean(const LevelModel96* model, int32_t* centred37);
// Needs no work memory, so it always sets all four values.
void alignToShapeMean(const int32_t* points37, const int32_t* centred37, ShapeSimilarity* out);
// Residual of the appearance vector against its reconstruction and the fit score from it.
void measureAppearanceResidual(Level96Work* work);
void updateShapeByAppearance(LocatorFace* face, const LevelModel96* model, Level96Work* work,
                             const int32_t* centred37, uint32_t pass);
void refineLevel96Points(RetouchAllocator* allocator, const uint8_t* patch, const LevelModel96* model,
                         int32_t* points37, const uint16_t* appearance, int32_t limitWindow);
void constrainMouthPoints(RetouchAllocator* allocator, const LevelModel96* model, int32_t* points37);
void constrainContourPoints(RetouchAllocator* allocator, const LevelModel96* model, int32_t* points37);
void constrainShape37(const LevelModel96* model, int32_t* points37, int32_t clampCoefficients);
// Adds each of the T outputs (F features, products shifted by shift) to its target point.
void applySparseRegressors(const SparseRegressorSet& set, int32_t T, int32_t F, int32_t shift,
                           const uint16_t* appearance, int32_t* points37);
// The sizes of the four sets, in the order 20, 13, 17, 8.
extern const int32_t kSparseTargets[4];
extern const int32_t kSparseFeatures[4];

// Path B is taken when both eyes are given and the mouth point is not.
bool level96UsesSparsePath(const LocatorFace* face);
// 0; -3 when a main block cannot be had (points and fit state untouched); -4 for null
// arguments.
int32_t fitLevel96(LocatorFace* face, const LevelModel96* model, const uint8_t* patch, int32_t* points,
                   uint32_t pass);

}  // namespace vmrk
