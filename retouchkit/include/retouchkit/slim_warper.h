// Face slimming: a control-grid warp that narrows the lower face. SlimWarper holds the grid
// of source positions, the spline weight tables and the list of shapes; the grid is deformed
// per face in the face's upright frame and rendered band by band, from a window of original rows
// per face, on four worker threads and the calling thread.
#pragma once

#include <cstddef>

#include "retouchkit/engine.h"
#include "retouchkit/face_records.h"
#include "retouchkit/images.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

struct WarpShapeSpec {
    int32_t shapeType;  // 1: directional (zone grows towards the move); any other: round
    int32_t centreX, centreY, radius;
    int32_t moveX, moveY, strength, angleParam;
};
static_assert(sizeof(WarpShapeSpec) == 32);

struct WarpShape {
    WarpShapeSpec spec;
    int32_t strengthPerRadius;  // strength * 256 / radius, 0 for radius 0
    int32_t radiusSquared;
    int32_t leftExtent, rightExtent, topExtent, bottomExtent;  // 1/256 px from the centre
    int32_t upperLeftProduct, upperRightProduct, lowerRightProduct, lowerLeftProduct;
    int32_t shapeId;
    int32_t reserved;
    WarpShape* next;
    WarpShape* previous;
};
static_assert(offsetof(WarpShape, strengthPerRadius) == 32);
static_assert(offsetof(WarpShape, shapeId) == 72);
static_assert(offsetof(WarpShape, next) == 80);
static_assert(sizeof(WarpShape) == 96);

struct SlimWarper;

struct SlimWarperOps {
    void (*release)(SlimWarper* warper);
    int32_t (*addShape)(SlimWarper* warper, const WarpShapeSpec* spec, int32_t* outId);
    int32_t (*updateShape)(SlimWarper* warper, int32_t id, const WarpShapeSpec* spec);
    int32_t (*removeShape)(SlimWarper* warper, int32_t id, WarpShapeSpec* outSpec);
    void (*clearShapes)(SlimWarper* warper);
    int32_t (*affectedRect)(const RetouchCore* core, SlimWarper* warper, int32_t width, int32_t height,
                            const KitRect* in, KitRect* out);
    int32_t (*warpFaces)(const RetouchCore* core, SlimWarper* warper, ImageDescriptor* target,
                         const ImageDescriptor* second);
};

struct SlimWarper {
    const SlimWarperOps* ops;
    RetouchAllocator* allocator;
    int32_t fineTableBits;
    int32_t gridImageWidth, gridImageHeight;
    int32_t gridColumns, gridRows;
    int32_t gridReady;
    int32_t preparedWidth, preparedHeight;
    int32_t* gridX;  // source x of each node, 1/256 px, row by row
    int32_t* gridY;
    int32_t cellScaleX, cellScaleY;  // 2^28 / grid step
    int32_t splineWeightA[256], splineWeightB[256], splineWeightC[256];
    int32_t* fineWeights[3];
    WarpShape* shapes;
    int32_t interpolationMode;
    int32_t nextShapeId;
    ImageWindow bandImage;  // not used by the renderer (each face keeps a window of its own); empty
    // Rows kept above and below each band: the largest any face's moves need (set with the grid).
    int32_t slimMargin;
    // 0: bands on worker threads; 1: every band on the calling thread.
    int32_t renderOnCaller;
};
static_assert(offsetof(SlimWarper, gridX) == 48);
static_assert(offsetof(SlimWarper, cellScaleX) == 64);
static_assert(offsetof(SlimWarper, splineWeightA) == 72);
static_assert(offsetof(SlimWarper, fineWeights) == 72 + 3 * 1024);
static_assert(offsetof(SlimWarper, bandImage) == 72 + 3 * 1024 + 40);
static_assert(sizeof(SlimWarper) == 72 + 3 * 1024 + 40 + 96 + 8);

const SlimWarperOps* slimWarperOps();

// Fills the three Catmull-Rom weight tables at t = i / 256.
void fillSplineWeights(int32_t* a, int32_t* b, int32_t* c);

