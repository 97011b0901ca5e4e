// Eye enlargement: a radial resampling of a circle round each eye.
//
// Every pass copies the square round the circle into a patch first, so the map always reads
// original pixels. The chroma samplers read one sample to the right and below their integer
// position even at weight 0, so each patch carries one more row and column than the circle
// needs, taken from the image or, past its edge, repeated from the last column or row. Luma is
// resampled keeping its grain (grain_resample.h): the magnified iris and the skin round it keep
// their fine texture, where blending neighbours would soften it.
#include "retouchkit/eye_enlarge.h"

#include <cmath>
#include <cstring>

#include "retouchkit/grain_resample.h"

namespace vmrk {

// clang-format off
const int32_t kEyeRadiusTable[256] = {
    40960, 41370, 41738, 42148, 42516, 42926, 43336, 43704, 44114, 44483, 44892, 45302, 45670, 46080, 46449, 46858,
    47268, 47636, 48046, 48415, 48824, 49234, 49603, 50012, 50381, 50790, 51159, 51569, 51937, 52347, 52756, 53125,
    53535, 53903, 54313, 54682, 55091, 55460, 55869, 56238, 56648, 57016, 57426, 57795, 58163, 58573, 58941, 59351,
    59720, 60129, 60498, 60867, 61276, 61645, 62054, 62423, 62792, 63201, 63570, 63939, 64348, 64717, 65085, 65495,
    65864, 66232, 66601, 67011, 67379, 67748, 68116, 68485, 68895, 69263, 69632, 70001, 70369, 70738, 71148, 71516,
    71885, 72253, 72622, 72991, 73359, 73728, 74097, 74465, 74834, 75203, 75571, 75940, 76308, 76677, 77046, 77373,
    77742, 78111, 78479, 78848, 79217, 79544, 79913, 80282, 80650, 80978, 81347, 81715, 82043, 82412, 82780, 83108,
    83476, 83845, 84173, 84541, 84869, 85238, 85565, 85934, 86262, 86589, 86958, 87286, 87654, 87982, 88310, 88678,
    89006, 89334, 89661, 90030, 90358, 90685, 91013, 91341, 91668, 91996, 92365, 92692, 93020, 93348, 93676, 94003,
    94290, 94618, 94945, 95273, 95601, 95928, 96256, 96543, 96870, 97198, 97485, 97812, 98140, 98427, 98755, 99082,
    99369, 99697, 99983, 100311, 100598, 100884, 101212, 101499, 101786, 102113, 102400, 102687, 102973, 103301, 103588, 103875,
    104161, 104448, 104735, 105021, 105308, 105595, 105882, 106168, 106455, 106742, 106988, 107274, 107561, 107848, 108093, 108380,
    108667, 108913, 109199, 109445, 109732, 109978, 110264, 110510, 110756, 111043, 111288, 111534, 111821, 112067, 112312, 112558,
    112804, 113050, 113295, 113541, 113787, 114033, 114278, 114524, 114770, 115016, 115220, 115466, 115712, 115917, 116163, 116408,
    116613, 116859, 117064, 117309, 117514, 117719, 117965, 118170, 118374, 118579, 118825, 119030, 119235, 119439, 119644, 119849,
    120054, 120259, 120422, 120627, 120832, 121037, 121242, 121405, 121610, 121774, 121979, 122143, 122348, 122511, 122716, 122880,
};
const int64_t kEyeCurveTable[52][3] = {
    {-2825871, 2829967, 3999293},
    {-285478, 289575, 406651},
    {-144728, 148824, 207585},
    {-97849, 101945, 141312},
    {-74444, 78541, 108216},
    {-60424, 64520, 88392},
    {-51097, 55194, 75203},
    {-44449, 48546, 65823},
    {-39481, 43577, 58819},
    {-35631, 39727, 53371},
    {-32563, 36659, 49029},
    {-30060, 34157, 45507},
    {-27987, 32084, 42557},
    {-26238, 30335, 40100},
    {-24748, 28844, 38011},
    {-23461, 27558, 36209},
    {-22343, 26440, 34611},
    {-21360, 25457, 33219},
    {-20492, 24588, 31990},
    {-19718, 23814, 30925},
    {-19021, 23118, 29942},
    {-18395, 22491, 29041},
    {-17829, 21926, 28262},
    {-17309, 21406, 27525},
    {-16834, 20931, 26870},
    {-16400, 20496, 26255},
    {-15994, 20091, 25682},
    {-15618, 19714, 25149},
    {-15265, 19362, 24658},
    {-14934, 19030, 24207},
    {-14622, 18719, 23757},
    {-14323, 18420, 23347},
    {-14041, 18137, 22938},
    {-13770, 17867, 22569},
    {-13508, 17605, 22200},
    {-13254, 17351, 21832},
    {-13008, 17105, 21504},
    {-12767, 16863, 21135},
    {-12533, 16630, 20808},
    {-12300, 16396, 20480},
    {-12070, 16167, 20193},
    {-11841, 15938, 19866},
    {-11616, 15712, 19538},
    {-11390, 15487, 19210},
    {-11165, 15262, 18924},
    {-10940, 15036, 18596},
    {-10715, 14811, 18268},
    {-10485, 14582, 17981},
    {-10260, 14356, 17654},
    {-10031, 14127, 17326},
    {-9797, 13894, 16998},
    {-9568, 13664, 16671},
};
// clang-format on

namespace {

inline int32_t rnd3(int32_t x) {
    return (((x + (x >> 31)) >> 2) + 1) >> 1;
}
inline int32_t lerp8(int32_t a, int32_t b, int32_t f) {
    return a + rnd3((b - a) * f);
}
inline int32_t weightOf(int32_t p) {
    return (p >> 9) - 8 * (p >> 12);
}

using Int128 = __int128;

uint64_t exactSqrt128(Int128 v) {
    if (v <= 0) return 0;
    uint64_t q = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
    while (static_cast<Int128>(q) * q > v) --q;
    while (static_cast<Int128>(q + 1) * (q + 1) <= v) ++q;
    return q;
}

// The share of the radius over which a circle's map fades out before the face's fitted outline.
// Chosen on the face trainer's training people with the outline moved 0.05 eye distances in,
// kept or moved out, and fades of 0.2, 0.3, 0.5 and 0.7 of the radius: the outline as fitted
// with the shortest fade that left every training half-profile's face grown by a fifth as it was
// (a shorter fade, or the outline moved out, let lashes onto the background beside some).
constexpr double kReachFade = 0.5;

// Far beyond any eye; keeps (2R + 2)^2 and R x 4096 inside 32 bits.
constexpr int32_t kMaxEyeCircleRadius = 16383;

inline int32_t clampLevel(int32_t level) {
    return level < 1 ? 1 : (level > 256 ? 256 : level);
}

// The circle lies inside the image, with a radius small enough that every patch and table
// below is sized without wrapping (a radius that wrapped negative would otherwise pass).
bool circleInside(const ImageDescriptor* image, const EyeCircle& c) {
    const int64_t w = image->width, h = image->height;
    if (c.radius < 0 || c.radius > kMaxEyeCircleRadius) return false;
    return int64_t(c.cx) - c.radius >= 0 && int64_t(c.cy) - c.radius >= 0 && int64_t(c.cx) + c.radius < w &&
           int64_t(c.cy) + c.radius < h;
}

// Copies rows x units of `unit` bytes starting at unit (x0, y0) of a plane that is planeUnits
// wide and planeRows high; units and rows past the plane repeat its last ones.
void copyPatch(const uint8_t* plane, int32_t stride, int32_t planeUnits, int32_t planeRows, int32_t unit,
               int32_t x0, int32_t y0, int32_t units, int32_t rows, uint8_t* patch) {
    const int32_t patchStride = units * unit;
    for (int32_t j = 0; j < rows; ++j) {
        int32_t sy = y0 + j;
        if (sy >= planeRows) sy = planeRows - 1;
        const uint8_t* src = plane + int64_t(sy) * stride;
        uint8_t* dst = patch + int64_t(j) * patchStride;
        int32_t inside = planeUnits - x0;
        if (inside > units) inside = units;
        if (inside > 0) std::memcpy(dst, src + int64_t(x0) * unit, size_t(inside) * unit);
        for (int32_t i = inside < 0 ? 0 : inside; i < units; ++i)
            std::memcpy(dst + int64_t(i) * unit, src + int64_t(planeUnits - 1) * unit, size_t(unit));
    }
}

// Largest |dx| on row dy inside the circle.
inline int32_t rowHalfWidth(int32_t r, int32_t dy) {
    return static_cast<int32_t>(exactSqrt64(uint64_t(int64_t(r) * r - int64_t(dy) * dy)));
}

// Fills the quadrant tables: entry |dy| * (R + 1) + |dx| holds |dx| * scale and |dy| * scale.
void fillDisplacements(const EyeCircle& c, int32_t* dxTable, int32_t* dyTable) {
    const int32_t r = c.radius, n = r + 1;
    std::memset(dxTable, 0, sizeof(int32_t) * size_t(n) * size_t(n));
    std::memset(dyTable, 0, sizeof(int32_t) * size_t(n) * size_t(n));
    for (int32_t dy = 0; dy < r; ++dy) {
        const int32_t xr = rowHalfWidth(r, dy);
        for (int32_t dx = (dy == 0 ? 1 : 0); dx <= xr; ++dx) {
            const int32_t s = eyeMapScale(&c, dx, dy);
            dxTable[dy * n + dx] = dx * s;
            dyTable[dy * n + dx] = dy * s;
        }
    }
}

// How much of the map pixel (dx, dy) off the centre keeps under a reach, Q12: all of it up to
// `fade` pixels before the limit, none past it, eased between.
int32_t reachWeight(const EyeReach& reach, int32_t dx, int32_t dy) {
    const int64_t along = int64_t(dx) * reach.ux + int64_t(dy) * reach.uy;  // Q12 pixels
    const int64_t left = int64_t(reach.limit) * 4096 - along;
    if (left <= 0) return 0;
    if (reach.fade <= 0 || left >= int64_t(reach.fade) * 4096) return 4096;
    const int64_t x = left / reach.fade;  // Q12 share of the fade
    return int32_t(x * x / 4096 * (3 * 4096 - 2 * x) / 4096);  // eased: no crease where the fade starts
}

// A quadrant table entry (|d| x scale) moved toward the pixel's own place (|d| x 4096) by the
// weight w (Q12): 4096 keeps the entry, 0 samples the pixel where it lies.
inline int32_t towardStill(int32_t m, int32_t ad, int32_t w) {
    if (w >= 4096) return m;
    const int64_t still = int64_t(ad) * 4096;
    return int32_t(still + (int64_t(m) - still) * w / 4096);
}

// Visits the changed pixels in the order the chroma passes rely on: row pairs from the
// outside in, the centre row last, each row left to right; fn(dx, dy, srcX, srcY) with the
// source position in Q12 pixels of a patch whose pixel (R, R) is the centre.
template <typename Fn>
void forEachChangedPixel(const EyeCircle& c, const int32_t* dxTable, const int32_t* dyTable, const EyeReach* reach,
                         Fn fn) {
    const int32_t r = c.radius, n = r + 1, base = r * 4096;
    auto row = [&](int32_t dy) {
        const int32_t ady = dy < 0 ? -dy : dy;
        const int32_t xr = rowHalfWidth(r, ady);
        for (int32_t dx = -xr; dx <= xr; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int32_t adx = dx < 0 ? -dx : dx;
            int32_t mx = dxTable[ady * n + adx], my = dyTable[ady * n + adx];
            if (reach) {
                const int32_t w = reachWeight(*reach, dx, dy);
                mx = towardStill(mx, adx, w), my = towardStill(my, ady, w);
            }
            fn(dx, dy, base + (dx < 0 ? -mx : mx), base + (dy < 0 ? -my : my));
        }
    };
    for (int32_t k = r - 1; k >= 1; --k) {
        row(-k);
        row(k);
    }
    if (r > 0) row(0);
}

// The luma of patch pixel (px, py) mapped from (sx, sy), in 1/4096 px of the patch.
inline uint8_t lumaAt(const LumaSource& src, int32_t px, int32_t py, int32_t sx, int32_t sy) {
    int32_t x = sx >> 4, y = sy >> 4;
    keepStill(px, py, &x, &y);
    return sampleKeepingGrain(src, x, y);
}

bool isLumaFormat(uint32_t f) {
    return f == kFmtPlanar444 || f == kFmtPlanar422 || f == kFmtSemiPlanar420 || f == kFmtPlanar420;
}

}  // namespace

uint64_t exactSqrt64(uint64_t v) {
    return exactSqrt128(static_cast<Int128>(v));
}

void eyeCircleFor(const EyeResult* eye, int32_t level, EyeCircle* out) {
    const int32_t lv = clampLevel(level);
    const uint64_t size = eye->irisRadius > 0 ? uint64_t(eye->irisRadius) : 0;
    const uint64_t t = size * uint64_t(kEyeRadiusTable[lv - 1]) / 20480u;
    const int32_t r = static_cast<int32_t>((((t + 1) >> 1) + 1) & ~uint64_t(1));
    out->cx = (eye->irisCentre.x + 1) & ~3;
    out->cy = eye->irisCentre.y & ~1;
    out->radius = r;
    out->reserved = 0;
    const int64_t* curve = kEyeCurveTable[(lv - 1) / 5];
    out->vR = curve[0] * r;
    out->aR = curve[1] * r;
    out->dR = curve[2] * r;
}

bool eyeReachFromPoints(const KitPoint* P, int32_t count, int32_t W, int32_t H, int32_t eye,
                        const EyeCircle& circle, EyeReach* out) {
    if (!P || count < 62 || !out || circle.radius <= 0 || (eye != 0 && eye != 1)) return false;
    for (int32_t i = 12; i < 62; ++i)
        if (P[i].x <= 0 || P[i].y <= 0 || P[i].x >= W || P[i].y >= H) return false;
    double ax = 0, ay = 0, bx = 0, by = 0;
    for (int32_t i = 0; i < 6; ++i) ax += P[12 + i].x, ay += P[12 + i].y, bx += P[18 + i].x, by += P[18 + i].y;
    ax /= 6, ay /= 6, bx /= 6, by /= 6;
    const double d = std::hypot(bx - ax, by - ay);
    if (!(d >= 4)) return false;
    // u outward along the eye line (away from the other eye) and v across it, from the circle's centre.
    const double sgn = eye == 0 ? -1 : 1, ux = sgn * (bx - ax) / d, uy = sgn * (by - ay) / d;
    const double cx = circle.cx, cy = circle.cy;
    auto U = [&](const KitPoint& p) { return (p.x - cx) * ux + (p.y - cy) * uy; };
    auto V = [&](const KitPoint& p) { return -(p.x - cx) * uy + (p.y - cy) * ux; };
    double nose = 0;
    for (int32_t i = 24; i < 32; ++i) nose += U(P[i]) / 8;
    // The outline across the eye's middle on its side of the nose (its furthest crossing); an eye
    // above the outline's end takes the end on its side. A fit that drew the far side's outline
    // onto the nose still shows the eye: the face reaches at least to the eye's outer corner.
    double edge = -1e9;
    for (int32_t i = 47; i < 61; ++i) {
        const double v0 = V(P[i]), v1 = V(P[i + 1]);
        if (v0 * v1 > 0 || v0 == v1) continue;
        const double u = U(P[i]) - v0 / (v1 - v0) * (U(P[i + 1]) - U(P[i]));
        if (u > nose) edge = std::fmax(edge, u);
    }
    if (edge < -1e8) edge = U(P[eye == 0 ? 61 : 47]);
    for (int32_t i = 0; i < 6; ++i) edge = std::fmax(edge, U(P[12 + 6 * eye + i]));
    const double r = circle.radius;
    if (edge >= r) return false;
    out->ux = int32_t(std::lround(ux * 4096)), out->uy = int32_t(std::lround(uy * 4096));
    // An eye handed on past its outer corner (and the silhouette) keeps still from behind its
    // centre.
    out->limit = int32_t(std::lround(edge));
    out->fade = int32_t(std::lround(kReachFade * r));
    return true;
}

int32_t eyeMapScale(const EyeCircle* c, int32_t dx, int32_t dy) {
    const int64_t dist2 = int64_t(dx) * dx + int64_t(dy) * dy;
    const int64_t u = static_cast<int64_t>(exactSqrt64(uint64_t(dist2) << 24));
    if (u <= 0) return 4096;
    const Int128 off = static_cast<Int128>(u - c->vR);
    const Int128 w = static_cast<Int128>(c->dR) * c->dR - off * off;
    const int64_t q = w >= 1 ? static_cast<int64_t>(exactSqrt128(w)) : 0;
    const int64_t s = (c->aR - q) * 4096 / u;
    return s > 4096 ? 4096 : static_cast<int32_t>(s);
}

uint8_t sampleBilinear8(const uint8_t* patch, int32_t stride, int32_t px, int32_t py) {
    const int32_t x = px >> 12, y = py >> 12, fx = weightOf(px), fy = weightOf(py);
    const uint8_t* r0 = patch + int64_t(y) * stride + x;
    const uint8_t* r1 = r0 + stride;
    const int32_t top = lerp8(r0[0], r0[1], fx), bottom = lerp8(r1[0], r1[1], fx);
    return static_cast<uint8_t>(lerp8(top, bottom, fy));
}

void sampleUvPairBilinear(const uint8_t* patch, int32_t stride, int32_t px, int32_t py, uint8_t* outUv) {
    // Pair and row at chroma resolution, weights at luma resolution.
    const int32_t x = px >> 13, y = py >> 13, fx = (px >> 9) & 7, fy = (py >> 9) & 7;
    const uint8_t* r0 = patch + int64_t(y) * stride + 2 * x;
    const uint8_t* r1 = r0 + stride;
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t top = lerp8(r0[k], r0[k + 2], fx), bottom = lerp8(r1[k], r1[k + 2], fx);
        outUv[k] = static_cast<uint8_t>(lerp8(top, bottom, fy));
    }
}

