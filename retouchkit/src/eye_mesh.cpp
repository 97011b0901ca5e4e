// Eye mesh geometry and mesh template drawing.
#include "retouchkit/eye_mesh.h"

#include <algorithm>
#include <cstring>

#include "retouchkit/fixed_maths.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"

namespace vmrk {

// Builds the eye meshes and draws grey templates through them into an image's luma. Corner
// landmarks give the eye line's angle, from which a frame is placed around each eye, and a spline
// adds points along the lids. The same slots are filled in template coordinates, so each mesh
// triangle pairs a patch of the face with a patch of the template. The renderer then works row by
// row: it finds each triangle's extent, maps the pixels back into the template and blends them
// towards one target luma. The weights below are multiples of 9362, a seventh of 65536 rounded
// down.
const int32_t kSeventhWeights[6] = {9362, 18724, 28086, 37448, 46810, 56172};

namespace {

inline int64_t r16(int64_t v) {
    return roundShift16(v);
}

// Kit rounding of v / 2^n (halves away from zero for negative values).
inline int64_t roundShift(int64_t v, int32_t n) {
    const int64_t t = v < 0 ? v - 1 : v;
    return ((t >> (n - 1)) + 1) >> 1;
}

// asin(|d| / r) in whole degrees through the square-root and sine tables.
int32_t tableAsin(int64_t d, int64_t r2) {
    const uint64_t q = (uint64_t(d * d) << 16) / uint64_t(r2);
    return nearestAngleIndex(int32_t(tableIntegerSqrt(uint32_t(q)) << 8));
}

// Slot k of the sevenths from start to end.
KitPoint seventh(const KitPoint& start, const KitPoint& end, int32_t k) {
    const int64_t w = kSeventhWeights[k - 1];
    return KitPoint{int32_t(r16(w * end.x + (65536 - w) * start.x)), int32_t(r16(w * end.y + (65536 - w) * start.y))};
}

// The lash meshes, as slot numbers.
}  // namespace
// The order is the frame's top edge and outer side point, then corner 15, the upper lid, corner
// 12, the lower lid and the bottom edge. Triangles are stored as positions in this list, so an
// index list and a triangle list must come from the same array.
const uint8_t kLeftLashSlots[kLashMeshPoints] = {112, 113, 114, 115, 116, 117, 118, 119, 120, 15,  100,
                                               101, 102, 103, 104, 105, 12,  106, 107, 108, 109, 110,
                                               111, 121, 122, 123, 124, 125, 126, 127, 128};
// Slots 162 to 169 run from above corner 18 to beyond corner 21, so the outer end comes last here,
// while on the left it comes first.
const uint8_t kRightLashSlots[kLashMeshPoints] = {162, 163, 164, 165, 166, 167, 168, 169, 170, 18,  150,
                                                151, 152, 153, 154, 155, 21,  156, 157, 158, 159, 160,
                                                161, 171, 172, 173, 174, 175, 176, 177, 178};
namespace {
// Written with slot numbers for legibility and turned into list positions by makeTriangles. Each
// entry must appear in kLeftLashSlots. The winding is mixed, which is harmless because the mapping
// divides by the signed area.
const uint8_t kLeftLashTriangles[kLashMeshTriangles][3] = {
    {112, 120, 15},  {112, 15, 113},  {113, 15, 100},  {113, 100, 114}, {114, 100, 101}, {114, 101, 115},
    {115, 101, 102}, {115, 102, 116}, {116, 102, 103}, {116, 103, 117}, {117, 103, 104}, {117, 104, 118},
    {118, 104, 105}, {118, 105, 119}, {119, 105, 12},  {15, 100, 106},  {100, 106, 101}, {101, 106, 107},
    {101, 107, 102}, {102, 107, 108}, {102, 108, 103}, {103, 108, 109}, {103, 109, 104}, {104, 109, 110},
    {104, 110, 105}, {105, 110, 111}, {105, 12, 111},  {120, 15, 121},  {15, 121, 122},  {15, 106, 122},
    {106, 122, 123}, {106, 107, 123}, {107, 123, 124}, {107, 108, 124}, {108, 124, 125}, {108, 109, 125},
    {109, 125, 126}, {109, 110, 126}, {110, 126, 127}, {110, 111, 127}, {111, 127, 12},  {12, 127, 128}};
const uint8_t kRightLashTriangles[kLashMeshTriangles][3] = {
    {162, 18, 150},  {162, 150, 163}, {163, 150, 151}, {163, 151, 164}, {164, 151, 152}, {164, 152, 165},
    {165, 152, 153}, {165, 153, 166}, {166, 153, 154}, {166, 154, 167}, {167, 154, 155}, {167, 155, 168},
    {168, 155, 21},  {168, 21, 169},  {169, 170, 21},  {18, 150, 156},  {150, 156, 151}, {151, 156, 157},
    {151, 157, 152}, {152, 157, 158}, {152, 158, 153}, {153, 158, 159}, {153, 159, 154}, {154, 159, 160},
    {154, 160, 155}, {155, 160, 161}, {155, 21, 161},  {18, 171, 172},  {18, 172, 156},  {156, 172, 157},
    {157, 172, 173}, {157, 173, 158}, {158, 173, 174}, {158, 174, 159}, {159, 174, 175}, {159, 175, 160},
    {160, 175, 176}, {160, 176, 161}, {161, 176, 177}, {161, 21, 177},  {21, 177, 178},  {21, 170, 178}};

// The shadow meshes.
}  // namespace
// Slots 103 to 116 mean other places here than in the lash mesh: 106 is a corner of the upper
// frame here but a lower lid point there. Points built for one mesh cannot be used to draw the
// other.
const uint8_t kLeftShadowSlots[kShadowMeshPoints] = {106, 107, 108, 109, 110, 111, 15,  100, 101, 102,
                                                   12,  103, 104, 105, 112, 113, 114, 115, 116};
// The side point 161 lies beyond corner 21, the right eye's outer corner, whereas 111 lies beyond
// corner 15 on the left.
const uint8_t kRightShadowSlots[kShadowMeshPoints] = {156, 157, 158, 159, 160, 161, 18,  150, 151, 152,
                                                    21,  153, 154, 155, 162, 163, 164, 165, 166};
namespace {
// As in the lash mesh, triangles between the upper and lower lid points cover the eye opening too,
// so the template decides what is drawn there.
const uint8_t kLeftShadowTriangles[kShadowMeshTriangles][3] = {
    {106, 111, 15},  {106, 15, 107},  {107, 15, 100},  {107, 100, 108}, {108, 100, 101}, {108, 101, 109},
    {109, 101, 102}, {109, 102, 110}, {110, 102, 12},  {15, 100, 103},  {100, 103, 101}, {101, 103, 104},
    {101, 104, 102}, {102, 104, 105}, {102, 12, 105},  {111, 15, 112},  {15, 112, 113},  {15, 103, 113},
    {103, 113, 114}, {103, 104, 114}, {104, 114, 115}, {104, 105, 115}, {105, 115, 12},  {12, 115, 116},
    {110, 12, 116}};
const uint8_t kRightShadowTriangles[kShadowMeshTriangles][3] = {
    {156, 18, 150},  {156, 150, 157}, {157, 150, 151}, {157, 151, 158}, {158, 151, 152}, {158, 152, 159},
    {159, 152, 21},  {159, 21, 160},  {160, 161, 21},  {156, 18, 162},  {18, 150, 153},  {150, 153, 151},
    {151, 153, 154}, {151, 154, 152}, {152, 154, 155}, {152, 21, 155},  {18, 162, 163},  {18, 163, 153},
    {153, 163, 154}, {154, 163, 164}, {154, 164, 155}, {155, 164, 165}, {155, 21, 165},  {21, 165, 166},
    {21, 161, 166}};

// Copies the slots into a fixed buffer of 32 bytes, so n may be at most 32; the unused tail stays
// zero. The outputs are emptied first, and on success the caller owns the list.
int32_t makeIndexList(RetouchAllocator* allocator, const uint8_t* slots, int32_t n, uint8_t** list, uint8_t* length) {
    *list = nullptr;
    *length = 0;
    uint8_t* l = static_cast<uint8_t*>(kitAlloc(allocator, 32));
    if (!l) return kKitNoMemory;
    std::memset(l, 0, 32);
    std::memcpy(l, slots, size_t(n));
    *list = l;
    *length = uint8_t(n);
    return kKitOk;
}

// Turns slot numbers into positions in the slot list, the form the renderer reads. The first left
// lash triangle, {112, 120, 15}, becomes {0, 8, 9}. The new array belongs to the caller.
int32_t makeTriangles(RetouchAllocator* allocator, const uint8_t* slots, int32_t points, const uint8_t (*tris)[3],
                      int32_t n, int32_t** triangles, uint8_t* count) {
    *triangles = nullptr;
    *count = 0;
    // Twelve bytes hold the three 32-bit positions of one triangle.
    int32_t* t = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 12));
    if (!t) return kKitNoMemory;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < 3; ++k) {
            // A slot missing from the list would end up at `points`, one past the last position,
            // so the triangle tables must keep to the listed slots.
            int32_t pos = 0;
            while (pos < points && slots[pos] != tris[i][k]) ++pos;
            t[3 * i + k] = pos;
        }
    *triangles = t;
    *count = uint8_t(n);
    return kKitOk;
}

}  // namespace

