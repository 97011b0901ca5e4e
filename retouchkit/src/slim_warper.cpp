// The slim warper object, its shape list and the control grid: identity layout, the per-face
// node moves in the face's upright frame, and the extrapolated border nodes.
#include "retouchkit/slim_warper.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "retouchkit/eye_enlarge.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/skin_classifier.h"

namespace vmrk {

namespace {

// The narrower side's visible width (nose to outline) as a share of the wider one's below which
// that side keeps still, and from which it moves whole. On the training people every frontal
// face shows more than the second (0.74 the least) and every half-profile's far side less
// (0.66 the most, 0.19 the median).
const double kVisibleStill = 0.3, kVisibleWhole = 0.7;

const int32_t kCurveKeys[16] = {0, 61, 123, 184, 246, 358, 492, 645, 768, 840, 891, 942, 983, 1004, 1014, 1024};
const int32_t kProfileKeys[17] = {0, 102, 184, 256, 358, 512, 666, 799, 881, 973, 1024, 942, 870, 758, 481, 256, 0};

inline int64_t rnd64(int64_t v, int32_t n) {
    return (((v - (v < 0 ? 1 : 0)) >> (n - 1)) + 1) >> 1;
}

void deriveShape(WarpShape* s, const WarpShapeSpec* spec) {
    s->spec = *spec;
    const int32_t r = spec->radius;
    s->strengthPerRadius = r ? int32_t(int64_t(spec->strength) * 256 / r) : 0;
    s->radiusSquared = wrapMul(r, r);
    s->leftExtent = s->rightExtent = s->topExtent = s->bottomExtent = wrapMul(r, 256);
    s->upperLeftProduct = s->upperRightProduct = s->lowerRightProduct = s->lowerLeftProduct = s->radiusSquared;
}

WarpShape* lastShape(SlimWarper* w) {
    WarpShape* s = w->shapes;
    while (s && s->next) s = s->next;
    return s;
}

WarpShape* findShape(SlimWarper* w, int32_t id) {
    if (id == -1) return w->shapes;
    if (id != -2)
        for (WarpShape* s = w->shapes; s; s = s->next)
            if (s->shapeId == id) return s;
    return lastShape(w);
}

// Grid step in 1/256 px over `size` pixels with `nodes` nodes; never 0.
int32_t gridStep(int32_t size, int32_t nodes) {
    const uint32_t span = uint32_t(size > 1 ? size - 1 : 0) * 256u;
    const uint32_t step = nodes > 3 ? span / uint32_t(nodes - 3) : span;
    return step ? int32_t(step) : 1;
}

const FaceParamRecord* paramsFor(const RetouchCore* core, int32_t faceId) {
    if (!core->faceParams) return nullptr;
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == faceId) return &core->faceParams[i];
    return nullptr;
}

// Turns (x, y) about (cx, cy) with the Q16 cosine and sine.
inline void turn(int32_t c, int32_t s, int32_t cx, int32_t cy, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
    const int64_t dx = x - cx, dy = y - cy;
    *ox = cx + int32_t(rnd64(c * dx - s * dy, 16));
    *oy = cy + int32_t(rnd64(s * dx + c * dy, 16));
}

inline bool insideQuad(const KitPoint* q, int64_t x, int64_t y) {
    auto side = [&](const KitPoint& a, const KitPoint& b) {
        return int64_t(b.y - a.y) * (x - a.x) < int64_t(b.x - a.x) * (y - a.y);
    };
    return side(q[0], q[1]) && side(q[1], q[2]) && side(q[2], q[3]) &&
           int64_t(q[3].x - q[0].x) * (y - q[0].y) < int64_t(q[3].y - q[0].y) * (x - q[0].x);
}

// How much of its side's move the narrower side keeps (1/1024), from the face's fitted points:
// the visible width from the nose to the outline at the mouth's depth on each side, in the
// eye line's frame. A turned head shows its far cheek narrowed by the turn, and moving it would
// pull the mouth's corner and the silhouette against what lies behind; a frontal face shows
// both sides nearly alike. *left: the narrower side is the first eye's. 1024 without usable points.
int32_t visibleSideShare(const KitPoint* P, int32_t count, int32_t W, int32_t H, bool* left) {
    *left = false;
    if (!P || count < 62) return 1024;
    for (int32_t i = 12; i < 62; ++i)
        if (P[i].x <= 0 || P[i].y <= 0 || P[i].x >= W || P[i].y >= H) return 1024;
    double ax = 0, ay = 0, bx = 0, by = 0;
    for (int32_t i = 0; i < 6; ++i) ax += P[12 + i].x, ay += P[12 + i].y, bx += P[18 + i].x, by += P[18 + i].y;
    ax /= 6, ay /= 6, bx /= 6, by /= 6;
    const double d = std::hypot(bx - ax, by - ay);
    if (!(d >= 4)) return 1024;
    const double ux = (bx - ax) / d, uy = (by - ay) / d, mx = (ax + bx) / 2, my = (ay + by) / 2;
    auto U = [&](const KitPoint& p) { return (p.x - mx) * ux + (p.y - my) * uy; };
    auto V = [&](const KitPoint& p) { return -(p.x - mx) * uy + (p.y - my) * ux; };
    double nose = 0, mouth = 0;
    for (int32_t i = 24; i < 32; ++i) nose += U(P[i]) / 8;
    for (int32_t i = 32; i < 44; ++i) mouth += V(P[i]) / 12;
    double width[2];
    for (int32_t c = 0; c < 2; ++c) {
        const double sgn = c == 0 ? -1 : 1;
        double edge = -1e9;
        for (int32_t i = 47; i < 61; ++i) {
            const double v0 = V(P[i]), v1 = V(P[i + 1]);
            if ((v0 - mouth) * (v1 - mouth) > 0 || v0 == v1) continue;
            const double u = U(P[i]) + (mouth - v0) / (v1 - v0) * (U(P[i + 1]) - U(P[i]));
            if (sgn * (u - nose) > 0) edge = std::fmax(edge, sgn * (u - nose));
        }
        if (edge < -1e8) return 1024;
        width[c] = edge;
    }
    *left = width[0] < width[1];
    const double r = std::fmin(width[0], width[1]) / std::fmax(width[0], width[1]);
    const double t = (r - kVisibleStill) / (kVisibleWhole - kVisibleStill);
    return t <= 0 ? 0 : (t >= 1 ? 1024 : int32_t(std::lround(1024 * t)));
}

// The eyes and the lips keep still: the moves fade out from an ellipse round each, the part's
// fitted points grown by kStillMargin eye distances, to that ellipse grown by kStillReach eye
// distances more. Slimming draws the jaw in; pulling the mouth's corners in with it narrows the
// mouth and shifts the teeth, and the rows' fade below the eye line reaches the lower lids.
// Set on the training people: a fade of 0.3 eye distances or more also stills the cheek between
// mouth and jaw, one of 0.1 moves more lip and eye pixels and softens the skin beside them.
const double kStillMargin = 0.06, kStillReach = 0.15;

struct StillZone {
    double u, v, ru, rv, reach;  // middle, half axes and fade in the face's upright frame, pixels
};

// The zones of a face from its points (target pixels), turned upright as the nodes are; the
// count, 0 without usable points. A turned head's nose lies off the eyes' middle, where its near
// side's moves start, and keeps still too (a frontal face's nose lies where nothing moves).
int32_t stillZones(const KitPoint* P, int32_t count, int32_t W, int32_t H, int32_t c, int32_t s, int32_t cx,
                   int32_t cy, int32_t d, bool withNose, StillZone* out) {
    if (!P || count < 44 || d <= 0) return 0;
    const int32_t ranges[4][2] = {{12, 17}, {18, 23}, {32, 43}, {24, 31}};
    int32_t n = 0;
    for (const auto& r : ranges) {
        if (r[0] == 24 && !withNose) continue;
        double u0 = 1e18, u1 = -1e18, v0 = 1e18, v1 = -1e18;
        bool ok = true;
        for (int32_t i = r[0]; i <= r[1] && ok; ++i) {
            ok = P[i].x > 0 && P[i].y > 0 && P[i].x < W && P[i].y < H;
            int32_t xu, yu;
            turn(c, s, cx, cy, P[i].x, P[i].y, &xu, &yu);
            u0 = std::fmin(u0, xu), u1 = std::fmax(u1, xu), v0 = std::fmin(v0, yu), v1 = std::fmax(v1, yu);
        }
        if (!ok) continue;
        const double m = kStillMargin * d;
        out[n++] = StillZone{(u0 + u1) / 2, (v0 + v1) / 2, (u1 - u0) / 2 + m, (v1 - v0) / 2 + m, kStillReach * d};
    }
    return n;
}

// How much of its move a node at (u, v) keeps (1/1024): none inside a zone, all beyond its fade,
// a smooth step between (along the ray from the zone's middle).
int32_t stillShare(const StillZone* z, int32_t n, int32_t u, int32_t v) {
    double keep = 1;
    for (int32_t i = 0; i < n; ++i) {
        const double du = u - z[i].u, dv = v - z[i].v;
        const double a = du / z[i].ru, b = dv / z[i].rv;
        const double in = std::sqrt(a * a + b * b);
        if (in <= 1) return 0;
        const double A = du / (z[i].ru + z[i].reach), B = dv / (z[i].rv + z[i].reach);
        const double out = std::sqrt(A * A + B * B);
        if (out >= 1) continue;
        // Along the ray the inner rim lies at 1 / in of the way, the outer one at 1 / out.
        const double t = (1 - 1 / in) / (1 / out - 1 / in);
        keep = std::fmin(keep, t * t * (3 - 2 * t));
    }
    return int32_t(std::lround(keep * 1024));
}

}  // namespace

