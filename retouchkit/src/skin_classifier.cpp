// Skin by colour: the classifier, colour statistics of a skin area, the mouth box and the
// per-face refinement of the skin mask. Everything works on the pass's reduced image.
#include "retouchkit/skin_classifier.h"

#include <cstring>

#include "retouchkit/filters.h"
#include "retouchkit/fixed_maths.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/regions.h"

namespace vmrk {

// Percentages in steps of five degrees: cosines at 0..72, seven unused zeros, then sines at
// 80..152. Index 12 is 60 degrees, with cosine 50 there and sine 87 at 92. Code that indexes it
// must keep k within 0..72, or a cosine lookup runs into the sines.
const int32_t cosSinPercentTable[153] = {
100, 100, 98, 97, 94, 91, 87, 82, 77, 71, 64, 57, 50, 42, 34, 26, 17, 9, 0, -9, -17, -26, -34, -42, -50, -57, -64, -71, -77, -82, -87, -91, -94, -97, -98, -100, -100, -100, -98, -97, -94, -91, -87, -82, -77, -71, -64, -57, -50, -42, -34, -26, -17, -9, 0, 9, 17, 26, 34, 42, 50, 57, 64, 71, 77, 82, 87, 91, 94, 97, 98, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 9, 17, 26, 34, 42, 50, 57, 64, 71, 77, 82, 87, 91, 94, 97, 98, 100, 100, 100, 98, 97, 94, 91, 87, 82, 77, 71, 64, 57, 50, 42, 34, 26, 17, 9, 0, -9, -17, -26, -34, -42, -50, -57, -64, -71, -77, -82, -87, -91, -94, -97, -98, -100, -100, -100, -98, -97, -94, -91, -87, -82, -77, -71, -64, -57, -50, -42, -34, -26, -17, -9, 0
};

// Clears the whole pass, image descriptors included, without freeing anything. Images it still
// owns must be released before this call, and the reduced image has to be set after it.
void initSkinPass(const RetouchCore* core, SkinPass* pass) {
    std::memset(pass, 0, sizeof *pass);
    pass->reducedWidth = int32_t(core->format.smallWidth);
    pass->reducedHeight = int32_t(core->format.smallHeight);
    pass->skinCoverageMode = 1;
    pass->skinSmoothQuality = 3;
    pass->skinSmoothMode = 1;
    pass->skinSmoothType = 1;
    // Level 21 and its two line offsets belong together; the offsets use the same formulas as
    // measureChromaSpread.
    pass->skinChromaLevel = 21;
    pass->skinLineOffsetA = 30972 * 21;
    pass->skinLineOffsetB = 46747 * 21 - 2213826;
}

namespace {

// Reads Y of a pixel and the chroma sample that covers it, for the layouts the classifier
// takes. Chroma columns are kept inside the plane's row, so images whose chroma rows are
// cut short at an odd width are read without passing the row.
// The kit's 4:2:0 images hold height / 2 chroma rows: luma rows past them (the last row of an
// odd height) keep to the last chroma row rather than reading past the plane.
inline int32_t clampChromaRow(const ImageDescriptor* img, int32_t row) {
    // With height 5 the last chroma row is 1, so luma row 4, which asks for row 2, gets row 1. An
    // image one row high has last = -1 and the row passes unchanged.
    const int32_t last = int32_t(img->height >> 1) - 1;
    return row > last && last >= 0 ? last : row;
}

// Borrows the image through a pointer, so the descriptor must outlive the reader. read() does not
// check x and y against the image size; callers keep them in range.
struct YuvReader {
    const ImageDescriptor* img;
    uint32_t format;
    bool oddHeight;