// Gives the direction from a to b in image coordinates, where y grows downwards: 0 points right
// and positive angles turn downwards. From (0, 0), the point (10, 10) gives 45, (-10, 10) gives
// 135 and (10, -10) gives -45. Coinciding points have no direction; they fail and leave `degrees`
// unwritten.
int32_t pointDirectionDegrees(const KitPoint* a, const KitPoint* b, int32_t* degrees) {
    const int64_t dx = int64_t(a->x) - b->x, dy = int64_t(a->y) - b->y;
    const int64_t r2 = dx * dx + dy * dy;
    if (r2 == 0) return kKitBadArgument;
    int32_t angle;
    // The arcsine covers only 0 to 90, so each quadrant takes the leg that grows with the angle
    // and adds its own offset.
    if (dx <= 0 && dy <= 0)
        angle = tableAsin(dy, r2);
    else if (dx > 0 && dy <= 0)
        angle = tableAsin(dx, r2) + 90;
    else if (dx < 0)  // dy > 0
        angle = tableAsin(dx, r2) - 90;
    else  // dx >= 0, dy > 0
        angle = tableAsin(dy, r2) - 180;
    *degrees = angle;
    return kKitOk;
}

// Runs a Catmull-Rom curve through four control points and writes n inner points, spaced evenly by
// chord length. The ends are not written, since the caller already has them as eye corners. With n
// = 6 the points fall at sevenths of the length, with n = 3 at quarters.
int32_t splineResample(RetouchAllocator* allocator, const KitPoint* control, KitPoint* out, int32_t n) {
    KitPoint* e = static_cast<KitPoint*>(kitAlloc(allocator, 48));
    if (!e) return kKitNoMemory;
    // The first and last points are doubled because each chord's curve needs a neighbour on both
    // sides.
    e[0] = e[1] = control[0];
    e[2] = control[1];
    e[3] = control[2];
    e[4] = e[5] = control[3];
    int64_t h[3], total = 0;
    for (int32_t i = 0; i < 3; ++i) {
        const int64_t dx = int64_t(e[i + 2].x) - e[i + 1].x, dy = int64_t(e[i + 2].y) - e[i + 1].y;
        // The shift by 20 under the root gives the length with 10 fraction bits, so a chord of 10
        // pixels counts as 10240.
        h[i] = int64_t(bitwiseIntegerSqrt(uint64_t(dx * dx + dy * dy) << 20));
        total += h[i];
    }
    const int64_t step = total / (n + 1);
    int32_t chord = 0;
    int64_t chordStart = 0;
    for (int32_t k = 1; k <= n; ++k) {
        const int64_t pos = step * k;
        while (chord < 2 && pos >= chordStart + h[chord]) chordStart += h[chord++];
        if (h[chord] == 0) {  // every chord empty: the control points coincide
            out[k - 1] = e[chord + 1];
            continue;
        }
        // t is the place within the chord in 1024ths. For points at x = 0, 10, 20, 30 and n = 3,
        // the first position is 7680, so t = 768.
        const int64_t t = ((pos - chordStart) << 10) / h[chord];
        const int64_t t2 = (t * t) >> 10, t3 = (t * t2) >> 10;
        // The four weights add up to 2048 for every t, hence the shift by 11 below. At t = 768
        // they are -48, 464, 1776 and -144, and the example's first point comes out at x = 7.
        const int64_t w0 = 2 * t2 - t3 - t, w1 = 3 * t3 - 5 * t2 + 2048, w2 = t + 4 * t2 - 3 * t3, w3 = t3 - t2;
        const KitPoint* p = e + chord;
        out[k - 1].x = int32_t(roundShift(w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x, 11));
        out[k - 1].y = int32_t(roundShift(w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y, 11));
    }
    kitFree(allocator, e);
    return kKitOk;
}

