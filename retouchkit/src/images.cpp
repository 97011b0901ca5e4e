/*
 * Allocates, frees, copies and shrinks images whose pixels lie in one to three planes, laid out
 * according to a numeric format code. Allocation turns the code into strides and row counts. The
 * copying and downscaling routines build on it, so the image they return has its own planes, which
 * the caller hands back through freeImage. Downscaling and region resampling share one set of
 * nearest-neighbour samplers that walk the source in 16.16 fixed-point steps. Those samplers check
 * no bounds, so the area passed in must lie inside the source. Channel sampling works apart from
 * them, with whole-pixel steps into a grey image.
 */
#include "retouchkit/images.h"

#include <cstring>

#include "retouchkit/primitives.h"

namespace vmrk {
namespace {

// Describes how an image is laid out in tightly packed planes: no row carries padding, so a stride
// follows from the width alone.
struct PlaneGeometry {
    int32_t planes;
    uint32_t stride0Mul;  // plane-0 stride = width x this
    int32_t chromaKind;   // 0 none, 1 w x h, 2 2w x h, 3 w/2 x h, 4 w x h/2, 5 w/2 x h/2
};

// Fills *g only for codes that can be allocated. On false it is left unset, so the caller must not
// read it.
bool allocationGeometry(uint32_t code, PlaneGeometry* g) {
    switch (code) {
        case 0x10000001:
        case 0x50000001:
        case 0x50000009:
            *g = {1, 3, 0};
            return true;
        case 0x20000001:
        case 0x20000002:
            *g = {1, 2, 0};
            return true;
        case 0x50000003:
        case 0x50000004:
        case 0x5000000B:
        case 0x5000000C:
            *g = {1, 4, 0};
            return true;
        case 0x40000001:
            *g = {1, 1, 0};
            return true;
        case 0x10200001:
            *g = {3, 1, 1};
            return true;
        case 0x20100001:
            *g = {2, 1, 2};
            return true;
        case 0x20200001:
            *g = {3, 1, 3};
            return true;
        case 0x30100001:
        case 0x30100002:
            *g = {2, 1, 4};
            return true;
        case 0x30200001:
            *g = {3, 1, 5};
            return true;
        default:
            return false;
    }
}

// Halves round down: kind 5 at 101 x 51 gives a stride of 50 and 25 rows. The samplers halve the
// target's size the same way, so their loops end exactly where these planes do. Kind 5 is handled
// by the default branch; kind 0 does not get here, because single-plane images skip the chroma
// loop.
void chromaGeometry(int32_t kind, int32_t w, int32_t h, int64_t* stride, int64_t* rows) {
    switch (kind) {
        case 1:
            *stride = w;
            *rows = h;
            break;
        case 2:
            *stride = int64_t(2) * w;
            *rows = h;
            break;
        case 3:
            *stride = w / 2;
            *rows = h;
            break;
        case 4:
            *stride = w;
            *rows = h / 2;
            break;
        default:
            *stride = w / 2;
            *rows = h / 2;
            break;
    }
}

// Allocates stride x rows bytes; sizes that do not fit 32 bits count as out of memory.
uint8_t* allocPlane(RetouchAllocator* allocator, int64_t stride, int64_t rows) {
    const int64_t bytes = stride * rows;
    // The stride has its own limit because descriptors store it as int32: a width of 600,000,000
    // at 4 bytes gives 2,400,000,000 and is refused even for a single row. The byte count is
    // limited because kitAlloc is given a uint32: 65536 x 65536 is one byte too many and would be
    // cut to 0.
    if (stride > INT32_MAX || bytes > int64_t(UINT32_MAX)) return nullptr;
    return static_cast<uint8_t*>(kitAlloc(allocator, static_cast<uint32_t>(bytes)));
}

// Rows of plane p of an image of the given code and height.
uint32_t planeRows(uint32_t code, int32_t plane, uint32_t height) {
    // Only the chroma planes of family 3 have fewer rows; a height of 51 gives 25, the same
    // rounding as in chromaGeometry.
    if (plane > 0 && formatFamily(code) == 3) return height / 2;
    return height;
}

// Duplicates an image at its own size into newly allocated planes. The format must be one that
// allocImage accepts, otherwise its error comes back and nothing is copied.
int32_t plainCopy(RetouchAllocator* allocator, const ImageDescriptor* image, ImageDescriptor* out) {
    const int32_t status = RetouchAllocator::allocImage(allocator, out, static_cast<int32_t>(image->width),
                                                        static_cast<int32_t>(image->height), image->format);
    if (status != kKitOk) return status;
    const int32_t planes = formatPlaneCount(out->format);
    for (int32_t p = 0; p < planes && p < 4; ++p) {
        const ImagePlane& src = image->planes[p];
        ImagePlane& dst = out->planes[p];
        // A plane missing from the source is skipped, and its counterpart in the copy keeps
        // whatever bytes the allocator returned.
        if (!src.data || !dst.data) continue;
        const uint32_t rows = planeRows(image->format, p, image->height);
        // Rows go one at a time because the strides may differ: a grey source 100 wide with a
        // stride of 128 becomes a copy with a stride of 100. The length is the copy's stride, so
        // each source row must hold at least that many bytes.
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(dst.data + int64_t(r) * dst.stride, src.data + int64_t(r) * src.stride,
                        size_t(dst.stride));
    }
    return kKitOk;
}

// 16.16 step from a source extent to a target extent.
int64_t step16(int64_t source, int64_t target) {
    // Rounding down keeps the last sample inside the source: 1000 to 300 gives 218453, and target
    // index 299 lands on 299 * 218453 >> 16 = 996. A step rounded up could run past the end. An
    // empty target gives 0 instead of a division by zero.
    return target > 0 ? (source * 65536) / target : 0;
}

// Nearest-neighbour sampling of plane 0 for formats with bpp bytes per pixel.
void samplePlane0(const ImageDescriptor* src, int32_t x0, int32_t y0, int64_t sx, int64_t sy, int32_t bpp,
                  ImageDescriptor* dst) {
    for (uint32_t j = 0; j < dst->height; ++j) {
        // The row is computed afresh from j, in 64 bits because sy is an int64, so tall images do
        // not overflow the 16.16 product.
        const uint8_t* srow =
            src->planes[0].data + int64_t(y0 + int32_t((j * sy) >> 16)) * src->planes[0].stride;
        uint8_t* drow = dst->planes[0].data + int64_t(j) * dst->planes[0].stride;
        int64_t acc = 0;
        if (bpp == 1 && sx == 65536) {
            // Source column x0 + i for every i: the row is a copy.
            std::memcpy(drow, srow + x0, dst->width);
        } else if (bpp == 1) {
            for (uint32_t i = 0; i < dst->width; ++i, acc += sx) drow[i] = srow[x0 + int32_t(acc >> 16)];
        } else {
            for (uint32_t i = 0; i < dst->width; ++i, acc += sx) {
                // The whole-pixel index is taken first and only then multiplied by bpp; scaling
                // the fixed-point position itself could land in the middle of a pixel.
                const uint8_t* s = srow + int64_t(x0 + int32_t(acc >> 16)) * bpp;
                for (int32_t b = 0; b < bpp; ++b) drow[int64_t(i) * bpp + b] = s[b];
            }
        }
    }
}

// Packed 4:2:2: every target pair takes the luma of two sampled source pixels and the chroma
// of one sampled source pair, in the format's byte order.
void samplePacked422(const ImageDescriptor* src, int32_t x0, int32_t y0, int64_t sx, int64_t sy,
                     ImageDescriptor* dst) {
    // Any format other than CbYCrY is read as luma first, which includes kFmtPacked422Alt when it
    // comes from resampleRegion.
    const bool cbFirst = src->format == kFmtPacked422CbYCrY;
    const int32_t yOff = cbFirst ? 1 : 0;
    const int32_t cOff = cbFirst ? 0 : 1;
    // Index of the last complete four-byte pair in a source row. A width of 5 gives 1, since the
    // fifth pixel has no full pair of its own.
    const int32_t lastPair = src->width >= 2 ? int32_t(src->width / 2) - 1 : 0;
    for (uint32_t j = 0; j < dst->height; ++j) {
        const uint8_t* srow =
            src->planes[0].data + int64_t(y0 + int32_t((j * sy) >> 16)) * src->planes[0].stride;
        uint8_t* drow = dst->planes[0].data + int64_t(j) * dst->planes[0].stride;
        for (uint32_t k = 0; 2 * k < dst->width; ++k) {
            const int32_t p0 = x0 + int32_t((2 * k * sx) >> 16);
            // Pairs advance by the same step as pixels because both sides count in twos. At a step
            // of 2.0 from x0 = 0, k = 3 takes luma from pixels 12 and 14 and chroma from pair 6,
            // which covers pixels 12 and 13.
            int32_t pair = x0 / 2 + int32_t((k * sx) >> 16);
            // Needed for odd source widths: with 5 columns kept at 5, k = 2 asks for pair 2, which
            // is incomplete, and uses pair 1 instead.
            if (pair > lastPair) pair = lastPair;
            uint8_t* d = drow + 4 * int64_t(k);
            d[yOff] = srow[2 * int64_t(p0) + yOff];
            d[cOff] = srow[4 * int64_t(pair) + cOff];
            // An odd target width ends in half a pair. At width 5 a row has 10 bytes and k = 2
            // starts at byte 8, so only bytes 8 and 9 may be written.
            if (2 * k + 1 < dst->width) {
                const int32_t p1 = x0 + int32_t(((2 * k + 1) * sx) >> 16);
                d[yOff + 2] = srow[2 * int64_t(p1) + yOff];
                d[cOff + 2] = srow[4 * int64_t(pair) + cOff + 2];
            }
        }
    }
}

// Planar chroma planes at the target's chroma resolution. Odd region corners on a
// subsampled axis start half a step in, so the chroma stays centred on its luma.
void samplePlanarChroma(const ImageDescriptor* src, int32_t dx, int32_t dy, int32_t regionX, int32_t regionY,
                        int64_t sx, int64_t sy, ImageDescriptor* dst) {
    // The subsampling is read from the target's format but applied to both images, so source and
    // target must share the same chroma layout.
    const bool halfW = dst->format != kFmtPlanar444;
    const bool halfH = dst->format == kFmtPlanar420;
    const uint32_t cw = halfW ? dst->width / 2 : dst->width;
    const uint32_t ch = halfH ? dst->height / 2 : dst->height;
    const int32_t cx0 = halfW ? dx / 2 : dx;
    const int32_t cy0 = halfH ? dy / 2 : dy;
    // 32768 is half a chroma sample in 16.16. With a step of 1.5, k = 1 reads column 2 instead of
    // 1 when the region starts on an odd column. The parity comes from the region's position in
    // the whole picture, not from its offset inside the window.
    const int64_t hx = (halfW && (regionX & 1)) ? 32768 : 0;
    const int64_t hy = (halfH && (regionY & 1)) ? 32768 : 0;
    for (int32_t p = 1; p <= 2; ++p) {
        for (uint32_t j = 0; j < ch; ++j) {
            const uint8_t* srow =
                src->planes[p].data + int64_t(cy0 + int32_t((hy + j * sy) >> 16)) * src->planes[p].stride;
            uint8_t* drow = dst->planes[p].data + int64_t(j) * dst->planes[p].stride;
            // The luma step serves for chroma too: where an axis is subsampled, source and target
            // are both halved, so their ratio is unchanged.
            for (uint32_t k = 0; k < cw; ++k) drow[k] = srow[cx0 + int32_t((hx + k * sx) >> 16)];
        }
    }
}

// Semi-planar chroma: byte pairs copied together, so the pair order is kept.
void sampleSemiPlanarChroma(const ImageDescriptor* src, int32_t dx, int32_t dy, int32_t regionX, int64_t sx,
                            int64_t sy, ImageDescriptor* dst) {
    const int64_t hx = (regionX & 1) ? 32768 : 0;
    for (uint32_t j = 0; j < dst->height / 2; ++j) {
        // dx is added as bytes without halving, since a two-byte pair spans two luma columns. An
        // even dx therefore puts srow on the first byte of a pair.
        const uint8_t* srow =
            src->planes[1].data + int64_t(dy / 2 + int32_t((j * sy) >> 16)) * src->planes[1].stride + dx;
        uint8_t* drow = dst->planes[1].data + int64_t(j) * dst->planes[1].stride;
        for (uint32_t k = 0; k < dst->width / 2; ++k) {
            // The offset is in bytes, hence the factor of 2, and clearing the low bit moves it
            // back to the start of a pair. With a step of 1.5 and no half-step start, k = 1 gives
            // 3, which becomes 2; reading from 3 would swap the two chroma values.
            const int32_t off = k == 0 ? 0 : (int32_t((hx + 2 * int64_t(k) * sx) >> 16) & ~1);
            drow[2 * k] = srow[off];
            drow[2 * k + 1] = srow[off + 1];
        }
    }
}

}  // namespace

// Gives the bytes per pixel of plane 0, and 0 for an unknown code. For each code that
// allocationGeometry accepts, the result equals its stride0Mul, so change the two together. A
// non-zero result does not mean the code can be allocated: 0x10000002 gives 4 here, yet allocImage
// refuses it.
int32_t formatBytesPerPixel(uint32_t code) {
    switch (code) {
        case 0x10100001:
        case 0x10100002:
        case 0x10200001:
        case 0x10200002:
        case 0x20100001:
        case 0x20200001:
        case 0x20300001:
        case 0x20D00001:
        case 0x30000001:
        case 0x30100001:
        case 0x30100002:
        case 0x30200001:
        case 0x30D00001:
        case 0x40000001:
        case 0x50200001:
        case 0x50300001:
            return 1;
        case 0x11100001:
        case 0x11200001:
        case 0x20000001:
        case 0x20000002:
        case 0x20000003:
        case 0x20000004:
        case 0x21100001:
        case 0x21200001:
        case 0x31100001:
        case 0x31200001:
        case 0x41000001:
        case 0x51200001:
            return 2;
        case 0x10000001:
        case 0x50000001:
        case 0x50000009:
            return 3;
        case 0x10000002:
        case 0x10000003:
        case 0x10300001:
        case 0x21000001:
        case 0x50000002:
        case 0x50000003:
        case 0x50000004:
        case 0x5000000A:
        case 0x5000000B:
        case 0x5000000C:
            return 4;
        case 0x11000001:
        case 0x51000001:
        case 0x51000009:
            return 6;
        case 0x51000004:
            return 8;
        default:
            return 0;
    }
}

// Pixel memory is not cleared here. After kKitBadArgument the descriptor is untouched; after
// kKitNoMemory it is all zero and owns nothing. For 0x30200001 at 640 x 480 it allocates 307200
// bytes and then two planes of 320 x 240, 76800 bytes each.
int32_t RetouchAllocator::allocImage(RetouchAllocator* allocator, ImageDescriptor* image, int32_t width,
                                     int32_t height, uint32_t code) {
    PlaneGeometry g;
    if (!image || width <= 0 || height <= 0 || code == 0 || !allocationGeometry(code, &g))
        return kKitBadArgument;
    std::memset(image, 0, sizeof *image);
    const int64_t stride0 = int64_t(width) * g.stride0Mul;
    uint8_t* plane0 = allocPlane(allocator, stride0, height);
    if (!plane0) return kKitNoMemory;
    image->planes[0] = {static_cast<int32_t>(stride0), 0, plane0};
    for (int32_t p = 1; p < g.planes; ++p) {
        int64_t stride = 0, rows = 0;
        chromaGeometry(g.chromaKind, width, height, &stride, &rows);
        uint8_t* plane = allocPlane(allocator, stride, rows);
        if (!plane) {
            // Planes 0 to p - 1 already exist at this point and would leak, since the descriptor
            // is about to be cleared and the caller gets nothing to free.
            for (int32_t q = 0; q < p; ++q) kitFree(allocator, image->planes[q].data);
            std::memset(image, 0, sizeof *image);
            return kKitNoMemory;
        }
        image->planes[p] = {static_cast<int32_t>(stride), 0, plane};
    }
    image->format = code;
    image->width = static_cast<uint32_t>(width);
    image->height = static_cast<uint32_t>(height);
    return kKitOk;
}

// The number of planes to free is worked out from the format, so that field must still be intact
// when this is called. Clearing the descriptor afterwards leaves no pointer to freed memory in it.
void RetouchAllocator::freeImage(RetouchAllocator* allocator, ImageDescriptor* image) {
    if (!image) return;
    const int32_t planes = formatPlaneCount(image->format);
    for (int32_t p = 0; p < planes && p < 4; ++p) kitFree(allocator, image->planes[p].data);
    std::memset(image, 0, sizeof *image);
}

int32_t RetouchAllocator::allocGreyImage(RetouchAllocator* allocator, ImageDescriptor* image, uint32_t width,
                                         uint32_t height) {
    if (!image || width == 0 || height == 0) return kKitBadArgument;
    std::memset(image, 0, sizeof *image);
    // Checked before allocPlane so that its 64-bit product of stride and rows cannot overflow for
    // any uint32 height.
    if (width > uint32_t(INT32_MAX)) return kKitNoMemory;
    uint8_t* plane = allocPlane(allocator, width, height);
    if (!plane) return kKitNoMemory;
    image->planes[0] = {static_cast<int32_t>(width), 0, plane};
    image->width = width;
    image->height = height;
    image->format = kFmtGrey;
    return kKitOk;
}

// Gives the caller an image of its own whose longer side is about limit: shrunk when the source is
// larger, a same-size copy otherwise. A failure from allocation is passed on.
int32_t RetouchAllocator::workingCopy(RetouchAllocator* allocator, const ImageDescriptor* image,
                                      uint32_t limit, ImageDescriptor* out) {
    if (!imageHasPlanes(image) || limit == 0 || !out) return kKitBadArgument;
    const uint32_t w = image->width, h = image->height;
    if ((w > h ? w : h) > limit) {
        uint32_t nw, nh;
        if (h < w) {
            nw = limit;
            // The product is formed in 64 bits and rounds down: 4000 x 3000 with a limit of 1024
            // gives 1024 x 768. A very thin image can come out as 0, for example 5000 x 1 at a
            // limit of 1000, and allocImage then answers kKitBadArgument.
            nh = uint32_t(uint64_t(h) * limit / w);
        } else {
            nh = limit;
            nw = uint32_t(uint64_t(w) * limit / h);
        }
        const uint32_t family = formatFamily(image->format);
        // Subsampled chroma needs even sides, so the result may exceed limit by one: 4032 x 3024
        // with a limit of 1001 gives 1001 x 750 and ends as 1002 x 750.
        if ((family == 2 || family == 3) && (nw & 1)) ++nw;
        if (family == 3 && (nh & 1)) ++nh;
        return RetouchAllocator::downscaleImage(allocator, image, int32_t(nw), int32_t(nh), out);
    }
    return plainCopy(allocator, image, out);
}

int32_t RetouchAllocator::downscaleImage(RetouchAllocator* allocator, const ImageDescriptor* image,
                                         int32_t width, int32_t height, ImageDescriptor* out) {
    if (!imageHasPlanes(image) || !out) return kKitBadArgument;
    // A copy only where neither side shrinks: the caller sizes what it fills from the picture by
    // the size it asked for (an odd height evened for 4:2:0 shrinks by a row).
    if (width >= int32_t(image->width) && height >= int32_t(image->height)) return plainCopy(allocator, image, out);
    const int32_t status = RetouchAllocator::allocImage(allocator, out, width, height, image->format);
    if (status != kKitOk) return status;
    // The axes are stepped independently. If only the height shrinks, sx is exactly 65536 and
    // one-byte planes are copied row by row.
    const int64_t sx = step16(image->width, width);
    const int64_t sy = step16(image->height, height);
    switch (image->format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420:
            samplePlane0(image, 0, 0, sx, sy, 1, out);
            samplePlanarChroma(image, 0, 0, 0, 0, sx, sy, out);
            break;
        case kFmtSemiPlanar420:
        case kFmtSemiPlanar420CrFirst:
            samplePlane0(image, 0, 0, sx, sy, 1, out);
            sampleSemiPlanarChroma(image, 0, 0, 0, sx, sy, out);
            break;
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY:
            samplePacked422(image, 0, 0, sx, sy, out);
            break;
        case kFmtGrey:
            samplePlane0(image, 0, 0, sx, sy, 1, out);
            break;
        case kFmtRgb24:
            samplePlane0(image, 0, 0, sx, sy, 3, out);
            break;
        case kFmtRgb32:
            samplePlane0(image, 0, 0, sx, sy, 4, out);
            // The copy comes out with its first and third bytes exchanged.
            for (uint32_t j = 0; j < out->height; ++j) {
                uint8_t* row = out->planes[0].data + int64_t(j) * out->planes[0].stride;
                for (uint32_t i = 0; i < out->width; ++i) {
                    const uint8_t t = row[4 * i];
                    row[4 * i] = row[4 * i + 2];
                    row[4 * i + 2] = t;
                }
            }
            break;
        default:
            break;  // allocated but not filled
    }
    return kKitOk;
}

// Scales a region given in whole-picture coordinates into a target the caller has already
// allocated. The window holds only part of that picture, and the region must lie within it because
// nothing is clipped here. An unsupported format leaves the target untouched.
int32_t resampleRegion(const ImageWindow* window, const KitRect* region, ImageDescriptor* target) {
    if (!window || !region || !target) return kKitBadArgument;
    const ImageDescriptor* src = &window->image;
    // Turns picture coordinates into window coordinates: with originX 100, a region starting at
    // 140 begins at column 40 of the window's image.
    const int32_t dx = region->x - window->originX;
    const int32_t dy = region->y - window->originY;
    const int64_t sx = step16(region->width, target->width);
    const int64_t sy = step16(region->height, target->height);
    switch (src->format) {
        case kFmtYCbCr24:
            samplePlane0(src, dx, dy, sx, sy, 3, target);
            return kKitOk;
        case kFmtGrey:
            samplePlane0(src, dx, dy, sx, sy, 1, target);
            return kKitOk;
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420:
            samplePlane0(src, dx, dy, sx, sy, 1, target);
            // Both positions are needed: dx and dy locate the samples in the window, while
            // region->x and region->y decide the half-step start.
            samplePlanarChroma(src, dx, dy, region->x, region->y, sx, sy, target);
            return kKitOk;
        case kFmtSemiPlanar420:
        case kFmtSemiPlanar420CrFirst:
            samplePlane0(src, dx, dy, sx, sy, 1, target);
            sampleSemiPlanarChroma(src, dx, dy, region->x, sx, sy, target);
            return kKitOk;
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY:
        case kFmtPacked422Alt:
            samplePacked422(src, dx, dy, sx, sy, target);
            return kKitOk;
        default:
            return kKitUnsupported;
    }
}

// Writes one channel of the region, 0 for luma and 1 or 2 for chroma, into the caller's grey
// image. The result is 0 on every path, so it does not tell whether anything was written; bad
// arguments and unlisted formats leave the grey image as it was.
int32_t sampleChannel(const ImageDescriptor* image, uint8_t channel, const KitRect* region,
                      ImageDescriptor* grey) {
    if (!image || !grey || !grey->planes[0].data || grey->width == 0 || grey->height == 0 || channel > 2)
        return 0;
    const KitRect whole = {0, 0, int32_t(image->width), int32_t(image->height)};
    const KitRect r = region ? *region : whole;
    const int32_t gw = int32_t(grey->width), gh = int32_t(grey->height);
    // Steps are whole pixels: 1000 columns into 300 gives 3, so the last sample is at column 897
    // and the remainder is not read. A grey image larger than the region gets a step of 0 and
    // repeats the first sample.
    const int32_t stepX = r.width / gw, stepY = r.height / gh;
    uint8_t* out = grey->planes[0].data;
    const uint32_t f = image->format;
    const bool chromaPlane = channel != 0;
    // The sample of target pixel (i, j).
    auto at = [&](int32_t i, int32_t j) -> const uint8_t* {
        const int32_t row = r.y + j * stepY;
        const int32_t col = r.x + i * stepX;
        const uint8_t* p = nullptr;
        switch (f) {
            case kFmtPlanar444:
                p = image->planes[channel].data + int64_t(row) * image->planes[channel].stride + col;
                break;
            case kFmtPlanar422:
            case kFmtPlanar420:
                if (!chromaPlane) {
                    p = image->planes[0].data + int64_t(row) * image->planes[0].stride + col;
                } else {
                    const int32_t crow = f == kFmtPlanar420 ? r.y / 2 + j * (stepY / 2) : row;
                    p = image->planes[channel].data + int64_t(crow) * image->planes[channel].stride +
                        r.x / 2 + i * (stepX / 2);
                }
                break;
            case kFmtSemiPlanar420:
            case kFmtSemiPlanar420CrFirst:
                if (!chromaPlane) {
                    p = image->planes[0].data + int64_t(row) * image->planes[0].stride + col;
                } else {
                    const int32_t crow = r.y / 2 + j * (stepY / 2);
                    // Names the channel stored first in each pair; the other one sits a byte
                    // later.
                    const int32_t first = f == kFmtSemiPlanar420 ? 1 : 2;
                    p = image->planes[1].data + int64_t(crow) * image->planes[1].stride + (col & ~1) +
                        (channel == first ? 0 : 1);
                }
                break;
            case kFmtPacked422YCbYCr:
            case kFmtPacked422CbYCrY: {
                const uint8_t* base = image->planes[0].data + int64_t(row) * image->planes[0].stride;
                const bool cbFirst = f == kFmtPacked422CbYCrY;
                if (!chromaPlane) {
                    p = base + 2 * int64_t(col) + (cbFirst ? 1 : 0);
                } else {
                    // Both pixels of a pair share its chroma: column 5 goes back to column 4, byte
                    // 8, so in YCbYCr order Cb is at byte 9 and Cr at byte 11.
                    const int64_t pair = 2 * int64_t(col & ~1);
                    const int32_t cb = cbFirst ? 0 : 1;
                    p = base + pair + (channel == 1 ? cb : cb + 2);
                }
                break;
            }
            default:
                return 0;
        }
        return p;
    };
    // Along a row the sample moves by a fixed number of bytes, except for the chroma of the
    // pair layouts at an odd step (col & ~1): those keep the per-pixel rule.
    const bool pairChroma = chromaPlane && (f == kFmtSemiPlanar420 || f == kFmtSemiPlanar420CrFirst ||
                                            f == kFmtPacked422YCbYCr || f == kFmtPacked422CbYCrY);
    // With an odd step the rounding to pairs makes the spacing uneven: columns 0, 3, 6, 9 become
    // 0, 2, 6, 8. With an even step it stays constant even from an odd start: 1, 3, 5 become 0, 2,
    // 4.
    const bool affine = !pairChroma || (stepX & 1) == 0;
    for (int32_t j = 0; j < gh; ++j) {
        const uint8_t* p0 = at(0, j);
        if (!p0) return 0;
        // Output rows are spaced by the width, not by the grey image's stride, so the two must be
        // equal, as they are after allocGreyImage.
        uint8_t* o = out + int64_t(j) * gw;
        // A single-column target also goes this way, because the spacing below is measured from a
        // second sample that it does not have.
        if (!affine || gw == 1) {
            for (int32_t i = 0; i < gw; ++i) o[i] = *at(i, j);
            continue;
        }
        // The first two samples give the byte spacing for the whole row, which saves the format
        // switch for each pixel. A spacing of 1 means the samples are contiguous and can be copied
        // in one go.
        const int64_t d = at(1, j) - p0;
        if (d == 1) {
            std::memcpy(o, p0, size_t(gw));
        } else {
            for (int32_t i = 0; i < gw; ++i) o[i] = p0[int64_t(i) * d];
        }
    }
    return 0;
}

}  // namespace vmrk