namespace {

void samplePackedPixel(const uint8_t* patch, int32_t stride, int32_t px, int32_t py, int32_t outColumn,
                       int32_t lumaByte, int32_t uByte, int32_t vByte, uint8_t* outPixel) {
    const int32_t x = px >> 12, y = py >> 12, fx = weightOf(px), fy = weightOf(py);
    const uint8_t* r0 = patch + int64_t(y) * stride;
    const uint8_t* r1 = r0 + stride;
    const int32_t l = 2 * x + lumaByte;
    const int32_t luma = lerp8(lerp8(r0[l], r0[l + 2], fx), lerp8(r1[l], r1[l + 2], fx), fy);
    const int32_t c = 4 * (x >> 1) + ((outColumn & 1) ? vByte : uByte);
    const int32_t chroma = lerp8(lerp8(r0[c], r0[c + 4], fx), lerp8(r1[c], r1[c + 4], fx), fy);
    outPixel[lumaByte] = static_cast<uint8_t>(luma);
    outPixel[1 - lumaByte] = static_cast<uint8_t>(chroma);
}

}  // namespace

void sampleYuyvPixel(const uint8_t* patch, int32_t stride, int32_t px, int32_t py, int32_t outColumn,
                     uint8_t* outPixel) {
    samplePackedPixel(patch, stride, px, py, outColumn, 0, 1, 3, outPixel);
}

