// Skin colour statistics, the skin likelihood map and the power-of-two rounding.
#include "retouchkit/skin_colour_map.h"

#include <atomic>
#include <cstring>

#include "retouchkit/fixed_maths.h"

namespace vmrk {

// Measures the mean colour and spread of part of an image, and turns such a model into an 8-bit
// map of how near each source pixel lies to it. buildFaceSkinMap runs the chain: pick a face's
// inner rectangle, measure it, take axes from the covariance, build the map. A map needs two
// passes over the image, since the largest distance found in the first is the scale for the
// second. The second pass looks its result up in this table and lowers it by chroma region. Row
// loops and per-pixel code hold the same rule twice, so a change to one belongs in both.
const uint8_t skinResponseCurve[256] = {
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,
    1,   1,   1,   1,   1,   1,   1,   1,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   3,
    3,   3,   3,   3,   3,   3,   3,   4,   4,   4,   4,   4,   4,   5,   5,   5,   5,   5,   6,   6,   6,   6,
    6,   7,   7,   7,   7,   8,   8,   8,   9,   9,   9,   10,  10,  10,  11,  11,  11,  12,  12,  13,  13,  13,
    14,  14,  15,  15,  16,  16,  17,  17,  18,  18,  19,  19,  20,  20,  21,  22,  22,  23,  24,  24,  25,  25,
    26,  27,  28,  28,  29,  30,  31,  31,  32,  33,  34,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  43,
    44,  45,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  59,  60,  61,  62,  64,  65,  66,  67,  69,
    70,  71,  73,  74,  76,  77,  78,  80,  81,  83,  84,  86,  87,  89,  91,  92,  94,  96,  97,  99,  101, 102,
    104, 106, 108, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127, 129, 131, 133, 135, 137, 139, 141, 143, 146,
    148, 150, 152, 155, 157, 159, 161, 164, 166, 169, 171, 174, 176, 179, 181, 184, 186, 189, 192, 194, 197, 200,
    202, 205, 208, 211, 213, 216, 219, 222, 225, 228, 231, 231, 234, 237, 239, 242, 244, 245, 247, 249, 250, 251,
    252, 253, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// Ordered Y, Cb, Cr, as are the means that measureSkinColourStats writes.
const int32_t kBuiltInSkinMean[3] = {130, 114, 147};
// Rows belong to Y, Cb and Cr, and each column is one axis. The map uses columns 0 and 1, so here
// the projections are -96 Y + 64 Cb + 3 Cr and 6 Cb + 127 Cr; column 2 takes no part in the
// distance.
const int32_t kBuiltInSkinAxes[9] = {-96, 0, 127, 64, 6, 0, 3, 127, 0};

namespace {

// Reads a pixel's luma and the chroma pair that belongs to it.
struct PixelReader {
    // Borrowed, so the descriptor has to outlive the reader.
    const ImageDescriptor* im;
    // Tells whether the format is handled and the planes it needs are present. read() tests
    // neither, so callers check this before the first read.
    bool ok;
    explicit PixelReader(const ImageDescriptor* image) : im(image) {
        switch (image->format) {
            case kFmtPlanar444:
            case kFmtPlanar422:
            case kFmtPlanar420:
                ok = image->planes[0].data && image->planes[1].data && image->planes[2].data;
                break;
            case kFmtSemiPlanar420:
                ok = image->planes[0].data && image->planes[1].data;
                break;
            case kFmtPacked422YCbYCr:
            case kFmtPacked422CbYCrY:
                ok = image->planes[0].data != nullptr;
                break;
            default:
                ok = false;
        }
    }
    // The row number is widened before the product, so the offset of a far row is worked out in 64
    // bits.
    const uint8_t* row(int32_t p, int32_t y) const { return im->planes[p].data + int64_t(y) * im->planes[p].stride; }
    void read(int32_t x, int32_t y, int32_t* Y, int32_t* cb, int32_t* cr) const {
        switch (im->format) {
            case kFmtPlanar444:
                *Y = row(0, y)[x], *cb = row(1, y)[x], *cr = row(2, y)[x];
                break;
            case kFmtPlanar422:
                *Y = row(0, y)[x], *cb = row(1, y)[x / 2], *cr = row(2, y)[x / 2];
                break;
            case kFmtPlanar420:
                *Y = row(0, y)[x], *cb = row(1, y / 2)[x / 2], *cr = row(2, y / 2)[x / 2];
                break;
            case kFmtSemiPlanar420: {
                // Clearing the low bit of x gives the byte offset of the Cb, Cr pair shared by two
                // columns: x = 4 and x = 5 both read bytes 4 and 5.
                const uint8_t* pair = row(1, y / 2) + (x & ~1);
                *Y = row(0, y)[x], *cb = pair[0], *cr = pair[1];
                break;
            }
            case kFmtPacked422YCbYCr: {
                // Four bytes carry two pixels. For x = 5 the group starts at byte 8, with luma at
                // byte 10, Cb at 9 and Cr at 11.
                const uint8_t* g = row(0, y) + int64_t(x / 2) * 4;
                *Y = g[2 * (x & 1)], *cb = g[1], *cr = g[3];
                break;
            }
            default: {  // Cb Y0 Cr Y1
                const uint8_t* g = row(0, y) + int64_t(x / 2) * 4;
                *Y = g[1 + 2 * (x & 1)], *cb = g[0], *cr = g[2];
                break;
            }
        }
    }
};

inline int64_t absolute(int64_t v) {
    return v < 0 ? -v : v;
}

}  // namespace

// Each set of three inequalities bounds an area of the Cb, Cr plane by straight lines. The area
// for 2 is tested first, so it wins wherever the two overlap, and 0 means outside both. With a low
// saturation, Cb 114 and Cr 147 give 2, while 128 and 128 fail the first set and give 1.
// RowLoops::quotientsAs repeats these coefficients, so the two must change together.
int32_t skinChromaRegion(int32_t cb, int32_t cr, int64_t chromaSaturation) {
    // buildFaceSkinMap passes the squared distance of the mean chroma from 128, times 4096. For
    // such whole multiples this test holds from a squared distance of 2000 (8192000) and fails at
    // 1999 (8187904).
    if (chromaSaturation > 8189951) {
        if ((128 - cr) * 64 < 38 * cb - 5054 && 73 * cb - 9709 < 3652 - 22 * cr && 42 * cr - 6972 < 35 * cb - 2415)
            return 2;
        if (9472 - 74 * cr < 43 * cb - 5719 && 83 * cb - 11039 < 4617 - 27 * cr && 47 * cr - 8037 < 40 * cb - 2360)
            return 1;
        return 0;
    }
    if (7257 - 59 * cr < 38 * cb - 5244 && 73 * cb - 10074 < 3542 - 22 * cr && 37 * cr - 5957 < 35 * cb - 2765)
        return 2;
    if (8487 - 69 * cr < 33 * cb - 4554 && 83 * cb - 11454 < 2652 - 17 * cr && 52 * cr - 8112 < 50 * cb - 3450)
        return 1;
    return 0;
}

// Sums samples and their products in one pass, then derives the mean and covariance from the sums.
// The outputs are cleared first, so any return other than kKitOk leaves them all zero.
int32_t measureSkinColourStats(const ImageDescriptor* image, const KitRect* rect, int32_t* mean, int32_t* covariance) {
    std::memset(mean, 0, 3 * sizeof(int32_t));
    std::memset(covariance, 0, 9 * sizeof(int32_t));
    const PixelReader px(image);
    if (!px.ok) return kKitUnsupported;
    const KitRect& r = *rect;
    // An empty rectangle is reported as nothing to do, before the bounds are looked at; only a
    // non-empty one that leaves the image is a bad argument.
    if (r.width <= 0 || r.height <= 0) return kKitNothingDone;
    // The additions are made in 64 bits so that a large x plus width cannot wrap round and pass
    // the test.
    if (r.x < 0 || r.y < 0 || int64_t(r.x) + r.width > image->width || int64_t(r.y) + r.height > image->height)
        return kKitBadArgument;
    // Only the upper triangle of ss is filled, as the products are symmetric; the covariance is
    // mirrored from it at the end.
    int64_t s[3] = {}, ss[3][3] = {};
    int64_t n = 0;
    for (int32_t y = r.y; y < r.y + r.height; ++y)
        for (int32_t x = r.x; x < r.x + r.width; ++x) {
            int32_t v[3];
            px.read(x, y, &v[0], &v[1], &v[2]);
            const int32_t cb = v[1], cr = v[2];
            if (cb > 168 && cr >= 104 && cr <= 152) continue;                     // strongly blue
            if (cb >= 119 && cb <= 137 && cr >= 119 && cr <= 137) continue;       // nearly grey
            for (int32_t i = 0; i < 3; ++i) {
                s[i] += v[i];
                for (int32_t j = i; j < 3; ++j) ss[i][j] += int64_t(v[i]) * v[j];
            }
            ++n;
        }
    // Pixels skipped above enter neither the sums nor n, so a region made up wholly of blue or
    // grey pixels ends here, ahead of the divisions by n.
    if (n == 0) return kKitNothingDone;
    // The division drops the fraction, so the stored mean is rounded down. The covariance below
    // works from the exact sums and does not inherit that error.
    for (int32_t i = 0; i < 3; ++i) mean[i] = int32_t(uint64_t(s[i]) / uint64_t(n));
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = i; j < 3; ++j) {
            // 128-bit products: a whole large image would overflow n * sum in 64 bits.
            const __int128 num = __int128(n) * ss[i][j] - __int128(s[i]) * s[j];
            // The covariance is (n * sum of products - product of sums) / n squared. Two lumas of
            // 100 and 110 give 2 * 22100 - 210 * 210 = 100, and 100 / 4 = 25. The division
            // truncates towards zero, for negative covariances too.
            const int32_t c = int32_t(num / (__int128(n) * n));
            covariance[3 * i + j] = covariance[3 * j + i] = c;
        }
    return kKitOk;
}

namespace {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VMRK_MAP_AVX2 1
// Inlining is forced because the shared loops have to become part of the RowsAvx2 functions to be
// compiled with their target. Left as separate calls, they would run as code for the baseline
// processor.
#define VMRK_MAP_INLINE inline __attribute__((always_inline))
#else
#define VMRK_MAP_INLINE inline
#endif

// Shared by the whole process. The starting value only asks for AVX2: buildSkinLikelihoodMap falls
// back to the plain rows where the build or the processor lacks it.
std::atomic<int32_t> mapLoops{kSkinMapRowsAvx2};

// The model in 32-bit terms, for images and models whose every distance d and product d 4096
// stay below 2^31 (checked by rowRuleFor).
struct RowRule {
    // The first digit is the channel (Y, Cb, Cr) and the second the axis. m0 and m1 are the mean's
    // own projections, subtracted so that the mean colour lies at distance 0.
    int32_t A00, A10, A20, A01, A11, A21, m0, m1;
    // This and the reciprocal stay 0 until mapByRows has scanned the image; quotients() needs both
    // set.
    int32_t dmax;
    double reciprocal;
    // Holds the outcome of skinChromaRegion's saturation test, which is the same for a whole map.
    bool saturated;
};

// Works the model out in 64 bits and accepts it only if the 32-bit loops cannot overflow; on
// false, r is left untouched.
bool rowRuleFor(const int32_t* mean, const int32_t* axes, int64_t chromaSaturation, RowRule* r) {
    const int64_t A00 = axes[0], A01 = axes[1], A10 = axes[3], A11 = axes[4], A20 = axes[6], A21 = axes[7];
    const int64_t m0 = A00 * mean[0] + A10 * mean[1] + A20 * mean[2];
    const int64_t m1 = A01 * mean[0] + A11 * mean[1] + A21 * mean[2];
    // Samples are 0..255: each term's size is at most its axis' weights times 255 plus |m|.
    const int64_t b0 = (absolute(A00) + absolute(A10) + absolute(A20)) * 255 + absolute(m0);
    const int64_t b1 = (absolute(A01) + absolute(A11) + absolute(A21)) * 255 + absolute(m1);
    // The factor is 4097 and not 4096 because the quotient's upward correction multiplies dmax by
    // t + 1, and t can reach 4096 where d equals dmax. The built-in model gives b0 + b1 = 46308 +
    // 53268 = 99576, well within the limit.
    if ((b0 + b1) * 4097 >= (int64_t(1) << 31)) return false;
    *r = RowRule{int32_t(A00), int32_t(A10), int32_t(A20), int32_t(A01), int32_t(A11), int32_t(A21),
                 int32_t(m0),  int32_t(m1),  0,            0.0,          chromaSaturation > 8189951};
    return true;
}

// Up to kSpan pixels of one 4:2:0 row at a time, from an even column.
constexpr int32_t kSpan = 512;

// Plain loops over the pixels of a span, written so that they run in vector registers; they are
// compiled for any processor and again for AVX2 (see RowsAvx2).
struct RowLoops {
    // Luma and the chroma that covers each pixel, widened, for n pixels from even column x.
    static VMRK_MAP_INLINE void load(const uint8_t* __restrict Y, const uint8_t* __restrict U,
                                     const uint8_t* __restrict V, int32_t x, int32_t n, int32_t* __restrict y,
                                     int32_t* __restrict cb, int32_t* __restrict cr) {
        for (int32_t k = 0; k < n; ++k) y[k] = Y[x + k];
        const uint8_t* u = U + x / 2;
        const uint8_t* v = V + x / 2;
        // Chroma is written in pairs, so an odd n fills one element past n; the caller's buffers
        // need room for it. The pairs line up with the luma only if x is even.
        for (int32_t j = 0; j < (n + 1) / 2; ++j) {
            cb[2 * j] = u[j], cb[2 * j + 1] = u[j];
            cr[2 * j] = v[j], cr[2 * j + 1] = v[j];
        }
    }
    // The sum of the absolute offsets along the two axes, not a Euclidean length. With the
    // built-in model, a pixel whose Cr is 10 above the mean gives |30| + |1270| = 1300.
    static VMRK_MAP_INLINE int32_t distance(const RowRule& r, int32_t y, int32_t cb, int32_t cr) {
        const int32_t a = r.A00 * y + r.A10 * cb + r.A20 * cr - r.m0;
        const int32_t b = r.A01 * y + r.A11 * cb + r.A21 * cr - r.m1;
        return (a < 0 ? -a : a) + (b < 0 ? -b : b);
    }
    static VMRK_MAP_INLINE int32_t largest(const RowRule& r, int32_t n, const int32_t* __restrict y,
                                           const int32_t* __restrict cb, const int32_t* __restrict cr) {
        int32_t m = 0;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t d = distance(r, y[k], cb[k], cr[k]);
            m = d > m ? d : m;
        }
        return m;
    }
    // Per pixel: d 4096 / dmax (-1 where d reaches dmax) and the chroma region's shift.
    static VMRK_MAP_INLINE void quotients(const RowRule& r, int32_t n, const int32_t* __restrict y,
                                          const int32_t* __restrict cb, const int32_t* __restrict cr,
                                          int32_t* __restrict q, int32_t* __restrict shift) {
        // The choice is made once per span, outside the loops, so each instance of quotientsAs
        // carries just one set of region coefficients.
        if (r.saturated)
            quotientsAs<true>(r, n, y, cb, cr, q, shift);
        else
            quotientsAs<false>(r, n, y, cb, cr, q, shift);
    }
    template <bool Saturated>
    static VMRK_MAP_INLINE void quotientsAs(const RowRule& r, int32_t n, const int32_t* __restrict y,
                                            const int32_t* __restrict cb, const int32_t* __restrict cr,
                                            int32_t* __restrict q, int32_t* __restrict shift) {
        const int32_t A00 = r.A00, A10 = r.A10, A20 = r.A20, A01 = r.A01, A11 = r.A11, A21 = r.A21;
        const int32_t m0 = r.m0, m1 = r.m1, dmax = r.dmax;
        const double reciprocal = r.reciprocal;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t a = A00 * y[k] + A10 * cb[k] + A20 * cr[k] - m0;
            const int32_t b = A01 * y[k] + A11 * cb[k] + A21 * cr[k] - m1;
            const int32_t d = (a < 0 ? -a : a) + (b < 0 ? -b : b);
            const int32_t num = d * 4096;
            // Multiplying by a rounded reciprocal can land just under a whole quotient. For d = 49
            // and dmax = 98 the exact answer is 2048, but the double product falls slightly short
            // and truncates to 2047; the second correction below restores it.
            int32_t t = int32_t(double(num) * reciprocal);
            t -= int32_t(t * dmax > num);
            t += int32_t((t + 1) * dmax <= num);
            q[k] = t | -int32_t(d >= dmax);  // -1 where d reaches dmax; a plain select would not vectorise
        }
        // The same inequalities as skinChromaRegion, with & in place of && so that all are
        // evaluated without branches. Both flags may be set at once; the shift formula then lets
        // region 2 win, as the early return does there.
        for (int32_t k = 0; k < n; ++k) {
            const int32_t c = cb[k], e = cr[k];
            int32_t two, one;
            if (Saturated) {
                two = int32_t((128 - e) * 64 < 38 * c - 5054) & int32_t(73 * c - 9709 < 3652 - 22 * e) &
                      int32_t(42 * e - 6972 < 35 * c - 2415);
                one = int32_t(9472 - 74 * e < 43 * c - 5719) & int32_t(83 * c - 11039 < 4617 - 27 * e) &
                      int32_t(47 * e - 8037 < 40 * c - 2360);
            } else {
                two = int32_t(7257 - 59 * e < 38 * c - 5244) & int32_t(73 * c - 10074 < 3542 - 22 * e) &
                      int32_t(37 * e - 5957 < 35 * c - 2765);
                one = int32_t(8487 - 69 * e < 33 * c - 4554) & int32_t(83 * c - 11454 < 2652 - 17 * e) &
                      int32_t(52 * e - 8112 < 50 * c - 3450);
            }
            // Region 2 keeps the value, region 1 halves it, region 0 quarters it.
            shift[k] = (1 - two) * (2 - one);
        }
    }
};