    const uint8_t* row(int p, int32_t y) const { return img->planes[p].data + int64_t(y) * img->planes[p].stride; }
    // For height 7, luma rows 0..6 map to chroma rows 0, 1, 1, 2, 2, 2, 2 when classifying, the
    // last ones held back by the clamp, and to 0, 0, 1, 1, 2, 2, 2 otherwise. Only buildSkinMask
    // asks for the first mapping.
    int32_t chromaRow(int32_t y, bool classify) const {
        // A 4:2:0 image of odd height shares its first chroma row with luma row 0 only.
        return clampChromaRow(img, (classify && oddHeight) ? (y + 1) >> 1 : y >> 1);
    }
    // False when the pixel's bytes do not lie within the row (an odd last pixel of a packed
    // image whose stride does not hold its whole pair).
    bool read(int32_t x, int32_t y, bool classify, int32_t* Y, int32_t* cb, int32_t* cr) const {
        switch (format) {
            case kFmtYCbCr24: {
                const uint8_t* p = row(0, y) + 3 * x;
                *Y = p[0], *cb = p[1], *cr = p[2];
                return true;
            }
            case kFmtPacked422YCbYCr:
            case kFmtPacked422CbYCrY:
            case kFmtPacked422Alt: {
                // Four bytes hold two pixels, so pixels 4 and 5 both start at byte 8; the low bit
                // of x then picks the luma byte within the group.
                const int64_t at = int64_t(x >> 1) * 4;
                if (at + 4 > img->planes[0].stride) return false;
                const uint8_t* p = row(0, y) + at;
                if (format == kFmtPacked422YCbYCr) *Y = p[(x & 1) ? 2 : 0], *cb = p[1], *cr = p[3];
                else if (format == kFmtPacked422CbYCrY) *Y = p[(x & 1) ? 3 : 1], *cb = p[0], *cr = p[2];
                else *Y = p[(x & 1) ? 2 : 0], *cb = p[3], *cr = p[1];
                return true;
            }
            case kFmtPlanar444:
                *Y = row(0, y)[x], *cb = row(1, y)[x], *cr = row(2, y)[x];
                return true;
            case kFmtPlanar422: {
                int32_t cx = x >> 1;
                // The column limit comes from plane 1 and is used for plane 2 as well, so the
                // third plane's rows must be at least as long.
                if (cx >= img->planes[1].stride) cx = img->planes[1].stride - 1;
                *Y = row(0, y)[x], *cb = row(1, y)[cx], *cr = row(2, y)[cx];
                return true;
            }
            case kFmtPlanar420: {
                int32_t cx = x >> 1;
                if (cx >= img->planes[1].stride) cx = img->planes[1].stride - 1;
                const int32_t cy = chromaRow(y, classify);
                *Y = row(0, y)[x], *cb = row(1, cy)[cx], *cr = row(2, cy)[cx];
                return true;
            }
            case kFmtSemiPlanar420: {
                // Chroma pairs start on even bytes. When the pair for x would pass the row's end,
                // the last whole pair is taken: with a stride of 7, x = 6 falls back to byte 4.
                int32_t cx = x & ~1;
                if (cx + 2 > img->planes[1].stride) cx = (img->planes[1].stride - 2) & ~1;
                const int32_t cy = chromaRow(y, classify);
                const uint8_t* p = row(1, cy) + cx;
                *Y = row(0, y)[x], *cb = p[0], *cr = p[1];
                return true;
            }
            default:
                return false;
        }
    }
};

// Lists the same layouts that YuvReader::read has cases for; a layout added to one needs adding to
// the other, or its pixels are skipped as unreadable.
bool classifierFormat(uint32_t f) {
    switch (f) {
        case kFmtYCbCr24:
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY:
        case kFmtPacked422Alt:
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420:
        case kFmtSemiPlanar420:
            return true;
        default:
            return false;
    }
}

// Checks that each plane the format needs has data and a positive stride. It does not check that a
// stride is long enough for the width.
bool hasPlanesFor(const ImageDescriptor* img) {
    if (img->width == 0 || img->height == 0 || img->format == 0) return false;
    const int32_t n = formatPlaneCount(img->format);
    for (int32_t p = 0; p < n; ++p) {
        if (!img->planes[p].data || img->planes[p].stride <= 0) return false;
    }
    return true;
}

YuvReader readerOf(const ImageDescriptor* img) {
    return YuvReader{img, img->format, (img->height & 1) != 0};
}

}  // namespace

// Takes the root mean square distance of the chroma from neutral 128. With a record it samples
// that face's reduced rectangle and writes only record->chromaSpread; without one it samples the
// whole image at every 16th pixel and row and sets the skin level and line offsets of the pass.
int32_t measureChromaSpread(const RetouchCore* core, SkinPass* pass, FaceWorkRecord* record) {
    const ImageDescriptor* img = &pass->reducedImage;
    if (!classifierFormat(core->format.applyImage.format) || !classifierFormat(img->format) || !hasPlanesFor(img))
        return kKitBadArgument;
    const YuvReader rd = readerOf(img);
    int32_t x0 = 0, y0 = 0, w = int32_t(img->width), h = int32_t(img->height), step = 16;
    if (record) {
        const KitRect& r = record->smallRect;
        // Under two rows the even height below would be 0 and leave nothing to sample, so the
        // default 15 is stored straight away.
        if (r.height < 2) {
            record->chromaSpread = 15;
            return kKitOk;
        }
        x0 = r.x & ~1;
        y0 = r.y & ~1;
        w = r.width & ~1;
        h = r.height & ~1;
        step = 2;
        // Keep the samples on the image, whatever rectangle the record carries.
        if (x0 < 0) w += x0, x0 = 0;
        // A negative start is cut off the size before it becomes 0, so the far edge stays where it
        // was. The size may end up zero or negative; the loops then do not run and the default 15
        // is used.
        if (y0 < 0) h += y0, y0 = 0;
        if (x0 + w > int32_t(img->width)) w = int32_t(img->width) - x0;
        if (y0 + h > int32_t(img->height)) h = int32_t(img->height) - y0;
    }
    uint32_t sum = 0, count = 0;
    for (int32_t dy = 0; dy < h; dy += step) {
        for (int32_t dx = 0; dx < w; dx += step) {
            int32_t Y, cb, cr;
            if (!rd.read(x0 + dx, y0 + dy, false, &Y, &cb, &cr)) continue;
            sum += uint32_t((cb - 128) * (cb - 128) + (cr - 128) * (cr - 128));
            ++count;
        }
    }
    if (record) {
        // The raw spread is stored. refineSkinMask applies the 0.53 factor and the cap of 25
        // itself, so scaling it here as well would do it twice.
        record->chromaSpread = count ? int32_t(tableIntegerSqrt(sum / count)) : 15;
        return kKitOk;
    }
    uint32_t t = 21;
    if (count) {
        // Maps the spread to 0.53 times itself plus 3.45, rounded down: 30 gives 1935 / 100 = 19,
        // and 41 gives 25, the cap.
        t = (tableIntegerSqrt(sum / count) * 53u + 345u) / 100u;
        if (t > 25) t = 25;
    }
    // The level and both offsets must change together, since buildSkinMask tests colours with the
    // offsets while refineSkinMask reads the level.
    pass->skinChromaLevel = int32_t(t);
    pass->skinLineOffsetA = 30972 * int32_t(t);
    pass->skinLineOffsetB = 46747 * int32_t(t) - 2213826;
    return kKitOk;
}

// Allocates the mask, measures the pass-wide skin line and marks pixels on the skin side with 254.
// If the measurement fails, the mask stays allocated and zeroed, and refineSkinMask still uses it
// in that case.
int32_t buildSkinMask(const RetouchCore* core, SkinPass* pass) {
    RetouchAllocator* allocator = core->allocator;
    int32_t s = RetouchAllocator::allocGreyImage(allocator, &pass->skinMask, uint32_t(pass->reducedWidth),
                                                 uint32_t(pass->reducedHeight));
    if (s != kKitOk) return s;
    ImageDescriptor& mask = pass->skinMask;
    std::memset(mask.planes[0].data, 0, size_t(mask.width) * mask.height);
    s = measureChromaSpread(core, pass, nullptr);
    if (s != kKitOk) return s;
    const ImageDescriptor* img = &pass->reducedImage;
    const YuvReader rd = readerOf(img);
    const int32_t A = pass->skinLineOffsetA, B = pass->skinLineOffsetB;
    // The mask size comes from the pass and the image has its own, so the loops cover only what
    // both have.
    const int32_t w = int32_t(img->width < mask.width ? img->width : mask.width);
    const int32_t h = int32_t(img->height < mask.height ? img->height : mask.height);
    const bool pixelwise = img->format == kFmtYCbCr24;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = mask.planes[0].data + int64_t(y) * mask.planes[0].stride;
        // Except in the 24-bit layout, one test decides two pixels, using the luma of the even
        // one. This holds for 4:4:4 too, though each of its pixels has its own chroma.
        for (int32_t x = 0; x < w; x += pixelwise ? 1 : 2) {
            int32_t Y, cb, cr;
            // Pixels that cannot be read keep the 0 from the clearing above.
            if (!rd.read(x, y, true, &Y, &cb, &cr)) continue;
            const uint8_t v = skinColourTest(Y, cb, cr, A, B) ? 254 : 0;
            out[x] = v;
            if (!pixelwise && x + 1 < w) out[x + 1] = v;
        }
    }
    return kKitOk;
}

