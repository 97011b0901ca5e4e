// Walk plans: a cascade laid out for one window geometry.
//
// Every weak classifier of a cascade reads the sum integral at places that depend only on the
// evaluator table (the symmetry), the window scale, the model size and the integral's row
// length, never on where the window is. A plan holds those reads as offsets from the window
// origin, worked out once per geometry (lazily, classifier by classifier, as walks get that
// far), so a window's walk is a run of loads, adds and table lookups. The outputs, the order
// of the classifiers and the early rejection are those of runCascade exactly.
#pragma once

#include <array>

#include "cascade_model.h"

VM_FD_NAMESPACE_BEGIN

struct PlannedFeature {
    int32_t threshold;
    uint8_t block;  // 1: block pattern (outputs by code), 0: rectangle feature (outputs by bin)
    uint8_t count;  // rectangle: weighted corner reads in offset and weight
    uint8_t shift;  // rectangle: right shift of the contrast-scaled sum, already & 31
    int8_t bit[9];  // block: code bit of each window block in row-major order, -1 left out
    const int16_t* outputs;
    // Block: the 4 x 4 corners of the 3 x 3 block grid, row-major. Rectangle: the corners.
    int32_t offset[16];
    int8_t weight[16];
};

inline int32_t plannedWrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The classifier's output for the window at origin: what its evaluator returns.
inline int plannedOutput(const PlannedFeature& f, const uint32_t* origin, int32_t contrast, int32_t area) {
    if (f.block) {
        uint32_t c[16];
        for (int k = 0; k < 16; ++k) c[k] = origin[f.offset[k]];
        uint32_t sum[9];
        uint32_t total = 0;
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                const uint32_t v =
                    c[(j + 1) * 4 + i + 1] - c[j * 4 + i + 1] - c[(j + 1) * 4 + i] + c[j * 4 + i];
                sum[j * 3 + i] = v;
                if (f.bit[j * 3 + i] >= 0) total += v;
            }
        unsigned code = 0;
        for (int k = 0; k < 9; ++k) {
            if (f.bit[k] < 0) continue;
            if (static_cast<int32_t>(total - 8u * sum[k]) < 0) code |= 1u << f.bit[k];
        }
        return f.outputs[code];
    }
    uint32_t sum = 0;
    for (int i = 0; i < f.count; ++i)
        sum += static_cast<uint32_t>(static_cast<int32_t>(f.weight[i])) * origin[f.offset[i]];
    int32_t v = plannedWrapMul(plannedWrapMul(static_cast<int32_t>(sum), contrast) >> f.shift, area);
    if (v < -1048576) v = -1048576;
    if (v > 1048575) v = 1048575;
    return f.outputs[(v + 1048576) >> 15];
}

// Lays one classifier out for table t, model size P, scale s (block size b = s >> 10) and an
// integral row length; t indexes kEvaluatorTables.
using FeaturePlanner = void (*)(const WeakClassifier& head, int32_t P, int32_t s, int32_t rowLength,
                                PlannedFeature& out);
extern const std::array<FeaturePlanner, kFeatureKindCount> kFeaturePlanners[kSymmetryCount];

constexpr uint32_t kMaxPlannedClassifiers = 160;

struct WalkPlan {
    // Key.
    const CascadeModel* cascade;
    const EvaluatorTable* table;
    int32_t scale;
    int32_t modelSize;
    int32_t rowLength;
    // Planning cursor: classifiers [0, ready) are laid out; the next one is record
    // `nextInStage` of stage `nextStage`.
    uint32_t ready;
    uint32_t total;
    uint32_t nextStage;
    uint32_t nextInStage;
    uint32_t lastUse;
    PlannedFeature features[kMaxPlannedClassifiers];
};

// A small four-way set-associative store of plans, owned by one scanner.
struct WalkPlanCache {
    static constexpr uint32_t kSets = 16;
    static constexpr uint32_t kWays = 4;
    uint32_t clock;
    WalkPlan plans[kSets * kWays];
};

// Forgets every plan (the cache memory stays).
void clearWalkPlans(WalkPlanCache& cache);

// The plan for this geometry, made (empty) when missing; null when the cascade or the table
// cannot be planned (the caller then walks with runCascade).
WalkPlan* findWalkPlan(WalkPlanCache& cache, const CascadeModel& cascade, const EvaluatorTable* table,
                       int32_t scale, int32_t modelSize, int32_t rowLength);

// Walks the window at origin exactly as runCascade walks the context that testWindow fills:
// -1 when rejected, else the score.
int runPlannedCascade(WalkPlan& plan, const uint32_t* origin, int32_t contrastFactor, int32_t areaFactor,
                      int32_t tolerance, int32_t roll);

VM_FD_NAMESPACE_END
