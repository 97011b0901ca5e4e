// Linear shape and appearance models: reconstruction of point sets from coefficients,
// projection of point groups onto a model's components, and the appearance projection.
#include <cstring>

#include "locator/locator_math.h"

namespace vmrk {

// Points and appearance values are expressed as a mean plus weighted components, in fixed point.
// Row 0 of a model is the mean and the following rows are components; a shape row holds N x values
// and then N y values, whereas point arrays interleave x and y. Projection takes the dot product
// of the difference from the mean with a component, and reconstruction adds the weighted
// components back. Running both in turn, as the group functions do, replaces points by the nearest
// form the model can express.
void reconstructShape(int32_t* out, const int32_t* coefficients, const int32_t* model, int32_t N, int32_t K) {
    for (int32_t j = 0; j < N; ++j) {
        // Mean and products share one scale: the two shifts by 4 below drop 8 bits, matched by the
        // factor 256 here. A mean of 65536 gives 16777216 >> 14 = 1024.
        int64_t sx = int64_t(model[j]) * 256, sy = int64_t(model[N + j]) * 256;
        for (int32_t k = 0; k < K; ++k) {
            const int32_t* row = model + (1 + k) * 2 * N;
            const int32_t c = coefficients[k] >> 4;
            sx += wrapMul(c, row[j] >> 4);
            sy += wrapMul(c, row[N + j] >> 4);
        }
        out[2 * j] = int32_t(nearestShift(sx, 14));
        out[2 * j + 1] = int32_t(nearestShift(sy, 14));
    }
}

void reconstructShape12(int32_t* out, const int32_t* coefficients, const int32_t* model, int32_t K) {
    reconstructShape(out, coefficients, model, 12, K);
}
void reconstructShape37(int32_t* out, const int32_t* coefficients, const int32_t* model, int32_t K) {
    reconstructShape(out, coefficients, model, 37, K);
}
void reconstructShape62(int32_t* out, const int32_t* coefficients, const int32_t* model, int32_t K) {
    reconstructShape(out, coefficients, model, 62, K);
}

// Inverse of reconstructShape for components scaled to 65536. A difference of 16 against a row
// value of 65536 gives (16 * 65536) >> 10 = 1024; rebuilding gives (64 * 4096) >> 14 = 16.
void projectShape(const int32_t* points, const int32_t* model, int32_t N, int32_t K, int32_t* coefficients) {
    for (int32_t k = 0; k < K; ++k) {
        const int32_t* row = model + (1 + k) * 2 * N;
        int64_t s = 0;
        for (int32_t j = 0; j < N; ++j) {
            s += wrapMul(wrapSub(points[2 * j], model[j] >> 6), row[j]);
            s += wrapMul(wrapSub(points[2 * j + 1], model[N + j] >> 6), row[N + j]);
        }
        coefficients[k] = int32_t(nearestShift(s, 10));
    }
}

namespace {

// Size of the coefficient array on the stack, so K is limited to it before projecting.
constexpr int32_t kMaxGroupComponents = 18;

// Projects the 12 points from first on onto the first K components and rebuilds them.
void constrainGroup12(RetouchAllocator* allocator, const int32_t* model12, int32_t* shape, int32_t first,
                      int32_t K) {
    // With K = 0 the group is replaced by the model's mean points.
    if (K < 0) K = 0;
    if (K > kMaxGroupComponents) K = kMaxGroupComponents;
    // 96 bytes are 12 points of two 32-bit values. On refusal the shape stays as it was.
    int32_t* work = static_cast<int32_t*>(kitAlloc(allocator, 96));
    if (!work) return;
    std::memcpy(work, shape + 2 * first, 96);
    int32_t c[kMaxGroupComponents];
    projectShape(work, model12, 12, K, c);
    reconstructShape12(work, c, model12, K);
    std::memcpy(shape + 2 * first, work, 96);
    kitFree(allocator, work);
}

}  // namespace

void constrainPoints12To23(RetouchAllocator* allocator, const int32_t* model12, int32_t* shape, int32_t K) {
    constrainGroup12(allocator, model12, shape, 12, K);
}

void constrainPoints32To43(RetouchAllocator* allocator, const int32_t* model12, int32_t* shape, int32_t K) {
    constrainGroup12(allocator, model12, shape, 32, K);
}

// The vector must have room for twice kAppearanceValues: the first half is read and the rebuilt
// values go into the second. A refused allocation leaves the second half unwritten.
void projectAppearanceVector(RetouchAllocator* allocator, uint16_t* vector, const int32_t* model) {
    int32_t* c = static_cast<int32_t*>(kitAlloc(allocator, 48));
    if (!c) return;
    for (int32_t k = 0; k < 6; ++k) {
        const int32_t* row = model + (1 + k) * kAppearanceValues;
        int64_t s = 0;
        for (int32_t i = 0; i < kAppearanceValues; ++i)
            s += int64_t(row[i]) * (int64_t(vector[i]) - (model[i] >> 16));
        // Means and components carry 16 fraction bits. A difference of 10 against a component
        // value of 65536 gives a coefficient of 10, which the loop below turns back into 10.
        c[k] = int32_t(nearestShift(s, 16));
    }
    for (int32_t i = 0; i < kAppearanceValues; ++i) {
        int64_t r = 0;
        for (int32_t k = 0; k < 6; ++k) r += int64_t(model[(1 + k) * kAppearanceValues + i]) * c[k];
        vector[kAppearanceValues + i] = uint16_t((model[i] >> 16) + int32_t(nearestShift(r, 16)));
    }
    kitFree(allocator, c);
}

}  // namespace vmrk
