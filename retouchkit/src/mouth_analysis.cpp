// The mouth of a face: the lip rows and curves found in a sampled grid of the red-difference
// chroma, the inner lip points placed from them, and the turned grid sampling both use.
#include <cstddef>
#include <cstring>

#include "facedetect/face_scanner.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/ridge_tools.h"

namespace vmrk {
namespace {

inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }
// Needs a positive p. Negative values are negated first so that both signs round alike: 5 / 2
// gives 3 and -5 / 2 gives -3.
inline int32_t roundDiv(int32_t v, int32_t p) {  // halves away from zero
    return v >= 0 ? (v + p / 2) / p : -((-v + p / 2) / p);
}

// Looks up the cosine and sine for the negated angle, rounded to the nearest 5 degrees. The 2
// added to 360 does the rounding: angle 2 gives 0 and entry 0, angle 3 gives 359 and entry 71,
// angle -3 gives 5 and entry 1. The correction for a negative remainder keeps the index in 0..71.
void stepTable(int32_t angle, int32_t* C, int32_t* S) {
    int64_t r = (362 - int64_t(angle)) % 360;
    if (r < 0) r += 360;
    *C = cosStepTable[r / 5];
    *S = sinStepTable[r / 5];
}

// The mouth point and size for a face from its boxes (the eye-line angle chooses the side).
void mouthRegion(const RetouchFaceEntry& e, int32_t angle, int32_t* centre, int32_t* size) {
    // The estimator takes a scanner result, so the face box is copied into one. The other fields
    // stay zero, and so do centre and size unless the call fills them.
    vmfd::FaceScannerResult r;
    std::memset(&r, 0, sizeof r);
    r.x = e.faceRect.x;
    r.y = e.faceRect.y;
    r.w = e.faceRect.width;
    r.h = e.faceRect.height;
    centre[0] = centre[1] = size[0] = size[1] = 0;
    estimateLowerFacePoint(&r, &e.eyeBox0.x, &e.eyeBox1.x, angle, centre, size);
}

// Angles within 7 degrees of level count as 0, so a nearly upright face is sampled without any
// turn. analyseMouth and detectInnerLips both take their angle from here, which keeps their grids
// comparable.
int32_t eyeLineAngle(const RetouchFaceEntry& e) {
    int32_t angle = 0, d = 0;
    eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &angle, &d);
    return (angle >= -7 && angle <= 7) ? 0 : angle;
}

inline bool boxEmpty(const KitRect& r) { return r.width == 0 || r.height == 0; }

}  // namespace

// Picks the power of two nearest to the longer side divided by 1024, and 1 for images up to that
// size. A tie goes to the smaller step: side 3000 gives s = 3, equally far from 2 and 4, so the
// step is 2. Side 7000 gives s = 7 and the step 8.
int32_t mouthSampleStep(uint32_t width, uint32_t height) {
    uint32_t m = width > height ? width : height;
    if (m < 1024) m = 1024;
    const uint32_t s = (m + 512) / 1024;
    uint32_t p = 1;
    while (p * 2 <= s) p *= 2;
    // p is the largest power of two not above s, so the answer is either p or its double,
    // whichever is closer.
    return int32_t((s - p <= 2 * p - s) ? p : 2 * p);
}

// ---------------------------------------------------------------------------------------------
// Turned grid sampling
// ---------------------------------------------------------------------------------------------
int32_t sampleRotatedChannel(int32_t channel, RetouchAllocator* allocator, const ImageDescriptor* image,
                             const int32_t* centre, const int32_t* size, int32_t angle, int32_t step, uint8_t** out) {
    // centre and size are in grid units, that is pixels divided by step. On success the caller
    // owns the gw by gh buffer; on failure *out is left alone.
    if (!allocator || !image || !centre || !size || !out || step < 1) return kKitNothingDone;
    const int32_t gw = size[0], gh = size[1];
    if (gw < 1 || gh < 1) return kKitNothingDone;
    if (channel < 0 || channel > 2) return kKitBadArgument;
    // Defaults describe a full-resolution plane of its own for each channel; the switch changes
    // only what differs. sx and sy are the subsampling shifts, bytes the distance between samples,
    // offset the place of the channel inside an interleaved pair.
    int32_t plane = channel, sx = 0, sy = 0, bytes = 1, offset = 0;
    uint8_t fill = 128;
    switch (image->format) {
        case kFmtGrey:
            if (channel != 0) return kKitUnsupported;
            fill = 0;
            break;
        case kFmtPlanar444: break;
        case kFmtPlanar422: sx = channel ? 1 : 0; break;
        case kFmtPlanar420: sx = sy = channel ? 1 : 0; break;
        case kFmtSemiPlanar420:
            if (channel) {
                plane = 1;
                sx = sy = 1;
                bytes = 2;
                offset = channel - 1;
            }
            break;
        default: return kKitUnsupported;
    }
    const ImagePlane& pl = image->planes[plane];
    if (!pl.data) return kKitNothingDone;
    auto* buf = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(gw) * uint32_t(gh)));
    if (!buf) return kKitNoMemory;
    // Grid cells that fall outside the image keep this fill: 128, the neutral chroma value, or 0
    // for a grey image.
    std::memset(buf, fill, size_t(gw) * size_t(gh));
    int32_t C, S;
    stepTable(angle, &C, &S);
    const int64_t W = image->width, H = image->height;
    for (int32_t i = 0; i < gh; ++i) {
        const int64_t di = i - gh / 2;
        for (int32_t j = 0; j < gw; ++j) {
            const int64_t dj = j - gw / 2;
            // The offset from the grid's middle is turned in 16-bit fixed point, added to the
            // centre and only then multiplied by step. Samples therefore land on multiples of
            // step, with no averaging of the pixels between them. 64-bit arithmetic keeps the
            // products from overflowing.
            const int64_t x = int64_t(step) * (centre[0] + roundShift16(dj * C + di * S));
            const int64_t y = int64_t(step) * (centre[1] + roundShift16(di * C - dj * S));
            if (x < 0 || y < 0 || x >= W || y >= H) continue;
            buf[int64_t(i) * gw + j] = pl.data[(y >> sy) * pl.stride + (x >> sx) * bytes + offset];
        }
    }
    *out = buf;
    return kKitOk;
}

