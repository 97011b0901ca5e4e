// Lip work set, lip mask and lipliner.
#include "retouchkit/lip_makeup.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/images.h"
#include "retouchkit/makeup_layer.h"
#include "retouchkit/primitives.h"

namespace vmrk {

namespace {

// Lipstick and liner at full strength: the share of the way their chroma goes to the colour's,
// and of the luma's distance from the lips' mean to the colour's (the lips' grain stays).
constexpr float kLipstickChroma = 0.6f, kLipstickLuma = 0.25f;
// The least share of the colour's chroma kept on lips much darker than the colour.
constexpr float kLipShadeLeast = 0.4f;
constexpr float kLinerChroma = 0.6f, kLinerLuma = 0.3f;
// The feather's radius: the mouth's width over this (three box passes: a ramp some 3.5 radii wide).
constexpr double kLipstickFeather = 28, kLinerFeather = 60;
// Where the contour's weight counts as skin (at most this share of its most).
constexpr float kLipSkin = 0.02f;
// The least chroma distance between lips and skin that the colour hold trusts, levels.
constexpr float kLipApart = 6.0f;
// The chroma the colour hold judges is smoothed over the mouth's width over this.
constexpr double kLipChromaSmooth = 50;
// The share of the lip box's pixels, the reddest, that sets the lips' colour.
constexpr float kLipTop = 0.15f;
// The colour hold's ramp along the skin-to-lips line (0 skin, 1 lips): the lipstick's, and the
// liner's lower (it lies on the lips' very edge, where their colour is half the skin's).
constexpr float kLipGateFrom = 0.3f, kLipGateTo = 0.75f;
constexpr float kLinerGateFrom = 0.0f, kLinerGateTo = 0.45f;

constexpr int32_t kCurveA[7] = {32, 33, 34, 35, 36, 37, 38};  // upper outer edge
constexpr int32_t kCurveB[7] = {32, 43, 42, 41, 40, 39, 38};  // lower outer edge
constexpr int32_t kCurveC[5] = {32, 62, 63, 64, 38};          // upper edge of the mouth opening
constexpr int32_t kCurveD[5] = {32, 65, 66, 67, 38};          // lower edge of the mouth opening

// One lip curve as spline knots (1-based arrays) in mask units.
struct LipCurve {
    int64_t a[8] = {}, o[8] = {};
    int32_t n = 0;
    int64_t* y2 = nullptr;
    void load(const KitPoint* landmarks, const int32_t* idx, int32_t count, int32_t scale, bool alongY) {
        n = count;
        for (int32_t k = 0; k < count; ++k) {
            const KitPoint& p = landmarks[idx[k]];
            a[k + 1] = (alongY ? p.y : p.x) / scale;
            o[k + 1] = (alongY ? p.x : p.y) / scale;
        }
        prepareSplineKnots(a, o, n);
    }
    int64_t at(int64_t t) const {
        int64_t v = o[1];
        evalCubicSpline(a, o, y2, n, t, &v);
        return v;
    }
};

// Extents of curve 32..38 in image pixels. Formed in 64 bits and held to the int32 range:
// points far apart (from a damaged source) must not wrap into a negative extent.
void curveAExtents(const KitPoint* L, int32_t* ex, int32_t* ey) {
    int32_t x0 = L[32].x, x1 = x0, y0 = L[32].y, y1 = y0;
    for (int32_t i : kCurveA) {
        x0 = std::min(x0, L[i].x), x1 = std::max(x1, L[i].x);
        y0 = std::min(y0, L[i].y), y1 = std::max(y1, L[i].y);
    }
    *ex = int32_t(std::min<int64_t>(int64_t(x1) - x0, INT32_MAX));
    *ey = int32_t(std::min<int64_t>(int64_t(y1) - y0, INT32_MAX));
}

// The box grown by a fifth of its size on each side, clamped to the limits, rounded down to even.
KitRect growByFifth(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t limitW, int32_t limitH) {
    KitRect r;
    r.x = std::max(x0 - w / 5, 0);
    r.y = std::max(y0 - h / 5, 0);
    r.width = std::min(w + 2 * (w / 5), limitW - r.x);
    r.height = std::min(h + 2 * (h / 5), limitH - r.y);
    r.x &= ~1, r.y &= ~1, r.width &= ~1, r.height &= ~1;
    return r;
}

// The bounding box of the set's listed points, its left and top clamped to 0.
void listedBox(const MeshTemplate* set, const KitPoint* L, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    *x0 = *x1 = L[set->indexList[0]].x;
    *y0 = *y1 = L[set->indexList[0]].y;
    for (int32_t i = 1; i < set->indexCount; ++i) {
        const KitPoint& p = L[set->indexList[i]];
        *x0 = std::min(*x0, p.x), *x1 = std::max(*x1, p.x);
        *y0 = std::min(*y0, p.y), *y1 = std::max(*y1, p.y);
    }
    *x0 = std::max(*x0, 0);
    *y0 = std::max(*y0, 0);
}

// What the lip mask and the liner share for one face: the scale, the mask and its filter rectangle.
struct LipFrame {
    int32_t scale = 1;
    KitRect filter{};
    int32_t init(RetouchCore* core, const KitPoint* L, const MeshTemplate* set, ImageDescriptor* mask) {
        const int32_t W = int32_t(core->format.imageWidth), H = int32_t(core->format.imageHeight);
        scale = lipMaskScale(W, H, L);
        int32_t x0, y0, x1, y1;
        listedBox(set, L, &x0, &y0, &x1, &y1);
        const int32_t bw = ((std::min(W, x1) - x0 + 1) / scale) & ~1;
        const int32_t bh = ((std::min(H, y1) - y0 + 1) / scale) & ~1;
        const int32_t sx = (x0 / scale) & ~1, sy = (y0 / scale) & ~1;
        const int32_t mw = W / scale, mh = H / scale;
        filter = growByFifth(sx, sy, bw, bh, mw, mh);
        const int32_t st = RetouchAllocator::allocGreyImage(core->allocator, mask, uint32_t(mw), uint32_t(mh));
        if (st != kKitOk) return st;
        std::memset(mask->planes[0].data, 0, size_t(mw) * mh);
        return kKitOk;
    }
};

// Sets a run of samples along the line at abscissa t from ordinate lo to hi (both included),
// clipped to the mask.
void fillRun(ImageDescriptor* mask, bool alongY, int64_t t, int64_t lo, int64_t hi) {
    const int64_t along = alongY ? mask->height : mask->width, across = alongY ? mask->width : mask->height;
    if (t < 0 || t >= along) return;
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, across - 1);
    uint8_t* d = mask->planes[0].data;
    const int64_t stride = mask->planes[0].stride;
    for (int64_t v = lo; v <= hi; ++v) {
        if (alongY)
            d[t * stride + v] = 255;
        else
            d[v * stride + t] = 255;
    }
}

}  // namespace