// ---------------------------------------------------------------------------------------------
// Colour statistics
// ---------------------------------------------------------------------------------------------
namespace {

// Semi-planar 4:2:0 is left out because the statistics take it in two by two blocks, not in pairs.
bool pairLayout(uint32_t f) {
    switch (f) {
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY:
        case kFmtPacked422Alt:
        case kFmtYCbCr24:
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420:
            return true;
        default:
            return false;
    }
}

// Luma of the two pixels of a pair and their shared chroma (the statistics' pair layout:
// 4:4:4 takes the first pixel's chroma, 4:2:0 chroma row y / 2).
inline void readPair(const ImageDescriptor* img, int32_t x, int32_t y, int32_t* y0, int32_t* y1, int32_t* u,
                     int32_t* v) {
    // Pixel x + 1 is read whether or not the caller uses it, so it must lie within the row. For
    // the packed layouts x has to be even, since 2 * x is taken as the start of a four-byte group.
    const uint8_t* r0 = img->planes[0].data + int64_t(y) * img->planes[0].stride;
    switch (img->format) {
        case kFmtPacked422YCbYCr: {
            const uint8_t* p = r0 + 2 * x;
            *y0 = p[0], *y1 = p[2], *u = p[1], *v = p[3];
            return;
        }
        case kFmtPacked422CbYCrY: {
            const uint8_t* p = r0 + 2 * x;
            *y0 = p[1], *y1 = p[3], *u = p[0], *v = p[2];
            return;
        }
        case kFmtPacked422Alt: {
            const uint8_t* p = r0 + 2 * x;
            *y0 = p[0], *y1 = p[2], *u = p[3], *v = p[1];
            return;
        }
        case kFmtYCbCr24: {
            const uint8_t* p = r0 + 3 * x;
            *y0 = p[0], *y1 = p[3], *u = p[1], *v = p[2];
            return;
        }
        case kFmtPlanar444:
            *y0 = r0[x], *y1 = r0[x + 1];
            *u = img->planes[1].data[int64_t(y) * img->planes[1].stride + x];
            *v = img->planes[2].data[int64_t(y) * img->planes[2].stride + x];
            return;
        case kFmtPlanar422:
            *y0 = r0[x], *y1 = r0[x + 1];
            *u = img->planes[1].data[int64_t(y) * img->planes[1].stride + (x >> 1)];
            *v = img->planes[2].data[int64_t(y) * img->planes[2].stride + (x >> 1)];
            return;
        case kFmtSemiPlanar420: {
            const int32_t cy = clampChromaRow(img, y >> 1);
            const uint8_t* c = img->planes[1].data + int64_t(cy) * img->planes[1].stride + (x & ~1);
            *y0 = r0[x], *y1 = r0[x + 1], *u = c[0], *v = c[1];
            return;
        }
        case kFmtPlanar420:
        default: {
            const int32_t cy = clampChromaRow(img, y >> 1);
            *y0 = r0[x], *y1 = r0[x + 1];
            *u = img->planes[1].data[int64_t(cy) * img->planes[1].stride + (x >> 1)];
            *v = img->planes[2].data[int64_t(cy) * img->planes[2].stride + (x >> 1)];
            return;
        }
    }
}

// The sums are made in 64 bits, so a huge x plus width cannot wrap round and pass as inside.
bool rectInside(const ImageDescriptor* img, const KitRect* r) {
    return r->width > 0 && r->height > 0 && r->x >= 0 && r->y >= 0 &&
           int64_t(r->x) + r->width <= int64_t(img->width) && int64_t(r->y) + r->height <= int64_t(img->height);
}

// Calls fn(yValue, u, v) for every luma sample of the rectangle with the chroma it shares.
template <typename Fn>
void forEachSample(const ImageDescriptor* img, const KitRect* r, Fn fn) {
    // Semi-planar images are walked block by block: two pixels of the upper row, then the two
    // below them. Samples sharing a chroma value thus arrive together, four at a time here and two
    // at a time in the loop after it. regionColourCovariance counts on that order to find where
    // each new chroma value starts, which holds only for rectangles with even sides.
    if (img->format == kFmtSemiPlanar420) {
        for (int32_t y = r->y; y + 1 < r->y + r->height + 1 && y < r->y + r->height; y += 2) {
            const uint8_t* l0 = img->planes[0].data + int64_t(y) * img->planes[0].stride;
            // Null on the last row of an odd height, where the block has no lower half.
            const uint8_t* l1 = y + 1 < r->y + r->height ? l0 + img->planes[0].stride : nullptr;
            const uint8_t* c = img->planes[1].data + int64_t(clampChromaRow(img, y >> 1)) * img->planes[1].stride;
            for (int32_t x = r->x; x < r->x + r->width; x += 2) {
                const int32_t u = c[x & ~1], v = c[(x & ~1) + 1];
                fn(l0[x], u, v);
                if (x + 1 < r->x + r->width) fn(l0[x + 1], u, v);
                if (l1) {
                    fn(l1[x], u, v);
                    if (x + 1 < r->x + r->width) fn(l1[x + 1], u, v);
                }
            }
        }
        return;
    }
    for (int32_t y = r->y; y < r->y + r->height; ++y) {
        for (int32_t x = r->x; x + 1 < r->x + r->width + 1 && x < r->x + r->width; x += 2) {
            int32_t y0, y1, u, v;
            readPair(img, x, y, &y0, &y1, &u, &v);
            fn(y0, u, v);
            if (x + 1 < r->x + r->width) fn(y1, u, v);
        }
    }
}

}  // namespace

