// Integer and fixed-point primitives and the compiled-in tables the kit's geometry shares.
// No floating point: every routine is integer and table arithmetic.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// floor(16 x sqrt(i)).
extern const uint8_t sqrtSeedTable[256];
// Cosine and sine of 5k degrees x 65536 for k = 0..72; entries 73-79 are 0. The values are
// exactly the kit's own (some negative entries sit one unit nearer zero than rounding gives).
extern const int32_t cosStepTable[80];
extern const int32_t sinStepTable[80];
// round(65536 x sin k degrees) for k = 0..90; entry 91 is 0.
extern const int32_t sinDegreeTable[92];

// v / 1024 rounded to nearest, halves away from zero. The -1 for negative values is taken in
// 64 bits, so the most negative value does not wrap round to a positive result.
inline int32_t roundShift10(int32_t v) {
    return int32_t((((int64_t(v) - (v < 0 ? 1 : 0)) >> 9) + 1) >> 1);
}
// v / 65536 rounded to nearest, halves away from zero.
inline int32_t roundShift16(int32_t v) {
    return int32_t((((int64_t(v) - (v < 0 ? 1 : 0)) >> 15) + 1) >> 1);
}
inline int64_t roundShift16(int64_t v) {
    const int64_t t = static_cast<int64_t>(static_cast<uint64_t>(v) + (v < 0 ? UINT64_MAX : 0));
    return ((t >> 15) + 1) >> 1;
}

// floor(sqrt(x)) for every 32-bit x.
uint32_t tableIntegerSqrt(uint32_t x);
// Index of the highest set bit, -1 for 0.
int32_t highestSetBit(uint32_t x);

// Rotates point about centre by the 5-degree step nearest to -angle (degrees).
void rotatePointAbout(const KitPoint* point, const KitPoint* centre, KitPoint* out, int32_t angle);
// Whole degree 0..90 whose sine (1/65536 units) is nearest to v; ties go to the higher degree.
int32_t nearestAngleIndex(int32_t v);
// Direction (degrees, -180..180, from the +x axis towards +y) and distance from the centre of
// a to the centre of b; the fallback angle and distance 0 for an empty box or equal centres.
void eyeBoxAngleDistance(const KitRect* a, const KitRect* b, int32_t fallback, int32_t* angle,
                         int32_t* distance);
// Carries src over to the reference box already set in dst (refWidth, refHeight, anchor).
void rescaleRegionRecord(const AnchoredQuad* src, AnchoredQuad* dst);
// Copies an entry to another image scale (factors in 1/1024 units).
void scaleFaceEntry(const RetouchFaceEntry* src, RetouchFaceEntry* dst, int32_t fx, int32_t fy);
// 1 when main lies in a width x height image and a and b (unless empty) lie in it and touch main.
int32_t checkRegionsInImage(const KitRect* main, const KitRect* a, const KitRect* b, int32_t width,
                            int32_t height);
// 1 when the descriptor carries pixel data.
int32_t imageHasPlanes(const ImageDescriptor* image);

// Second derivatives (16.16) of the cubic spline through knots 1..n of xs, ys (1-based arrays),
// natural at the first knot, zero slope at the last. 0, -3 without scratch memory, -4 for
// fewer than two knots or knots that are not strictly increasing.
int32_t prepareCubicSpline(RetouchAllocator* allocator, const int64_t* xs, const int64_t* ys, int32_t n,
                           int64_t* y2);
// Spline value at x in the units of ys; out is left alone for a zero-length interval.
void evalCubicSpline(const int64_t* xs, const int64_t* ys, const int64_t* y2, int32_t n, int64_t x,
                     int64_t* out);

}  // namespace vmrk