// Samples luma and the red-difference chroma over the same turned grid, so that one index
// addresses the same place in both. The outputs are written only when both grids exist, and then
// belong to the caller. The centre itself must lie inside the image, while the edges of the grid
// may reach beyond it.
int32_t samplePointRegion(RetouchAllocator* allocator, const ImageDescriptor* image, const int32_t* centre,
                          const int32_t* size, int32_t angle, int32_t step, uint8_t** lumaOut, uint8_t** chromaOut) {
    if (!allocator || !imageHasPlanes(image) || !centre || !size || !lumaOut || !chromaOut || step < 1)
        return kKitNothingDone;
    if (size[0] < 1 || size[1] < 1) return kKitNothingDone;
    const int64_t px = int64_t(centre[0]) * step, py = int64_t(centre[1]) * step;
    if (px < 0 || py < 0 || px >= image->width || py >= image->height) return kKitNothingDone;
    const uint32_t f = image->format;
    // Packed formats hold all channels in one plane, which sampleRotatedChannel does not handle,
    // so the same geometry is repeated here with packed offsets.
    if (f == kFmtPacked422YCbYCr || f == kFmtPacked422CbYCrY) {
        const ImagePlane& pl = image->planes[0];
        if (!pl.data) return kKitNothingDone;
        const int32_t gw = size[0], gh = size[1];
        auto* y = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(gw) * uint32_t(gh)));
        auto* v = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t(gw) * uint32_t(gh)));
        if (!y || !v) {
            kitFree(allocator, y);
            kitFree(allocator, v);
            return kKitNoMemory;
        }
        std::memset(y, 128, size_t(gw) * gh);
        std::memset(v, 128, size_t(gw) * gh);
        // Four bytes hold two pixels. In Y Cb Y Cr order luma starts at byte 0 and the red
        // difference is byte 3; in Cb Y Cr Y order they are bytes 1 and 2.
        const int32_t yOff = f == kFmtPacked422YCbYCr ? 0 : 1, vOff = f == kFmtPacked422YCbYCr ? 3 : 2;
        int32_t C, S;
        stepTable(angle, &C, &S);
        for (int32_t i = 0; i < gh; ++i)
            for (int32_t j = 0; j < gw; ++j) {
                const int64_t dj = j - gw / 2, di = i - gh / 2;
                const int64_t x = int64_t(step) * (centre[0] + roundShift16(dj * C + di * S));
                const int64_t yy = int64_t(step) * (centre[1] + roundShift16(di * C - dj * S));
                if (x < 0 || yy < 0 || x >= image->width || yy >= image->height) continue;
                const uint8_t* row = pl.data + yy * pl.stride;
                y[int64_t(i) * gw + j] = row[2 * x + yOff];
                // Two neighbouring pixels share one chroma sample: x = 6 and x = 7 both read the
                // group that starts at byte 12.
                v[int64_t(i) * gw + j] = row[4 * (x >> 1) + vOff];
            }
        *lumaOut = y;
        *chromaOut = v;
        return kKitOk;
    }
    // The grey format is refused here although sampleRotatedChannel accepts it, because it has no
    // chroma to return.
    if (f != kFmtPlanar444 && f != kFmtPlanar422 && f != kFmtPlanar420 && f != kFmtSemiPlanar420)
        return kKitUnsupported;
    uint8_t* y = nullptr;
    int32_t status = sampleRotatedChannel(0, allocator, image, centre, size, angle, step, &y);
    if (status != kKitOk) return status;
    uint8_t* v = nullptr;
    status = sampleRotatedChannel(2, allocator, image, centre, size, angle, step, &v);
    if (status != kKitOk) {
        // The luma grid was already allocated, so it has to be released when the chroma fails.
        kitFree(allocator, y);
        return status;
    }
    *lumaOut = y;
    *chromaOut = v;
    return kKitOk;
}

