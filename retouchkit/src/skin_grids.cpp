// Mask dilation, the grids' 4 x 4 box mean and the smoothing grid builder.
#include "retouchkit/skin_grids.h"

#include <cstring>
#include <initializer_list>

#include "retouchkit/images.h"
#include "retouchkit/primitives.h"
#include "retouchkit/skin_kernels.h"

namespace vmrk {

// Turns luma into two node grids, one of blend weights and one of target values, using windowed
// means and variances. Both window users keep running two-dimensional sums in rings of 64 rows, so
// a box costs four reads whatever its size. The grid builder samples luma, derives sigma from the
// variance, sets the weight from strength / sigma, lowers it by mask, colour and feature boxes,
// then extends the result over the border nodes. The dilation stands apart and grows one mask
// value into a square neighbourhood. Rings are freed on each way out, including a stop requested
// by the progress callback.
int32_t dilateMaskValue(RetouchAllocator* allocator, const uint8_t* source, uint32_t width, uint32_t height,
                        uint8_t* destination, int32_t r, uint8_t value, uint8_t fill) {
    // The margin of r on each side puts source pixel (x, y) at pad (x + r, y + r), so runs grown
    // past an edge need no clipping. The 64-bit sizes let an oversized pad be refused instead of
    // wrapping.
    const uint64_t pw = uint64_t(width) + 2u * uint32_t(r), ph = uint64_t(height) + 2u * uint32_t(r);
    if (pw * ph > UINT32_MAX) return kKitNoMemory;
    auto* pad = static_cast<uint8_t*>(kitAlloc(allocator, uint32_t((pw * ph) != 0 ? pw * ph : 1)));
    if (!pad) return kKitNoMemory;
    // Pixels that no grown run reaches come out as fill; other source values are not carried over.
    std::memset(pad, fill, size_t(pw * ph));
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = source + size_t(y) * width;
        uint32_t x = 0;
        while (x < width) {
            if (row[x] != value) {
                ++x;
                continue;
            }
            uint32_t n = 1;
            while (x + n < width && row[x + n] == value) ++n;
            // Starting at pad column x rather than x + r, the run covers source columns x - r to x
            // + n - 1 + r, and the 2r + 1 rows cover y - r to y + r. With r = 1 a single pixel
            // becomes a 3 x 3 square.
            for (int32_t k = 0; k <= 2 * r; ++k) std::memset(pad + (y + uint32_t(k)) * pw + x, value, n + 2u * uint32_t(r));
            x += n + 1;  // the pixel after the run differs from value
        }
    }
    // The source has been read completely by now, so destination may be the same buffer.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(destination + size_t(y) * width, pad + (y + uint32_t(r)) * pw + uint32_t(r), width);
    kitFree(allocator, pad);
    return kKitOk;
}

