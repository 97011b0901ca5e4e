// Blush: the cheek rectangles, mask and regions, and the stage over the work list.
#include "retouchkit/blush.h"

#include <cmath>
#include <cstring>

#include "retouchkit/eye_mesh.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/masked_tables.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/shine_mask.h"
#include "retouchkit/skin_colour_map.h"
#include "retouchkit/skin_pass.h"
#include "retouchkit/skin_smoothing.h"

namespace vmrk {

namespace {

inline int32_t maxI(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t minI(int32_t a, int32_t b) {
    return a < b ? a : b;
}

const FaceParamRecord* analysisOf(const RetouchCore* core, int32_t id) {
    for (int32_t i = 0; core->faceParams && i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == id) return &core->faceParams[i];
    return nullptr;
}

const int32_t* cheekWords(const FaceParamRecord* p) {
    return &p->blushDone;
}

// Eye squares, or the points that stand in for them on a face too small for the eye features:
// its cheeks are placed from its points as a larger face's are.
bool hasEyes(const RetouchFaceEntry& e) {
    return eyeSquaresOrPoints(e);
}

// Blush placement from the points, in eye distances: the gaps kept to the nose and the outline, the
// narrowest visible cheek, the widest half axis, the gap below the lower lid.
constexpr double kCheekNoseGap = 0.12, kCheekMargin = 0.08, kCheekNarrowest = 0.33, kCheekWidest = 0.48, kCheekBelowLid = 0.12;
// The long axis's rise towards the temple (radians) and the short axis over the long one.
constexpr double kCheekTilt = 0.30, kCheekAspect = 0.7;
// How far down from the lower lid to the nose's base the cheek's middle lies.
constexpr double kCheekHeight = 0.65;
// How far towards a cheek's side the nose's points may lie (their mean off the eyes' middle)
// before that cheek counts as behind the nose.
constexpr double kCheekBehindNose = 0.3;
// The nose's base below the eyes, in eye distances, beyond which the eyes are a profile's
// (frontal and half-profile faces: 0.75-0.95).
constexpr double kProfileNose = 1.1;
// The nose's points' mean beside the eyes' middle, in eye distances, beyond which the points are
// a profile's (half-profiles: up to about 0.4).
constexpr double kProfileNoseBeside = 0.5;
// Where the cheek's middle lies across, from below the eye's middle (0) to below its outer corner (1).
constexpr double kCheekApple = 0.65;
// The share of the ellipse's radius over which its blush fades out.
constexpr double kCheekFeather = 0.7;

}  // namespace

bool cheeksFromLandmarks(const KitPoint* pts, int32_t count, CheekShape out[2]) {
    out[0] = out[1] = CheekShape{};
    if (!pts || count < 62) return false;
    for (int32_t i = 12; i < 62; ++i)
        if (pts[i].x == 0 && pts[i].y == 0) return false;
    double ax = 0, ay = 0, bx = 0, by = 0;
    for (int32_t i = 0; i < 6; ++i) ax += pts[12 + i].x, ay += pts[12 + i].y, bx += pts[18 + i].x, by += pts[18 + i].y;
    ax /= 6, ay /= 6, bx /= 6, by /= 6;
    const double d = std::hypot(bx - ax, by - ay);
    if (!(d >= 4)) return false;
    // The face's own frame: u along the eye line from the first eye to the second, v down the face.
    const double ux = (bx - ax) / d, uy = (by - ay) / d, mx = (ax + bx) / 2, my = (ay + by) / 2;
    auto U = [&](const KitPoint& p) { return (p.x - mx) * ux + (p.y - my) * uy; };
    auto V = [&](const KitPoint& p) { return -(p.x - mx) * uy + (p.y - my) * ux; };
    double noseU = 0, noseBottom = -1e9;
    for (int32_t i = 24; i < 32; ++i) noseU += U(pts[i]) / 8, noseBottom = std::fmax(noseBottom, V(pts[i]));
    // Eyes this close for the nose's length, or a nose beside an eye rather than between them,
    // are a profile's points, whose second eye lies on the ear or the hair as often as not: no
    // cheek is placed on them.
    if (noseBottom > kProfileNose * d || std::fabs(noseU) > kProfileNoseBeside * d) return true;
    for (int32_t c = 0; c < 2; ++c) {
        const double s = c == 0 ? -1 : 1;  // the cheek's side along u
        const int32_t eye = c == 0 ? 12 : 18;
        double lid = -1e9;
        for (int32_t i = 0; i < 6; ++i) lid = std::fmax(lid, V(pts[eye + i]));
        double wing = -1e9, corner = -1e9, cornerV = 0;
        for (int32_t i = 24; i < 32; ++i) wing = std::fmax(wing, s * U(pts[i]));
        for (int32_t i = 32; i < 44; ++i)
            if (s * U(pts[i]) > corner) corner = s * U(pts[i]), cornerV = V(pts[i]);
        if (noseBottom <= lid + 0.2 * d || cornerV <= noseBottom) return false;  // out of shape
        // The cheek's middle: two thirds of the way from the lower lid down to the nose's base.
        const double v = lid + kCheekHeight * (noseBottom - lid);
        // The outline on this side at that height (the furthest crossing beside the nose).
        double edge = -1e9;
        for (int32_t i = 47; i < 61; ++i) {
            const double v0 = V(pts[i]), v1 = V(pts[i + 1]);
            if ((v0 - v) * (v1 - v) > 0 || v0 == v1) continue;
            const double t = (v - v0) / (v1 - v0), u = U(pts[i]) + t * (U(pts[i + 1]) - U(pts[i]));
            if (s * (u - noseU) > 0) edge = std::fmax(edge, s * u);
        }
        if (edge < -1e8) continue;
        // The nose turned well towards this side: the cheek lies behind it (a profile's far
        // cheek, which its points may still place beside the nose).
        if (s * noseU > kCheekBehindNose * d) continue;
        const double inner = wing + kCheekNoseGap * d, outer = edge - kCheekMargin * d;
        const double width = outer - inner;
        if (width < kCheekNarrowest * d) continue;
        CheekShape& o = out[c];
        // The long axis runs along the cheekbone, rising towards the temple.
        const double ca = std::cos(kCheekTilt), sa = std::sin(kCheekTilt);
        o.ru = std::fmin(width / (2 * ca), kCheekWidest * d);
        // The cheekbone's apple lies below the eye's outer half, however far off the outline is (a
        // half-profile's near cheek reaches far past it): placed from this side's eye, kept clear of
        // the nose and the outline.
        double eyeMid = 0, eyeCorner = -1e9;
        for (int32_t i = 0; i < 6; ++i) eyeMid += s * U(pts[eye + i]) / 6, eyeCorner = std::fmax(eyeCorner, s * U(pts[eye + i]));
        const double apple = eyeMid + kCheekApple * (eyeCorner - eyeMid);
        // As long as the room on its nearer side allows, yet never shorter than the narrowest cheek's.
        const double room = std::fmin(apple - inner, outer - apple);
        o.ru = std::fmax(std::fmin(o.ru, room / ca), std::fmin(width, kCheekNarrowest * d) / (2 * ca));
        const double cu = s * std::fmax(inner + o.ru * ca, std::fmin(apple, outer - o.ru * ca));
        const double top = lid + kCheekBelowLid * d, bottom = std::fmin(cornerV, noseBottom + 0.15 * d);
        const double cv = std::fmin(v, (top + bottom) / 2);
        // Across the long axis, as far as the room between lid and mouth corner allows.
        o.rv = std::fmin(kCheekAspect * o.ru, std::fmin(cv - top, bottom - cv) - o.ru * sa * 0.5);
        if (o.rv < 0.1 * d) {
            o = CheekShape{};
            continue;
        }
        o.visible = 1;
        // The long axis in the image: u turned by the tilt, its outer end up.
        const double au = s * ca, av = -sa;
        o.ux = au * ux - av * uy, o.uy = au * uy + av * ux;
        if (s < 0) o.ux = -o.ux, o.uy = -o.uy;  // an axis, not a direction: keep it pointing along +u
        o.cx = mx + cu * ux - cv * uy;
        o.cy = my + cu * uy + cv * ux;
    }
    return true;
}

namespace {

// A face's cheeks in mask pixels from its points (target pixels), when it has points that place them.
bool maskCheeks(const FaceWorkRecord& r, int32_t W, int32_t H, int32_t k, CheekShape out[2]) {
    const RetouchFaceEntry& e = r.entry;
    if (!e.landmarks || e.landmarkCount < 62) return false;
    for (int32_t i = 12; i < 62; ++i)
        if (e.landmarks[i].x < 0 || e.landmarks[i].y < 0 || e.landmarks[i].x >= W || e.landmarks[i].y >= H)
            return false;
    if (!cheeksFromLandmarks(e.landmarks, 62, out)) return false;
    for (int32_t c = 0; c < 2; ++c) out[c].cx /= k, out[c].cy /= k, out[c].ru /= k, out[c].rv /= k;
    return true;
}

// The pixels a cheek's ellipse covers (empty for a hidden cheek).
KitRect cheekBox(const CheekShape& c) {
    if (!c.visible) return KitRect{0, 0, 0, 0};
    const double ex = std::hypot(c.ru * c.ux, c.rv * c.uy), ey = std::hypot(c.ru * c.uy, c.rv * c.ux);
    const int32_t x0 = int32_t(std::floor(c.cx - ex)), y0 = int32_t(std::floor(c.cy - ey));
    return KitRect{x0, y0, int32_t(std::ceil(c.cx + ex)) - x0 + 1, int32_t(std::ceil(c.cy + ey)) - y0 + 1};
}

// Draws a cheek into M: full inside the ellipse's middle, falling smoothly to nothing at its rim.
void drawCheek(ImageDescriptor* M, const CheekShape& c) {
    KitRect b = cheekBox(c);
    clampRectToImage(&b, int32_t(M->width), int32_t(M->height));
    uint8_t* mp = M->planes[0].data;
    const int32_t ms = M->planes[0].stride;
    for (int32_t y = b.y; y < b.y + b.height; ++y)
        for (int32_t x = b.x; x < b.x + b.width; ++x) {
            const double dx = x + 0.5 - c.cx, dy = y + 0.5 - c.cy;
            const double u = (dx * c.ux + dy * c.uy) / c.ru, v = (-dx * c.uy + dy * c.ux) / c.rv;
            const double t = (1 - std::sqrt(u * u + v * v)) / kCheekFeather;
            if (t <= 0) continue;
            const double w = t >= 1 ? 1 : t * t * (3 - 2 * t);
            uint8_t& p = mp[int64_t(y) * ms + x];
            p = uint8_t(std::fmax(p, std::lround(255 * w)));
        }
}

}  // namespace

int32_t rescaleCheekRects(const int32_t* w, int32_t* out) {
    out[0] = w[0];
    if (w[1] == 0) return kKitBadArgument;
    const int64_t b = int64_t(out[1]) * 1024 / w[1];
    for (int32_t i = 0; i < 8; ++i) {
        const int64_t v = int64_t(w[2 + i]) * b;
        out[2 + i] = int32_t((v + 512) >> 10);
    }
    return kKitOk;
}

void stretchBytesToFullRange(uint8_t* p, int32_t n) {
    if (!p || n <= 0) return;
    int32_t lo = 255, hi = 0;
    for (int32_t i = 0; i < n; ++i) lo = minI(lo, p[i]), hi = maxI(hi, p[i]);
    if (lo == hi) return;
    for (int32_t i = 0; i < n; ++i) p[i] = uint8_t((p[i] - lo) * 255 / (hi - lo));
}

int32_t blendTowardsTable(int32_t a, uint8_t* t, int32_t c) {
    for (int32_t i = 0; i < 256; ++i)
        t[i] = c <= 255 ? uint8_t((int64_t(c) * (a / 2) + int64_t(i) * (4096 - a / 2)) / 4096) : uint8_t(i);
    return kKitOk;
}

int32_t buildCheekMask(RetouchCore* core, int32_t k, ImageDescriptor* M, const ImageDescriptor* skin, int32_t* m) {
    if (!core || !M || !M->planes[0].data || !m || k < 1) return kKitBadArgument;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t mw = int32_t(M->width), mh = int32_t(M->height);
    const int32_t fx = int32_t(int64_t(W) * 1024 / aw), fy = int32_t(int64_t(H) * 1024 / ah);
    *m = 0;
    int32_t lx0 = mw, ly0 = mh, lx1 = -1, ly1 = -1;  // the cheeks' bounds, faces without points
    int32_t px0 = mw, py0 = mh, px1 = -1, py1 = -1;  // the same, faces placed by their points
    int32_t pm = 0;
    for (int32_t i = 0; core->stageRecords && i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        if (!r.stageFlag || !hasEyes(r.entry) ||
            !checkRegionsInImage(&r.entry.faceRect, &r.entry.eyeBox0, &r.entry.eyeBox1, W, H))
            continue;
        const FaceParamRecord* p = analysisOf(core, r.entry.faceId);
        if (!p || !p->blushDone) continue;
        CheekShape shapes[2];
        if (maskCheeks(r, W, H, k, shapes)) {
            for (const CheekShape& c : shapes) {
                KitRect b = cheekBox(c);
                clampRectToImage(&b, mw, mh);
                if (b.width <= 0 || b.height <= 0) continue;
                pm = maxI(pm, maxI(b.width, b.height));
                px0 = minI(px0, b.x), py0 = minI(py0, b.y);
                px1 = maxI(px1, b.x + b.width), py1 = maxI(py1, b.y + b.height);
            }
            continue;
        }
        RetouchFaceEntry e;
        scaleFaceEntry(&r.entry, &e, fx, fy);
        int32_t out[10];
        out[1] = e.faceRect.width / k;
        // Without a reference width the cheeks cannot be placed: this face gets none.
        if (rescaleCheekRects(cheekWords(p), out) != kKitOk) continue;
        for (int32_t c = 0; c < 2; ++c) {
            KitRect cheek{out[2 + 4 * c], out[3 + 4 * c], out[4 + 4 * c], out[5 + 4 * c]};
            clampRectToImage(&cheek, mw, mh);
            fillPlaneRect(&cheek, M, 255);
            *m = maxI(*m, maxI(cheek.width, cheek.height));
            if (cheek.width > 0 && cheek.height > 0) {
                lx0 = minI(lx0, cheek.x), ly0 = minI(ly0, cheek.y);
                lx1 = maxI(lx1, cheek.x + cheek.width), ly1 = maxI(ly1, cheek.y + cheek.height);
            }
        }
    }
    const uint32_t first = uint32_t(maxI(5, *m * 10 / 22));
    *m = maxI(*m, pm);
    const uint32_t second = uint32_t(maxI(3, *m / 9));
    // Every pass spreads the cheeks by half its window; beyond the last spread the mask stays
    // zero, so the passes, stretches and skin weighting keep to that area. The stretches' low
    // end is then the zero outside it, as over the whole mask.
    const int32_t reach1 = 4 * int32_t((first | 1u) >> 1), reach2 = 4 * int32_t((second | 1u) >> 1);
    auto grown = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t reach) {
        x0 = maxI(0, x0 - reach), y0 = maxI(0, y0 - reach);
        x1 = minI(mw, x1 + reach), y1 = minI(mh, y1 + reach);
        return KitRect{x0, y0, x1 - x0, y1 - y0};
    };
    KitRect area{0, 0, mw, mh};
    if (lx1 >= 0) area = grown(lx0, ly0, lx1, ly1, reach1 + reach2);
    // Faces placed by their points: their cheeks are drawn already soft, and only the second,
    // light softening runs over them after the skin weighting, so that the blush keeps to the
    // cheek between nose and outline and fades out along the skin's edges.
    KitRect area2 = area;
    if (px1 >= 0) {
        const KitRect b = grown(px0, py0, px1, py1, reach2);
        if (lx1 < 0) {
            area2 = b;
        } else {
            const int32_t x0 = minI(area.x, b.x), y0 = minI(area.y, b.y);
            area2 = {x0, y0, maxI(area.x + area.width, b.x + b.width) - x0,
                     maxI(area.y + area.height, b.y + b.height) - y0};
        }
    }
    auto passes = [&](uint32_t window, const KitRect& in) {
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t r = boxMeanFilter(core, M, &in, window);
            if (r != kKitOk) return r;
        }
        return int32_t(kKitOk);
    };
    uint8_t* mp = M->planes[0].data;
    const int32_t ms = M->planes[0].stride;
    auto stretch = [&](const KitRect& in) {
        if (in.width == mw && in.height == mh) return stretchBytesToFullRange(mp, mw * mh);
        int32_t hi = 0;
        for (int32_t y = in.y; y < in.y + in.height; ++y)
            for (int32_t x = in.x; x < in.x + in.width; ++x) hi = maxI(hi, mp[int64_t(y) * ms + x]);
        if (hi == 0) return;
        for (int32_t y = in.y; y < in.y + in.height; ++y)
            for (int32_t x = in.x; x < in.x + in.width; ++x) {
                uint8_t& p = mp[int64_t(y) * ms + x];
                p = uint8_t(p * 255 / hi);
            }
    };
    int32_t s = kKitOk;
    if (lx1 >= 0 || px1 < 0) {
        s = passes(first, area);
        if (s != kKitOk) return s;
        stretch(area);
    }
    if (px1 >= 0)
        for (int32_t i = 0; core->stageRecords && i < core->stageRecordCount; ++i) {
            const FaceWorkRecord& r = core->stageRecords[i];
            if (!r.stageFlag || !hasEyes(r.entry) ||
                !checkRegionsInImage(&r.entry.faceRect, &r.entry.eyeBox0, &r.entry.eyeBox1, W, H))
                continue;
            const FaceParamRecord* p = analysisOf(core, r.entry.faceId);
            CheekShape shapes[2];
            if (!p || !p->blushDone || !maskCheeks(r, W, H, k, shapes)) continue;
            for (const CheekShape& c : shapes)
                if (c.visible) drawCheek(M, c);
        }
    if (skin && skin->planes[0].data && skin->width && skin->height) {
        const int32_t sx = maxI(1, mw / int32_t(skin->width)), sy = maxI(1, mh / int32_t(skin->height));
        for (int32_t y = area2.y; y < area2.y + area2.height; ++y)
            for (int32_t x = area2.x; x < area2.x + area2.width; ++x) {
                const int32_t u = minI(x / sx, int32_t(skin->width) - 1), v = minI(y / sy, int32_t(skin->height) - 1);
                uint8_t& p = mp[int64_t(y) * ms + x];
                p = uint8_t(p * skin->planes[0].data[int64_t(v) * skin->planes[0].stride + u] / 256);
            }
    }
    s = passes(second, area2);
    if (s != kKitOk) return s;
    stretch(area2);
    return kKitOk;
}

