// Blemish removal: its routines and the stage over the work list.
#include "retouchkit/blemish_removal.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/fixed_maths.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/shine_removal.h"
#include "retouchkit/skin_colour_map.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/stage_geometry.h"

#include "channel_view.h"

namespace vmrk {

namespace {

struct ByteTable {
    uint8_t v[256];
};
constexpr ByteTable tableOf(int32_t mul, int32_t add, int32_t div) {
    ByteTable t{};
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t v = (mul * i + add) / div;
        t.v[i] = uint8_t(v > 255 ? 255 : v);
    }
    return t;
}
constexpr ByteTable kLuma = tableOf(255, 120, 250);
constexpr ByteTable kCb = tableOf(256, 124, 252);
constexpr ByteTable kCr = tableOf(256, 124, 250);

inline int32_t minI(int32_t a, int32_t b) {
    return a < b ? a : b;
}
inline int32_t maxI(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t absI(int32_t a) {
    return a < 0 ? -a : a;
}

bool isGrey(const ImageDescriptor* g) {
    return g && g->planes[0].data && g->width && g->height;
}

// x and y into the image, width and height into what remains of it.
KitRect clampInto(KitRect r, int32_t W, int32_t H) {
    r.x = r.x < 0 ? 0 : (r.x > W - 1 ? W - 1 : r.x);
    r.y = r.y < 0 ? 0 : (r.y > H - 1 ? H - 1 : r.y);
    r.width = r.width < 0 ? 0 : minI(r.width, W - r.x);
    r.height = r.height < 0 ? 0 : minI(r.height, H - r.y);
    return r;
}

// p moves towards t by w / 256 (w 0..255, t and p bytes). A weight of 0 leaves p as it is, so
// pixels without weight need no test, and the loop runs in vector registers.
void blendPart(uint8_t* __restrict p, int32_t n, const uint16_t* __restrict w, const uint16_t* __restrict t) {
    for (int32_t k = 0; k < n; ++k) p[k] = uint8_t((t[k] * w[k] + (256 - w[k]) * p[k]) >> 8);
}

// The weights and table values of pixels q0..q0 + m - 1 of a run (q0 a multiple of 512), from the
// interpolated columns vw and vc of its cells. S is the cell width s when the per-cell loop is
// unrolled for it (whole cells: up to S - 1 entries past m are filled), 0 for any s.
template <int32_t S>
inline void cellPixels(const int32_t* vw, const int32_t* vc, int32_t q0, int32_t m, int32_t s, int32_t sh,
                       int32_t shift, const uint8_t* T, uint16_t* __restrict wq, uint16_t* __restrict tq) {
    if constexpr (S == 0) {
        const int32_t mask = s - 1;
        for (int32_t k = 0; k < m; ++k) {
            const int32_t q = q0 + k, i = q >> sh, c = q & mask;
            wq[k] = uint16_t((s * vw[i] + c * (vw[i + 1] - vw[i])) >> shift);
            tq[k] = T[(s * vc[i] + c * (vc[i + 1] - vc[i])) >> shift];
        }
    } else {
        const int32_t cells = (m + S - 1) / S, first = q0 / S;
        for (int32_t ci = 0; ci < cells; ++ci) {
            const int32_t i = first + ci;
            const int32_t a = S * vw[i], da = vw[i + 1] - vw[i], b = S * vc[i], db = vc[i + 1] - vc[i];
            for (int32_t c = 0; c < S; ++c) {
                wq[ci * S + c] = uint16_t((a + c * da) >> shift);
                tq[ci * S + c] = T[(b + c * db) >> shift];
            }
        }
    }
}

// Each cell of the reduced grid spreads over s x s pixels, its weight and value interpolated from
// the cell's four corners. The corner formula
//   s s w00 + c s (w01 - w00) + r s (w10 - w00) + r c (w11 - w10 - w01 + w00)
// equals s v[i] + c (v[i + 1] - v[i]) with v[i] = s w0[i] + r (w1[i] - w0[i]) the column's value
// between the two grid rows, so each pixel row interpolates one row of v: the same integers,
// without the per-cell loads and products.
void blendView(const ChannelView& v, const ImageDescriptor* b, const ImageDescriptor* P, const KitRect& region,
               const KitRect& grid, const KitRect& bounds, const uint8_t* T, int32_t s) {
    const int32_t sh = highestSetBit(uint32_t(s));
    const int32_t gw = grid.width >> v.halfX, gh = grid.height >> v.halfY;
    const int32_t ox = (grid.x - bounds.x) >> v.halfX, oy = (grid.y - bounds.y) >> v.halfY;
    const int32_t bw = int32_t(b->width), bh = int32_t(b->height), pw = int32_t(P->width), ph = int32_t(P->height);
    const uint8_t* bp = b->planes[0].data;
    const uint8_t* pp = P->planes[0].data;
    const int32_t bs = b->planes[0].stride, ps = P->planes[0].stride;
    const int32_t x0 = region.x >> v.halfX, y0 = region.y >> v.halfY;
    // Cells a row holds: the same for every row (a cell needs its right neighbour in both grids).
    int32_t cells = 0;
    if (ox >= 0)
        while (cells + 1 < gw && ox + cells + 1 < bw && ((cells + 1) << v.halfX) < pw) ++cells;
    if (cells == 0 || x0 >= v.width) return;
    // Pixels a row covers: every cell's s columns, up to the channel's width.
    const int32_t span = int32_t(int64_t(cells) * s < int64_t(v.width - x0) ? int64_t(cells) * s : int64_t(v.width - x0));
    // A run of cells is blended kCells at most at a time, its interpolated columns on the stack.
    constexpr int32_t kCells = 1024;
    constexpr int32_t kRuns = 256;
    int32_t vw[kCells + 1], vc[kCells + 1], runFrom[kRuns], runTo[kRuns];
    // The weights and table values of up to kPart pixels of a run, then blended in one loop.
    constexpr int32_t kPart = 512;
    uint16_t wq[kPart + 8], tq[kPart + 8];
    const int32_t shift = 2 * sh;
    for (int32_t j = 0; j + 1 < gh; ++j) {
        const int32_t by = oy + j, wy = j << v.halfY, wy1 = (j + 1) << v.halfY;
        if (by + 1 >= bh || wy1 >= ph || by < 0) break;
        const uint8_t* w0 = pp + int64_t(wy) * ps;
        const uint8_t* w1 = pp + int64_t(wy1) * ps;
        const uint8_t* c0 = bp + int64_t(by) * bs + ox;
        const uint8_t* c1 = bp + int64_t(by + 1) * bs + ox;
        // A cell whose four corner weights are 0 blends nothing: runs of such cells are skipped.
        // The runs of weighted cells are found once for the s pixel rows of a grid row, kRuns at a time.
        auto zeroCell = [&](int32_t i) {
            return (w0[i << v.halfX] | w0[(i + 1) << v.halfX] | w1[i << v.halfX] | w1[(i + 1) << v.halfX]) == 0;
        };
        int32_t next = 0;
        while (next < cells) {
            int32_t runs = 0;
            while (runs < kRuns && next < cells) {
                while (next < cells && zeroCell(next)) ++next;
                if (next >= cells) break;
                int32_t end = next + 1;
                while (end < cells && end - next < kCells && !zeroCell(end)) ++end;
                runFrom[runs] = next, runTo[runs] = end, ++runs;
                next = end;
            }
            for (int32_t r = 0; r < s; ++r) {
                const int32_t y = y0 + j * s + r;
                if (y >= v.height) break;
                uint8_t* out = v.base + int64_t(y) * v.stride + int64_t(x0) * v.step;
                for (int32_t u = 0; u < runs; ++u) {
                    const int32_t i0 = runFrom[u], i1 = runTo[u];
                    const int64_t k0 = int64_t(i0) * s;
                    if (k0 >= span) break;
                    const int32_t n = int32_t((int64_t(i1) * s < span ? int64_t(i1) * s : span) - k0);
                    for (int32_t i = i0; i <= i1; ++i) {
                        const int32_t a = w0[i << v.halfX], d = w1[i << v.halfX];
                        vw[i - i0] = s * a + r * (d - a);
                        vc[i - i0] = s * c0[i] + r * (c1[i] - c0[i]);
                    }
                    uint8_t* o = out + k0 * v.step;
                    for (int32_t q0 = 0; q0 < n; q0 += kPart) {
                        const int32_t m = minI(kPart, n - q0);
                        switch (s) {
                            case 2: cellPixels<2>(vw, vc, q0, m, s, sh, shift, T, wq, tq); break;
                            case 4: cellPixels<4>(vw, vc, q0, m, s, sh, shift, T, wq, tq); break;
                            case 8: cellPixels<8>(vw, vc, q0, m, s, sh, shift, T, wq, tq); break;
                            default: cellPixels<0>(vw, vc, q0, m, s, sh, shift, T, wq, tq); break;
                        }
                        uint8_t* po = o + int64_t(q0) * v.step;
                        if (v.step == 1)
                            blendPart(po, m, wq, tq);
                        else
                            for (int32_t k = 0; k < m; ++k) {
                                uint8_t& p = po[int64_t(k) * v.step];
                                p = uint8_t((tq[k] * wq[k] + (256 - wq[k]) * p) >> 8);
                            }
                    }
                }
            }
        }
    }
}

}  // namespace

const uint8_t* blemishTable(int32_t channel) {
    return channel == 0 ? kLuma.v : (channel == 1 ? kCb.v : kCr.v);
}

int32_t packedChannelOffset(int32_t channel, int32_t x, uint32_t format) {
    const int32_t odd = x & 1;
    switch (format) {
        case kFmtPacked422YCbYCr: {
            const int32_t o[4] = {0, odd ? 3 : 1, odd ? 1 : 3, 2};
            return channel >= 0 && channel < 4 ? o[channel] : 0;
        }
        case kFmtPacked422CbYCrY: {
            const int32_t o[4] = {1, odd ? 2 : 0, odd ? 0 : 2, 3};
            return channel >= 0 && channel < 4 ? o[channel] : 0;
        }
        case kFmtSemiPlanar420: {
            const int32_t o[4] = {0, odd, odd ^ 1, 1};
            return channel >= 0 && channel < 4 ? o[channel] : 0;
        }
        default: return 0;
    }
}

void stretchToRange(ImageDescriptor* g, int32_t n) {
    if (!isGrey(g)) return;
    const int32_t w = int32_t(g->width), h = int32_t(g->height), st = g->planes[0].stride;
    int32_t lo = 255, hi = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t v = g->planes[0].data[int64_t(y) * st + x];
            lo = minI(lo, v), hi = maxI(hi, v);
        }
    // Every sample lies in lo..hi: one division per grey level instead of per sample.
    uint8_t table[256] = {};
    if (hi != lo)
        for (int32_t v = lo; v <= hi; ++v) table[v] = uint8_t((v - lo) * n / (hi - lo));
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* r = g->planes[0].data + int64_t(y) * st;
        for (int32_t x = 0; x < w; ++x) r[x] = table[r[x]];
    }
}

