// Eye enlargement: magnifies one eye inside a circle round its centre through a radial map
// that keeps the centre and the rim in place and spreads what lies between outwards.
//
// The eye record is the analysis' EyeResult already converted to pixels of the image:
// irisCentre is the eye centre and irisRadius its size, which with the level sets the circle.
// The caller checks that the circle lies inside the image; the variants refuse (-4) a circle
// that does not, rather than write outside the planes.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// Diameter of the circle per unit of eye size in 1/20480, indexed by level - 1.
extern const int32_t kEyeRadiusTable[256];
// Curve (v, a, d) per level in Q12 units of the radius, one row per five levels.
extern const int64_t kEyeCurveTable[52][3];

// The circle of one eye at one level (levels outside 1..256 are clamped into it).
struct EyeCircle {
    int32_t cx, cy;  // aligned centre: x a multiple of 4, y even
    int32_t radius;  // R, even
    int32_t reserved;
    int64_t vR, aR, dR;  // curve values times R
};
static_assert(sizeof(EyeCircle) == 40);

void eyeCircleFor(const EyeResult* eye, int32_t level, EyeCircle* out);

// How far out a circle's map may reach on one side: along the unit direction (ux, uy) in Q12,
// pixels at more than `limit` pixels from the centre keep still, and the map fades to nothing
// over the `fade` pixels before. A turned head's far eye lies close to the face's silhouette,
// beyond which its lashes stand against the background.
struct EyeReach {
    int32_t ux, uy;
    int32_t limit, fade;
};
// The reach of eye `eye` (0: fitted points 12-17, 1: 18-23) of a face whose fitted points P
// (image pixels; 12-61 used) lie inside the W x H image: along the eye line, away from the other
// eye, its circle's map fades out before the face's fitted outline (points 47-61) across the
// eye's middle, yet never inside the eye's own outer corner. false when the points cannot place
// it or the outline lies beyond the circle (nothing to keep still).
bool eyeReachFromPoints(const KitPoint* P, int32_t count, int32_t W, int32_t H, int32_t eye,
                        const EyeCircle& circle, EyeReach* out);
// Q12 scale of the map for an offset with 0 < dx^2 + dy^2 <= R^2; at most 4096.
int32_t eyeMapScale(const EyeCircle* circle, int32_t dx, int32_t dy);
// Exact floor square root of a non-negative 64-bit value.
uint64_t exactSqrt64(uint64_t v);

// Bilinear samplers over a copied patch; positions in Q12, weights in eighths.
uint8_t sampleBilinear8(const uint8_t* patch, int32_t stride, int32_t px, int32_t py);
void sampleUvPairBilinear(const uint8_t* patch, int32_t stride, int32_t px, int32_t py, uint8_t* outUv);
// Writes both bytes of the output pixel at outPixel (outColumn's parity picks U or V).
void sampleYuyvPixel(const uint8_t* patch, int32_t stride, int32_t px, int32_t py, int32_t outColumn,
                     uint8_t* outPixel);
void sampleUyvyPixel(const uint8_t* patch, int32_t stride, int32_t px, int32_t py, int32_t outColumn,
                     uint8_t* outPixel);

// Plane 0 of the planar and semi-planar layouts. On 0 hands out two arrays of (R + 1)^2 int32
// (|dx| * scale and |dy| * scale per quadrant offset) that the caller frees through allocator.
// -4 null argument or circle outside the image, -6 format, -3 no memory.
// `reach`, when given, stills the map beyond it (the same reach for every plane of one eye).
int32_t enlargeEyeLuma(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                       int32_t level, int32_t** outDx, int32_t** outDy, const EyeReach* reach = nullptr);
// Plane 1 or 2 of the planar layouts with the luma pass' displacements. 0; -6; -3; -4.
int32_t enlargeEyeChromaPlane(int32_t plane, RetouchAllocator* allocator, ImageDescriptor* image,
                              const EyeResult* eye, int32_t level, const int32_t* dxTable,
                              const int32_t* dyTable, const EyeReach* reach = nullptr);
int32_t enlargeEyePlanar(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                         int32_t level);
int32_t enlargeEyeSemiPlanar(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                             int32_t level);
int32_t enlargeEyePacked(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                         int32_t level);
// The same within a reach (null: the whole circle).
int32_t enlargeEyePlanarWithin(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                               int32_t level, const EyeReach* reach);
int32_t enlargeEyeSemiPlanarWithin(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                                   int32_t level, const EyeReach* reach);
int32_t enlargeEyePackedWithin(RetouchAllocator* allocator, ImageDescriptor* image, const EyeResult* eye,
                               int32_t level, const EyeReach* reach);

}  // namespace vmrk