int32_t initLipWorkSet(RetouchAllocator* allocator, MeshTemplate* set) {
    std::memset(set, 0, sizeof *set);
    set->points = static_cast<int32_t*>(kitAlloc(allocator, 2000));
    if (!set->points) return kKitNoMemory;
    std::memset(set->points, 0, 2000);
    set->indexList = static_cast<uint8_t*>(kitAlloc(allocator, 20));
    if (!set->indexList) return kKitNoMemory;
    std::memset(set->indexList, 0, 20);
    for (int32_t i = 0; i < 12; ++i) set->indexList[i] = uint8_t(32 + i);
    set->indexCount = 12;
    return kKitOk;
}

int32_t lipMaskScale(int32_t width, int32_t height, const KitPoint* L) {
    int32_t budget = 1;
    while (int64_t(width / budget) * (height / budget) > 4194304) budget *= 2;
    int32_t ex, ey;
    curveAExtents(L, &ex, &ey);
    const int32_t s = std::max(ex, ey) / 50;
    int32_t lip = 1;
    if (s > 1) {
        while (lip * 2 <= s) lip *= 2;
        lip = std::min(lip, 4);
    }
    return std::max(budget, lip);
}

void lipBox(int32_t width, int32_t height, const MeshTemplate* set, const KitPoint* L, KitRect* out) {
    int32_t x0, y0, x1, y1;
    listedBox(set, L, &x0, &y0, &x1, &y1);
    const int32_t w = std::min(x1, width) - x0 + 1, h = std::min(y1, height) - y0 + 1;
    *out = growByFifth(x0, y0, w, h, width, height);
}

void prepareSplineKnots(int64_t* a, int64_t* o, int32_t n) {
    // Equal abscissae would give the spline a zero-length interval: pull them apart.
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t k = 1; k <= n; ++k)
            for (int32_t l = k + 1; l <= n; ++l)
                if (a[l] == a[k]) {
                    a[l] = a[k] + 1;
                    changed = true;
                }
    }
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int32_t k = 1; k < n; ++k)
            if (a[k] > a[k + 1]) {
                std::swap(a[k], a[k + 1]);
                std::swap(o[k], o[k + 1]);
                swapped = true;
            }
    }
}

int32_t sortSplineKnots(const KitPoint* points, int64_t* x, int64_t* y, int32_t flag) {
    for (int32_t k = 0; k < 7; ++k) {
        x[k + 1] = points[k].x;
        y[k + 1] = points[k].y;
    }
    if (flag == 1)
        prepareSplineKnots(x, y, 7);
    else
        prepareSplineKnots(y, x, 7);
    return 7;
}

int32_t buildLipMask(RetouchCore* core, const FaceWorkRecord* face, const MeshTemplate* set, ImageDescriptor* mask) {
    const KitPoint* L = face->entry.landmarks;
    if (!L || !set->indexList || set->indexCount == 0) return kKitBadArgument;
    LipFrame frame;
    int32_t st = frame.init(core, L, set, mask);
    if (st != kKitOk) return st;
    int32_t ex, ey;
    curveAExtents(L, &ex, &ey);
    const bool alongY = ey >= ex;  // a mouth turned by 90 degrees is filled row by row
    LipCurve curves[4];
    curves[0].load(L, kCurveA, 7, frame.scale, alongY);
    curves[1].load(L, kCurveB, 7, frame.scale, alongY);
    curves[2].load(L, kCurveC, 5, frame.scale, alongY);
    curves[3].load(L, kCurveD, 5, frame.scale, alongY);
    int64_t* y2 = static_cast<int64_t*>(kitAlloc(core->allocator, 4 * 8 * sizeof(int64_t)));
    if (!y2) return kKitNoMemory;
    for (int32_t c = 0; c < 4 && st == kKitOk; ++c) {
        curves[c].y2 = y2 + 8 * c;
        st = prepareCubicSpline(core->allocator, curves[c].a, curves[c].o, curves[c].n, curves[c].y2);
    }
    if (st == kKitOk) {
        const bool normal = alongY ? L[32].y > L[38].y : L[32].x < L[38].x;
        const int64_t E = alongY ? mask->width : mask->height;
        for (int64_t t = curves[0].a[1]; t <= curves[0].a[curves[0].n] && E >= 3; ++t) {
            int64_t v[4];
            for (int32_t c = 0; c < 4; ++c) v[c] = std::clamp<int64_t>(curves[c].at(t), 1, E - 2);
            const int64_t a = v[0], b = v[1], c = v[2], d = v[3];
            const bool open = (c > d ? c - d : d - c) >= 1;
            if (normal && open) {
                fillRun(mask, alongY, t, a, c - 2);
                fillRun(mask, alongY, t, d + 1, b - 1);
            } else if (normal) {
                fillRun(mask, alongY, t, a, b - 1);
            } else if (open) {
                fillRun(mask, alongY, t, c + 1, a - 1);
                fillRun(mask, alongY, t, b, d - 2);
            } else {
                fillRun(mask, alongY, t, b, a - 1);
            }
        }
    }
    kitFree(core->allocator, y2);
    if (st != kKitOk) return st;
    for (int32_t pass = 0; pass < 2 && st == kKitOk; ++pass) st = boxMeanFilter(core, mask, &frame.filter, 3);
    return st;
}