int32_t duplicateImage(RetouchAllocator* a, const ImageDescriptor* src, ImageDescriptor* out) {
    if (!a || !src || !out) return kKitBadArgument;
    const int32_t s = RetouchAllocator::allocImage(a, out, int32_t(src->width), int32_t(src->height), src->format);
    if (s != kKitOk) return s;
    const int32_t planes = formatPlaneCount(src->format);
    for (int32_t p = 0; p < planes; ++p) {
        if (!src->planes[p].data || !out->planes[p].data) continue;
        const int32_t rows = p > 0 && formatFamily(src->format) == 3 ? int32_t(src->height) / 2 : int32_t(src->height);
        const int32_t bytes = minI(src->planes[p].stride, out->planes[p].stride);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(out->planes[p].data + int64_t(y) * out->planes[p].stride,
                        src->planes[p].data + int64_t(y) * src->planes[p].stride, size_t(bytes));
    }
    return kKitOk;
}

int32_t extractBlurredChannel(RetouchCore* core, const ImageDescriptor* image, int32_t channel, int32_t width,
                              int32_t height, const KitRect* region, int32_t window, ImageDescriptor* out) {
    if (!core || !out) return kKitBadArgument;
    int32_t s = RetouchAllocator::allocGreyImage(core->allocator, out, uint32_t(width), uint32_t(height));
    if (s != kKitOk) return s;
    sampleChannel(image, uint8_t(channel), region, out);
    s = boxFilterPasses(core, out, uint32_t(window > 0 ? window : 0), 1);
    if (s != kKitOk) RetouchAllocator::freeImage(core->allocator, out);
    return s;
}

