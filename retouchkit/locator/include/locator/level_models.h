// Level models of the landmark locator: one record per fitting level (96-, 128-, 192- and
// 320-pixel face patches) of pointers to the compiled-in tables and a few constants. The tables
// are read in place; their values come from the table pack (tools/locatortables).
//
// Scales: a shape model of N points and K components is (1 + K) rows of 2N int32 values, each
// row the N x values then the N y values; row 0 is the mean in 1/65536 pixel. Point flags are
// one byte per landmark (padded to 64). Point regressors are 144 int32 per regressed point
// (72 x weights, then 72 y weights); search weights 72 int32 per searched point; search windows
// (x, y) half-ranges in 1/1024 pixel. Patch mean shapes are 62 interleaved points in 1/65536
// pixel of the level's patch.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmrk {

// A sparse regressor set of the level-1 fit: T point targets, F features (indices into the
// 2664-value appearance vector), F rows of 2T int16 weights (x weights, then y weights).
struct SparseRegressorSet {
    const int32_t* targets;
    const uint32_t* features;
    const int16_t* weights;
};
static_assert(sizeof(SparseRegressorSet) == 24);

struct LevelModel96 {
    int32_t count;                  // 10
    int32_t modelEyeDistance;       // model units
    int32_t modelEyeMouthDistance;  // model units
    int32_t reserved;
    const int32_t* shapeCoeffLimits;  // 9
    const int32_t* paramStepLimits;   // 6
    const int32_t* placementShape;    // 3 rows of 62 interleaved points: mean, yaw, pitch
    const uint8_t* descriptorKind;    // 37: non-zero = even-bin descriptor
    const uint8_t* regressed;         // 37: non-zero = point regressor, zero = window search
    const int32_t* paramRegression;   // 6 rows of 2664
    const int32_t* shapeModel37;      // 37 points, room for 12 components (9 used)
    const int32_t* appearanceModel;   // 7 rows of 2664 (row 0 the mean in the upper 16 bits)
    const int32_t* pointRegressors;   // 28 entries
    const int32_t* searchWeights;     // 9 entries
    int32_t shapeOrigin[2];           // 1/1024 pixel
    const int32_t* patchMeanShape;    // 62 points
    int32_t patchMeanCentroid[2];
    const int32_t* searchWindows;  // 9 pairs
    const int32_t* mouthModel;     // 10 points (level-1 points 18-27), 4 components
    const int32_t* contourModel;   // 9 points (level-1 points 28-36), 6 components
    SparseRegressorSet sparse20, sparse13, sparse17, sparse8;
    const int32_t* sparseShifts;  // the per-set product shifts, in the order above
};
static_assert(offsetof(LevelModel96, shapeCoeffLimits) == 16);
static_assert(offsetof(LevelModel96, shapeOrigin) == 96);
static_assert(offsetof(LevelModel96, patchMeanShape) == 104);
static_assert(offsetof(LevelModel96, sparse20) == 144);
static_assert(sizeof(LevelModel96) == 248);

// Rectangle-classifier tables of one level-image width (128, 192 or 320): per entry of the
// eye-and-brow list (16) and the mouth list (12) four search extents, a bias and 35 weak
// classifiers of 20 bytes.
struct RectClassifierTables {
    const int32_t* eyeExtents;
    const int32_t* eyeBias;
    const uint8_t* eyeClassifiers;
    const int32_t* mouthExtents;
    const int32_t* mouthBias;
    const uint8_t* mouthClassifiers;
};
struct LevelModel128 {
    int32_t count;  // 10
    int32_t reserved;
    const int32_t* modeLimits;       // 24
    const int32_t* shapeModel62;     // 24 components
    const int32_t* leftEyeModel6;    // 6 components
    const int32_t* rightEyeModel6;   // 6 components
    const int32_t* eyeModel12;       // points 12-23, 10 components
    const int32_t* mouthModel12;     // points 32-43, 6 components
    const int32_t* pointRegressors;  // 50 entries
    const int32_t* searchWeights;    // 12 entries
    int32_t patchMeanCentroid[2];
    const int32_t* patchMeanShape;
    const uint8_t* descriptorKind;
    const uint8_t* regressed;
    const uint8_t* activeLandmarks;
    const int32_t* searchWindows;       // 12 pairs
    const int16_t* trackingRegressorA;  // 318192 values
    const int16_t* trackingRegressorB;
    const int32_t* trackingScore;  // 3384 weights and a bias
    // The rectangle classifiers of the 128-pixel image, carried like the level's other tables.
    const RectClassifierTables* rectClassifiers;
};
static_assert(offsetof(LevelModel128, patchMeanCentroid) == 72);
static_assert(sizeof(LevelModel128) == 152);