void sampleUyvyPixel(const uint8_t* patch, int32_t stride, int32_t px, int32_t py, int32_t outColumn,
                     uint8_t* outPixel) {
    samplePackedPixel(patch, stride, px, py, outColumn, 1, 0, 2, outPixel);
}

int32_t enlargeEyeLuma(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                       int32_t level, int32_t** outDx, int32_t** outDy, const EyeReach* reach) {
    if (!allocator || !image || !eye || !outDx || !outDy) return kKitBadArgument;
    *outDx = nullptr;
    *outDy = nullptr;
    if (!isLumaFormat(image->format)) return kKitUnsupported;
    EyeCircle c;
    eyeCircleFor(eye, level, &c);
    if (!circleInside(image, c)) return kKitBadArgument;
    const int32_t r = c.radius, side = 2 * r + 2, n = r + 1;
    uint8_t* patch = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(side) * uint32_t(side)));
    int32_t* dxTable = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * uint32_t(n) * 4u));
    int32_t* dyTable = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * uint32_t(n) * 4u));
    if (!patch || !dxTable || !dyTable) {
        kitFree(allocator, patch);
        kitFree(allocator, dxTable);
        kitFree(allocator, dyTable);
        return kKitNoMemory;
    }
    ImagePlane& p0 = image->planes[0];
    copyPatch(p0.data, p0.stride, int32_t(image->width), int32_t(image->height), 1, c.cx - r, c.cy - r, side,
              side, patch);
    fillDisplacements(c, dxTable, dyTable);
    const LumaSource src{patch, side, 1, side, side};
    forEachChangedPixel(c, dxTable, dyTable, reach, [&](int32_t dx, int32_t dy, int32_t sx, int32_t sy) {
        p0.data[int64_t(c.cy + dy) * p0.stride + c.cx + dx] = lumaAt(src, r + dx, r + dy, sx, sy);
    });
    kitFree(allocator, patch);
    *outDx = dxTable;
    *outDy = dyTable;
    return kKitOk;
}