void fillSplineWeights(int32_t* a, int32_t* b, int32_t* c) {
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t t = i, t2 = (t * t) >> 8, t3 = (t * t2) >> 8;
        const int32_t va = t - 2 * t2 + t3, vb = t2 - t3;
        a[i] = va >= 0 ? (va + 1) / 2 : -((-va) / 2);  // ceil of a half
        b[i] = vb >= 0 ? vb / 2 : -((-vb + 1) / 2);    // floor of a half
        c[i] = 3 * t2 - 2 * t3;
    }
}

namespace slim {

void clearShapes(SlimWarper* w) {
    if (!w) return;
    for (WarpShape* s = w->shapes; s;) {
        WarpShape* n = s->next;
        kitFree(w->allocator, s);
        s = n;
    }
    w->shapes = nullptr;
    w->gridReady = 0;
}

void release(SlimWarper* w) {
    if (!w) return;
    RetouchAllocator* a = w->allocator;
    kitFree(a, w->gridX);
    kitFree(a, w->gridY);
    for (int32_t* f : w->fineWeights) kitFree(a, f);
    clearShapes(w);
    if (w->bandImage.image.format) {
        const int32_t planes = formatPlaneCount(w->bandImage.image.format);
        for (int32_t p = 0; p < planes && p < 4; ++p) kitFree(a, w->bandImage.image.planes[p].data);
    }
    std::memset(&w->bandImage, 0, sizeof(w->bandImage));
    kitFree(a, w);
}

int32_t addShape(SlimWarper* w, const WarpShapeSpec* spec, int32_t* outId) {
    if (!w || !spec) return kKitBadArgument;
    WarpShape* last = lastShape(w);
    WarpShape* s = static_cast<WarpShape*>(kitAlloc(w->allocator, sizeof(WarpShape)));
    if (!s) return kKitNoMemory;
    std::memset(s, 0, sizeof(*s));
    deriveShape(s, spec);
    s->shapeId = w->nextShapeId++;
    if (outId) *outId = s->shapeId;
    s->previous = last;
    if (last) last->next = s;
    else w->shapes = s;
    w->gridReady = 0;
    return kKitOk;
}

int32_t updateShape(SlimWarper* w, int32_t id, const WarpShapeSpec* spec) {
    if (!w || !spec) return kKitBadArgument;
    if (!w->shapes) return kKitNothingDone;
    deriveShape(findShape(w, id), spec);
    w->gridReady = 0;
    return kKitOk;
}

int32_t removeShape(SlimWarper* w, int32_t id, WarpShapeSpec* outSpec) {
    if (!w) return kKitBadArgument;
    if (!w->shapes) return kKitNothingDone;
    WarpShape* s = findShape(w, id);
    if (outSpec) *outSpec = s->spec;
    if (s->previous) s->previous->next = s->next;
    else w->shapes = s->next;
    if (s->next) s->next->previous = s->previous;
    kitFree(w->allocator, s);
    w->gridReady = 0;
    return kKitOk;
}

void updateShapeZones(SlimWarper* w) {
    const int32_t stepX = gridStep(w->gridImageWidth, w->gridColumns);
    const int32_t stepY = gridStep(w->gridImageHeight, w->gridRows);
    for (WarpShape* s = w->shapes; s; s = s->next) {
        if (s->spec.shapeType != 1) continue;
        const int64_t R = int64_t(s->spec.radius) * 256, half = int64_t(s->spec.radius) * 128;
        const int64_t mx = int64_t(s->spec.moveX) * 256, my = int64_t(s->spec.moveY) * 256;
        if (my < -half) s->topExtent = int32_t(stepY + R);
        else if (my > half) s->bottomExtent = int32_t(stepY + R);
        if (mx < -half) s->leftExtent = int32_t(stepX + R);
        else if (mx > half) s->rightExtent = int32_t(stepX + R);
        s->upperLeftProduct = int32_t((int64_t(s->topExtent) * s->leftExtent) >> 8);
        s->upperRightProduct = int32_t((int64_t(s->topExtent) * s->rightExtent) >> 8);
        s->lowerRightProduct = int32_t((int64_t(s->rightExtent) * s->bottomExtent) >> 8);
        s->lowerLeftProduct = int32_t((int64_t(s->leftExtent) * s->bottomExtent) >> 8);
    }
}

int32_t prepareGrid(const RetouchCore* core, SlimWarper* w, int32_t W, int32_t H) {
    const int32_t C = w->gridColumns, R = w->gridRows;
    const int32_t stepX = gridStep(w->gridImageWidth, C), stepY = gridStep(w->gridImageHeight, R);
    int32_t* gx = w->gridX;
    int32_t* gy = w->gridY;
    for (int32_t j = 0; j < R; ++j)
        for (int32_t i = 0; i < C; ++i) {
            gx[j * C + i] = wrapMul(i - 1, stepX);
            gy[j * C + i] = wrapMul(j - 1, stepY);
        }
    const int32_t status = deformSlimGrid(core, gx, gy, C, R, &w->slimMargin);
    for (int32_t* g : {gx, gy}) {
        for (int32_t i = 1; i < C - 1; ++i) {
            g[i] = 2 * g[C + i] - g[2 * C + i];
            g[(R - 1) * C + i] = 2 * g[(R - 2) * C + i] - g[(R - 3) * C + i];
        }
        for (int32_t j = 0; j < R; ++j) g[j * C] = 2 * g[j * C + 1] - g[j * C + 2];
        for (int32_t j = 0; j < R; ++j) g[j * C + C - 1] = 2 * g[j * C + C - 2] - g[j * C + C - 3];
    }
    w->gridReady = status == kKitOk ? 1 : 0;
    w->preparedWidth = W;
    w->preparedHeight = H;
    w->cellScaleX = int32_t((1u << 28) / uint32_t(gridStep(W, C)));
    w->cellScaleY = int32_t((1u << 28) / uint32_t(gridStep(H, R)));
    return status;
}

int32_t affectedRect(const RetouchCore* core, SlimWarper* w, int32_t width, int32_t height, const KitRect* in,
                     KitRect* out) {
    if (!w || !in || !out) return kKitBadArgument;
    if (!w->gridReady || width != w->preparedWidth || height != w->preparedHeight) {
        const int32_t s = prepareGrid(core, w, width, height);
        updateShapeZones(w);
        if (s != kKitOk) return s;
    }
    // The source positions of the grid nodes inside the rectangle and one step round it.
    int64_t x0 = in->x, y0 = in->y, x1 = int64_t(in->x) + in->width, y1 = int64_t(in->y) + in->height;
    const int32_t C = w->gridColumns, R = w->gridRows;
    const int32_t stepX = gridStep(w->gridImageWidth, C), stepY = gridStep(w->gridImageHeight, R);
    for (int32_t j = 0; j < R; ++j)
        for (int32_t i = 0; i < C; ++i) {
            const int64_t nx = int64_t(i - 1) * stepX >> 8, ny = int64_t(j - 1) * stepY >> 8;
            if (nx < in->x - (stepX >> 8) || nx > int64_t(in->x) + in->width + (stepX >> 8)) continue;
            if (ny < in->y - (stepY >> 8) || ny > int64_t(in->y) + in->height + (stepY >> 8)) continue;
            const int64_t sx = w->gridX[j * C + i] >> 8, sy = w->gridY[j * C + i] >> 8;
            if (sx < x0) x0 = sx;
            if (sx > x1) x1 = sx;
            if (sy < y0) y0 = sy;
            if (sy > y1) y1 = sy;
        }
    // A cell's step beyond its nodes, and the pixels the sampler reads round a position (five
    // before it, six after).
    const int64_t mx = (stepX >> 8) + 7, my = (stepY >> 8) + 7;
    x0 = x0 - mx < 0 ? 0 : x0 - mx;
    y0 = y0 - my < 0 ? 0 : y0 - my;
    x1 = x1 + mx > width ? width : x1 + mx;
    y1 = y1 + my > height ? height : y1 + my;
    *out = KitRect{int32_t(x0), int32_t(y0), int32_t(x1 > x0 ? x1 - x0 : 0), int32_t(y1 > y0 ? y1 - y0 : 0)};
    return kKitOk;
}

}  // namespace slim