// Goes over the rectangle twice, first for the mean colour and then for the spread about it. Means
// and covariances both carry 7 fractional bits, and the 3 by 3 result is symmetric in the order Y,
// U, V.
int32_t regionColourCovariance(const SkinPass* pass, const KitRect* rect, int32_t* cov, int32_t* mean) {
    const ImageDescriptor* img = &pass->reducedImage;
    const bool block = img->format == kFmtSemiPlanar420;
    if (!block && !pairLayout(img->format)) return kKitUnsupported;
    // An empty rectangle would divide by zero; one off the image would read outside it.
    if (!rectInside(img, rect)) return kKitBadArgument;
    const int64_t N = int64_t(rect->width) * rect->height;
    // Number of chroma samples: one per four luma samples in blocks, one per two in pairs.
    const int64_t M = block ? N / 4 : N / 2;
    int64_t sy = 0, su = 0, sv = 0, nChroma = 0;
    // Chroma is counted once per pair or block: count the samples that open one.
    int64_t samples = 0;
    const int32_t perChroma = block ? 4 : 2;
    forEachSample(img, rect, [&](int32_t Y, int32_t U, int32_t V) {
        sy += Y;
        // Takes the chroma only from the sample that opens a pair or block, so the sums match the
        // divisor M.
        if (samples++ % perChroma == 0) su += U, sv += V, ++nChroma;
    });
    (void)nChroma;
    // Scaled by 128: an average luma of 100 is stored as 12800.
    mean[0] = int32_t((sy << 7) / N);
    mean[1] = M ? int32_t((su << 7) / M) : 0;
    mean[2] = M ? int32_t((sv << 7) / M) : 0;
    int64_t acc[9];
    // The sums start from what the caller left in cov, so it must be zeroed beforehand; an earlier
    // result would leak into this one.
    for (int i = 0; i < 9; ++i) acc[i] = cov[i];
    samples = 0;
    forEachSample(img, rect, [&](int32_t Y, int32_t U, int32_t V) {
        const int64_t dY = int64_t(Y) * 128 - mean[0], dU = int64_t(U) * 128 - mean[1],
                      dV = int64_t(V) * 128 - mean[2];
        // Luma terms are added for each sample, including its products with the shared chroma. Two
        // values of 7 fractional bits multiply to 14, and the shift returns them to 7.
        acc[0] += (dY * dY) >> 7;
        acc[1] += (dY * dU) >> 7;
        acc[2] += (dY * dV) >> 7;
        if (samples++ % perChroma == 0) {
            // Chroma terms are added once per pair or block but divided by N below, so they need
            // weight: 2 for a pair here, and 4 for a block after the loop.
            const int64_t k = block ? 1 : 2;
            acc[4] += (k * (dU * dU)) >> 7;
            acc[5] += (k * (dU * dV)) >> 7;
            acc[8] += (k * (dV * dV)) >> 7;
        }
    });
    if (block) acc[4] *= 4, acc[5] *= 4, acc[8] *= 4;
    cov[0] = int32_t(acc[0] / N);
    cov[1] = int32_t(acc[1] / N);
    cov[2] = int32_t(acc[2] / N);
    cov[4] = int32_t(acc[4] / N);
    cov[5] = int32_t(acc[5] / N);
    cov[8] = int32_t(acc[8] / N);
    cov[3] = cov[1];
    cov[6] = cov[2];
    cov[7] = cov[5];
    return kKitOk;
}

namespace {

// Finds how far from the mean, along one axis, most of the rectangle's pixels lie. It projects the
// samples, takes absolute values, sorts them into 101 bins between the smallest and largest, and
// stops at the bin where the wanted share is reached.
int32_t axisExtent(RetouchAllocator* allocator, const SkinPass* pass, const KitRect* rect, int32_t* extent,
                   const int32_t* axes, const int32_t* mean, int32_t axis) {
    const ImageDescriptor* img = &pass->reducedImage;
    if (!rectInside(img, rect) || axis < 0 || axis > 2) return kKitBadArgument;
    const uint32_t N = uint32_t(rect->width) * uint32_t(rect->height);
    auto* values = static_cast<int32_t*>(kitAlloc(allocator, N * 4u));
    if (!values) return kKitNoMemory;
    // An axis is a column of the matrix, so its Y, U and V weights are three entries apart.
    const int32_t wY = axes[axis], wU = axes[3 + axis], wV = axes[6 + axis];
    int32_t lo = 2147483647, hi = -2147483647;
    uint32_t n = 0;
    forEachSample(img, rect, [&](int32_t Y, int32_t U, int32_t V) {
        int32_t p = ((Y * 128 - mean[0]) * wY >> 7) + ((U * 128 - mean[1]) * wU >> 7) +
                    ((V * 128 - mean[2]) * wV >> 7);
        if (p < 0) p = -p;
        values[n++] = p;
        if (p < lo) lo = p;
        if (p > hi) hi = p;
    });
    // Equal projections leave a range of 0, which the binning below would divide by.
    if (lo == hi) {
        kitFree(allocator, values);
        *extent = 0;
        return kKitOk;
    }
    const int64_t range = int64_t(hi) - lo;
    uint32_t bins[101] = {};
    for (uint32_t i = 0; i < n; ++i) {
        // Scales to hundredths of the range with 7 extra bits, then rounds: lo falls in bin 0, the
        // middle in bin 50 and hi, at 12800, in bin 100. That is why there are 101 bins and not
        // 100.
        const int64_t b = ((int64_t(values[i]) - lo) * 12800) / range;
        bins[((b >> 6) + 1) >> 1]++;
    }
    kitFree(allocator, values);
    const int32_t mode = pass->skinCoverageMode;
    // Shares out of 1024: about 97.5 percent for mode 0, 90 percent for mode 2 and 92.5 percent
    // otherwise. A lower share gives a tighter limit, so mode 2 accepts fewer colours as skin.
    const uint32_t q = mode == 0 ? 998u : mode == 2 ? 922u : 947u;
    // Rounded down: 400 samples at 947 need 369 of them.
    const uint32_t count = uint32_t((uint64_t(n) * q) >> 10);
    uint32_t running = 0;
    int32_t k = -1;
    for (int32_t b = 0; b <= 100; ++b) {
        running += bins[b];
        if (count == 0 ? running > 0 : running >= count) {
            k = b;
            break;
        }
    }
    // Bin k stands for the point k - 1 hundredths of the way from lo to hi: with lo 100, hi 1100
    // and k = 61 the extent is 700. Bin 0 gives lo itself.
    if (k < 0) *extent = int32_t(lo + range);
    else if (k == 0) *extent = lo;
    else *extent = int32_t(lo + range * (k - 1) / 100);
    return kKitOk;
}

}  // namespace

