// Boosted-cascade model records and the feature evaluator tables.
//
// The model is constant data compiled into the library (see model_tables.inc, generated
// from facedetect/models/ by tools/facemodel). Weak classifiers keep a fixed byte layout,
// so a stage can be walked by its record size without knowing its kind mix.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cascade_namespace.h"

VM_FD_NAMESPACE_BEGIN

// Common head of both weak-classifier record forms.
struct WeakClassifier {
    int32_t threshold;  // floor the running sum must reach after this classifier
    uint8_t kind;       // FeatureKind, also the slot in the EvaluatorTable
    uint8_t x;          // anchor column, model pixels
    uint8_t y;          // anchor row, model pixels
    uint8_t w;          // rectangle unit width; zero in block records
};
static_assert(sizeof(WeakClassifier) == 8, "weak classifier head layout");

// Block kinds 0-8: 16-byte record, 256 outputs indexed by the 8-bit block code.
struct BlockClassifier {
    WeakClassifier head;
    const int16_t* outputs;
};
static_assert(sizeof(BlockClassifier) == 16, "block record layout");
static_assert(offsetof(BlockClassifier, outputs) == 8, "block record layout");

// Rectangle kinds 9-16: 24-byte record, 64 outputs indexed by the value bin.
struct RectClassifier {
    WeakClassifier head;
    uint8_t h;      // rectangle unit height, model pixels
    uint8_t shift;  // right shift of the contrast-scaled sum (used & 31)
    uint8_t zero[6];
    const int16_t* outputs;
};
static_assert(sizeof(RectClassifier) == 24, "rectangle record layout");
static_assert(offsetof(RectClassifier, h) == 8, "rectangle record layout");
static_assert(offsetof(RectClassifier, shift) == 9, "rectangle record layout");
static_assert(offsetof(RectClassifier, outputs) == 16, "rectangle record layout");

enum FeatureKind : uint8_t {
    kBlockKindFirst = 0,  // 0-8: 3 x 3 block pattern with block k left out
    kBlockKindLast = 8,
    kHorizontalPair = 9,
    kVerticalPair = 10,
    kHorizontalTriple = 11,
    kVerticalTriple = 12,
    kCheckerboard = 13,
    kCentreSurround = 14,
    kHorizontalWideTriple = 15,
    kVerticalWideTriple = 16,
    kFeatureKindCount = 17,
};

constexpr int kBlockRecordSize = 16;
constexpr int kRectRecordSize = 24;
constexpr int kBlockOutputCount = 256;
constexpr int kRectOutputCount = 64;
constexpr int kMaxModelOutput = 3462;

struct CascadeStage {
    const void* classifiers;  // first record of the stage
    uint32_t count;
    uint32_t recordSize;  // 24 rectangle kinds, 16 block kinds

    const WeakClassifier* at(uint32_t i) const {
        return reinterpret_cast<const WeakClassifier*>(static_cast<const unsigned char*>(classifiers) +
                                                       static_cast<size_t>(i) * recordSize);
    }
};

struct CascadeModel {
    const CascadeStage* stages;
    uint32_t stageCount;
    int32_t bias;             // equals the threshold of the last weak classifier
    int32_t scoreScale;       // 16.16 factor applied to (sum - bias)
    int32_t classifierTotal;  // tolerant mode derives its mandatory prefix from it
};

// Above this window scale (windows over 704 pixels at the 22-pixel model) the area factor
// 2^30 / scale^2 falls below one, where 32 bits hold it as 1, and a window's sums of squares
// and products outgrow 32 bits: such windows are measured in 64 bits with the area factor kept
// as a fraction (a feature's weighted corner sum stays a 32-bit value). Below it every
// measure is the 32-bit one.
constexpr int32_t kWideWindowScale = 32768;