// Gives the loops for any processor the same static interface as RowsAvx2, so that mapByRows can
// take either one as its template argument.
struct RowsPlain {
    static void load(const uint8_t* Y, const uint8_t* U, const uint8_t* V, int32_t x, int32_t n, int32_t* y,
                     int32_t* cb, int32_t* cr) {
        RowLoops::load(Y, U, V, x, n, y, cb, cr);
    }
    static int32_t largest(const RowRule& r, int32_t n, const int32_t* y, const int32_t* cb, const int32_t* cr) {
        return RowLoops::largest(r, n, y, cb, cr);
    }
    static void quotients(const RowRule& r, int32_t n, const int32_t* y, const int32_t* cb, const int32_t* cr,
                          int32_t* q, int32_t* shift) {
        RowLoops::quotients(r, n, y, cb, cr, q, shift);
    }
};

#if defined(VMRK_MAP_AVX2)
// The target attribute applies to these functions alone, so the rest of the file still runs on
// processors without AVX2. Call them only after haveAvx2() has returned true.
struct RowsAvx2 {
    __attribute__((target("avx2"))) static void load(const uint8_t* Y, const uint8_t* U, const uint8_t* V,
                                                     int32_t x, int32_t n, int32_t* y, int32_t* cb, int32_t* cr) {
        RowLoops::load(Y, U, V, x, n, y, cb, cr);
    }
    __attribute__((target("avx2"))) static int32_t largest(const RowRule& r, int32_t n, const int32_t* y,
                                                            const int32_t* cb, const int32_t* cr) {
        return RowLoops::largest(r, n, y, cb, cr);
    }
    __attribute__((target("avx2"))) static void quotients(const RowRule& r, int32_t n, const int32_t* y,
                                                          const int32_t* cb, const int32_t* cr, int32_t* q,
                                                          int32_t* shift) {
        RowLoops::quotients(r, n, y, cb, cr, q, shift);
    }
};