// Replaces a pixel by the truncated mean of rows i - 2 to i + 1 and columns x - 2 to x + 1. Rows 9
// to h - 9 and columns 9 to w - 10 are changed; the rest keep their values. A stop leaves the rows
// done so far smoothed.
int32_t boxMean4x4InPlace(const RetouchCore* core, ImageDescriptor* image) {
    const uint32_t w = image->width, h = image->height;
    if (uint64_t(w) * 256u > UINT32_MAX) return kKitNoMemory;
    auto* ring = static_cast<uint32_t*>(kitAlloc(core->allocator, (w * 256u) != 0 ? w * 256u : 4u));
    if (!ring) return kKitNoMemory;
    uint8_t* plane = image->planes[0].data;
    const int32_t stride = image->planes[0].stride;
    auto S = [&](uint32_t r) { return ring + size_t(r & 63) * w; };
    uint32_t summed = 0;
    // Entry c of a ring row is the sum of all pixels in rows 0 to summed and columns 0 to c. These
    // sums may wrap in 32 bits: the four-corner difference is still exact, as a 4 x 4 box is at
    // most 4080.
    auto addRow = [&]() {
        const uint8_t* src = plane + int64_t(summed) * stride;
        uint32_t* out = S(summed);
        const uint32_t* prev = summed ? S(summed - 1) : nullptr;
        uint32_t run = 0;
        for (uint32_t c = 0; c < w; ++c) {
            run += src[c];
            out[c] = (prev ? prev[c] : 0) + run;
        }
        ++summed;
    };
    while (summed < h && summed < 32) addRow();
    const uint32_t records = core->stageRecordCount > 0 ? uint32_t(core->stageRecordCount) : 1u;
    for (uint32_t i = 0; i < h; ++i) {
        // Summing stays up to 32 rows ahead of i, so a row enters the sums before its pixels are
        // overwritten by means. Row i - 3 is still in the 64-row ring at that point.
        if (summed < h) addRow();
        if (i >= 9 && i + 9 <= h && w >= 19) {
            const uint32_t* a = S(i + 1);
            const uint32_t* b = S(i - 3);
            uint8_t* row = plane + int64_t(i) * stride;
            for (uint32_t x = 9; x + 10 <= w; ++x)
                row[x] = uint8_t((a[x + 1] - a[x - 3] - b[x + 1] + b[x - 3]) / 16u);
        }
        const uint32_t value = uint32_t(uint64_t(i) * 90u / (uint64_t(h) * records));
        if (core->format.progress(core->format.progressContext, 1, int32_t(value)) != 0) {
            kitFree(core->allocator, ring);
            return kKitStopped;
        }
    }
    kitFree(core->allocator, ring);
    return kKitOk;
}

// Approximates a square root by a table for small values and three straight segments above it. For
// v = 1024 the third line gives 10 + 25 = 35, where the exact root is 32.
uint32_t sigmaFromVariance(uint32_t v) {
    if (v < 256) return (uint32_t(sqrtSeedTable[v]) + 8) >> 4;
    if (v < 1024) return ((5 * v) >> 8) + 12;
    if (v < 6000) return ((5 * v) >> 9) + 25;
    return uint32_t((uint64_t(5) * v) >> 10) + 49;
}

namespace {

// Variance of n * n samples with sum s and sum of squares q; n is the window side, and log2N
// belongs to n * n. With s = a * n + b, the bracket is s * s / (n * n) without the part from b *
// b, so it cannot exceed q and the subtraction stays non-negative. A flat 8 x 8 window of tens has
// s = 640 and q = 6400, giving 0.
inline uint32_t varianceOf(uint32_t s, uint32_t q, uint32_t n, uint32_t log2N) {
    const uint32_t a = s / n, b = s % n;
    return (q - (a * a + 2 * a * b / n)) >> log2N;
}

// The two line tests work with 16 fraction bits; lineA and lineB shift the lines, so larger
// offsets reject more colours.
inline bool notSkinColour(int32_t y, int32_t cb, int32_t cr, int32_t lineA, int32_t lineB) {
    return cr * 65536 + cb * 10656 - 9752818 <= lineA || cr * 65536 <= wrapAdd(cb * 82831, lineB) ||
           (cb >= 104 && cb <= 152 && cr > 168) || cb < 90 || y < 40;
}

}  // namespace