int32_t blendChannelTowards(int32_t channel, ImageDescriptor* target, const ImageDescriptor* blurred,
                            const ImageDescriptor* weights, const KitRect* region, const KitRect* bounds,
                            const KitRect* grid, const uint8_t* table, int32_t s) {
    if (!target || !imageHasPlanes(target) || !bounds || !region || !grid) return kKitBadArgument;
    if (bounds->x < 0 || bounds->y < 0 || bounds->width <= 0 || bounds->height <= 0 ||
        int64_t(bounds->x) + bounds->width > target->width || int64_t(bounds->y) + bounds->height > target->height)
        return kKitBadArgument;
    if (!isGrey(blurred) || !isGrey(weights) || !table || s < 1 || (s & (s - 1)) != 0) return kKitBadArgument;
    switch (target->format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420: break;
        case kFmtSemiPlanar420:
            if (channel != 0) return kKitUnsupported;
            break;
        default: return kKitUnsupported;
    }
    ChannelView v;
    if (!channelView(target, channel, &v)) return kKitUnsupported;
    blendView(v, blurred, weights, *region, *grid, *bounds, table, s);
    return kKitOk;
}

int32_t blemishScaleFactor(int32_t m) {
    if (m < 300) m = 300;
    const int32_t r = ((256 * m / 300) / 128 + 1) / 2;
    if (r < 2) return 1;
    int32_t s = 1;
    while (s * 2 <= r) s *= 2;
    return s;
}

void blemishRegions(const RetouchFaceEntry* e, int32_t W, int32_t H, uint32_t format, KitRect* F, KitRect* G) {
    const KitRect& a = e->eyeBox0;
    const KitRect& b = e->eyeBox1;
    int32_t grow, margin;
    if (a.width && a.height && b.width && b.height) {
        const int64_t dx = (b.x + (b.width - 1) / 2) - (a.x + (a.width - 1) / 2);
        const int64_t dy = (b.y + (b.height - 1) / 2) - (a.y + (a.height - 1) / 2);
        const uint64_t d2 = uint64_t(dx * dx + dy * dy);
        const int32_t d = d2 < 1 ? 0 : int32_t(tableIntegerSqrt(uint32_t(d2 > UINT32_MAX ? UINT32_MAX : d2)));
        grow = 21 * d / 25;
        margin = 21 * d / 50;
    } else {
        grow = 2 * e->faceRect.width / 5;
        margin = 2 * e->faceRect.width / 10;
    }
    const KitRect& r = e->faceRect;
    *F = clampInto({r.x - margin, r.y - margin, r.width + grow, r.height + grow}, W, H);
    evenRectForFormat(F, format);
    *G = clampInto({F->x - F->width / 12, F->y - F->height / 12, F->width + F->width / 6, F->height + F->height / 6}, W, H);
    evenRectForFormat(G, format);
}

int32_t repairBlemishes(RetouchCore* core, const KitRect* G, const KitRect* Gr, const ImageDescriptor* P, int32_t s) {
    if (!core || !G || !Gr || !isGrey(P)) return kKitBadArgument;
    ImageDescriptor& target = core->format.applyImage;
    int32_t hs, vs;
    switch (target.format) {
        case kFmtPlanar444: hs = 1, vs = 1; break;
        case kFmtPlanar422:
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: hs = 2, vs = 1; break;
        case kFmtPlanar420:
        case kFmtSemiPlanar420: hs = 2, vs = 2; break;
        default: return kKitNothingDone;
    }
    RetouchAllocator* a = core->allocator;
    ImageDescriptor B{}, ch[3] = {};
    int32_t st = reducedRegionCopy(a, &target, G, s, &B);
    if (st == kKitOk && (!B.width || !B.height)) st = kKitNothingDone;
    if (st == kKitOk) {
        const int32_t kB = maxI(minI(int32_t(B.width), int32_t(B.height)) / 35, 5);
        const KitRect whole{0, 0, int32_t(B.width), int32_t(B.height)};
        for (int32_t c = 0; c < 3 && st == kKitOk; ++c) {
            const int32_t w = c ? int32_t(B.width) / hs : int32_t(B.width), h = c ? int32_t(B.height) / vs : int32_t(B.height);
            st = extractBlurredChannel(core, &B, c, w, h, &whole, kB, &ch[c]);
        }
    }
    if (st == kKitOk) {
        for (int32_t c = 0; c < 3; ++c) {
            ChannelView v;
            if (!channelView(&target, c, &v)) {
                st = kKitUnsupported;
                break;
            }
            // Every layout blends by the same rule; the planar ones go through the checked entry.
            if (target.format == kFmtPlanar420 || target.format == kFmtPlanar422 || target.format == kFmtPlanar444 ||
                (target.format == kFmtSemiPlanar420 && c == 0)) {
                st = blendChannelTowards(c, &target, &ch[c], P, G, Gr, Gr, blemishTable(c), s);
                if (st != kKitOk) break;
            } else {
                blendView(v, &ch[c], P, *G, *Gr, *Gr, blemishTable(c), s);
            }
        }
    }
    for (ImageDescriptor& c : ch) RetouchAllocator::freeImage(a, &c);
    RetouchAllocator::freeImage(a, &B);
    return st;
}