bool haveAvx2() {
    // The processor is asked once, on the first call; later calls reuse the answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// The map of a planar 4:2:0 image at least as wide and as high as the map's source samples
// need (sx, sy at most one source pixel per map sample): the rule worked out a span of a source
// row at a time. The same values as the per-pixel rule.
template <typename K>
int32_t mapByRows(const ImageDescriptor* image, RowRule rule, const int32_t* mean, ImageDescriptor* map) {
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    const uint8_t* Yp = image->planes[0].data;
    const uint8_t* Up = image->planes[1].data;
    const uint8_t* Vp = image->planes[2].data;
    const int32_t ys = image->planes[0].stride, us = image->planes[1].stride, vs = image->planes[2].stride;
    // One element longer than a span because load() writes chroma in pairs and overruns an odd
    // count by one.
    alignas(32) int32_t y[kSpan + 1], cb[kSpan + 1], cr[kSpan + 1], q[kSpan + 1], shift[kSpan + 1];
    int32_t dmax = 0;
    // First pass: every source row is scanned, even ones the map will not sample, because
    // distances are scaled by the largest in the whole image. kSpan is even, so each span starts
    // on a chroma pair.
    for (int32_t r = 0; r < H; ++r)
        for (int32_t x = 0; x < W; x += kSpan) {
            const int32_t n = W - x < kSpan ? W - x : kSpan;
            K::load(Yp + int64_t(r) * ys, Up + int64_t(r / 2) * us, Vp + int64_t(r / 2) * vs, x, n, y, cb, cr);
            const int32_t m = K::largest(rule, n, y, cb, cr);
            dmax = m > dmax ? m : dmax;
        }
    // Every pixel projects exactly onto the mean, so there is no scale to divide by. The map has
    // not been written at this point.
    if (dmax == 0) return kKitNothingDone;
    rule.dmax = dmax;
    rule.reciprocal = 1.0 / double(dmax);
    // The luma below which damping sets in follows the model's own brightness: a mean of 130 gives
    // 80, one of 100 gives 60, one of 70 gives 40.
    const int32_t L = mean[0] < 80 ? 40 : (mean[0] < 120 ? 60 : 80);
    // The dark-pixel damping as the per-pixel rule has it, and 4096 (none) from L up.
    int32_t damping[256];
    // Having 4096 from L up lets the pixel loop multiply without a test. With L = 80, luma 40
    // gives f = 2048 and a factor of 512, one eighth of full weight.
    for (int32_t v = 0; v < 256; ++v) {
        const int64_t f = int64_t(v) * 4096 / L;
        damping[v] = v < L ? int32_t((f * ((f * f) >> 12)) >> 12) : 4096;
    }
    const int32_t mw = int32_t(map->width), mh = int32_t(map->height);
    // Source pixels per map pixel in 16.16 fixed point, rounded down. A 320-wide image in a
    // 640-wide map gives 32768, so source columns go 0, 0, 1, 1 and so on.
    const uint32_t sx = uint32_t((uint64_t(W) << 16) / uint32_t(mw)), sy = uint32_t((uint64_t(H) << 16) / uint32_t(mh));
    constexpr int32_t kPart = 512;
    int16_t values[kPart];
    int16_t span[kSpan + 2];
    // The map is filled in vertical strips of up to kPart columns, so the small buffers are enough
    // for any map width and still hold good from one map row to the next.
    for (int32_t i0 = 0; i0 < mw; i0 += kPart) {
        const int32_t n = mw - i0 < kPart ? mw - i0 : kPart;
        // Source columns first..last of this part of the map row: at most kPart + 1 of them.
        const int32_t first = int32_t((uint32_t(i0) * sx) >> 16) & ~1;
        const int32_t last = int32_t((uint32_t(i0 + n - 1) * sx) >> 16);
        const int32_t count = last - first + 1;
        // Starts afresh for each strip, since values[] then covers other columns.
        int32_t madeFor = -1;
        uint32_t fy = 0;
        for (int32_t j = 0; j < mh; ++j, fy += sy) {
            const int32_t sr = int32_t(fy >> 16);
            // A map taller than the image hits the same source row several times in succession;
            // those rows reuse values[] and repeat only the copy at the end.
            if (sr != madeFor) {
                // count can be 513 when first was moved back to an even column, which takes a
                // second, one-pixel round. c0 moves by an even step, so first + c0 stays even as
                // load() requires.
                for (int32_t c0 = 0; c0 < count; c0 += kSpan) {
                    const int32_t m = count - c0 < kSpan ? count - c0 : kSpan;
                    K::load(Yp + int64_t(sr) * ys, Up + int64_t(sr / 2) * us, Vp + int64_t(sr / 2) * vs, first + c0, m,
                            y, cb, cr);
                    K::quotients(rule, m, y, cb, cr, q, shift);
                    for (int32_t k = 0; k < m; ++k) {
                        // The pixel is at the largest distance. The -1 is carried into values[],
                        // where the final copy skips it and leaves the map's earlier content in
                        // place.
                        if (q[k] < 0) {
                            span[c0 + k] = -1;
                            continue;
                        }
                        // Closeness runs from 1 to 4096 here, so its product with the damping is
                        // at most 2^24 and fits 32 bits. The table index is rounded to nearest:
                        // 2048 becomes 128 and 4096 becomes 255.
                        const int32_t e = ((4096 - q[k]) * damping[y[k]]) >> 12;
                        span[c0 + k] = int16_t(skinResponseCurve[(e * 255 + 2048) >> 12] >> shift[k]);
                    }
                }
                uint32_t fx = uint32_t(i0) * sx;
                // Spreads the source span over the map columns, repeating a pixel where the map is
                // wider; subtracting first turns a source column into an index into span.
                for (int32_t i = 0; i < n; ++i, fx += sx) values[i] = span[int32_t(fx >> 16) - first];
                madeFor = sr;
            }
            // Map rows are taken to lie mw bytes apart; the map's stride is not consulted, so its
            // plane has to be packed without padding.
            uint8_t* out = map->planes[0].data + int64_t(j) * mw + i0;
            for (int32_t i = 0; i < n; ++i)
                if (values[i] >= 0) out[i] = uint8_t(values[i]);
        }
    }
    return kKitOk;
}

}  // namespace