namespace {
int32_t resampleSlots(RetouchAllocator* allocator, KitPoint* points, int32_t i0, int32_t i1, int32_t i2, int32_t i3,
                      int32_t first, int32_t n) {
    // The control points are copied before the resampling writes into the same array.
    const KitPoint control[4] = {points[i0], points[i1], points[i2], points[i3]};
    return splineResample(allocator, control, points + first, n);
}
}  // namespace

int32_t lidSpline(RetouchAllocator* allocator, KitPoint* points, int32_t i0, int32_t i1, int32_t i2, int32_t i3,
                  int32_t first) {
    // Fills slots `first` to `first` + 5, leaving both corners out.
    return resampleSlots(allocator, points, i0, i1, i2, i3, first, 6);
}

int32_t lidSpline3(RetouchAllocator* allocator, KitPoint* points, int32_t i0, int32_t i1, int32_t i2, int32_t i3,
                   int32_t first) {
    // Fills slots `first` to `first` + 2, the coarser lid of the shadow mesh.
    return resampleSlots(allocator, points, i0, i1, i2, i3, first, 3);
}

// Each lid starts at the same corner as its partner, 15 on the left and 18 on the right, so upper
// and lower points pair up across the eye as the triangles expect. A failure stops the sequence,
// with the lids already built left in place.
int32_t buildLidCurves(RetouchAllocator* allocator, KitPoint* points) {
    int32_t s = lidSpline(allocator, points, 15, 16, 17, 12, kLeftUpperLid);
    if (s == kKitOk) s = lidSpline(allocator, points, 15, 14, 13, 12, kLeftLowerLid);
    if (s == kKitOk) s = lidSpline(allocator, points, 18, 19, 20, 21, kRightUpperLid);
    if (s == kKitOk) s = lidSpline(allocator, points, 18, 23, 22, 21, kRightLowerLid);
    return s;
}