namespace {

uint8_t* row(ImageDescriptor& g, int32_t y) {
    return g.planes[0].data + int64_t(y) * g.planes[0].stride;
}

// The temporaries of one face, all freed together on every path.
struct FaceImages {
    RetouchAllocator* a;
    ImageDescriptor A{}, Y{}, Ys{}, D{}, M{}, S{}, C{}, R{}, P{}, E{};
    ~FaceImages() {
        for (ImageDescriptor* g : {&A, &Y, &Ys, &D, &M, &S, &C, &R, &P, &E}) RetouchAllocator::freeImage(a, g);
    }
};

// 1 where A's colour is likely the face's skin, else 0. 97 when A shows no skin colour.
int32_t skinMask(RetouchCore* core, FaceImages& t) {
    const KitRect whole{0, 0, int32_t(t.A.width), int32_t(t.A.height)};
    int32_t mean[3], cov[9];
    int32_t st = measureSkinColourStats(&t.A, &whole, mean, cov);
    if (st != kKitOk) return st;
    const int64_t chroma = (int64_t(mean[1] - 128) * (mean[1] - 128) + int64_t(mean[2] - 128) * (mean[2] - 128)) * 4096;
    int64_t m[9], vectors[9], values[3];
    for (int32_t i = 0; i < 9; ++i) m[i] = int64_t(cov[i]) * 4096;
    fixedSymEigen3x3(m, vectors, values, 12);
    int32_t axes[9];
    for (int32_t i = 0; i < 9; ++i) axes[i] = int32_t(vectors[i] >> 5);
    st = RetouchAllocator::allocGreyImage(core->allocator, &t.S, t.A.width, t.A.height);
    if (st != kKitOk) return st;
    std::memset(t.S.planes[0].data, 0, size_t(t.S.planes[0].stride) * t.S.height);
    st = buildSkinLikelihoodMap(&t.A, mean, axes, chroma, &t.S);
    // A colour model without spread leaves the map empty: no skin, no candidates.
    if (st == kKitNothingDone) st = kKitOk;
    if (st != kKitOk) return st;
    for (int32_t y = 0; y < int32_t(t.S.height); ++y) {
        uint8_t* m = row(t.S, y);
        for (int32_t x = 0; x < int32_t(t.S.width); ++x) m[x] = m[x] > 40 ? 1 : 0;
    }
    return kKitOk;
}

// ---- the spot search and the heal --------------------------------------------------------------
//
// A blemish is a small patch clearly darker or redder than the skin round it. Each is healed from
// that skin: towards the local skin level, with the grain of a clean patch beside it laid over, so
// the skin's texture stays and nothing else of the face is touched.

// Constants, set on the face bundle's photos (the bundle test prints its training and held-out
// people apart).
constexpr int32_t kSpotLevels = 7;          // a spot lies at least this far below its skin (levels)
constexpr int32_t kSpotGrainQ4 = 48;        // ... and three times the local grain (Q4)
constexpr int32_t kRednessQ4 = 24;          // a level of red excess counts 1.5 levels of depth (Q4)
constexpr int32_t kWorkEyeDistance = 160;   // the search runs at a scale with eye distances up to this
constexpr int32_t kMaxSpotPer64 = 10;       // a spot's box is at most 10/64 of the eye distance across
constexpr int32_t kSkinAroundQ8 = 230;      // at least 90 % skin round a spot
constexpr int32_t kSkinRingQ8 = 192;        // ... and 75 % round each point of its ring (an eye or a
                                            // nostril may lie a little further off)
constexpr int32_t kGrainDarkens = 8;        // levels a heal's grain may darken a sample by
constexpr int32_t kCrowdQ8 = 38;            // at most 15 % of the skin round a spot are candidates
// A head in profile: no spot is sought, nor a heal's grain taken, more than 1.3 eye distances
// from the shown eye towards the other point and 0.6 below the eye line (the neck below the ear
// lobe, behind the jaw). Set on the training people's profiles: of the cuts tried (1.0-1.5
// along, 0.3-0.9 down), the one that leaves every spot healed beside their faces out and the
// fewest on their cheeks (57 of their 415 spots of faces showing one eye); a cut further back
// keeps some of the neck's.
constexpr int32_t kBehindShownQ8 = 333;
constexpr int32_t kNeckBelowQ8 = 154;

// Blocks of one face's search, all freed together on every path.
struct Blocks {
    RetouchAllocator* a;
    void* p[24] = {};
    int32_t n = 0;
    ~Blocks() {
        for (int32_t i = 0; i < n; ++i) kitFree(a, p[i]);
    }
    template <class T>
    T* get(int64_t count) {
        if (n >= 24 || count <= 0 || count * int64_t(sizeof(T)) > INT32_MAX) return nullptr;
        void* q = kitAlloc(a, uint32_t(count * int64_t(sizeof(T))));
        if (!q) return nullptr;
        p[n++] = q;
        return static_cast<T*>(q);
    }
};

// out = the mean of v over the (2r + 1)^2 window (clipped to the plane) where k is set (everywhere
// when k is null); where the window holds none of them, fallback's value (v's own when null).
// sv and sk: (w + 1) x (h + 1) scratch for the running sums.
void weightedBoxMean(const uint8_t* v, const uint8_t* k, int32_t w, int32_t h, int32_t r, const uint8_t* fallback,
                     uint8_t* out, int32_t* sv, int32_t* sk) {
    const int32_t W1 = w + 1;
    for (int32_t x = 0; x <= w; ++x) sv[x] = 0, sk[x] = 0;
    for (int32_t y = 0; y < h; ++y) {
        int32_t rs = 0, rk = 0;
        int32_t* dv = sv + int64_t(y + 1) * W1;
        int32_t* dk = sk + int64_t(y + 1) * W1;
        const int32_t* uv = dv - W1;
        const int32_t* uk = dk - W1;
        dv[0] = 0, dk[0] = 0;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = y * w + x, kk = k ? (k[i] ? 1 : 0) : 1;
            rs += kk * v[i], rk += kk;
            dv[x + 1] = uv[x + 1] + rs, dk[x + 1] = uk[x + 1] + rk;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = maxI(0, y - r), y1 = minI(h, y + r + 1);
        const int32_t* v0 = sv + int64_t(y0) * W1;
        const int32_t* v1 = sv + int64_t(y1) * W1;
        const int32_t* k0 = sk + int64_t(y0) * W1;
        const int32_t* k1 = sk + int64_t(y1) * W1;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = maxI(0, x - r), x1 = minI(w, x + r + 1), i = y * w + x;
            const int32_t s = v1[x1] - v0[x1] - v1[x0] + v0[x0], n = k1[x1] - k0[x1] - k1[x0] + k0[x0];
            out[i] = n > 0 ? uint8_t((2 * s + n) / (2 * n)) : (fallback ? fallback[i] : v[i]);
        }
    }
}

