// Blemish removal: its routines and the stage over the work list.
#include "retouchkit/blemish_removal.h"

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

// 255 where the local luma contrast of A is 0, falling to 0 from contrast 15 up, at A's size.
int32_t flatnessMap(RetouchCore* core, FaceImages& t, uint32_t family) {
    RetouchAllocator* a = core->allocator;
    const int32_t aw = int32_t(t.A.width), ah = int32_t(t.A.height);
    int32_t st = RetouchAllocator::allocGreyImage(a, &t.Y, uint32_t(aw), uint32_t(ah));
    if (st != kKitOk) return st;
    sampleChannel(&t.A, 0, nullptr, &t.Y);
    const int32_t f = nearestPowerOfTwo(((256 * maxI(maxI(aw, ah), 80) / 80) / 128 + 1) / 2);
    int32_t sw = aw / f, sh = ah / f;
    if (family == 2 || family == 3) sw &= ~1;
    if (family == 3) sh &= ~1;
    st = RetouchAllocator::allocGreyImage(a, &t.Ys, uint32_t(maxI(sw, 1)), uint32_t(maxI(sh, 1)));
    if (st != kKitOk) return st;
    for (int32_t y = 0; y < int32_t(t.Ys.height); ++y) {
        uint8_t* out = row(t.Ys, y);
        const uint8_t* in = row(t.Y, minI(y * f, ah - 1));
        for (int32_t x = 0; x < int32_t(t.Ys.width); ++x) out[x] = in[minI(x * f, aw - 1)];
    }
    RetouchAllocator::freeImage(a, &t.Y);
    st = duplicateImage(a, &t.Ys, &t.D);
    if (st == kKitOk) st = boxFilterPasses(core, &t.D, 5, 1);
    if (st != kKitOk) return st;
    // Row pointers held in locals: byte stores could otherwise alias the descriptors and keep
    // these loops from vectorising.
    for (int32_t y = 0; y < int32_t(t.D.height); ++y) {
        const uint8_t* ys = row(t.Ys, y);
        uint8_t* d = row(t.D, y);
        for (int32_t x = 0; x < int32_t(t.D.width); ++x) {
            const int32_t v = ys[x] - d[x];
            d[x] = uint8_t(v < 0 ? -v : v);
        }
    }
    st = boxFilterPasses(core, &t.D, 5, 1);
    if (st != kKitOk) return st;
    for (int32_t y = 0; y < int32_t(t.D.height); ++y) {
        uint8_t* d = row(t.D, y);
        for (int32_t x = 0; x < int32_t(t.D.width); ++x) d[x] = uint8_t(255 - 17 * minI(d[x], 15));
    }
    st = RetouchAllocator::allocGreyImage(a, &t.M, uint32_t(aw), uint32_t(ah));
    if (st == kKitOk) st = enlargeGreyBilinear(&t.D, &t.M);
    RetouchAllocator::freeImage(a, &t.Ys);
    RetouchAllocator::freeImage(a, &t.D);
    return st;
}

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

// Reddish spots on flat skin: the candidate map R at A's size.
int32_t candidateMap(RetouchCore* core, FaceImages& t) {
    RetouchAllocator* a = core->allocator;
    const int32_t aw = int32_t(t.A.width), ah = int32_t(t.A.height);
    int32_t hs, vs;
    switch (t.A.format) {
        case kFmtPlanar444: hs = 1, vs = 1; break;
        case kFmtPlanar422:
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: hs = 2, vs = 1; break;
        case kFmtPlanar420:
        case kFmtSemiPlanar420: hs = 2, vs = 2; break;
        default: return kKitUnsupported;
    }
    // The red difference at chroma resolution, each sample spread over the pixels it covers.
    int32_t st = RetouchAllocator::allocGreyImage(a, &t.C, uint32_t(maxI(aw / hs, 1)), uint32_t(maxI(ah / vs, 1)));
    if (st != kKitOk) return st;
    sampleChannel(&t.A, 2, nullptr, &t.C);
    st = RetouchAllocator::allocGreyImage(a, &t.R, uint32_t(aw), uint32_t(ah));
    if (st != kKitOk) return st;
    const int32_t cw = int32_t(t.C.width), ch = int32_t(t.C.height);
    // hs and vs are 1 or 2: the divisions are shifts.
    const int32_t hShift = hs >> 1, vShift = vs >> 1;
    for (int32_t y = 0; y < ah; ++y) {
        uint8_t* out = row(t.R, y);
        const uint8_t* skin = row(t.S, y);
        const uint8_t* red = row(t.C, minI(y >> vShift, ch - 1));
        for (int32_t x = 0; x < aw; ++x) out[x] = skin[x] ? red[minI(x >> hShift, cw - 1)] : 255;
    }
    RetouchAllocator::freeImage(a, &t.C);
    std::swap(t.C, t.R);
    st = duplicateImage(a, &t.C, &t.R);
    if (st == kKitOk) st = boxFilterPasses(core, &t.R, uint32_t(maxI(aw / 27, 3)), 1);
    if (st != kKitOk) return st;
    for (int32_t y = 0; y < ah; ++y) {
        const uint8_t* cr = row(t.C, y);
        const uint8_t* flat = row(t.M, y);
        const uint8_t* skin = row(t.S, y);
        uint8_t* out = row(t.R, y);
        for (int32_t x = 0; x < aw; ++x) {
            const int32_t c = cr[x] - 128, l = out[x] - 128;
            const int32_t candidate = (c < 0 ? -c : c) - (l < 0 ? -l : l) > 1 ? 1 : 0;
            out[x] = uint8_t(candidate * flat[x] * skin[x]);
        }
    }
    RetouchAllocator::freeImage(a, &t.C);
    stretchToRange(&t.R, 255);
    st = boxFilterPasses(core, &t.R, uint32_t(maxI(aw / 107, 3)), 1);
    if (st != kKitOk) return st;
    for (int32_t y = 0; y < ah; ++y) {
        uint8_t* out = row(t.R, y);
        for (int32_t x = 0; x < aw; ++x) out[x] = uint8_t(minI(2 * out[x], 255));
    }
    const int32_t k3 = maxI((maxI(aw, ah) / 57) | 1, 3);
    return boxFilterPasses(core, &t.R, uint32_t(k3), 1);
}