// ---------------------------------------------------------------------------------------------
// Mouth analysis
// ---------------------------------------------------------------------------------------------
namespace {

// The six-word valley record.
struct Valley {
    // Rows of the chroma minimum and of the lip maxima above and below it, in grid units. While
    // candidates are being tested, meanRatio serves as a pass flag; later it holds the mean ratio
    // from first to last.
    int32_t valley, upper, lower;
    int32_t meanRatio, first, last;
};
// chooseMouthValley reads these records as plain words, with meanRatio at word 3, first at 4 and
// last at 5. A changed layout has to be matched there.
static_assert(sizeof(Valley) == 24 && offsetof(Valley, first) == 16);

// Decides whether a valley is deep enough for the distance between its ridges. M and W carry a
// factor of 100, so the constants read as percentages: W < 48 * h means the ridges are less than
// 48% of the grid height apart, and M < 75 * lo means the valley is below 75% of the weaker ridge.
// Closer ridges are allowed a shallower valley. Expects lo <= hi.
bool valleyPasses(int64_t M, int64_t lo, int64_t hi, int64_t W, int64_t h) {
    return (W < 48 * h && (M < 75 * lo || (M < 80 * lo && M < 66 * hi))) || (W < 38 * h && M < 77 * lo) ||
           (W < 38 * h && M < 82 * lo && M < 70 * hi) || (W < 30 * h && M < 80 * lo) ||
           (W < 30 * h && M < 88 * lo && M < 78 * hi) || (W < 56 * h && M < 56 * lo) || (W < 53 * h && M < 70 * lo) ||
           (W < 66 * h && M < 58 * lo);
}

// The three curves of one valley on the smoothed grid: mid-line, upper and lower ridge.
void traceValleyCurves(const ImageDescriptor& smooth, const Valley& v, int32_t* mid, int32_t* up, int32_t* low) {
    const int32_t w = int32_t(smooth.width);
    const uint8_t* g = smooth.planes[0].data;
    const int32_t c0 = w / 5, c1 = 4 * w / 5;
    int32_t start = c0;
    // Starts the mid-line at the lowest chroma on the valley row, looking only at the middle three
    // fifths of the columns, away from the grid's sides.
    for (int32_t x = c0; x < c1; ++x)
        if (g[int64_t(v.valley) * w + x] < g[int64_t(v.valley) * w + start]) start = x;
    if (start >= w) start = w - 1;
    minPathTrace(&smooth, start, v.valley, w - 1, mid);
    int32_t upStart = -1, lowStart = -1;
    for (int32_t x = c0; x < c1; ++x) {
        // A ridge may start only in a column where the mid-line already lies on the right side of
        // the ridge row, so mid has to be traced first. Among those columns the strongest chroma
        // wins.
        if (mid[x] > v.upper && (upStart < 0 || g[int64_t(v.upper) * w + x] > g[int64_t(v.upper) * w + upStart]))
            upStart = x;
        if (mid[x] < v.lower && (lowStart < 0 || g[int64_t(v.lower) * w + x] > g[int64_t(v.lower) * w + lowStart]))
            lowStart = x;
    }
    // No column qualified, so the trace starts at the left end of the middle part instead.
    if (upStart < 0) upStart = c0 < w ? c0 : w - 1;
    if (lowStart < 0) lowStart = c0 < w ? c0 : w - 1;
    traceRidgeLower(&smooth, upStart, v.upper, w - 1, up);
    traceRidgeUpper(&smooth, lowStart, v.lower, w - 1, low);
}

}  // namespace

// Returns the index of the record with the lowest mean ratio, the one whose mid-line stands out
// most from its lips, or -1 if none has first < last. Equal ratios keep the earlier record.
int32_t chooseMouthValley(const int32_t* records, int32_t n) {
    // A valley whose span collapsed has no usable mouth and takes no part in the choice.
    int32_t chosen = -1;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t* r = records + 6 * i;
        if (r[4] < r[5] && (chosen < 0 || r[3] < records[6 * chosen + 3])) chosen = i;
    }
    return chosen;
}

