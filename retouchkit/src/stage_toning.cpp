// Skin toning: the chroma shift of each tone type, the mask shaping and the stage.
#include "retouchkit/skin_toning.h"

#include <cmath>
#include <cstring>

#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/shine_mask.h"
#include "retouchkit/skin_colour_map.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/stage_geometry.h"

namespace vmrk {

namespace {

inline int32_t maxI(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t minI(int32_t a, int32_t b) {
    return a < b ? a : b;
}

// The body round a face that Full Body toning reaches, in face sizes (see keepToTheFacesBodies).
constexpr double kBodyBeside = 0.9, kBodyBelow = 1.5, kBodyFade = 0.5;

}  // namespace

namespace {

// Where a tone type moves the skin's mean chroma at full strength: its chroma scaled by gain and
// its hue (the angle of (Cb - 128, Cr - 128)) turned by turn degrees, towards yellow when positive,
// towards red when negative. Relative to the skin's own colour, so every skin tone keeps its hue
// family: a fixed target colour would pull a darker skin far off its own hue.
struct ToneMove {
    double gain, turn;
};
constexpr ToneMove kToneMoves[] = {
    {0.65, 0.0},   // white: less colour
    {0.80, -3.0},  // pale: less colour, a little rosier
    {1.15, 4.0},   // warm: a little more colour, a little more golden
    {1.25, 6.0},   // tan: more colour, more golden
};
// A foundation colour is approached by this share of the way at full strength.
constexpr double kFoundationShare = 0.4;
// A foundation colour this near grey is no colour chosen.
constexpr double kFoundationGrey = 4.0;

}  // namespace

int32_t skinToneShift(int32_t type, int32_t level, double cb, double cr, uint8_t targetCb, uint8_t targetCr,
                      double* dCb, double* dCr) {
    *dCb = *dCr = 0;
    if (type < kToneWhite || type > kToneFoundation) return kKitBadArgument;
    const double s = (level < 0 ? 0 : (level > 255 ? 255 : level)) / 255.0;
    const double u = cb - 128, v = cr - 128;
    double du, dv;
    if (type == kToneFoundation) {
        const double tu = targetCb - 128.0, tv = targetCr - 128.0;
        if (std::hypot(tu, tv) < kFoundationGrey) return kKitOk;
        du = kFoundationShare * s * (tu - u), dv = kFoundationShare * s * (tv - v);
    } else {
        const ToneMove& m = kToneMoves[type - kToneWhite];
        const double r = std::hypot(u, v) * (1 + (m.gain - 1) * s);
        const double a = std::atan2(v, u) + m.turn * s * (3.14159265358979 / 180);
        du = r * std::cos(a) - u, dv = r * std::sin(a) - v;
    }
    // No channel of the skin moves further than the bound (the luma stays: only chroma moves).
    const double red = 1.402 * dv, green = -0.344 * du - 0.714 * dv, blue = 1.772 * du;
    const double most = std::fmax(std::fabs(red), std::fmax(std::fabs(green), std::fabs(blue)));
    const double bound = kToneMostLevels * s;
    const double k = most > bound ? bound / most : 1;
    *dCb = du * k, *dCr = dv * k;
    return kKitOk;
}

int32_t chooseToneMode(int32_t type, int32_t mode, int32_t aw, int32_t ah, int32_t largest) {
    if (type == kToneFoundation) mode = kToneModeFace;
    const uint32_t longest = uint32_t(maxI(aw, ah));
    if (largest > 0 && 10u * longest / uint32_t(largest) < 26u) mode = kToneModeBody;
    return mode;
}

namespace {

// Each mask value S becomes ((A M2 + 127 + (255 - M2) S) 257) / 65536, A the mean of the mask over
// the (k | 1)-square round it, clipped at the edges. The window's row sums roll down the mask in
// a table (k | 1) + 1 rows high, holding the rows' prefix sums as they were before the update.
int32_t liftAroundFaces(RetouchAllocator* a, ImageDescriptor* mask, const ImageDescriptor* m2, int32_t k) {
    const int32_t w = int32_t(mask->width), h = int32_t(mask->height), n = k | 1, r = n / 2;
    const uint64_t entries = uint64_t(w + 1) * uint64_t(n + 1);
    auto* table = entries * 4 <= UINT32_MAX ? static_cast<uint32_t*>(kitAlloc(a, uint32_t(entries * 4))) : nullptr;
    if (!table) return kKitNoMemory;
    uint32_t* window = table + int64_t(n) * (w + 1);  // column-prefix sums of the rows in the window
    std::memset(window, 0, size_t(w + 1) * 4);
    uint8_t* s = mask->planes[0].data;
    const int32_t ss = mask->planes[0].stride;
    auto ringRow = [&](int32_t y) { return table + int64_t(y % n) * (w + 1); };
    auto load = [&](int32_t y) {
        uint32_t* row = ringRow(y);
        const uint8_t* src = s + int64_t(y) * ss;
        row[0] = 0;
        for (int32_t x = 0; x < w; ++x) row[x + 1] = row[x] + src[x];
        for (int32_t x = 0; x <= w; ++x) window[x] += row[x];
    };
    auto drop = [&](int32_t y) {
        const uint32_t* row = ringRow(y);
        for (int32_t x = 0; x <= w; ++x) window[x] -= row[x];
    };
    for (int32_t y = 0; y < minI(r, h); ++y) load(y);
    for (int32_t y = 0; y < h; ++y) {
        if (y + r < h) load(y + r);
        const int32_t y0 = maxI(0, y - r), y1 = minI(h - 1, y + r), rows = y1 - y0 + 1;
        uint8_t* out = s + int64_t(y) * ss;
        const uint8_t* g = m2->planes[0].data + int64_t(y) * m2->planes[0].stride;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = maxI(0, x - r), x1 = minI(w - 1, x + r);
            const uint32_t sum = window[x1 + 1] - window[x0];
            const int64_t A = sum / uint32_t(rows * (x1 - x0 + 1));
            const int64_t M = g[x];
            out[x] = uint8_t(((A * M + 127 + (255 - M) * out[x]) * 257) / 65536);
        }
        if (y - r >= 0) drop(y - r);
    }
    kitFree(a, table);
    return kKitOk;
}


// Full Body toning tones the skin of the call's own faces and their bodies: round each face a
// box from a quarter of its height above it to kBodyBelow heights below, kBodyBeside widths to
// either side, fading out over its outer kBodyFade of a face width. The platform retouches a
// photo face by face, one call each: without this every call would tone every person's skin
// again, as often as the photo has faces.
void keepToTheFacesBodies(ImageDescriptor* mask, const FaceWorkRecord* recs, int32_t n, uint32_t fm, KitRect* region) {
    const int32_t mw = int32_t(mask->width), mh = int32_t(mask->height);
    struct Body {
        double x0, y0, x1, y1, fade;
    };
    Body bodies[8];
    int32_t count = 0;
    int32_t bx0 = mw, by0 = mh, bx1 = 0, by1 = 0;
    for (int32_t i = 0; i < n && count < 8; ++i) {
        if (!recs[i].stageFlag) continue;
        KitRect r;
        scaleRectFixed(&recs[i].entry.faceRect, &r, fm, fm);
        if (r.width <= 0 || r.height <= 0) continue;
        Body& b = bodies[count++];
        b.x0 = r.x - kBodyBeside * r.width, b.x1 = r.x + r.width + kBodyBeside * r.width;
        b.y0 = r.y - 0.25 * r.height, b.y1 = r.y + r.height + kBodyBelow * r.height;
        b.fade = kBodyFade * r.width;
        bx0 = minI(bx0, maxI(0, int32_t(b.x0))), by0 = minI(by0, maxI(0, int32_t(b.y0)));
        bx1 = maxI(bx1, minI(mw, int32_t(b.x1) + 1)), by1 = maxI(by1, minI(mh, int32_t(b.y1) + 1));
    }
    // More faces than that in one call: the whole photo, as before.
    if (count == 0 || count == 8 || n > 8) return;
    uint8_t* sp = mask->planes[0].data;
    const int32_t ss = mask->planes[0].stride;
    for (int32_t y = 0; y < mh; ++y)
        for (int32_t x = 0; x < mw; ++x) {
            double w = 0;
            for (int32_t i = 0; i < count; ++i) {
                const Body& b = bodies[i];
                const double d = std::fmin(std::fmin(x - b.x0, b.x1 - x), std::fmin(y - b.y0, b.y1 - y));
                w = std::fmax(w, d <= 0 ? 0 : (d >= b.fade ? 1 : d / b.fade));
            }
            uint8_t& v = sp[int64_t(y) * ss + x];
            v = uint8_t(std::lround(v * w));
        }
    if (bx1 > bx0 && by1 > by0) *region = {bx0, by0, bx1 - bx0, by1 - by0};
}

}  // namespace

int32_t shapeToningMask(RetouchCore* core, ImageDescriptor* mask, int32_t F, int32_t mode, KitRect* region) {
    if (!core || !mask || !mask->planes[0].data || !region) return kKitBadArgument;
    RetouchAllocator* a = core->allocator;
    const ApplyFormatState& f = core->format;
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    const int32_t mw = int32_t(mask->width), mh = int32_t(mask->height);
    *region = {0, 0, mw, mh};
    ImageDescriptor M2{};
    int32_t s = RetouchAllocator::allocGreyImage(a, &M2, uint32_t(mw), uint32_t(mh));
    if (s != kKitOk) return s;
    const int32_t Fm = int32_t(int64_t(F) * mw / aw);
    s = boxFilterPasses(core, mask, uint32_t(maxI(Fm / 12, 3)), 1);
    if (s == kKitOk && Fm / 16 > 1) s = boxFilterPasses(core, mask, uint32_t(Fm / 16), 1);
    const FaceWorkRecord* recs = core->stageRecords;
    const int32_t n = recs ? core->stageRecordCount : 0;
    uint8_t* m2 = M2.planes[0].data;
    uint8_t* sp = mask->planes[0].data;
    if (s == kKitOk && mode == kToneModeBody) {
        std::memset(m2, 255, size_t(mw) * mh);
        const uint32_t fm = uint32_t(int64_t(maxI(mw, mh)) * 1024 / maxI(aw, ah));
        for (int32_t i = 0; i < n; ++i) {
            if (!recs[i].stageFlag) continue;
            KitRect r;
            scaleRectFixed(&recs[i].entry.faceRect, &r, fm, fm);
            const int32_t third = r.width - r.width / 3;
            KitRect centre{r.x + (r.width / 3) / 2, r.y, third, r.height - third / 6};
            clampRectToImage(&centre, mw, mh);
            fillPlaneRect(&centre, &M2, 0);
        }
        const int32_t k = maxI(Fm / 8, 3);
        s = boxFilterPasses(core, &M2, uint32_t(k), 2);
        if (s == kKitOk) s = liftAroundFaces(a, mask, &M2, k);
        if (s == kKitOk) keepToTheFacesBodies(mask, recs, n, fm, region);
    } else if (s == kKitOk) {
        std::memset(m2, 0, size_t(mw) * mh);
        const int32_t fx = int32_t(int64_t(mw) * 1024 / aw), fy = int32_t(int64_t(mh) * 1024 / ah);
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        bool any = false;
        for (int32_t i = 0; i < n; ++i) {
            if (!recs[i].stageFlag) continue;
            any = true;
            RetouchFaceEntry e;
            scaleFaceEntry(&recs[i].entry, &e, fx, fy);
            KitRect box;
            rotatedFaceBox(&e, mw, mh, f.applyImage.format, &box);
            if (box.width <= 0 || box.height <= 0) continue;
            fillPlaneRect(&box, &M2, 255);
            x0 = minI(x0, box.x), y0 = minI(y0, box.y);
            x1 = maxI(x1, box.x + box.width), y1 = maxI(y1, box.y + box.height);
        }
        if (!any) {
            s = boxFilterPasses(core, mask, uint32_t(maxI(Fm / 8, 3)), 1);
        } else {
            s = boxFilterPasses(core, &M2, uint32_t(maxI(Fm / 4, 3)), 3);
            if (s == kKitOk) {
                if (x1 >= 0) {
                    const int32_t e = maxI(3 * Fm / 8, 3);
                    KitRect u{x0 - e, y0 - e, x1 - x0 + 2 * e, y1 - y0 + 2 * e};
                    if (u.x < 0) u.width += u.x, u.x = 0;
                    if (u.y < 0) u.height += u.y, u.y = 0;
                    clampRectToImage(&u, mw, mh);
                    *region = u;
                }
                for (int32_t y = 0; y < mh; ++y)
                    for (int32_t x = 0; x < mw; ++x) {
                        uint8_t& v = sp[int64_t(y) * mask->planes[0].stride + x];
                        v = uint8_t((v * m2[int64_t(y) * mw + x]) >> 8);
                    }
            }
        }
    }
    RetouchAllocator::freeImage(a, &M2);
    return s;
}

namespace {

// One chroma sample of the image: its Cb and Cr and the mean of the luma samples that share it.
struct ChromaSample {
    uint8_t* cb;
    uint8_t* cr;
    int32_t y;
};

// The chroma grid's cell size in image pixels (x, y) for a format.
void chromaCell(uint32_t format, int32_t* cx, int32_t* cy) {
    *cx = format == kFmtPlanar444 ? 1 : 2;
    *cy = format == kFmtPlanar420 || format == kFmtSemiPlanar420 ? 2 : 1;
}

// The chroma sample covering image pixel (x, y) (x, y on the cell grid).
ChromaSample sampleAt(const ImageDescriptor* im, int32_t x, int32_t y) {
    const ImagePlane* P = im->planes;
    auto row = [&](int32_t p, int32_t r) { return P[p].data + int64_t(r) * P[p].stride; };
    switch (im->format) {
        case kFmtPlanar444: return {row(1, y) + x, row(2, y) + x, row(0, y)[x]};
        case kFmtPlanar422: return {row(1, y) + x / 2, row(2, y) + x / 2, (row(0, y)[x] + row(0, y)[x + 1] + 1) / 2};
        case kFmtPlanar420:
        case kFmtSemiPlanar420: {
            const uint8_t *a = row(0, y), *b = row(0, y + 1);
            const int32_t luma = (a[x] + a[x + 1] + b[x] + b[x + 1] + 2) / 4;
            if (im->format == kFmtPlanar420) return {row(1, y / 2) + x / 2, row(2, y / 2) + x / 2, luma};
            uint8_t* pair = row(1, y / 2) + x;
            return {pair, pair + 1, luma};
        }
        case kFmtPacked422YCbYCr: {
            uint8_t* g = row(0, y) + int64_t(x / 2) * 4;
            return {g + 1, g + 3, (g[0] + g[2] + 1) / 2};
        }
        default: {  // Cb Y0 Cr Y1
            uint8_t* g = row(0, y) + int64_t(x / 2) * 4;
            return {g, g + 2, (g[1] + g[3] + 1) / 2};
        }
    }
}

// The skin of one face as toning sees it: its mean luma and chroma, and the mean and inverse
// covariance of its chroma over its luma (p, q: Cb - 128 and Cr - 128 scaled to luma 128). Shade
// scales a colour's chroma with its luma, so skin in shadow keeps p and q, while wood or hair of
// the same chroma at another lightness does not.
struct ToneSkin {
    double y = 0, cb = 0, cr = 0;
    double p = 0, q = 0;
    double ipp = 0, ipq = 0, iqq = 0;
};

// A mask cell is skin as far as its colour lies within kSkinNear spreads of the face's mean (fully),
// fading out by kSkinFar; the spread is at least kSkinSpread levels (at the skin's luma), as a
// face of flat colour has none. A sample under the smoothed mask keeps its colour only when it
// lies past kVetoNear (fully past kVetoFar): the wider band stops the smoothed mask at hair or
// wood without cutting the skin's own shades sample by sample (its chroma blocks included).
// Luma below kSkinDark of the skin's mean (deep shadow, dark hair) fades out over kSkinDarkFade
// of it.
constexpr double kSkinNear = 2.0, kSkinFar = 3.25, kSkinSpread = 2.0;
constexpr double kVetoNear = 2.75, kVetoFar = 4.0;
constexpr double kSkinDark = 0.3, kSkinDarkFade = 0.25;
// The first mean's samples past this many spreads (brows, lips, eyes) leave the second.
constexpr double kSkinTrim = 2.5;

inline double overLuma(int32_t c, int32_t y) {
    return 128.0 * (c - 128) / (y < 16 ? 16 : y);
}

// Sums over the samples: count, luma, Cb, Cr, p, q, pp, pq, qq.
struct SkinSums {
    double s[9] = {};
    void add(int32_t y, int32_t cb, int32_t cr) {
        const double p = overLuma(cb, y), q = overLuma(cr, y);
        const double v[9] = {1, double(y), double(cb), double(cr), p, q, p * p, p * q, q * q};
        for (int32_t i = 0; i < 9; ++i) s[i] += v[i];
    }
};

bool skinModel(const SkinSums& t, ToneSkin* m) {
    const double n = t.s[0];
    if (n < 16) return false;
    m->y = t.s[1] / n, m->cb = t.s[2] / n, m->cr = t.s[3] / n, m->p = t.s[4] / n, m->q = t.s[5] / n;
    const double floor = kSkinSpread * 128 / (m->y < 16 ? 16 : m->y);
    double vpp = std::fmax(t.s[6] / n - m->p * m->p, floor * floor);
    double vqq = std::fmax(t.s[8] / n - m->q * m->q, floor * floor);
    double vpq = t.s[7] / n - m->p * m->q, det = vpp * vqq - vpq * vpq;
    const double least = 0.25 * vpp * vqq;
    if (det < least) {
        // Nearly a line: keep some spread across it.
        vpq *= std::sqrt((vpp * vqq - least) / (vpq * vpq)), det = least;
    }
    m->ipp = vqq / det, m->ipq = -vpq / det, m->iqq = vpp / det;
    return true;
}

double skinDistance2(const ToneSkin& m, int32_t y, int32_t cb, int32_t cr) {
    const double a = overLuma(cb, y) - m.p, b = overLuma(cr, y) - m.q;
    return a * a * m.ipp + 2 * a * b * m.ipq + b * b * m.iqq;
}

// How much a sample is the face's skin, 0..256, for a band from near to far spreads.
int32_t skinGate(const ToneSkin& m, int32_t y, int32_t cb, int32_t cr, double near = kSkinNear, double far = kSkinFar) {
    const double d = std::sqrt(skinDistance2(m, y, cb, cr));
    if (d >= far) return 0;
    double g = d <= near ? 1 : (far - d) / (far - near);
    const double t = (y - kSkinDark * m.y) / (kSkinDarkFade * m.y);
    if (t < 1) g *= t <= 0 ? 0 : t;
    g = g * g * (3 - 2 * g);
    return int32_t(g * 256 + 0.5);
}

// The face's skin from the middle of its box (in image pixels): the mean and spread of its colours
// leaving out nearly grey, blue and very dark or bright ones, then again of those near that first
// mean. False when too few samples count.
bool measureToneSkin(const ImageDescriptor* im, const KitRect& face, ToneSkin* m) {
    int32_t cx, cy;
    chromaCell(im->format, &cx, &cy);
    const int32_t W = int32_t(im->width), H = int32_t(im->height);
    int32_t x0 = maxI(0, face.x + face.width / 6), x1 = minI(W - cx, face.x + face.width - face.width / 6);
    int32_t y0 = maxI(0, face.y + face.height / 10), y1 = minI(H - cy, face.y + face.height - face.height / 10);
    x0 -= x0 % cx, y0 -= y0 % cy;
    if (x1 <= x0 || y1 <= y0) return false;
    // Some 160 samples across are enough.
    const int32_t sx = cx * maxI(1, (x1 - x0) / (160 * cx)), sy = cy * maxI(1, (y1 - y0) / (160 * cy));
    ToneSkin first;
    for (int32_t pass = 0; pass < 2; ++pass) {
        SkinSums sums;
        for (int32_t y = y0; y < y1; y += sy)
            for (int32_t x = x0; x < x1; x += sx) {
                const ChromaSample c = sampleAt(im, x, y);
                const int32_t a = *c.cb, b = *c.cr;
                if (pass == 0) {
                    if (c.y < 30 || c.y > 240 || std::abs(a - 128) + std::abs(b - 128) < 6 || a - 128 > 8 ||
                        b - 128 < -4)
                        continue;
                } else if (skinDistance2(first, c.y, a, b) > kSkinTrim * kSkinTrim) {
                    continue;
                }
                sums.add(c.y, a, b);
            }
        if (!skinModel(sums, pass == 0 ? &first : m)) return false;
    }
    return true;
}

}  // namespace

int32_t applySkinToning(RetouchCore* core) {
    if (!core) return kKitBadArgument;
    RetouchAllocator* a = core->allocator;
    ImageDescriptor& target = core->format.applyImage;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    if (W < 8 || H < 8 || aw <= 0 || ah <= 0) return kKitBadArgument;
    const uint32_t fmt = target.format;
    if (fmt != kFmtPlanar444 && fmt != kFmtPlanar422 && fmt != kFmtPlanar420 && fmt != kFmtSemiPlanar420 &&
        fmt != kFmtPacked422YCbYCr && fmt != kFmtPacked422CbYCrY)
        return kKitUnsupported;

    const FaceWorkRecord* recs = core->stageRecords;
    const int32_t n = recs ? core->stageRecordCount : 0;
    int32_t F = 0;
    const FaceWorkRecord* measured = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        if (!recs[i].stageFlag) continue;
        const int32_t side = maxI(recs[i].entry.faceRect.width, recs[i].entry.faceRect.height);
        if (!measured || side > F) F = side, measured = &recs[i];
    }
    if (!measured && (core->options & 1) == 0) return kKitNothingDone;

