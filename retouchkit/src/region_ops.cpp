// Region image operations shared by the eye, mouth and blemish stages.
#include "retouchkit/region_ops.h"

#include <cstring>

#include "retouchkit/engine.h"
#include "retouchkit/filters.h"
#include "retouchkit/primitives.h"
#include "retouchkit/skin_smoothing.h"

namespace vmrk {

namespace {

// v / 65536 rounded with halves up (64-bit, so large products cannot wrap).
inline int64_t roundUp16(int64_t v) {
    // Halves go towards plus infinity: 98304, which is 1.5, gives 2, and -98304 gives -1.
    return ((v >> 15) + 1) >> 1;
}

inline int32_t iabs(int32_t v) {
    return v < 0 ? -v : v;
}

inline uint8_t clampByte(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

bool regionInside(const KitRect* r, uint32_t width, uint32_t height) {
    return r && r->x >= 0 && r->y >= 0 && r->width > 0 && r->height > 0 &&
           int64_t(r->x) + r->width <= int64_t(width) && int64_t(r->y) + r->height <= int64_t(height);
}

bool planeOk(const ImagePlane& p) {
    return p.data != nullptr && p.stride > 0;
}

}  // namespace

// Finds for each output pixel the source pixel that lands on it, so that turning leaves no holes;
// pixels with no source stay 0. Both images are stored without row padding. The outputs are
// cleared before the arguments are checked, and on success the caller owns *out.
int32_t rotateGreyImage(RetouchAllocator* allocator, const uint8_t* pixels, int32_t width, int32_t height,
                        int32_t angle, uint8_t** out, int32_t* outWidth, int32_t* outHeight) {
    if (out) *out = nullptr;
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    if (!allocator || !out || !outWidth || !outHeight || !pixels || width < 1 || height < 1)
        return kKitBadArgument;
    int32_t turn = (362 - angle) % 360;
    if (turn < 0) turn += 360;
    const int32_t k = turn / 5;
    const int64_t c = cosStepTable[k], s = sinStepTable[k];
    const int64_t ac = c < 0 ? -c : c, as = s < 0 ? -s : s;
    // Size of the box around the turned image: a quarter turn of 100 by 40 gives 40 by 100.
    const int64_t nw = roundUp16(width * ac + height * as);
    const int64_t nh = roundUp16(height * ac + width * as);
    // The allocator takes a 32-bit size, so a larger product would be cut off by the cast below.
    if (nw <= 0 || nh <= 0 || nw * nh > int64_t(UINT32_MAX)) return kKitNoMemory;
    uint8_t* buf = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(nw * nh)));
    if (!buf) return kKitNoMemory;
    std::memset(buf, 0, size_t(nw * nh));
    const int64_t hw = nw / 2, hh = nh / 2;
    for (int64_t i = 0; i < nh; ++i) {
        uint8_t* row = buf + i * nw;
        const int64_t di = i - hh;
        for (int64_t j = 0; j < nw; ++j) {
            const int64_t dj = j - hw;
            // The inverse of the turn in rotatePointAbout: the signs on s are swapped because the
            // walk is over the output. Offsets are taken from both centres, which keeps the image
            // centred in its new box.
            const int64_t x = width / 2 + roundUp16(c * dj + s * di);
            const int64_t y = height / 2 + roundUp16(-s * dj + c * di);
            if (x >= 0 && x < width && y >= 0 && y < height) row[j] = pixels[y * width + x];
        }
    }
    *out = buf;
    *outWidth = int32_t(nw);
    *outHeight = int32_t(nh);
    return kKitOk;
}

