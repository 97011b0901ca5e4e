// The 128-pixel level: every regressed landmark moves once by its regressor, every searched one
// by a search over all whole-pixel offsets of its range; then the eye model, the 24-component
// shape model with its limits, the rectangle-feature polish and the eye and mouth models.
#include <cstring>

#include "locator/locator_process.h"

namespace vmrk {
namespace {

// Gives each landmark at most one step on a 128-pixel patch and then pulls the set back onto shape
// models. fitLevel128 takes all descriptors first, regressLevelPoints uses them for its points,
// and searchPointOnGrid cuts its own windows and leaves the choice among their costs to
// pickGridCell. The limited whole-shape fit comes before the classifier polish, and only the eye
// and mouth models follow it. Coordinates have 10 fractional bits, so 1024 is one pixel.
constexpr int32_t kSide128 = 128;
constexpr int32_t kComponents128 = 24;
// Doubles as an upper bound: a block sum or cell cost of 1000000 or more is never chosen.
constexpr int64_t kNoBlock = 1000000;
constexpr int32_t kMaxSearchRange = 65536;  // 64 pixels: far beyond any trained range

inline int32_t clampMove(int32_t v, int32_t limit) {
    return v > limit ? limit : (v < -limit ? -limit : v);
}

}  // namespace

// Finds the 3 by 3 block with the lowest sum, then the lowest non-zero cell in it, so a lone low
// cost in poor surroundings loses. Nine costs of 10 sum to 90 and beat a block with one 1 and
// eight 20s, which sums to 161. On false, col and row are left untouched.
bool pickGridCell(const int32_t* costs, int32_t cols, int32_t rows, int32_t* col, int32_t* row) {
    if (!costs || cols < 3 || rows < 3) return false;
    int64_t best = kNoBlock;
    int32_t bc = 0, br = 0;
    for (int32_t c = 0; c + 3 <= cols; ++c) {
        for (int32_t r = 0; r + 3 <= rows; ++r) {
            int64_t sum = 0;
            for (int32_t dr = 0; dr < 3; ++dr)
                for (int32_t dc = 0; dc < 3; ++dc) sum += costs[(r + dr) * cols + c + dc];
            // The strict comparison keeps the first of equal blocks, which is the leftmost and
            // then the topmost.
            if (sum < best) {
                best = sum;
                bc = c;
                br = r;
            }
        }
    }
    int64_t bestCell = kNoBlock;
    bool found = false;
    for (int32_t dc = 0; dc < 3; ++dc) {
        for (int32_t dr = 0; dr < 3; ++dr) {
            const int32_t v = costs[(br + dr) * cols + bc + dc];
            // A cost of exactly 0 means a window without structure, never a match.
            if (v != 0 && v < bestCell) {
                bestCell = v;
                *col = bc + dc;
                *row = br + dr;
                found = true;
            }
        }
    }
    return found;
}

void searchPointOnGrid(RetouchAllocator* allocator, const uint8_t* patch, int32_t side, int32_t* point,
                       const int32_t* weights, int32_t hx, int32_t hy, int32_t kind) {
    // A half range below 1024 would give fewer than the three cells per axis that pickGridCell
    // needs. The upper bound keeps the grid at 129 by 129 cells, so the size computed below cannot
    // overflow.
    if (hx < 1024 || hy < 1024 || hx > kMaxSearchRange || hy > kMaxSearchRange) return;
    // The grid spans twice the half range in steps of one pixel. A range of 1536 gives four
    // columns, at -1536, -512, 512 and 1536, so the starting position itself is only tried when
    // the range is a whole number of pixels.
    const int32_t cols = (hx >> 9) + 1, rows = (hy >> 9) + 1;
    int32_t* costs = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(cols * rows) * 4));
    // Each buffer is requested only if the one before it was obtained, so testing desc covers all
    // three.
    uint8_t* window = costs ? static_cast<uint8_t*>(kitAlloc(allocator, 144)) : nullptr;
    uint16_t* desc = window ? static_cast<uint16_t*>(kitAlloc(allocator, 144)) : nullptr;
    if (!desc) {
        kitFree(allocator, window);
        kitFree(allocator, costs);
        return;
    }
    // The start is kept and the point is written only after all costs are known, so every offset
    // counts from the same place.
    const int32_t x = point[0], y = point[1];
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t dy = -hy + r * 1024;
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t dx = -hx + c * 1024;
            cutLandmarkWindow(patch, side, side, side, wrapAdd(x, dx) >> 10, wrapAdd(y, dy) >> 10, window);
            if (kind)
                computeDescriptorEvenBins(window, desc);
            else
                computeDescriptorMixedBins(window, desc);
            costs[r * cols + c] = descriptorResponse(desc, weights);
        }
    }
    int32_t bc = 0, br = 0;
    if (pickGridCell(costs, cols, rows, &bc, &br)) {
        // Turns the cell back into an offset: with hx = 5120, column 7 means -5120 + 7168 = 2048,
        // two pixels to the right.
        point[0] = wrapAdd(x, -hx + bc * 1024);
        point[1] = wrapAdd(y, -hy + br * 1024);
    }
    kitFree(allocator, desc);
    kitFree(allocator, window);
    kitFree(allocator, costs);
}