    // The skin model: the largest face's own (the platform hands one face per call), or without a
    // face the built-in one.
    ToneSkin skin;
    int32_t mode = core->features.toningMode;
    const int32_t type = core->features.toningType;
    if (!measured) {
        F = maxI(aw, ah) / 5;
        // The built-in mean with a spread of 6 levels each way.
        SkinSums sums;
        for (int32_t du = -6; du <= 6; du += 12)
            for (int32_t dv = -6; dv <= 6; dv += 12)
                for (int32_t k = 0; k < 4; ++k)
                    sums.add(kBuiltInSkinMean[0], kBuiltInSkinMean[1] + du, kBuiltInSkinMean[2] + dv);
        skinModel(sums, &skin);
    } else {
        // The chosen mode stays in the core: later calls start from it.
        mode = chooseToneMode(type, mode, aw, ah, F);
        core->features.toningMode = mode;
        KitRect face;
        scaleRectFixed(&measured->entry.faceRect, &face, uint32_t(int64_t(W) * 1024 / aw), uint32_t(int64_t(H) * 1024 / ah));
        if (!measureToneSkin(&target, face, &skin)) return kKitNothingDone;
    }
    double dCb, dCr;
    int32_t st = skinToneShift(type, core->featureLevels[kSkinToning], skin.cb, skin.cr, core->features.toningCb,
                               core->features.toningCr, &dCb, &dCr);
    if (st != kKitOk) return st;
    if (std::fabs(dCb) < 0.5 && std::fabs(dCr) < 0.5) return kKitOk;

