// Blemish removal's routines.
#include "retouchkit/blemish_removal.h"

#include <cstring>

#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/skin_smoothing.h"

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
    for (int32_t j = 0; j + 1 < gh; ++j) {
        const int32_t by = oy + j, wy = j << v.halfY, wy1 = (j + 1) << v.halfY;
        if (by + 1 >= bh || wy1 >= ph || by < 0) break;
        for (int32_t i = 0; i + 1 < gw; ++i) {
            const int32_t bx = ox + i, wx = i << v.halfX, wx1 = (i + 1) << v.halfX;
            if (bx + 1 >= bw || wx1 >= pw || bx < 0) break;
            const int32_t w00 = pp[int64_t(wy) * ps + wx], w01 = pp[int64_t(wy) * ps + wx1];
            const int32_t w10 = pp[int64_t(wy1) * ps + wx], w11 = pp[int64_t(wy1) * ps + wx1];
            if ((w00 | w01 | w10 | w11) == 0) continue;
            const int32_t c00 = bp[int64_t(by) * bs + bx], c01 = bp[int64_t(by) * bs + bx + 1];
            const int32_t c10 = bp[int64_t(by + 1) * bs + bx], c11 = bp[int64_t(by + 1) * bs + bx + 1];
            for (int32_t r = 0; r < s; ++r) {
                const int32_t y = y0 + j * s + r;
                if (y >= v.height) break;
                uint8_t* row = v.base + int64_t(y) * v.stride;
                for (int32_t c = 0; c < s; ++c) {
                    const int32_t x = x0 + i * s + c;
                    if (x >= v.width) break;
                    const int32_t wt =
                        (s * s * w00 + c * s * (w01 - w00) + r * s * (w10 - w00) + r * c * (w11 - w10 - w01 + w00)) >> (2 * sh);
                    if (wt <= 0) continue;
                    const int32_t val =
                        (s * s * c00 + c * s * (c01 - c00) + r * s * (c10 - c00) + r * c * (c11 - c10 - c01 + c00)) >> (2 * sh);
                    uint8_t& p = row[int64_t(x) * v.step];
                    p = uint8_t((T[val] * wt + (256 - wt) * p) >> 8);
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
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t& v = g->planes[0].data[int64_t(y) * st + x];
            v = hi == lo ? 0 : uint8_t((v - lo) * n / (hi - lo));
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

}  // namespace vmrk