// Takes effect for maps begun afterwards, as each build reads the setting once. Relaxed order is
// enough because no other data is published along with it.
void chooseSkinMapLoops(int32_t loops) {
    mapLoops.store(loops, std::memory_order_relaxed);
}

// The image, mean and axes must be valid pointers; only map is tested for null. On kKitOk, map
// pixels whose source lies at the largest distance still hold their earlier value, so the caller
// decides what they contain by what it puts in the map beforehand.
int32_t buildSkinLikelihoodMap(const ImageDescriptor* image, const int32_t* mean, const int32_t* axes,
                               int64_t chromaSaturation, ImageDescriptor* map) {
    const PixelReader px(image);
    if (!px.ok) return kKitUnsupported;
    if (!map || !map->planes[0].data || map->width == 0 || map->height == 0 || image->width == 0 ||
        image->height == 0)
        return kKitBadArgument;
    // The retouch pass's layout, with a map that samples no source pixel more than once across
    // (the reduced image into the larger skin mask, or a region into a map of its size): by rows.
    const uint32_t W0 = image->width, H0 = image->height;
    RowRule rule;
    const int32_t loops = mapLoops.load(std::memory_order_relaxed);
    // With a map smaller than the image, 512 map columns could cover more source columns than
    // mapByRows has buffer for. rowRuleFor comes last, so the rule is worked out only once the
    // layout suits. Whatever is turned down here goes on to the per-pixel code below.
    if (image->format == kFmtPlanar420 && map->width >= W0 && map->height >= H0 && W0 % 2 == 0 &&
        loops != kSkinMapPerPixel && rowRuleFor(mean, axes, chromaSaturation, &rule)) {
#if defined(VMRK_MAP_AVX2)
        if (loops == kSkinMapRowsAvx2 && haveAvx2()) return mapByRows<RowsAvx2>(image, rule, mean, map);
#endif
        return mapByRows<RowsPlain>(image, rule, mean, map);
    }
    const int64_t A00 = axes[0], A01 = axes[1], A10 = axes[3], A11 = axes[4], A20 = axes[6], A21 = axes[7];
    const int64_t m0 = A00 * mean[0] + A10 * mean[1] + A20 * mean[2];
    const int64_t m1 = A01 * mean[0] + A11 * mean[1] + A21 * mean[2];
    // The same distance as RowLoops::distance but in 64 bits, which also serves models that
    // rowRuleFor refuses.
    auto distance = [&](int32_t Y, int32_t cb, int32_t cr) {
        return absolute(A00 * Y + A10 * cb + A20 * cr - m0) + absolute(A01 * Y + A11 * cb + A21 * cr - m1);
    };
    const int32_t W = int32_t(image->width), H = int32_t(image->height);
    int64_t dmax = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            int32_t Y, cb, cr;
            px.read(x, y, &Y, &cb, &cr);
            const int64_t d = distance(Y, cb, cr);
            if (d > dmax) dmax = d;
        }
    if (dmax == 0) return kKitNothingDone;
    const int32_t L = mean[0] < 80 ? 40 : (mean[0] < 120 ? 60 : 80);
    // The dark-pixel damping (Y 4096 / L cubed, in 1/4096) for every luma below L.
    int64_t damping[80];
    for (int32_t Y = 0; Y < L; ++Y) {
        const int64_t f = int64_t(Y) * 4096 / L;
        damping[Y] = (f * ((f * f) >> 12)) >> 12;
    }
    // d 4096 / dmax for 0 <= d < dmax without a 64-bit division per pixel: the quotient from the
    // reciprocal is off by at most one (d 4096 < 2^53), and the two corrections make it exact.
    const double reciprocal = 1.0 / double(dmax);
    auto quotient = [&](int64_t d) {
        const int64_t n = d * 4096;
        int64_t q = int64_t(double(n) * reciprocal);
        if (q * dmax > n) --q;
        if ((q + 1) * dmax <= n) ++q;
        return q;
    };
    // The map's value at source pixel (x, y), or -1 where the map keeps what it holds.
    auto likelihood = [&](int32_t x, int32_t y) -> int32_t {
        int32_t Y, cb, cr;
        px.read(x, y, &Y, &cb, &cr);
        const int64_t d = distance(Y, cb, cr);
        // Returning here also keeps quotient() within 0 <= d < dmax, the range it is written for.
        if (d >= dmax) return -1;
        // Turns distance into closeness: a pixel at the mean has 4096, one at half the largest
        // distance 2048. Damping, table and region shift then follow in that order, as in
        // mapByRows.
        int64_t e = 4096 - quotient(d);
        if (Y < L) e = (e * damping[Y]) >> 12;
        int32_t v = skinResponseCurve[(e * 255 + 2048) >> 12];
        const int32_t region = skinChromaRegion(cb, cr, chromaSaturation);
        if (region == 1) v >>= 1;
        if (region == 0) v >>= 2;
        return v;
    };
    const int32_t mw = int32_t(map->width), mh = int32_t(map->height);
    const uint32_t sx = uint32_t((uint64_t(W) << 16) / uint32_t(mw)), sy = uint32_t((uint64_t(H) << 16) / uint32_t(mh));
    // The map samples the image at the nearest pixel, and a map larger than the image samples
    // pixels more than once: each source pixel is worked out once per run of map columns and
    // map rows that fall on it, a part of a map row at a time.
    constexpr int32_t kPart = 512;
    // Signed 16-bit, so that -1 can stand beside the values 0 to 255.
    int16_t values[kPart];
    for (int32_t i0 = 0; i0 < mw; i0 += kPart) {
        const int32_t n = mw - i0 < kPart ? mw - i0 : kPart;
        int32_t madeFor = -1;  // the source row values[] holds
        uint32_t fy = 0;
        for (int32_t j = 0; j < mh; ++j, fy += sy) {
            const int32_t y = int32_t(fy >> 16);
            if (y != madeFor) {
                uint32_t fx = uint32_t(i0) * sx;
                int32_t last = -1, v = -1;
                for (int32_t i = 0; i < n; ++i, fx += sx) {
                    const int32_t x = int32_t(fx >> 16);
                    // Neighbouring map columns that fall on the same source column share one
                    // evaluation; last starts at -1, so the first column of a strip is always
                    // computed.
                    if (x != last) v = likelihood(x, y), last = x;
                    values[i] = int16_t(v);
                }
                madeFor = y;
            }
            uint8_t* out = map->planes[0].data + int64_t(j) * mw + i0;
            for (int32_t i = 0; i < n; ++i)
                if (values[i] >= 0) out[i] = uint8_t(values[i]);
        }
    }
    return kKitOk;
}

