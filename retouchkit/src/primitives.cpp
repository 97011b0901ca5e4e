/*
 * Does geometry, angle lookup, record scaling, bounds checks and cubic splines in integer
 * arithmetic. Rotation and spline ratios carry 16 fraction bits, the scaling factors 10. The
 * eye-box measurement passes its squared distance to the table-seeded square root and turns a
 * second root into degrees by table search. Splines take two calls in order: preparation fills the
 * second derivatives that evaluation reads, and both number their points from 1.
 */
#include "retouchkit/primitives.h"

#include <algorithm>
#include <cstring>

namespace vmrk {
namespace {

inline int64_t shl64(int64_t v, int s) {
    return static_cast<int64_t>(static_cast<uint64_t>(v) << s);
}

// Clamp of the spline's second derivatives; the range is deliberately not symmetric.
inline int64_t splineClamp(int64_t v) {
    return v > 7209 ? 7209 : (v < -7208 ? -7208 : v);
}

inline int32_t clampRange(int32_t v, int32_t hi) {
    return v > hi ? (hi < 0 ? 0 : hi) : (v < 0 ? 0 : v);
}

// Region a lies in the image and touches or overlaps main on both axes.
bool regionFitsAndTouches(const KitRect& main, const KitRect& a, int32_t width, int32_t height) {
    if (a.x < 0 || a.y < 0 || a.width < 1 || a.height < 1) return false;
    if (int64_t(a.x) + a.width > width || int64_t(a.y) + a.height > height) return false;
    const int64_t left = main.x > a.x ? main.x : a.x;
    const int64_t right = std::min(int64_t(main.x) + main.width, int64_t(a.x) + a.width);
    const int64_t top = main.y > a.y ? main.y : a.y;
    const int64_t bottom = std::min(int64_t(main.y) + main.height, int64_t(a.y) + a.height);
    return left <= right && top <= bottom;
}

}  // namespace

// Above 255, x is shifted so that the table index lands in 64..255, and the seed gets no, one or
// two Newton steps as x grows. Entries are used as 16 times the root of their index: for x = 400
// the index is 100, an entry of 160 gives b = 21, and the last line lowers it to 20.
uint32_t tableIntegerSqrt(uint32_t x) {
    const uint8_t* T = sqrtSeedTable;
    if (x < 256) return T[x] >> 4;
    auto newton = [x](uint32_t a) { return (a + x / a + 1) >> 1; };
    uint32_t b;
    if (x < 1024) {
        b = (T[x >> 2] >> 3) + 1;
    } else if (x < 4096) {
        b = (T[x >> 4] >> 2) + 1;
    } else if (x < 16384) {
        b = (T[x >> 6] >> 1) + 1;
    } else if (x < 65536) {
        b = T[x >> 8] + 1u;
    } else if (x < (1u << 24)) {
        uint32_t a;
        if (x < (1u << 18))
            a = T[x >> 10] * 2u;
        else if (x < (1u << 20))
            a = T[x >> 12] * 4u;
        else if (x < (1u << 22))
            a = T[x >> 14] * 8u;
        else
            a = T[x >> 16] * 16u;
        b = newton(a);
    } else {
        uint32_t a;
        if (x < (1u << 26))
            a = newton(T[x >> 18] * 32u);
        else if (x < (1u << 28))
            a = newton(T[x >> 20] * 64u);
        else if (x < (1u << 30))
            a = newton(T[x >> 22] * 128u);
        else if (x <= 0xFFFE0000u)
            a = newton(T[x >> 24] * 256u);
        else
            return 0xFFFF;
        // Larger x has already returned 0xFFFF, whose square is 0xFFFE0001. Without that return b
        // could reach 65536 here and b * b would wrap to 0.
        b = newton(a);
    }
    return x < b * b ? b - 1 : b;
}

int32_t highestSetBit(uint32_t x) {
    return x == 0 ? -1 : 31 - __builtin_clz(x);
}

void rotatePointAbout(const KitPoint* point, const KitPoint* centre, KitPoint* out, int32_t angle) {
    // The remainder keeps the dividend's sign; angles beyond 362 degrees would index before the
    // table, so a negative remainder is brought into the turn first.
    int64_t r = (362 - int64_t(angle)) % 360;
    if (r < 0) r += 360;
    // The extra 2 in 362 rounds to the nearest 5-degree step: angles 8 to 12 leave 354 to 350 and
    // share entry 70.
    const int32_t idx = int32_t(r / 5);
    const int32_t C = cosStepTable[idx];
    const int32_t S = sinStepTable[idx];
    const int32_t dx = wrapSub(point->x, centre->x);
    const int32_t dy = wrapSub(point->y, centre->y);
    const int32_t x = wrapAdd(centre->x, roundShift16(wrapSub(wrapMul(C, dx), wrapMul(S, dy))));
    const int32_t y = wrapAdd(centre->y, roundShift16(wrapAdd(wrapMul(S, dx), wrapMul(C, dy))));
    // Both results are finished before either is stored, so out may be the same object as point or
    // centre.
    out->x = x;
    out->y = y;
}

int32_t nearestAngleIndex(int32_t v) {
    const int32_t* e = sinDegreeTable;
    int32_t lo = 0, hi = 91;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) >> 1;
        if (e[mid] > v)
            hi = mid - 1;
        else if (e[mid] == v)
            return mid;
        else
            lo = mid + 1;
    }
    // After a miss lo is hi + 1, so k is the last entry below v, or 0 when v is below the whole
    // table.
    const int32_t k = (lo + hi) / 2;
    auto dist = [v](int32_t entry) { return int64_t(entry) > v ? int64_t(entry) - v : int64_t(v) - entry; };
    if (k >= 1 && dist(e[k - 1]) < dist(e[k])) return k - 1;
    if (k > 89) return k + 1;
    return dist(e[k + 1]) <= dist(e[k]) ? k + 1 : k;
}