void slimBalance(int32_t leftW, int32_t rightW, int32_t* balL, int32_t* balR) {
    *balL = *balR = 1024;
    const int32_t t = int32_t(int64_t(leftW) * 1024 / rightW);
    if (t > 1024) *balR = int32_t(int64_t(rightW) * 1024 / leftW);
    else *balL = t;
}

int32_t* buildSlimProfile(RetouchAllocator* allocator, int32_t n, int32_t amplitude) {
    if (n < 1) return nullptr;
    int32_t* p = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(n) * 4u));
    if (!p) return nullptr;
    const int32_t third = int32_t(int64_t(n) * 1024 / 3);
    const int64_t cap = amplitude < third ? amplitude : third;
    int64_t K[17];
    for (int i = 0; i < 17; ++i) K[i] = (cap * kProfileKeys[i]) >> 10;
    p[0] = 0;
    const int32_t step = 16384 / n;
    for (int32_t d = 1; d < n; ++d) {
        const int32_t q = d * step;
        p[d] = int32_t(K[q >> 10] + (((K[(q >> 10) + 1] - K[q >> 10]) * (q & 1023)) >> 10));
    }
    return p;
}

int32_t deformSlimGrid(const RetouchCore* core, int32_t* gridX, int32_t* gridY, int32_t C, int32_t R,
                       int32_t* slimMargin) {
    *slimMargin = 0;
    const FaceWorkRecord* recs = core->stageRecords;
    const int32_t count = recs ? core->stageRecordCount : 0;
    const ApplyFormatState& f = core->format;
    if (!f.analysisWidth || !f.analysisHeight) return kKitOk;
    const int32_t level = core->featureLevels[kFaceSlimming];
    const int32_t IW = int32_t(f.imageWidth), IH = int32_t(f.imageHeight);
    RetouchAllocator* allocator = core->allocator;
    for (int32_t fi = 0; fi < count; ++fi) {
        const FaceWorkRecord& rec = recs[fi];
        if (!rec.stageFlag) continue;
        const int32_t sx = int32_t((f.imageWidth << 10) / f.analysisWidth);
        const int32_t sy = int32_t((f.imageHeight << 10) / f.analysisHeight);
        const FaceParamRecord* prm = paramsFor(core, rec.entry.faceId);
        if (!prm) continue;
        RetouchFaceEntry scaled, e;
        scaleFaceEntry(&rec.entry, &scaled, sx, sy);
        // A face too small for the eye features: its points place the eye line its squares would.
        withEyeSquares(scaled, 1024, 1024, &e);
        if (prm->contourQuad.valid != 1) continue;
        const KitRect& fr = e.faceRect;
        const int32_t cx = fr.x + fr.width / 2, cy = fr.y + fr.height / 2;
        AnchoredQuad q{};
        q.refWidth = fr.width;
        q.refHeight = fr.height;
        q.anchorX = cx;
        q.anchorY = cy;
        rescaleRegionRecord(&prm->contourQuad, &q);
        if (!checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, IW, IH)) continue;
        if (e.eyeBox0.width == 0 || e.eyeBox0.height == 0) continue;
        int32_t a, dist;
        eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &a, &dist);
        int64_t kr = (362 - int64_t(a)) % 360;
        if (kr < 0) kr += 360;
        const int32_t k = int32_t(kr / 5);
        const int32_t c = cosStepTable[k], s = sinStepTable[k];
        // The turn back to the picture, as rotatePointAbout by -a makes it.
        int64_t kb = (362 + int64_t(a)) % 360;
        if (kb < 0) kb += 360;
        const int32_t cb = cosStepTable[kb / 5], sb = sinStepTable[kb / 5];
        int32_t x1, y1, x2, y2;
        turn(c, s, cx, cy, e.eyeBox0.x + e.eyeBox0.width / 2, e.eyeBox0.y + e.eyeBox0.height / 2, &x1, &y1);
        turn(c, s, cx, cy, e.eyeBox1.x + e.eyeBox1.width / 2, e.eyeBox1.y + e.eyeBox1.height / 2, &x2, &y2);
        const int64_t dd = int64_t(x2 - x1) * (x2 - x1) + int64_t(y2 - y1) * (y2 - y1);
        const int32_t d = int32_t(exactSqrt64(uint64_t(dd)));
        const int32_t J = (x1 + x2) / 2;
        // Each side's moves reach a tenth of its own width past the outline the contour found, where
        // the stretch of what lies beside the face fades out: the narrow far side of a turned head
        // gets a narrow profile, and hair and background further out keep still.
        const int32_t Lo = q.sizeX < 0 ? -q.sizeX : 0, Ro = q.sizeY > 0 ? q.sizeY : 0;
        int32_t left = J - (11 * Lo) / 10;
        if (left < 2) left = 2;
        const int32_t leftW = J - left + 1;
        int32_t right = J + (11 * Ro) / 10;
        if (right < 2) right = 2;
        const int32_t rightW = right - J + 1;
        const int32_t A = int32_t((uint32_t(d) * uint32_t(level) * 160u) >> 8);
        // A side moves by at most an eighth of its width (1/1024 px), so a cheek the turn narrows
        // is not pulled in past what the view shows of it.
        const int32_t capL = leftW > 0 ? (leftW < (1 << 20) ? leftW * 128 : (1 << 27)) : 0;
        const int32_t capR = rightW > 0 ? (rightW < (1 << 20) ? rightW * 128 : (1 << 27)) : 0;
        // Each face needs rows for its own moves along its tilt; the largest need is kept.
        const int32_t sinPct = cosSinPercentTable[80 + k] < 0 ? -cosSinPercentTable[80 + k] : cosSinPercentTable[80 + k];
        const int32_t need = int32_t((int64_t(sinPct) * rnd64(A, 10)) / 100) & ~1;
        if (need > *slimMargin) *slimMargin = need;
        // The rows fade in below the eyes, are strongest at the jaw and are still again at the
        // chin's depth, before the neck.
        const int32_t E = 2 * d;
        // Coinciding eyes give no eye distance to weigh the rows by; widths below one pixel no
        // profile: the face is left as it is.
        if (E == 0 || leftW < 1 || rightW < 1) continue;
        int32_t* Lp = buildSlimProfile(allocator, leftW, A < capL ? A : capL);
        int32_t* Rp = buildSlimProfile(allocator, rightW, A < capR ? A : capR);
        int32_t* curve = static_cast<int32_t*>(kitAlloc(allocator, 1024));
        if (!Lp || !Rp || !curve) {
            kitFree(allocator, curve);
            kitFree(allocator, Rp);
            kitFree(allocator, Lp);
            // Reported, so a face left unslimmed for want of memory is not taken as done.
            return kKitNoMemory;
        }
        for (int32_t m = 0; m < 256; ++m) {
            const int32_t p = 60 * m;
            curve[m] = kCurveKeys[p >> 10] + (((p & 1023) * (kCurveKeys[(p >> 10) + 1] - kCurveKeys[p >> 10])) >> 10);
        }
        int32_t balL, balR;
        slimBalance(leftW, rightW, &balL, &balR);
        // The far side of a turned head shows its silhouette against what lies behind: it fades
        // out as it narrows below 0.9 of the near side and keeps still below 0.6 of it.
        {
            int32_t& narrow = balL < balR ? balL : balR;
            narrow = narrow <= 614 ? 0 : (narrow >= 922 ? narrow : int32_t(int64_t(narrow) * (narrow - 614) / 308));
        }
        // The same from the fitted points, which see the far cheek where the skin reads hair or a
        // skin-coloured background beside it as cheek. A face whose far side keeps less than all
        // of its move is a turned head.
        bool turned = false;
        {
            bool leftNarrow = false;
            const int32_t keep = visibleSideShare(rec.entry.landmarks, rec.entry.landmarkCount, IW, IH, &leftNarrow);
            int32_t& narrow = leftNarrow ? balL : balR;
            narrow = int32_t((int64_t(narrow) * keep) >> 10);
            turned = keep < 1024;
        }
        StillZone still[4];
        const int32_t stillCount =
            stillZones(rec.entry.landmarks, rec.entry.landmarkCount, IW, IH, c, s, cx, cy, d, turned, still);
        for (int32_t n = 0; n < C * R; ++n) {
            const int32_t x = int32_t(rnd64(gridX[n], 8)), y = int32_t(rnd64(gridY[n], 8));
            if (x < 0 || x >= IW || y < 0 || y >= IH || !insideQuad(q.corners, x, y)) continue;
            int32_t xt, yt;
            turn(c, s, cx, cy, x, y, &xt, &yt);
            if (yt <= y1) continue;
            const int32_t v = int32_t(int64_t(yt - y1) * 1024 / E);
            int32_t wv = v < 682 ? int32_t(int64_t(v) * 1024 / 682) : int32_t(int64_t(1024 - v) * 1024 / 342);
            wv = wv < 0 ? 0 : (wv > 1024 ? 1024 : wv);
            const int32_t ci = ((wv * 255 >> 9) + 1) >> 1;
            // The outline narrows from the cheeks to the chin: the face as an ellipse round a point
            // 0.34 eye distances below the eyes, reaching 1.35 of them down. Each row's profile is
            // the side's own narrowed to the row's width (1/1024), moves as well as reach, so the
            // jaw is drawn in and what lies beside it keeps still.
            const int64_t ry = int64_t(yt - y1) * 1024 - int64_t(d) * 348, rb = int64_t(d) * 1382;
            const int64_t q2 = rb > 0 ? 1048576 - (ry * ry / rb) * 1048576 / rb : 0;
            if (q2 <= 0) continue;
            const int32_t fr = int32_t(exactSqrt64(uint64_t(q2)));
            if (fr < 32) continue;
            const int32_t dx = int32_t(int64_t(xt - J) * 1024 / fr);
            // The move along the face's level, 1/256 px.
            int64_t move = 0;
            if (dx < 0 && -dx < leftW) {
                const int64_t D = ((((int64_t(balL) * Lp[-dx]) >> 10) * fr) >> 10) * curve[ci];
                move = -rnd64(D, 12);
            } else if (dx > 0 && dx < rightW) {
                const int64_t D = ((((int64_t(balR) * Rp[dx]) >> 10) * fr) >> 10) * curve[ci];
                move = rnd64(D, 12);
            }
            // Only the move is turned back and added: the node keeps its own place to the 1/256
            // px, so a node that does not move stays exactly where it is, and the roundings of the
            // turn there and back give no stray sub-pixel moves round the face.
            if (move == 0) continue;
            move = rnd64(move * stillShare(still, stillCount, xt, yt), 10);
            if (move == 0) continue;
            gridX[n] += int32_t(rnd64(int64_t(cb) * move, 16));
            gridY[n] += int32_t(rnd64(int64_t(sb) * move, 16));
        }
        kitFree(allocator, curve);
        kitFree(allocator, Rp);
        kitFree(allocator, Lp);
    }
    return kKitOk;
}

}  // namespace vmrk