    // The mask (an eighth of the image each way): how much each cell is the face's skin, then
    // smoothed and kept to the faces (or their bodies) by the mode.
    ImageDescriptor mask{};
    const int32_t mw = W / 8, mh = H / 8;
    st = RetouchAllocator::allocGreyImage(a, &mask, uint32_t(mw), uint32_t(mh));
    if (st != kKitOk) return st;
    int32_t cx, cy;
    chromaCell(fmt, &cx, &cy);
    uint8_t* mp = mask.planes[0].data;
    const int32_t ms = mask.planes[0].stride;
    for (int32_t j = 0; j < mh; ++j)
        for (int32_t i = 0; i < mw; ++i) {
            int32_t sum = 0;
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t x = 8 * i + 2 + 4 * (k & 1), y = 8 * j + 2 + 4 * (k >> 1);
                const ChromaSample c = sampleAt(&target, x - x % cx, y - y % cy);
                sum += skinGate(skin, c.y, *c.cb, *c.cr);
            }
            mp[int64_t(j) * ms + i] = uint8_t(minI(255, sum / 4));
        }
    KitRect region{};
    st = shapeToningMask(core, &mask, F, mode, &region);
    if (st == kKitOk) {
        // Each chroma sample moves by the shift times the smoothed mask there (bilinear between the
        // cells' centres) times its own gate, so hair, wood or cloth beside the skin keep their
        // colour where the smoothed mask reaches them. The whole image, not the region: the face
        // mode's smoothed face box reaches past the region, which would cut it.
        const int32_t x1 = W - (W % cx), y1 = H - (H % cy);
        const int32_t qCb = int32_t(std::lround(dCb * 256)), qCr = int32_t(std::lround(dCr * 256));
        constexpr int64_t kUnit = int64_t(255) << 16, kHalf = int64_t(255) << 15;
        for (int32_t y = 0; y + cy <= y1; y += cy) {
            const double my = std::fmin(std::fmax((y + 0.5 * cy) / 8.0 - 0.5, 0.0), mh - 1.0);
            const int32_t j0 = int32_t(my), j1 = minI(j0 + 1, mh - 1);
            const int32_t wy = int32_t((my - j0) * 256);
            const uint8_t *r0 = mp + int64_t(j0) * ms, *r1 = mp + int64_t(j1) * ms;
            for (int32_t x = 0; x + cx <= x1; x += cx) {
                const double mx = std::fmin(std::fmax((x + 0.5 * cx) / 8.0 - 0.5, 0.0), mw - 1.0);
                const int32_t i0 = int32_t(mx), i1 = minI(i0 + 1, mw - 1);
                const int32_t wx = int32_t((mx - i0) * 256);
                const int32_t top = r0[i0] * (256 - wx) + r0[i1] * wx, bottom = r1[i0] * (256 - wx) + r1[i1] * wx;
                const int32_t m = (top * (256 - wy) + bottom * wy + 32768) >> 16;  // 0..255
                if (m == 0) continue;
                const ChromaSample c = sampleAt(&target, x, y);
                const int32_t g = skinGate(skin, c.y, *c.cb, *c.cr, kVetoNear, kVetoFar);
                if (g == 0) continue;
                const int64_t w = int64_t(m) * g;  // 0..255 x 256
                const int32_t nb = *c.cb + int32_t((w * qCb + (qCb < 0 ? -kHalf : kHalf)) / kUnit);
                const int32_t nr = *c.cr + int32_t((w * qCr + (qCr < 0 ? -kHalf : kHalf)) / kUnit);
                *c.cb = uint8_t(nb < 0 ? 0 : (nb > 255 ? 255 : nb));
                *c.cr = uint8_t(nr < 0 ? 0 : (nr > 255 ? 255 : nr));
            }
        }
    }
    RetouchAllocator::freeImage(a, &mask);
    return st;
}

}  // namespace vmrk
