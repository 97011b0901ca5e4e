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
#include "feature_layouts.h"

VM_FD_NAMESPACE_BEGIN

// One classifier in one cache line. Rectangle features keep their weighted corner reads (at
// most nine: a centre-surround feature has sixteen and is not planned); block patterns keep
// the upper-left corner of their 4 x 4 corner grid and its column and row steps.
struct alignas(64) PlannedFeature {
    int32_t threshold;
    uint8_t block;  // 1: block pattern (outputs by code), 0: rectangle feature (outputs by bin)
    uint8_t count;  // rectangle: corner reads in offset and weight
    uint8_t shift;  // rectangle: right shift of the contrast-scaled sum, already & 31
    uint8_t kind;   // rectangle: the kind whose identity layout the reads follow (table 0's corner order)
    const int16_t* outputs;
    // Rectangle: corner offsets from the window origin. Block: first corner, block size b,
    // b rows of the integral.
    int32_t offset[9];
    // Rectangle: corner weights. Block: code bit of each window block (row-major), -1 left out.
    int8_t weight[11];
    // Rectangle: the weights are sign x those of the identity layout of kind.
    int8_t sign;
};
static_assert(sizeof(PlannedFeature) == 64, "one cache line per planned classifier");
constexpr int kMaxPlannedCorners = 9;

// Weighted corner sum of a rectangle feature in the identity layout of kind K, corners in the
// order the planner lays them out.
template <int K>
struct IdentityLayout {
    static constexpr feature_layouts::CornerPlan plan = feature_layouts::rectCorners(0, K);
};

template <int K>
__attribute__((always_inline)) inline uint32_t identityLayoutSum(const int32_t* o, const uint32_t* origin) {
    constexpr const feature_layouts::CornerPlan& p = IdentityLayout<K>::plan;
    static_assert(p.count <= kMaxPlannedCorners, "planned corners");
    uint32_t sum = 0;
#pragma GCC unroll 16
    for (int i = 0; i < p.count; ++i) sum += static_cast<uint32_t>(p.weight[i]) * origin[o[i]];
    return sum;
}

inline int32_t plannedWrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A block pattern's output for the window at origin.
__attribute__((always_inline)) inline int plannedBlockOutput(const PlannedFeature& f,
                                                             const uint32_t* origin) {
    const int32_t* o = f.offset;
    const uint32_t* r0 = origin + o[0];
    const int32_t b = o[1], step = o[2];
    const uint32_t* r1 = r0 + step;
    const uint32_t* r2 = r1 + step;
    const uint32_t* r3 = r2 + step;
    const uint32_t c[4][4] = {{r0[0], r0[b], r0[2 * b], r0[3 * b]},
                              {r1[0], r1[b], r1[2 * b], r1[3 * b]},
                              {r2[0], r2[b], r2[2 * b], r2[3 * b]},
                              {r3[0], r3[b], r3[2 * b], r3[3 * b]}};
    uint32_t sum[9];
    uint32_t total = 0;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const uint32_t v = c[j + 1][i + 1] - c[j][i + 1] - c[j + 1][i] + c[j][i];
            sum[j * 3 + i] = v;
            if (f.weight[j * 3 + i] >= 0) total += v;
        }
    unsigned code = 0;
    for (int k = 0; k < 9; ++k) {
        const int bit = f.weight[k];
        if (bit < 0) continue;
        if (static_cast<int32_t>(total - 8u * sum[k]) < 0) code |= 1u << bit;
    }
    return f.outputs[code];
}

// A rectangle feature's weighted corner sum for the window at origin, signed as its evaluator's.
__attribute__((always_inline)) inline uint32_t plannedRectSum(const PlannedFeature& f,
                                                              const uint32_t* origin) {
    const int32_t* o = f.offset;
    uint32_t sum;
    switch (f.kind) {  // the weights as constants of the kind's own layout
        case kHorizontalPair:
            sum = identityLayoutSum<kHorizontalPair>(o, origin);
            break;
        case kVerticalPair:
            sum = identityLayoutSum<kVerticalPair>(o, origin);
            break;
        case kHorizontalTriple:
            sum = identityLayoutSum<kHorizontalTriple>(o, origin);
            break;
        case kVerticalTriple:
            sum = identityLayoutSum<kVerticalTriple>(o, origin);
            break;
        case kCheckerboard:
            sum = identityLayoutSum<kCheckerboard>(o, origin);
            break;
        case kHorizontalWideTriple:
            sum = identityLayoutSum<kHorizontalWideTriple>(o, origin);
            break;
        case kVerticalWideTriple:
            sum = identityLayoutSum<kVerticalWideTriple>(o, origin);
            break;
        default:
            sum = 0;
            for (int i = 0; i < f.count; ++i)
                sum += static_cast<uint32_t>(static_cast<int32_t>(f.weight[i])) * origin[o[i]];
            break;
    }
    return f.sign < 0 ? 0u - sum : sum;
}