// Row sums give candidate valleys, depth and spacing tests thin them out, and curves traced on a
// smoothed grid rank the rest. The winner's three curves go into block, which owns them from then
// on. Until a winner is known and its buffers are allocated, the curves already in block stay as
// they are.
int32_t analyseMouth(RetouchCore* core, const ImageDescriptor* image, const FaceStageRecord* stage, MouthBlock* block) {
    if (!core || !image || !stage || !block) return kKitBadArgument;
    const RetouchFaceEntry& e = stage->entry;
    if (!checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, int32_t(image->width), int32_t(image->height)))
        return kKitBadArgument;
    if (stage->stageFlag == 0 || boxEmpty(e.eyeBox0) || boxEmpty(e.eyeBox1)) return kKitNothingDone;
    RetouchAllocator* A = core->allocator;

    const int32_t p = mouthSampleStep(image->width, image->height);
    const int32_t angle = eyeLineAngle(e);
    int32_t centre[2], size[2];
    mouthRegion(e, angle, centre, size);
    // From here on centre and size are in grid units, as samplePointRegion expects; it multiplies
    // by p again.
    for (int32_t i = 0; i < 2; ++i) {
        centre[i] = roundDiv(centre[i], p);
        size[i] = roundDiv(size[i], p);
    }
    uint8_t *luma = nullptr, *V = nullptr;
    int32_t status = samplePointRegion(A, image, centre, size, angle, p, &luma, &V);
    if (status != kKitOk) return status;
    const int32_t w = size[0], h = size[1];

    int32_t* S = nullptr;
    Valley* cand = nullptr;
    int32_t* work = nullptr;
    ImageDescriptor smooth;
    // Zeroed at once because finish hands it to freeImage even when the image has not been
    // allocated yet.
    std::memset(&smooth, 0, sizeof smooth);
    // Once the grids exist every return goes through here, so each buffer below starts as null and
    // is released in one place.
    auto finish = [&](int32_t st) {
        kitFree(A, luma);
        kitFree(A, V);
        kitFree(A, S);
        kitFree(A, cand);
        kitFree(A, work);
        RetouchAllocator::freeImage(A, &smooth);
        return st;
    };

    S = static_cast<int32_t*>(kitAlloc(A, uint32_t(h) * 4u));
    if (!S) return finish(kKitNoMemory);
    // Chroma is taken relative to its neutral value 128, so a reddish row has a positive sum and
    // the dark gap between the lips shows as a dip.
    for (int32_t y = 0; y < h; ++y) {
        int32_t s = 0;
        for (int32_t x = 0; x < w; ++x) s += int32_t(V[int64_t(y) * w + x]) - 128;
        S[y] = s;
    }

    // Valleys: rows whose sum is the least of the rows within r.
    const int32_t r = h / 10 > 1 ? h / 10 : 1;
    // The search below needs r rows on both sides of a candidate, so a grid too low for that ends
    // here.
    if (r >= h - r) return finish(kKitNothingDone);
    cand = static_cast<Valley*>(kitAlloc(A, uint32_t(h) * sizeof(Valley)));
    if (!cand) return finish(kKitNoMemory);
    int32_t nv = 0;
    for (int32_t y = r; y < h - r; ++y) {
        int32_t mn = S[y - r];
        for (int32_t q = y - r + 1; q <= y + r; ++q) mn = S[q] < mn ? S[q] : mn;
        if (S[y] != mn) continue;
        // A run of equal minima gives one candidate, its first row; the loop after this skips the
        // rest of the run.
        cand[nv++] = {y, 0, 0, 0, 0, 0};
        while (y + 1 < h - r && S[y + 1] == S[y]) ++y;
    }
    if (nv == 0) return finish(kKitNothingDone);

    // True if no row within r has a larger sum. The window is cut at the grid's edges, and equal
    // sums do not disqualify the row.
    auto localPeak = [&](int32_t row) {
        for (int32_t q = row - r; q <= row + r; ++q)
            if (q >= 0 && q < h && S[q] > S[row]) return false;
        return true;
    };
    // Last resort for a valley with no positive sum on one side. It begins with the outermost
    // valleys and then carries the ridges of the valley handled before, so the candidates must be
    // visited in order.
    int32_t prevUpper = cand[0].valley, prevLower = cand[nv - 1].valley;
    int32_t valid = 0;
    for (int32_t i = 0; i < nv; ++i) {
        Valley& c = cand[i];
        const int32_t m = c.valley;
        // Fallbacks: the largest positive sums above and below.
        int32_t fbUp = -1, best = 0;
        // The search starts with the valley row itself if its sum is positive, so the fallback can
        // be that very row when nothing above exceeds it.
        if (S[m] > 0) {
            best = S[m];
            fbUp = m;
        }
        for (int32_t y = m - 1; y >= r; --y)
            if (S[y] > best) {
                best = S[y];
                fbUp = y;
            }
        if (fbUp < 0) fbUp = prevUpper;
        int32_t fbLow = -1;
        best = 0;
        if (m + 1 < h && S[m + 1] > 0) {
            best = S[m + 1];
            fbLow = m + 1;
        }
        for (int32_t y = m + 2; y <= h - r - 1; ++y)
            if (S[y] > best) {
                best = S[y];
                fbLow = y;
            }
        if (fbLow < 0) fbLow = prevLower;
        int32_t up = -1, low = -1;
        // The nearest qualifying peak wins over the fallback, even if a farther one is higher. It
        // must have the valley below 90% of its sum: for S[m] = 800 a peak of 889 qualifies, as
        // 8000 < 8001, while 888 does not.
        for (int32_t y = m; y >= r && up < 0; --y)
            if (localPeak(y) && int64_t(10) * S[m] < int64_t(9) * S[y]) up = y;
        for (int32_t y = m + 1; y <= h - r - 1 && low < 0; ++y)
            if (localPeak(y) && int64_t(10) * S[m] < int64_t(9) * S[y]) low = y;
        c.upper = up >= 0 ? up : fbUp;
        c.lower = low >= 0 ? low : fbLow;
        prevUpper = c.upper;
        prevLower = c.lower;

        // Common divisor that turns row sums into values near a mean per column. With w = 100 and
        // S[m] = 1100 it is 120 - 11 = 109. A zero divisor rejects the valley.
        const int32_t D = w + 20 - S[m] / w;
        bool ok = D != 0;
        if (ok) {
            // The division comes before the factor 100, so M moves in steps of 100. Continuing
            // with divisor 109, M = 1000, and ridges of 2200 give lo = hi = 20. With ridges 30
            // rows apart in a grid of 80, 3000 < 3840 and 1000 < 1500, so the valley passes.
            const int64_t M = 100 * int64_t(S[m] / D);
            int64_t lo = S[c.upper] / D, hi = S[c.lower] / D;
            // valleyPasses expects the weaker ridge first, whichever lip it belongs to.
            if (lo > hi) {
                const int64_t t = lo;
                lo = hi;
                hi = t;
            }
            ok = valleyPasses(M, lo, hi, 100 * int64_t(c.lower - c.upper), h);
        }
        c.meanRatio = ok ? 1 : 0;  // valid flag until compacted
        if (ok) ++valid;
    }
    if (valid == 0) return finish(kKitNothingDone);
    int32_t nValid = 0;
    // Moves the passing records to the front in their old order. The write index never gets ahead
    // of the read index, so no unread record is overwritten.
    for (int32_t i = 0; i < nv; ++i)
        if (cand[i].meanRatio) {
            cand[nValid] = cand[i];
            cand[nValid].meanRatio = 0;
            ++nValid;
        }

    status = RetouchAllocator::allocGreyImage(A, &smooth, uint32_t(w), uint32_t(h));
    if (status != kKitOk) return finish(status);
    std::memcpy(smooth.planes[0].data, V, size_t(w) * h);
    verticalMean5(V, smooth.planes[0].data, w, h);
    const uint8_t* g = smooth.planes[0].data;

    // Half-width of the edge kernel, about a twentieth of the height: h = 100 gives k = 5 and 11
    // taps. Below h = 9 it is 0, which leaves a single zero tap.
    const int32_t k = (h + 11) / 20, kl = 2 * k + 1;
    // Work arrays: mid, upper, lower, ratio, upperEdge, lowerEdge (w each), profile (h), kernel.
    const uint64_t words = 6ull * uint64_t(w) + uint64_t(h) + uint64_t(kl);
    // The allocator takes a 32-bit size, so the sum is made in 64 bits and refused if it would not
    // fit.
    if (words * 4 > UINT32_MAX) return finish(kKitNoMemory);
    work = static_cast<int32_t*>(kitAlloc(A, uint32_t(words * 4)));
    if (!work) return finish(kKitNoMemory);
    int32_t *mid = work, *up = mid + w, *low = up + w, *ratio = low + w, *uEdge = ratio + w, *lEdge = uEdge + w;
    int32_t *profile = lEdge + w, *kernel = profile + h;
    // A step kernel, -1 on one half and 1 on the other, with 0 in the middle. It responds to a
    // change of chroma along the column and gives 0 where the chroma is constant.
    for (int32_t i = 0; i < k; ++i) {
        kernel[i] = -1;
        kernel[kl - 1 - i] = 1;
    }
    kernel[k] = 0;

    for (int32_t vi = 0; vi < nValid; ++vi) {
        Valley& c = cand[vi];
        traceValleyCurves(smooth, c, mid, up, low);
        int32_t maxU = 0, maxL = 0;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t U = up[x], C = mid[x], L = low[x];
            // The weaker of the two lips at this column is the reference for the gap between them.
            const int32_t b = (V[int64_t(U) * w + x] < V[int64_t(L) * w + x] ? V[int64_t(U) * w + x]
                                                                             : V[int64_t(L) * w + x]) -
                              128;
            // 1024 stands for a mid-line as red as the weaker lip. With the mid-line at 140 and
            // ridges at 148 and 152, b = 20 and the ratio is 12 * 1024 / 20 = 614. A zero
            // reference counts as no contrast, which also avoids dividing by it.
            ratio[x] = b == 0 ? 1024 : ((int32_t(V[int64_t(C) * w + x]) - 128) * 1024) / b;
            for (int32_t y = 0; y < h; ++y) profile[y] = int32_t(V[int64_t(y) * w + x]) - 128;
            columnConvolve(g, w, h, x, kernel, kl, profile);
            int32_t mn = 0, mx = 0;
            // Between the upper ridge and the mid-line the lowest response counts, between the
            // mid-line and the lower ridge the highest. The sign change at uEdge makes both
            // strengths comparable as positive numbers.
            for (int32_t y = U; y <= C; ++y) mn = (y == U || profile[y] < mn) ? profile[y] : mn;
            for (int32_t y = C; y <= L; ++y) mx = (y == C || profile[y] > mx) ? profile[y] : mx;
            uEdge[x] = -mn;
            lEdge[x] = mx;
            maxU = (x == 0 || uEdge[x] > maxU) ? uEdge[x] : maxU;
            maxL = (x == 0 || lEdge[x] > maxL) ? lEdge[x] : maxL;
        }
        // An edge counts as strong above two thirds of the strongest one in its own lip: a maximum
        // of 90 gives 60.
        const int32_t tU = maxU * 2 / 3, tL = maxL * 2 / 3;
        auto between = [&](int32_t x) { return up[x] < mid[x] && mid[x] < low[x]; };
        // The span starts as the outermost columns where the three curves are properly ordered. It
        // then shrinks to the first strong edge of either lip, and may grow again below.
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < w && first < 0; ++x)
            if (between(x)) first = x;
        for (int32_t x = w - 2; x >= 0 && last < 0; --x)
            if (between(x)) last = x;
        // Equal ends mark the record as unusable for chooseMouthValley, so the zero mean left
        // behind cannot win as the lowest ratio.
        c.first = c.last = 0;
        c.meanRatio = 0;
        if (first < 0 || last < 0) continue;
        while (first < w - 1 && uEdge[first] <= tU && lEdge[first] <= tL) ++first;
        while (last > 0 && uEdge[last] <= tU && lEdge[last] <= tL) --last;
        // 819 is about 0.8 of 1024. If the lips still nearly close at this end, the span follows
        // the weak contrast outwards for as long as it lasts and the curves stay in order.
        if (ratio[first] > 819)
            while (first > 0 && ratio[first - 1] > 819 && between(first - 1)) --first;
        if (ratio[last] > 819)
            while (last < w - 1 && ratio[last + 1] > 819 && between(last + 1)) ++last;
        c.first = first;
        c.last = last;
        if (first < last) {
            int64_t sum = 0;
            // Both ends are included, hence the + 1 in the divisor. The 64-bit sum leaves room for
            // wide grids.
            for (int32_t x = first; x <= last; ++x) sum += ratio[x];
            c.meanRatio = int32_t(sum / (last - first + 1));
        }
    }

    // Passes the compacted records as words, six per valley.
    const int32_t chosen = chooseMouthValley(&cand[0].valley, nValid);
    if (chosen < 0) {
        block->mouthDone = 0;
        return finish(kKitNothingDone);
    }
    // block keeps the curves beyond this call, so they get buffers of their own instead of
    // pointing into work.
    auto* curves = static_cast<int32_t*>(kitAlloc(A, uint32_t(w) * 4u));
    auto* upper = static_cast<int32_t*>(kitAlloc(A, uint32_t(w) * 4u));
    auto* lower = static_cast<int32_t*>(kitAlloc(A, uint32_t(w) * 4u));
    if (!curves || !upper || !lower) {
        kitFree(A, curves);
        kitFree(A, upper);
        kitFree(A, lower);
        return finish(kKitNoMemory);
    }
    // The work curves belong to the last valley in the loop, not necessarily to the chosen one, so
    // its curves are traced again.
    traceValleyCurves(smooth, cand[chosen], curves, upper, lower);
    // The old curves are released only now that all three new ones exist, so an allocation failure
    // leaves block intact.
    kitFree(A, block->upperRidge);
    kitFree(A, block->lowerRidge);
    kitFree(A, block->midLine);
    block->upperRidge = upper;
    block->lowerRidge = lower;
    block->midLine = curves;
    // Face width in grid units, stored with the curves so that they can be related to a face
    // sampled at another scale. A width of 301 at step 2 is 150.5 units.
    block->curveRefWidth = roundShift10(int32_t(int64_t(e.faceRect.width) * 1024 / p));
    block->curveLength = w;
    block->firstColumn = cand[chosen].first;
    block->lastColumn = cand[chosen].last;
    block->mouthDone = 1;
    return finish(kKitOk);
}

