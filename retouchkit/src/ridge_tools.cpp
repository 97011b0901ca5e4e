/*
 * Provides tools for following lines through grey images and builds a mask from them. The trace
 * functions share traceWalk and differ only in how they compare two pixels; the others resample,
 * smooth, convolve or rotate plain arrays. findTeethMask combines several: it smooths the chroma
 * plane, scales three guide lines to the mask's size, looks for an edge on either side of the
 * middle line in each column, and then drops pixels by chroma and brightness. The helpers leave
 * some border rows unwritten, so their callers must fill the output beforehand.
 */
#include "retouchkit/ridge_tools.h"

#include <cstring>

#include "retouchkit/images.h"
#include "retouchkit/primitives.h"

namespace vmrk {
namespace {

inline int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One walk of the three trace variants: prefer(candidate, best) says whether a candidate row
// (visited in increasing row order) replaces the best so far.
template <typename Prefer>
void traceWalk(const ImageDescriptor* grey, int32_t startCol, int32_t startRow, int32_t lastCol, int32_t* out,
               Prefer prefer) {
    if (!grey || !grey->planes[0].data || !out) return;
    const int32_t w = int32_t(grey->width), h = int32_t(grey->height);
    if (w < 1 || h < 1 || startCol < 0 || startCol >= w) return;
    const uint8_t* plane = grey->planes[0].data;
    const int32_t pitch = grey->planes[0].stride;
    if (lastCol >= w) lastCol = w - 1;
    auto next = [&](int32_t col, int32_t prev) {
        // Clamping shortens the choice at the borders: from row 0 only rows 0 and 1 are compared.
        const int32_t lo = clampI(prev - 1, 0, h - 1), hi = clampI(prev + 1, 0, h - 1);
        int32_t best = lo;
        for (int32_t r = lo + 1; r <= hi; ++r)
            if (prefer(plane[int64_t(r) * pitch + col], plane[int64_t(best) * pitch + col])) best = r;
        return best;
    };
    out[startCol] = startRow;
    // Both walks start again from startRow, so the left side has no influence on the right.
    for (int32_t c = startCol - 1, prev = startRow; c >= 0; --c) out[c] = prev = next(c, prev);
    for (int32_t c = startCol + 1, prev = startRow; c <= lastCol; ++c) out[c] = prev = next(c, prev);
    if (lastCol >= 0)
        for (int32_t c = lastCol + 1; c < w; ++c) out[c] = out[lastCol];
}

}  // namespace

void resampleProfile(const int32_t* src, int32_t n, int32_t* dst, int32_t m) {
    if (!src || !dst || n < 1 || m < 1) return;
    if (n == m) {
        std::memmove(dst, src, size_t(n) * sizeof(int32_t));
        return;
    }
    if (n > m) {
        // Steps through the source in 1/1024 units and rounds to the nearest entry. For n = 10 and
        // m = 4 the step is 2560, which picks entries 0, 3, 5 and 8.
        const int64_t a = int64_t(n) * 1024 / m;
        for (int32_t i = 0; i < m; ++i) {
            int64_t k = (i * a + 512) >> 10;
            if (k > n - 1) k = n - 1;
            dst[i] = src[k];
        }
        return;
    }
    // Growing needs two source values to interpolate between.
    if (n == 1) {
        for (int32_t i = 0; i < m; ++i) dst[i] = src[0];
        return;
    }
    const int64_t a = int64_t(n) * 1024 / m, b = int64_t(m) * 1024 / n;
    for (int32_t i = 0; i < m; ++i) {
        int64_t k = (1023 + i * a) >> 10;
        // Keeps src[k + 1] inside the source.
        if (k > n - 2) k = n - 2;
        int64_t i0 = (b * k + 1023) >> 10, i1 = (b * (k + 1) + 1023) >> 10;
        if (i0 > m - 2) i0 = m - 2;
        if (i1 > m - 1) i1 = m - 1;
        const int64_t span = i1 - i0;
        const int64_t diff = int64_t(src[k + 1]) - src[k];
        dst[i] = int32_t(span == 0 ? src[k] : src[k] + diff * (i - i0) / span);
    }
}

// Rows are packed without padding. The first and last two rows of dst are not written, and a
// height below 5 writes nothing. src and dst must not overlap, since later rows read source rows
// that would already be averaged.
void verticalMean5(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
    if (!src || !dst) return;
    for (int32_t y = 2; y < height - 2; ++y)
        for (int32_t x = 0; x < width; ++x) {
            int32_t s = 0;
            for (int32_t k = -2; k <= 2; ++k) s += src[int64_t(y + k) * width + x];
            dst[int64_t(y) * width + x] = uint8_t(s / 5);
        }
}

// Each result is the sum of the r samples to the right minus the r to the left, leaving out the
// sample itself; beyond the ends the end sample repeats. For 10, 10, 50, 50 with r = 1 the results
// are 0, 40, 40, 0. out is indexed from first, not from the start of the run.
int32_t edgeResponseRun(const uint8_t* run, const uint8_t* runEnd, int32_t* out, int32_t first, int32_t end,
                        int32_t r) {
    if (!run || !runEnd || !out || runEnd <= run) return kKitNothingDone;
    if (run + end > runEnd) return kKitNothingDone;
    const int64_t len = runEnd - run;
    auto d = [&](int64_t q) -> int32_t { return q < 0 ? run[0] : (q >= len ? run[len - 1] : run[q]); };
    if (first >= end) return kKitOk;
    int32_t right = 0, left = 0;
    for (int32_t k = 1; k <= r; ++k) {
        right += d(int64_t(first) + k);
        left += d(int64_t(first) - k);
    }
    for (int32_t p = first;; ++p) {
        out[p - first] = right - left;
        // Leaves before the windows slide on, as no further result is wanted.
        if (p + 1 >= end) break;
        // Move both windows one position to the right.
        right += d(int64_t(p) + 1 + r) - d(int64_t(p) + 1);
        left += d(p) - d(int64_t(p) - r);
    }
    return kKitOk;
}

// On equal pixels the later, lower row wins, so the trace follows the bottom edge of a flat bright
// band.
void traceRidgeLower(const ImageDescriptor* grey, int32_t startCol, int32_t startRow, int32_t lastCol, int32_t* out) {
    traceWalk(grey, startCol, startRow, lastCol, out, [](uint8_t c, uint8_t best) { return c >= best; });
}

// Needs a strictly brighter pixel to move on, so the topmost of equal rows wins.
void traceRidgeUpper(const ImageDescriptor* grey, int32_t startCol, int32_t startRow, int32_t lastCol, int32_t* out) {
    traceWalk(grey, startCol, startRow, lastCol, out, [](uint8_t c, uint8_t best) { return c > best; });
}

// Follows the darkest pixels; among equal ones the topmost row wins.
void minPathTrace(const ImageDescriptor* grey, int32_t startCol, int32_t startRow, int32_t lastCol, int32_t* out) {
    traceWalk(grey, startCol, startRow, lastCol, out, [](uint8_t c, uint8_t best) { return c < best; });
}

// Subtracting 128 makes mid grey count as zero. kernel[0] meets the topmost sample, so the kernel
// is not flipped. Rows closer than c / 2 to either end keep whatever out held.
void columnConvolve(const uint8_t* plane, int32_t pitch, int32_t rows, int32_t column, const int32_t* kernel,
                    int32_t c, int32_t* out) {
    if (!plane || !out) return;
    const int32_t half = c / 2;
    for (int32_t i = half; i < rows - half; ++i) {
        int32_t s = 0;
        for (int32_t k = 0; k < c; ++k) s += (int32_t(plane[int64_t(i - half + k) * pitch + column]) - 128) * kernel[k];
        out[i] = c < 1 ? 0 : s;
    }
}

void rotatePoints(const KitPoint* src, int32_t count, const KitPoint* centre, int32_t angle, KitPoint* dst) {
    if (!src || !dst || !centre) return;
    // Turns the angle round and rounds it to a 5 degree step, the extra 2 making the division
    // round to nearest: 7 gives 355 and index 71, 8 gives 354 and index 70. The remainder can be
    // negative for large angles, hence the correction that follows.
    int64_t r = (362 - int64_t(angle)) % 360;
    if (r < 0) r += 360;
    const int64_t C = cosStepTable[r / 5], S = sinStepTable[r / 5];
    // The centre is copied and each point is read in full before it is written, so src and dst may
    // be the same array.
    const int64_t cx = centre->x, cy = centre->y;
    for (int32_t i = 0; i < count; ++i) {
        // Products in 64 bits: far points must not wrap round.
        const int64_t dx = src[i].x - cx, dy = src[i].y - cy;
        const int64_t x = cx + roundShift16(C * dx - S * dy);
        const int64_t y = cy + roundShift16(S * dx + C * dy);
        dst[i].x = int32_t(x);
        dst[i].y = int32_t(y);
    }
}

// S / D scales the block's curves and columns to the mask. topRows and bottomRows are optional.
// kKitNothingDone means fewer than 9 pixels were left, but the mask and rows have been written by
// then.
int32_t findTeethMask(RetouchAllocator* allocator, int32_t S, int32_t w, int32_t h, const uint8_t* brightness,
                      const uint8_t* chroma, const MouthBlock* block, uint8_t* mask, int32_t* topRows,
                      int32_t* bottomRows) {
    if (!mask) return kKitBadArgument;
    if (!allocator || !brightness || !chroma || !block || w < 1 || h < 1) return kKitBadArgument;
    if (!block->upperRidge || !block->lowerRidge || !block->midLine || block->curveLength < 1) return kKitBadArgument;
    // The curves' scale is a divisor.
    const int32_t D = block->curveRefWidth;
    if (D == 0) return kKitBadArgument;
    const size_t area = size_t(w) * size_t(h);
    std::memset(mask, 0, area);

    ImageDescriptor smooth;
    std::memset(&smooth, 0, sizeof smooth);
    int32_t status = RetouchAllocator::allocGreyImage(allocator, &smooth, uint32_t(w), uint32_t(h));
    if (status != kKitOk) return status;
    // Fills the two rows at the top and bottom that verticalMean5 skips with the neutral value.
    std::memset(smooth.planes[0].data, 128, area);
    verticalMean5(chroma, smooth.planes[0].data, w, h);

    // The kernel's half width grows with the height: h = 100 gives 5 and a length of 11. Below h =
    // 9 it is 0 and each response is zero.
    const int32_t k = (h + 11) / 20;
    const int32_t kernelLength = 2 * k + 1;
    auto* upper = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(w) * 4u));
    auto* lower = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(w) * 4u));
    auto* centre = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(w) * 4u));
    auto* profile = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(h) * 4u));
    auto* kernel = static_cast<int32_t*>(kitAlloc(allocator, uint32_t(kernelLength) * 4u));
    auto freeAll = [&] {
        kitFree(allocator, upper);
        kitFree(allocator, lower);
        kitFree(allocator, centre);
        kitFree(allocator, profile);
        kitFree(allocator, kernel);
        RetouchAllocator::freeImage(allocator, &smooth);
    };
    if (!upper || !lower || !centre || !profile || !kernel) {
        freeAll();
        return kKitNoMemory;
    }
    auto scaleLine = [&](const int32_t* line, int32_t* outLine) {
        resampleProfile(line, block->curveLength, outLine, w);
        // Clamping lets the scaled rows index profile and the planes directly. With S = 200 and D
        // = 100, row 30 becomes 60.
        for (int32_t i = 0; i < w; ++i) outLine[i] = clampI(int32_t(int64_t(outLine[i]) * S / D), 0, h - 1);
    };
    scaleLine(block->upperRidge, upper);
    scaleLine(block->lowerRidge, lower);
    scaleLine(block->midLine, centre);
    // Gives the sum below a row minus the sum above it, so the response is negative where chroma
    // falls on the way down and positive where it rises.
    for (int32_t i = 0; i < k; ++i) {
        kernel[i] = -1;
        kernel[kernelLength - 1 - i] = 1;
    }
    kernel[k] = 0;

    const int32_t first = clampI(int32_t(int64_t(block->firstColumn) * S / D), 0, w - 1);
    const int32_t last = clampI(int32_t(int64_t(block->lastColumn) * S / D), 0, w - 1);
    const uint8_t* sm = smooth.planes[0].data;
    int32_t edgeMax = 0, columns = 0;
    int64_t brightSum = 0;
    for (int32_t x = first; x <= last; ++x) {
        // Gives the k rows at each end, which columnConvolve does not write, a value from this
        // column instead of one left by the column before.
        for (int32_t r = 0; r < h; ++r) profile[r] = int32_t(chroma[int64_t(r) * w + x]) - 128;
        columnConvolve(sm, w, h, x, kernel, kernelLength, profile);
        const int32_t U = upper[x], C = centre[x], L = lower[x];
        int32_t top = U > C ? U : C;
        int32_t best = profile[top];
        for (int32_t r = U; r <= C; ++r)
            if (profile[r] <= best) {
                best = profile[r];
                top = r;
            }
        int32_t bottom = C < L ? C : L;
        // A row must beat the response at top before bottom leaves its starting row. The strict
        // comparison keeps the first of equal rows, again the one nearer the middle.
        int32_t peak = profile[top];
        for (int32_t r = C; r <= L; ++r)
            if (profile[r] > peak) {
                peak = profile[r];
                bottom = r;
            }
        for (int32_t r = top; r <= bottom; ++r) mask[int64_t(r) * w + x] = 1;
        if (topRows) topRows[x] = top;
        if (bottomRows) bottomRows[x] = bottom;
        const uint8_t e = chroma[int64_t(C) * w + x];
        if (columns == 0 || e > edgeMax) edgeMax = e;
        brightSum += brightness[int64_t(C) * w + x];
        ++columns;
    }
    for (int32_t x = 0; x < w; ++x) {
        // Columns outside the searched span copy the rows of its nearest end; -1 marks columns
        // that already have their own.
        const int32_t src = x < first ? first : (x > last ? last : -1);
        if (src < 0 || first > last) continue;
        if (topRows) topRows[x] = topRows[src];
        if (bottomRows) bottomRows[x] = bottomRows[src];
    }
    // Compares the mean brightness along the middle line with 80 without dividing: a mean of 90
    // gives the limit 60, a mean of 70 gives 50.
    const int32_t darkLimit = brightSum >= int64_t(80) * columns ? 60 : 50;
    int32_t kept = 0;
    for (size_t i = 0; i < area; ++i) {
        if (!mask[i]) continue;
        // The highest chroma met on the middle line is the upper limit for the whole mask, so this
        // pass has to wait until all columns are done.
        if (chroma[i] > edgeMax || brightness[i] < darkLimit) mask[i] = 0;
        else ++kept;
    }
    freeAll();
    return kept < 9 ? kKitNothingDone : kKitOk;
}

}  // namespace vmrk
