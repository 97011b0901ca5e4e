// Plausibility of a face's fitted landmarks before the region analysis trusts them.
#include <cstring>

#include "retouchkit/face_analysis.h"
#include "retouchkit/primitives.h"

namespace vmrk {

// Eye contours as (far corner, upper lid near it, upper lid near the first corner, first
// corner, lower lid near the first corner, lower lid near the far corner).
const uint8_t eyeContour0[6] = {12, 17, 16, 15, 14, 13};
const uint8_t eyeContour1[6] = {21, 20, 19, 18, 23, 22};

int32_t landmarksInsideImage(const KitPoint* points, int32_t width, int32_t height) {
    if (!points) return 0;
    auto inside = [&](int32_t i) {
        return points[i].x >= 0 && points[i].x < width && points[i].y >= 0 && points[i].y < height;
    };
    for (int32_t i = 12; i <= 23; ++i)
        if (!inside(i)) return 0;
    for (int32_t i = 32; i <= 43; ++i)
        if (!inside(i)) return 0;
    for (int32_t i = 62; i <= 67; ++i)
        if (!inside(i)) return 0;
    for (int32_t i = 0; i < 62; ++i)
        if (points[i].x != 0 && points[i].y != 0) return 1;
    return 0;
}

int32_t uprightLandmarks(RetouchAllocator* allocator, int32_t refWidth, const FaceStageRecord* stage, KitPoint** out) {
    if (!stage || !out || !stage->entry.landmarks || stage->entry.landmarkCount == 0 || refWidth == 0 || !allocator)
        return kKitBadArgument;
    auto* pts = static_cast<KitPoint*>(kitAlloc(allocator, 62 * sizeof(KitPoint)));
    if (!pts) return kKitNoMemory;
    const RetouchFaceEntry& e = stage->entry;
    int32_t angle = 0, distance = 0;
    eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &angle, &distance);
    std::memcpy(pts, e.landmarks, 62 * sizeof(KitPoint));
    if (refWidth != e.faceRect.width) {
        const int32_t f = int32_t(int64_t(e.faceRect.width) * 1024 / refWidth);
        for (int32_t i = 0; i < 62; ++i) {
            pts[i].x = roundShift10(wrapMul(pts[i].x, f));
            pts[i].y = roundShift10(wrapMul(pts[i].y, f));
        }
    }
    const KitPoint c = {e.faceRect.x + e.faceRect.width / 2, e.faceRect.y + e.faceRect.height / 2};
    for (int32_t i = 0; i < 62; ++i) rotatePointAbout(&pts[i], &c, &pts[i], angle);
    *out = pts;
    return kKitOk;
}

// The fitted points are whole pixels. On a face narrower than this a lid point can lie less than
// a pixel from its neighbour along the eye (1 in 100 corner gaps of the training people's eyes,
// fitted at their photo's size, is 0.0107 of the face's width or less) and round onto the
// neighbour's column: there the columns may tie. Wider faces keep a strict order.
constexpr int32_t kTiedColumnsFaceWidth = 94;

int32_t eyeContourOrdered(const KitPoint* p, const uint8_t* t, int32_t faceWidth) {
    const KitPoint &c0 = p[t[0]], &u1 = p[t[1]], &u2 = p[t[2]], &c3 = p[t[3]], &l4 = p[t[4]], &l5 = p[t[5]];
    if (!(c3.x < c0.x)) return 0;
    const bool ties = faceWidth > 0 && faceWidth < kTiedColumnsFaceWidth;
    auto before = [ties](int32_t a, int32_t b) { return a < b || (ties && a == b); };
    if (!(before(c3.x, u2.x) && before(u2.x, u1.x) && before(u1.x, c0.x))) return 0;
    if (!(before(c3.x, l4.x) && before(l4.x, l5.x) && before(l5.x, c0.x))) return 0;
    if (!(u1.y < l4.y && u1.y < l5.y && u2.y < l4.y && u2.y < l5.y)) return 0;
    return 1;
}

int32_t checkLandmarkShape(RetouchCore* core, const int32_t* width, const int32_t* height,
                           const FaceStageRecord* stage) {
    return checkLandmarkShapeStatus(core, width, height, stage, nullptr);
}

int32_t checkLandmarkShapeStatus(RetouchCore* core, const int32_t* width, const int32_t* height,
                                 const FaceStageRecord* stage, int32_t* status) {
    if (status) *status = kKitOk;
    if (!stage || !width || !height) return 0;
    if (!landmarksInsideImage(stage->entry.landmarks, *width, *height)) return 0;
    int32_t refWidth = stage->entry.faceRect.width;
    if (core) {
        const FaceParamRecord* rec = findFaceParamRecord(core, stage->entry.faceId);
        if (rec) refWidth = rec->eyeRefWidth;
    }
    KitPoint* p = nullptr;
    RetouchAllocator* allocator = core ? core->allocator : nullptr;
    const int32_t made = uprightLandmarks(allocator, refWidth, stage, &p);
    if (made != kKitOk) {
        if (status) *status = made;
        return 1;
    }
    // Columns may tie on one eye only: on the small half-profiles that tie it is the far eye, which
    // the turn narrows, while a fit that flattens both eyes is off the face.
    const int32_t fw = stage->entry.faceRect.width;
    const int32_t strict0 = eyeContourOrdered(p, eyeContour0), strict1 = eyeContourOrdered(p, eyeContour1);
    const int32_t eyes =
        (strict0 && eyeContourOrdered(p, eyeContour1, fw)) || (strict1 && eyeContourOrdered(p, eyeContour0, fw));
    int32_t ok = eyes && p[12].x < p[18].x;
    for (int32_t i = 13; ok && i <= 17; ++i) ok = p[i].x < p[18].x;
    for (int32_t i = 19; ok && i <= 23; ++i) ok = p[i].x > p[12].x;
    if (ok) {
        int32_t lowestEye = p[12].y;
        for (int32_t i = 13; i <= 23; ++i) lowestEye = p[i].y > lowestEye ? p[i].y : lowestEye;
        for (int32_t i = 32; ok && i <= 43; ++i) ok = lowestEye < p[i].y;
    }
    kitFree(allocator, p);
    return ok ? 1 : 0;
}

}  // namespace vmrk
