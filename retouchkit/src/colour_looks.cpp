// The twelve fixed colour looks: per-pixel table lookups in the image's own YCbCr format,
// applied in strips of 100 rows on the worker pool.
#include <cstring>

#include "retouchkit/apply_format.h"
#include "retouchkit/face_guided.h"
#include "retouchkit/primitives.h"
#include "retouchkit/workers.h"

namespace vmrk {
namespace {

// Recolours a YCbCr image in place with one of several fixed looks chosen by mode.
// coreProcessImage prepares the image through setupApplyFormat, builds the mode's tables and posts
// strips of rows to the planar or packed strip function, which run on a worker pool. A pixel goes
// through input tables, a conversion to RGB, output tables and a conversion back; mode 11 instead
// replaces each Cb, Cr pair through a 256 by 256 remap and leaves luma alone. The strips share one
// set of tables, which must be complete before the first post and may be freed once waitAll has
// returned.
inline int32_t roundShift16s(int32_t x) {
    // Halves round away from zero: 32768 gives 1, and -32768 gives -1 because the extra -1 takes
    // the first shift down to -2. Without it the negative half would round to 0.
    return (((x + (x < 0 ? -1 : 0)) >> 15) + 1) >> 1;
}
inline int32_t clamp255(int32_t v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// A curve through knots (x, y) with non-decreasing y, straight between knots, rounded to the
// nearest level; the result is non-decreasing too.
struct Knot {
    // x is the input level and indexes the table, y the output level. Successive x must rise,
    // since piecewise divides by their difference, and a whole table needs knots running from 0 to
    // 255.
    int32_t x, y;
};
template <size_t N>
void piecewise(uint8_t* table, const Knot (&knots)[N]) {
    for (size_t k = 0; k + 1 < N; ++k) {
        const Knot a = knots[k], b = knots[k + 1];
        // Neighbouring segments both write their shared knot and agree on its y. From (32, 8) to
        // (64, 16), level 34 gives (2 * 8 * 2 + 32) / 64 = 1, so 9. A falling y would spoil the
        // rounding, because the division truncates towards zero.
        for (int32_t i = a.x; i <= b.x; ++i)
            table[i] = uint8_t(a.y + (2 * (b.y - a.y) * (i - a.x) + (b.x - a.x)) / (2 * (b.x - a.x)));
    }
}
// Nine samples at 0, 32, ..., 224, 255.
void nineSamples(uint8_t* table, const int32_t (&v)[9]) {
    const Knot knots[9] = {{0, v[0]},   {32, v[1]},  {64, v[2]},  {96, v[3]}, {128, v[4]},
                           {160, v[5]}, {192, v[6]}, {224, v[7]}, {255, v[8]}};
    piecewise(table, knots);
}
void fill(uint8_t* table, uint8_t value) {
    std::memset(table, value, 256);
}
void identity(uint8_t* table) {
    for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(i);
}
// round(num x i / den) + base for every level.
void linear(uint8_t* table, int32_t base, int32_t num, int32_t den) {
    // The sum is cast, not clamped, so the value at level 255 must itself fit a byte: 40 with 150
    // / 255 ends at 190.
    for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(base + (2 * num * i + den) / (2 * den));
}

// The chroma part of the YCbCr to RGB conversion of one chroma sample, as whole-level offsets:
// with Y >= 0, clamp(round((65536 Y + t) / 2^16)) equals clamp(Y + ((t + 32768) >> 16)), since
// the two differ only where the sum is negative and both clamp to 0 there.
struct LookChroma {
    int32_t r, g, b;
    LookChroma(const EffectLuts* t, int32_t cb, int32_t cr) {
        // The input tables act before the centring on 128. In mode 3, Cb 105 and Cr 141 become -23
        // and 13, giving offsets of 18, -1 and -41 for r, g and b.
        const int32_t cb1 = t->inCb[cb] - 128, cr1 = t->inCr[cr] - 128;
        r = (91881 * cr1 + 32768) >> 16;
        g = (-22554 * cb1 - 46802 * cr1 + 32768) >> 16;
        b = (116130 * cb1 + 32768) >> 16;
    }
};

// Y', Cb', Cr' of one pixel under the look's tables.
struct Look {
    const EffectLuts* t;
    void rgb(int32_t Y, const LookChroma& ch, int32_t* R2, int32_t* G2, int32_t* B2) const {
        // Luma plus an offset can leave 0 to 255, so each sum is clamped before it indexes a
        // 256-entry output table.
        const int32_t y1 = t->inY[Y];
        *R2 = t->outR[clamp255(y1 + ch.r)];
        *G2 = t->outG[clamp255(y1 + ch.g)];
        *B2 = t->outB[clamp255(y1 + ch.b)];
    }
    // Sums of table bytes with positive weights: never negative.
    uint8_t luma(int32_t Y, const LookChroma& ch) const {
        int32_t r, g, b;
        rgb(Y, ch, &r, &g, &b);
        return uint8_t(clamp255((19654 * r + 38470 * g + 7471 * b + 32768) >> 16));
    }
    void full(int32_t Y, const LookChroma& ch, uint8_t* out) const {
        int32_t r, g, b;
        rgb(Y, ch, &r, &g, &b);
        out[0] = uint8_t(clamp255((19654 * r + 38470 * g + 7471 * b + 32768) >> 16));
        // Each row of chroma weights sums to zero, so equal r, g and b give exactly 128. Pure blue
        // at 255 comes to 128 + 128 = 256, which the clamp brings to 255.
        out[1] = uint8_t(clamp255(roundShift16s(32768 * b - 11059 * r - 21709 * g) + 128));
        out[2] = uint8_t(clamp255(roundShift16s(32768 * r - 27439 * g - 5329 * b) + 128));
    }
};

inline void remap(const EffectLuts* t, uint8_t* cb, uint8_t* cr) {
    // Both new samples depend on the old pair, so the index is formed before either is written.
    // Its layout must match buildChromaRemap, and the tables are null outside mode 11.
    const int32_t index = *cb * 256 + *cr;
    const uint8_t nb = t->remapCb[index], nr = t->remapCr[index];
    *cb = nb;
    *cr = nr;
}

}  // namespace

// Starts from tables that change nothing and lets the mode overwrite some, so modes 0 and 11 keep
// the plain ones. The remap pointers are cleared too, which is why coreProcessImage attaches its
// mode 11 buffer after this call.
void selectEffectLuts(EffectLuts* luts, int32_t mode) {
    EffectLuts& t = *luts;
    identity(t.inY), identity(t.inCb), identity(t.inCr);
    identity(t.outR), identity(t.outG), identity(t.outB);
    t.remapCb = t.remapCr = nullptr;
    switch (mode) {
        case 2:  // warm, lifted shadows in blue
            linear(t.outR, 0, 235, 255);
            for (int32_t i = 0; i < 256; ++i) t.outG[i] = uint8_t(i > 20 ? i - 20 : 0);
            linear(t.outB, 40, 150, 255);
            break;
        case 3:  // toned: fixed chroma
            fill(t.inCb, 105), fill(t.inCr, 141);
            break;
        case 4:  // greyscale
            fill(t.inCb, 128), fill(t.inCr, 128);
            break;
        case 5:
            // With chroma neutral, r, g and b all equal luma, and the output curves alone set the
            // tint: level 128 becomes 115, 117 and 128.
            fill(t.inCb, 128), fill(t.inCr, 128);
            nineSamples(t.outR, {0, 0, 31, 73, 115, 157, 199, 241, 255});
            nineSamples(t.outG, {0, 13, 48, 82, 117, 152, 187, 221, 255});
            linear(t.outB, 35, 185, 255);
            break;
        case 6:  // faded chroma
            for (int32_t i = 0; i < 256; ++i) {
                // Halves the chroma range. Neutral 128 lands on 114 here and on 134 for Cr, so
                // greys are tinted as well.
                t.inCb[i] = uint8_t(50 + (i + 1) / 2);
                t.inCr[i] = uint8_t(70 + (i + 1) / 2);
            }
            break;
        case 7:
            nineSamples(t.outR, {0, 8, 16, 47, 130, 193, 239, 248, 254});
            nineSamples(t.outG, {0, 19, 43, 88, 131, 171, 211, 240, 254});
            nineSamples(t.outB, {0, 41, 90, 97, 102, 107, 142, 212, 254});
            break;
        case 8: {
            // Chroma stretched about neutral: 0 up to 29, 255 from 230.
            const Knot chroma[] = {{0, 0},     {29, 0},    {32, 3},    {64, 45},   {96, 86},  {128, 128},
                                   {160, 170}, {192, 211}, {224, 253}, {230, 255}, {255, 255}};
            piecewise(t.inCb, chroma);
            piecewise(t.inCr, chroma);
            nineSamples(t.outR, {0, 73, 109, 139, 165, 190, 213, 235, 255});
            nineSamples(t.outG, {0, 32, 63, 95, 127, 159, 191, 224, 255});
            nineSamples(t.outB, {0, 19, 42, 69, 99, 133, 171, 212, 255});
            break;
        }
        case 9:
            // Neutral chroma stays put, as level 128 gives 51 + 773 / 10 = 128, while the range
            // narrows to 51 to 204.
            linear(t.inCb, 51, 3, 5);  // 51 + 0.6 i
            linear(t.inCr, 51, 3, 5);
            nineSamples(t.outR, {0, 2, 29, 60, 93, 129, 168, 212, 254});
            nineSamples(t.outG, {0, 27, 55, 84, 116, 148, 183, 219, 254});
            nineSamples(t.outB, {20, 62, 94, 122, 150, 177, 203, 230, 254});
            break;
        case 10:
            nineSamples(t.outR, {0, 38, 73, 100, 128, 160, 192, 224, 255});
            nineSamples(t.outG, {0, 20, 45, 87, 128, 160, 192, 224, 255});
            nineSamples(t.outB, {0, 28, 55, 89, 124, 160, 192, 224, 255});
            break;
        default:
            break;
    }
}

void buildChromaRemap(uint8_t* remapCb, uint8_t* remapCr) {
    // A mild hue turn (10 degrees) with a saturation gain of 1.15 about a neutral point one level
    // below the middle: 4096 x 1.15 x cos 10 = 4639, 4096 x 1.15 x sin 10 = 818.
    constexpr int32_t kCos = 4639, kSin = 818;
    for (int32_t cb = 0; cb < 256; ++cb)
        for (int32_t cr = 0; cr < 256; ++cr) {
            const int32_t u = cb - 128, v = cr - 128;
            // Adding 2048 rounds the 12-bit fraction. Cb 168 with Cr 128 has u = 40 and v = 0, so
            // nu = 45 and nv = 8, and the pair becomes 172 and 135.
            const int32_t nu = (kCos * u - kSin * v + 2048) >> 12;
            const int32_t nv = (kSin * u + kCos * v + 2048) >> 12;
            remapCb[cb * 256 + cr] = uint8_t(clamp255(127 + nu));
            remapCr[cb * 256 + cr] = uint8_t(clamp255(127 + nv));
        }
}

void effectStripPlanar(void* argument) {
    auto* task = static_cast<EffectStripTask*>(argument);
    const ImageDescriptor* img = task->image;
    const uint32_t fmt = img->format;
    const uint32_t family = formatFamily(fmt);
    const Look look{task->luts};
    const bool chromaOnly = task->mode == 11;
    const int32_t w = int32_t(img->width);
    // In 4:2:0 the even row of a pair must be done before the odd row, which overwrites the chroma
    // that both read, so rows are taken in the order this object gives.
    const StripRowOrder order(task->firstRow, task->endRow, family, img->height);
    for (int32_t i = 0; i < order.count(); ++i) {
        const int32_t y = order.row(i);
        uint8_t* luma = img->planes[0].data + int64_t(y) * img->planes[0].stride;
        if (fmt == kFmtPlanar444) {
            uint8_t* cbRow = img->planes[1].data + int64_t(y) * img->planes[1].stride;
            uint8_t* crRow = img->planes[2].data + int64_t(y) * img->planes[2].stride;
            for (int32_t x = 0; x < w; ++x) {
                if (chromaOnly) {
                    remap(task->luts, &cbRow[x], &crRow[x]);
                    continue;
                }
                uint8_t ycc[3];
                look.full(luma[x], LookChroma(task->luts, cbRow[x], crRow[x]), ycc);
                luma[x] = ycc[0], cbRow[x] = ycc[1], crRow[x] = ycc[2];
            }
            continue;
        }
        const int32_t chromaRow = family == 3 ? lastWholeSample(y, int32_t(img->height)) : y;
        uint8_t* cbp = img->planes[1].data + int64_t(chromaRow) * img->planes[1].stride;
        uint8_t* crp = fmt == kFmtSemiPlanar420
                           ? cbp + 1
                           : img->planes[2].data + int64_t(chromaRow) * img->planes[2].stride;
        const int32_t step = fmt == kFmtSemiPlanar420 ? 2 : 1;
        // In 4:2:0 the shared chroma is replaced on odd rows alone, using that row's left pixel.
        // Writing it on both rows would send it through the tables twice.
        const bool writesChroma = family != 3 || (y & 1);
        int32_t x = 0, k = 0;
        for (; x + 1 < w; x += 2, k += step) {
            if (chromaOnly) {
                if (writesChroma) remap(task->luts, &cbp[k], &crp[k]);
                continue;
            }
            // Built from the source chroma before cbp[k] and crp[k] are replaced, so the second
            // pixel of the pair still sees the original colour.
            const LookChroma ch(task->luts, cbp[k], crp[k]);
            if (writesChroma) {
                uint8_t ycc[3];
                look.full(luma[x], ch, ycc);
                luma[x] = ycc[0];
                cbp[k] = ycc[1];
                crp[k] = ycc[2];
            } else {
                luma[x] = look.luma(luma[x], ch);
            }
            luma[x + 1] = look.luma(luma[x + 1], ch);
        }
        // The lone last pixel of an odd width reads the last whole chroma sample.
        if (x < w && x >= 2 && !chromaOnly) {
            // The loop leaves k one sample past the last pair: at width 65, planar chroma ends at
            // k = 32 and steps back to 31.
            k -= step;
            luma[x] = look.luma(luma[x], LookChroma(task->luts, cbp[k], crp[k]));
        }
    }
    task->status = kKitOk;
}

void effectStripPacked(void* argument) {
    auto* task = static_cast<EffectStripTask*>(argument);
    const ImageDescriptor* img = task->image;
    const bool cbFirst = img->format == kFmtPacked422CbYCrY;
    const int32_t y0 = cbFirst ? 1 : 0, y1 = cbFirst ? 3 : 2, cbAt = cbFirst ? 0 : 1, crAt = cbFirst ? 2 : 3;
    const Look look{task->luts};
    const int32_t w = int32_t(img->width);
    for (int32_t y = task->firstRow; y < task->endRow; ++y) {
        uint8_t* row = img->planes[0].data + int64_t(y) * img->planes[0].stride;
        for (int32_t x = 0; x + 1 < w; x += 2) {
            uint8_t* q = row + 2 * int64_t(x);
            if (task->mode == 11) {
                remap(task->luts, &q[cbAt], &q[crAt]);
                continue;
            }
            const LookChroma ch(task->luts, q[cbAt], q[crAt]);
            uint8_t ycc[3];
            // The pair's new chroma comes from its second pixel here, whereas the planar strips
            // take it from the first.
            look.full(q[y1], ch, ycc);
            q[y0] = look.luma(q[y0], ch);
            q[y1] = ycc[0];
            q[cbAt] = ycc[1];
            q[crAt] = ycc[2];
        }
        // An odd width ends in a half pair: its pixel takes the previous pair's chroma.
        if ((w & 1) && w >= 3 && task->mode != 11) {
            uint8_t* q = row + 2 * int64_t(w - 1);
            const uint8_t* prev = q - 4;
            q[y0] = look.luma(q[y0], LookChroma(task->luts, prev[cbAt], prev[crAt]));
        }
    }
    task->status = kKitOk;
}

int32_t coreProcessImage(RetouchCore* core, ImageDescriptor* image, int32_t mode) {
    if (!core || !image || uint32_t(mode) > 11u) return kKitBadArgument;
    if (mode == 1) return kKitNothingDone;
    if (!imageHasPlanes(image)) return kKitBadArgument;
    core->callHistory |= kCoreCalledProcessImage;
    RetouchAllocator* a = core->allocator;
    int32_t status = setupApplyFormat(core, 0, nullptr, image, nullptr, nullptr);
    // The strips hold a pointer to this copy, so it must stay in scope until waitAll returns.
    const ImageDescriptor work = core->format.applyImage;
    WorkerPool* pool = nullptr;
    EffectLuts* luts = nullptr;
    if (status == kKitOk) {
        luts = static_cast<EffectLuts*>(kitAlloc(a, sizeof(EffectLuts)));
        if (!luts) status = kKitNoMemory;
    }
    if (status == kKitOk) {
        selectEffectLuts(luts, mode);
        if (mode == 11) {
            // One block holds both tables, Cb first, so freeing remapCb at the end releases both
            // and remapCr must not be freed.
            auto* remaps = static_cast<uint8_t*>(kitAlloc(a, 2 * 65536));
            if (!remaps) {
                status = kKitNoMemory;
            } else {
                buildChromaRemap(remaps, remaps + 65536);
                luts->remapCb = remaps;
                luts->remapCr = remaps + 65536;
            }
        }
    }
    if (status == kKitOk) status = WorkerPool::create(a, &pool);
    if (status == kKitOk) {
        const bool packed = work.format == kFmtPacked422YCbYCr || work.format == kFmtPacked422CbYCrY;
        EffectStripTask task;
        std::memset(&task, 0, sizeof task);
        task.image = &work;
        task.mode = mode;
        task.luts = luts;
        for (uint32_t first = 0; first < work.height; first += kLookStripRows) {
            task.status = kTaskNotRun;
            task.firstRow = int32_t(first);
            uint32_t end = first + kLookStripRows < work.height ? first + kLookStripRows : work.height;
            // The lone last row of an odd 4:2:0 height joins the strip of the rows above it, whose
            // chroma row it reads.
            if (formatFamily(work.format) == 3 && (work.height & 1) && end + 1 == work.height)
                end = work.height;
            task.endRow = int32_t(end);
            // The one task object is rewritten for the next strip, so nothing may go on reading it
            // at this address after the call.
            postStripOrRun(pool, packed ? effectStripPacked : effectStripPlanar, &task, sizeof task);
            // With 201 rows of 4:2:0 and strips of 100, the second strip is stretched to end at
            // 201. Without this exit the loop would go on at 200 and map the last row again.
            if (end == work.height) break;
        }
        WorkerPool::start(pool);
        WorkerPool::waitAll(pool);
        WorkerPool::stop(pool);
        WorkerPool::destroy(pool);
    }
    if (luts) {
        kitFree(a, const_cast<uint8_t*>(luts->remapCb));
        kitFree(a, luts);
    }
    // Reached after failed steps as well, so each setupApplyFormat call is paired with a restore.
    restoreApplyFormat(core, image, nullptr);
    return status;
}

int32_t engineProcessImage(RetouchEngine* engine, ImageDescriptor* image, int32_t mode) {
    // The smallest side accepted here is 64 pixels; coreProcessImage sets no such limit itself.
    if (!engine || !image || image->width < 64 || image->height < 64) return kKitBadArgument;
    engine->callHistory |= kEngineCalledProcessImage;
    return engine->core->ops->processImage(engine->core, image, mode);
}

}  // namespace vmrk