// Both eyes are framed with one angle. It comes from the left eye, or from the right one if the
// left corners coincide, and it fails only when neither eye has distinct corners.
int32_t eyeLineCosSin(const KitPoint* points, int32_t* c, int32_t* s) {
    int32_t theta = 0;
    if (pointDirectionDegrees(&points[15], &points[12], &theta) != kKitOk &&
        pointDirectionDegrees(&points[18], &points[21], &theta) != kKitOk)
        return kKitBadArgument;
    // Takes the negated angle in steps of 5 degrees. Using 362 rather than 360 rounds to the
    // nearest step: 8 to 12 degrees all give entry 70, which is 350 degrees. Angles lie between
    // -180 and 180, so the index stays within 0 to 71.
    const int32_t k = ((362 - theta) % 360) / 5;
    *c = cosStepTable[k];
    *s = sinStepTable[k];
    return kKitOk;
}

// Writes the lash frame of each eye into its landmark slots and returns a bit for each eye framed.
// Callers must check the bit, since the slots of an eye with coinciding corners are not written.
int32_t buildEyeFrames(KitPoint* p) {
    int32_t c = 0, s = 0;
    if (eyeLineCosSin(p, &c, &s) != kKitOk) return 0;
    int32_t framed = 0;
    // `rot` steps across the eye line and `along` steps along it. On a level eye a negative `rot`
    // goes up and a positive `along` goes right.
    auto rot = [&](int64_t u) { return KitPoint{int32_t(r16(int64_t(s) * u)), int32_t(r16(int64_t(c) * u))}; };
    auto along = [&](int64_t u) { return KitPoint{int32_t(r16(int64_t(c) * u)), int32_t(-r16(int64_t(s) * u))}; };
    auto at = [](const KitPoint& base, const KitPoint& d) { return KitPoint{base.x + d.x, base.y + d.y}; };
    // A is the inner corner and B the outer one. Only B's side is pushed out by a1, so the frame
    // ends level with the inner corner, where the template ends too.
    auto frame = [&](const KitPoint& A, const KitPoint& B, int64_t a1, int64_t a2, int64_t a3, bool left) {
        const KitPoint up = rot(a2), down = rot(a3), out = along(a1);
        const KitPoint upOuter = at(B, KitPoint{up.x + out.x, up.y + out.y});
        const KitPoint downOuter = at(B, KitPoint{down.x + out.x, down.y + out.y});
        if (left) {
            p[119] = at(A, up);
            p[112] = upOuter;
            p[120] = at(B, out);
            p[121] = downOuter;
            p[128] = at(A, down);
            for (int32_t k = 1; k <= 6; ++k) {
                p[112 + k] = seventh(p[112], p[119], k);
                p[121 + k] = seventh(p[121], p[128], k);
            }
        } else {
            p[162] = at(A, up);
            // The outer end takes the high slot here and the low slot on the left. Slots therefore
            // rise from left to right for both eyes on an upright face, as they do in the template
            // frames.
            p[169] = upOuter;
            p[170] = at(B, out);
            p[171] = at(A, down);
            p[178] = downOuter;
            for (int32_t k = 1; k <= 6; ++k) {
                p[162 + k] = seventh(p[162], p[169], k);
                p[171 + k] = seventh(p[171], p[178], k);
            }
        }
    };
    auto width = [&](const KitPoint& A, const KitPoint& B) {
        const int64_t dx = int64_t(B.x) - A.x, dy = int64_t(B.y) - A.y;
        return int64_t(tableIntegerSqrt(uint32_t(dx * dx + dy * dy)));
    };
    if (p[15].x != p[12].x || p[15].y != p[12].y) {
        const int64_t D = width(p[12], p[15]);
        // For an eye 200 pixels wide the frame reaches 46 outwards, 116 above the eye line and 70
        // below it.
        frame(p[12], p[15], (-23 * D) / 100, (-58 * D) / 100, (35 * D) / 100, true);
        framed |= kLeftEyeFramed;
    }
    if (p[21].x != p[18].x || p[21].y != p[18].y) {
        const int64_t D = width(p[18], p[21]);
        frame(p[18], p[21], (23 * D) / 100, (-58 * D) / 100, (35 * D) / 100, false);
        framed |= kRightEyeFramed;
    }
    return framed;
}

// Lays the frame slots on the template's border, so the face's frame receives exactly the whole
// image. Each slot must have the same role as in buildEyeFrames. The image has to be decoded
// first, as its size is read here.
void leftTemplateFrame(MeshTemplate* m) {
    KitPoint* p = meshPoints(m);
    const int32_t W = int32_t(m->image.width), H = int32_t(m->image.height);
    p[112] = {0, 0};
    p[119] = {W - 1, 0};
    p[120] = {0, H / 2};
    p[121] = {0, H - 1};
    p[128] = {W - 1, H - 1};
    for (int32_t k = 1; k <= 6; ++k) {
        const int32_t x = int32_t(r16(int64_t(kSeventhWeights[k - 1]) * (W - 1)));
        p[112 + k] = {x, 0};
        p[121 + k] = {x, H - 1};
    }
}

void rightTemplateFrame(MeshTemplate* m) {
    KitPoint* p = meshPoints(m);
    const int32_t W = int32_t(m->image.width), H = int32_t(m->image.height);
    p[162] = {0, 0};
    p[169] = {W - 1, 0};
    // The side point is on the right border, to match slot 170 beyond the right eye's outer
    // corner.
    p[170] = {W - 1, H / 2};
    p[171] = {0, H - 1};
    p[178] = {W - 1, H - 1};
    for (int32_t k = 1; k <= 6; ++k) {
        const int32_t x = int32_t(r16(int64_t(kSeventhWeights[k - 1]) * (W - 1)));
        p[162 + k] = {x, 0};
        p[171 + k] = {x, H - 1};
    }
}