// ---------------------------------------------------------------------------------------------
// Inner lip points
// ---------------------------------------------------------------------------------------------
namespace {

// Fills a[1..n] with the keys and b[1..n] with the other coordinate, sorted by key. Entry 0 is not
// written, so both arrays need n + 1 elements.
template <bool ByX>
uint32_t knotsBy(const KitPoint* pts, int64_t* a, int64_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        a[i + 1] = ByX ? pts[i].x : pts[i].y;
        b[i + 1] = ByX ? pts[i].y : pts[i].x;
    }
    // Equal keys would leave a spline interval of zero length. The later point moves up by one,
    // and passes repeat because that can cause a new clash: 10, 10, 11 becomes 10, 11, 12.
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t i = 1; i <= n; ++i)
            for (uint32_t j = i + 1; j <= n; ++j)
                if (a[j] == a[i]) {
                    a[j] = a[i] + 1;
                    changed = true;
                }
    }
    // Bubble sort, enough for the handful of knots used here. b is swapped along with a so the
    // pairs stay together.
    for (uint32_t i = 1; i < n; ++i)
        for (uint32_t j = 1; j + i <= n; ++j)
            if (a[j] > a[j + 1]) {
                int64_t t = a[j];
                a[j] = a[j + 1];
                a[j + 1] = t;
                t = b[j];
                b[j] = b[j + 1];
                b[j + 1] = t;
            }
    return n;
}

