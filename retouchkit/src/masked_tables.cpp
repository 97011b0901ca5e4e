// Masked colour tables and the skin-tone colour transfer.
#include "retouchkit/masked_tables.h"

#include <algorithm>

#include "retouchkit/primitives.h"

namespace vmrk {

namespace {

bool hasAnyPlane(const ImageDescriptor* image) {
    for (const ImagePlane& p : image->planes)
        if (p.data && p.stride) return true;
    return false;
}

bool rectInside(const KitRect& r, const ImageDescriptor* image) {
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && int64_t(r.x) + r.width <= int64_t(image->width) &&
           int64_t(r.y) + r.height <= int64_t(image->height);
}

// The caller's rectangle on the 8-pixel grid: left and top down, right and bottom from
// (x + w + 1) down, at most the image size down to a multiple of 8.
KitRect snapToGrid(const KitRect& r, const ImageDescriptor* image) {
    const int64_t left = int64_t(r.x) & ~int64_t(7), top = int64_t(r.y) & ~int64_t(7);
    const int64_t right = std::min((int64_t(r.x) + r.width + 1) & ~int64_t(7), int64_t(image->width) & ~int64_t(7));
    const int64_t bottom =
        std::min((int64_t(r.y) + r.height + 1) & ~int64_t(7), int64_t(image->height) & ~int64_t(7));
    return KitRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
}

// Walks the whole m x m blocks of the rectangle in pixel-row order and hands every pixel its
// bilinear mask weight. The last block of a block row interpolates vertically only; the last
// block row takes the two mask rows of the block row above it (the mask row below the rectangle is
// never read), and at the mask's top row its own row twice. Only every stepX-th column and
// stepY-th row of a block is visited (a subsampled chroma plane takes the weight at its group's
// first pixel). Blocks whose four mask samples are all 0 change nothing and are skipped.
template <typename Seg>
void walkSegments(const KitRect& r, int32_t m, const uint8_t* mask, int32_t maskWidth, Seg&& seg, int32_t stepX = 1,
                  int32_t stepY = 1) {
    const int32_t blocksX = r.width / m, blocksY = r.height / m;
    const int32_t i0 = r.x / m, j0 = r.y / m;
    for (int32_t bj = 0; bj < blocksY; ++bj) {
        int32_t r0 = j0 + bj, r1 = r0 + 1;
        if (bj == blocksY - 1) {
            r1 = r0;
            r0 = r0 > 0 ? r0 - 1 : r0;
        }
        const uint8_t* m0 = mask + int64_t(r0) * maskWidth;
        const uint8_t* m1 = mask + int64_t(r1) * maskWidth;
        for (int32_t v = 0; v < m; v += stepY) {
            const int32_t y = r.y + bj * m + v;
            for (int32_t bi = 0; bi < blocksX; ++bi) {
                const int32_t c0 = i0 + bi, c1 = bi == blocksX - 1 ? c0 : c0 + 1;
                const int32_t a = m0[c0], b = m0[c1], c = m1[c0], d = m1[c1];
                if ((a | b | c | d) == 0) continue;
                // Weight at the block's first sample and its step per visited sample, times m^2.
                const int32_t acc = (a * m + v * (c - a)) * m;
                const int32_t step = m * (b - a) + v * (d - c - b + a);
                seg(r.x + bi * m, y, acc, step * stepX, m / stepX);
            }
        }
    }
}

template <typename F>
void walkBlocks(const KitRect& r, int32_t m, int32_t shift, const uint8_t* mask, int32_t maskWidth, F&& f,
                int32_t stepX = 1, int32_t stepY = 1) {
    walkSegments(
        r, m, mask, maskWidth,
        [&](int32_t x, int32_t y, int32_t acc, int32_t stride, int32_t count) {
            for (int32_t k = 0; k < count; ++k, x += stepX, acc += stride) f(x, y, acc >> shift);
        },
        stepX, stepY);
}

// Moves count samples step bytes apart by their weights (start acc, stride per sample, shifted).
// A fixed count of samples one byte apart: the weights are independent of each other, so the
// loop unrolls without a carried sum.
template <int N>
inline void moveSamplesN(uint8_t* __restrict p, int32_t acc, int32_t stride, int32_t shift,
                         const int32_t* __restrict delta) {
    int32_t v[N], q[N];
    for (int k = 0; k < N; ++k) v[k] = p[k], q[k] = (acc + k * stride) >> shift;
    for (int k = 0; k < N; ++k) p[k] = uint8_t(v[k] + ((q[k] * delta[v[k]]) >> 8));
}

// The pixel bytes and the difference table never overlap (restrict lets the loads run ahead of
// the stores).
inline void moveSamples(uint8_t* __restrict p, int32_t step, int32_t count, int32_t acc, int32_t stride, int32_t shift,
                        const int32_t* __restrict delta) {
    for (int32_t k = 0; k < count; ++k, p += step, acc += stride) {
        const int32_t v = *p;
        *p = uint8_t(v + (((acc >> shift) * delta[v]) >> 8));
    }
}

inline void moveRun(uint8_t* p, int32_t count, int32_t acc, int32_t stride, int32_t shift, const int32_t* delta) {
    if (count == 8)
        moveSamplesN<8>(p, acc, stride, shift, delta);
    else if (count == 4)
        moveSamplesN<4>(p, acc, stride, shift, delta);
    else
        moveSamples(p, 1, count, acc, stride, shift, delta);
}

// Calls f(x, y, q) for every pixel the masked tables change: the mask sample itself at full
// scale, the bilinear block weights otherwise.
template <typename F>
void walkWeights(const KitRect& r, int32_t m, const uint8_t* mask, int32_t maskWidth, F&& f) {
    if (m == 1) {
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            const uint8_t* row = mask + int64_t(y) * maskWidth;
            for (int32_t x = r.x; x < r.x + r.width; ++x) f(x, y, int32_t(row[x]));
        }
        return;
    }
    walkBlocks(r, m, 2 * highestSetBit(uint32_t(m)), mask, maskWidth, f);
}

inline int32_t lumaStrength(int32_t Y, int32_t q) {
    return ((Y < 206 ? Y + 50 : 255) * q) >> 8;
}

bool isPowerOfTwo(int32_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

}  // namespace

void makeupColourTables(int32_t s, const uint8_t* colour, uint8_t* tableY, uint8_t* tableCb, uint8_t* tableCr) {
    const int32_t h = s / 2;
    for (int32_t v = 0; v < 256; ++v) {
        tableY[v] = uint8_t((h * colour[0] + v * (4096 - h)) / 4096);
        tableCb[v] = uint8_t((s * colour[1] + v * (4096 - s)) / 4096);
        tableCr[v] = uint8_t((s * colour[2] + v * (4096 - s)) / 4096);
    }
}

int32_t maskScaleFor(uint32_t width, int32_t maskWidth) {
    if (maskWidth <= 0) return 0;
    const uint32_t q = width / uint32_t(maskWidth);
    if (q < 2) return 1;
    uint64_t m = 1;
    while (m < q) m *= 2;
    return m > uint64_t(INT32_MAX) ? 0 : int32_t(m);
}

int32_t applyMaskedColourTables(ImageDescriptor* image, KitRect* rect, const uint8_t* tableY, const uint8_t* tableCb,
                                const uint8_t* tableCr, const uint8_t* mask, int32_t maskWidth) {
    if (!image || !rect) return kKitBadArgument;
    switch (image->format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtSemiPlanar420:
        case kFmtSemiPlanar420CrFirst:
        case kFmtPlanar420: {
            const KitRect snapped = snapToGrid(*rect, image);
            return applyMaskedColourTablesPlanar(image, &snapped, tableY, tableCb, tableCr, mask, maskWidth);
        }
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY:
            return applyMaskedColourTablesPacked(image, rect, tableY, tableCb, tableCr, mask, maskWidth);
        default:
            return kKitUnsupported;
    }
}

namespace {

int32_t validateMasked(const ImageDescriptor* image, const KitRect* rect, const uint8_t* tY, const uint8_t* tCb,
                       const uint8_t* tCr, const uint8_t* mask, int32_t maskWidth) {
    if (!image || !rect || !image->width || !image->height || !image->format || !hasAnyPlane(image))
        return kKitBadArgument;
    if (!rectInside(*rect, image) || !tY || !tCb || !tCr || !mask || maskWidth <= 0) return kKitBadArgument;
    return kKitOk;
}

struct Deltas {
    int32_t y[256], cb[256], cr[256];
    Deltas(const uint8_t* tY, const uint8_t* tCb, const uint8_t* tCr) {
        for (int32_t v = 0; v < 256; ++v) y[v] = tY[v] - v, cb[v] = tCb[v] - v, cr[v] = tCr[v] - v;
    }
};

}  // namespace

int32_t applyMaskedColourTablesPlanar(ImageDescriptor* image, const KitRect* rect, const uint8_t* tableY,
                                      const uint8_t* tableCb, const uint8_t* tableCr, const uint8_t* mask,
                                      int32_t maskWidth) {
    const int32_t bad = validateMasked(image, rect, tableY, tableCb, tableCr, mask, maskWidth);
    if (bad != kKitOk) return bad;
    const uint32_t f = image->format;
    if (f != kFmtPlanar444 && f != kFmtPlanar422 && f != kFmtSemiPlanar420 && f != kFmtPlanar420)
        return kKitUnsupported;
    const int32_t nPlanes = f == kFmtSemiPlanar420 ? 2 : 3;
    for (int32_t p = 0; p < nPlanes; ++p)
        if (!image->planes[p].data) return kKitBadArgument;
    const int32_t m = maskScaleFor(image->width, maskWidth);
    if (m == 0) return kKitBadArgument;
    // A full-size mask is read at the pixel's own position: it must reach the rectangle's right edge.
    if (m == 1 && int64_t(rect->x) + rect->width > maskWidth) return kKitBadArgument;
    const Deltas d(tableY, tableCb, tableCr);
    const ImagePlane* P = image->planes;
    const KitRect r = *rect;
    auto luma = [&](int32_t x, int32_t y, int32_t q) {
        uint8_t* px = P[0].data + int64_t(y) * P[0].stride + x;
        const int32_t Y = *px, s = lumaStrength(Y, q);
        *px = uint8_t(Y + ((s * d.y[Y]) >> 8));
        return s;
    };
    auto chroma = [&](uint8_t* cb, uint8_t* cr, int32_t s) {
        *cb = uint8_t(*cb + ((s * d.cb[*cb]) >> 8));
        *cr = uint8_t(*cr + ((s * d.cr[*cr]) >> 8));
    };
    switch (f) {
        case kFmtPlanar444:
            walkWeights(r, m, mask, maskWidth, [&](int32_t x, int32_t y, int32_t q) {
                const int32_t s = luma(x, y, q);
                chroma(P[1].data + int64_t(y) * P[1].stride + x, P[2].data + int64_t(y) * P[2].stride + x, s);
            });
            break;
        case kFmtPlanar422:
            walkWeights(r, m, mask, maskWidth, [&](int32_t x, int32_t y, int32_t q) {
                const int32_t s = luma(x, y, q);
                if ((x & 1) == 0)
                    chroma(P[1].data + int64_t(y) * P[1].stride + x / 2, P[2].data + int64_t(y) * P[2].stride + x / 2,
                           s);
            });
            break;
        case kFmtPlanar420:
            if (m == 1) {
                walkWeights(r, m, mask, maskWidth, [&](int32_t x, int32_t y, int32_t q) {
                    const int32_t s = luma(x, y, q);
                    if (((x | y) & 1) == 0)
                        chroma(P[1].data + int64_t(y / 2) * P[1].stride + x / 2,
                               P[2].data + int64_t(y / 2) * P[2].stride + x / 2, s);
                });
                break;
            }
            {
                const int32_t shift = 2 * highestSetBit(uint32_t(m));
                const int32_t* __restrict dy = d.y;
                const int32_t* __restrict dcb = d.cb;
                const int32_t* __restrict dcr = d.cr;
                walkSegments(r, m, mask, maskWidth, [&](int32_t x, int32_t y, int32_t acc, int32_t stride, int32_t n) {
                    uint8_t* __restrict py = P[0].data + int64_t(y) * P[0].stride + x;
                    if (y & 1) {
                        for (int32_t k = 0; k < n; ++k, acc += stride) {
                            const int32_t Y = py[k], sv = lumaStrength(Y, acc >> shift);
                            py[k] = uint8_t(Y + ((sv * dy[Y]) >> 8));
                        }
                        return;
                    }
                    uint8_t* __restrict pb = P[1].data + int64_t(y / 2) * P[1].stride + x / 2;
                    uint8_t* __restrict pr = P[2].data + int64_t(y / 2) * P[2].stride + x / 2;
                    for (int32_t k = 0; k < n; k += 2, acc += 2 * stride) {
                        const int32_t Y0 = py[k], s0 = lumaStrength(Y0, acc >> shift);
                        const int32_t Y1 = py[k + 1], s1 = lumaStrength(Y1, (acc + stride) >> shift);
                        const int32_t cb = pb[k / 2], cr = pr[k / 2];
                        py[k] = uint8_t(Y0 + ((s0 * dy[Y0]) >> 8));
                        py[k + 1] = uint8_t(Y1 + ((s1 * dy[Y1]) >> 8));
                        pb[k / 2] = uint8_t(cb + ((s0 * dcb[cb]) >> 8));
                        pr[k / 2] = uint8_t(cr + ((s0 * dcr[cr]) >> 8));
                    }
                });
            }
            break;
        default:  // semi-planar 4:2:0, Cb Cr pairs
            walkWeights(r, m, mask, maskWidth, [&](int32_t x, int32_t y, int32_t q) {
                const int32_t s = luma(x, y, q);
                if (((x | y) & 1) == 0) {
                    uint8_t* pair = P[1].data + int64_t(y / 2) * P[1].stride + x;
                    chroma(pair, pair + 1, s);
                }
            });
            break;
    }
    return kKitOk;
}

int32_t applyMaskedColourTablesPacked(ImageDescriptor* image, KitRect* rect, const uint8_t* tableY,
                                      const uint8_t* tableCb, const uint8_t* tableCr, const uint8_t* mask,
                                      int32_t maskWidth) {
    const int32_t bad = validateMasked(image, rect, tableY, tableCb, tableCr, mask, maskWidth);
    if (bad != kKitOk) return bad;
    const uint32_t f = image->format;
    if (f != kFmtPacked422YCbYCr && f != kFmtPacked422CbYCrY) return kKitUnsupported;
    if (!image->planes[0].data) return kKitBadArgument;
    const int32_t m = int32_t(image->width / uint32_t(maskWidth));
    if (!isPowerOfTwo(m)) return kKitBadArgument;
    if (m == 1 && int64_t(rect->x) + rect->width > maskWidth) return kKitBadArgument;
    // Pairs share their chroma: the rectangle starts and ends on a pair boundary.
    rect->x &= ~1;
    rect->width &= ~1;
    if (rect->width <= 0) return kKitOk;
    const Deltas d(tableY, tableCb, tableCr);
    const ImagePlane& P = image->planes[0];
    const int32_t yOff = f == kFmtPacked422CbYCrY ? 1 : 0, cOff = f == kFmtPacked422CbYCrY ? 0 : 1;
    int32_t pairS = 0;
    walkWeights(*rect, m, mask, maskWidth, [&](int32_t x, int32_t y, int32_t q) {
        uint8_t* group = P.data + int64_t(y) * P.stride + int64_t(x / 2) * 4;
        uint8_t* py = group + yOff + 2 * (x & 1);
        const int32_t Y = *py, s = lumaStrength(Y, q);
        *py = uint8_t(Y + ((s * d.y[Y]) >> 8));
        if ((x & 1) == 0) pairS = s;
        if ((x & 1) == 0) {
            uint8_t* cb = group + cOff;
            uint8_t* cr = cb + 2;
            *cb = uint8_t(*cb + ((pairS * d.cb[*cb]) >> 8));
            *cr = uint8_t(*cr + ((pairS * d.cr[*cr]) >> 8));
        }
    });
    return kKitOk;
}

// ---- skin-tone colour transfer -----------------------------------------------------------------

int32_t applySkinToneTables(ImageDescriptor* image, const KitRect* rect, uint8_t* tableY, uint8_t* tableCb,
                            uint8_t* tableCr, const uint8_t* mask, int32_t maskWidth) {
    if (!image || !rect || !image->width || !image->height || !image->format || !hasAnyPlane(image) || !mask ||
        maskWidth <= 0 || !tableY || !tableCb || !tableCr)
        return kKitBadArgument;
    const uint32_t f = image->format;
    const bool packed = f == kFmtPacked422YCbYCr || f == kFmtPacked422CbYCrY;
    if (!packed && f != kFmtPlanar444 && f != kFmtPlanar422 && f != kFmtPlanar420 && f != kFmtSemiPlanar420)
        return kKitUnsupported;
    const KitRect r = packed ? *rect : snapToGrid(*rect, image);
    if (!rectInside(r, image)) return kKitBadArgument;
    const int32_t m = maskScaleFor(image->width, maskWidth);
    // Four samples of every plane per block: at least 4 luma samples, 8 for subsampled chroma.
    if (m < (f == kFmtPlanar444 ? 4 : 8)) return kKitBadArgument;
    if (f == kFmtSemiPlanar420 && image->width / uint32_t(maskWidth) != 8) return kKitBadArgument;
    if (packed) {
        const ImagePlane& p = image->planes[0];
        if ((reinterpret_cast<uintptr_t>(p.data) & 3) != 0 || (p.stride & 3) != 0 || (r.x & 1) != 0 ||
            (r.width & 1) != 0)
            return kKitBadArgument;
    }
    const int32_t nPlanes = packed ? 1 : (f == kFmtSemiPlanar420 ? 2 : 3);
    for (int32_t p = 0; p < nPlanes; ++p)
        if (!image->planes[p].data || !image->planes[p].stride) return kKitFailed;

    // The tables become 8-bit differences in place.
    for (uint8_t* t : {tableY, tableCb, tableCr})
        for (int32_t v = 0; v < 256; ++v) t[v] = uint8_t(t[v] - v);
    // Widened copies of the 8-bit differences for the walk.
    int32_t wide[3][256];
    for (int32_t v = 0; v < 256; ++v)
        wide[0][v] = int8_t(tableY[v]), wide[1][v] = int8_t(tableCb[v]), wide[2][v] = int8_t(tableCr[v]);
    const int32_t* dY = wide[0];
    const int32_t* dCb = wide[1];
    const int32_t* dCr = wide[2];
    auto move = [](uint8_t* px, int32_t q, const int32_t* delta) { *px = uint8_t(*px + ((q * delta[*px]) >> 8)); };
    const ImagePlane* P = image->planes;
    const int32_t shift = 2 * highestSetBit(uint32_t(m));
    switch (f) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtPlanar420: {
            const int32_t cx = f == kFmtPlanar444 ? 0 : 1, cy = f == kFmtPlanar420 ? 1 : 0;
            walkSegments(r, m, mask, maskWidth, [&](int32_t x, int32_t y, int32_t acc, int32_t stride, int32_t n) {
                moveRun(P[0].data + int64_t(y) * P[0].stride + x, n, acc, stride, shift, dY);
            });
            for (int32_t p = 1; p <= 2; ++p) {
                const int32_t* delta = p == 1 ? dCb : dCr;
                walkSegments(
                    r, m, mask, maskWidth,
                    [&](int32_t x, int32_t y, int32_t acc, int32_t stride, int32_t n) {
                        moveRun(P[p].data + int64_t(y >> cy) * P[p].stride + (x >> cx), n, acc, stride, shift, delta);
                    },
                    1 << cx, 1 << cy);
            }
            break;
        }
        case kFmtSemiPlanar420:
            walkSegments(r, m, mask, maskWidth, [&](int32_t x, int32_t y, int32_t acc, int32_t stride, int32_t n) {
                moveRun(P[0].data + int64_t(y) * P[0].stride + x, n, acc, stride, shift, dY);
            });
            walkSegments(
                r, m, mask, maskWidth,
                [&](int32_t x, int32_t y, int32_t acc, int32_t stride, int32_t n) {
                    uint8_t* pair = P[1].data + int64_t(y / 2) * P[1].stride + x;
                    moveSamples(pair, 2, n, acc, stride, shift, dCb);
                    moveSamples(pair + 1, 2, n, acc, stride, shift, dCr);
                },
                2, 2);
            break;
        default: {  // packed 4:2:2
            const int32_t yOff = f == kFmtPacked422CbYCrY ? 1 : 0, cOff = f == kFmtPacked422CbYCrY ? 0 : 1;
            walkBlocks(r, m, shift, mask, maskWidth, [&](int32_t x, int32_t y, int32_t q) {
                uint8_t* group = P[0].data + int64_t(y) * P[0].stride + int64_t(x / 2) * 4;
                move(group + yOff + 2 * (x & 1), q, dY);
                if ((x & 1) == 0) {
                    move(group + cOff, q, dCb);
                    move(group + cOff + 2, q, dCr);
                }
            });
            break;
        }
    }
    return kKitOk;
}

}  // namespace vmrk