struct LevelModel192 {
    int32_t count;  // not set
    int32_t reserved;
    const int32_t* modeLimits;    // 36
    const int32_t* shapeModel62;  // 36 components
    const int32_t* leftEyeModel6;
    const int32_t* rightEyeModel6;
    const int32_t* eyeModel12;       // 16 components
    const int32_t* mouthModel12;     // 16 components
    const int32_t* noseModel8;       // points 24-31, 6 components
    const int32_t* pointRegressors;  // 50 entries
    const int32_t* searchWeights;    // 12 entries
    int32_t patchMeanCentroid[2];
    const int32_t* patchMeanShape;
    const uint8_t* descriptorKind;
    const uint8_t* regressed;
    const uint8_t* activeLandmarks;
    const int32_t* searchWindows;  // 12 pairs
    const RectClassifierTables* rectClassifiers;  // of the 192-pixel image
};
static_assert(offsetof(LevelModel192, patchMeanCentroid) == 80);
static_assert(sizeof(LevelModel192) == 136);

struct LevelModel320 {
    int32_t count;  // not set
    int32_t reserved;
    const int32_t* leftEyeModel6;  // 10 components
    const int32_t* rightEyeModel6;
    const int32_t* eyeModel12;       // 16 components
    const int32_t* mouthModel12;     // 16 components
    const int32_t* pointRegressors;  // 24 entries
    int32_t patchMeanCentroid[2];
    const int32_t* patchMeanShape;
    const uint8_t* descriptorKind;
    const uint8_t* regressed;
    const uint8_t* extraFlags;  // read by no operation
    const RectClassifierTables* rectClassifiers;  // of the 320-pixel image
};
static_assert(offsetof(LevelModel320, patchMeanCentroid) == 48);
static_assert(sizeof(LevelModel320) == 96);

// Fills a record with the compiled-in tables.
void fillLevelModel96(LevelModel96* model);
void fillLevelModel128(LevelModel128* model);
void fillLevelModel192(LevelModel192* model);
void fillLevelModel320(LevelModel320* model);

// The compiled-in tables of a width (128, 192 or 320); null for any other width.
const RectClassifierTables* rectClassifierTables(int32_t width);

// Coefficients of the pose estimates: 124 weights over the 62 fitted points (interleaved, in
// patch pixels) and a bias, for yaw and for pitch.
const int32_t* yawCoefficients();
const int32_t* pitchCoefficients();

// Face-slot class scorers of classes 1, 2 and 4 (index 0, 1, 2): entries of 12 bytes in the
// slot unit's feature layout at 32 and 16 pixels, and the offset each class's summed score has
// to exceed.
struct FaceClassTables {
    const uint8_t* entries32;
    int32_t count32;
    const uint8_t* entries16;
    int32_t count16;
    int32_t offset;
};
static_assert(offsetof(FaceClassTables, count32) == 8);
static_assert(offsetof(FaceClassTables, entries16) == 16);
static_assert(offsetof(FaceClassTables, offset) == 28);
static_assert(sizeof(FaceClassTables) == 32);
// Null for an index other than 0..2.
const FaceClassTables* faceClassTables(int32_t index);

// The 362-entry cosine table shared by every user of locator angles: entry k is
// floor(65536 x cos(k quarter degrees)) for k = 0..360, then one more 0.
extern const int32_t locatorCosineTable[362];

}  // namespace vmrk