void eyeBoxAngleDistance(const KitRect* a, const KitRect* b, int32_t fallback, int32_t* angle,
                         int32_t* distance) {
    *angle = fallback;
    *distance = 0;
    if (a->width == 0 || b->width == 0) return;
    const int32_t dx = wrapSub(wrapAdd(a->x, a->width / 2), wrapAdd(b->x, b->width / 2));
    const int32_t dy = wrapSub(wrapAdd(a->y, a->height / 2), wrapAdd(b->y, b->height / 2));
    const uint32_t q = uint32_t(wrapAdd(wrapMul(dx, dx), wrapMul(dy, dy)));
    *distance = int32_t(tableIntegerSqrt(q));
    if (q == 0) {
        *angle = fallback;
        *distance = 0;
        return;
    }
    auto r = [q](int32_t c) {
        // s is a squared sine scaled by 65536, so its root has scale 256 and the last factor
        // restores 65536. For dx = -30 and dy = -40, q is 2500, s 41943, the root 204 and the
        // value looked up 52224, close to 0.8.
        const int64_t s = (int64_t(c) * c * 65536) / int64_t(q);
        return nearestAngleIndex(int32_t(tableIntegerSqrt(uint32_t(s)) * 256u));
    };
    // The signs of the offsets place the looked-up quarter turn: 0 to 90 first, then 90 to 180,
    // -180 to -90 and -90 to 0. An offset on an axis meets two tests, so their order decides its
    // angle.
    if (dx <= 0 && dy <= 0)
        *angle = r(dy);
    else if (dx >= 0 && dy <= 0)
        *angle = r(dx) + 90;
    else if (dx >= 0 && dy >= 0)
        *angle = r(dy) - 180;
    else
        *angle = r(dx) - 90;
}

// The anchor and reference size of dst are read, not written, so the caller must set them before
// the call.
void rescaleRegionRecord(const AnchoredQuad* src, AnchoredQuad* dst) {
    dst->valid = src->valid;
    dst->extra = src->extra;
    if (src->refWidth == 0 || src->refHeight == 0) {
        // No reference box to scale from: the record cannot be placed, so it is carried as
        // not valid with its shape collapsed onto the destination's anchor.
        dst->valid = 0;
        dst->sizeX = dst->sizeY = 0;
        for (KitPoint& c : dst->corners) c = {dst->anchorX, dst->anchorY};
        return;
    }
    // 1024 means unchanged size: a reference width going from 200 to 300 gives 1536, and a corner
    // 40 from the old anchor lands 60 from the new one.
    const int32_t fx = wrapMul(dst->refWidth, 1024) / src->refWidth;
    const int32_t fy = wrapMul(dst->refHeight, 1024) / src->refHeight;
    dst->sizeX = roundShift10(wrapMul(src->sizeX, fx));
    dst->sizeY = roundShift10(wrapMul(src->sizeY, fy));
    for (int i = 0; i < 4; ++i) {
        dst->corners[i].x =
            wrapAdd(dst->anchorX, roundShift10(wrapMul(wrapSub(src->corners[i].x, src->anchorX), fx)));
        dst->corners[i].y =
            wrapAdd(dst->anchorY, roundShift10(wrapMul(wrapSub(src->corners[i].y, src->anchorY), fy)));
    }
}

void scaleFaceEntry(const RetouchFaceEntry* src, RetouchFaceEntry* dst, int32_t fx, int32_t fy) {
    auto scaleRect = [fx, fy](const KitRect& s, KitRect& d) {
        d.x = roundShift10(wrapMul(s.x, fx));
        d.y = roundShift10(wrapMul(s.y, fy));
        d.width = roundShift10(wrapMul(s.width, fx));
        d.height = roundShift10(wrapMul(s.height, fy));
    };
    dst->size = kRetouchFaceEntrySize;
    dst->faceId = src->faceId;
    dst->rollAngle = src->rollAngle;
    dst->yawCode = src->yawCode;
    dst->eyesShown = src->eyesShown;
    dst->landmarks = src->landmarks;
    dst->landmarkCount = src->landmarkCount;
    dst->extraPoint.y = src->extraPoint.y;
    scaleRect(src->faceRect, dst->faceRect);
    scaleRect(src->eyeBox0, dst->eyeBox0);
    scaleRect(src->eyeBox1, dst->eyeBox1);
    scaleRect(src->thirdRect, dst->thirdRect);
}

