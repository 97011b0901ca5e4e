// Face-guided automatic correction: tone tables from the face and the whole picture, skin-colour
// gains from the face, blended through a soft mask around the largest face, applied in row strips
// on the worker pool.
#include <algorithm>
#include <cstring>

#include "retouchkit/apply_format.h"
#include "retouchkit/face_guided.h"
#include "retouchkit/face_list.h"
#include "retouchkit/filters.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/workers.h"

namespace vmrk {
namespace {

inline int32_t roundShift16s(int64_t x) {
    return int32_t((((x + (x < 0 ? -1 : 0)) >> 15) + 1) >> 1);
}
inline int64_t roundShift10s(int64_t x) {
    return (((x + (x < 0 ? -1 : 0)) >> 9) + 1) >> 1;
}
inline int32_t clamp255(int64_t v) {
    return int32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}
inline int64_t lumaSum(int64_t r, int64_t g, int64_t b) {
    return 19654 * r + 38470 * g + 7471 * b;
}

bool rectInImage(const KitRect& r, const ImageDescriptor* image) {
    return r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1 && int64_t(r.x) + r.width <= image->width &&
           int64_t(r.y) + r.height <= image->height;
}

bool overlaps(const KitRect& a, const KitRect& b) {
    const int64_t left = a.x > b.x ? a.x : b.x;
    const int64_t right = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t top = a.y > b.y ? a.y : b.y;
    const int64_t bottom = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    return left <= right && top <= bottom;
}

// ---------------------------------------------------------------------------------------------
// Per-pixel correction
// ---------------------------------------------------------------------------------------------
inline int32_t clampByte32(int32_t v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// floor(n / d) for n < 2^18 and d = 1..255 as (n x kReciprocal[d]) >> 26: the reciprocal rounded
// up is exact over that range, and saves a division per corrected pixel.
struct ReciprocalTable {
    int64_t m[256];
    constexpr ReciprocalTable() : m() {
        m[0] = 0;
        for (int64_t d = 1; d < 256; ++d) m[d] = ((int64_t(1) << 26) + d - 1) / d;
    }
};
constexpr ReciprocalTable kReciprocal;

// The chroma terms of the YCbCr to RGB conversion, shared by the pixels of one chroma sample.
struct ChromaTerms {
    int32_t r, g, b;
    ChromaTerms(int32_t cb, int32_t cr)
        : r(91881 * (cr - 128)), g(-22554 * (cb - 128) - 46802 * (cr - 128)), b(116130 * (cb - 128)) {}
};

// The chroma terms of the YCbCr to RGB conversion, shared by the pixels of one chroma sample.
// With Y >= 0, clamp(round((65536 Y + t) / 2^16)) equals clamp(Y + ((t + 32768) >> 16)): the two
// differ only where the sum is negative, and both clamp to 0 there.
struct ChromaOffsets {
    int32_t r, g, b;
    explicit ChromaOffsets(const ChromaTerms& t)
        : r((t.r + 32768) >> 16), g((t.g + 32768) >> 16), b((t.b + 32768) >> 16) {}
};

struct Corrector {
    const uint8_t* toned;
    const int32_t* gain[3];
    int32_t colourStrength;

    // The toned colour of a pixel under mask value a.
    void tone(int32_t Y, const ChromaOffsets& ch, int32_t a, int32_t* c1) const {
        const uint8_t* row = toned + (a << 8);
        c1[0] = row[clampByte32(Y + ch.r)];
        c1[1] = row[clampByte32(Y + ch.g)];
        c1[2] = row[clampByte32(Y + ch.b)];
    }
    // Luma of a pixel whose chroma is written by its neighbour (a sum of toned bytes, never negative).
    uint8_t lumaOnly(int32_t Y, const ChromaOffsets& ch, int32_t a) const {
        int32_t c1[3];
        tone(Y, ch, a, c1);
        return uint8_t(clampByte32((19654 * c1[0] + 38470 * c1[1] + 7471 * c1[2] + 32768) >> 16));
    }
    // Full correction: new Y, Cb, Cr.
    void full(int32_t Y, const ChromaOffsets& ch, int32_t a, uint8_t* out) const {
        int32_t c1[3];
        tone(Y, ch, a, c1);
        const int32_t L1 = clampByte32((19654 * c1[0] + 38470 * c1[1] + 7471 * c1[2] + 32768) >> 16);
        const int32_t s = c1[0] + c1[1] + c1[2];
        int64_t c2[3];
        for (int32_t k = 0; k < 3; ++k)
            c2[k] = (256 * int64_t(c1[k]) +
                     colourStrength * (roundShift10s(int64_t(c1[k]) * gain[k][s]) - c1[k])) >>
                    8;
        const int64_t L2 = clamp255(roundShift16s(lumaSum(c2[0], c2[1], c2[2])));
        int64_t c3[3] = {c2[0], c2[1], c2[2]};
        if (L2 > 0) {
            const int64_t F = (int64_t(L1) * 1024 * kReciprocal.m[L2]) >> 26;
            for (int32_t k = 0; k < 3; ++k) c3[k] = roundShift10s(c2[k] * F);
            out[0] = uint8_t(clamp255(roundShift16s(lumaSum(c3[0], c3[1], c3[2]))));
        } else {
            out[0] = 0;
        }
        out[1] = uint8_t(clamp255(roundShift16s(32768 * c3[2] - 11059 * c3[0] - 21709 * c3[1]) + 128));
        out[2] = uint8_t(clamp255(roundShift16s(32768 * c3[0] - 27439 * c3[1] - 5329 * c3[2]) + 128));
    }
};

// Mask values along one image row: nearest mask row of a full-size mask for subsampled formats,
// otherwise bilinear between samples placed every s pixels, the two columns of a block summed
// vertically once per block.
struct MaskRow {
    const uint8_t* top;
    const uint8_t* bottom;
    int32_t wTop, wBottom;  // vertical weights, sum s
    int32_t shift, s, maskWidth;
    bool nearest;
    int32_t block, left, right;  // the block whose column sums are held

    void setup(const CorrectionStripTask& t, uint32_t family, int32_t y) {
        const ImageDescriptor* m = t.mask;
        maskWidth = int32_t(m->width);
        const int32_t mh = int32_t(m->height);
        shift = t.scaleShift;
        s = 1 << shift;
        nearest = s == 1 && family != 1;
        block = -1;
        left = right = 0;
        const uint8_t* base = m->planes[0].data;
        const int32_t pitch = m->planes[0].stride;
        if (nearest) {
            int32_t row = int32_t(int64_t(y) * mh / int32_t(t.image->height));
            if (row > mh - 1) row = mh - 1;
            top = bottom = base + int64_t(row) * pitch;
            wTop = 1, wBottom = 0;
            return;
        }
        const int32_t i = y >> shift;
        int32_t r0 = i, r1 = i + 1;
        // The last block row of the picture takes the two mask rows one higher, so that the
        // mask is never read below its last row.
        if (t.endRow == int32_t(t.image->height) && i == (t.endRow - 1) >> shift) r0 = i - 1, r1 = i;
        auto clampRow = [mh](int32_t r) { return r < 0 ? 0 : (r > mh - 1 ? mh - 1 : r); };
        top = base + int64_t(clampRow(r0)) * pitch;
        bottom = base + int64_t(clampRow(r1)) * pitch;
        const int32_t dy = y & (s - 1);
        wTop = s - dy;
        wBottom = dy;
    }
    int32_t at(int32_t x) {
        if (nearest) return top[x < maskWidth ? x : maskWidth - 1];
        int32_t j = x >> shift;
        if (j > maskWidth - 1) j = maskWidth - 1;
        if (j != block) {
            block = j;
            const int32_t j1 = j + 1 < maskWidth ? j + 1 : j;
            left = wTop * top[j] + wBottom * bottom[j];
            right = wTop * top[j1] + wBottom * bottom[j1];
        }
        const int32_t dx = x & (s - 1);
        return ((s - dx) * left + dx * right) >> (2 * shift);
    }
};

Corrector correctorOf(const CorrectionStripTask& t) {
    return Corrector{t.toned, {t.redGain, t.greenGain, t.blueGain}, t.colourStrength};
}

int32_t powerOfTwoNearest(int32_t t) {
    if (t < 1) return 1;
    int32_t lower = 1;
    while (lower * 2 <= t) lower *= 2;
    const int32_t higher = lower * 2;
    return (higher - t) < (t - lower) ? higher : lower;
}

}  // namespace

void correctStripPlanar(void* argument) {
    auto* t = static_cast<CorrectionStripTask*>(argument);
    const ImageDescriptor* img = t->image;
    const uint32_t fmt = img->format;
    const uint32_t family = formatFamily(fmt);
    const Corrector c = correctorOf(*t);
    const int32_t w = int32_t(img->width);
    MaskRow mask;
    const StripRowOrder order(t->firstRow, t->endRow, family, img->height);
    for (int32_t i = 0; i < order.count(); ++i) {
        const int32_t y = order.row(i);
        mask.setup(*t, family, y);
        uint8_t* luma = img->planes[0].data + int64_t(y) * img->planes[0].stride;
        uint8_t ycc[3];
        if (fmt == kFmtPlanar444) {
            uint8_t* cbRow = img->planes[1].data + int64_t(y) * img->planes[1].stride;
            uint8_t* crRow = img->planes[2].data + int64_t(y) * img->planes[2].stride;
            for (int32_t x = 0; x < w; ++x) {
                c.full(luma[x], ChromaOffsets(ChromaTerms(cbRow[x], crRow[x])), mask.at(x), ycc);
                luma[x] = ycc[0], cbRow[x] = ycc[1], crRow[x] = ycc[2];
            }
            continue;
        }
        // Subsampled chroma: the pair's sample, written by the left pixel of a pair (in 4:2:0
        // only on rows of odd index).
        const int32_t chromaRow = family == 3 ? lastWholeSample(y, int32_t(img->height)) : y;
        uint8_t *cbp, *crp;
        int32_t step;
        if (fmt == kFmtSemiPlanar420) {
            cbp = img->planes[1].data + int64_t(chromaRow) * img->planes[1].stride;
            crp = cbp + 1;
            step = 2;
        } else {
            cbp = img->planes[1].data + int64_t(chromaRow) * img->planes[1].stride;
            crp = img->planes[2].data + int64_t(chromaRow) * img->planes[2].stride;
            step = 1;
        }
        const bool writesChroma = family != 3 || (y & 1);
        int32_t x = 0, k = 0;
        for (; x + 1 < w; x += 2, k += step) {
            const ChromaOffsets ch(ChromaTerms(cbp[k], crp[k]));
            if (writesChroma) {
                c.full(luma[x], ch, mask.at(x), ycc);
                luma[x] = ycc[0];
                cbp[k] = ycc[1];
                crp[k] = ycc[2];
            } else {
                luma[x] = c.lumaOnly(luma[x], ch, mask.at(x));
            }
            luma[x + 1] = c.lumaOnly(luma[x + 1], ch, mask.at(x + 1));
        }
        // The lone last pixel of an odd width has no chroma sample of its own: it takes the
        // luma of a neighbour, from the last whole sample (which it does not write).
        if (x < w && x >= 2) {
            k -= step;
            luma[x] = c.lumaOnly(luma[x], ChromaOffsets(ChromaTerms(cbp[k], crp[k])), mask.at(x));
        }
    }
    t->status = kKitOk;
}

void correctStripPacked(void* argument) {
    auto* t = static_cast<CorrectionStripTask*>(argument);
    const ImageDescriptor* img = t->image;
    const bool cbFirst = img->format == kFmtPacked422CbYCrY;
    const int32_t y0 = cbFirst ? 1 : 0, y1 = cbFirst ? 3 : 2, cbAt = cbFirst ? 0 : 1, crAt = cbFirst ? 2 : 3;
    const Corrector c = correctorOf(*t);
    const int32_t w = int32_t(img->width);
    MaskRow mask;
    for (int32_t y = t->firstRow; y < t->endRow; ++y) {
        mask.setup(*t, 2, y);
        uint8_t* row = img->planes[0].data + int64_t(y) * img->planes[0].stride;
        int32_t x = 0;
        for (; x + 1 < w; x += 2) {
            uint8_t* q = row + 2 * int64_t(x);
            const ChromaOffsets ch(ChromaTerms(q[cbAt], q[crAt]));
            uint8_t ycc[3];
            c.full(q[y0], ch, mask.at(x), ycc);
            q[y1] = c.lumaOnly(q[y1], ch, mask.at(x + 1));
            q[y0] = ycc[0];
            q[cbAt] = ycc[1];
            q[crAt] = ycc[2];
        }
        // An odd width ends in a half pair: its pixel takes the previous pair's chroma.
        if (x < w && x >= 2) {
            uint8_t* q = row + 2 * int64_t(x);
            const uint8_t* prev = q - 4;
            q[y0] = c.lumaOnly(q[y0], ChromaOffsets(ChromaTerms(prev[cbAt], prev[crAt])), mask.at(x));
        }
    }
    t->status = kKitOk;
}

// The chroma sample row (or column) of pixel row v in an image of n rows with n / 2 whole
// samples: the last row of an odd count reads the last whole sample.
int32_t lastWholeSample(int32_t v, int32_t n) {
    const int32_t last = n / 2 - 1;
    return v / 2 < last ? v / 2 : (last < 0 ? 0 : last);
}

void buildTonedTable(const int32_t* toneDelta, const int32_t* toneBase, int32_t toneStrength,
                     uint8_t* toned) {
    for (int32_t a = 0; a < 256; ++a)
        for (int32_t c = 0; c < 256; ++c) {
            const int32_t T = (a * toneDelta[c] + toneBase[c]) >> 8;
            toned[(a << 8) + c] = uint8_t((256 * c + toneStrength * (T - c)) >> 8);
        }
}

void postStripOrRun(WorkerPool* pool, void (*task)(void*), void* bytes, uint32_t length) {
    // A strip that cannot be queued still has to be corrected: it runs here instead.
    if (postPoolTaskCopy(pool, task, bytes, length) != kKitOk) task(bytes);
}

int32_t correctionMaskReduction(uint32_t width, uint32_t height) {
    const uint64_t longest = width > height ? width : height;
    const int32_t t = int32_t((((longest * 1024 / 640) >> 9) + 1) >> 1);
    return powerOfTwoNearest(t);
}

void correctionMaskSize(uint32_t width, uint32_t height, uint32_t family, uint32_t* maskWidth,
                        uint32_t* maskHeight) {
    const uint32_t u = uint32_t(correctionMaskReduction(width, height));
    uint32_t mw = width / u, mh = height / u;
    if ((family == 2 || family == 3) && (mw & 1)) ++mw;
    if (family == 3 && (mh & 1)) ++mh;
    *maskWidth = mw;
    *maskHeight = mh;
}

int32_t correctionStrips(uint32_t height, uint32_t scale, uint32_t family, int32_t* rows, int32_t capacity) {
    const uint32_t s = scale ? scale : 1;
    uint32_t Y = (100 + s - 1) / s * s;
    while (height % Y <= 2 * s && Y <= height / 4) Y += s;
    // Rows of a 4:2:0 image share chroma in pairs; a strip must not split a pair, or two threads
    // would share a chroma row.
    const uint32_t align = (family == 3 && s < 2) ? 2 : s;
    const uint32_t full = height / Y;
    uint32_t count = full + (height % Y ? 1 : 0);
    // The lone last row of an odd 4:2:0 height reads the chroma row the row above it writes:
    // both belong to one strip.
    const bool mergeLoneRow = family == 3 && (height & 1) && count >= 2 &&
                              (count - 1) * Y - ((count - 1) * Y) % align == height - 1;
    if (mergeLoneRow) --count;
    for (uint32_t i = 0; i < count && int32_t(i) < capacity; ++i) {
        uint32_t first = i * Y, end = (i + 1) * Y;
        if (i == full || end >= height || i + 1 == count) end = height;
        first -= first % align;
        if (end != height) end -= end % align;
        rows[2 * i] = int32_t(first);
        rows[2 * i + 1] = int32_t(end);
    }
    return int32_t(count);
}

StripRowOrder::StripRowOrder(int32_t firstRow, int32_t endRow, uint32_t family, uint32_t height)
    : first(firstRow),
      end(endRow),
      lastFirst(family == 3 && (height & 1) && uint32_t(endRow) == height && endRow - firstRow >= 2) {}

int32_t checkFaceGuidedEntries(RetouchCore* core, const ImageDescriptor* image,
                               const RetouchFaceEntry* entries, int32_t count) {
    bool allZero = true;
    for (int32_t i = 0; i < count; ++i)
        if (entries[i].faceId != 0) allZero = false;
    core->allIdsZero = allZero ? 1 : 0;
    if (!allZero)
        for (int32_t i = 0; i < count; ++i)
            for (int32_t j = i + 1; j < count; ++j)
                if (entries[i].faceId == entries[j].faceId) return kKitBadArgument;
    const int64_t W = image->width, H = image->height;
    for (int32_t i = 0; i < count; ++i) {
        const KitRect& b = entries[i].faceRect;
        if (b.x < 0 || b.x > W - 1 || b.y < 0 || b.y > H - 1 || b.width < 0 || b.width > W - b.x ||
            b.height < 0 || b.height > H - b.y)
            return kKitBadArgument;
        const KitRect* eyes[2] = {&entries[i].eyeBox0, &entries[i].eyeBox1};
        for (const KitRect* e : eyes) {
            if (e->width == 0 || e->height == 0) continue;
            if (!rectInImage(*e, image) || !overlaps(*e, b)) return kKitBadArgument;
        }
    }
    return kKitOk;
}

int32_t largestFaceEntry(const RetouchFaceEntry* entries, int32_t count) {
    int32_t best = -1;
    uint32_t bestArea = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t area = uint32_t(entries[i].faceRect.width) * uint32_t(entries[i].faceRect.height);
        if (area > bestArea) best = i, bestArea = area;
    }
    return best;
}

KitRect faceCentreRegion(const KitRect& box, uint32_t family) {
    const int32_t q = (box.width > box.height ? box.width : box.height) / 4;
    KitRect r = {box.x + q / 2, box.y + q / 2, box.width - q, box.height - q};
    if (family == 2 || family == 3) r.x &= ~1, r.width &= ~1;
    if (family == 3) r.y &= ~1, r.height &= ~1;
    return r;
}

namespace {

// Everything one correction call holds, released in one place.
struct CorrectionWork {
    RetouchAllocator* allocator;
    ImageDescriptor faceCopy, wholeCopy, mask;
    FaceToneEstimate tone;
    uint8_t* wholeTable;
    uint8_t* faceTable;
    int32_t* gains[3];
    int32_t* pixelTables;  // toneDelta, toneBase, three 768-entry gain tables, the toned table
    WorkerPool* pool;