// Fills nodes 9 to u - 9 and 9 to j - 9 from full windows, then the border from them. Node (X, Y)
// belongs to image pixel (X * sX / 1024, Y * sY / 1024). A stop or a failed allocation returns
// with the grids incomplete.
int32_t buildSmoothingGrids(const RetouchCore* core, SkinPass* pass, ImageDescriptor* weightGrid,
                            const KitRect* region, const FaceWorkRecord* features, int32_t largeFace) {
    const ImageDescriptor& work = core->format.applyImage;
    const uint32_t fmt = work.format;
    if (fmt != kFmtPlanar444 && fmt != kFmtPlanar422 && fmt != kFmtSemiPlanar420 && fmt != kFmtPlanar420 &&
        fmt != kFmtPacked422YCbYCr && fmt != kFmtPacked422CbYCrY)
        return kKitBadArgument;
    const int32_t x0 = (region->x > 0 ? region->x : 0) & ~1;
    const int32_t y0 = region->y > 0 ? region->y : 0;
    int32_t u = region->width;
    if (u > int32_t(work.width) - x0) u = int32_t(work.width) - x0;
    u &= ~1;
    int32_t j = region->height;
    if (j > int32_t(work.height) - y0) j = int32_t(work.height) - y0;
    if (u < 18 || j < 18) {
        // No node has a full window: leave both grids without weight.
        for (ImageDescriptor* g : {weightGrid, &pass->targetGrid}) {
            for (uint32_t k = 0; k < g->height; ++k)
                std::memset(g->planes[0].data + int64_t(k) * g->planes[0].stride, 0, g->width);
        }
        return kKitOk;
    }
    RetouchAllocator* allocator = core->allocator;
    auto* ringS = static_cast<uint32_t*>(kitAlloc(allocator, uint32_t(u) * 256u));
    if (!ringS) return kKitNoMemory;
    auto* ringQ = static_cast<uint32_t*>(kitAlloc(allocator, uint32_t(u) * 256u));
    if (!ringQ) {
        kitFree(allocator, ringS);
        return kKitNoMemory;
    }
    const int32_t bpp = formatBytesPerPixel(fmt);
    const int32_t lumaOff = fmt == kFmtPacked422CbYCrY ? 1 : 0;
    const uint32_t sX = uint32_t(pass->smoothScaleX), sY = uint32_t(pass->smoothScaleY);
    const int32_t cx = int32_t(((((uint32_t(x0) * sX) >> 9) + 1) >> 1)) & ~1;
    const int32_t rowBase = int32_t((uint64_t(y0) * sY) >> 10);
    const uint8_t* luma0 = work.planes[0].data;
    const int32_t lstride = work.planes[0].stride;
    // Column byte offsets of the samples, clamped onto the image.
    auto sampleCol = [&](int32_t c) {
        int32_t px = cx + int32_t((uint64_t(c) * sX) >> 10);
        if (px > int32_t(work.width) - 1) px = int32_t(work.width) - 1;
        return px * bpp + lumaOff;
    };
    auto sampleRow = [&](int32_t r) {
        int32_t py = rowBase + int32_t((uint64_t(r) * sY) >> 10);
        if (py > int32_t(work.height) - 1) py = int32_t(work.height) - 1;
        return luma0 + int64_t(py) * lstride;
    };
    // Rows must be added in order, as each builds on the ring row before it. ringS collects the
    // values and ringQ their squares.
    auto addRow = [&](int32_t r) {
        const uint8_t* src = sampleRow(r);
        uint32_t* s = ringS + size_t(r & 63) * u;
        uint32_t* q = ringQ + size_t(r & 63) * u;
        const uint32_t* ps = r ? ringS + size_t((r - 1) & 63) * u : nullptr;
        const uint32_t* pq = r ? ringQ + size_t((r - 1) & 63) * u : nullptr;
        uint32_t rs = 0, rq = 0;
        for (int32_t c = 0; c < u; ++c) {
            const uint32_t v = src[sampleCol(c)];
            rs += v;
            rq += v * v;
            s[c] = (ps ? ps[c] : 0) + rs;
            q[c] = (pq ? pq[c] : 0) + rq;
        }
    };
    // Sums rows r0 + 1 to r1 and columns c0 + 1 to c1. The lower bounds are exclusive, so k - H to
    // k + H spans 2H rows.
    auto box = [&](const uint32_t* ring, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
        const uint32_t* a = ring + size_t(r1 & 63) * u;
        const uint32_t* b = ring + size_t(r0 & 63) * u;
        return a[c1] - a[c0] - b[c1] + b[c0];
    };

    const ImageDescriptor& mask = pass->skinMask;
    const uint32_t msx = uint32_t(uint64_t(mask.width) * 1024u / uint32_t(pass->smoothWidth));
    const uint32_t msy = uint32_t(uint64_t(mask.height) * 1024u / uint32_t(pass->smoothHeight));
    auto maskAt = [&](uint32_t mx, uint32_t my) {
        if (mx >= mask.width) mx = mask.width - 1;
        if (my >= mask.height) my = mask.height - 1;
        return mask.planes[0].data[int64_t(my) * mask.planes[0].stride + mx];
    };
    // Rounds a value with ten fraction bits to the nearest integer, halves upward: 1536 gives 2
    // and 1535 gives 1.
    auto rnd10 = [](uint32_t v) { return ((v >> 9) + 1) >> 1; };
    auto maskRounded = [&](int32_t X, int32_t Y) { return maskAt(rnd10(uint32_t(X) * msx), rnd10(uint32_t(Y) * msy)); };
    auto maskTrunc = [&](int32_t X, int32_t Y) { return maskAt((uint32_t(X) * msx) >> 10, (uint32_t(Y) * msy) >> 10); };

    const int32_t strength = pass->smoothStrength;
    const int32_t cn = round128(strength);
    const int32_t H = largeFace ? 8 : 4;
    const uint32_t logN = largeFace ? 8 : 6, logSub = largeFace ? 6 : 4;
    const int32_t half = H / 2;
    const bool boxesCount = features && (features->entry.eyeBox0.width != 0 || features->entry.eyeBox1.width != 0);
    const KitRect* boxes[3] = {features ? &features->entry.eyeBox0 : nullptr,
                               features ? &features->entry.eyeBox1 : nullptr,
                               features ? &features->entry.thirdRect : nullptr};
    uint8_t* wg = weightGrid->planes[0].data;
    const int32_t wstride = weightGrid->planes[0].stride;
    uint8_t* tg = pass->targetGrid.planes[0].data;
    const int32_t tstride = pass->targetGrid.planes[0].stride;
    ReadPixelFn readPixel = core->format.readPixel;

    // P is at least 18 here, so the sums reach row k + H for either window size. The window's
    // oldest row, k - H, is at most 40 rows behind the newest and has not been overwritten.
    int32_t P = region->height < 32 ? region->height : 32;
    if (P > j) P = j;
    for (int32_t r = 0; r < P; ++r) addRow(r);
    uint32_t denom = uint32_t((uint64_t(j) * sY) >> 10) * uint32_t(core->stageRecordCount > 0 ? core->stageRecordCount : 1);
    if (denom == 0) denom = 1;
    for (int32_t k = 0; k < j; ++k) {
        if (k < j - P) addRow(k + P);
        if (k >= 9 && k <= j - 9) {
            for (int32_t m = 9; m <= u - 9; ++m) {
                const uint32_t s = box(ringS, k - H, k + H, m - H, m + H);
                const uint32_t q = box(ringQ, k - H, k + H, m - H, m + H);
                const int32_t X = x0 + m, Y = y0 + k;
                const uint8_t M = maskRounded(X, Y);
                uint8_t* wOut = wg + int64_t(k) * wstride + m;
                uint8_t* tOut = tg + int64_t(k) * tstride + m;
                // The target is stored even at weight 0, because an interpolating kernel also
                // reads the targets of a block's other corners.
                if (M == 0) {
                    *wOut = 0;
                    *tOut = uint8_t(s >> logN);
                    continue;
                }
                int32_t px = int32_t(rnd10(uint32_t(X) * sX)), py = int32_t(rnd10(uint32_t(Y) * sY));
                if (px > int32_t(work.width) - 1) px = int32_t(work.width) - 1;
                if (py > int32_t(work.height) - 1) py = int32_t(work.height) - 1;
                uint8_t yuv[3];
                readPixel(&work, px, py, yuv);
                // C = 1 marks a node whose mask is set but whose colour fails the skin test; a
                // mask value of 1 is treated alike.
                const int32_t C = notSkinColour(yuv[0], yuv[1], yuv[2], pass->skinLineOffsetA, pass->skinLineOffsetB) ? 1 : M;
                int32_t target = int32_t(s >> logN);
                uint32_t var = varianceOf(s, q, uint32_t(2 * H), logN);
                // In a strongly varying 8 x 8 window the central 4 x 4 box gets an equal say.
                // Means of 100 and 140 give target 120; variances of 2000 and 1000 give 1500.
                if (!largeFace && var > 1024) {
                    const uint32_t s4 = box(ringS, k - 2, k + 2, m - 2, m + 2);
                    const uint32_t q4 = box(ringQ, k - 2, k + 2, m - 2, m + 2);
                    const uint32_t var4 = varianceOf(s4, q4, 4, 4);
                    target = (int32_t((s >> 6) & 255) + int32_t((s4 >> 4) & 255)) >> 1;
                    var = (var + var4) >> 1;
                }
                const uint32_t sigma = sigmaFromVariance(var);
                int32_t w;
                // The weight falls as local contrast rises: strength 1280 and sigma 20 give 64. At
                // or below cn the node gets the full 128.
                if (int64_t(sigma) > cn) {
                    w = int32_t(uint32_t(strength) / sigma);
                    if (w >= 1 && w <= 82) {
                        // Directional refinement: the pair of opposite sub-blocks that differ least.
                        struct Pair {
                            int32_t a[4], b[4];
                        };
                        const Pair pairs[4] = {
                            {{k - half, k + half, m - H, m}, {k - half, k + half, m, m + H}},
                            {{k - H, k, m - half, m + half}, {k, k + H, m - half, m + half}},
                            {{k - H, k, m - H, m}, {k, k + H, m, m + H}},
                            {{k, k + H, m - H, m}, {k - H, k, m, m + H}},
                        };
                        // The four pairs lie left/right, above/below and on the two diagonals of
                        // the node. The smallest difference in means points along an edge, not
                        // across it.
                        uint32_t sa[4], sb[4], d[4];
                        for (int i = 0; i < 4; ++i) {
                            sa[i] = box(ringS, pairs[i].a[0], pairs[i].a[1], pairs[i].a[2], pairs[i].a[3]);
                            sb[i] = box(ringS, pairs[i].b[0], pairs[i].b[1], pairs[i].b[2], pairs[i].b[3]);
                            d[i] = (sa[i] > sb[i] ? sa[i] - sb[i] : sb[i] - sa[i]) >> logSub;
                        }
                        // Ties go to the lower index: differences 5, 5, 4, 4 select pair 2.
                        int ch = 1;
                        if (d[0] <= d[1]) ch = 0;
                        if (d[2] < d[ch]) ch = 2;
                        if (d[3] < d[ch]) ch = 3;
                        const Pair& pc = pairs[ch];
                        const uint32_t qa = box(ringQ, pc.a[0], pc.a[1], pc.a[2], pc.a[3]);
                        const uint32_t qb = box(ringQ, pc.b[0], pc.b[1], pc.b[2], pc.b[3]);
                        const int32_t ma = int32_t(sa[ch] >> logSub), mb = int32_t(sb[ch] >> logSub);
                        const uint32_t va = varianceOf(sa[ch], qa, uint32_t(H), logSub);
                        const uint32_t vb = varianceOf(sb[ch], qb, uint32_t(H), logSub);
                        // Variance of both sub-blocks taken together: the average of their
                        // variances plus a quarter of the squared difference in means. Variances
                        // of 40 with means 100 and 110 give 40 + 25 = 65.
                        const uint32_t vp = ((va + vb) >> 1) + (uint32_t((ma - mb) * (ma - mb)) >> 2);
                        const uint32_t sp = sigmaFromVariance(vp);
                        // The pair replaces the full window only if it is calmer; otherwise target
                        // and w stay as they were.
                        if (sp < sigma) {
                            target = (ma + mb) >> 1;
                            w = int64_t(sp) > cn ? int32_t(uint32_t(strength) / sp) : 128;
                        }
                    }
                } else {
                    w = 128;
                }
                // Just one of these reductions applies, and C = 1 goes first. From 128 they leave
                // 64, 112 (mode 1, mask 254) or 96 (mode 3).
                if (C == 1) w >>= 1;
                else if (pass->skinSmoothMode == 1) w -= M == 254 ? (w >> 3) : 0;
                else if (pass->skinSmoothMode == 3) w -= w >> 2;
                if (boxesCount) {
                    bool near = false, inside = false;
                    for (const KitRect* b : boxes) {
                        // The near zone reaches 3 nodes before the box and 6 after it. The
                        // pointers are set here, as boxesCount requires features.
                        if (X >= b->x - 3 && X < b->x + b->width + 6 && Y >= b->y - 3 && Y < b->y + b->height + 6) near = true;
                        if (X >= b->x && X < b->x + b->width && Y >= b->y && Y < b->y + b->height) inside = true;
                    }
                    if (near) {
                        // The cut is an eighth of w with a cap: 128 drops to 115 inside and 122
                        // near, while 40 drops to 35 in both.
                        const int32_t cut = w >> 3;
                        w -= inside ? (cut < 13 ? cut : 13) : (cut < 6 ? cut : 6);
                    }
                }
                *wOut = uint8_t(w);
                *tOut = uint8_t(target);
            }
        }
        const uint32_t value = uint32_t(uint64_t(90) * uint32_t(k) / denom);
        if (core->format.progress(core->format.progressContext, 1, int32_t(value)) != 0) {
            kitFree(allocator, ringS);
            kitFree(allocator, ringQ);
            return kKitStopped;
        }
    }

    // Border nodes the windows cannot reach: copied outward from the computed ones, fading.
    auto W = [&](int32_t k, int32_t m) -> uint8_t& { return wg[int64_t(k) * wstride + m]; };
    auto T = [&](int32_t k, int32_t m) -> uint8_t& { return tg[int64_t(k) * tstride + m]; };
    // Takes off a sixteenth per step, 128 to 120 to 113. Weights below 16 no longer shrink, and 0
    // stays 0, so a masked-out node also ends the weight for nodes further out.
    auto fade = [](uint8_t w) { return uint8_t(w - (w >> 4)); };
    // Each loop moves away from the computed area, because a node copies the neighbour written
    // just before it.
    for (int32_t k = j - 8; k <= j - 1; ++k)
        for (int32_t m = 9; m <= u - 9; ++m) {
            W(k, m) = maskTrunc(x0 + m, y0 + k - 1) ? fade(W(k - 1, m)) : 0;
            T(k, m) = T(k - 1, m);
        }
    for (int32_t k = 8; k >= 0; --k)
        for (int32_t m = 9; m <= u - 9; ++m) {
            W(k, m) = maskTrunc(x0 + m, y0 + k) ? fade(W(k + 1, m)) : 0;
            T(k, m) = T(k + 1, m);
        }
    // The columns come after the rows and run over all j rows, so the corners are filled from the
    // border rows above.
    for (int32_t k = 0; k < j; ++k) {
        for (int32_t m = u - 8; m <= u - 1; ++m) {
            W(k, m) = maskTrunc(x0 + m - 1, y0 + k) ? fade(W(k, m - 1)) : 0;
            T(k, m) = T(k, m - 1);
        }
        for (int32_t m = 8; m >= 0; --m) {
            W(k, m) = maskTrunc(x0 + m, y0 + k) ? fade(W(k, m + 1)) : 0;
            T(k, m) = T(k, m + 1);
        }
    }
    kitFree(allocator, ringS);
    kitFree(allocator, ringQ);
    return kKitOk;
}

}  // namespace vmrk