// Compares the two mouth corners, points 32 and 38. When both differences are equal the mouth
// counts as upright, so x is the key only if it clearly spans more.
bool mouthHorizontal(const KitPoint* L) { return absI(L[32].y - L[38].y) < absI(L[32].x - L[38].x); }

}  // namespace

uint32_t knotsByX(const KitPoint* points, int64_t* a, int64_t* b, uint32_t n) { return knotsBy<true>(points, a, b, n); }
uint32_t knotsByY(const KitPoint* points, int64_t* a, int64_t* b, uint32_t n) { return knotsBy<false>(points, a, b, n); }

// Places an upper and a lower inner point between the outer lip points ia and ib. A zero
// coordinate in either means the point is unset and nothing is written. Each output is also left
// alone when its curve gives no position strictly between the two outer points.
void innerLipPair(KitPoint* const* landmarks, int32_t ia, int32_t ib, int32_t n, const KitPoint* upperCurve,
                  const KitPoint* lowerCurve, KitPoint* upperOut, KitPoint* lowerOut) {
    if (!landmarks || !*landmarks) return;
    const KitPoint* L = *landmarks;
    const KitPoint a = L[ia], b = L[ib];
    if (a.x == 0 || a.y == 0 || b.x == 0 || b.y == 0) return;
    const bool horizontal = mouthHorizontal(L);
    // Along the mouth: position t across it, tolerance G; across: the mean of the curve there.
    const int32_t t = horizontal ? (a.x + b.x) / 2 : (a.y + b.y) / 2;
    // The tolerance is a tenth of the lip opening. For a = (100, 200) and b = (104, 260) t is 102
    // and G is 6, so the curve is averaged over x = 97 to 107. Below an opening of 10, G is 0 and
    // no curve point matches.
    const int32_t G = horizontal ? absI(a.y - b.y) / 10 : absI(a.x - b.x) / 10;
    auto meanAt = [&](const KitPoint* curve) {
        if (!curve || n <= 0) return 0;
        int64_t sum = 0;
        int32_t cnt = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t along = horizontal ? curve[i].x : curve[i].y;
            if (absI(along - t) < G) {
                sum += horizontal ? curve[i].y : curve[i].x;
                ++cnt;
            }
        }
        // 0 doubles as "no value"; with positive landmark coordinates it cannot pass the test
        // against lo.
        return cnt ? int32_t(sum / cnt) : 0;
    };
    const int32_t lo = horizontal ? (a.y < b.y ? a.y : b.y) : (a.x < b.x ? a.x : b.x);
    const int32_t hi = horizontal ? (a.y < b.y ? b.y : a.y) : (a.x < b.x ? b.x : a.x);
    const int32_t hv = meanAt(upperCurve), lv = meanAt(lowerCurve);
    if (hv > lo && hv < hi && upperOut) *upperOut = horizontal ? KitPoint{t, hv} : KitPoint{hv, t};
    if (lv > lo && lv < hi && lowerOut) *lowerOut = horizontal ? KitPoint{t, lv} : KitPoint{lv, t};
}