// The caller must allocate grey at exactly the region's size. An unsupported format or a failed
// blur frees its image here, while a bad argument leaves it with the caller.
int32_t extractBlurredLuma(const RetouchCore* core, const KitRect* region, int32_t window, ImageDescriptor* grey) {
    if (!core || !grey || !grey->planes[0].data) return kKitBadArgument;
    const ImageDescriptor& src = core->format.applyImage;
    if (!regionInside(region, src.width, src.height) || !planeOk(src.planes[0]) ||
        grey->width != uint32_t(region->width) || grey->height != uint32_t(region->height))
        return kKitBadArgument;
    const int32_t x = region->x, y = region->y, w = region->width, h = region->height;
    int32_t step = 0, first = 0;
    switch (src.format) {
    case kFmtPlanar420:
    case kFmtSemiPlanar420:
    case kFmtPlanar422:
    case kFmtPlanar444:
        step = 1;
        break;
    case kFmtPacked422YCbYCr:
    case kFmtPacked422Alt:
        step = 2;
        break;
    case kFmtPacked422CbYCrY:
        step = 2;
        first = 1;
        break;
    case kFmtYCbCr24:
        step = 3;
        break;
    default:
        RetouchAllocator::freeImage(core->allocator, grey);
        return kKitUnsupported;
    }
    const int32_t gs = grey->planes[0].stride;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* s = src.planes[0].data + int64_t(y + i) * src.planes[0].stride;
        uint8_t* d = grey->planes[0].data + int64_t(i) * gs;
        if (step == 1) {
            std::memcpy(d, s + x, size_t(w));
        } else if (step == 3) {
            for (int32_t j = 0; j < w; ++j) d[j] = s[(x + j) * 3];
        } else {
            // Two luma bytes per 4-byte pair, starting with the pair that holds pixel x.
            const uint8_t* p = s + (x & ~1) * 2 + first;
            int32_t j = 0;
            // For x = 5, p starts at the pair holding pixels 4 and 5, so the second luma byte is
            // taken alone first; without this the pairs below would begin one pixel early.
            if (x & 1) d[j++] = p[2], p += 4;
            for (; j + 1 < w; j += 2, p += 4) d[j] = p[0], d[j + 1] = p[2];
            if (j < w) d[j] = p[0];
        }
    }
    if (window <= 1) return kKitOk;
    const int32_t status = boxFilterPasses(core, grey, uint32_t(window), 4);
    if (status != kKitOk) RetouchAllocator::freeImage(core->allocator, grey);
    return status;
}