namespace {

// The lipliner's band mask of one face: an even band inside the upper and lower outer lip edges,
// softened once (allocated here as buildLipMask's mask is).
int32_t buildLinerMask(RetouchCore* core, const KitPoint* L, const MeshTemplate* set, ImageDescriptor* mask) {
    LipFrame frame;
    int32_t st = frame.init(core, L, set, mask);
    if (st != kKitOk) return st;
    auto mean3 = [&](int32_t i, bool y) { return ((y ? L[i].y : L[i].x) + (y ? L[i + 1].y : L[i + 1].x) +
                                                  (y ? L[i + 2].y : L[i + 2].x)) / 3; };
    const int64_t dx = mean3(34, false) - mean3(40, false), dy = mean3(34, true) - mean3(40, true);
    const int64_t R = std::max<int64_t>(int64_t(tableIntegerSqrt(uint32_t(dx * dx + dy * dy))) / 12 / frame.scale, 1);
    int32_t ex, ey;
    curveAExtents(L, &ex, &ey);
    const bool alongY = !(ey < ex);
    LipCurve A, B;
    A.load(L, kCurveA, 7, frame.scale, alongY);
    B.load(L, kCurveB, 7, frame.scale, alongY);
    int64_t* y2 = static_cast<int64_t*>(kitAlloc(core->allocator, 2 * 8 * sizeof(int64_t)));
    if (!y2) st = kKitNoMemory;
    if (st == kKitOk) {
        A.y2 = y2, B.y2 = y2 + 8;
        st = prepareCubicSpline(core->allocator, A.a, A.o, A.n, A.y2);
        if (st == kKitOk) st = prepareCubicSpline(core->allocator, B.a, B.o, B.n, B.y2);
    }
    if (st == kKitOk) {
        const bool aUpper = alongY ? L[38].y < L[32].y : L[32].x < L[38].x;
        const LipCurve& U = aUpper ? A : B;
        const LipCurve& Lo = aUpper ? B : A;
        const int64_t E = alongY ? mask->width : mask->height;
        for (int64_t t = A.a[1]; t <= A.a[A.n] && E >= 3; ++t) {
            const int64_t u = std::clamp<int64_t>(U.at(t), 1, E - 2), l = std::clamp<int64_t>(Lo.at(t), 1, E - 2);
            const int64_t k = std::min(R, (l - u) / 2);
            if (k < 1) continue;
            for (int64_t c = t - k / 2; c < t - k / 2 + R; ++c) {
                fillRun(mask, alongY, c, u, u + k - 1);
                fillRun(mask, alongY, c, l - k, l - 1);
            }
        }
    }
    kitFree(core->allocator, y2);
    if (st == kKitOk) st = boxMeanFilter(core, mask, &frame.filter, 3);
    if (st != kKitOk) RetouchAllocator::freeImage(core->allocator, mask);
    return st;
}

float medianOf(std::vector<float>& v) {
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The lips as the photo shows them round the fitted ones: the window is the lip box grown by this
// share of its larger side each way (a lip patch reaching past the box is seen whole there).
constexpr double kLipWindowGrow = 0.6;
// Chroma this close to grey is not skin (a pale background beside a turned head), levels.
constexpr float kLipGrey = 6.0f;
// The most of the fit's core that may be grey for a dark line under it to hold the fit.
constexpr float kLipGreyShare = 0.02f;
// The fit holds the lips when at least kLipHeld of its core is on lip colour and the lips' meeting
// shows under it, or kLipSure of it is.
constexpr float kLipHeld = 0.3f, kLipSure = 0.8f;
// A lip patch found on the photo: its area against the fitted lips' core, at least and at most.
constexpr float kLipPatchLeast = 0.15f, kLipPatchMost = 3.0f;
// and at least this many times as wide as high (a mouth is wide; a chin's or a cheek's red is not).
constexpr float kLipPatchWide = 1.6f;
// The other lip across an open mouth: at least this share of the found lip's area.
constexpr float kLipOther = 0.4f;
// The most of the fit's core that may be grey for a stage working inside the fit to take it as on
// the face (past it, a profile's chin or jaw against the background): the lowest share on a 0.01
// grid above every training frontal and half-profile face that sharpens (their highest 0.024; the
// training fits that changed the background beside the face 0.29 and more).
constexpr float kLipOffFaceShare = 0.03f;
// The lips' meeting (the mouth's dark line, or teeth) apart from the lips beside it by this share
// of their luma.
constexpr float kMouthLineDark = 0.08f;

// A row-by-row plane over a box of the image.
struct LipPlane {
    KitRect box{};
    std::vector<float> v;
    float at(int32_t x, int32_t y) const { return v[size_t(y - box.y) * size_t(box.width) + size_t(x - box.x)]; }
};

void smoothPlane(LipPlane* p, int32_t r) {
    MakeupWeights m;
    m.box = p->box;
    m.w.swap(p->v);
    featherWeights(&m, r);
    p->v.swap(m.w);
}

// Whether the photo shows the lips' meeting where the fit puts it: at the middle of each inner lip
// pair, within a sixth of the mouth's height, the mouth's dark line (the darkest luma across half
// the height each way) or the teeth of an open mouth (the brightest) set apart by kMouthLineDark of the luma from the lips a
// third of the height above and below, both on the same side, at two of three. Skin under a fit
// that slid onto the chin or a cheek is even there.
bool mouthLineUnderFit(const LipPlane& luma, const KitPoint* L) {
    const double ux = double(L[38].x) - L[32].x, uy = double(L[38].y) - L[32].y, len = std::hypot(ux, uy);
    if (len < 4) return false;
    const double nx = -uy / len, ny = ux / len;
    auto mean3 = [&](int32_t i, bool y) { return ((y ? L[i].y : L[i].x) + (y ? L[i + 1].y : L[i + 1].x) +
                                                  (y ? L[i + 2].y : L[i + 2].x)) / 3.0; };
    const double H = std::hypot(mean3(34, false) - mean3(40, false), mean3(34, true) - mean3(40, true));
    if (H < 3) return false;
    const KitRect& b = luma.box;
    auto inside = [&](double x, double y) { return x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height; };
    int32_t seen = 0;
    for (int32_t k = 0; k < 3; ++k) {
        const double mx = (L[62 + k].x + L[65 + k].x) / 2.0, my = (L[62 + k].y + L[65 + k].y) / 2.0;
        // The darkest and the brightest across half the height each way must lie at the meeting:
        // a lower lip's shadow under a fit that slid down is darker than its own skin, but the
        // mouth's line above it is darker still.
        float dark = 255, bright = 0;
        double darkAt = H, brightAt = H;
        for (double t = -H / 2; t <= H / 2; t += 0.5) {
            const double x = mx + t * nx, y = my + t * ny;
            if (!inside(x, y)) continue;
            const float v = luma.at(int32_t(x), int32_t(y));
            if (v < dark) dark = v, darkAt = t;
            if (v > bright) bright = v, brightAt = t;
        }
        const double ax = mx - H / 3 * nx, ay = my - H / 3 * ny, bx = mx + H / 3 * nx, by = my + H / 3 * ny;
        if (!inside(ax, ay) || !inside(bx, by)) continue;
        const float above = luma.at(int32_t(ax), int32_t(ay)), below = luma.at(int32_t(bx), int32_t(by));
        const float lo = std::min(above, below), hi = std::max(above, below);
        seen += (std::fabs(darkAt) <= H / 6 && lo - dark >= kMouthLineDark * lo) ||
                (std::fabs(brightAt) <= H / 6 && bright - hi >= kMouthLineDark * hi);
    }
    return seen >= 2;
}

// One 4-connected patch of lip-coloured pixels of the window.
struct LipPatch {
    int64_t area = 0, onFit = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool edge = false;  // reaches the window's edge
};

std::vector<LipPatch> lipPatches(const std::vector<uint8_t>& on, int32_t w, int32_t h, const std::vector<float>& fit,
                                 float fitFrom, std::vector<int32_t>* label) {
    std::vector<LipPatch> out;
    label->assign(on.size(), -1);
    std::vector<int32_t> stack;
    for (int32_t s = 0; s < w * h; ++s) {
        if (!on[size_t(s)] || (*label)[size_t(s)] >= 0) continue;
        LipPatch p;
        p.x0 = p.x1 = s % w, p.y0 = p.y1 = s / w;
        const int32_t id = int32_t(out.size());
        (*label)[size_t(s)] = id;
        stack.assign(1, s);
        while (!stack.empty()) {
            const int32_t i = stack.back();
            stack.pop_back();
            const int32_t x = i % w, y = i / w;
            ++p.area;
            p.onFit += fit[size_t(i)] >= fitFrom;
            p.x0 = std::min(p.x0, x), p.x1 = std::max(p.x1, x), p.y0 = std::min(p.y0, y), p.y1 = std::max(p.y1, y);
            p.edge = p.edge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
            const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : nb) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
                const int32_t j = q[1] * w + q[0];
                if (on[size_t(j)] && (*label)[size_t(j)] < 0) (*label)[size_t(j)] = id, stack.push_back(j);
            }
        }
        out.push_back(p);
    }
    return out;
}