int32_t colourAxisExtent(RetouchAllocator* allocator, const SkinPass* pass, const KitRect* rect, int32_t* extent,
                         const int32_t* axes, const int32_t* mean, int32_t axis) {
    const uint32_t f = pass->reducedImage.format;
    // Semi-planar images are refused here, since pairLayout does not list them; callers pick the
    // other entry point by format.
    if (!pairLayout(f) || f == kFmtPacked422Alt || f == kFmtYCbCr24) return kKitUnsupported;
    return axisExtent(allocator, pass, rect, extent, axes, mean, axis);
}

int32_t colourAxisExtentSemiPlanar(RetouchAllocator* allocator, const SkinPass* pass, const KitRect* rect,
                                   int32_t* extent, const int32_t* axes, const int32_t* mean, int32_t axis) {
    // Does not check the layout. forEachSample chooses its walk from the image's own format, so
    // the caller must have made sure it is semi-planar.
    return axisExtent(allocator, pass, rect, extent, axes, mean, axis);
}

// ---------------------------------------------------------------------------------------------
// Mouth box
// ---------------------------------------------------------------------------------------------
void mouthBoxFromEyes(const int32_t* imageWidth, const int32_t* imageHeight, const KitRect* e1, const KitRect* e2,
                      int32_t angle, KitRect* box) {
    // Works from the centres of the two eye boxes. The mouth is placed at right angles to the line
    // between them, at about 1.1 times their distance, in a box 1.1 distances long and 0.6 across.
    // For level eyes 100 apart that is a box of 110 by 60, centred 111 below them.
    const int32_t cx1 = e1->x + (e1->width - 1) / 2, cy1 = e1->y + (e1->height - 1) / 2;
    const int32_t cx2 = e2->x + (e2->width - 1) / 2, cy2 = e2->y + (e2->height - 1) / 2;
    const int32_t dx = cx2 - cx1, dy = cy2 - cy1;
    const int64_t sq = int64_t(dx) * dx + int64_t(dy) * dy;
    const int32_t D = sq > 0 ? int32_t(bitwiseIntegerSqrt(uint64_t(sq))) : 0;
    const int32_t L = D * 11 / 10, S = D * 60 / 100;
    // Angles outside the table's range are folded into it so the index stays in the table.
    int32_t mod = (362 - angle) % 360;
    // Starting from 362 makes the division by 5 round to the nearest step: angle 2 gives index 0,
    // while angle 3 gives 359 / 5 = 71, which is 355 degrees.
    if (mod < 0) mod += 360;
    const int32_t k = mod / 5;
    int32_t c = cosSinPercentTable[k], s = cosSinPercentTable[80 + k];
    // Only the size of the upright box around the turned one is needed, so the signs do not
    // matter.
    if (c < 0) c = -c;
    if (s < 0) s = -s;
    // Multiplies by 1132 / 1024, about 1.105, with rounding: 100 becomes 111.
    auto R = [](int32_t v) { return (((v * 1132) >> 9) + 1) >> 1; };
    const int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    int32_t cx = 0, cy = 0;
    // The horizontal offset comes from the eyes' vertical distance and the other way round, which
    // is what turns it by a right angle. The absolute distances carry no direction, so the roll
    // angle picks the signs: down for rolls within a quarter turn, up beyond it, left for positive
    // angles and right for negative ones.
    if (angle >= 0 && angle <= 89) {
        cx = (cx1 + cx2 + 1) / 2 - R(ady);
        cy = (cy1 + cy2) / 2 + R(adx);
    } else if (angle >= 90 && angle <= 180) {
        cx = (cx1 + cx2 + 1) / 2 - R(ady);
        cy = (cy1 + cy2 + 1) / 2 - R(adx);
    } else if (angle >= -90 && angle <= -1) {
        cx = (cx1 + cx2) / 2 + R(ady);
        cy = (cy1 + cy2) / 2 + R(adx);
    } else if (angle >= -180 && angle <= -91) {
        cx = (cx1 + cx2) / 2 + R(ady);
        cy = (cy1 + cy2 + 1) / 2 - R(adx);
    }
    // Table values are percentages, so W and H are a hundred times the box size; dividing by 200
    // gives half a side.
    const int32_t W = L * c + S * s, H = L * s + S * c;
    int32_t x0 = cx - W / 200, y0 = cy - H / 200;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    // The far edge is counted from the clamped corner. A box pushed in at the left or top keeps
    // its full size there, and only the right and bottom edges trim it.
    int32_t x1 = x0 + W / 100 - 1, y1 = y0 + H / 100 - 1;
    if (x1 > *imageWidth - 1) x1 = *imageWidth - 1;
    if (y1 > *imageHeight - 1) y1 = *imageHeight - 1;
    box->x = x0;
    box->y = y0;
    // Rounding down to even may leave 0, and a box wholly beyond the image would come out negative
    // and is set to 0. refineSkinMask reads a width of 0 as no mouth.
    box->width = (x1 - x0 + 1) & ~1;
    box->height = (y1 - y0 + 1) & ~1;
    if (box->width < 0) box->width = 0;
    if (box->height < 0) box->height = 0;
}