struct WindowContext {
    const uint32_t* origin;  // sum-integral entry one pixel up and left of the window
    int32_t rowLength;       // entries per integral row
    int32_t scale;           // 1/1024 of the model; 1024 = one pixel per model pixel
    int32_t roll;            // degrees, as stored (may be negative)
    int32_t blockSize;       // scale >> 10
    int32_t blockRowStep;    // blockSize * rowLength
    int32_t modelSize;       // 14 or 22
    int32_t contrastFactor;
    int32_t areaFactor;  // max(1, 2^30 / scale^2)
    int32_t tolerance;   // tolerated classifier failures scale with it; <= 0 strict
    const struct EvaluatorTable* evaluators;
};

// The output bin of a rectangle feature's weighted sum in a window over kWideWindowScale: the
// contrast-scaled sum times 2^30 / scale^2, in 64 bits, clamped as in 32.
int wideWindowBin(int32_t weighted, int32_t contrast, int shift, int32_t scale);

using FeatureEvaluator = int (*)(const WindowContext&, const WeakClassifier&);

struct EvaluatorTable {
    FeatureEvaluator evaluate[kFeatureKindCount];
};

// The eight symmetries of the square, in table order.
enum Symmetry : int {
    kIdentity = 0,
    kQuarterTurnClockwise = 1,
    kQuarterTurnCounterClockwise = 2,
    kHalfTurn = 3,
    kMirrorLeftRight = 4,
    kTranspose = 5,
    kMirrorTopBottom = 6,
    kAntiTranspose = 7,
    kSymmetryCount = 8,
};

extern const EvaluatorTable kEvaluatorTables[kSymmetryCount];

// 72 entries: profile part 2 x bucket + (view < 0), frontal part 48 + bucket.
constexpr int kEvaluatorDirectorySize = 72;
constexpr int kFrontalDirectoryBase = 48;
extern const EvaluatorTable* const kEvaluatorDirectory[kEvaluatorDirectorySize];

constexpr int kBucketCount = 23;
// One per view: bucket x 4 + (model size 22 ? 2 : 0) + variant bit.
struct CascadeSet {
    const CascadeModel* entries[kBucketCount * 4];
};

// Everything the window tests select from; the compiled-in model is the default, tests may
// hand a scanner another one.
struct FaceModel {
    const CascadeSet* frontal;
    const CascadeSet* halfProfile;
    const CascadeSet* profile;
    const CascadeModel* eyeCascade;
};

extern const FaceModel kBuiltinFaceModel;

#if VM_FD_ENGINE_BUILD
// The engine library's two extra eye cascades (14-pixel window): the eye test's cascade 1
// and the second eye test's cascade. They are compiled in with the model and not replaceable.
extern const CascadeModel* const kEngineEyeCascades[2];
#endif

// Bucket of a roll angle in degrees: 0..22.
inline int rollBucket(int roll) {
    int d = roll < 0 ? roll + 360 : roll;
    return ((d + 15) >> 4) + (d > 239 ? 1 : 0);
}

inline const EvaluatorTable* selectEvaluators(int view, int bucket) {
    int index = view != 0 ? 2 * bucket + (view < 0 ? 1 : 0) : kFrontalDirectoryBase + bucket;
    return kEvaluatorDirectory[index];
}

inline const CascadeSet* selectCascadeSet(const FaceModel& model, int view) {
    if (view == 90 || view == -90) return model.profile;
    if (view == 45 || view == -45) return model.halfProfile;
    return model.frontal;
}

inline const CascadeModel* selectCascade(const FaceModel& model, int view, int bucket, int modelSize,
                                         int variant) {
    const CascadeSet* set = selectCascadeSet(model, view);
    if (!set) return nullptr;
    return set->entries[bucket * 4 + (modelSize == 22 ? 2 : 0) + (variant & 1)];
}

// Walks the cascade; -1 when the window is rejected, else the score.
int runCascade(const WindowContext& context, const CascadeModel& cascade);

VM_FD_NAMESPACE_END