// Edits the region in place: luma is sharpened against the blurred copy and passed through its
// table, chroma only through its tables, and weights set how far each sample moves. The checks all
// come before the first write, so a failure leaves the image unchanged.
int32_t sharpenToneRegion(ImageDescriptor* image, const ImageDescriptor* blurred, const KitRect* region,
                          const uint8_t* lumaTable, const uint8_t* uTable, const uint8_t* vTable,
                          const uint8_t* weights, int32_t weightsWidth, int32_t weightsHeight, int32_t level) {
    if (!image || !image->width || !image->height || !image->format || !planeOk(image->planes[0]))
        return kKitBadArgument;
    if (!regionInside(region, image->width, image->height)) return kKitBadArgument;
    if (!lumaTable || !uTable || !vTable || !weights || weightsWidth <= 0 || weightsHeight <= 0)
        return kKitBadArgument;
    if (!blurred || !planeOk(blurred->planes[0]) || blurred->width < uint32_t(region->width) ||
        blurred->height < uint32_t(region->height))
        return kKitBadArgument;
    // 2L - 255 is odd, so it is never zero.
    if (level < 0 || level > 1023) return kKitBadArgument;
    const uint32_t fmt = image->format;
    const bool packed = fmt == kFmtPacked422YCbYCr || fmt == kFmtPacked422CbYCrY;
    const bool planar = fmt == kFmtPlanar420 || fmt == kFmtPlanar422 || fmt == kFmtPlanar444;
    if (!packed && !planar && fmt != kFmtSemiPlanar420) return kKitUnsupported;
    if (planar && (!planeOk(image->planes[1]) || !planeOk(image->planes[2]))) return kKitBadArgument;
    if (fmt == kFmtSemiPlanar420 && !planeOk(image->planes[1])) return kKitBadArgument;

    // Even origin and size keep whole chroma samples: x = 5 and width 7 become 4 and 6. Packed
    // rows each carry their own chroma, so their height need not be even.
    const int32_t x0 = region->x & ~1, y0 = region->y & ~1;
    const int32_t w = region->width & ~1, h = packed ? region->height : (region->height & ~1);
    // Steps with 10 fraction bits stretch the weight map over the region. Rounding down keeps the
    // index inside: 64 weights over 200 pixels give 327, and pixel 199 reads 199 * 327 / 1024 =
    // 63.
    const uint32_t sx = (uint32_t(weightsWidth) << 10) / uint32_t(region->width);
    const uint32_t sy = (uint32_t(weightsHeight) << 10) / uint32_t(region->height);
    const int64_t F = 65536 / (2 * level - 255);
    const int32_t L = level;
    auto weightAt = [&](int32_t i, int32_t j) -> int32_t {
        return weights[((uint32_t(i) * sy) >> 10) * uint32_t(weightsWidth) + ((uint32_t(j) * sx) >> 10)];
    };
    auto lumaOf = [&](int32_t Y, int32_t B, int32_t m) -> uint8_t {
        // Computes (L * Y + (L - 255) * B) / (2L - 255), which, up to rounding, leaves Y alone
        // where it equals B. Level 200 with Y = 120 and B = 100 gives 18500 * 451 / 65536 = 127,
        // so a difference of 20 grows to 27; level 255 returns Y, and higher levels pull it
        // towards B.
        const int64_t J = roundUp16((int64_t(L) * (Y + B) - 255 * int64_t(B)) * F);
        const int32_t T = lumaTable[clampByte(int32_t(J < -1 ? -1 : (J > 256 ? 256 : J)))];
        // m counts in 256ths, so the result stays between Y and T and needs no clamp. At 255 a
        // rise from 100 to 200 stops at 199.
        return uint8_t(Y + (((T - Y) * m) >> 8));
    };
    auto blend = [](int32_t v, const uint8_t* table, int32_t m) -> uint8_t {
        return uint8_t(v + (((table[v] - v) * m) >> 8));
    };
    const int32_t bs = blurred->planes[0].stride;
    if (!packed) {
        const ImagePlane& py = image->planes[0];
        for (int32_t i = 0; i < h; ++i) {
            uint8_t* row = py.data + int64_t(y0 + i) * py.stride + x0;
            const uint8_t* brow = blurred->planes[0].data + int64_t(i) * bs;
            for (int32_t j = 0; j < w; ++j) row[j] = lumaOf(row[j], brow[j], weightAt(i, j));
        }
        if (fmt == kFmtSemiPlanar420) {
            const ImagePlane& pc = image->planes[1];
            for (int32_t ci = 0; ci < h / 2; ++ci) {
                uint8_t* row = pc.data + int64_t(y0 / 2 + ci) * pc.stride + x0;
                for (int32_t cj = 0; cj < w / 2; ++cj) {
                    // One chroma pair covers a 2 by 2 block and takes the weight of the block's
                    // top-left pixel.
                    const int32_t m = weightAt(2 * ci, 2 * cj);
                    row[2 * cj] = blend(row[2 * cj], uTable, m);
                    row[2 * cj + 1] = blend(row[2 * cj + 1], vTable, m);
                }
            }
        } else {
            const int32_t hx = fmt == kFmtPlanar444 ? 0 : 1;
            const int32_t hy = fmt == kFmtPlanar420 ? 1 : 0;
            for (int32_t p = 1; p <= 2; ++p) {
                const ImagePlane& pc = image->planes[p];
                const uint8_t* table = p == 1 ? uTable : vTable;
                for (int32_t ci = 0; ci < (h >> hy); ++ci) {
                    uint8_t* row = pc.data + int64_t((y0 >> hy) + ci) * pc.stride + (x0 >> hx);
                    for (int32_t cj = 0; cj < (w >> hx); ++cj)
                        row[cj] = blend(row[cj], table, weightAt(ci << hy, cj << hx));
                }
            }
        }
        return kKitOk;
    }
    // Packed 4:2:2: Y0 U Y1 V, or U Y0 V Y1.
    const int32_t yo = fmt == kFmtPacked422YCbYCr ? 0 : 1, co = 1 - yo;
    const ImagePlane& pp = image->planes[0];
    for (int32_t i = 0; i < h; ++i) {
        uint8_t* row = pp.data + int64_t(y0 + i) * pp.stride + x0 * 2;
        const uint8_t* brow = blurred->planes[0].data + int64_t(i) * bs;
        for (int32_t j = 0; j < w; j += 2) {
            uint8_t* q = row + j * 2;
            const int32_t m0 = weightAt(i, j), m1 = weightAt(i, j + 1);
            q[yo] = lumaOf(q[yo], brow[j], m0);
            q[yo + 2] = lumaOf(q[yo + 2], brow[j + 1], m1);
            // Both pixels share one U and one V, so the first pixel's weight serves both chroma
            // bytes.
            q[co] = blend(q[co], uTable, m0);
            q[co + 2] = blend(q[co + 2], vTable, m0);
        }
    }
    return kKitOk;
}

// Rounds position and size down, so the far edge can move in by up to 2: x = 5 and width 7 end at
// 12, the resulting 4 and 6 at 10.
void evenRectForFormat(KitRect* rect, uint32_t format) {
    if (!rect) return;
    const uint32_t family = formatFamily(format);
    if (family == 2 || family == 3) {
        rect->x &= ~1;
        rect->width &= ~1;
    }
    if (family == 3) {
        rect->y &= ~1;
        rect->height &= ~1;
    }
}

// The d values move the edges and are signed: negative dTop and dLeft grow the rectangle, as do
// positive dBottom and dRight. With y = 10, height 20, dTop = -5 and dBottom = 5, the result
// before rounding to even is y = 5, height 30.
void growRectClamped(KitRect* out, const KitRect* in, int32_t dTop, int32_t dLeft, int32_t dBottom,
                     int32_t dRight, int32_t imageWidth, int32_t imageHeight, uint32_t format) {
    if (!out || !in) return;
    const KitRect r = *in;
    KitRect o;
    o.y = r.y + dTop < 0 ? 0 : r.y + dTop;
    o.x = r.x + dLeft < 0 ? 0 : r.x + dLeft;
    const int32_t hh = r.height + dBottom - dTop, ww = r.width + dRight - dLeft;
    o.height = imageHeight - o.y < hh ? imageHeight - o.y : hh;
    o.width = imageWidth - o.x < ww ? imageWidth - o.x : ww;
    evenRectForFormat(&o, format);
    *out = o;
}