// ---------------------------------------------------------------------------------------------
// Skin mask refinement
// ---------------------------------------------------------------------------------------------
namespace {

// The right and bottom edges are exclusive, so an empty box holds no point.
bool boxHolds(const KitRect& b, int32_t X, int32_t Y) {
    return X >= b.x && X < b.x + b.width && Y >= b.y && Y < b.y + b.height;
}

int32_t countValue(const ImageDescriptor& img, uint8_t value) {
    int32_t n = 0;
    for (uint32_t y = 0; y < img.height; ++y) {
        const uint8_t* r = img.planes[0].data + int64_t(y) * img.planes[0].stride;
        for (uint32_t x = 0; x < img.width; ++x) n += r[x] == value;
    }
    return n;
}

// Narrower than classifierFormat: the 24-bit layout and kFmtPacked422Alt can be classified but not
// refined.
bool refinementFormat(uint32_t f) {
    return f == kFmtPlanar444 || f == kFmtPacked422YCbYCr || f == kFmtPacked422CbYCrY || f == kFmtPlanar422 ||
           f == kFmtSemiPlanar420 || f == kFmtPlanar420;
}

// The face's sample box inside its reduced rectangle, turned by the roll angle.
KitRect sampleBoxOf(const KitRect& r, int32_t roll, int32_t coverageMode) {
    // The middle three fifths of each side: a width of 100 starts 20 in and spans 60.
    KitRect b{r.x + r.width / 5, r.y + r.height / 5, r.width - 2 * r.width / 5, r.height - 2 * r.height / 5};
    if (coverageMode != 2) {
        // Outside mode 2 the box is stretched to the chin side of the face, which the roll
        // decides: down at 0, up at 180, left at 90 and right at -90. Other angles keep the
        // central box.
        if (roll == 0) {
            b.height = 4 * r.height / 5;
        } else if (roll == 180) {
            b.y = r.y;
            b.height = 4 * r.height / 5;
        } else if (roll == 90) {
            b.x = r.x;
            b.width = 4 * r.width / 5;
        } else if (roll == -90) {
            b.width = 4 * r.width / 5;
        }
    }
    // Even positions and sizes keep the sample order regionColourCovariance depends on.
    b.x &= ~1;
    b.y &= ~1;
    b.width &= ~1;
    b.height &= ~1;
    return b;
}

}  // namespace