int32_t enlargeEyeChromaPlane(int32_t plane, RetouchAllocator* allocator, ImageDescriptor* image,
                              const EyeResult* eye, int32_t level, const int32_t* dxTable,
                              const int32_t* dyTable, const EyeReach* reach) {
    if (!allocator || !image || !eye || !dxTable || !dyTable) return kKitBadArgument;
    int32_t shx, shy;
    switch (image->format) {
        case kFmtPlanar444: shx = 0, shy = 0; break;
        case kFmtPlanar422: shx = 1, shy = 0; break;
        case kFmtPlanar420: shx = 1, shy = 1; break;
        default: return kKitUnsupported;
    }
    if (plane != 1 && plane != 2) return kKitUnsupported;
    EyeCircle c;
    eyeCircleFor(eye, level, &c);
    if (!circleInside(image, c)) return kKitBadArgument;
    const int32_t r = c.radius;
    const int32_t cols = ((2 * r + 1) >> shx) + 1 + 1, rows = ((2 * r + 1) >> shy) + 1 + 1;
    uint8_t* patch = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(cols) * uint32_t(rows)));
    if (!patch) return kKitNoMemory;
    ImagePlane& pl = image->planes[plane];
    const int32_t planeW = int32_t((image->width + uint32_t(shx)) >> shx);
    const int32_t planeH = int32_t((image->height + uint32_t(shy)) >> shy);
    copyPatch(pl.data, pl.stride, planeW, planeH, 1, (c.cx - r) >> shx, (c.cy - r) >> shy, cols, rows, patch);
    forEachChangedPixel(c, dxTable, dyTable, reach, [&](int32_t dx, int32_t dy, int32_t sx, int32_t sy) {
        pl.data[int64_t((c.cy + dy) >> shy) * pl.stride + ((c.cx + dx) >> shx)] =
            sampleBilinear8(patch, cols, sx >> shx, sy >> shy);
    });
    kitFree(allocator, patch);
    return kKitOk;
}