    void release() {
        RetouchAllocator::freeImage(allocator, &faceCopy);
        RetouchAllocator::freeImage(allocator, &wholeCopy);
        RetouchAllocator::freeImage(allocator, &mask);
        kitFree(allocator, tone.wholeCurve);
        kitFree(allocator, tone.faceCurve);
        kitFree(allocator, wholeTable);
        kitFree(allocator, faceTable);
        for (int32_t*& g : gains) kitFree(allocator, g), g = nullptr;
        kitFree(allocator, pixelTables);
        if (pool) WorkerPool::destroy(pool);
        tone.wholeCurve = tone.faceCurve = nullptr;
        wholeTable = faceTable = nullptr;
        pixelTables = nullptr;
        pool = nullptr;
    }
};

int32_t runCorrection(RetouchCore* core, const ImageDescriptor& work, const RetouchFaceEntry* entries,
                      int32_t count, const FaceGuidedConfig* config, CorrectionWork& cw) {
    RetouchAllocator* a = core->allocator;
    const uint32_t family = formatFamily(work.format);
    const int32_t largest = largestFaceEntry(entries, count);
    if (largest < 0) return kKitNothingDone;
    const KitRect region = faceCentreRegion(entries[largest].faceRect, family);
    const int32_t toneLevel = config->toneLevel, colourLevel = config->colourLevel;

    makeFaceGuidedCopies(a, &work, &region, &cw.faceCopy, &cw.wholeCopy);
    uint8_t identity[256];
    for (int32_t i = 0; i < 256; ++i) identity[i] = uint8_t(i);
    const uint8_t* wholeTable = identity;
    const uint8_t* faceTable = identity;
    int32_t status;
    if (toneLevel != 0) {
        status = estimateFaceTone(a, &cw.wholeCopy, &cw.faceCopy, &cw.tone);
        if (status == kKitOk)
            status = buildLevelsTable(a, cw.tone.wholeCurve, cw.tone.wholeBlack, cw.tone.wholeWhite,
                                      &cw.wholeTable);
        if (status == kKitOk)
            status =
                buildLevelsTable(a, cw.tone.faceCurve, cw.tone.faceBlack, cw.tone.faceWhite, &cw.faceTable);
        if (status != kKitOk) return status;
        wholeTable = cw.wholeTable;
        faceTable = cw.faceTable;
    }
    if (colourLevel != 0) {
        if (toneLevel != 0 && cw.faceCopy.planes[0].data) {
            uint8_t* p = cw.faceCopy.planes[0].data;
            const uint64_t n = uint64_t(uint32_t(cw.faceCopy.planes[0].stride)) * cw.faceCopy.height;
            for (uint64_t i = 0; i < n; ++i)
                p[i] = uint8_t((faceTable[p[i]] * toneLevel + p[i] * (255 - toneLevel)) / 255);
        }
        status = estimateFaceColour(core, &cw.faceCopy, &cw.gains[0], &cw.gains[1], &cw.gains[2]);
        if (status != kKitOk) return status;
    }
    RetouchAllocator::freeImage(a, &cw.faceCopy);
    RetouchAllocator::freeImage(a, &cw.wholeCopy);

    // Mask: the first entry's box (the largest face of a list sorted by area), widened and
    // softened, on a reduced grid.
    const uint32_t u = uint32_t(correctionMaskReduction(work.width, work.height));
    uint32_t mw, mh;
    correctionMaskSize(work.width, work.height, family, &mw, &mh);
    status = RetouchAllocator::allocGreyImage(a, &cw.mask, mw, mh);
    if (status != kKitOk) return status;
    std::memset(cw.mask.planes[0].data, 0, size_t(mw) * mh);
    const KitRect& box = entries[0].faceRect;
    const int32_t bw = box.width / int32_t(u), bh = box.height / int32_t(u);
    const int32_t m = bw > bh ? bw : bh;
    int32_t x = box.x / int32_t(u) - m / 8, y = box.y / int32_t(u) - m / 8, w = bw + m / 4, h = bh + m / 4;
    if (family == 2 || family == 3) x &= ~1, w += w & 1;
    if (family == 3) y &= ~1, h += h & 1;
    x = x < 0 ? 0 : (x > int32_t(mw) - 1 ? int32_t(mw) - 1 : x);
    y = y < 0 ? 0 : (y > int32_t(mh) - 1 ? int32_t(mh) - 1 : y);
    w = w < 0 ? 0 : (w > int32_t(mw) - x ? int32_t(mw) - x : w);
    h = h < 0 ? 0 : (h > int32_t(mh) - y ? int32_t(mh) - y : h);
    const KitRect fill = {x, y, w, h};
    fillPlaneRect(&fill, &cw.mask, 255);
    if (m / 4 > 1)
        for (int32_t pass = 0; pass < 3; ++pass) {
            status = boxMeanFilter(core, &cw.mask, nullptr, uint32_t(m / 4));
            if (status != kKitOk) return status;
        }

    // Pixel tables.
    cw.pixelTables = static_cast<int32_t*>(kitAlloc(a, (512 + 3 * 768) * sizeof(int32_t) + 65536));
    if (!cw.pixelTables) return kKitNoMemory;
    int32_t* toneDelta = cw.pixelTables;
    int32_t* toneBase = toneDelta + 256;
    int32_t* gain768[3] = {toneBase + 256, toneBase + 256 + 768, toneBase + 256 + 1536};
    for (int32_t v = 0; v < 256; ++v) {
        toneDelta[v] = faceTable[v] - wholeTable[v];
        toneBase[v] = wholeTable[v] * 256;
    }
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t s = 0; s < 768; ++s) gain768[k][s] = cw.gains[k] ? cw.gains[k][s / 3] : 1024;
    auto* toned = reinterpret_cast<uint8_t*>(gain768[2] + 768);
    buildTonedTable(toneDelta, toneBase, toneLevel, toned);