// Classifies the whole reduced image, keeps an eroded copy of that result, clears the mask and
// rebuilds it from a colour model per face. Gaps around each face are then filled from the copy.
// Mask values end as 254 for skin, 1 for weak candidates and 0 for the rest.
int32_t refineSkinMask(RetouchCore* core, SkinPass* pass) {
    RetouchAllocator* allocator = core->allocator;
    int32_t s = buildSkinMask(core, pass);
    if (s == kKitNoMemory) return kKitNoMemory;
    ImageDescriptor& mask = pass->skinMask;
    if (!mask.planes[0].data) return s;  // nothing to mark into
    const int32_t W = int32_t(mask.width), H = int32_t(mask.height);
    ImageDescriptor eroded{};
    bool haveEroded = false;
    FaceWorkRecord* records = core->stageRecords;
    const int32_t count = records ? core->stageRecordCount : 0;

    // Spreading the 0 cells over the 254 ones shrinks the classified skin by a cell, which removes
    // thin and single marks.
    if (s == kKitOk) {
        if (RetouchAllocator::allocGreyImage(allocator, &eroded, uint32_t(W), uint32_t(H)) != kKitOk)
            return kKitNoMemory;
        std::memset(eroded.planes[0].data, 0, size_t(W) * H);
        if (dilateMask3x3(allocator, mask.planes[0].data, uint32_t(W), uint32_t(H), eroded.planes[0].data, 0,
                          254) != kKitOk) {
            RetouchAllocator::freeImage(allocator, &eroded);
            return kKitNoMemory;
        }
        RegionLink list;
        initRegionList(&list);
        s = labelRegions(core, &eroded, &list, nullptr, 254);
        // Only the status matters afterwards. Unless it is kKitOk the eroded copy is dropped, and
        // with it the gap filling and the weak marks.
        if (s == kKitOk) s = filterRegionsByArea(&list, core->format.smallArea);
        freeRegionList(allocator, &list);

        // C is the skin left after erosion and F the total area of the faces, both in cells of the
        // reduced image.
        const uint32_t C = uint32_t(countValue(eroded, 254));
        uint32_t F = 0;
        for (int32_t i = 0; i < count; ++i) {
            const KitRect& r = records[i].smallRect;
            F += uint32_t(r.width) * uint32_t(r.height);
        }
        const uint32_t A = uint32_t(W) * uint32_t(H);
        const uint32_t lo = C < F ? C : F, hi = C < F ? F : C;
        // The limits scale with the image: 19200 cells give 125 for the smaller of the two areas
        // and 1250 for the larger. With both below, mode 0 widens the colour extents.
        if (lo < A * 500u / 76800u && hi < A * 5000u / 76800u) {
            pass->skinCoverageMode = 0;
        } else {
            // Five and a half times the face area, rounded: F = 1000 gives 5500. More
            // skin-coloured area than that means much of the scene resembles skin, and mode 2
            // tightens the limits. In between, the mode the pass came with stays.
            const uint32_t f55 = (((F * 5632u) >> 9) + 1) >> 1;
            if (f55 < C) pass->skinCoverageMode = 2;
        }
        // From here the first classification lives on only in the eroded copy; the mask is filled
        // again face by face.
        std::memset(mask.planes[0].data, 0, size_t(W) * H);
        if (s != kKitOk) {
            RetouchAllocator::freeImage(allocator, &eroded);
            if (s == kKitNoMemory) return kKitNoMemory;
        } else {
            haveEroded = true;
        }
    }
    // The level measured over the whole image. It caps each face's level and has to be saved here,
    // because the loop overwrites the field.
    const int32_t L0 = pass->skinChromaLevel;
    const ImageDescriptor* img = &pass->reducedImage;
    const int32_t aw = int32_t(core->format.analysisWidth), ah = int32_t(core->format.analysisHeight);
    bool processed = false;

    // Returns from inside the face loop go through this, so the eroded copy is not leaked.
    auto finish = [&](int32_t status) {
        if (haveEroded) RetouchAllocator::freeImage(allocator, &eroded);
        return status;
    };

    for (int32_t fi = 0; fi < count; ++fi) {
        // Works on a copy, so measuring the chroma spread does not alter the record held by core.
        FaceWorkRecord copy = records[fi];
        const RetouchFaceEntry& e = copy.entry;
        if (int64_t(e.faceRect.width) * e.faceRect.height <= 0) continue;
        KitRect mouth;
        mouthBoxFromEyes(&aw, &ah, &e.eyeBox0, &e.eyeBox1, e.rollAngle, &mouth);
        // Trims a sixteenth off each side: a width of 64 moves in by 4 and becomes 56. A smaller
        // box lets the gap filling come closer to the lips.
        if (mouth.width != 0) {
            mouth.x += mouth.width >> 4;
            mouth.width -= mouth.width >> 3;
            mouth.y += mouth.height >> 4;
            mouth.height -= mouth.height >> 3;
        }
        // 15 is used when the spread cannot be measured. Otherwise the formula matches the one for
        // the whole image, and the result may not exceed that image's level.
        int32_t T = 15;
        if (measureChromaSpread(core, pass, &copy) == kKitOk) {
            T = (copy.chromaSpread * 53 + 345) / 100;
            if (T > 25) T = 25;
        }
        if (T > L0) T = L0;
        pass->skinChromaLevel = T;
        pass->skinLineOffsetA = T * 30972;
        pass->skinLineOffsetB = T * 46747 - 2213826;
        if (!refinementFormat(img->format)) return finish(kKitUnsupported);

        const KitRect& fr = copy.smallRect;
        KitRect box = sampleBoxOf(fr, e.rollAngle, pass->skinCoverageMode);
        // Keep the box on the image; a box with nothing left in it has no colour to measure.
        if (box.x < 0) box.width += box.x, box.x = 0;
        if (box.y < 0) box.height += box.y, box.y = 0;
        if (box.x + box.width > W) box.width = (W - box.x) & ~1;
        if (box.y + box.height > H) box.height = (H - box.y) & ~1;
        if (box.width <= 0 || box.height <= 0) continue;

        int32_t cov[9] = {}, mean[3];
        s = regionColourCovariance(pass, &box, cov, mean);
        if (s != kKitOk) return finish(s);
        int64_t m64[9], vec[9], val[3];
        // Raised from 7 to 16 fractional bits for the solver; axes and eigenvalues are brought
        // back by the same 9 bits.
        for (int i = 0; i < 9; ++i) m64[i] = int64_t(cov[i]) * 512;
        fixedSymEigen3x3(m64, vec, val, 16);
        int32_t axes[9];
        for (int i = 0; i < 9; ++i) axes[i] = int32_t(vec[i] >> 9);
        const int64_t d0 = val[0] >> 9, d1 = val[1] >> 9, d2 = val[2] >> 9;

        // The lowest luma accepted is 60 for a mean luma of 100 or more. Below that it is 20 if
        // the face's short side is within 9 of a third of the mask's, and otherwise 20 only for a
        // mean under 55 outside mode 2.
        int32_t yMin = 60;
        if (mean[0] < 12800) {
            yMin = 20;
            const int32_t sideR = (W < H ? W : H) / 3;
            const int32_t sideF = fr.width < fr.height ? fr.width : fr.height;
            const int32_t diff = sideR - sideF;
            if (diff > 9 || diff < -9) {
                yMin = mean[0] >= 7040 ? 60 : (pass->skinCoverageMode == 2 ? 60 : 20);
            }
        }
        int32_t a1, a2;
        // Picks the axes with the smallest and second smallest eigenvalue, where the face's colour
        // varies least. Eigenvalues 40, 900 and 10 give a1 = 2 and a2 = 0. The axis of greatest
        // variation stays untested, so light and shade along it do not exclude skin.
        if (d0 <= d1) {
            if (d1 < d2) a1 = 0, a2 = 1;
            else if (d0 < d2) a1 = 0, a2 = 2;
            else a1 = 2, a2 = 0;
        } else {
            if (d0 < d2) a1 = 1, a2 = 0;
            else if (d1 < d2) a1 = 1, a2 = 2;
            else a1 = 2, a2 = 1;
        }
        int32_t E1 = 0, E2 = 0;
        const bool semi = img->format == kFmtSemiPlanar420;
        s = semi ? colourAxisExtentSemiPlanar(allocator, pass, &box, &E1, axes, mean, a1)
                 : colourAxisExtent(allocator, pass, &box, &E1, axes, mean, a1);
        if (s == kKitOk)
            s = semi ? colourAxisExtentSemiPlanar(allocator, pass, &box, &E2, axes, mean, a2)
                     : colourAxisExtent(allocator, pass, &box, &E2, axes, mean, a2);
        if (s != kKitOk) return finish(s);

        // Chroma strictly inside this window on both channels is too close to grey to be skin: T =
        // 15 excludes 114..142. Smoothing mode 3 narrows it to 116..140.
        int32_t lo = 128 - T, hi = 128 + T;
        if (pass->skinSmoothMode == 3) {
            lo = 128 + (-10 * T) / 11;
            hi = 128 + (10 * T) / 11;
        }
        const int32_t w1Y = axes[a1], w1U = axes[3 + a1], w1V = axes[6 + a1];
        const int32_t w2Y = axes[a2], w2U = axes[3 + a2], w2V = axes[6 + a2];
        // Each face's model is applied to the whole image, not just its rectangle, so necks and
        // hands of like colour are marked too. Cells are set and not cleared, so the faces add up.
        // A last odd column is not visited.
        for (int32_t y = 0; y < H && y < int32_t(img->height); ++y) {
            uint8_t* mrow = mask.planes[0].data + int64_t(y) * mask.planes[0].stride;
            for (int32_t x = 0; x + 1 < W && x + 1 < int32_t(img->width); x += 2) {
                int32_t ys[2], U, V;
                readPair(img, x, y, &ys[0], &ys[1], &U, &V);
                if (lo < U && U < hi && lo < V && V < hi) continue;
                // The pair shares its chroma, so that part of both projections is worked out once
                // and each pixel adds its own luma part.
                const int32_t c1 = ((U * 128 - mean[1]) * w1U >> 7) + ((V * 128 - mean[2]) * w1V >> 7);
                const int32_t c2 = ((U * 128 - mean[1]) * w2U >> 7) + ((V * 128 - mean[2]) * w2V >> 7);
                for (int k = 0; k < 2; ++k) {
                    const int32_t Y = ys[k];
                    if (!(yMin < Y && Y < 240)) continue;
                    int32_t p1 = ((Y * 128 - mean[0]) * w1Y >> 7) + c1;
                    int32_t p2 = ((Y * 128 - mean[0]) * w2Y >> 7) + c2;
                    if (p1 < 0) p1 = -p1;
                    if (p2 < 0) p2 = -p2;
                    if (p1 <= E1 && p2 <= E2) mrow[x + k] = 254;
                }
            }
        }
        processed = true;
        if (!haveEroded) continue;

        // Gaps that skin encloses around the face, filled from the eroded classification.
        int32_t left = fr.x, top = fr.y, right = fr.x + fr.width - 1, bottom = fr.y + fr.height - 1;
        // Widens the search by half the face's size on the chin side and a quarter on the opposite
        // side: an upright face with top 40 and height 80 is searched from 20 to 159. Other angles
        // keep the plain rectangle.
        if (e.rollAngle == 0) top -= fr.height >> 2, bottom += fr.height >> 1;
        else if (e.rollAngle == 180) top -= fr.height >> 1, bottom += fr.height >> 2;
        else if (e.rollAngle == 90) left -= fr.width >> 1, right += fr.width >> 2;
        else if (e.rollAngle == -90) left -= fr.width >> 2, right += fr.width >> 1;
        if (left < 0) left = 0;
        if (top < 0) top = 0;
        if (right > W - 1) right = W - 1;
        if (bottom > H - 1) bottom = H - 1;
        RegionLink list;
        initRegionList(&list);
        const RegionBox rb{left, top, right, bottom};
        // A box clipped away entirely is not passed on to labelRegions; the face just gets no
        // filling.
        const int32_t ls = (right < left || bottom < top) ? kKitNothingDone : labelRegions(core, &mask, &list, &rb, 0);
        if (ls == kKitNoMemory) {
            freeRegionList(allocator, &list);
            return finish(kKitNoMemory);
        }
        if (ls == kKitOk) {
            // The mouth and eye boxes are in analysis coordinates, so mask positions are scaled up
            // to them with 10 fractional bits: for a grid 320 wide and a mask 160 wide, column 50
            // becomes 100.
            const uint32_t sx = uint32_t(aw) * 1024u / uint32_t(W), sy = uint32_t(ah) * 1024u / uint32_t(H);
            for (RegionLink* l = list.next; l != &list; l = l->next) {
                MaskRegion* r = regionOf(l);
                if (!r->kept) continue;
                // A gap that reaches the search box's edge may open outwards, so it is not taken
                // as enclosed by skin.
                if (r->x0 == left || r->y0 == top || r->x1 == right || r->y1 == bottom) continue;
                // Covers the gap's bounding box, not just its own points. That does no harm to
                // skin already marked there, because values are only raised.
                for (int32_t i = r->y0; i <= r->y1; ++i) {
                    uint8_t* mrow = mask.planes[0].data + int64_t(i) * mask.planes[0].stride;
                    const uint8_t* erow = eroded.planes[0].data + int64_t(i) * eroded.planes[0].stride;
                    const int32_t Y = int32_t((((uint32_t(i) * sy) >> 9) + 1) >> 1);
                    for (int32_t j = r->x0; j <= r->x1; ++j) {
                        const int32_t X = int32_t((((uint32_t(j) * sx) >> 9) + 1) >> 1);
                        // Eyes and mouth are gaps within the skin that must stay open.
                        if (boxHolds(mouth, X, Y) || boxHolds(e.eyeBox0, X, Y) || boxHolds(e.eyeBox1, X, Y)) continue;
                        if (erow[j] > mrow[j]) mrow[j] = erow[j];
                    }
                }
            }
        }
        freeRegionList(allocator, &list);
    }

    if (haveEroded) {
        if (pass->skinCoverageMode != 2) {
            for (int32_t y = 0; y < H; ++y) {
                uint8_t* mrow = mask.planes[0].data + int64_t(y) * mask.planes[0].stride;
                const uint8_t* erow = eroded.planes[0].data + int64_t(y) * eroded.planes[0].stride;
                for (int32_t x = 0; x < W; ++x) {
                    // Skin by the general classification that no face's model took is marked 1, so
                    // it can be told apart from the 254 of the models. In mode 2, where that
                    // classification covers far more than the faces, it is left out.
                    if (mrow[x] == 0 && erow[x] == 254) mrow[x] = 1;
                }
            }
        }
        RetouchAllocator::freeImage(allocator, &eroded);
        return kKitOk;
    }
    // Without the eroded copy, one refined face is enough for success; with none, the status of
    // the classification or labelling is passed on.
    return processed ? kKitOk : s;
}

}  // namespace vmrk