namespace {

// Finds the inner lip edges of one face in the image; writes the pairs it finds. Any unmet
// precondition leaves the pairs unset.
int32_t detectInnerLips(RetouchCore* core, const FaceStageRecord& stage, const FaceParamRecord* rec, int32_t fx,
                        int32_t fy) {
    RetouchAllocator* A = core->allocator;
    const ImageDescriptor& img = core->format.applyImage;
    RetouchFaceEntry e;
    std::memset(&e, 0, sizeof e);
    // The boxes are scaled by fx and fy into a local copy, so the stage's own entry keeps its
    // boxes.
    scaleFaceEntry(&stage.entry, &e, fx, fy);
    const int32_t W = int32_t(img.width), H = int32_t(img.height);
    if (!checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, W, H)) return kKitNothingDone;
    if (!imageHasPlanes(&img) || !rec) return kKitNothingDone;
    const MouthBlock& mb = rec->mouthBlock;
    // Needs the curves that analyseMouth stored for this face, with a span that is not empty.
    if (mb.mouthDone != 1 || !mb.upperRidge || !mb.lowerRidge || !mb.midLine || mb.firstColumn >= mb.lastColumn)
        return kKitNothingDone;
    if (!stage.stageFlag || boxEmpty(e.eyeBox0) || boxEmpty(e.eyeBox1)) return kKitNothingDone;

    const int32_t p = mouthSampleStep(img.width, img.height);
    const int32_t angle = eyeLineAngle(e);
    int32_t centre[2], size[2];
    mouthRegion(e, angle, centre, size);
    // The teeth search works on the grid, so the face width is reduced like the region. centre and
    // size themselves stay in pixels, because the curves are placed in the image with them later.
    const int32_t faceW = roundDiv(e.faceRect.width, p);
    const int32_t rc[2] = {roundDiv(centre[0], p), roundDiv(centre[1], p)};
    const int32_t rs[2] = {roundDiv(size[0], p), roundDiv(size[1], p)};
    uint8_t *luma = nullptr, *V = nullptr;
    int32_t status = samplePointRegion(A, &img, rc, rs, angle, p, &luma, &V);
    if (status != kKitOk) return status;
    const int32_t w = rs[0], h = rs[1];
    auto* upRows = static_cast<int32_t*>(kitAlloc(A, uint32_t(w) * 4u));
    auto* lowRows = static_cast<int32_t*>(kitAlloc(A, uint32_t(w) * 4u));
    auto* mask = static_cast<uint8_t*>(kitAlloc(A, uint32_t(w) * uint32_t(h)));
    KitPoint *upCurve = nullptr, *lowCurve = nullptr;
    int32_t *fullUp = nullptr, *fullLow = nullptr;
    auto finish = [&](int32_t st) {
        kitFree(A, luma);
        kitFree(A, V);
        kitFree(A, mask);
        kitFree(A, upRows);
        kitFree(A, lowRows);
        kitFree(A, fullUp);
        kitFree(A, fullLow);
        kitFree(A, upCurve);
        kitFree(A, lowCurve);
        return st;
    };
    if (!upRows || !lowRows || !mask) return finish(kKitNoMemory);
    // Of the results only the two row curves are used below; the mask is merely a buffer the call
    // needs.
    status = findTeethMask(A, faceW, w, h, luma, V, &mb, mask, upRows, lowRows);
    if (status != kKitOk) return finish(status);