// The value of a working plane at a point given in 1/256 of its samples (bilinear, clamped).
inline int32_t bilinear(const uint8_t* p, int32_t w, int32_t h, int32_t qx, int32_t qy) {
    qx = qx < 0 ? 0 : (qx > (w - 1) * 256 ? (w - 1) * 256 : qx);
    qy = qy < 0 ? 0 : (qy > (h - 1) * 256 ? (h - 1) * 256 : qy);
    const int32_t x = qx >> 8, y = qy >> 8, fx = qx & 255, fy = qy & 255;
    const int32_t x1 = minI(x + 1, w - 1), y1 = minI(y + 1, h - 1);
    const int32_t a = p[y * w + x] * (256 - fx) + p[y * w + x1] * fx;
    const int32_t b = p[y1 * w + x] * (256 - fx) + p[y1 * w + x1] * fx;
    return (a * (256 - fy) + b * fy + 32768) >> 16;
}

struct Spot {
    int32_t x0, y0, x1, y1;  // its box, working samples, inclusive
    int32_t ox, oy;          // where its grain comes from, working samples
};

// The face's spots in the working copy A (the face region F reduced by s) with skin map S at A's
// size, healed in the target. kKitOk; 97 when there are none; -3 for a refused allocation.
int32_t healSpots(RetouchCore* core, const RetouchFaceEntry& e, const KitRect& F, int32_t s, FaceImages& t,
                  int32_t eyeDistance) {
    ImageDescriptor& target = core->format.applyImage;
    const int32_t w = int32_t(t.A.width), h = int32_t(t.A.height);
    ChannelView av[3], tv[3];
    for (int32_t c = 0; c < 3; ++c)
        if (!channelView(&t.A, c, &av[c]) || !channelView(&target, c, &tv[c])) return kKitNothingDone;
    const int64_t n = int64_t(w) * h, n1 = int64_t(w + 1) * (h + 1);
    Blocks b{core->allocator};
    uint8_t *Y = b.get<uint8_t>(n), *Cb = b.get<uint8_t>(n), *Cr = b.get<uint8_t>(n), *K = b.get<uint8_t>(n);
    uint8_t *Ys = b.get<uint8_t>(n), *B = b.get<uint8_t>(n), *CbB = b.get<uint8_t>(n), *CrB = b.get<uint8_t>(n);
    uint8_t *Crs = b.get<uint8_t>(n), *G = b.get<uint8_t>(n), *M = b.get<uint8_t>(n), *Wt = b.get<uint8_t>(n);
    int32_t *sv = b.get<int32_t>(n1), *sk = b.get<int32_t>(n1), *queue = b.get<int32_t>(n);
    constexpr int32_t kMaxSpots = 4096;
    Spot* spots = b.get<Spot>(kMaxSpots);
    for (const void* q : {static_cast<const void*>(Y), static_cast<const void*>(Cb), static_cast<const void*>(Cr),
                          static_cast<const void*>(K), static_cast<const void*>(Ys), static_cast<const void*>(B),
                          static_cast<const void*>(CbB), static_cast<const void*>(CrB), static_cast<const void*>(Crs),
                          static_cast<const void*>(G), static_cast<const void*>(M), static_cast<const void*>(Wt),
                          static_cast<const void*>(sv), static_cast<const void*>(sk), static_cast<const void*>(queue),
                          static_cast<const void*>(spots)})
        if (!q) return kKitNoMemory;

    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = y * w + x;
            Y[i] = av[0].base[int64_t(y) * av[0].stride + int64_t(x) * av[0].step];
            const int64_t co = int64_t(minI(y >> av[1].halfY, av[1].height - 1)) * av[1].stride +
                               int64_t(minI(x >> av[1].halfX, av[1].width - 1)) * av[1].step;
            Cb[i] = av[1].base[co];
            Cr[i] = av[2].base[co];
            K[i] = row(t.S, minI(y, int32_t(t.S.height) - 1))[minI(x, int32_t(t.S.width) - 1)];
        }
    const int32_t d = maxI(eyeDistance / s, 8);
    const int32_t rb = maxI(3, d / 10), maxSide = maxI(2, d * kMaxSpotPer64 / 64), rd = maxI(1, d / 50);

    // The skin's level round each sample: a first mean over the skin, then again without what lies
    // clearly below it (the spots themselves, lashes, nostrils), so a spot does not darken its own
    // reference.
    weightedBoxMean(Y, nullptr, w, h, 1, nullptr, Ys, sv, sk);
    weightedBoxMean(Cr, nullptr, w, h, 1, nullptr, Crs, sv, sk);
    weightedBoxMean(Ys, K, w, h, rb, nullptr, B, sv, sk);
    for (int64_t i = 0; i < n; ++i) M[i] = K[i] && Ys[i] + kSpotLevels > B[i] ? 1 : 0;
    weightedBoxMean(Ys, M, w, h, rb, B, B, sv, sk);
    weightedBoxMean(Cb, M, w, h, rb, nullptr, CbB, sv, sk);
    weightedBoxMean(Cr, M, w, h, rb, nullptr, CrB, sv, sk);
    // The skin's grain round each sample, and how much skin lies round it.
    for (int64_t i = 0; i < n; ++i) G[i] = uint8_t(minI(Y[i] > Ys[i] ? Y[i] - Ys[i] : Ys[i] - Y[i], 255));
    weightedBoxMean(G, K, w, h, rb, nullptr, G, sv, sk);
    for (int64_t i = 0; i < n; ++i) Wt[i] = K[i] ? 255 : 0;
    weightedBoxMean(Wt, nullptr, w, h, 2 * maxSide, nullptr, Wt, sv, sk);

    // Where spots may lie: inside the face's turned box, off the eyes and brows, the nostrils and
    // the lips (dark or red there by nature).
    KitRect box;
    rotatedFaceBox(&e, int32_t(target.width), int32_t(target.height), target.format, &box);
    auto toWork = [&](const KitRect& r) {
        return KitRect{(r.x - F.x) / s, (r.y - F.y) / s, (r.width + s - 1) / s, (r.height + s - 1) / s};
    };
    KitRect faceBox = toWork(box);
    if (!(e.eyeBox0.width && e.eyeBox0.height && e.eyeBox1.width && e.eyeBox1.height)) {
        // Without the eye line there is no oval: the box's margins (hair, ear, neck) are left.
        faceBox = {faceBox.x + faceBox.width / 8, faceBox.y + faceBox.height / 8, faceBox.width * 3 / 4,
                   faceBox.height * 3 / 4};
    }
    KitRect eyes[2];
    int32_t eyeCount = 0;
    for (const KitRect* q : {&e.eyeBox0, &e.eyeBox1}) {
        if (!q->width || !q->height) continue;
        const KitRect r = toWork(*q);
        // The eye box is half an eye distance across, round the eye: the brow above it, the lashes
        // to a sixth of an eye distance below the eye's middle, not the cheek under them.
        eyes[eyeCount++] = {r.x - r.width / 4, r.y - 3 * r.height / 4, r.width + r.width / 2, r.height * 8 / 5};
    }
    // The eye line's middle and its direction (Q8) for the nose and mouth.
    int32_t mx = 0, my = 0, ux = 256, uy = 0;
    const bool twoEyes = eyeCount == 2;
    // A face whose view shows one eye: the shown eye's middle and the direction (Q8) towards the
    // other point, which lies on the cheek before the ear, the ear or the hair.
    const bool oneShown = twoEyes && (e.eyesShown == 1 || e.eyesShown == 2);
    int32_t sx = 0, sy = 0, hx = 0, hy = 0;
    if (twoEyes) {
        const int32_t ax = eyes[0].x + eyes[0].width / 2, ay = eyes[0].y + eyes[0].height * 5 / 8;
        const int32_t bx = eyes[1].x + eyes[1].width / 2, by = eyes[1].y + eyes[1].height * 5 / 8;
        mx = (ax + bx) / 2, my = (ay + by) / 2;
        const int32_t len = maxI(1, int32_t(tableIntegerSqrt(uint32_t((bx - ax) * (bx - ax) + (by - ay) * (by - ay)))));
        ux = (bx - ax) * 256 / len, uy = (by - ay) * 256 / len;
        const bool firstShown = e.eyesShown == 1;
        sx = firstShown ? ax : bx, sy = firstShown ? ay : by;
        hx = firstShown ? ux : -ux, hy = firstShown ? uy : -uy;
        if (ux < 0) ux = -ux, uy = -uy;
    }
    // 0 where spots are sought; 4 outside the face's oval and on the eyes and brows (a spot is
    // never beside them either: their edges look like one); 5 on the nose's tip and the mouth,
    // where no spot is sought but the cheek beside them may hold one.
    // A turned head's nose and mouth lie off the eyes' middle, towards the far side: where the
    // face has its points, their zones follow the points' mean along the eye line.
    int32_t noseU = 0, mouthU = 0;
    if (twoEyes && e.landmarks && e.landmarkCount >= 44) {
        bool placed = true;
        int32_t su[2] = {0, 0};
        for (int32_t i = 24; i < 44 && placed; ++i) {
            const KitPoint& q = e.landmarks[i];
            placed = q.x != 0 || q.y != 0;
            const int32_t x = (q.x - F.x) / s, y = (q.y - F.y) / s;
            su[i < 32 ? 0 : 1] += ((x - mx) * ux + (y - my) * uy) / d;
        }
        if (placed) noseU = su[0] / 8, mouthU = su[1] / 12;
    }
    auto zoneOf = [&](int32_t x, int32_t y) -> uint8_t {
        // With the eye line the oval below bounds the face (a turned head's near cheek reaches
        // beyond the box made from its foreshortened eye distance); without it, the box.
        if (!twoEyes &&
            (x < faceBox.x || y < faceBox.y || x >= faceBox.x + faceBox.width || y >= faceBox.y + faceBox.height))
            return 4;
        for (int32_t k = 0; k < eyeCount; ++k)
            if (x >= eyes[k].x && y >= eyes[k].y && x < eyes[k].x + eyes[k].width && y < eyes[k].y + eyes[k].height)
                return 4;
        if (twoEyes) {
            // Along the eye line (u) and down the face (v), in eye distances (Q8 of d).
            const int32_t u = ((x - mx) * ux + (y - my) * uy) / d, v = ((y - my) * ux - (x - mx) * uy) / d;
            // Inside the face's oval: no hairline, ear, jaw line or neck.
            // A turned head's oval reaches further on the near side (away from where the nose
            // points) and less far on the far one: its eye distance is foreshortened, its near
            // cheek is not.
            const int32_t turn = noseU < 0 ? -noseU : noseU, far = (u < 0) == (noseU < 0);
            const int64_t eu = int64_t(u) * 256 / (far ? maxI(128, 256 - turn) : 256 + 2 * turn);
            const int64_t ev = int64_t(v - 115) * 256 / 320;
            if (eu * eu + ev * ev > 256 * 256) return 4;
            // Below the ear lobe and behind the jaw of a head in profile lies the neck, not its
            // face: the oval about the shown eye and the other point reaches over it.
            if (oneShown && v > kNeckBelowQ8 && ((x - sx) * hx + (y - sy) * hy) / d > kBehindShownQ8) return 4;
            if (v > 115 && v < 243 && u - noseU > -96 && u - noseU < 96) return 5;  // nose tip and nostrils
            if (v > 38 && v <= 115 && u - noseU > -64 && u - noseU < 64) return 5;  // the bridge's flanks
            if (v > 243 && v < 422 && u - mouthU > -160 && u - mouthU < 160) return 5;  // lips, teeth, a smile's corners
        }
        return 0;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t i = y * w + x;
            // 4 and 5: a sample where no spot is sought, which no heal takes its grain from either.
            M[i] = zoneOf(x, y);
            if (Wt[i] < kSkinAroundQ8 || M[i]) continue;
            const int32_t depth = B[i] - Ys[i], red = Crs[i] - CrB[i];
            const int32_t score = depth + (red > 0 ? (red * kRednessQ4) >> 4 : 0);
            const int32_t need = maxI(kSpotLevels, (G[i] * kSpotGrainQ4) >> 4);
            // A red spot may be no darker than its skin; none is brighter.
            if (depth > -3 && score >= need) M[i] = 1;
        }

    // How crowded the candidates are round each sample: stubble, freckles and pores in a row are
    // the face's own texture, a spot stands alone.
    for (int64_t i = 0; i < n; ++i) G[i] = M[i] == 1 ? 255 : 0;
    weightedBoxMean(G, nullptr, w, h, 2 * maxSide, nullptr, G, sv, sk);

    // Each patch of candidates: small enough for a spot, else left (a mark of the face itself).
    int32_t spotCount = 0;
    for (int64_t start = 0; start < n; ++start) {
        if (M[start] != 1) continue;
        int32_t head = 0, tail = 0;
        queue[tail++] = int32_t(start);
        M[start] = 2;
        int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
        while (head < tail) {
            const int32_t i = queue[head++], x = i % w, y = i / w;
            x0 = minI(x0, x), x1 = maxI(x1, x), y0 = minI(y0, y), y1 = maxI(y1, y);
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h || M[yy * w + xx] != 1) continue;
                    M[yy * w + xx] = 2;
                    queue[tail++] = yy * w + xx;
                }
        }
        if (x1 - x0 + 1 > maxSide || y1 - y0 + 1 > maxSide || tail < 2 || spotCount >= kMaxSpots) continue;
        // A spot is round: a streak (a fold, a crease, a hair over the skin) is the face's own.
        const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        if (bw > 2 * bh + 1 || bh > 2 * bw + 1 || 5 * tail < 2 * bw * bh) continue;
        if (G[((y0 + y1) / 2) * w + (x0 + x1) / 2] > kCrowdQ8) continue;
        // Skin on every side of it, a spot's size away: not the edge of hair, a brow or a beard.
        bool ringed = true;
        static const int32_t kSides[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& q : kSides) {
            const int32_t x = (x0 + x1) / 2 + q[0] * (bw / 2 + maxSide), y = (y0 + y1) / 2 + q[1] * (bh / 2 + maxSide);
            if (x < 0 || y < 0 || x >= w || y >= h || Wt[y * w + x] < kSkinRingQ8 || M[y * w + x] == 4) ringed = false;
        }
        if (!ringed) continue;
        for (int32_t k = 0; k < tail; ++k) M[queue[k]] = 3;
        spots[spotCount++] = {x0, y0, x1, y1, 0, 0};
    }
    // A clean face is left as it is, and the caller learns the feature had nothing to do.
    if (spotCount == 0) return kKitNothingDone;

    // The heal's weight: the spots grown by rd and feathered over as much again.
    for (int64_t i = 0; i < n; ++i) Wt[i] = M[i] == 3 ? 255 : 0;
    weightedBoxMean(Wt, nullptr, w, h, rd, nullptr, Wt, sv, sk);
    for (int64_t i = 0; i < n; ++i) Wt[i] = Wt[i] ? 255 : 0;
    weightedBoxMean(Wt, nullptr, w, h, rd, nullptr, Wt, sv, sk);

    // Each spot's grain from the nearest clean skin beside it: the patch of its grown box moved
    // by the box's size in one of eight directions, holding no candidate and only skin, the one
    // whose skin level is closest to the spot's.
    const int32_t grow = 2 * rd + 1;
    for (int32_t k = 0; k < spotCount; ++k) {
        Spot& p = spots[k];
        const int32_t L = maxI(p.x1 - p.x0, p.y1 - p.y0) + 1 + 2 * grow;
        const int32_t cx = (p.x0 + p.x1) / 2, cy = (p.y0 + p.y1) / 2;
        int32_t best = INT32_MAX;
        for (int32_t dir = 0; dir < 8; ++dir) {
            static const int32_t kDx[8] = {-1, 1, 0, 0, -1, 1, -1, 1}, kDy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
            const int32_t ox = kDx[dir] * L, oy = kDy[dir] * L;
            const int32_t sx0 = p.x0 - grow + ox, sy0 = p.y0 - grow + oy, sx1 = p.x1 + grow + ox, sy1 = p.y1 + grow + oy;
            if (sx0 < 0 || sy0 < 0 || sx1 >= w || sy1 >= h) continue;
            // Each candidate or non-skin sample in the source counts as much as a level of
            // difference in skin level times the source's size: a patch with a little noise
            // that passed for a candidate still serves.
            int32_t unclean = 0, barred = 0;
            for (int32_t y = sy0; y <= sy1; ++y)
                for (int32_t x = sx0; x <= sx1; ++x) {
                    unclean += (M[y * w + x] || !K[y * w + x]) ? 1 : 0;
                    barred += M[y * w + x] >= 4;
                }
            const int32_t area = (sx1 - sx0 + 1) * (sy1 - sy0 + 1);
            if (unclean * 10 > area || barred) continue;
            const int32_t diff = absI(B[(cy + oy) * w + cx + ox] - B[cy * w + cx]) * 4 + unclean * 64 / area +
                                 (dir >= 4 ? 1 : 0);
            if (diff < best) best = diff, p.ox = ox, p.oy = oy;
        }
    }

    // The heal in the target at full size: each sample of a spot's grown box moves towards the
    // skin level there plus the grain of its source, by the feathered weight and the level.
    const int32_t level = core->featureLevels[kBlemishRemoval];
    for (int32_t k = 0; k < spotCount; ++k) {
        const Spot& p = spots[k];
        for (int32_t c = 0; c < 3; ++c) {
            const ChannelView& v = tv[c];
            const uint8_t* ref = c == 0 ? B : (c == 1 ? CbB : CrB);
            // The spot's grown box in the channel's samples.
            const int32_t X0 = (F.x + (p.x0 - grow) * s) >> v.halfX, X1 = (F.x + (p.x1 + grow + 1) * s - 1) >> v.halfX;
            const int32_t Y0 = (F.y + (p.y0 - grow) * s) >> v.halfY, Y1 = (F.y + (p.y1 + grow + 1) * s - 1) >> v.halfY;
            const int32_t sx = (p.ox * s) >> v.halfX, sy = (p.oy * s) >> v.halfY;
            for (int32_t Yc = maxI(Y0, 0); Yc <= minI(Y1, v.height - 1); ++Yc)
                for (int32_t Xc = maxI(X0, 0); Xc <= minI(X1, v.width - 1); ++Xc) {
                    // The sample's middle in working samples (Q8).
                    const int32_t qx = (((2 * Xc + 1) << v.halfX) - 2 * F.x) * 128 / s - 128;
                    const int32_t qy = (((2 * Yc + 1) << v.halfY) - 2 * F.y) * 128 / s - 128;
                    const int32_t wgt = bilinear(Wt, w, h, qx, qy);
                    if (wgt == 0) continue;
                    const int32_t Xs = Xc + sx, Ys2 = Yc + sy;
                    if (Xs < 0 || Ys2 < 0 || Xs >= v.width || Ys2 >= v.height) continue;
                    uint8_t& out = v.base[int64_t(Yc) * v.stride + int64_t(Xc) * v.step];
                    const int32_t src = v.base[int64_t(Ys2) * v.stride + int64_t(Xs) * v.step];
                    const int32_t goal = bilinear(ref, w, h, qx, qy) + src -
                                         bilinear(ref, w, h, qx + p.ox * 256, qy + p.oy * 256);
                    const int32_t a = wgt * level;
                    if (c == 0) {
                        // The luma's tone moves towards the skin's level by the weight, and its grain
                        // is the sample's own and the source's, mixed so that the mix keeps their
                        // strength: a plain blend of two unrelated grains halves their energy where the
                        // weight is a half, and the feathered rim round each heal came out flat.
                        const int32_t ownTone = bilinear(Ys, w, h, qx, qy);
                        const int32_t srcTone = bilinear(Ys, w, h, qx + p.ox * 256, qy + p.oy * 256);
                        const int64_t keep = 65025 - a;
                        const double mix = std::sqrt(double(keep * keep + int64_t(a) * a));
                        const double tone = (double(keep) * ownTone + double(a) * (goal - (src - srcTone))) / 65025.0;
                        const double grain = (double(keep) * (out - ownTone) + double(a) * (src - srcTone)) / mix;
                        // A heal lifts or evens; the source's grain may darken a sample by a few
                        // levels at most.
                        const int32_t delta = maxI(int32_t(std::lround(tone + grain)) - out, -kGrainDarkens);
                        out = uint8_t(minI(maxI(out + delta, 0), 255));
                        continue;
                    }
                    const int32_t delta = goal - out;
                    const int32_t moved = delta >= 0 ? (delta * a + 32512) / 65025 : -((-delta * a + 32512) / 65025);
                    out = uint8_t(minI(maxI(out + moved, 0), 255));
                }
        }
    }
    return kKitOk;
}