int32_t enlargeEyePlanar(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                         int32_t level) {
    return enlargeEyePlanarWithin(allocator, image, eye, level, nullptr);
}

int32_t enlargeEyePlanarWithin(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                               int32_t level, const EyeReach* reach) {
    int32_t *dxTable = nullptr, *dyTable = nullptr;
    int32_t status = enlargeEyeLuma(allocator, image, eye, level, &dxTable, &dyTable, reach);
    if (status != kKitOk) return status;
    status = enlargeEyeChromaPlane(1, allocator, image, eye, level, dxTable, dyTable, reach);
    if (status == kKitOk) status = enlargeEyeChromaPlane(2, allocator, image, eye, level, dxTable, dyTable, reach);
    kitFree(allocator, dxTable);
    kitFree(allocator, dyTable);
    return status;
}

int32_t enlargeEyeSemiPlanar(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                             int32_t level) {
    return enlargeEyeSemiPlanarWithin(allocator, image, eye, level, nullptr);
}

int32_t enlargeEyeSemiPlanarWithin(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                                   int32_t level, const EyeReach* reach) {
    int32_t *dxTable = nullptr, *dyTable = nullptr;
    int32_t status = enlargeEyeLuma(allocator, image, eye, level, &dxTable, &dyTable, reach);
    if (status != kKitOk) return status;
    EyeCircle c;
    eyeCircleFor(eye, level, &c);
    const int32_t r = c.radius;
    if (r < 1) {
        status = kKitBadArgument;
    } else {
        const int32_t pairs = r + 2, rows = r + 2, stride = 2 * pairs;
        uint8_t* patch = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(stride) * uint32_t(rows)));
        if (!patch) {
            status = kKitNoMemory;
        } else {
            ImagePlane& uv = image->planes[1];
            const int32_t planePairs = int32_t((image->width + 1) >> 1);
            const int32_t planeRows = int32_t((image->height + 1) >> 1);
            copyPatch(uv.data, uv.stride, planePairs, planeRows, 2, (c.cx - r) / 2, (c.cy - r) / 2, pairs, rows,
                      patch);
            forEachChangedPixel(c, dxTable, dyTable, reach, [&](int32_t dx, int32_t dy, int32_t sx, int32_t sy) {
                uint8_t* out = uv.data + int64_t((c.cy + dy) >> 1) * uv.stride + 2 * ((c.cx + dx) >> 1);
                sampleUvPairBilinear(patch, stride, sx, sy, out);
            });
            kitFree(allocator, patch);
        }
    }
    kitFree(allocator, dxTable);
    kitFree(allocator, dyTable);
    return status;
}

