// Per-face fitting of the landmark locator: one level at a time (cut the level's patch, move the
// points with the level's step, map them back into the face's fit state) and the process that
// runs every face through placement and the levels. Also the 128- and 320-pixel level steps.
//
// Points are interleaved (x, y) int32 pairs in 1/1024 pixel of the level patch.
#pragma once

#include <cstdint>

#include "locator/landmark_locator.h"
#include "locator/level_fits.h"
#include "locator/level_models.h"

namespace vmrk {

// ---------------------------------------------------------------------------------------------
// Level 2 (128-pixel patch) and level 4 (320-pixel patch)
// ---------------------------------------------------------------------------------------------
constexpr int32_t kMaxMove128 = 5120;  // regression moves per level, 1/1024 pixel
constexpr int32_t kMaxMove320 = 3072;

// Chooses a cell of a cols x rows cost grid (row-major): the 3 x 3 block with the smallest sum
// below 1000000 (left column outermost, first of equals; block (0, 0) when none), in it the
// first cell of non-zero cost strictly below the best so far (columns left to right, rows top
// down). False when the grid is smaller than 3 x 3 or no cell of the block qualifies.
bool pickGridCell(const int32_t* costs, int32_t cols, int32_t rows, int32_t* col, int32_t* row);
// Local search of one point over every whole-pixel offset within (hx, hy) on a side x side
// patch. A grid smaller than 3 x 3, a range above 64 pixels or a missing buffer leaves the point.
void searchPointOnGrid(RetouchAllocator* allocator, const uint8_t* patch, int32_t side, int32_t* point,
                       const int32_t* weights, int32_t hx, int32_t hy, int32_t kind);
// Descriptors of all 62 points at their current positions (kinds: non-zero = even bins).
void computeLevelDescriptors(const uint8_t* patch, int32_t side, const int32_t* points, const uint8_t* kinds,
                             uint16_t* desc);
// x -= clamp(desc . wx), y -= clamp(desc . wy) for every point with regressed[k] (and active[k]
// when active is given), taking the regressor entries in order.
void regressLevelPoints(const uint16_t* desc, const uint8_t* regressed, const uint8_t* active,
                        const int32_t* regressors, int32_t limit, int32_t* points);
// Projects the 62 points on the 24 components, clamps each coefficient to +-limits[j] and
// rebuilds the points.
void constrainShape24(const int32_t* shapeModel62, const int32_t* limits, int32_t* points);

// The 128-pixel step. Always 0 (-4 for null arguments): a missing descriptor block skips the
// step, a missing search buffer leaves that point in place.
int32_t fitLevel128(LocatorFace* face, const LevelModel128* model, const uint8_t* patch, int32_t* points);
// The 320-pixel step, with the same rules.
int32_t fitLevel320(LocatorFace* face, const LevelModel320* model, const uint8_t* patch, int32_t* points);

// ---------------------------------------------------------------------------------------------
// One level of one face
// ---------------------------------------------------------------------------------------------

// The 96-pixel level with the coarse model, pass 0..2. 0; -3 when the point array or the patch
// cannot be had; the status of normaliseFacePatch when the face cannot be cut (-6, -3). On any
// failure the face's fitted points are unchanged.
int32_t coarsePass(const ImageDescriptor* image, LocatorFace* face, const LevelModel96* model, int32_t pass);
// Any level 1..4 (-6 for another level, nothing touched); only the given level's model is read.
int32_t refineOnPatch(const ImageDescriptor* image, LocatorFace* face, const LevelModel96* model,
                      const LevelModel128* model128, const LevelModel192* model192, const LevelModel320* model320,
                      int32_t level, int32_t pass);

// Yaw and pitch estimates from the pose coefficients over the points of a side x side level
// patch: round((bias + sum of weight x coordinate) / 65536), coordinates in whole pixels of the
// patch scaled to a 96-pixel side.
void estimatePose(const int32_t* points, int32_t side, int32_t* yaw, int32_t* pitch);

// ---------------------------------------------------------------------------------------------
// The process of all faces
// ---------------------------------------------------------------------------------------------

// The level runners process uses; tests substitute scripted ones.
struct LocatorLevelRunners {
    int32_t (*coarse)(const ImageDescriptor* image, LocatorFace* face, const LevelModel96* model, int32_t pass,
                      void* context);
    int32_t (*refine)(const ImageDescriptor* image, LocatorFace* face, const LandmarkLocator* locator,
                      int32_t level, void* context);
    void* context;
};

// Slot 5 of the operation table.
int32_t processLandmarks(LandmarkLocator* locator, const ImageDescriptor* image);
// The same with the given runners (null: the real levels).
int32_t processLandmarksWith(LandmarkLocator* locator, const ImageDescriptor* image,
                             const LocatorLevelRunners* runners);

}  // namespace vmrk