// One face: its status (97 when it shows no skin colour or no spot).
int32_t blemishFace(RetouchCore* core, const FaceWorkRecord& rec) {
    RetouchAllocator* a = core->allocator;
    ImageDescriptor& target = core->format.applyImage;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const uint32_t format = target.format;
    RetouchFaceEntry e;
    scaleFaceEntry(&rec.entry, &e, int32_t(int64_t(W) * 1024 / f.analysisWidth),
                   int32_t(int64_t(H) * 1024 / f.analysisHeight));
    KitRect F, G;
    blemishRegions(&e, W, H, format, &F, &G);
    evenRectForFormat(&e.faceRect, format);
    if (F.width <= 0 || F.height <= 0) return kKitNothingDone;
    // The eye distance sets every size of the search; without both eyes, two fifths of the face.
    int32_t d = 2 * e.faceRect.width / 5;
    if (e.eyeBox0.width && e.eyeBox0.height && e.eyeBox1.width && e.eyeBox1.height) {
        const int64_t dx = (e.eyeBox1.x + e.eyeBox1.width / 2) - (e.eyeBox0.x + e.eyeBox0.width / 2);
        const int64_t dy = (e.eyeBox1.y + e.eyeBox1.height / 2) - (e.eyeBox0.y + e.eyeBox0.height / 2);
        const int64_t d2 = dx * dx + dy * dy;
        d = int32_t(tableIntegerSqrt(uint32_t(d2 > INT32_MAX ? INT32_MAX : d2)));
    }
    int32_t s = 1;
    while (d / s > kWorkEyeDistance && F.width / (2 * s) >= 16 && F.height / (2 * s) >= 16) s *= 2;

    FaceImages t{a};
    int32_t st = reducedRegionCopy(a, &target, &F, s, &t.A);
    if (st != kKitOk) return st;
    if (!t.A.width || !t.A.height || !t.A.format || !imageHasPlanes(&t.A)) return kKitNothingDone;
    st = skinMask(core, t);
    if (st != kKitOk) return st;
    return healSpots(core, e, F, s, t, d);
}

}  // namespace

int32_t applyBlemishRemoval(RetouchCore* core) {
    if (!core || core->featureLevels[kBlemishRemoval] == 0) return kKitNothingDone;
    const ImageDescriptor& target = core->format.applyImage;
    if (!target.width || !target.height || !target.format || !target.planes[0].data || !target.planes[0].stride)
        return kKitNothingDone;
    if (!core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    if (!core->format.analysisWidth || !core->format.analysisHeight) return kKitBadArgument;
    int32_t status = kKitNothingDone;
    for (int32_t i = 0; i < core->stageRecordCount; ++i) {
        const FaceWorkRecord& r = core->stageRecords[i];
        if (!r.stageFlag || !r.entry.faceRect.width || !r.entry.faceRect.height) continue;
        status = combineStatus(status, blemishFace(core, r));
    }
    return status;
}

}  // namespace vmrk