// The fit's core (its weights at least half their peak `most`) and how many of its pixels are
// grey on the chroma planes laid over the same window.
void greyInCore(const std::vector<float>& fit, float most, const std::vector<float>& cb, const std::vector<float>& cr,
                int64_t* core, int64_t* grey) {
    for (size_t i = 0; i < fit.size(); ++i)
        if (fit[i] >= 0.5f * most) {
            ++*core;
            *grey += std::fabs(cb[i] - 128) + std::fabs(cr[i] - 128) < kLipGrey;
        }
}

// Checks the fitted lips on the photo and finds them there where the fit misses. The lips' chroma
// (median of the fitted lip box's reddest pixels) and the skin's (median of the box away from the
// fitted lips, grey left out) set a line in the chroma plane; a pixel is lip-coloured as far as
// its chroma lies towards the lips' end, that gate feathered by `feather`, so the colour follows
// the lips' visible edge and leaves teeth and a pale opening alone.
// - The fit holds when a fair share of its core is lip-coloured and the lips' meeting shows under
//   it, or when most of the core is: its weights go through the gate, the lipstick's bounded by the
//   lip-coloured patch the core lies on (a red spot or a flushed cheek apart from the lips is left).
// - Otherwise the fit lies off the lips (a turned head, a beard, a face placed off): the lips are
//   the largest lip-coloured patch of a lip's size and shape whose middle is in the box (with the
//   other lip beside it), its bound feathered by `soft`; the lipstick fills it through the gate,
//   the liner keeps the fit's band where it crosses it.
// - Where the colour does not tell lips from skin, the fit is kept as it is when the photo shows
//   the lips' meeting under it and its core is on the face; on a picture without colour round the
//   lips, it is kept.
// false when neither the fit nor the photo holds lips: nothing is drawn. `lips` are the full lips'
// weights (the fit's check), *w the layer's (lipstick: the same; liner: its band); *w comes back
// over a window round the box.
bool holdToLips(const ImageDescriptor& image, const KitPoint* L, const MakeupWeights& lips, int32_t smooth,
                int32_t feather, int32_t soft, bool liner, MakeupWeights* w, bool* blind = nullptr) {
    const KitRect& b0 = lips.box;
    const int32_t g = int32_t(kLipWindowGrow * std::max(b0.width, b0.height));
    KitRect win;
    win.x = std::max(0, b0.x - g), win.y = std::max(0, b0.y - g);
    win.width = std::min(int32_t(image.width), b0.x + b0.width + g) - win.x;
    win.height = std::min(int32_t(image.height), b0.y + b0.height + g) - win.y;
    LipPlane cb{win, {}}, cr{win, {}}, luma{win, {}};
    if (win.width < 3 || win.height < 3 || !chromaOver(image, win, &cb.v, &cr.v) || !lumaOver(image, win, &luma.v))
        return false;
    // Judged on the chroma smoothed over a little of the mouth's size: the lips' own chroma grain
    // and the JPEG's blocks would make a blotchy hold.
    smoothPlane(&cb, smooth);
    smoothPlane(&cr, smooth);
    smoothPlane(&luma, smooth);
    const int32_t ww = win.width, wh = win.height;
    const size_t n = cb.v.size();
    auto into = [&](const MakeupWeights& m) {
        std::vector<float> out(n, 0.0f);
        for (int32_t y = m.box.y; y < m.box.y + m.box.height; ++y)
            for (int32_t x = m.box.x; x < m.box.x + m.box.width; ++x)
                out[size_t(y - win.y) * size_t(ww) + size_t(x - win.x)] = m.at(x, y);
        return out;
    };
    std::vector<float> layer = into(*w);
    // Lips too thin for the full mask to hold any are checked by the layer's own weights.
    std::vector<float> fit = into(lips);
    if (*std::max_element(fit.begin(), fit.end()) <= 0) fit = layer;
    const float most = *std::max_element(fit.begin(), fit.end());
    if (most <= 0) return false;
    auto keepFit = [&] {
        w->box = win;
        w->w.swap(layer);
        return true;
    };
    // Lips lie on the face: a fit whose core reaches grey (a background beside a turned head)
    // is not kept on the strength of a dark line, which a chin's or a jaw's shadow also makes.
    int64_t fitCore = 0, fitGrey = 0;
    greyInCore(fit, most, cb.v, cr.v, &fitCore, &fitGrey);
    auto lineHolds = [&] {
        return float(fitGrey) <= kLipGreyShare * float(fitCore) && mouthLineUnderFit(luma, L);
    };
    // The references from the fitted lip box alone: farther off, a flushed cheek or a nose can be
    // redder than pale lips.
    auto inBox = [&](size_t i) {
        const int32_t x = win.x + int32_t(i % size_t(ww)), y = win.y + int32_t(i / size_t(ww));
        return x >= b0.x && y >= b0.y && x < b0.x + b0.width && y < b0.y + b0.height;
    };
    std::vector<float> skinCb, skinCr, boxCr;
    for (size_t i = 0; i < n; ++i) {
        if (!inBox(i)) continue;
        boxCr.push_back(cr.v[i]);
        if (fit[i] <= kLipSkin * most && std::fabs(cb.v[i] - 128) + std::fabs(cr.v[i] - 128) >= kLipGrey)
            skinCb.push_back(cb.v[i]), skinCr.push_back(cr.v[i]);
    }
    // A picture without colour round the lips (a grey one) cannot be checked by colour: the fit is
    // all there is to go by.
    if (blind) *blind = skinCb.size() < 16;
    if (skinCb.size() < 16) return keepFit();
    const size_t cut = size_t(double(boxCr.size()) * (1 - kLipTop));
    std::nth_element(boxCr.begin(), boxCr.begin() + ptrdiff_t(cut), boxCr.end());
    const float redder = boxCr[cut];
    std::vector<float> redCb, redCr;
    for (size_t i = 0; i < n; ++i)
        if (inBox(i) && cr.v[i] >= redder) redCb.push_back(cb.v[i]), redCr.push_back(cr.v[i]);
    const float lb = medianOf(redCb), lr = medianOf(redCr);
    const float sb = medianOf(skinCb), sr = medianOf(skinCr);
    const float db = lb - sb, dr = lr - sr, d2 = db * db + dr * dr;
    if (blind) *blind = d2 < kLipApart * kLipApart || dr <= 0;
    if (d2 < kLipApart * kLipApart || dr <= 0) return lineHolds() && keepFit();
    std::vector<uint8_t> on(n);
    const float gateFrom = liner ? kLinerGateFrom : kLipGateFrom, gateTo = liner ? kLinerGateTo : kLipGateTo;
    MakeupWeights gate;
    gate.box = win;
    gate.w.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const float t = ((cb.v[i] - sb) * db + (cr.v[i] - sr) * dr) / d2;
        on[i] = t >= 0.5f;
        const float u = std::clamp((t - gateFrom) / (gateTo - gateFrom), 0.0f, 1.0f);
        gate.w[i] = u * u * (3 - 2 * u);
    }
    // The hold's edge is feathered as the contour's is: where the lips' colour fades into the
    // skin's gently, the gate would otherwise cut the layer there.
    featherWeights(&gate, std::max(1, feather));
    std::vector<int32_t> label;
    const std::vector<LipPatch> patches = lipPatches(on, ww, wh, fit, 0.5f * most, &label);
    int64_t core = 0, held = 0;
    for (size_t i = 0; i < n; ++i)
        if (fit[i] >= 0.5f * most) ++core, held += on[i];
    if (core == 0) return false;
    const bool holds = float(held) >= kLipSure * float(core) ||
                       (float(held) >= kLipHeld * float(core) && mouthLineUnderFit(luma, L));
    // Where the fit holds, the lips are the patch most of its core lies on; where it misses, the
    // largest lip-sized patch clear of the window's edge, wide as a mouth is, its middle within
    // the fitted lip box.
    int32_t best = -1;
    for (size_t k = 0; k < patches.size(); ++k) {
        const LipPatch& p = patches[k];
        if (holds) {
            if (p.onFit > 0 && (best < 0 || p.onFit > patches[size_t(best)].onFit)) best = int32_t(k);
            continue;
        }
        const int32_t cx = win.x + (p.x0 + p.x1) / 2, cy = win.y + (p.y0 + p.y1) / 2;
        if (p.edge || float(p.area) < kLipPatchLeast * float(core) || float(p.area) > kLipPatchMost * float(core) ||
            float(p.x1 - p.x0 + 1) < kLipPatchWide * float(p.y1 - p.y0 + 1) || cx < b0.x || cy < b0.y || cx >= b0.x + b0.width || cy >= b0.y + b0.height)
            continue;
        if (best < 0 || p.area > patches[size_t(best)].area) best = int32_t(k);
    }
    if (best < 0) return false;
    // The liner on a fit that holds keeps its band as drawn (a patch's bound across the thin band
    // would cut it where the lips' colour fades at their corners).
    if (holds && liner) {
        for (size_t i = 0; i < n; ++i) layer[i] *= gate.w[i];
        return keepFit();
    }
    // The other lip across an open mouth: a patch of at least kLipOther of the found lip's area
    // over or under it (its middle within the lip's width, itself no wider than the lip and its
    // height), no farther from it than half its height (a nostril's rim, a chin's red spot or a
    // flushed cheek is smaller, farther or off to a side).
    const LipPatch& lip = patches[size_t(best)];
    const int32_t reach = lip.y1 - lip.y0 + 1;
    std::vector<uint8_t> take(patches.size(), 0);
    take[size_t(best)] = 1;
    for (size_t k = 0; k < patches.size(); ++k) {
        const LipPatch& p = patches[k];
        if (p.edge || float(p.area) < kLipOther * float(lip.area)) continue;
        const int32_t cx = (p.x0 + p.x1) / 2;
        if (cx < lip.x0 || cx > lip.x1 || p.x1 - p.x0 > lip.x1 - lip.x0 + reach || p.y1 < lip.y0 - reach / 2 ||
            p.y0 > lip.y1 + reach / 2)
            continue;
        take[k] = 1;
    }
    MakeupWeights found;
    found.box = win;
    found.w.assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i) found.w[i] = label[i] >= 0 && take[size_t(label[i])] ? 1.0f : 0.0f;
    // Grown a little and feathered as the lipstick is (the liner's own narrow feather would cut its
    // band across where the patch ends): the gate, not the patch's cut, sets the lips' edge.
    featherWeights(&found, std::max(1, soft));
    for (float& v : found.w) v = v > 0.02f ? 1.0f : 0.0f;
    featherWeights(&found, std::max(1, soft));
    // The lipstick on lips found off the fit fills them; the liner keeps the fit's band where it
    // crosses them (a band drawn round a colour patch is ragged where the lips fade).
    const bool fromFit = holds || liner;
    for (size_t i = 0; i < n; ++i) found.w[i] *= gate.w[i] * (fromFit ? layer[i] : 1.0f);
    *w = std::move(found);
    return true;
}