    const int32_t n = size[0];
    if (n < 1) return finish(kKitNothingDone);
    fullUp = static_cast<int32_t*>(kitAlloc(A, uint32_t(n) * 4u));
    fullLow = static_cast<int32_t*>(kitAlloc(A, uint32_t(n) * 4u));
    upCurve = static_cast<KitPoint*>(kitAlloc(A, uint32_t(n) * 8u));
    lowCurve = static_cast<KitPoint*>(kitAlloc(A, uint32_t(n) * 8u));
    if (!fullUp || !fullLow || !upCurve || !lowCurve) return finish(kKitNoMemory);
    // Row numbers go from grid units to pixels here. Resampling then stretches the w entries to n,
    // one for each pixel of the region's width.
    for (int32_t i = 0; i < w; ++i) {
        upRows[i] *= p;
        lowRows[i] *= p;
    }
    resampleProfile(upRows, w, fullUp, n);
    resampleProfile(lowRows, w, fullLow, n);
    // Top left corner of the region before it is turned. The curves are laid out upright from
    // there and then rotated about the centre, which takes them to where the turned grid had
    // sampled.
    const int32_t x0 = centre[0] - size[0] / 2, y0 = centre[1] - size[1] / 2;
    for (int32_t i = 0; i < n; ++i) {
        upCurve[i] = {x0 + i, y0 + fullUp[i]};
        lowCurve[i] = {x0 + i, y0 + fullLow[i]};
    }
    const KitPoint c = {centre[0], centre[1]};
    rotatePoints(upCurve, n, &c, -angle, upCurve);
    rotatePoints(lowCurve, n, &c, -angle, lowCurve);
    KitPoint* L = stage.entry.landmarks;
    KitPoint* const* LL = &stage.entry.landmarks;
    // Each call fills one upper and one lower point from a pair of outer points: 62 and 65, 63 and
    // 66, 64 and 67. The writes go through the landmark pointer, so they reach the caller's face
    // although stage is const.
    innerLipPair(LL, 33, 42, n, upCurve, lowCurve, &L[62], &L[65]);
    innerLipPair(LL, 35, 41, n, upCurve, lowCurve, &L[63], &L[66]);
    innerLipPair(LL, 37, 40, n, upCurve, lowCurve, &L[64], &L[67]);
    return finish(kKitOk);
}

}  // namespace

// Completes inner lip points 62 to 67 for each face with a valid shape. The result is kKitOk once
// one face has been handled, and kKitNothingDone if all were skipped; a spline failure ends the
// loop at once, leaving earlier faces completed.
int32_t analyseFaceRegions(RetouchCore* core, FaceStageRecord* stages, int32_t count, int32_t fx, int32_t fy) {
    if (!core || !stages) return kKitBadArgument;
    int32_t running = kKitNothingDone;
    for (int32_t s = 0; s < count; ++s) {
        FaceStageRecord& st = stages[s];
        const FaceParamRecord* rec = findFaceParamRecord(core, st.entry.faceId);
        if (st.shapeOk == 0) continue;
        KitPoint* L = st.entry.landmarks;
        if (!L) continue;
        bool anySet = false;
        // One nonzero coordinate is enough to treat the inner points as already given, and then
        // none of them is touched.
        for (int32_t i = 62; i <= 67; ++i) anySet = anySet || L[i].x != 0 || L[i].y != 0;
        int32_t result = kKitOk;
        if (!anySet) {
            // The status is not needed: whatever detection could not find is still zero and gets
            // filled from the splines.
            detectInnerLips(core, st, rec, fx, fy);
            // Spline completion through the corners and the inner points found.
            KitPoint knotsU[5], knotsL[5];
            uint32_t nu = 0, nl = 0;
            knotsU[nu++] = L[32];
            knotsL[nl++] = L[32];
            for (int32_t i = 62; i <= 64; ++i)
                if (L[i].x != 0 && L[i].y != 0) knotsU[nu++] = L[i];
            for (int32_t i = 65; i <= 67; ++i)
                if (L[i].x != 0 && L[i].y != 0) knotsL[nl++] = L[i];
            knotsU[nu++] = L[38];
            knotsL[nl++] = L[38];
            const bool horizontal = mouthHorizontal(L);
            int64_t ua[6], ub[6], uy2[6], la[6], lb[6], ly2[6];
            if (horizontal) {
                knotsByX(knotsU, ua, ub, nu);
                knotsByX(knotsL, la, lb, nl);
            } else {
                knotsByY(knotsU, ua, ub, nu);
                knotsByY(knotsL, la, lb, nl);
            }
            // The keys are sorted and distinct by now, thanks to knotsBy. Each lip has its own
            // spline.
            int32_t st1 = prepareCubicSpline(core->allocator, ua, ub, int32_t(nu), uy2);
            if (st1 != kKitOk) return st1;
            st1 = prepareCubicSpline(core->allocator, la, lb, int32_t(nl), ly2);
            if (st1 != kKitOk) return st1;
            // The same outer pairs as in detectInnerLips, listed once for the upper points 62 to
            // 64 and once for the lower points 65 to 67.
            static const int32_t outer[6][2] = {{33, 42}, {35, 41}, {37, 40}, {33, 42}, {35, 41}, {37, 40}};
            for (int32_t k = 0; k < 6; ++k) {
                KitPoint& q = L[62 + k];
                // Detected points stay as they are; only the missing ones are computed.
                if (q.x != 0) continue;
                const KitPoint a = L[outer[k][0]], b = L[outer[k][1]];
                const bool upperSet = k < 3;
                int64_t v = 0;
                if (horizontal) {
                    // The position along the mouth is the midpoint of the outer pair, just as
                    // innerLipPair chooses it, and the spline supplies the other coordinate.
                    q.x = (a.x + b.x) / 2;
                    if (upperSet) evalCubicSpline(ua, ub, uy2, int32_t(nu), q.x, &v);
                    else evalCubicSpline(la, lb, ly2, int32_t(nl), q.x, &v);
                    q.y = int32_t(v);
                } else {
                    q.y = (a.y + b.y) / 2;
                    if (upperSet) evalCubicSpline(ua, ub, uy2, int32_t(nu), q.y, &v);
                    else evalCubicSpline(la, lb, ly2, int32_t(nl), q.y, &v);
                    q.x = int32_t(v);
                }
            }
        }
        running = running == kKitOk ? running : result;
    }
    return running;
}

}  // namespace vmrk
