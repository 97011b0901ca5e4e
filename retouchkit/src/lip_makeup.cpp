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
// Where the contour's weight counts as the lips' own (at least this share of its most) or as
// skin (at most).
constexpr float kLipCore = 0.9f, kLipSkin = 0.02f;
// The least chroma distance between lips and skin that the colour hold trusts, levels.
constexpr float kLipApart = 3.0f;
// The chroma the colour hold judges is smoothed over the mouth's width over this.
constexpr double kLipChromaSmooth = 50;
// The share of the lip box's pixels, the reddest, that sets the lips' colour.
constexpr float kLipTop = 0.15f;
// The colour hold's ramp along the skin-to-lips line (0 skin, 1 lips).
constexpr float kLipGateFrom = 0.15f, kLipGateTo = 0.6f;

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

// Holds the weights to the lips' own colour: the lips' chroma (median of the box's reddest
// pixels) and the skin's (median where the contour's weight is nearly none) set a line in the
// chroma plane, and a pixel takes the weight as far as its chroma lies towards the lips' end of
// it, that gate feathered by `feather`. So the colour follows the lips' visible edge where the
// fitted contour strays onto the skin, and leaves the teeth and a pale mouth opening alone. Lips
// whose colour is not told from the skin round them keep the contour's weights (the contour is
// then all there is to go by).
void holdToLipColour(const ImageDescriptor& image, int32_t smooth, int32_t feather, MakeupWeights* w) {
    const KitRect& b = w->box;
    std::vector<float> skinCb, skinCr;
    size_t core = 0;
    std::vector<float> cb, cr;
    if (!chromaOver(image, b, &cb, &cr)) return;
    // Judged on the chroma smoothed over a little of the mouth's size: the lips' own chroma
    // grain and the JPEG's blocks would make a blotchy hold.
    for (std::vector<float>* plane : {&cb, &cr}) {
        MakeupWeights m;
        m.box = b;
        m.w.swap(*plane);
        featherWeights(&m, smooth);
        plane->swap(m.w);
    }
    const float most = *std::max_element(w->w.begin(), w->w.end());
    for (size_t i = 0; i < cb.size(); ++i) {
        core += w->w[i] >= kLipCore * most;
        if (w->w[i] <= kLipSkin) skinCb.push_back(cb[i]), skinCr.push_back(cr[i]);
    }
    if (core < 16 || skinCb.size() < 16) return;
    // The lips' own colour: the reddest pixels of the box (the lips are the reddest thing round the
    // mouth), so that teeth or a pale opening inside the contour, or skin under a contour that
    // strayed off the lips, do not set it.
    std::vector<float> sortedCr = cr;
    const size_t cut = size_t(double(sortedCr.size()) * (1 - kLipTop));
    std::nth_element(sortedCr.begin(), sortedCr.begin() + ptrdiff_t(cut), sortedCr.end());
    const float redder = sortedCr[cut];
    std::vector<float> redCb, redCr;
    for (size_t i = 0; i < cr.size(); ++i)
        if (cr[i] >= redder) redCb.push_back(cb[i]), redCr.push_back(cr[i]);
    const float lb = medianOf(redCb), lr = medianOf(redCr);
    const float sb = medianOf(skinCb), sr = medianOf(skinCr);
    const float db = lb - sb, dr = lr - sr, d2 = db * db + dr * dr;
    if (d2 < kLipApart * kLipApart) return;
    MakeupWeights gate;
    gate.box = b;
    gate.w.resize(w->w.size());
    for (size_t i = 0; i < gate.w.size(); ++i) {
        const float t = ((cb[i] - sb) * db + (cr[i] - sr) * dr) / d2;
        const float u = std::clamp((t - kLipGateFrom) / (kLipGateTo - kLipGateFrom), 0.0f, 1.0f);
        gate.w[i] = u * u * (3 - 2 * u);
    }
    // The hold's edge is feathered as the contour's is: where the lips' colour fades into the
    // skin's gently, the gate would otherwise cut the layer there.
    featherWeights(&gate, std::max(1, feather));
    for (size_t i = 0; i < gate.w.size(); ++i) w->w[i] *= gate.w[i];
}

}  // namespace

int32_t layLipColour(RetouchCore* core, const FaceWorkRecord* face, const MeshTemplate* set, const uint8_t* colour,
                     int32_t level, LipLayer layer) {
    if (!core || !face || !set || !colour) return kKitBadArgument;
    const KitPoint* L = face->entry.landmarks;
    if (!L) return kKitBadArgument;
    ImageDescriptor& image = core->format.applyImage;
    if (!makeupLayoutSupported(image)) return image.format && image.planes[0].data ? kKitUnsupported : kKitBadArgument;
    const int32_t W = int32_t(core->format.imageWidth), H = int32_t(core->format.imageHeight);
    ImageDescriptor mask{};
    const int32_t st = layer == LipLayer::Lipstick ? buildLipMask(core, face, set, &mask) : buildLinerMask(core, L, set, &mask);
    if (st != kKitOk) {
        RetouchAllocator::freeImage(core->allocator, &mask);
        return st;
    }
    KitRect box;
    lipBox(W, H, set, L, &box);
    box.width = std::min<int32_t>(box.width, int32_t(image.width) - box.x);
    box.height = std::min<int32_t>(box.height, int32_t(image.height) - box.y);
    MakeupWeights w = weightsFromMask(mask, lipMaskScale(W, H, L), box);
    RetouchAllocator::freeImage(core->allocator, &mask);
    if (w.w.empty()) return kKitNothingDone;
    const double mouth = std::hypot(double(L[38].x) - L[32].x, double(L[38].y) - L[32].y);
    const int32_t feather =
        int32_t(std::lround(mouth / (layer == LipLayer::Lipstick ? kLipstickFeather : kLinerFeather)));
    featherWeights(&w, feather);
    holdToLipColour(image, std::max(1, int32_t(std::lround(mouth / kLipChromaSmooth))), feather, &w);
    float y = 0, cb = 0, cr = 0;
    // The lips' mean where the colour goes on well; a faint band throughout, wherever it goes on.
    if (!weightedMeans(image, w, 0.25f, &y, &cb, &cr) && !weightedMeans(image, w, 0.0f, &y, &cb, &cr))
        return kKitNothingDone;
    const float k = float(std::clamp(level, 0, 255)) / 255.0f;
    const bool lipstick = layer == LipLayer::Lipstick;
    // The colour as it shows on these lips in this light: its chroma scaled as the lips' luma
    // stands to the colour's (a red on dark lips is a dark red, not a lit one).
    const float f = std::clamp(y / std::max(1.0f, float(colour[0])), kLipShadeLeast, 1.0f);
    const uint8_t shown[3] = {colour[0], uint8_t(std::lround(128 + (colour[1] - 128) * f)),
                              uint8_t(std::lround(128 + (colour[2] - 128) * f))};
    return layMakeupColour(&image, w, shown, k * (lipstick ? kLipstickChroma : kLinerChroma),
                           k * (lipstick ? kLipstickLuma : kLinerLuma) * (float(colour[0]) - y));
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