inline KitRect divided(const KitRect& r, int32_t s) {
    return {r.x / s, r.y / s, r.width / s, r.height / s};
}

// One face: its status (97 when there is nothing to repair).
int32_t blemishFace(RetouchCore* core, const FaceWorkRecord& rec) {
    RetouchAllocator* a = core->allocator;
    ImageDescriptor& target = core->format.applyImage;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const uint32_t format = target.format, family = formatFamily(format);
    RetouchFaceEntry e;
    scaleFaceEntry(&rec.entry, &e, int32_t(int64_t(W) * 1024 / f.analysisWidth),
                   int32_t(int64_t(H) * 1024 / f.analysisHeight));
    KitRect F, G;
    blemishRegions(&e, W, H, format, &F, &G);
    evenRectForFormat(&e.faceRect, format);
    const int32_t s = blemishScaleFactor(maxI(F.width, F.height));
    KitRect Fr = divided(F, s), Gr = divided(G, s);
    evenRectForFormat(&Fr, format);
    evenRectForFormat(&Gr, format);
    if (F.width <= 0 || F.height <= 0 || Gr.width <= 0 || Gr.height <= 0) return kKitNothingDone;

    FaceImages t{a};
    int32_t st = reducedRegionCopy(a, &target, &F, s, &t.A);
    if (st != kKitOk) return st;
    if (!t.A.width || !t.A.height || !t.A.format || !imageHasPlanes(&t.A)) return kKitNothingDone;
    st = flatnessMap(core, t, family);
    if (st == kKitOk) st = skinMask(core, t);
    if (st == kKitOk) st = candidateMap(core, t);
    if (st != kKitOk) return st;

    // The candidates placed into the enlarged region's grid.
    st = RetouchAllocator::allocGreyImage(a, &t.P, uint32_t(Gr.width), uint32_t(Gr.height));
    if (st != kKitOk) return st;
    std::memset(t.P.planes[0].data, 0, size_t(t.P.planes[0].stride) * t.P.height);
    KitRect place{Fr.x - Gr.x, Fr.y - Gr.y, Fr.width, Fr.height};
    clampRectToImage(&place, Gr.width, Gr.height);
    evenRectForFormat(&place, format);
    const int32_t rw = int32_t(t.R.width), rh = int32_t(t.R.height);
    // Column x takes source column x rw / width, carried as quotient and remainder.
    const int32_t stepQ = place.width > 0 ? rw / place.width : 0, stepR = place.width > 0 ? rw % place.width : 0;
    for (int32_t y = 0; y < place.height; ++y) {
        const uint8_t* src = row(t.R, int32_t(int64_t(y) * rh / place.height));
        uint8_t* dst = row(t.P, place.y + y) + place.x;
        int32_t column = 0, rest = 0;
        for (int32_t x = 0; x < place.width; ++x) {
            dst[x] = src[column];
            column += stepQ;
            rest += stepR;
            if (rest >= place.width) rest -= place.width, ++column;
        }
    }
    RetouchAllocator::freeImage(a, &t.R);

    // Only the turned face box keeps its candidates.
    st = RetouchAllocator::allocGreyImage(a, &t.E, uint32_t(Gr.width), uint32_t(Gr.height));
    if (st != kKitOk) return st;
    std::memset(t.E.planes[0].data, 0, size_t(t.E.planes[0].stride) * t.E.height);
    RetouchFaceEntry moved = e;
    moved.faceRect = divided(e.faceRect, s);
    moved.faceRect.x -= Gr.x, moved.faceRect.y -= Gr.y;
    clampRectToImage(&moved.faceRect, Gr.width, Gr.height);
    evenRectForFormat(&moved.faceRect, format);
    KitRect box;
    rotatedFaceBox(&moved, Gr.width, Gr.height, format, &box);
    if (box.width > 0 && box.height > 0) fillPlaneRect(&box, &t.E, 255);
    st = boxFilterPasses(core, &t.E, uint32_t(maxI(Fr.width / 12, 3)), 3);
    if (st != kKitOk) return st;
    for (int32_t y = 0; y < Gr.height; ++y) {
        uint8_t* out = row(t.P, y);
        const uint8_t* box = row(t.E, y);
        for (int32_t x = 0; x < Gr.width; ++x) out[x] = uint8_t((out[x] * box[x]) >> 8);
    }
    RetouchAllocator::freeImage(a, &t.E);
    stretchToRange(&t.P, core->featureLevels[kBlemishRemoval]);
    RetouchAllocator::freeImage(a, &t.A);
    return repairBlemishes(core, &G, &Gr, &t.P, s);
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