int32_t leftMeshIndexList(RetouchAllocator* a, uint8_t** list, uint8_t* length) {
    return makeIndexList(a, kLeftLashSlots, kLashMeshPoints, list, length);
}
int32_t rightMeshIndexList(RetouchAllocator* a, uint8_t** list, uint8_t* length) {
    return makeIndexList(a, kRightLashSlots, kLashMeshPoints, list, length);
}
int32_t leftMeshTriangles(RetouchAllocator* a, int32_t** triangles, uint8_t* count) {
    return makeTriangles(a, kLeftLashSlots, kLashMeshPoints, kLeftLashTriangles, kLashMeshTriangles, triangles, count);
}
int32_t rightMeshTriangles(RetouchAllocator* a, int32_t** triangles, uint8_t* count) {
    return makeTriangles(a, kRightLashSlots, kLashMeshPoints, kRightLashTriangles, kLashMeshTriangles, triangles,
                         count);
}
int32_t leftShadowIndexList(RetouchAllocator* a, uint8_t** list, uint8_t* length) {
    return makeIndexList(a, kLeftShadowSlots, kShadowMeshPoints, list, length);
}
int32_t rightShadowIndexList(RetouchAllocator* a, uint8_t** list, uint8_t* length) {
    return makeIndexList(a, kRightShadowSlots, kShadowMeshPoints, list, length);
}
int32_t leftShadowTriangles(RetouchAllocator* a, int32_t** triangles, uint8_t* count) {
    return makeTriangles(a, kLeftShadowSlots, kShadowMeshPoints, kLeftShadowTriangles, kShadowMeshTriangles,
                         triangles, count);
}
int32_t rightShadowTriangles(RetouchAllocator* a, int32_t** triangles, uint8_t* count) {
    return makeTriangles(a, kRightShadowSlots, kShadowMeshPoints, kRightShadowTriangles, kShadowMeshTriangles,
                         triangles, count);
}