// The most a fitted lower lip may be as high as the upper lip (middle to middle, along the
// mouth's normal): the lowest on a 0.5 grid above every training person's labelled lips (their
// highest 2.16; the held-out people's 2.08). Past it the fit's lower edge has slid onto the chin.
constexpr double kLowerLipMost = 2.5;

// The fit's points with the lower lip's outer edge drawn up to kLowerLipMost times the upper lip's
// height above the lips' meeting, where it lies farther (a fit slid onto a chin as red as the lips,
// which the colour hold cannot tell apart). false when the fit is kept as it is.
bool lowerLipHeldToUpper(const KitPoint* L, int32_t count, std::vector<KitPoint>* out) {
    if (count < 68) return false;
    const double ux = double(L[38].x) - L[32].x, uy = double(L[38].y) - L[32].y, len = std::hypot(ux, uy);
    if (len < 4) return false;
    const double ex = ux / len, ey = uy / len;
    // The normal towards the lower lip.
    double nx = -ey, ny = ex;
    auto along = [&](const KitPoint& p) { return (p.x - L[32].x) * ex + (p.y - L[32].y) * ey; };
    auto across = [&](const KitPoint& p) { return (p.x - L[32].x) * nx + (p.y - L[32].y) * ny; };
    double upper = 0, lower = 0;
    for (int32_t k = 0; k < 3; ++k) {
        upper += (across(L[62 + k]) - across(L[34 + k])) / 3;
        lower += (across(L[42 - k]) - across(L[65 + k])) / 3;
    }
    if (upper < 0 && lower < 0) nx = -nx, ny = -ny, upper = -upper, lower = -lower;  // an upside-down mouth
    if (upper <= 0 || lower <= kLowerLipMost * upper) return false;
    const double share = kLowerLipMost * upper / lower;
    // The meeting's lower edge (corner, inner lower points, corner) along the mouth.
    const int32_t inner[5] = {32, 65, 66, 67, 38};
    double ia[5], ic[5];
    for (int32_t k = 0; k < 5; ++k) ia[k] = along(L[inner[k]]), ic[k] = across(L[inner[k]]);
    auto meetingAt = [&](double a) {
        if (a <= ia[0]) return ic[0];
        for (int32_t k = 1; k < 5; ++k)
            if (a <= ia[k] && ia[k] > ia[k - 1]) return ic[k - 1] + (ic[k] - ic[k - 1]) * (a - ia[k - 1]) / (ia[k] - ia[k - 1]);
        return ic[4];
    };
    out->assign(L, L + count);
    for (int32_t i = 39; i <= 43; ++i) {
        const double a = along(L[i]), c = across(L[i]), m = meetingAt(a);
        if (c <= m) continue;
        const double d = (m + (c - m) * share) - c;
        (*out)[size_t(i)].x = int32_t(std::lround(L[i].x + d * nx));
        (*out)[size_t(i)].y = int32_t(std::lround(L[i].y + d * ny));
    }
    return true;
}

}  // namespace