int32_t enlargeEyePacked(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                         int32_t level) {
    return enlargeEyePackedWithin(allocator, image, eye, level, nullptr);
}

int32_t enlargeEyePackedWithin(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                               int32_t level, const EyeReach* reach) {
    if (!allocator || !image || !eye) return kKitBadArgument;
    const bool yuyv = image->format == kFmtPacked422YCbYCr;
    if (!yuyv && image->format != kFmtPacked422CbYCrY) return kKitBadArgument;
    EyeCircle c;
    eyeCircleFor(eye, level, &c);
    if (!circleInside(image, c)) return kKitBadArgument;
    const int32_t r = c.radius, n = r + 1;
    // 2R + 2 pixels of the circle's rows plus one pair for the chroma sampler's right neighbour.
    const int32_t pairs = r + 2, rows = 2 * r + 2, stride = 4 * pairs;
    uint8_t* patch = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(stride) * uint32_t(rows)));
    int32_t* rowDx = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 4u));
    int32_t* rowDy = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 4u));
    if (!patch || !rowDx || !rowDy) {
        kitFree(allocator, patch);
        kitFree(allocator, rowDx);
        kitFree(allocator, rowDy);
        return kKitNoMemory;
    }
    ImagePlane& p0 = image->planes[0];
    copyPatch(p0.data, p0.stride, int32_t((image->width + 1) >> 1), int32_t(image->height), 4, (c.cx - r) / 2,
              c.cy - r, pairs, rows, patch);
    const int32_t base = r * 4096;
    // Patch pixel (R, R) is the centre; its first pixel is image column cx - R (cx is even).
    const int32_t lumaByte = yuyv ? 0 : 1;
    const LumaSource luma{patch + lumaByte, stride, 2, 2 * pairs, rows};
    // One row's displacements serve the row and its mirror.
    for (int32_t ady = 0; ady < r; ++ady) {
        const int32_t xr = rowHalfWidth(r, ady);
        for (int32_t adx = 0; adx <= xr; ++adx) {
            const int32_t s = (adx == 0 && ady == 0) ? 0 : eyeMapScale(&c, adx, ady);
            rowDx[adx] = adx * s;
            rowDy[adx] = ady * s;
        }
        for (int32_t sign = -1; sign <= 1; sign += 2) {
            if (ady == 0 && sign < 0) continue;
            const int32_t dy = sign * ady;
            uint8_t* line = p0.data + int64_t(c.cy + dy) * p0.stride;
            for (int32_t dx = -xr; dx <= xr; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const int32_t adx = dx < 0 ? -dx : dx;
                int32_t mx = rowDx[adx], my = rowDy[adx];
                if (reach) {
                    const int32_t w = reachWeight(*reach, dx, dy);
                    mx = towardStill(mx, adx, w), my = towardStill(my, ady, w);
                }
                const int32_t sx = base + (dx < 0 ? -mx : mx);
                const int32_t sy = base + (dy < 0 ? -my : my);
                const int32_t col = c.cx + dx;
                uint8_t* out = line + 2 * int64_t(col);
                if (yuyv)
                    sampleYuyvPixel(patch, stride, sx, sy, col, out);
                else
                    sampleUyvyPixel(patch, stride, sx, sy, col, out);
                out[lumaByte] = lumaAt(luma, r + dx, r + dy, sx, sy);
            }
        }
    }
    kitFree(allocator, patch);
    kitFree(allocator, rowDx);
    kitFree(allocator, rowDy);
    return kKitOk;
}

}  // namespace vmrk