// The box is clipped to the image and its size includes both end points: x from -20 to 35 gives x
// = 0 and width 36. Points wholly outside give a width or height of zero or less, such as -20 for
// x from 120 to 150 in an image 100 wide, and callers have to test for that.
void pointsBoundingBox(int32_t width, int32_t height, const uint8_t* list, int32_t length, const KitPoint* points,
                       KitRect* out) {
    if (length <= 0 || !list) {
        *out = KitRect{0, 0, 0, 0};
        return;
    }
    int32_t x0 = points[list[0]].x, x1 = x0, y0 = points[list[0]].y, y1 = y0;
    for (int32_t i = 1; i < length; ++i) {
        const KitPoint& q = points[list[i]];
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    x0 = std::max(0, x0), y0 = std::max(0, y0);
    out->x = x0;
    out->y = y0;
    out->width = std::min(x1, width - 1) - x0 + 1;
    out->height = std::min(y1, height - 1) - y0 + 1;
}

// Mixes each byte towards `value` by weight / 4096: weight 2048 and value 200 turn 100 into 150.
// Weight 0 leaves bytes as they are and 4096 yields `value` throughout; weights outside that range
// would not stay within a byte.
void colourMixTable(int32_t weight, uint8_t* table, int32_t value) {
    for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t((weight * value + i * (4096 - weight)) / 4096);
}

// ---- drawing ---------------------------------------------------------------------------------

void mapThroughTriangle(const KitPoint* A, const KitPoint* B, const KitPoint* C, const KitPoint* a,
                        const KitPoint* b, const KitPoint* c, const KitPoint* p, int32_t* outX, int32_t* outY) {
    // Twice the signed area of the face triangle; zero means its corners lie on one line and the
    // weights below cannot be formed.
    const int64_t h = (int64_t(B->y) - C->y) * (int64_t(A->x) - C->x) + (int64_t(C->x) - B->x) * (int64_t(A->y) - C->y);
    if (h != 0) {
        const int64_t la = (((int64_t(B->y) - C->y) * (int64_t(p->x) - C->x) +
                             (int64_t(C->x) - B->x) * (int64_t(p->y) - C->y)) *
                            1048576) /
                           h;
        const int64_t lb = (((int64_t(A->x) - C->x) * (int64_t(p->y) - C->y) +
                             (int64_t(p->x) - C->x) * (int64_t(C->y) - A->y)) *
                            1048576) /
                           h;
        // Taking the third weight as the remainder keeps the sum at exactly 2^20 despite the two
        // truncated divisions. The shift by 4 then leaves template coordinates with 16 fraction
        // bits.
        const int64_t lc = (int64_t(1) << 20) - la - lb;
        *outX = int32_t(roundShift(la * a->x + lb * b->x + lc * c->x, 4));
        *outY = int32_t(roundShift(la * a->y + lb * b->y + lc * c->y, 4));
        return;
    }
    // Degenerate: follow the edge between two distinct corners.
    const KitPoint* E = B;
    const KitPoint* e = b;
    // If A and B coincide, the edge from A to C is used instead. If C is there as well, the
    // triangle is a single point and maps to template corner a.
    if (A->x == B->x && A->y == B->y) E = C, e = c;
    if (A->x == E->x && A->y == E->y) {
        *outX = a->x * 65536;
        *outY = a->y * 65536;
        return;
    }
    const int64_t dx = int64_t(E->x) - A->x, dy = int64_t(E->y) - A->y;
    // Each coordinate takes its fraction from its own axis; an axis along which the edge does not
    // move gives no fraction, so the other one's is used.
    const int64_t numX = dx != 0 ? int64_t(p->x) - A->x : int64_t(p->y) - A->y, denX = dx != 0 ? dx : dy;
    const int64_t numY = dy != 0 ? int64_t(p->y) - A->y : int64_t(p->x) - A->x, denY = dy != 0 ? dy : dx;
    *outX = int32_t(int64_t(a->x) * 65536 + ((int64_t(e->x) - a->x) * numX * 65536) / denX);
    *outY = int32_t(int64_t(a->y) * 65536 + ((int64_t(e->y) - a->y) * numY * 65536) / denY);
}

namespace {

// Where the luma of a destination lives: bytes per pixel and the first luma byte's offset.
bool lumaLayout(uint32_t format, int32_t* step, int32_t* offset) {
    *offset = 0;
    // Planar and semi-planar formats keep the luma alone in plane 0. The packed ones share it with
    // chroma, so luma is every second byte, starting at byte 0 or 1.
    switch (format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420:
        case kFmtSemiPlanar420:
        case kFmtSemiPlanar420CrFirst:
        case kFmtGrey:
            *step = 1;
            return true;
        case kFmtPacked422YCbYCr:
            *step = 2;
            return true;
        case kFmtPacked422CbYCrY:
            *step = 2;
            *offset = 1;
            return true;
        default:
            return false;
    }
}

// The pixels one triangle covers on the current row, both ends included.
struct RowExtent {
    int32_t triangle, first, last;
};
static_assert(sizeof(RowExtent) == 12);

// Q16 bilinear template sample with rounding; -1 outside the template.
inline int32_t sampleQ16(const ImageDescriptor& t, int32_t tx, int32_t ty) {
    const int32_t W = int32_t(t.width), H = int32_t(t.height);
    if (tx < 0 || ty < 0) return -1;
    const int32_t ix = tx >> 16, iy = ty >> 16;
    // The last column and row are refused because the four-pixel blend would read beyond them.
    if (ix >= W - 1 || iy >= H - 1) return -1;
    const int64_t fx = tx & 0xFFFF, fy = ty & 0xFFFF;
    const uint8_t* r0 = t.planes[0].data + int64_t(iy) * t.planes[0].stride + ix;
    const uint8_t* r1 = r0 + t.planes[0].stride;
    const int64_t top = r0[0] * (65536 - fx) + r0[1] * fx, bottom = r1[0] * (65536 - fx) + r1[1] * fx;
    // Two 16-bit fractions leave 32 fraction bits, so 2^31 is the half that rounds to nearest.
    return int32_t((top * (65536 - fy) + bottom * fy + (int64_t(1) << 31)) >> 32);
}

// Q10 bilinear sample for one-pixel spans, linear at the last column or row, the pixel itself at
// the last corner; -1 outside the template.
inline int32_t sampleQ10(const ImageDescriptor& t, int32_t tx, int32_t ty) {
    const int32_t W = int32_t(t.width), H = int32_t(t.height);
    if (tx < 0 || ty < 0) return -1;
    const int32_t ix = tx >> 10, iy = ty >> 10;
    if (ix > W - 1 || iy > H - 1) return -1;
    // At the last column or row the fraction is forced to 0, and the neighbours below are read
    // only for a fraction that is not 0, so no read leaves the template. With 10-bit fractions the
    // sums fit in 32 bits.
    const int32_t fx = ix < W - 1 ? (tx & 1023) : 0, fy = iy < H - 1 ? (ty & 1023) : 0;
    const int32_t stride = t.planes[0].stride;
    const uint8_t* r0 = t.planes[0].data + int64_t(iy) * stride + ix;
    const int32_t g01 = fx ? r0[1] : 0, g10 = fy ? r0[stride] : 0, g11 = fx && fy ? r0[stride + 1] : 0;
    const int32_t top = r0[0] * (1024 - fx) + g01 * fx, bottom = g10 * (1024 - fx) + g11 * fx;
    return (top * (1024 - fy) + bottom * fy + (1 << 19)) >> 20;
}

}  // namespace

// Draws the template into the destination's luma only, pulling each covered pixel towards `target`
// in proportion to the template's grey and `level`. `points` must already hold every slot of the
// mesh, in destination coordinates. A record without its mesh gives kKitNothingDone, which lets
// callers pass records whose preparation failed.
int32_t renderMeshTemplate(RetouchAllocator* allocator, ImageDescriptor* dst, const MeshTemplate* mesh,
                           const KitPoint* points, int32_t target, int32_t level) {
    if (!mesh->indexList || mesh->indexCount == 0 || !mesh->triangles || mesh->triangleCount == 0 || !mesh->points)
        return kKitNothingDone;
    int32_t step = 1, offset = 0;
    if (!lumaLayout(dst->format, &step, &offset)) return kKitUnsupported;
    const int32_t W = int32_t(dst->width), H = int32_t(dst->height);
    const int32_t n = mesh->triangleCount;
    // A triangle adds at most one extent to a row, so n entries are enough and are reused for each
    // row.
    RowExtent* extents = static_cast<RowExtent*>(kitAlloc(allocator, uint32_t(n) * sizeof(RowExtent)));
    if (!extents) return kKitNoMemory;

    int32_t y0 = points[mesh->indexList[0]].y, y1 = y0;
    for (int32_t i = 1; i < mesh->indexCount; ++i) {
        y0 = std::min(y0, points[mesh->indexList[i]].y);
        y1 = std::max(y1, points[mesh->indexList[i]].y);
    }
    y0 = std::max(y0, 0);
    y1 = std::min(y1, H - 1);
    // Levels above 256 would push past the target and wrap the byte.
    const int32_t L = std::min(level & 0xFFFFFF, 256);
    const ImageDescriptor& tmpl = mesh->image;
    const bool haveTemplate = tmpl.planes[0].data && tmpl.width > 0 && tmpl.height > 0;
    // Two lookups: the triangle gives a position in the index list, and the list gives the slot.
    // `tcorner` reads the same slot from the template's points.
    auto corner = [&](int32_t t, int32_t k) -> const KitPoint& {
        return points[mesh->indexList[mesh->triangles[3 * t + k]]];
    };
    auto tcorner = [&](int32_t t, int32_t k) -> const KitPoint& {
        return meshPoints(mesh)[mesh->indexList[mesh->triangles[3 * t + k]]];
    };
    auto blend = [&](uint8_t* px, int32_t g) {
        // The shift rounds downwards, so darkening reaches its target: Y = 200, target 40 and full
        // grey at L = 256 give 40. Brightening falls one short: 0 towards 255 gives 254.
        const int32_t alpha = (g * L) >> 8;
        const int32_t Y = *px;
        *px = uint8_t(Y + (((target - Y) * alpha) >> 8));
    };

    for (int32_t y = y0; y <= y1 && haveTemplate; ++y) {
        int32_t m = 0;
        for (int32_t t = 0; t < n; ++t) {
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (int32_t k = 0; k < 3; ++k) {
                const KitPoint& P = corner(t, k);
                const KitPoint& Q = corner(t, (k + 1) % 3);
                // A corner on the row counts by itself, which also covers horizontal edges, as
                // these are skipped on the next line.
                if (P.y == y) lo = std::min(lo, int64_t(P.x) * 1024), hi = std::max(hi, int64_t(P.x) * 1024);
                if (P.y == Q.y) continue;
                // The fraction along the edge in 1024ths. The edge from (10, 0) to (20, 4) has f =
                // 256 on row 1, so x = 12.5, and the extent rounds it to 13.
                const int64_t f = ((int64_t(y) - P.y) * 1024) / (int64_t(Q.y) - P.y);
                if (f < 0 || f > 1024) continue;
                const int64_t xq = int64_t(P.x) * 1024 + (int64_t(Q.x) - P.x) * f;
                lo = std::min(lo, xq), hi = std::max(hi, xq);
            }
            // No edge met this row, so the triangle has no extent here.
            if (lo > hi) continue;
            int64_t first = roundShift(lo, 10), last = roundShift(hi, 10);
            if (last < 0 || first > W - 1) continue;
            first = std::max<int64_t>(first, 0);
            last = std::min<int64_t>(last, W - 1);
            extents[m++] = RowExtent{t, int32_t(first), int32_t(last)};
        }
        // Sorted by start, then longest first. The triangle number settles the rest, so the
        // outcome does not depend on how std::sort orders equal entries.
        std::sort(extents, extents + m, [](const RowExtent& a, const RowExtent& b) {
            if (a.first != b.first) return a.first < b.first;
            if (a.last != b.last) return a.last > b.last;
            return a.triangle < b.triangle;
        });
        uint8_t* row = dst->planes[0].data + int64_t(y) * dst->planes[0].stride + offset;
        int32_t drawnTo = -1;
        for (int32_t i = 0; i < m; ++i) {
            const RowExtent& e = extents[i];
            // Each pixel is blended at most once per row, even where triangles share an edge or
            // overlap. After an extent from 10 to 20, one from 20 to 30 starts at 21; without
            // this, seams would be darkened twice.
            const int32_t start = std::max(e.first, drawnTo + 1);
            if (start > e.last) continue;
            drawnTo = e.last;
            const int32_t t = e.triangle;
            const KitPoint &A = corner(t, 0), &B = corner(t, 1), &C = corner(t, 2);
            const KitPoint &a = tcorner(t, 0), &b = tcorner(t, 1), &c = tcorner(t, 2);
            // A single pixel has no span to divide by, so it is mapped directly. The Q10 sampler
            // also accepts the template's last row and column.
            if (e.first == e.last) {
                const KitPoint p{e.first, y};
                int32_t tx, ty;
                mapThroughTriangle(&A, &B, &C, &a, &b, &c, &p, &tx, &ty);
                const int32_t g = sampleQ10(tmpl, tx >> 6, ty >> 6);
                if (g >= 0) blend(row + int64_t(e.first) * step, g);
                continue;
            }
            const KitPoint p0{e.first, y}, p1{e.last, y};
            int32_t sx0, sy0, sx1, sy1;
            mapThroughTriangle(&A, &B, &C, &a, &b, &c, &p0, &sx0, &sy0);
            mapThroughTriangle(&A, &B, &C, &a, &b, &c, &p1, &sx1, &sy1);
            const int32_t span = e.last - e.first;
            // The mapping is linear along a row, so mapping the two ends and stepping evenly
            // between them replaces a mapping for each pixel.
            const int64_t dx = (int64_t(sx1) - sx0) / span, dy = (int64_t(sy1) - sy0) / span;
            // Stepping starts from the full extent's first pixel, so the part cut off by an
            // earlier triangle does not shift the template.
            int64_t tx = sx0 + dx * (start - e.first), ty = sy0 + dy * (start - e.first);
            for (int32_t x = start; x <= e.last; ++x, tx += dx, ty += dy) {
                const int32_t g = sampleQ16(tmpl, int32_t(tx), int32_t(ty));
                if (g >= 0) blend(row + int64_t(x) * step, g);
            }
        }
    }
    kitFree(allocator, extents);
    return kKitOk;
}

// Adds the destination and pointer checks that renderMeshTemplate leaves out, and answers
// kKitNothingDone for an unusable destination. The allocator is not checked.
int32_t renderMeshTemplateChecked(RetouchAllocator* allocator, ImageDescriptor* dst, const MeshTemplate* mesh,
                                  const KitPoint* points, int32_t target, int32_t level) {
    if (!dst || !dst->width || !dst->height || !dst->format || !mesh || !points) return kKitNothingDone;
    bool plane = false;
    for (const ImagePlane& p : dst->planes) plane = plane || (p.data && p.stride);
    if (!plane || !dst->planes[0].data) return kKitNothingDone;
    return renderMeshTemplate(allocator, dst, mesh, points, target, level);
}

// Finds the luma below which at least `percent` of the rectangle's pixels lie, from a histogram.
// The rectangle must lie wholly inside the image, as it is not clipped; an empty or overhanging
// one gives kKitBadArgument, which applyMascara takes to mean an eye outside the image.
int32_t darkLevel(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* r, int32_t percent,
                  int32_t* level) {
    if (!image || !image->width || !image->height || !image->format || !image->planes[0].data ||
        !image->planes[0].stride)
        return kKitBadArgument;
    if (r->x < 0 || r->y < 0 || r->width <= 0 || r->height <= 0 || int64_t(r->x) + r->width > image->width ||
        int64_t(r->y) + r->height > image->height)
        return kKitBadArgument;
    int32_t step = 1, offset = 0;
    if (!lumaLayout(image->format, &step, &offset)) return kKitUnsupported;
    uint32_t* hist = static_cast<uint32_t*>(kitAlloc(allocator, 256 * sizeof(uint32_t)));
    if (!hist) return kKitNoMemory;
    std::memset(hist, 0, 256 * sizeof(uint32_t));
    for (int32_t y = r->y; y < r->y + r->height; ++y) {
        const uint8_t* row = image->planes[0].data + int64_t(y) * image->planes[0].stride + offset;
        for (int32_t x = r->x; x < r->x + r->width; ++x) ++hist[row[int64_t(x) * step]];
    }
    const int64_t C = int64_t(percent) * r->width * r->height;
    int32_t k = 0;
    if (C != 0) {
        int64_t below = hist[0];
        // Comparing 100 times the count with percent times the area avoids a rounded division. For
        // 100 by 50 pixels at 1 percent the goal is 50 pixels: if 49 are darker than 30 and luma
        // 30 adds more, the result is 31. It does not exceed 255.
        for (k = 1; k < 255 && 100 * below < C; ++k) below += hist[k];
    }
    kitFree(allocator, hist);
    *level = k;
    return kKitOk;
}

// Flips each row in place over its width only, so any padding up to the stride stays where it is.
// Formats other than grey are refused and left unchanged.
int32_t mirrorGreyImage(ImageDescriptor* grey) {
    if (!grey || grey->format != kFmtGrey) return kKitUnsupported;
    for (uint32_t y = 0; y < grey->height; ++y) {
        uint8_t* row = grey->planes[0].data + int64_t(y) * grey->planes[0].stride;
        std::reverse(row, row + grey->width);
    }
    return kKitOk;
}

int32_t releaseMeshTemplate(RetouchAllocator* allocator, MeshTemplate* mesh) {
    if (!mesh) return kKitOk;
    releaseLipWorkSet(allocator, mesh);
    // The record is cleared after its buffers are released, so no stale pointers remain and the
    // renderer treats it as having nothing to draw.
    std::memset(mesh, 0, sizeof *mesh);
    return kKitOk;
}

}  // namespace vmrk