int32_t layLipColour(RetouchCore* core, const FaceWorkRecord* face, const MeshTemplate* set, const uint8_t* colour,
                     int32_t level, LipLayer layer) {
    if (!core || !face || !set || !colour) return kKitBadArgument;
    if (!face->entry.landmarks) return kKitBadArgument;
    ImageDescriptor& image = core->format.applyImage;
    if (!makeupLayoutSupported(image)) return image.format && image.planes[0].data ? kKitUnsupported : kKitBadArgument;
    const int32_t W = int32_t(core->format.imageWidth), H = int32_t(core->format.imageHeight);
    const bool lipstick = layer == LipLayer::Lipstick;
    // The layer's weights from one fit, checked on the photo; *blind when the colour could not
    // check them (the fit kept as it is).
    auto weightsOf = [&](const FaceWorkRecord* f, MakeupWeights* w, bool* blind) -> int32_t {
        const KitPoint* L = f->entry.landmarks;
        KitRect box;
        lipBox(W, H, set, L, &box);
        box.width = std::min<int32_t>(box.width, int32_t(image.width) - box.x);
        box.height = std::min<int32_t>(box.height, int32_t(image.height) - box.y);
        // The full lips' weights (the fit's check on the photo) and, for the liner, its band.
        MakeupWeights lips;
        for (int32_t pass = 0; pass < (lipstick ? 1 : 2); ++pass) {
            ImageDescriptor mask{};
            const int32_t st = pass == 0 ? buildLipMask(core, f, set, &mask) : buildLinerMask(core, L, set, &mask);
            if (st != kKitOk) {
                RetouchAllocator::freeImage(core->allocator, &mask);
                return st;
            }
            (pass == 0 ? lips : *w) = weightsFromMask(mask, lipMaskScale(W, H, L), box);
            RetouchAllocator::freeImage(core->allocator, &mask);
        }
        if (lipstick) *w = lips;
        if (w->w.empty() || lips.w.empty()) return kKitNothingDone;
        const double mouth = std::hypot(double(L[38].x) - L[32].x, double(L[38].y) - L[32].y);
        const int32_t feather = int32_t(std::lround(mouth / (lipstick ? kLipstickFeather : kLinerFeather)));
        featherWeights(w, feather);
        const int32_t soft = int32_t(std::lround(mouth / kLipstickFeather));
        if (!lipstick) featherWeights(&lips, soft);
        return holdToLips(image, L, lipstick ? *w : lips, std::max(1, int32_t(std::lround(mouth / kLipChromaSmooth))),
                          feather, soft, !lipstick, w, blind)
                   ? kKitOk
                   : kKitNothingDone;
    };
    MakeupWeights w;
    bool blind = false;
    int32_t st = weightsOf(face, &w, &blind);
    // Where the colour could not check the fit, a lower lip far higher than the upper one is the
    // fit slid onto the chin: the layer goes on the fit with that lip drawn up.
    std::vector<KitPoint> heldPoints;
    if (st == kKitOk && blind && lowerLipHeldToUpper(face->entry.landmarks, face->entry.landmarkCount, &heldPoints)) {
        FaceWorkRecord heldFace = *face;
        heldFace.entry.landmarks = heldPoints.data();
        w = MakeupWeights{};
        st = weightsOf(&heldFace, &w, &blind);
    }
    if (st != kKitOk) return st;
    float y = 0, cb = 0, cr = 0;
    // The lips' mean where the colour goes on well; a faint band throughout, wherever it goes on.
    if (!weightedMeans(image, w, 0.25f, &y, &cb, &cr) && !weightedMeans(image, w, 0.0f, &y, &cb, &cr))
        return kKitNothingDone;
    const float k = float(std::clamp(level, 0, 255)) / 255.0f;
    // The colour as it shows on these lips in this light: its chroma scaled as the lips' luma
    // stands to the colour's (a red on dark lips is a dark red, not a lit one).
    const float f = std::clamp(y / std::max(1.0f, float(colour[0])), kLipShadeLeast, 1.0f);
    const uint8_t shown[3] = {colour[0], uint8_t(std::lround(128 + (colour[1] - 128) * f)),
                              uint8_t(std::lround(128 + (colour[2] - 128) * f))};
    return layMakeupColour(&image, w, shown, k * (lipstick ? kLipstickChroma : kLinerChroma),
                           k * (lipstick ? kLipstickLuma : kLinerLuma) * (float(colour[0]) - y));
}