    // Strips on the pool.
    status = WorkerPool::create(a, &cw.pool);
    if (status != kKitOk) {
        cw.pool = nullptr;
        return status;
    }
    const uint32_t scale = uint32_t((uint64_t(work.width) * 1024 / mw + 512) >> 10);
    const int32_t shift = highestSetBit(scale ? scale : 1);
    CorrectionStripTask task;
    std::memset(&task, 0, sizeof task);
    task.image = &work;
    task.toneDelta = toneDelta;
    task.toneBase = toneBase;
    task.toned = toned;
    task.mask = &cw.mask;
    task.redGain = gain768[0];
    task.greenGain = gain768[1];
    task.blueGain = gain768[2];
    task.scaleShift = shift;
    task.toneStrength = uint8_t(toneLevel);
    task.colourStrength = uint8_t(colourLevel * 180 / 255);
    void (*worker)(void*) = work.format == kFmtPacked422YCbYCr || work.format == kFmtPacked422CbYCrY
                                ? correctStripPacked
                                : correctStripPlanar;
    // Strip rows, planned once.
    const uint32_t s = 1u << shift;
    const int32_t strips = correctionStrips(work.height, s, family, nullptr, 0);
    auto* plan = static_cast<int32_t*>(kitAlloc(a, uint32_t(2 * strips) * sizeof(int32_t)));
    if (!plan) return kKitNoMemory;
    correctionStrips(work.height, s, family, plan, strips);
    for (int32_t i = 0; i < strips; ++i) {
        task.status = kTaskNotRun;
        task.firstRow = plan[2 * i];
        task.endRow = plan[2 * i + 1];
        postStripOrRun(cw.pool, worker, &task, sizeof task);
    }
    kitFree(a, plan);
    WorkerPool::start(cw.pool);
    WorkerPool::waitAll(cw.pool);
    WorkerPool::stop(cw.pool);
    return kKitOk;
}

}  // namespace

