// Level-1 refinement and constraints: a regression or window search per point, the mouth and
// contour sub-models, the 37-point model with optional coefficient limits, and the sparse
// regressor sets of the eye-given path.
#include <cstring>

#include "locator/level_fits.h"

namespace vmrk {

// Moves 37 points one by one and then pulls them back onto shape models. refineLevel96Points gives
// each point one regression step or one window search, and the constrain functions project a group
// or the whole shape onto a few components and rebuild it from them. applySparseRegressors is a
// separate additive step that reads a listed choice of descriptor values. The two size tables
// share their index with the sets in runSparsePath, and each feature count is 72 per target, as in
// 20 * 72 = 1440.
const int32_t kSparseTargets[4] = {20, 13, 17, 8};
const int32_t kSparseFeatures[4] = {1440, 936, 1224, 576};

namespace {

constexpr int32_t kMaxMove96 = 5120;  // five pixels
// Three pixels at 1024 units each.
constexpr int32_t kLimitedHalfRange = 3072;

inline int32_t clampMove(int32_t v, int32_t limit) {
    return v > limit ? limit : (v < -limit ? -limit : v);
}

// Projects the N points from first on onto K components of their model and rebuilds them.
void constrainGroup(RetouchAllocator* allocator, const int32_t* model, int32_t* points37, int32_t first, int32_t N,
                    int32_t K) {
    // Eight bytes hold one x, y pair. If the allocation fails, the group simply stays
    // unconstrained.
    int32_t* work = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(N) * 8u));
    if (!work) return;
    std::memcpy(work, points37 + 2 * first, size_t(N) * 8);
    // Room for six coefficients, so K must not exceed 6; the callers pass 4 and 6.
    int32_t c[6];
    projectShape(work, model, N, K, c);
    reconstructShape(work, c, model, N, K);
    std::memcpy(points37 + 2 * first, work, size_t(N) * 8);
    kitFree(allocator, work);
}

}  // namespace

void refineLevel96Points(RetouchAllocator* allocator, const uint8_t* patch, const LevelModel96* model,
                         int32_t* points37, const uint16_t* appearance, int32_t limitWindow) {
    // j counts regressed points and k searched ones, because each table holds entries for its own
    // kind only. With the flags 1, 0, 1 the third point uses regressor 1 and the second uses
    // search entry 0.
    int32_t j = 0, k = 0;
    for (int32_t i = 0; i < kLevel1Points; ++i) {
        int32_t* p = points37 + 2 * i;
        if (model->regressed[i]) {
            const int32_t* w = model->pointRegressors + int64_t(j) * 144;
            const uint16_t* d = appearance + i * kDescriptorValues;
            // The first 72 weights give the x step and the next 72 the y step. A response of 6000
            // is cut to 5120 and then subtracted.
            const int32_t dx = clampMove(descriptorResponse(d, w), kMaxMove96);
            const int32_t dy = clampMove(descriptorResponse(d, w + 72), kMaxMove96);
            p[0] = wrapSub(p[0], dx);
            p[1] = wrapSub(p[1], dy);
            ++j;
        } else {
            int32_t wx = model->searchWindows[2 * k];
            const int32_t wy = model->searchWindows[2 * k + 1];
            // Only the horizontal range is capped; wy keeps its trained value.
            if (limitWindow && wx > kLimitedHalfRange) wx = kLimitedHalfRange;
            searchLandmarkByDescriptor(allocator, patch, p, model->searchWeights + int64_t(k) * 72,
                                       packSearchWindow(wx, wy), model->descriptorKind[i]);
            ++k;
        }
    }
}

// Covers points 18 to 27.
void constrainMouthPoints(RetouchAllocator* allocator, const LevelModel96* model, int32_t* points37) {
    constrainGroup(allocator, model->mouthModel, points37, 18, 10, 4);
}

// Covers points 28 to 36, the last of the 37.
void constrainContourPoints(RetouchAllocator* allocator, const LevelModel96* model, int32_t* points37) {
    constrainGroup(allocator, model->contourModel, points37, 28, 9, 6);
}

void constrainShape37(const LevelModel96* model, int32_t* points37, int32_t clampCoefficients) {
    int32_t c[9];
    projectShape(points37, model->shapeModel37, kLevel1Points, 9, c);
    if (clampCoefficients) {
        for (int32_t k = 0; k < 9; ++k) {
            // The limit is widened to 64 bits so that negating it cannot overflow.
            const int64_t l = model->shapeCoeffLimits[k];
            if (c[k] > l) c[k] = int32_t(l);
            if (c[k] < -l) c[k] = int32_t(-l);
        }
    }
    reconstructShape37(points37, c, model->shapeModel37, 9);
}

void applySparseRegressors(const SparseRegressorSet& set, int32_t T, int32_t F, int32_t shift,
                           const uint16_t* appearance, int32_t* points37) {
    constexpr int32_t kMaxTargets = 20;
    // The sums have room for 20 targets, and shifting a 32-bit value by less than 0 or more than
    // 31 is undefined.
    if (T <= 0 || T > kMaxTargets || shift < 0 || shift > 31) return;
    int32_t sx[kMaxTargets] = {}, sy[kMaxTargets] = {};
    // Feature-major: each indexed value is loaded once and meets a contiguous weight row.
    for (int32_t f = 0; f < F; ++f) {
        const uint32_t index = set.features[f];
        if (index >= uint32_t(kAppearanceValues)) continue;  // not a descriptor value
        const int32_t v = appearance[index];
        // Each feature owns 2 * T weights, x before y. With T = 8, feature 3 starts at 48 and its
        // y weights at 56. The offset comes from f, so a skipped feature does not displace later
        // rows.
        const int16_t* row = set.weights + int64_t(f) * 2 * T;
        for (int32_t t = 0; t < T; ++t) {
            sx[t] = wrapAdd(sx[t], wrapMul(row[t], v) >> shift);
            sy[t] = wrapAdd(sy[t], wrapMul(row[T + t], v) >> shift);
        }
    }
    for (int32_t t = 0; t < T; ++t) {
        const int32_t target = set.targets[t];
        if (target < 0 || target >= kLevel1Points) continue;
        // The sums carry two more fractional bits than the points. They are added here, whereas
        // the dense regressors subtract their response.
        points37[2 * target] = wrapAdd(points37[2 * target], sx[t] >> 2);
        points37[2 * target + 1] = wrapAdd(points37[2 * target + 1], sy[t] >> 2);
    }
}

}  // namespace vmrk
