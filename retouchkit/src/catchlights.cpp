// Catchlight stage and its helpers.
#include "retouchkit/catchlights.h"

#include <cstring>
#include <initializer_list>

#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/templates.h"
#include "channel_view.h"

namespace vmrk {

namespace {

inline int32_t scaleRound(int32_t v, int32_t s) {
    return int32_t(((int64_t(v) * s >> 9) + 1) >> 1);
}

inline int32_t iabs(int32_t v) {
    return v < 0 ? -v : v;
}
inline int32_t maxI(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t minI(int32_t a, int32_t b) {
    return a < b ? a : b;
}

// Wraps a packed byte buffer of w x h as a grey image (not owned).
ImageDescriptor greyView(uint8_t* data, int32_t w, int32_t h) {
    ImageDescriptor d{};
    d.format = kFmtGrey;
    d.width = uint32_t(w);
    d.height = uint32_t(h);
    d.planes[0] = {w, 0, data};
    return d;
}

const FaceParamRecord* findParams(const RetouchCore* core, int32_t faceId) {
    if (!core->faceParams) return nullptr;
    for (int32_t i = 0; i < core->faceParamCount; ++i)
        if (core->faceParams[i].faceId == faceId) return &core->faceParams[i];
    return nullptr;
}

// Scratch of one face, freed on every path.
struct FaceScratch {
    RetouchAllocator* allocator;
    ImageDescriptor band{}, fitPicture{}, fitCover{};
    uint8_t* turnedPicture = nullptr;
    uint8_t* turnedBand = nullptr;
    ~FaceScratch() {
        RetouchAllocator::freeImage(allocator, &band);
        RetouchAllocator::freeImage(allocator, &fitPicture);
        RetouchAllocator::freeImage(allocator, &fitCover);
        kitFree(allocator, turnedPicture);
        kitFree(allocator, turnedBand);
    }
};

// An eye's iris as the stage uses it: middle, radius and the lids above and below the middle
// (image pixels).
struct IrisSite {
    int32_t cx, cy, r, up, down;
};

// Constants, set on the face bundle's photos (the bundle test prints its training and held-out
// people apart).
constexpr int32_t kIrisPerBoxQ8 = 48;      // an iris's radius: 3/16 of the eye box (half an eye distance)
constexpr int32_t kHighlightAbove = 60;    // a highlight of the light itself: this many levels over the iris's median
constexpr int32_t kHighlightLeast = 160;   // ... and at least this bright
constexpr int32_t kHighlightWhite = 230;   // a highlight found just beyond the iris: near white
constexpr int32_t kStrengthenQ8 = 150;     // how far a highlight's rim is lifted towards white at 100

const uint8_t* lumaAt(const ImageDescriptor* image, int32_t x, int32_t y) {
    const int32_t step = image->format == kFmtPacked422YCbYCr || image->format == kFmtPacked422CbYCrY ? 2 : 1;
    const int32_t offset = image->format == kFmtPacked422CbYCrY ? 1 : 0;
    return image->planes[0].data + int64_t(y) * image->planes[0].stride + int64_t(x) * step + offset;
}

// Without the analysis's iris: the darkest disk of two thirds of the radius within a radius of
// the eye point, which the eye box is centred on. An eye point the user dragged lies on the eye
// but seldom on the iris's middle.
IrisSite irisFromBox(const ImageDescriptor* image, const KitRect& box) {
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    IrisSite s;
    s.r = maxI(2, (box.width * kIrisPerBoxQ8) >> 8);
    s.cx = box.x + box.width / 2, s.cy = box.y + box.height / 2;
    const int32_t rr = maxI(1, 2 * s.r / 3), step = maxI(1, s.r / 4);
    int64_t best = INT64_MAX;
    int32_t bx = s.cx, by = s.cy;
    for (int32_t oy = -s.r / 2; oy <= s.r / 2; oy += step)
        for (int32_t ox = -s.r; ox <= s.r; ox += step) {
            const int32_t x = s.cx + ox, y = s.cy + oy;
            if (x - rr < 0 || y - rr < 0 || x + rr >= W || y + rr >= H) continue;
            int64_t sum = 0, n = 0;
            for (int32_t j = -rr; j <= rr; j += maxI(1, rr / 4))
                for (int32_t i = -rr; i <= rr; i += maxI(1, rr / 4))
                    if (i * i + j * j <= rr * rr) sum += *lumaAt(image, x + i, y + j), ++n;
            // A small pull towards the point keeps a flat patch from drifting away.
            const int64_t score = (sum << 8) / maxI(1, int32_t(n)) + (iabs(ox) + iabs(oy)) * 64 / s.r;
            if (score < best) best = score, bx = x, by = y;
        }
    s.cx = bx, s.cy = by;
    s.up = 3 * s.r / 4, s.down = s.r;
    return s;
}

// The brightest point of the iris between the lids (two pixels beyond them: a highlight often sits
// at the upper lid's edge) when it is the light's own glint: well over the iris's median (which
// no grain of a dark iris reaches) and bright; a small face's highlight is a pixel or two.
// false when the eye shows none.
bool findHighlight(const ImageDescriptor* image, const IrisSite& s, int32_t* hx, int32_t* hy) {
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    const int32_t R = s.r + s.r / 2;
    int32_t hist[256] = {};
    int32_t n = 0, peak = -1;
    bool beyond = false;
    for (int32_t y = maxI(1, s.cy - minI(R, s.up + 2)); y <= minI(H - 2, s.cy + minI(R, s.down + 2)); ++y)
        for (int32_t x = maxI(1, s.cx - R); x <= minI(W - 2, s.cx + R); ++x) {
            const int32_t dx = x - s.cx, dy = y - s.cy, q = dx * dx + dy * dy;
            if (q > R * R) continue;
            const int32_t v = *lumaAt(image, x, y);
            const bool inside = q <= s.r * s.r;
            if (inside) ++hist[v], ++n;
            // Beyond the iris's radius (the analysis's iris is a few pixels off at times, and a
            // turned eye's highlight sits on the cornea's rim) only a near-white point counts:
            // the white of the eye is bright too.
            if (v > peak && (inside || v >= kHighlightWhite)) peak = v, *hx = x, *hy = y, beyond = !inside;
        }
    if (n == 0) return false;
    int32_t median = 0;
    for (int32_t seen = 0; median < 255 && (seen += hist[median]) * 2 < n;) ++median;
    return beyond || (peak >= kHighlightLeast && peak >= median + kHighlightAbove);
}

// Strengthens the eye's own highlight instead of adding a second light beside it: a soft disk
// round it, a third of the iris across, lifted towards white and its colour towards neutral,
// no further out than the highlight search reaches.
void strengthenHighlight(ImageDescriptor* image, const IrisSite& s, int32_t hx, int32_t hy, int32_t level) {
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    const int32_t rs = maxI(2, s.r / 3);
    ChannelView cv[3];
    const bool colour = channelView(image, 1, &cv[1]) && channelView(image, 2, &cv[2]);
    const int32_t k = (level * kStrengthenQ8) >> 8;  // 0..150
    for (int32_t y = maxI(0, hy - rs); y <= minI(H - 1, hy + rs); ++y)
        for (int32_t x = maxI(0, hx - rs); x <= minI(W - 1, hx + rs); ++x) {
            const int32_t dx = x - hx, dy = y - hy, d2 = dx * dx + dy * dy;
            const int32_t ix = x - s.cx, iy = y - s.cy;
            const int32_t reach = s.r + s.r / 2;
            if (d2 >= rs * rs || ix * ix + iy * iy > reach * reach || iy < -s.up - 2 || iy > s.down + 2) continue;
            // (1 - d^2 / rs^2)^2 in Q8: no edge at the disk's rim.
            const int32_t f = 256 - d2 * 256 / (rs * rs), wq = (f * f) >> 8;
            uint8_t* p = const_cast<uint8_t*>(lumaAt(image, x, y));
            const int32_t a = (wq * k) >> 8;  // Q8 of the full lift
            *p = uint8_t(*p + (((255 - *p) * a + 128) >> 8));
            if (colour && !(x & cv[1].halfX) && !(y & cv[1].halfY))
                for (int32_t c = 1; c <= 2; ++c) {
                    uint8_t& q = cv[c].base[int64_t(y >> cv[c].halfY) * cv[c].stride + int64_t(x >> cv[c].halfX) * cv[c].step];
                    q = uint8_t(q + (((128 - q) * a) / 256));
                }
        }
}

// One face's catchlights with the picture P and coverage C of the template. 0 or an error.
// Each eye's iris from the analysis when it found it, else from the eye box (a turned or small
// face's analysis often has none); an eye that already shows a highlight gets it strengthened
// rather than a second light.
int32_t catchlightFace(RetouchCore* core, const RetouchFaceEntry& e, const FaceParamRecord* prm,
                       const ImageDescriptor& P, const ImageDescriptor& C, int32_t level) {
    RetouchAllocator* allocator = core->allocator;
    ImageDescriptor* image = &core->format.applyImage;
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    const int32_t s = prm && prm->refinedEyeRefWidth ? int32_t((int64_t(e.faceRect.width) << 10) / prm->refinedEyeRefWidth) : 0;
    IrisSite site[2];
    for (int32_t k = 0; k < 2; ++k) {
        // The analysis's iris where it agrees with the darkest disk at the eye point (within half
        // a radius); it may lie on a lid or the brow, and then the eye point's disk serves.
        EyeResult er{};
        if (prm) scaleCatchlightRecord(&prm->refinedEyes[k], &er, s, s);
        site[k] = irisFromBox(image, k == 0 ? e.eyeBox0 : e.eyeBox1);
        if (prm && prm->refinedEyes[k].found && s && er.irisRadius > 0) {
            const IrisSite a{er.irisCentre.x + e.faceRect.x, er.irisCentre.y + e.faceRect.y, er.irisRadius,
                             iabs(er.irisCentre.y - er.upperLid), iabs(er.lowerLid - er.irisCentre.y)};
            const int32_t dx = a.cx - site[k].cx, dy = a.cy - site[k].cy, half = site[k].r / 2 + 1;
            if (dx * dx + dy * dy <= half * half) site[k] = a;
        }
    }
    const int32_t r = int32_t((uint32_t(site[0].r) + uint32_t(site[1].r)) >> 1);
    KitRect sq[2];
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t cx = site[k].cx, cy = site[k].cy;
        const int32_t x0 = cx - r > 0 ? cx - r : 0, y0 = cy - r > 0 ? cy - r : 0;
        sq[k].x = x0;
        sq[k].y = y0;
        sq[k].width = (cx + r < W - 1 ? cx + r : W - 1) - x0;
        sq[k].height = (cy + r < H - 1 ? cy + r : H - 1) - y0;
        evenRectForFormat(&sq[k], image->format);
    }
    // An iris of no size would divide by zero below.
    for (const KitRect& q : sq)
        if (q.width <= 0 || q.height <= 0 || q.x + q.width > W || q.y + q.height > H) return kKitNothingDone;
    bool lit[2];
    int32_t hx[2] = {}, hy[2] = {};
    for (int32_t k = 0; k < 2; ++k) lit[k] = findHighlight(image, site[k], &hx[k], &hy[k]);

    FaceScratch sc{allocator};
    const int32_t Wt = int32_t(P.width), Ht = int32_t(P.height);
    int32_t status = RetouchAllocator::allocGreyImage(allocator, &sc.band, uint32_t(Wt), uint32_t(Ht));
    if (status != kKitOk) return status;
    uint8_t* band = sc.band.planes[0].data;
    std::memset(band, 0, size_t(Wt) * Ht);
    int32_t minSide = sq[0].width;
    for (int32_t v : {sq[0].height, sq[1].width, sq[1].height})
        if (v < minSide) minSide = v;
    const int32_t k = ((Wt < Ht ? Wt : Ht) << 10) / minSide;
    int32_t up = INT32_MAX, down = INT32_MAX;
    for (const IrisSite& is : site) {
        const int32_t u = scaleRound(is.up, k);
        const int32_t d = scaleRound(is.down, k);
        if (u < up) up = u;
        if (d < down) down = d;
    }
    const int32_t r0 = Ht / 2 - up > 0 ? Ht / 2 - up : 0, r1 = Ht / 2 + down < Ht - 1 ? Ht / 2 + down : Ht - 1;
    for (int32_t row = r0; row <= r1; ++row) std::memset(band + int64_t(row) * Wt, 255, size_t(Wt));
    if (Ht / 4 > 1) {
        status = boxFilterPasses(core, &sc.band, uint32_t(Ht / 4), 4);
        if (status != kKitOk) return status;
    }
    const uint8_t* cov = C.planes[0].data;
    for (int32_t i = 0; i < Wt * Ht; ++i) band[i] = uint8_t((band[i] * cov[i]) >> 8);

    int32_t angle = 0, distance = 0;
    eyeBoxAngleDistance(&sq[0], &sq[1], 0, &angle, &distance);
    int32_t pw, ph, vw, vh;
    status = rotateGreyImage(allocator, P.planes[0].data, Wt, Ht, -angle, &sc.turnedPicture, &pw, &ph);
    if (status != kKitOk) return status;
    status = rotateGreyImage(allocator, band, Wt, Ht, -angle, &sc.turnedBand, &vw, &vh);
    if (status != kKitOk) return status;

    int32_t fw, fh;
    if (pw > ph) {
        fw = (sq[0].width < sq[1].width ? sq[0].width : sq[1].width) & ~1;
        fh = int32_t(int64_t(ph) * fw / pw) & ~1;
    } else {
        fh = (sq[0].height < sq[1].height ? sq[0].height : sq[1].height) & ~1;
        fw = int32_t(int64_t(pw) * fh / ph) & ~1;
    }
    if (fw <= 0 || fh <= 0) return kKitNothingDone;
    status = RetouchAllocator::allocGreyImage(allocator, &sc.fitPicture, uint32_t(fw), uint32_t(fh));
    if (status != kKitOk) return status;
    status = RetouchAllocator::allocGreyImage(allocator, &sc.fitCover, uint32_t(fw), uint32_t(fh));
    if (status != kKitOk) return status;
    const ImageDescriptor tp = greyView(sc.turnedPicture, pw, ph), tv = greyView(sc.turnedBand, vw, vh);
    pointSampleGrey(&tp, &sc.fitPicture);
    pointSampleGrey(&tv, &sc.fitCover);
    // The light's rim softened over a twelfth of the iris: drawn at the template's own edges it
    // read as a cut-out on large eyes.
    if (fw / 12 >= 2) {
        status = boxFilterPasses(core, &sc.fitPicture, uint32_t(fw / 12) | 1, 2);
        if (status == kKitOk) status = boxFilterPasses(core, &sc.fitCover, uint32_t(fw / 12) | 1, 2);
        if (status != kKitOk) return status;
    }

    int32_t t1 = 0, t2 = 0;
    status = brightTailLevel(allocator, image, &sq[0], &t1);
    if (status == kKitOk) status = brightTailLevel(allocator, image, &sq[1], &t2);
    if (status != kKitOk) return status;
    const int32_t strength = ((t1 + t2) * level) >> 9;
    for (int32_t q = 0; q < 2 && status == kKitOk; ++q) {
        if (lit[q])
            strengthenHighlight(image, site[q], hx[q], hy[q], level);
        else
            status = core->blendLumaPatch(core, image, &sc.fitPicture, &sc.fitCover, &sq[q], strength);
    }
    return status;
}

}  // namespace

int32_t brightTailLevel(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* rect,
                        int32_t* level) {
    if (!image || !image->planes[0].data || !rect || !level) return kKitBadArgument;
    if (rect->x < 0 || rect->y < 0 || rect->width <= 0 || rect->height <= 0 ||
        int64_t(rect->x) + rect->width > image->width || int64_t(rect->y) + rect->height > image->height)
        return kKitBadArgument;
    int32_t step = 1, offset = 0;
    switch (image->format) {
    case kFmtPlanar420:
    case kFmtSemiPlanar420:
    case kFmtPlanar422:
    case kFmtPlanar444:
    case kFmtGrey:
        break;
    case kFmtPacked422YCbYCr:
        step = 2;
        break;
    case kFmtPacked422CbYCrY:
        step = 2;
        offset = 1;
        break;
    default:
        return kKitUnsupported;
    }
    uint32_t* hist = static_cast<uint32_t*>(kitAlloc(allocator, 256 * 4));
    if (!hist) return kKitNoMemory;
    std::memset(hist, 0, 256 * 4);
    for (int32_t i = 0; i < rect->height; ++i) {
        const uint8_t* row = image->planes[0].data + int64_t(rect->y + i) * image->planes[0].stride +
                             int64_t(rect->x) * step + offset;
        for (int32_t j = 0; j < rect->width; ++j) ++hist[row[j * step]];
    }
    const uint64_t area = uint64_t(rect->width) * uint64_t(rect->height);
    uint64_t sum = 0;
    int32_t v = 255;
    for (; v > 0; --v) {
        sum += hist[v];
        if (sum * 25 >= area) break;
    }
    kitFree(allocator, hist);
    *level = v > 0 ? v - 1 : 0;
    return kKitOk;
}

void pointSampleGrey(const ImageDescriptor* src, ImageDescriptor* dst) {
    if (!src || !dst || !src->width || !src->height || !dst->width || !dst->height || !src->planes[0].data ||
        !dst->planes[0].data)
        return;
    const uint64_t sx = (uint64_t(src->width) << 16) / dst->width, sy = (uint64_t(src->height) << 16) / dst->height;
    for (uint32_t i = 0; i < dst->height; ++i) {
        const uint8_t* srow = src->planes[0].data + int64_t((i * sy) >> 16) * src->planes[0].stride;
        uint8_t* drow = dst->planes[0].data + int64_t(i) * dst->planes[0].stride;
        for (uint32_t j = 0; j < dst->width; ++j) drow[j] = srow[(j * sx) >> 16];
    }
}

void scaleCatchlightRecord(const EyeResult* s, EyeResult* d, int32_t fx, int32_t fy) {
    if (!s || !d) return;
    EyeResult o = *s;
    o.refinedBox.x = scaleRound(s->refinedBox.x, fx);
    o.refinedBox.y = scaleRound(s->refinedBox.y, fy);
    o.refinedBox.width = scaleRound(s->refinedBox.width, fx);
    o.refinedBox.height = scaleRound(s->refinedBox.height, fy);
    o.word5 = scaleRound(s->word5, fy);
    o.irisCentre.x = scaleRound(s->irisCentre.x, fx);
    o.irisCentre.y = scaleRound(s->irisCentre.y, fy);
    o.irisRadius = scaleRound(s->irisRadius, fx);
    o.upperLid = scaleRound(s->upperLid, fy);
    o.lowerLid = scaleRound(s->lowerLid, fy);
    *d = o;
}

int32_t addCatchlights(RetouchCore* core) {
    if (!core) return kKitBadArgument;
    const int32_t L = core->featureLevels[kCatchlight];
    if (L == 0 || core->stageRecordCount == 0 || !core->stageRecords) return kKitNothingDone;
    const int32_t mode = core->features.catchlightMode;
    if (mode < 1 || mode > 5) return kKitBadArgument;
    RetouchAllocator* allocator = core->allocator;
    uint8_t* data = lzwDecodeTemplate(allocator, templateCodeBytes(catchlightTemplates[mode - 1]));
    if (!data) return kKitNoMemory;
    DecodedTemplateHeader h{};
    std::memcpy(&h, data, sizeof h);
    const size_t area = size_t(h.width) * h.height;
    if (!h.firstPlane || !h.secondPlane || area == 0) {
        freeKitArray(allocator, data);
        return kKitNothingDone;
    }
    ImageDescriptor P{}, C{};
    int32_t status = RetouchAllocator::allocGreyImage(allocator, &P, h.width, h.height);
    if (status == kKitOk) status = RetouchAllocator::allocGreyImage(allocator, &C, h.width, h.height);
    if (status == kKitOk) {
        std::memcpy(P.planes[0].data, data + 16, area);
        std::memcpy(C.planes[0].data, data + 16 + area, area);
    }
    freeKitArray(allocator, data);
    const ApplyFormatState& f = core->format;
    if (status == kKitOk && (!f.analysisWidth || !f.analysisHeight)) status = kKitBadArgument;
    if (status == kKitOk) {
        const int32_t fx = int32_t((int64_t(f.imageWidth) << 10) / f.analysisWidth);
        const int32_t fy = int32_t((int64_t(f.imageHeight) << 10) / f.analysisHeight);
        const int32_t W = int32_t(f.applyImage.width), H = int32_t(f.applyImage.height);
        for (int32_t n = 0; n < core->stageRecordCount && status == kKitOk; ++n) {
            const FaceWorkRecord& rec = core->stageRecords[n];
            RetouchFaceEntry e;
            scaleFaceEntry(&rec.entry, &e, fx, fy);
            if (!core->blendLumaPatch) continue;
            if (!checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, W, H)) {
                status = kKitBadArgument;
                break;
            }
            // A face without the analysis's irises (a turned head, a small face, eyes the two-eye
            // match refused) still has its eye boxes.
            const FaceParamRecord* prm = findParams(core, e.faceId);
            if (!rec.stageFlag || !e.eyeBox0.width || !e.eyeBox0.height || !e.eyeBox1.width || !e.eyeBox1.height)
                continue;
            const int32_t fs = catchlightFace(core, e, prm, P, C, L);
            if (fs != kKitOk && fs != kKitNothingDone) status = fs;
        }
    }
    RetouchAllocator::freeImage(allocator, &P);
    RetouchAllocator::freeImage(allocator, &C);
    return status;
}

}  // namespace vmrk