int32_t coreAutoCorrectByFace(RetouchCore* core, ImageDescriptor* image, const RetouchFaceEntry* entries,
                              int32_t count, FaceGuidedConfig* config) {
    if (!core || !entries || !image || !config || count < 1) return kKitBadArgument;
    if (!imageHasPlanes(image)) return kKitBadArgument;
    if (config->toneLevel == 0 && config->colourLevel == 0) return kKitNothingDone;
    config->colourLevel /= 2;
    core->allIdsZero = 0;
    core->callHistory |= kCoreCalledAutoCorrect;
    int32_t status = checkFaceGuidedEntries(core, image, entries, count);
    if (status != kKitOk) return status;
    status = setupApplyFormat(core, 0, nullptr, image, nullptr, nullptr);
    if (status == kKitOk) {
        // The image as the set-up sees it: Cr-first input is in Cb-first order until restored.
        const ImageDescriptor work = core->format.applyImage;
        CorrectionWork cw;
        std::memset(&cw, 0, sizeof cw);
        cw.allocator = core->allocator;
        status = runCorrection(core, work, entries, count, config, cw);
        cw.release();
    }
    restoreApplyFormat(core, image, nullptr);
    return status;
}

int32_t engineAutoCorrectByFace(RetouchEngine* engine, ImageDescriptor* image, const VMR_FACE* faces,
                                int32_t count, const int32_t* levels) {
    if (!engine || !image || !faces || !levels || image->width < 64 || image->height < 64)
        return kKitBadArgument;
    engine->callHistory |= kEngineCalledAutoCorrect;
    RetouchFaceEntry* entries = nullptr;
    const int32_t status = buildFaceEntries(engine->allocator, faces, count, int32_t(image->width),
                                            int32_t(image->height), &entries);
    if (status != kKitOk) return status;
    FaceGuidedConfig config = {int32_t(sizeof(FaceGuidedConfig)), levels[0], levels[1]};
    RetouchCore* core = engine->core;
    const int32_t result = core->ops->autoCorrectByFace(core, image, entries, count, &config);
    kitFree(engine->allocator, entries);
    return result;
}

}  // namespace vmrk