// Object operations (also reachable through the table).
namespace slim {
void release(SlimWarper* warper);
int32_t addShape(SlimWarper* warper, const WarpShapeSpec* spec, int32_t* outId);
int32_t updateShape(SlimWarper* warper, int32_t id, const WarpShapeSpec* spec);
int32_t removeShape(SlimWarper* warper, int32_t id, WarpShapeSpec* outSpec);
void clearShapes(SlimWarper* warper);
int32_t affectedRect(const RetouchCore* core, SlimWarper* warper, int32_t width, int32_t height, const KitRect* in,
                     KitRect* out);
void updateShapeZones(SlimWarper* warper);
// 0, or -3 when a face's tables cannot be had (the grid then keeps the moves made so far and
// stays marked not ready).
int32_t prepareGrid(const RetouchCore* core, SlimWarper* warper, int32_t width, int32_t height);
int32_t warpFaces(const RetouchCore* core, SlimWarper* warper, ImageDescriptor* target,
                  const ImageDescriptor* second);
// Interpolated X and Y pairs of row y from column x; cursors at node k + 2 of rows r, r + 1.
void gridRowStart(const SlimWarper* warper, int32_t x, int32_t y, const int32_t** cursorTop,
                  const int32_t** cursorBottom, int32_t* xPair, int32_t* yPair);
}  // namespace slim

// The node moves of every face; *slimMargin becomes the largest margin a face needs. 0, or -3
// when a face's profile or curve cannot be had (the faces before it keep their moves).
int32_t deformSlimGrid(const RetouchCore* core, int32_t* gridX, int32_t* gridY, int32_t columns, int32_t rows,
                    int32_t* slimMargin);
// Weights (1/1024) of the two sides' moves: the narrower side keeps 1024, the wider is scaled
// down to the narrower one's width. Both widths at least 1.
void slimBalance(int32_t leftWidth, int32_t rightWidth, int32_t* balL, int32_t* balR);
// n entries of the horizontal profile (1/1024 px) for amplitude A; null without memory or n < 1.
int32_t* buildSlimProfile(RetouchAllocator* allocator, int32_t n, int32_t amplitude);

// Grid size for the faces: l nodes along the longer side, about 40 per smallest face, 20..kMaxSlimGridNodes.
constexpr int32_t kMaxSlimGridNodes = 600;
int32_t slimGridNodes(const RetouchCore* core);
void slimGridSize(int32_t width, int32_t height, int32_t nodes, int32_t* columns, int32_t* rows);

// Row splits of one band: the three boundaries of four equal tasks (4:2:0 planar: lowered to
// even) and chunks of 75 rows (starts and ends as pairs in out, count returned).
void slimTaskSplit(uint32_t format, int32_t first, int32_t rows, int32_t* bounds3);
int32_t slimPoolChunks(int32_t first, int32_t rows, int32_t* pairs, int32_t maxChunks);
// The bytes a band and its margins may take (4 MiB); test seam: setSlimBandBudget(0) restores it.
uint32_t slimBandBudget();
void setSlimBandBudget(uint32_t bytes);

// The argument of one rendering task. Rows and columns are target pixels.
struct WarpTask {
    int32_t result;  // -1 once the worker running it was killed
    int32_t taskIndex;
    int32_t firstRow, endRow;
    const SlimWarper* warper;
    const ImageWindow* band;
    ImageDescriptor* target;
    int32_t firstColumn, endColumn;
    int32_t chunkIndex;
    int32_t reserved;
};
static_assert(sizeof(WarpTask) == 56);

void warpTaskI420(void* task);
void warpTaskNV12(void* task);
void warpTaskI422(void* task);
void warpTaskYUYV(void* task);
void warpTaskUYVY(void* task);
void warpLumaRow(const SlimWarper* warper, const ImageWindow* band, int32_t y, int32_t firstColumn,
                 int32_t endColumn, uint8_t* outRow);
// Test seam: false keeps the renderer on the loops every x86-64 processor runs, even where AVX2
// is there (they must give the same bytes).
void allowSlimAvx2(bool allowed);

// The stage: 0 warped; 97 nothing to do or the warp failed; -1 no memory for the warper.
int32_t createSlimWarper(RetouchCore* core);
// The same with the warper's render mode chosen by the caller (1: calling thread only).
int32_t createSlimWarperWithMode(RetouchCore* core, int32_t renderOnCaller);

}  // namespace vmrk