void cheekRegions(const RetouchCore* core, int32_t k, const ImageDescriptor* M, int32_t m, FlaggedRegion* list,
                  int32_t* count) {
    *count = 0;
    if (!core || !M || !list || k < 1 || !M->width || !M->height) return;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t fx = int32_t(int64_t(W) * 1024 / aw), fy = int32_t(int64_t(H) * 1024 / ah);
    const uint32_t tx = uint32_t(int64_t(W) * 1024 / M->width), ty = uint32_t(int64_t(H) * 1024 / M->height);
    for (int32_t i = 0; core->stageRecords && i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        if (!r.stageFlag || !hasEyes(r.entry) ||
            !checkRegionsInImage(&r.entry.faceRect, &r.entry.eyeBox0, &r.entry.eyeBox1, aw, ah))
            continue;
        const FaceParamRecord* p = analysisOf(core, r.entry.faceId);
        if (!p || !p->blushDone) continue;
        CheekShape shapes[2];
        if (maskCheeks(r, W, H, k, shapes)) {
            int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
            for (const CheekShape& c : shapes) {
                const KitRect b = cheekBox(c);
                if (b.width <= 0 || b.height <= 0) continue;
                x0 = minI(x0, b.x), y0 = minI(y0, b.y);
                x1 = maxI(x1, b.x + b.width - 1), y1 = maxI(y1, b.y + b.height - 1);
            }
            if (x1 < x0) continue;  // both cheeks hidden
            const KitRect inMask{x0 - m / 2, y0 - m / 2, x1 - x0 + 1 + m, y1 - y0 + 1 + m};
            KitRect t;
            scaleRectFixed(&inMask, &t, tx, ty);
            clampRectToImage(&t, W, H);
            evenRectForFormat(&t, f.applyImage.format);
            list[(*count)++] = {t, 1, i};
            continue;
        }
        RetouchFaceEntry e;
        scaleFaceEntry(&r.entry, &e, fx, fy);
        const uint32_t s = p->blushRefWidth ? uint32_t(int64_t(e.faceRect.width / k) * 1024 / p->blushRefWidth) : 0;
        KitRect a, b;
        scaleRectFixed(&p->leftCheekBox, &a, s, s);
        scaleRectFixed(&p->rightCheekBox, &b, s, s);
        const int32_t x0 = minI(a.x, b.x), y0 = minI(a.y, b.y);
        const int32_t x1 = maxI(a.x + a.width - 1, b.x + b.width - 1), y1 = maxI(a.y + a.height - 1, b.y + b.height - 1);
        const KitRect inMask{x0 - m / 2, y0 - m / 2, x1 - x0 + 1 + m, y1 - y0 + 1 + m};
        KitRect t;
        scaleRectFixed(&inMask, &t, tx, ty);
        clampRectToImage(&t, W, H);
        evenRectForFormat(&t, f.applyImage.format);
        list[(*count)++] = {t, 1, i};
    }
    mergeFlaggedRegions(list, *count);
}