// With no face, the built-in model is used. With one, the model comes from the face's own pixels.
// The two outputs are set before the map is built, so they are valid even if that step returns
// something other than kKitOk; when the measuring fails they are left unchanged.
int32_t buildFaceSkinMap(const RetouchCore* core, SkinPass* pass, const FaceWorkRecord* face, int64_t* lumaMean,
                         int64_t* chromaSaturation) {
    if (!face) {
        *lumaMean = kBuiltInLumaMean;
        *chromaSaturation = kBuiltInChromaSaturation;
        return buildSkinLikelihoodMap(&pass->reducedImage, kBuiltInSkinMean, kBuiltInSkinAxes,
                                      kBuiltInChromaSaturation, &pass->skinMask);
    }
    const ApplyFormatState& f = core->format;
    if (!f.analysisWidth || !f.analysisHeight) return kKitBadArgument;
    const ImageDescriptor& reduced = pass->reducedImage;
    const int64_t rw = reduced.width, rh = reduced.height;
    // Ratio of the reduced image to the analysis size in 1/1024: 640 against 320 gives 2048. The
    // face rectangle is in analysis coordinates and is converted with these.
    const int64_t fx = (uint64_t(reduced.width) * 1024) / f.analysisWidth;
    const int64_t fy = (uint64_t(reduced.height) * 1024) / f.analysisHeight;
    auto scale = [](int64_t v, int64_t k) {
        const int64_t p = v * k;
        // Rounds to nearest with halves away from zero, the same on both sides: -3 at a factor of
        // 1536 is -4.5 and gives -5. Shifting the negative product directly would round it
        // downwards instead.
        return p < 0 ? -((-p + 512) >> 10) : (p + 512) >> 10;
    };
    const KitRect& fr = face->entry.faceRect;
    const int64_t x = scale(fr.x, fx), w = scale(fr.width, fx), y = scale(fr.y, fy), h = scale(fr.height, fy);
    KitRect s;
    // A sixth of the width is trimmed from each side and a tenth of the height from top and
    // bottom. A face at x = 100 and 120 wide is measured from 120 over 80 columns. Start and size
    // are made even.
    const int64_t sx = (x + w / 6 > 0 ? x + w / 6 : 0) & ~int64_t(1);
    const int64_t sy = (y + h / 10 > 0 ? y + h / 10 : 0) & ~int64_t(1);
    // Limited to what remains of the image to the right of sx. This goes negative for a face
    // beyond the edge; it is then set to 0 below, and measureSkinColourStats reports
    // kKitNothingDone.
    const int64_t swidth = (rw - sx < w - 2 * (w / 6) ? rw - sx : w - 2 * (w / 6));
    const int64_t sheight = (rh - sy < h - 2 * (h / 10) ? rh - sy : h - 2 * (h / 10));
    s.x = int32_t(sx);
    s.y = int32_t(sy);
    s.width = int32_t(swidth > 0 ? swidth & ~int64_t(1) : 0);
    s.height = int32_t(sheight > 0 ? sheight & ~int64_t(1) : 0);
    int32_t mean[3], cov[9];
    const int32_t st = measureSkinColourStats(&reduced, &s, mean, cov);
    if (st != kKitOk) return st;
    *lumaMean = int64_t(mean[0]) * 4096;
    *chromaSaturation =
        (int64_t(mean[1] - 128) * (mean[1] - 128) + int64_t(mean[2] - 128) * (mean[2] - 128)) * 4096;
    int64_t m[9], vectors[9], values[3];
    // Brings the covariance to 12 fraction bits, matching the 12 handed to the eigenvector
    // routine.
    for (int32_t i = 0; i < 9; ++i) m[i] = int64_t(cov[i]) * 4096;
    fixedSymEigen3x3(m, vectors, values, 12);
    int32_t axes[9];
    // Dropping five bits turns a component of 4096 into 128, about the size of the built-in
    // weights. Small weights matter, as rowRuleFor accepts a model for the row loops only below a
    // fixed bound.
    for (int32_t i = 0; i < 9; ++i) axes[i] = int32_t(vectors[i] >> 5);
    return buildSkinLikelihoodMap(&reduced, mean, axes, *chromaSaturation, &pass->skinMask);
}

// Anything below 1 gives 1, and a tie goes to the smaller power: 6 lies midway between 4 and 8 and
// gives 4, while 7 gives 8.
int32_t nearestPowerOfTwo(int32_t n) {
    if (n < 1) return 1;
    // Comparing p with n / 2 rather than 2 * p with n keeps the doubling from overflowing. The
    // loop ends with the largest power not above n.
    int32_t p = 1;
    while (p <= n / 2) p *= 2;
    // 64 bits are needed because doubling 2^30 exceeds INT32_MAX. For such n the larger power
    // cannot be returned, and the result stays 2^30.
    const int64_t twoP = int64_t(p) * 2;
    return (twoP - n < int64_t(n) - p && twoP <= INT32_MAX) ? int32_t(twoP) : p;
}

}  // namespace vmrk