void computeLevelDescriptors(const uint8_t* patch, int32_t side, const int32_t* points, const uint8_t* kinds,
                             uint16_t* desc) {
    uint8_t window[kWindowSide * kWindowSide];
    for (int32_t k = 0; k < kLocatorPoints; ++k) {
        cutLandmarkWindow(patch, side, side, side, points[2 * k] >> 10, points[2 * k + 1] >> 10, window);
        uint16_t* d = desc + k * kDescriptorValues;
        if (kinds[k])
            computeDescriptorEvenBins(window, d);
        else
            computeDescriptorMixedBins(window, d);
    }
}

// Subtracts a limited response from each regressed point. A null active list means that all
// regressed points take part.
void regressLevelPoints(const uint16_t* desc, const uint8_t* regressed, const uint8_t* active,
                        const int32_t* regressors, int32_t limit, int32_t* points) {
    int32_t r = 0;
    for (int32_t k = 0; k < kLocatorPoints; ++k) {
        // A point skipped here takes no regressor block, so the table holds blocks only for points
        // that pass both tests. With three regressed points of which the second is inactive, the
        // third reads block 1, at offset 144.
        if (!regressed[k] || (active && !active[k])) continue;
        const int32_t* w = regressors + int64_t(r) * 144;
        const uint16_t* d = desc + k * kDescriptorValues;
        const int32_t dx = clampMove(descriptorResponse(d, w), limit);
        const int32_t dy = clampMove(descriptorResponse(d, w + 72), limit);
        points[2 * k] = wrapSub(points[2 * k], dx);
        points[2 * k + 1] = wrapSub(points[2 * k + 1], dy);
        ++r;
    }
}

void constrainShape24(const int32_t* shapeModel62, const int32_t* limits, int32_t* points) {
    int32_t p[kComponents128];
    projectShape(points, shapeModel62, kLocatorPoints, kComponents128, p);
    for (int32_t j = 0; j < kComponents128; ++j) {
        // A negative limit counts as 0 and forces its coefficient to 0.
        const int32_t l = limits[j] < 0 ? 0 : limits[j];
        if (p[j] > l) p[j] = l;
        if (p[j] < -l) p[j] = -l;
    }
    reconstructShape62(points, p, shapeModel62, kComponents128);
}

int32_t fitLevel128(LocatorFace* face, const LevelModel128* model, const uint8_t* patch, int32_t* points) {
    if (!face || !face->allocator || !model || !patch || !points) return kKitBadArgument;
    RetouchAllocator* allocator = face->allocator;
    uint16_t* desc = static_cast<uint16_t*>(kitAlloc(allocator, kLocatorPoints * kDescriptorValues * 2));
    if (!desc) return kKitOk;  // the level is skipped; the points go back unchanged
    std::memset(desc, 0, kLocatorPoints * kDescriptorValues * 2);

    // All descriptors are taken before any point moves.
    computeLevelDescriptors(patch, kSide128, points, model->descriptorKind, desc);

    // Each point moves once from where the descriptors were taken, so regressions and searches
    // do not depend on each other's order.
    regressLevelPoints(desc, model->regressed, model->activeLandmarks, model->pointRegressors, kMaxMove128, points);
    // Counts searched points only and steps through searchWeights and searchWindows together.
    // activeLandmarks is read directly in this loop, so it must be set here although
    // regressLevelPoints accepts null.
    int32_t s = 0;
    for (int32_t k = 0; k < kLocatorPoints; ++k) {
        if (model->regressed[k]) continue;
        // A searched point uses up its entry whether or not it moves.
        if (model->activeLandmarks[k])
            searchPointOnGrid(allocator, patch, kSide128, points + 2 * k, model->searchWeights + int64_t(s) * 72,
                              model->searchWindows[2 * s], model->searchWindows[2 * s + 1], model->descriptorKind[k]);
        ++s;
    }

    constrainPoints12To23(allocator, model->eyeModel12, points, 10);
    constrainShape24(model->shapeModel62, model->modeLimits, points);
    refinePointsByClassifiersWith(allocator, model->rectClassifiers, patch, kSide128, kSide128, points, 1, 1);
    constrainPoints12To23(allocator, model->eyeModel12, points, 10);
    constrainPoints32To43(allocator, model->mouthModel12, points, 6);

    kitFree(allocator, desc);
    return kKitOk;
}

}  // namespace vmrk