int32_t blushReduction(int32_t width, int32_t height) {
    int32_t longest = maxI(maxI(width, height), 640);
    return nearestPowerOfTwo(((longest * 256 / 640) / 128 + 1) / 2);
}

int32_t applyBlush(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    ImageDescriptor& target = core->format.applyImage;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const uint32_t family = formatFamily(target.format);
    const int32_t k = blushReduction(W, H);
    const int32_t n = core->stageRecordCount;

    SkinPass pass;
    initSkinPass(core, &pass);
    ImageDescriptor& small = pass.reducedImage;
    ImageDescriptor& skin = pass.skinMask;
    int32_t sw = W / (2 * k), sh = H / (2 * k);
    if (family == 2 || family == 3) sw &= ~1;
    if (family == 3) sh &= ~1;
    int32_t st = RetouchAllocator::downscaleImage(a, &target, sw, sh, &small);
    if (st == kKitOk) st = RetouchAllocator::allocGreyImage(a, &skin, small.width, small.height);
    const FaceWorkRecord* largest = nullptr;
    int64_t largestArea = -1;
    for (int32_t i = 0; i < n; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        const int64_t area = int64_t(r.entry.faceRect.width) * r.entry.faceRect.height;
        if (r.stageFlag && area > largestArea) largest = &r, largestArea = area;
    }
    int64_t luma = 0, chroma = 0;
    if (st == kKitOk) {
        std::memset(skin.planes[0].data, 0, size_t(skin.planes[0].stride) * skin.height);
        if (largest) st = buildFaceSkinMap(core, &pass, largest, &luma, &chroma);
    }
    RetouchAllocator::freeImage(a, &small);

    int32_t qualifying = 0;
    for (int32_t i = 0; i < n; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        qualifying += r.stageFlag && hasEyes(r.entry) &&
                      checkRegionsInImage(&r.entry.faceRect, &r.entry.eyeBox0, &r.entry.eyeBox1, W, H);
    }
    if (st == kKitOk && qualifying == 0) st = kKitNothingDone;

    ImageDescriptor M{};
    FlaggedRegion* list = nullptr;
    uint8_t* tables = nullptr;
    int32_t m = 0;
    if (st == kKitOk) {
        int32_t mw = W / k, mh = H / k;
        if (family == 2 || family == 3) mw &= ~1;
        if (family == 3) mh &= ~1;
        st = RetouchAllocator::allocGreyImage(a, &M, uint32_t(mw), uint32_t(mh));
    }
    if (st == kKitOk) {
        std::memset(M.planes[0].data, 0, size_t(M.planes[0].stride) * M.height);
        st = buildCheekMask(core, k, &M, &skin, &m);
    }
    if (st == kKitOk) {
        list = static_cast<FlaggedRegion*>(kitAlloc(a, uint32_t(n) * sizeof(FlaggedRegion)));
        tables = static_cast<uint8_t*>(kitAlloc(a, 3 * 256));
        // Without its regions or tables nothing is painted.
        if (!list || !tables) st = kKitNoMemory;
    }
    if (st == kKitOk) {
        int32_t count = 0;
        cheekRegions(core, k, &M, m, list, &count);
        const int32_t level = core->featureLevels[kBlush];
        const int32_t w = level * 4096 / 380;
        const uint8_t* c = core->features.blush;
        // Luma moves by one step for the whole cheek, the step that takes the skin's mean
        // towards the colour's: pulling every value towards the colour's would flatten the
        // skin's grain by up to a third under full blush.
        const int32_t toward = maxI(50, c[0]);
        if (luma > 0 && toward <= 255) {
            const int64_t shift = (int64_t(toward) * 4096 - luma) * (w / 2) / (int64_t(4096) * 4096);
            for (int32_t i = 0; i < 256; ++i) tables[i] = uint8_t(maxI(0, minI(255, int32_t(i + shift))));
        } else {
            blendTowardsTable(w, tables, toward);
        }
        colourMixTable(w, tables + 256, c[1]);
        colourMixTable(w, tables + 512, c[2]);
        for (int32_t i = 0; i < count && st == kKitOk; ++i) {
            if (!list[i].flag) continue;
            const int32_t r = applyMaskedColourTables(&target, &list[i].rect, tables, tables + 256, tables + 512,
                                                      M.planes[0].data, int32_t(M.width));
            if (r != kKitOk && r != kKitNothingDone) st = r;
        }
    }
    kitFree(a, tables);
    kitFree(a, list);
    RetouchAllocator::freeImage(a, &M);
    RetouchAllocator::freeImage(a, &skin);
    return st;
}

}  // namespace vmrk
