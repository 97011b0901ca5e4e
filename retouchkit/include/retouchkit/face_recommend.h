// Face analysis (landmarks, face class, per-face features) and the recommended retouch
// settings built from it: engine slots 4 and 5 and core slot 5, with their compiled-in data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "retouchkit/engine.h"
#include "retouchkit/face_records.h"

namespace vmrk {

// Engine slot 4: landmarks, face class and the core's per-face analysis of every face.
int32_t engineAnalyseFaces(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE* faces, int32_t count);
// The entry the analysis hands to the core for a face; eyes that coincide or lie outside the
// image give zero eye boxes.
void analysisFaceEntry(const VMR_FACE* face, int32_t width, int32_t height, RetouchFaceEntry* entry);
// Copies the locator's fitted points of every face with usable eyes into its landmarks, scaled
// by t (1/1024). A face whose fit failed (101, 102) keeps its points and the read goes on; any
// other failure ends the read and is returned.
struct LandmarkLocator;
int32_t readFittedPoints(LandmarkLocator* locator, VMR_FACE* faces, int32_t count, int32_t width, int32_t height,
                         int32_t t);
// Engine slot 5: one recommended settings record per face.
int32_t engineRecommendSettings(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE* faces,
                                uint32_t count, FaceRetouchSettings* settings);
// Core slot 5: one recommended parameter block per entry.
int32_t coreRecommend(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                      int32_t count, RetouchParams* blocks);

// The recommended block every face starts from.
void defaultRecommendedBlock(RetouchParams* block);
// Copies a parameter block into the client's settings record (the reverse of the apply hand-over).
void settingsFromParams(const RetouchParams* block, FaceRetouchSettings* settings);

// Region fills on the formats with a separate 8-bit plane 0; other formats stay unchanged.
void fillLumaRegion(ImageDescriptor* image, const KitRect* region, uint8_t value);
// Luma 0 over the region of a grey image.
void blankImageRegion(ImageDescriptor* image, const KitRect* region);

// The skin texture level (50..150) of the face's middle; 0 with the level, -4 for a face box
// outside the image or an image without pixels, or a failing service's status.
int32_t skinTextureLevel(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entry,
                         int32_t* level);

// ---- compiled-in data ------------------------------------------------------------------------

// Eye enlargement over the eye openness ratio (index 0..1024, 1/1024 units): the class-1 curve
// at offset 0, the class-2 curve 1056 bytes further.
constexpr int32_t kEyeCurveSecondOffset = 1056;
extern const uint8_t eyeEnlargementCurves[kEyeCurveSecondOffset + 1025];

struct ForestNode {
    int32_t index;
    int32_t feature;  // 0..23
    int32_t threshold;
    int32_t left, right;  // node positions, -1 for none
    int32_t value;        // on leaves 0..4096
};
static_assert(offsetof(ForestNode, threshold) == 8);
static_assert(offsetof(ForestNode, value) == 20);
static_assert(sizeof(ForestNode) == 24);

struct ForestTree {
    int32_t nodeCount;
    const ForestNode* nodes;
};

constexpr int32_t kFaceShapeTrees = 20;
constexpr int32_t kFaceShapeFeatures = 24;
// The face-shape forest (20 trees). No training labels exist for it, so every leaf is 0 and
// the sum never raises the slimming level.
const ForestTree* faceShapeForest();
extern const int32_t faceShapeFeatureIndex[kFaceShapeFeatures];
// Sum of the leaves the features reach in each tree.
int32_t faceShapeScore(const ForestTree* trees, int32_t treeCount, const int32_t* features);
// Test seam: the forest the recommendation walks (null restores the shipped one).
void useFaceShapeForest(const ForestTree* trees, int32_t treeCount);

}  // namespace vmrk