// Moves the origin inside first, then cuts the size to what remains: in a width of 100, x = 120
// and width 50 become 99 and 1.
void clampRectToImage(KitRect* r, int32_t width, int32_t height) {
    if (!r) return;
    const int32_t x = r->x < 0 ? 0 : (r->x > width - 1 ? width - 1 : r->x);
    const int32_t y = r->y < 0 ? 0 : (r->y > height - 1 ? height - 1 : r->y);
    const int32_t w = r->width > 0 ? r->width : 0, h = r->height > 0 ? r->height : 0;
    r->x = x < 0 ? 0 : x;
    r->y = y < 0 ? 0 : y;
    r->width = w < width - r->x ? w : width - r->x;
    r->height = h < height - r->y ? h : height - r->y;
    if (r->width < 0) r->width = 0;
    if (r->height < 0) r->height = 0;
}

// Frees what the set holds, not the set itself. The three array pointers are cleared so that a
// later release does not free them again.
int32_t releaseLipWorkSet(RetouchAllocator* allocator, MeshTemplate* set) {
    if (!allocator || !set) return kKitOk;
    RetouchAllocator::freeImage(allocator, &set->spare);
    RetouchAllocator::freeImage(allocator, &set->image);
    kitFree(allocator, set->points);
    set->points = nullptr;
    kitFree(allocator, set->indexList);
    set->indexList = nullptr;
    kitFree(allocator, set->triangles);
    set->triangles = nullptr;
    return kKitOk;
}

// out is cleared first, so it is empty when allocation fails; on success it holds the pixels, and
// the fields not copied stay 0.
int32_t allocPositionedGrey(RetouchAllocator* allocator, ImageWindow* out, uint32_t width, uint32_t height) {
    if (!out) return kKitBadArgument;
    std::memset(out, 0, sizeof *out);
    if (!allocator || width == 0 || height == 0) return kKitBadArgument;
    ImageDescriptor grey{};
    const int32_t status = RetouchAllocator::allocGreyImage(allocator, &grey, width, height);
    if (status != kKitOk) return status;
    out->image.format = grey.format;
    out->image.width = grey.width;
    out->image.height = grey.height;
    out->image.planes[0].stride = grey.planes[0].stride;
    out->image.planes[0].data = grey.planes[0].data;
    return kKitOk;
}

int32_t reducedRegionCopy(RetouchAllocator* allocator, const ImageDescriptor* source, const KitRect* rect,
                          int32_t factor, ImageDescriptor* out) {
    if (!allocator || !source || !out || !source->width || !source->height || !source->format ||
        !planeOk(source->planes[0]))
        return kKitBadArgument;
    // A zero factor would divide by zero; a rectangle past the source would read outside it.
    if (factor < 1 || !regionInside(rect, source->width, source->height)) return kKitBadArgument;
    // The division drops the remainder, then families 2 and 3 drop to an even width: 101 / 4 = 25
    // becomes 24.
    int32_t ow = rect->width / factor, oh = rect->height / factor;
    const uint32_t family = formatFamily(source->format);
    if (family == 2 || family == 3) ow &= ~1;
    if (family == 3) oh &= ~1;
    int32_t status = RetouchAllocator::allocImage(allocator, out, ow, oh, source->format);
    if (status != kKitOk) return status;
    ImageWindow window{};
    window.image = *source;
    status = resampleRegion(&window, rect, out);
    return status;
}

// Even-odd test of a point against a closed polygon of n corners.
bool insidePolygon(const KitPoint* poly, int32_t n, int64_t x, int64_t y) {
    bool inside = false;
    for (int32_t i = 0, j = n - 1; i < n; j = i++) {
        const int64_t xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
        // Only edges with exactly one end past row y count. A horizontal edge drops out, and a
        // corner lying on the row is not counted twice where the outline passes through it.
        if ((yi > y) == (yj > y)) continue;
        // Left of the edge's crossing at row y: x < xi + (y - yi)(xj - xi) / (yj - yi).
        const int64_t lhs = (x - xi) * (yj - yi), rhs = (y - yi) * (xj - xi);
        // Multiplying by yj - yi avoids a division but reverses the comparison when it is
        // negative. For an edge from (0, 0) to (10, 10) and the point (3, 5), 30 < 50, so the
        // point is left of the crossing and inside flips.
        if (yj > yi ? lhs < rhs : lhs > rhs) inside = !inside;
    }
    return inside;
}

}  // namespace vmrk