// A side region with zero width or height counts as absent and passes.
int32_t checkRegionsInImage(const KitRect* main, const KitRect* a, const KitRect* b, int32_t width,
                            int32_t height) {
    if (!main || !a || !b) return 0;
    if (main->x != clampRange(main->x, width - 1) || main->y != clampRange(main->y, height - 1)) return 0;
    if (main->width != clampRange(main->width, wrapSub(width, main->x)) ||
        main->height != clampRange(main->height, wrapSub(height, main->y)))
        return 0;
    if (a->width != 0 && a->height != 0 && !regionFitsAndTouches(*main, *a, width, height)) return 0;
    if (b->width == 0 || b->height == 0) return 1;
    return regionFitsAndTouches(*main, *b, width, height) ? 1 : 0;
}

int32_t imageHasPlanes(const ImageDescriptor* image) {
    if (!image || image->format == 0 || image->width == 0 || image->height == 0) return 0;
    for (const ImagePlane& p : image->planes)
        if (p.data && p.stride != 0) return 1;
    return 0;
}

// The three arrays need n + 1 elements, as index 0 is unused. Elimination runs forward with its
// factors in y2 and right-hand sides in u, then back substitution turns y2 into the second
// derivatives.
int32_t prepareCubicSpline(RetouchAllocator* allocator, const int64_t* xs, const int64_t* ys, int32_t n,
                           int64_t* y2) {
    if (n < 2) return kKitBadArgument;
    for (int32_t i = 2; i <= n; ++i)
        if (xs[i] <= xs[i - 1]) return kKitBadArgument;  // every interval length is a divisor
    if (uint64_t(n) * sizeof(int64_t) > UINT32_MAX) return kKitNoMemory;
    auto* u = static_cast<int64_t*>(kitAlloc(allocator, uint32_t(n * sizeof(int64_t))));
    if (!u) return kKitNoMemory;
    y2[1] = 0;
    u[1] = 0;
    for (int32_t i = 2; i <= n - 1; ++i) {
        const int64_t sig = shl64(xs[i] - xs[i - 1], 16) / (xs[i + 1] - xs[i - 1]);
        // 0x20000 is 2.0. Clamping holds y2 within about 0.11 of zero and sig is below 1, so this
        // divisor stays near 2 and cannot reach zero.
        const int64_t p = ((sig * y2[i - 1]) >> 16) + 0x20000;
        y2[i] = splineClamp(shl64(sig - 0x10000, 16) / p);
        const int64_t d = shl64(ys[i + 1] - ys[i], 16) / (xs[i + 1] - xs[i]) -
                          shl64(ys[i] - ys[i - 1], 16) / (xs[i] - xs[i - 1]);
        u[i] = shl64((6 * d) / (xs[i + 1] - xs[i - 1]) - ((sig * u[i - 1]) >> 16), 16) / p;
    }
    const int64_t h = xs[n] - xs[n - 1];
    const int64_t slope = shl64(ys[n] - ys[n - 1], 16) / h;
    // The curve is given slope 0 at the last point, whereas the first point has second derivative
    // 0.
    const int64_t un = ((0x30000 / h) * (-slope)) >> 16;
    y2[n] =
        splineClamp(shl64(un - (shl64(u[n - 1], 15) >> 16), 16) / ((shl64(y2[n - 1], 15) >> 16) + 0x10000));
    // Runs downwards because each step needs the finished y2[k + 1].
    for (int32_t k = n - 1; k >= 1; --k) y2[k] = splineClamp(((y2[k] * y2[k + 1]) >> 16) + u[k]);
    kitFree(allocator, u);
    return kKitOk;
}

// An x outside the points is extrapolated from the first or last interval. With n below 2 or a
// zero-length interval, out keeps its old value.
void evalCubicSpline(const int64_t* xs, const int64_t* ys, const int64_t* y2, int32_t n, int64_t x,
                     int64_t* out) {
    if (n < 2) return;
    int32_t lo = 1, hi = n;
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) >> 1;
        if (xs[mid] > x)
            hi = mid;
        else
            lo = mid;
    }
    const int64_t h = xs[hi] - xs[lo];
    if (h == 0) return;
    const int64_t A = shl64(xs[hi] - x, 16) / h;
    const int64_t B = shl64(x - xs[lo], 16) / h;
    // Halfway along the interval A is 32768, giving 8192 - 32768 = -24576, or -0.375.
    const int64_t cA = ((((A * A) >> 16) * A) >> 16) - A;
    const int64_t cB = ((((B * B) >> 16) * B) >> 16) - B;
    const int64_t t = ((cA * y2[lo]) >> 16) + ((cB * y2[hi]) >> 16);
    const int64_t q = shl64(t, 16) / 0x60000;
    const int64_t s = A * ys[lo] + B * ys[hi] + h * h * q;
    *out = roundShift16(s);
}

}  // namespace vmrk