// The classifier's output for the window at origin: what its evaluator returns.
__attribute__((always_inline)) inline int plannedOutput(const PlannedFeature& f, const uint32_t* origin,
                                                        int32_t contrast, int32_t area) {
    if (f.block) return plannedBlockOutput(f, origin);
    const uint32_t sum = plannedRectSum(f, origin);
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
    int32_t tableIndex;  // of table in kEvaluatorTables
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
    static constexpr uint32_t kRefused = 4;
    uint32_t clock;
    uint32_t refusedNext;
    const CascadeModel* refused[kRefused];  // cascades that cannot be planned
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

// Lays classifiers out until at least `need` of them are ready.
void planWalkUpTo(WalkPlan& plan, uint32_t need);

// Where a walk stands before classifier `next`: the running sum, the tolerated failures left
// and the threshold of the classifier before (tolerant walks step the sum by it).
struct WalkState {
    uint32_t next;
    int32_t sum;
    uint32_t allowance;
    int32_t previousThreshold;
};

// The tolerated failures a tolerant walk starts with, and its mandatory prefix.
uint32_t walkAllowance(const WalkPlan& plan, int32_t tolerance, int32_t roll);
uint32_t walkMandatory(const WalkPlan& plan);

// Finishes a walk of runPlannedCascade from the given state: the same result as walking the
// window from the start.
int finishPlannedCascade(WalkPlan& plan, const uint32_t* origin, int32_t contrastFactor, int32_t areaFactor,
                         int32_t tolerance, WalkState state);

// The sum integral split by column into `step` planes for a row of windows `step` columns
// apart: plane r holds columns r, r + step, r + 2 step, ... of every row, so the same corner of
// neighbouring windows lies side by side.
struct LanePlanes {
    uint32_t* data;      // plane r starts at data + r * planeSize
    int32_t step;        // column step of the windows
    int32_t stride;      // entries per plane row
    int32_t planeSize;   // entries per plane
    int32_t firstRow;    // integral row of plane row 0
    int32_t rows;
    int32_t rowLength;   // of the integral
    int32_t columnBase;  // integral column of window position 0's origin (x - 1)
};

// Where integral column columnBase + dx of plane row dy (from firstRow) lies in the planes.
inline int32_t lanePlaneOffset(const LanePlanes& planes, int32_t dx, int32_t dy) {
    const int32_t column = planes.columnBase + dx;
    return (column % planes.step) * planes.planeSize + dy * planes.stride + column / planes.step;
}
// Entries per plane row at this step: the row's columns of one phase, then a lane group's slack
// (the last windows of a row read past it).
int32_t lanePlaneStride(int32_t rowLength, int32_t step);
// Entries the planes of an integral of `rows` rows and `rowLength` columns take at this step.
uint64_t lanePlaneEntries(int32_t rows, int32_t rowLength, int32_t step);
// Fills the planes from rows [firstRow, firstRow + rows) of the sum integral.
void fillLanePlanes(LanePlanes& planes, const uint32_t* integral);

// Whether the planes hold integral rows [top, bottom] (none are held while firstRow is INT32_MIN).
inline bool lanePlanesHoldRows(const LanePlanes& planes, int32_t top, int32_t bottom) {
    return planes.firstRow != INT32_MIN && top >= planes.firstRow && bottom < planes.firstRow + planes.rows;
}
// Planes holding a band of rows: the first row of the band to split so that it holds integral
// rows [top, bottom] inside the built rows [builtFirst, builtEnd), or INT32_MIN when the band
// held (none when planes.firstRow is INT32_MIN) already does or no window there is walked.
int32_t laneBandStart(const LanePlanes& planes, int32_t top, int32_t bottom, int32_t builtFirst, int32_t builtEnd);

// A plan's corner reads as plane offsets (for the planes' step and column base), made as far
// as the plan is laid out.
struct LaneLayout {
    const CascadeModel* cascade;
    const EvaluatorTable* table;
    uint32_t ready;
    int32_t offset[kMaxPlannedClassifiers][kMaxPlannedCorners];
};

// Walks the windows at grid positions first .. first + lanes - 1 (lanes 8 or 16) of the row
// whose windows' origins lie on integral row originRow, those with their bit set in `members`,
// exactly as runPlannedCascade walks each of them (bases: integral offsets of the origins,
// contrasts: their contrast factors); writes out[l] for the members. Without planes, sixteen
// lanes on the AVX-512 path walk side by side with their corners gathered from the integral
// (at least four members; any windows of the row, first unused); otherwise, without planes or
// a layout, or without a side-by-side path of that width, the windows walk one by one, as do
// windows over kWideWindowScale (binned in 64 bits).
void runPlannedLanes(WalkPlan& plan, LaneLayout* layout, const LanePlanes& planes, int32_t originRow,
                     int32_t first, int lanes, unsigned members, const uint32_t* integral,
                     const int32_t* bases, const int32_t* contrasts, int32_t areaFactor, int32_t tolerance,
                     int32_t roll, int32_t* out);

// One side-by-side walk of up to sixteen windows from two blocks of sixteen grid positions of
// the row (positions first .. first + 15 and second .. second + 15): lane j walks the window of
// block position index[j] (0-15 the first block, 16-31 the second); bases, contrasts and out
// are by lane, as for runPlannedLanes. Walks side by side on path 2 with planes and a layout,
// else (and for windows over kWideWindowScale) window by window.
void runPlannedLanePair(WalkPlan& plan, LaneLayout* layout, const LanePlanes& planes, int32_t originRow,
                        int32_t first, int32_t second, const int32_t* index, unsigned members,
                        const uint32_t* integral, const int32_t* bases, const int32_t* contrasts,
                        int32_t areaFactor, int32_t tolerance, int32_t roll, int32_t* out);

// The roll and view refinement of the scan (refineWindow) for the windows at grid positions
// first .. first + lanes - 1 of the row whose origins lie on integral row originRow, read from
// the planes, which must hold that row and the window's side below it: rolls[l] and views[l]
// from the entry's roll and view. False, doing nothing, without planes or a side-by-side path.
bool refinePlannedLanes(const LanePlanes& planes, int32_t originRow, int32_t first, int32_t scale,
                        int32_t side, bool refineRolls, int32_t entryRoll, int32_t entryView, int32_t* rolls,
                        int32_t* views);

// What a window's contrast factor and its roll and view refinement read, taken from the
// scanner at one scale, so rows can be tested away from it.
struct WindowReads {
    const IntegralImage* sum;
    const IntegralImage* sqsum;
    int32_t scale;
    int32_t modelSize;
    int32_t varShift1;
    int32_t varShift2;
    int32_t contrastShift;
    int32_t rollRefine;
};
// The window's contrast factor, or -1 when it is too flat (FaceScanner::windowContrast).
int32_t contrastOfWindow(const WindowReads& reads, int32_t x, int32_t y);
// The roll and view refinement of FaceScanner::refineWindow, on the given roll and view.
void refineRollView(const WindowReads& reads, int32_t x, int32_t y, int32_t n, int32_t& roll, int32_t& view);

// Most windows a side-by-side walk takes; planes keep that many entries of slack per row.
constexpr int kMaxLanes = 16;

// Which walk the row scan uses: 0 window by window, 1 eight windows side by side (AVX2), 2
// sixteen windows side by side with the outputs looked up in registers (AVX-512 BW, DQ, VL).
// A path the processor lacks sets 0. Tests compare them; the default is the fastest available.
int plannedBatchPath();
void setPlannedBatchPath(int path);
// Windows per side-by-side walk on the current path: 16 on path 2, else 8.
int plannedLaneWidth();
// Most plane entries a scan splits at once (256 MB); a larger integral is split a band of rows at
// a time. Settable so small images can take the band route; 0 puts the default back.
uint64_t lanePlaneLimit();
void setLanePlaneLimit(uint64_t entries);
// Checking of the row walks: when on, every first test the scan takes from a row walk is made
// again window by window and compared (result, roll, view, bucket, contrast factor), and so is
// every roll and view the row refines side by side; the counts say how many were compared and
// how many differed. Off by default.
void setRowTestChecks(bool on);
bool rowTestChecks();
void countRowTestCheck(bool same);
uint64_t rowTestsChecked();
uint64_t rowTestMismatches();

VM_FD_NAMESPACE_END
