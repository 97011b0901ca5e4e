// The face-guided measurements shared by the automatic correction and the rating.
#include <cstring>

#include "retouchkit/face_guided.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/workers.h"
#include "vmsys/threads.h"

namespace vmrk {

// Measures how a face should be toned and tinted, from two small RGB copies of the photograph: one
// of the face region and one of the whole image. Each copy is resampled in the source's own
// format, then converted to RGB and its intermediate released. The tone step turns histogram
// percentiles into brightening curves and black and white levels; the colour step turns per-band
// channel ratios into gain curves. Ratios and gains are integers where 1024 means one. The colour
// step overwrites the face copy, so tone must be measured first if it is to see the unaltered
// pixels.
const uint8_t brightenCurve[256] = {
    0,   4,   7,   9,   11,  13,  15,  17,  19,  21,  22,  24,  26,  27,  29,  30,  32,  33,  35,  36,
    38,  39,  41,  42,  43,  45,  46,  47,  49,  50,  51,  52,  54,  55,  56,  58,  59,  60,  61,  62,
    64,  65,  66,  67,  68,  69,  71,  72,  73,  74,  75,  76,  77,  78,  80,  81,  82,  83,  84,  85,
    86,  87,  88,  89,  90,  91,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106,
    107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 124, 125,
    126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 138, 139, 140, 141, 142, 143, 144,
    145, 146, 147, 148, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 157, 158, 159, 160, 161, 162,
    163, 164, 164, 165, 166, 167, 168, 169, 170, 170, 171, 172, 173, 174, 175, 176, 176, 177, 178, 179,
    180, 181, 181, 182, 183, 184, 185, 186, 186, 187, 188, 189, 190, 191, 191, 192, 193, 194, 195, 196,
    196, 197, 198, 199, 200, 200, 201, 202, 203, 204, 205, 205, 206, 207, 208, 209, 209, 210, 211, 212,
    213, 213, 214, 215, 216, 216, 217, 218, 219, 220, 220, 221, 222, 223, 224, 224, 225, 226, 227, 227,
    228, 229, 230, 231, 231, 232, 233, 234, 234, 235, 236, 237, 238, 238, 239, 240, 241, 241, 242, 243,
    244, 244, 245, 246, 247, 247, 248, 249, 250, 250, 251, 252, 253, 253, 254, 255,
};

// 768 up to a median of 109 and 1024 from 149. Between, the values 774, 780, 787, 794, 800 at
// 110-114 and 998, 1005, 1012, 1018 at 145-148, and from 115 to 144 the straight line from
// (114, 800) to (145, 998) rounded to the nearest whole number: 800 + (198 (m - 114) + 15) / 31.
const int32_t faceMedianWeightTable[256] = {
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,   // 0
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,   // 16
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,   // 32
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,   // 48
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,   // 64
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,   // 80
    768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  768,  774,  780,   // 96
    787,  794,  800,  806,  813,  819,  826,  832,  838,  845,  851,  857,  864,  870,  877,  883,   // 112
    889,  896,  902,  909,  915,  921,  928,  934,  941,  947,  953,  960,  966,  972,  979,  985,   // 128
    992,  998,  1005, 1012, 1018, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,  // 144
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,  // 160
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,  // 176
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,  // 192
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,  // 208
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,  // 224
    1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024,  // 240
};

const int32_t skinTargetRed[6] = {1270, 1311, 1311, 1270, 1198, 1075};
const int32_t skinTargetGreen[6] = {870, 870, 870, 870, 870, 922};
const int32_t skinTargetBlue[6] = {727, 717, 881, 860, 911, 922};

namespace {

// Bands are half open: 41 belongs to band 0 and 42 to band 1. The closing 256 is never compared,
// because bandOf stops at band 5.
constexpr int32_t kBandEdges[7] = {0, 42, 85, 128, 171, 214, 256};

// x / 2^k rounded to nearest, halves away from zero.
inline int32_t roundShift(int32_t x, int32_t k) {
    // Adding one after the first shift, rather than half before it, keeps large positive values
    // from overflowing. Negative values are lowered by one first to make halves go away from zero:
    // with k = 10, 1536 gives 2 and -1536 gives -2. k must be at least 1.
    return (((x + (x < 0 ? -1 : 0)) >> (k - 1)) + 1) >> 1;
}
inline int64_t roundShift64(int64_t x, int32_t k) {
    return (((x + (x < 0 ? -1 : 0)) >> (k - 1)) + 1) >> 1;
}
inline uint8_t clamp255(int32_t v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

int32_t bandOf(int32_t v) {
    int32_t b = 0;
    while (b < 5 && v >= kBandEdges[b + 1]) ++b;
    return b;
}

// Y, Cb, Cr of pixel (x, y) for the formats the conversion reads.
struct YccReader {
    const ImageDescriptor* img;
    uint32_t format;
    void read(int32_t x, int32_t y, int32_t* Y, int32_t* cb, int32_t* cr) const {
        // Indexes are 64-bit so that the row offset is multiplied in 64 bits on a large image.
        auto p = [this](int32_t n, int64_t i, int64_t j) {
            return img->planes[n].data[j * img->planes[n].stride + i];
        };
        // Pixels of an odd last column or row read the last whole chroma sample.
        const int32_t cx = lastWholeSample(x, int32_t(img->width));
        const int32_t cy = lastWholeSample(y, int32_t(img->height));
        switch (format) {
            case kFmtPlanar444:
                *Y = p(0, x, y), *cb = p(1, x, y), *cr = p(2, x, y);
                return;
            case kFmtPlanar422:
                *Y = p(0, x, y), *cb = p(1, cx, y), *cr = p(2, cx, y);
                return;
            case kFmtPlanar420:
                *Y = p(0, x, y), *cb = p(1, cx, cy), *cr = p(2, cx, cy);
                return;
            // Chroma bytes are interleaved in plane 1, so sample cx occupies bytes 2 * cx and 2 *
            // cx + 1; the Cr-first case swaps only which of the two is which.
            case kFmtSemiPlanar420:
                *Y = p(0, x, y), *cb = p(1, 2 * cx, cy), *cr = p(1, 2 * cx + 1, cy);
                return;
            case kFmtSemiPlanar420CrFirst:
                *Y = p(0, x, y), *cr = p(1, 2 * cx, cy), *cb = p(1, 2 * cx + 1, cy);
                return;
            // Two pixels share four bytes, so luma advances by two bytes per pixel and chroma by
            // four per pair. With cx = 2, Cb is byte 9 and Cr byte 11 of the row.
            case kFmtPacked422YCbYCr:
                *Y = p(0, 2 * int64_t(x), y), *cb = p(0, 4 * int64_t(cx) + 1, y),
                *cr = p(0, 4 * int64_t(cx) + 3, y);
                return;
            case kFmtPacked422CbYCrY:
                *Y = p(0, 2 * int64_t(x) + 1, y), *cb = p(0, 4 * int64_t(cx), y),
                *cr = p(0, 4 * int64_t(cx) + 2, y);
                return;
            // 128 is neutral chroma: convertToRgb subtracts it, leaving red, green and blue all
            // equal to Y.
            default:  // grey
                *Y = p(0, x, y), *cb = 128, *cr = 128;
                return;
        }
    }
};

// Must list the same formats as YccReader::read, whose default case would otherwise read an
// unlisted format as grey.
bool convertibleSource(uint32_t f) {
    switch (f) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420:
        case kFmtSemiPlanar420:
        case kFmtSemiPlanar420CrFirst:
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY:
        case kFmtGrey:
            return true;
        default:
            return false;
    }
}

// One gain per grey level 0 to 255. The caller owns the result and has to check it for null.
int32_t* allocCurve(RetouchAllocator* a) {
    return static_cast<int32_t*>(kitAlloc(a, 256 * sizeof(int32_t)));
}

}  // namespace

// Converts at equal size only, using the full-range JFIF equations scaled by 65536. Sizes and
// formats are checked before anything is written, so a rejected call leaves the destination as it
// was.
int32_t convertToRgb(const ImageDescriptor* src, ImageDescriptor* dst) {
    if (!imageHasPlanes(src) || !imageHasPlanes(dst) || src->width != dst->width ||
        src->height != dst->height)
        return kKitBadArgument;
    if (!convertibleSource(src->format) || (dst->format != kFmtRgb24 && dst->format != kFmtRgb32))
        return kKitBadArgument;
    // With a four-byte destination only the first three bytes of each pixel are written; the
    // fourth keeps its previous content.
    const int32_t step = dst->format == kFmtRgb24 ? 3 : 4;
    const YccReader reader{src, src->format};
    for (uint32_t y = 0; y < src->height; ++y) {
        uint8_t* out = dst->planes[0].data + int64_t(y) * dst->planes[0].stride;
        for (uint32_t x = 0; x < src->width; ++x, out += step) {
            int32_t Y, cb, cr;
            reader.read(int32_t(x), int32_t(y), &Y, &cb, &cr);
            cb -= 128;
            cr -= 128;
            // With Y = 100, Cb = 128 and Cr = 228, cr is 100 and the pixel becomes 240, 29, 100.
            // Strong chroma can leave the byte range on either side, hence the clamp after
            // rounding.
            out[0] = clamp255(roundShift(65536 * Y + 91881 * cr, 16));
            out[1] = clamp255(roundShift(65536 * Y - 22554 * cb - 46802 * cr, 16));
            out[2] = clamp255(roundShift(65536 * Y + 116130 * cb, 16));
        }
    }
    return kKitOk;
}

// ---------------------------------------------------------------------------------------------
// Working copies
// ---------------------------------------------------------------------------------------------
namespace {

// Converts an image in its own format into a new RGB image; the intermediate is released.
int32_t rgbFromIntermediate(RetouchAllocator* a, ImageDescriptor* intermediate, ImageDescriptor* out) {
    // The size comes from the intermediate because convertToRgb refuses images of different sizes.
    int32_t status = RetouchAllocator::allocImage(a, out, int32_t(intermediate->width),
                                                  int32_t(intermediate->height), kFmtRgb24);
    if (status == kKitOk) {
        status = convertToRgb(intermediate, out);
        // A failed conversion gives the new image back here, so the caller has one to free only
        // when the status is kKitOk.
        if (status != kKitOk) RetouchAllocator::freeImage(a, out);
    }
    RetouchAllocator::freeImage(a, intermediate);
    return status;
}

}  // namespace

// Worker task, also called directly: it can't return a value, so its outcome goes to the task's
// status and its image to the task's destination. The region's longer side becomes 100 pixels and
// the other follows in proportion, so small regions are enlarged.
void makeFaceRegionCopy(void* argument) {
    auto* t = static_cast<FaceCopyTask*>(argument);
    const ImageDescriptor* src = t->source;
    const KitRect* r = t->region;
    // The region must lie wholly inside the image. The sums are made in 64 bits so that a huge x
    // or width can't wrap round and pass.
    if (!imageHasPlanes(src) || !r || r->width <= 0 || r->height <= 0 || r->x < 0 || r->y < 0 ||
        int64_t(r->x) + r->width > src->width || int64_t(r->y) + r->height > src->height) {
        t->status = kKitBadArgument;
        return;
    }
    const uint32_t family = formatFamily(src->format);
    int32_t w, h;
    if (r->width < r->height) {
        h = 100;
        w = int32_t(int64_t(r->width) * 100 / r->height);
        // A 300 by 400 region gives 75 by 100, and in these families 75 becomes 76. Only the
        // derived side needs this, as 100 is already even.
        if ((w & 1) && (family == 2 || family == 3)) ++w;
    } else {
        w = 100;
        h = int32_t(int64_t(r->height) * 100 / r->width);
        if ((h & 1) && family == 3) ++h;
    }
    if (w < 1) w = 1;  // a sliver of a region still gives one column to measure
    if (h < 1) h = 1;
    ImageDescriptor intermediate;
    std::memset(&intermediate, 0, sizeof intermediate);
    // Keeping the source format here lets the resampling come first, so at most 100 by 100 pixels
    // go through the RGB conversion.
    int32_t status = RetouchAllocator::allocImage(t->allocator, &intermediate, w, h, src->format);
    if (status != kKitOk) {
        t->status = status;
        return;
    }
    ImageWindow window;
    std::memset(&window, 0, sizeof window);
    window.image = *src;
    status = resampleRegion(&window, r, &intermediate);
    if (status != kKitOk) {
        RetouchAllocator::freeImage(t->allocator, &intermediate);
        t->status = status;
        return;
    }
    // From here the intermediate belongs to rgbFromIntermediate, which frees it on success and
    // failure alike.
    t->status = rgbFromIntermediate(t->allocator, &intermediate, t->destination);
}

void makeWholeImageCopy(void* argument) {
    auto* t = static_cast<FaceCopyTask*>(argument);
    ImageDescriptor intermediate;
    std::memset(&intermediate, 0, sizeof intermediate);
    const int32_t status = RetouchAllocator::workingCopy(t->allocator, t->source, 640, &intermediate);
    // If workingCopy fails its status is passed on and the destination is not touched.
    t->status = status != kKitOk ? status : rgbFromIntermediate(t->allocator, &intermediate, t->destination);
}

// Reports no status of its own. The descriptors are cleared first, so they stay zeroed if a worker
// can't be created, and one copy can succeed while the other fails. The caller owns the images
// that were made.
void makeFaceGuidedCopies(RetouchAllocator* allocator, const ImageDescriptor* image, const KitRect* region,
                          ImageDescriptor* faceCopy, ImageDescriptor* wholeCopy) {
    std::memset(faceCopy, 0, sizeof *faceCopy);
    std::memset(wholeCopy, 0, sizeof *wholeCopy);
    // Both tasks live on this stack frame and use the same allocator, at the same time when the
    // workers run.
    FaceCopyTask faceTask = {kTaskNotRun, 0, allocator, image, region, faceCopy};
    FaceCopyTask wholeTask = {kTaskNotRun, 1, allocator, image, nullptr, wholeCopy};
    // With one processor to use the two copies are made in turn on this thread.
    if (vmsys::processorCount() <= 1) {
        makeFaceRegionCopy(&faceTask);
        makeWholeImageCopy(&wholeTask);
        return;
    }
    SingleWorker* first = nullptr;
    SingleWorker* second = nullptr;
    if (SingleWorker::create(&first) != kKitOk) return;
    if (SingleWorker::create(&second) != kKitOk) {
        // Nothing has been posted yet, so the first worker can be ended without waiting for a
        // task.
        SingleWorker::kill(first);
        return;
    }
    SingleWorker::post(first, makeFaceRegionCopy, &faceTask);
    SingleWorker::post(second, makeWholeImageCopy, &wholeTask);
    // Both waits must come before the return, since the workers hold pointers to the local tasks.
    SingleWorker::wait(first);
    SingleWorker::wait(second);
    SingleWorker::shutdown(first);
    SingleWorker::shutdown(second);
}

// ---------------------------------------------------------------------------------------------
// Tone
// ---------------------------------------------------------------------------------------------
int32_t histogramPercentiles(RetouchAllocator* allocator, const uint8_t* bytes, uint32_t count, uint8_t* low,
                             uint8_t* high, uint8_t* middle) {
    // Finds the levels near 0.2%, 99.8% and 50% of the bytes by walking a histogram. Image
    // channels are not told apart: callers pass interleaved RGB, so all three feed the same
    // counts.
    if (!allocator || !bytes || !low || !high || !middle || count == 0) return kKitBadArgument;
    auto* hist = static_cast<uint32_t*>(kitAlloc(allocator, 256 * sizeof(uint32_t)));
    if (!hist) return kKitNoMemory;
    std::memset(hist, 0, 256 * sizeof(uint32_t));
    for (uint32_t i = 0; i < count; ++i) ++hist[bytes[i]];
    // Widened so that the products with 102400 below can't overflow.
    const uint64_t n = count;
    // S(k - 1) for k = 0..256: the count below level k.
    int32_t lo = -1, mid = -1, hi = -1;
    uint64_t below = 0;
    for (int32_t k = 0; k <= 256; ++k) {
        // For 1000 bytes, low is the first level with at least 3 bytes below it, middle the first
        // with at least 500 below, and high the last level up to 254 with at most 997 at or below.
        // The extra step k = 256 sees every byte counted, so low and middle are always set.
        if (lo < 0 && below * 102400 >= 205 * n) lo = k;
        if (mid < 0 && below * 102400 >= 51200 * n) mid = k;
        if (k < 256) {
            below += hist[k];
            if (k <= 254 && below * 102400 <= 102195 * n) hi = k;
        }
    }
    kitFree(allocator, hist);
    // Limits how far a flat image can pull the ends together. If every byte is 100, the walk gives
    // low 101 and high 99, which become 50 and 230.
    if (lo > 50) lo = 50;
    if (hi < 230) hi = 230;
    // Also keeps middle within a byte: if every byte is 255 the walk gives 256, which the cast
    // would turn into 0, and this brings it to 254.
    if (mid > hi)
        mid = hi;
    else if (mid < lo)
        mid = lo;
    *low = uint8_t(lo);
    *high = uint8_t(hi);
    *middle = uint8_t(mid);
    return kKitOk;
}

// Builds a 256-byte lookup that applies the curve and then stretches black to white over the full
// range. The caller owns the table, which is set only on success.
int32_t buildLevelsTable(RetouchAllocator* allocator, const uint8_t* curve, int32_t black, int32_t white,
                         uint8_t** table) {
    auto* out = static_cast<uint8_t*>(kitAlloc(allocator, 256));
    if (!out) return kKitNoMemory;
    uint8_t map[256];
    for (int32_t j = 0; j < 256; ++j) {
        // With white at or below black only the two fills apply, the upper one last.
        if (j >= white) {
            map[j] = 255;
        } else if (j < black) {
            map[j] = 0;
        } else {
            // Reached only when black <= j < white, so the divisor is at least 1. 261120 is 255 *
            // 1024: with black 20 and white 220, j = 119 gives 130560, which rounds to 128, and j
            // = 219 gives exactly 255.
            const int32_t q = 261120 * (j - black + 1) / (white - black);
            const int32_t v = roundShift(q, 10);
            map[j] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    // The curve is looked up first, so black and white have to be levels after the curve, as
    // estimateFaceTone reports them.
    for (int32_t i = 0; i < 256; ++i) out[i] = map[curve[i]];
    *table = out;
    return kKitOk;
}

// Chooses a brightening strength from the face's median and applies a weaker form of it to the
// whole image. On success the caller owns both curves; on failure both pointers are null.
int32_t estimateFaceTone(RetouchAllocator* allocator, const ImageDescriptor* whole,
                         const ImageDescriptor* face, FaceToneEstimate* out) {
    out->wholeCurve = out->faceCurve = nullptr;
    if (!imageHasPlanes(whole) || !imageHasPlanes(face) || !whole->planes[0].data || !face->planes[0].data)
        return kKitBadArgument;
    auto* wholeCurve = static_cast<uint8_t*>(kitAlloc(allocator, 256));
    auto* faceCurve = static_cast<uint8_t*>(kitAlloc(allocator, 256));
    if (!wholeCurve || !faceCurve) {
        kitFree(allocator, wholeCurve);
        kitFree(allocator, faceCurve);
        return kKitNoMemory;
    }
    uint8_t wLow, wHigh, wMid, fLow, fHigh, fMid;
    int32_t status =
        histogramPercentiles(allocator, whole->planes[0].data,
                             uint32_t(whole->planes[0].stride) * whole->height, &wLow, &wHigh, &wMid);
    if (status == kKitOk)
        status = histogramPercentiles(allocator, face->planes[0].data,
                                      uint32_t(face->planes[0].stride) * face->height, &fLow, &fHigh, &fMid);
    if (status != kKitOk) {
        kitFree(allocator, wholeCurve);
        kitFree(allocator, faceCurve);
        return status;
    }
    // Strength of the brightening, where 4096 would be the full curve. A face median up to 109
    // gives g = 2557 and g2 = 1704, two thirds of it; from 149 both are 0 and the curves change
    // nothing.
    const int32_t g = ((1024 - faceMedianWeightTable[fMid]) << 12) / 410;
    const int32_t g2 = (g << 12) / 6144;
    for (int32_t i = 0; i < 256; ++i) {
        // Blends the brightening curve with the identity. At the strongest setting level 100,
        // which brightenCurve raises to 126, becomes 116 for the face and 110 for the whole image.
        faceCurve[i] = uint8_t((int64_t(g) * brightenCurve[i] + int64_t(4096 - g) * i) / 4096);
        wholeCurve[i] = uint8_t((int64_t(g2) * brightenCurve[i] + int64_t(4096 - g2) * i) / 4096);
    }
    // The percentiles were measured before brightening, so they are passed through the curves to
    // match the levels buildLevelsTable expects.
    const int32_t a = wholeCurve[wLow], b = wholeCurve[wHigh], c = faceCurve[fLow], d = faceCurve[fHigh];
    out->wholeCurve = wholeCurve;
    out->faceCurve = faceCurve;
    out->wholeBlack = uint8_t(a);
    out->wholeWhite = uint8_t(b > d ? b : d);
    // The face's black level may differ from the whole image's by at most 15: with a = 10 and c =
    // 40 it becomes 25. Each limit is applied only when c lies beyond it, so the result always
    // fits a byte.
    int32_t faceBlack = c;
    if (c - a > 15)
        faceBlack = a + 15;
    else if (c - a < -15)
        faceBlack = a - 15;
    out->faceBlack = uint8_t(faceBlack);
    out->faceWhite = uint8_t(d);
    return kKitOk;
}

// ---------------------------------------------------------------------------------------------
// Colour
// ---------------------------------------------------------------------------------------------
int32_t measureSkinBands(RetouchAllocator*, const ImageDescriptor* rgb, int32_t* red, int32_t* green,
                         int32_t* blue) {
    // Gives, for each brightness band, the ratio of each channel's sum to the grey sum, times
    // 1024. A single pixel of 200, 150, 120 has grey 156, falls in band 3 and gives 1312, 984 and
    // 787.
    if (!rgb || rgb->format != kFmtRgb24) return kKitUnsupported;
    uint32_t sumR[6] = {}, sumG[6] = {}, sumB[6] = {}, sumV[6] = {}, counts[6] = {};
    const uint64_t bytes = uint64_t(uint32_t(rgb->planes[0].stride)) * rgb->height;
    const uint8_t* p = rgb->planes[0].data;
    for (uint64_t i = 0; i + 2 < bytes; i += 3) {
        const int32_t R = p[i], G = p[i + 1], B = p[i + 2];
        const int32_t v = (R + G + B) / 3;
        // Total distance of the channels from their mean, which leaves strongly coloured pixels
        // out. 255, 60, 30 has mean 115 and spread 280 and is skipped; 200, 150, 120 has spread 86
        // and counts.
        const int32_t spread = (R > v ? R - v : v - R) + (G > v ? G - v : v - G) + (B > v ? B - v : v - B);
        if (spread > 189) continue;
        const int32_t b = bandOf(v);
        sumR[b] += uint32_t(R);
        sumG[b] += uint32_t(G);
        sumB[b] += uint32_t(B);
        sumV[b] += uint32_t(v);
        ++counts[b];
    }
    uint32_t total = 0;
    for (uint32_t c : counts) total += c;
    for (int32_t b = 0; b < 6; ++b) {
        // A band of black pixels has no grey sum to divide by: it keeps the model's ratios.
        if (counts[b] > total / 128 && sumV[b] > 0) {
            // The product is 32-bit, so a sum must stay below 4194304. A face copy of 100 by 100
            // pixels reaches at most 2550000; a much larger image would need wider arithmetic.
            red[b] = int32_t(sumR[b] * 1024u / sumV[b]);
            green[b] = int32_t(sumG[b] * 1024u / sumV[b]);
            blue[b] = int32_t(sumB[b] * 1024u / sumV[b]);
        } else {
            // Using the target as the measurement makes the band's gain 1024, no change, unless
            // clampNeighbour then moves it.
            red[b] = skinTargetRed[b];
            green[b] = skinTargetGreen[b];
            blue[b] = skinTargetBlue[b];
        }
    }
    return kKitOk;
}

namespace {

// Moves only the entry at the second index, to within 154 of the first: 1300 and 1000 become 1300
// and 1146. The second index may be the smaller one.
void clampNeighbour(int32_t* x, int32_t lower, int32_t upper) {
    if (x[upper] - x[lower] > 154) x[upper] = x[lower] + 154;
    if (x[upper] - x[lower] < -154) x[upper] = x[lower] - 154;
}

void gainCurve(const int32_t* ratios, const int32_t* targets, int32_t* curve) {
    int32_t gain[6];
    // The gain that takes the measured ratio to its target: 1400 against 1270 gives 928. A channel
    // with no measured value keeps a gain of one.
    for (int32_t b = 0; b < 6; ++b) gain[b] = ratios[b] == 0 ? 1024 : targets[b] * 1024 / ratios[b];
    // The inner points lie near the middle of each band, and the end gains are repeated to keep
    // the curve flat outside them. Between points it is a straight line: gains of 1000 at 21 and
    // 1086 at 64 give 1042 at 42.
    const int32_t xs[8] = {0, 21, 64, 107, 150, 193, 235, 256};
    const int32_t ys[8] = {gain[0], gain[0], gain[1], gain[2], gain[3], gain[4], gain[5], gain[5]};
    for (int32_t i = 0; i < 7; ++i)
        for (int32_t j = xs[i]; j < xs[i + 1]; ++j)
            curve[j] = ys[i] + (j - xs[i]) * (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]);
}

}  // namespace

// Limits jumps between neighbouring bands, then builds one gain curve per channel. The ratio
// arrays passed in are changed. The outputs are set only on success, and the caller then owns
// them.
int32_t buildSkinGainCurves(RetouchAllocator* allocator, int32_t* red, int32_t* green, int32_t* blue,
                            int32_t** redOut, int32_t** greenOut, int32_t** blueOut) {
    int32_t* channels[3] = {red, green, blue};
    // Works outward from band 2, so each band is held to a neighbour already limited: red ratios
    // of 1300, 1600, 1700 in bands 2 to 4 become 1300, 1454, 1608.
    for (int32_t b = 3; b <= 5; ++b)
        for (int32_t* x : channels) clampNeighbour(x, b - 1, b);
    // The indexes are reversed so that band 2 stays fixed and the darker bands move. Only red is
    // limited on this side.
    clampNeighbour(red, 2, 1);
    clampNeighbour(red, 1, 0);
    int32_t* r = allocCurve(allocator);
    int32_t* g = allocCurve(allocator);
    int32_t* bl = allocCurve(allocator);
    if (!r || !g || !bl) {
        kitFree(allocator, r);
        kitFree(allocator, g);
        kitFree(allocator, bl);
        return kKitNoMemory;
    }
    gainCurve(red, skinTargetRed, r);
    gainCurve(green, skinTargetGreen, g);
    gainCurve(blue, skinTargetBlue, bl);
    *redOut = r;
    *greenOut = g;
    *blueOut = bl;
    return kKitOk;
}

// Measures and corrects the face, measures the result, and combines both corrections into one
// curve per channel. The image passed in is overwritten by the first correction. On success the
// caller owns the three curves.
int32_t estimateFaceColour(RetouchCore* core, ImageDescriptor* face, int32_t** redOut, int32_t** greenOut,
                           int32_t** blueOut) {
    if (!face || face->format != kFmtRgb24) return kKitUnsupported;
    RetouchAllocator* a = core->allocator;
    int32_t ratios[3][6];
    int32_t* first[3] = {};
    int32_t* second[3] = {};
    int32_t status = measureSkinBands(a, face, ratios[0], ratios[1], ratios[2]);
    if (status == kKitOk)
        status = buildSkinGainCurves(a, ratios[0], ratios[1], ratios[2], &first[0], &first[1], &first[2]);
    // Nothing to free here, because buildSkinGainCurves hands out curves only when it succeeds.
    if (status != kKitOk) return status;

    const uint64_t bytes = uint64_t(uint32_t(face->planes[0].stride)) * face->height;
    uint8_t* p = face->planes[0].data;
    for (uint64_t i = 0; i + 2 < bytes; i += 3) {
        const int32_t R = p[i], G = p[i + 1], B = p[i + 2];
        const int32_t level = (R + G + B) / 3;
        // All three gains are looked up at the pixel's grey mean, the same measure that sorted it
        // into a band, and not at each channel's own value.
        int32_t n[3] = {clamp255(roundShift(R * first[0][level], 10)),
                        clamp255(roundShift(G * first[1][level], 10)),
                        clamp255(roundShift(B * first[2][level], 10))};
        // Weighted brightness before and after the gains. Scaling by L / L1 brings back the
        // original brightness, so mainly the tint changes: with L = 120 and L1 = 126, a channel of
        // 180 becomes 171.
        const int32_t L = roundShift(19654 * R + 38470 * G + 7471 * B, 16);
        const int32_t L1 = roundShift(19654 * n[0] + 38470 * n[1] + 7471 * n[2], 16);
        // A pixel whose new brightness is zero keeps its values, which avoids a division by zero.
        if (L1 != 0)
            for (int32_t& c : n) c = c * L / L1 > 255 ? 255 : c * L / L1;
        p[i] = uint8_t(n[0]);
        p[i + 1] = uint8_t(n[1]);
        p[i + 2] = uint8_t(n[2]);
    }

    // The limits, the interpolation and the brightness scaling can leave some of the cast behind;
    // this second measurement picks up the remainder.
    status = measureSkinBands(a, face, ratios[0], ratios[1], ratios[2]);
    if (status == kKitOk)
        status = buildSkinGainCurves(a, ratios[0], ratios[1], ratios[2], &second[0], &second[1], &second[2]);
    if (status == kKitOk) {
        for (int32_t c = 0; c < 3; ++c) {
            int32_t* G = first[c];
            // Both factors are scaled by 1024, so one scale is shifted out of the product: 1100
            // and 1050 give 1127.
            for (int32_t j = 0; j < 256; ++j) G[j] = int32_t((int64_t(G[j]) * second[c][j]) >> 10);
            // Read after the two curves are combined, as anchors for the fades below; levels 70 to
            // 190 keep the combined gain.
            const int32_t g70 = G[70], g190 = G[190];
            // Fades the gain to 1024 at black along a square curve, leaving the darkest levels
            // almost untinted. With g70 = 1224, level 35 gets 1074.
            for (int32_t j = 0; j <= 69; ++j) G[j] = j * j * (g70 - 1024) / 4900 + 1024;
            // Straight fade back to 1024 at level 230: with g190 = 1224, level 210 gets 1124.
            // Brighter levels are left unchanged.
            for (int32_t j = 191; j <= 229; ++j) G[j] = g190 + (1024 - g190) * (j - 190) / 40;
            for (int32_t j = 230; j <= 255; ++j) G[j] = 1024;
        }
    }
    // The second set is only a factor in the first, so it is released whether or not the second
    // pass worked.
    for (int32_t c = 0; c < 3; ++c) kitFree(a, second[c]);
    if (status != kKitOk) {
        for (int32_t c = 0; c < 3; ++c) kitFree(a, first[c]);
        return status;
    }
    *redOut = first[0];
    *greenOut = first[1];
    *blueOut = first[2];
    return kKitOk;
}

}  // namespace vmrk