int32_t lipFitOnFace(RetouchCore* core, const FaceWorkRecord* face, const MeshTemplate* set, bool* onFace,
                     MakeupWeights* held) {
    if (!core || !face || !set || !onFace || !held || !face->entry.landmarks) return kKitBadArgument;
    // Where nothing judges it (no colour, no weights), the fit is all there is to go by.
    *onFace = true;
    held->box = KitRect{};
    held->w.clear();
    const KitPoint* L = face->entry.landmarks;
    const ImageDescriptor& image = core->format.applyImage;
    if (!makeupLayoutSupported(image)) return kKitOk;
    const int32_t W = int32_t(core->format.imageWidth), H = int32_t(core->format.imageHeight);
    KitRect box;
    lipBox(W, H, set, L, &box);
    box.width = std::min<int32_t>(box.width, int32_t(image.width) - box.x);
    box.height = std::min<int32_t>(box.height, int32_t(image.height) - box.y);
    ImageDescriptor mask{};
    const int32_t st = buildLipMask(core, face, set, &mask);
    if (st != kKitOk) {
        RetouchAllocator::freeImage(core->allocator, &mask);
        return st;
    }
    MakeupWeights lips = weightsFromMask(mask, lipMaskScale(W, H, L), box);
    RetouchAllocator::freeImage(core->allocator, &mask);
    if (lips.w.empty()) return kKitOk;
    // Judged as lipstick judges its fit: on the chroma smoothed over a little of the mouth's size,
    // over the weights feathered as lipstick feathers them.
    const double mouth = std::hypot(double(L[38].x) - L[32].x, double(L[38].y) - L[32].y);
    const int32_t feather = int32_t(std::lround(mouth / kLipstickFeather));
    featherWeights(&lips, feather);
    const int32_t smooth = std::max(1, int32_t(std::lround(mouth / kLipChromaSmooth)));
    LipPlane cb{lips.box, {}}, cr{lips.box, {}};
    if (lips.box.width < 3 || lips.box.height < 3 || !chromaOver(image, lips.box, &cb.v, &cr.v)) return kKitOk;
    smoothPlane(&cb, smooth);
    smoothPlane(&cr, smooth);
    const float most = *std::max_element(lips.w.begin(), lips.w.end());
    if (most <= 0) return kKitOk;
    int64_t fitCore = 0, fitGrey = 0;
    greyInCore(lips.w, most, cb.v, cr.v, &fitCore, &fitGrey);
    if (float(fitGrey) <= kLipOffFaceShare * float(fitCore)) return kKitOk;
    *onFace = false;
    // The fit's core reaches grey: it lies over the face's edge, on a chin or a jaw against the
    // background. The lips are where the photo shows them, as lipstick finds them.
    MakeupWeights w = lips;
    if (holdToLips(image, L, w, smooth, feather, feather, false, &w)) *held = std::move(w);
    return kKitOk;
}

int32_t applyLipliner(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    MeshTemplate set;
    if (initLipWorkSet(core->allocator, &set) != kKitOk) {
        releaseLipWorkSet(core->allocator, &set);
        return kKitNoMemory;
    }
    int32_t running = kKitNothingDone;
    for (int32_t n = 0; n < core->stageRecordCount; ++n) {
        const FaceWorkRecord& rec = core->stageRecords[n];
        if (!rec.stageFlag || !rec.shapeOk || !rec.entry.landmarkCount || !rec.entry.landmarks) continue;
        running = combineStatus(running, layLipColour(core, &rec, &set, core->features.lipliner,
                                                      core->featureLevels[kLipliner], LipLayer::Liner));
    }
    releaseLipWorkSet(core->allocator, &set);
    return running;
}

}  // namespace vmrk
