// Masked colour tables and the skin-tone colour transfer.
#include "retouchkit/masked_tables.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "retouchkit/primitives.h"
#include "retouchkit/workers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ---- row walk -----------------------------------------------------------------------------------
// The planar layouts are walked one pixel row at a time: the row's bilinear weights are formed
// first (16-bit running sums, one addition per pixel and row), then each plane's samples are
// looked up and blended in a tight loop of their own. The result is the per-sample rule exactly.

// Pixels per span: a multiple of 16 and of every mask scale the row walk takes.
constexpr int32_t kSpan = 2048;
// Widest mask scale of the row walk: the running sums (at most 255 m^2) stay within 16 bits.
constexpr int32_t kMaxRowWalkScale = 16;

#if defined(__SSE2__)
// The table entries of 16 samples, looked up eight at a time in a 64-bit word (fewer loads and
// stores than one byte at a time); t0 serves the even samples, t1 the odd ones.
inline __m128i lookup16(const uint8_t* p, const uint8_t* t0, const uint8_t* t1) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    // Written out: a loop here is not unrolled at -O2 and shifts by a register.
    auto four = [&](uint32_t v) {
        return uint32_t(t0[v & 255]) | uint32_t(t1[(v >> 8) & 255]) << 8 | uint32_t(t0[(v >> 16) & 255]) << 16 |
               uint32_t(t1[v >> 24]) << 24;
    };
    auto eight = [&](uint64_t v) { return uint64_t(four(uint32_t(v))) | uint64_t(four(uint32_t(v >> 32))) << 32; };
    return _mm_set_epi64x(int64_t(eight(b)), int64_t(eight(a)));
}

inline bool allZero16(__m128i w) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(w, _mm_setzero_si128())) == 0xFFFF;
}

// (s * d) >> 8 for 16-bit s in 0..255 and d in -255..255: the 32-bit product's bits 8..23.
inline __m128i productShift8(__m128i s, __m128i d) {
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(s, d), 8), _mm_srli_epi16(_mm_mullo_epi16(s, d), 8));
}

// v + ((s * (t - v)) >> 8) for 16 samples; the result lies between v and t.
inline __m128i blendTowards(__m128i v, __m128i t, __m128i s) {
    const __m128i z = _mm_setzero_si128();
    const __m128i vl = _mm_unpacklo_epi8(v, z), vh = _mm_unpackhi_epi8(v, z);
    const __m128i dl = _mm_sub_epi16(_mm_unpacklo_epi8(t, z), vl), dh = _mm_sub_epi16(_mm_unpackhi_epi8(t, z), vh);
    const __m128i rl = productShift8(_mm_unpacklo_epi8(s, z), dl), rh = productShift8(_mm_unpackhi_epi8(s, z), dh);
    return _mm_packus_epi16(_mm_add_epi16(vl, rl), _mm_add_epi16(vh, rh));
}
#endif

// p[k] += (w[k] * d[p[k]]) >> 8 with the 8-bit difference tables (d0 for even k, d1 for odd k:
// the interleaved Cb Cr pairs), stored modulo 256.
void moveByDiffs(uint8_t* p, const uint8_t* w, int32_t n, const uint8_t* d0, const uint8_t* d1) {
    int32_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
        if (allZero16(q)) continue;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i d = lookup16(p + k, d0, d1), z = _mm_setzero_si128();
        // Sign-extended differences times weights fit 16 bits (|q d| <= 255 * 128).
        const __m128i dl = _mm_srai_epi16(_mm_unpacklo_epi8(d, d), 8), dh = _mm_srai_epi16(_mm_unpackhi_epi8(d, d), 8);
        const __m128i rl = _mm_srai_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(q, z), dl), 8);
        const __m128i rh = _mm_srai_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(q, z), dh), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), _mm_add_epi8(v, _mm_packs_epi16(rl, rh)));
    }
#endif
    for (; k < n; ++k) {
        const int32_t v = p[k];
        p[k] = uint8_t(v + ((w[k] * int32_t(int8_t((k & 1) ? d1[v] : d0[v]))) >> 8));
    }
}

// p[k] += (s[k] * (t[p[k]] - p[k])) >> 8 with the full tables (t0 for even k, t1 for odd k).
void moveByTables(uint8_t* p, const uint8_t* s, int32_t n, const uint8_t* t0, const uint8_t* t1) {
    int32_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= n; k += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        if (allZero16(w)) continue;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), blendTowards(v, lookup16(p + k, t0, t1), w));
    }
#endif
    for (; k < n; ++k) {
        const int32_t v = p[k], t = (k & 1) ? t1[v] : t0[v];
        p[k] = uint8_t(v + ((s[k] * (t - v)) >> 8));
    }
}

// Luma with the luma-scaled strength: s[k] = the strength of sample k (kept for its chroma).
void moveLumaScaled(uint8_t* p, const uint8_t* q, uint8_t* s, int32_t n, const uint8_t* t) {
    int32_t k = 0;
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128(), fifty = _mm_set1_epi8(50);
    for (; k + 16 <= n; k += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
        if (allZero16(w)) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(s + k), z);
            continue;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        // Y < 206 ? Y + 50 : 255 is Y + 50 saturated; its product with q fits 16 bits unsigned.
        const __m128i lift = _mm_adds_epu8(v, fifty);
        const __m128i sl = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(lift, z), _mm_unpacklo_epi8(w, z)), 8);
        const __m128i sh = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(lift, z), _mm_unpackhi_epi8(w, z)), 8);
        const __m128i sv = _mm_packus_epi16(sl, sh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s + k), sv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k), blendTowards(v, lookup16(p + k, t, t), sv));
    }
#endif
    for (; k < n; ++k) {
        const int32_t Y = p[k], sv = lumaStrength(Y, q[k]);
        s[k] = uint8_t(sv);
        p[k] = uint8_t(Y + ((sv * (t[Y] - Y)) >> 8));
    }
}

// out[k] = w[2k] for k < n: the weights of the samples that carry a subsampled chroma sample.
void evenWeights(const uint8_t* w, int32_t n, uint8_t* out) {
    int32_t k = 0;
#if defined(__SSE2__)
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    for (; 2 * k + 32 <= 2 * n; k += 16) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * k)), lowBytes);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * k + 16)), lowBytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(a, b));
    }
#endif
    for (; k < n; ++k) out[k] = w[2 * k];
}

// out[j] = w[j & ~1] for j < n (n even): a Cb Cr pair takes the weight of its group's first pixel.
void pairWeights(const uint8_t* w, int32_t n, uint8_t* out) {
    int32_t j = 0;
#if defined(__SSE2__)
    const __m128i lowBytes = _mm_set1_epi16(0xFF);
    for (; j + 16 <= n; j += 16) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j)), lowBytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_or_si128(a, _mm_slli_epi16(a, 8)));
    }
#endif
    for (; j < n; ++j) out[j] = w[j & ~1];
}

bool anyNonZero(const uint8_t* p, int32_t n) {
    uint8_t any = 0;
    for (int32_t k = 0; k < n; ++k) any |= p[k];
    return any != 0;
}

// Calls row(y, x, n, q) for the pixel rows of the rectangle's whole blocks that can change, in
// spans of at most kSpan pixels, q holding the weights of pixels x..x+n-1. Block rows whose two
// mask rows are zero across the rectangle are passed over, and each block row is walked only
// between its first and last block with a non-zero sample. m is 1 or a power of two up to
// kMaxRowWalkScale.
// Only block rows bjFrom..bjTo - 1 are walked when a range is given (m > 1): each block row's
// weights come from its own two mask rows, so any split of the block rows gives the same bytes.
template <typename Row>
void walkWeightRows(const KitRect& r, int32_t m, const uint8_t* mask, int32_t maskWidth, Row&& row,
                    int32_t bjFrom = 0, int32_t bjTo = INT32_MAX) {
    if (m == 1) {
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            const uint8_t* mrow = mask + int64_t(y) * maskWidth;
            for (int32_t x = r.x; x < r.x + r.width; x += kSpan) {
                const int32_t n = std::min(kSpan, r.x + r.width - x);
                if (anyNonZero(mrow + x, n)) row(y, x, n, mrow + x);
            }
        }
        return;
    }
    const int32_t shift = 2 * highestSetBit(uint32_t(m));
    const int32_t blocksX = r.width / m, blocksY = r.height / m;
    const int32_t i0 = r.x / m, j0 = r.y / m;
    alignas(16) uint16_t acc[kSpan], step[kSpan];
    alignas(16) uint8_t q[kSpan];
    for (int32_t bj = std::max(bjFrom, 0); bj < std::min(bjTo, blocksY); ++bj) {
        int32_t r0 = j0 + bj, r1 = r0 + 1;
        if (bj == blocksY - 1) {
            r1 = r0;
            r0 = r0 > 0 ? r0 - 1 : r0;
        }
        const uint8_t* m0 = mask + int64_t(r0) * maskWidth + i0;
        const uint8_t* m1 = mask + int64_t(r1) * maskWidth + i0;
        // Blocks first..last hold every non-zero sample of the block row (block i reads columns
        // i and i + 1, the last block its own column only).
        int32_t first = -1, last = -1;
        for (int32_t c = 0; c < blocksX; ++c)
            if (m0[c] | m1[c]) {
                if (first < 0) first = c;
                last = c;
            }
        if (first < 0) continue;
        first = std::max(first - 1, 0);
        for (int32_t b0 = first; b0 <= last; b0 += kSpan / m) {
            const int32_t b1 = std::min(last + 1, b0 + kSpan / m), n = (b1 - b0) * m;
            // Sums of pixel u of each block at the block row's first pixel row, and their steps
            // per pixel row (times m^2): the bilinear rule carried by additions.
            for (int32_t bi = b0; bi < b1; ++bi) {
                const int32_t c0 = bi, c1 = bi == blocksX - 1 ? c0 : c0 + 1;
                const int32_t a = m0[c0], b = m0[c1], c = m1[c0], d = m1[c1];
                const int32_t accStep = m * (b - a), rowStep = m * (c - a), cross = d - c - b + a;
                uint16_t* pa = acc + (bi - b0) * m;
                uint16_t* ps = step + (bi - b0) * m;
                for (int32_t u = 0; u < m; ++u) {
                    pa[u] = uint16_t(a * m * m + u * accStep);
                    ps[u] = uint16_t(rowStep + u * cross);
                }
            }
            const int32_t x = r.x + b0 * m;
#if defined(__SSE2__)
            const __m128i count = _mm_cvtsi32_si128(shift);
#endif
            for (int32_t v = 0; v < m; ++v) {
                int32_t k = 0;
#if defined(__SSE2__)
                for (; k + 16 <= n; k += 16) {
                    __m128i* pa = reinterpret_cast<__m128i*>(acc + k);
                    const __m128i* ps = reinterpret_cast<const __m128i*>(step + k);
                    const __m128i lo = _mm_load_si128(pa), hi = _mm_load_si128(pa + 1);
                    _mm_store_si128(reinterpret_cast<__m128i*>(q + k),
                                    _mm_packus_epi16(_mm_srl_epi16(lo, count), _mm_srl_epi16(hi, count)));
                    _mm_store_si128(pa, _mm_add_epi16(lo, _mm_load_si128(ps)));
                    _mm_store_si128(pa + 1, _mm_add_epi16(hi, _mm_load_si128(ps + 1)));
                }
#endif
                for (; k < n; ++k) q[k] = uint8_t(acc[k] >> shift), acc[k] = uint16_t(acc[k] + step[k]);
                row(r.y + bj * m + v, x, n, q);
            }
        }
    }
}

// The skin-tone walk of block rows from..to - 1 (every row when m is 1) of the snapped
// rectangle, the tables already turned into differences.
void walkSkinToneRows(const KitRect& r, int32_t m, const uint8_t* mask, int32_t maskWidth,
                      const ImagePlane* P, uint32_t f, const uint8_t* tableY, const uint8_t* tableCb,
                      const uint8_t* tableCr, int32_t from, int32_t to) {
    alignas(16) uint8_t cw[kSpan];
    walkWeightRows(
        r, m, mask, maskWidth,
        [&](int32_t y, int32_t x, int32_t n, const uint8_t* q) {
            moveByDiffs(P[0].data + int64_t(y) * P[0].stride + x, q, n, tableY, tableY);
            if (f == kFmtPlanar444) {
                moveByDiffs(P[1].data + int64_t(y) * P[1].stride + x, q, n, tableCb, tableCb);
                moveByDiffs(P[2].data + int64_t(y) * P[2].stride + x, q, n, tableCr, tableCr);
                return;
            }
            if (f != kFmtPlanar422 && (y & 1)) return;
            if (f == kFmtSemiPlanar420) {
                pairWeights(q, n, cw);
                moveByDiffs(P[1].data + int64_t(y / 2) * P[1].stride + x, cw, n, tableCb, tableCr);
                return;
            }
            evenWeights(q, n / 2, cw);
            const int64_t cy = f == kFmtPlanar422 ? y : y / 2;
            moveByDiffs(P[1].data + cy * P[1].stride + x / 2, cw, n / 2, tableCb, tableCb);
            moveByDiffs(P[2].data + cy * P[2].stride + x / 2, cw, n / 2, tableCr, tableCr);
        },
        from, to);
}

// Large rectangles are walked in steps of block rows taken by up to three kit workers and the
// calling thread, each taking the next step when it is free (steps write disjoint rows, chroma
// rows included, since a block row holds whole 2 x 2 groups); below this many pixels the calling
// thread walks alone, and steps a worker that cannot be started would have taken go to the others.
constexpr int64_t kBandedWalkPixels = int64_t(1) << 20;
constexpr int32_t kWalkWorkers = 3;
constexpr int32_t kBlockRowsPerStep = 8;

struct WalkSteps {
    std::atomic<int32_t> next{0};
    int32_t blocks = 0;
    void (*walk)(void* context, int32_t from, int32_t to) = nullptr;
    void* context = nullptr;
};

struct WalkTask {
    int32_t result;  // status word first, as every kit task's
    WalkSteps* steps;
};

void drainWalkSteps(void* arg) {
    WalkTask* t = static_cast<WalkTask*>(arg);
    WalkSteps& s = *t->steps;
    for (;;) {
        const int32_t k = s.next.fetch_add(1, std::memory_order_relaxed);
        const int64_t from = int64_t(k) * kBlockRowsPerStep;
        if (from >= s.blocks) break;
        s.walk(s.context, int32_t(from), int32_t(std::min<int64_t>(s.blocks, from + kBlockRowsPerStep)));
    }
    t->result = kKitOk;
}

// Calls walk(context, from, to) over block rows 0..blocks - 1, split into steps.
void inBlockRowBands(int32_t blocks, int64_t pixels, void (*walk)(void*, int32_t, int32_t), void* context) {
    if (pixels < kBandedWalkPixels || blocks < 4 * kBlockRowsPerStep) {
        walk(context, 0, blocks);
        return;
    }
    WalkSteps steps;
    steps.blocks = blocks;
    steps.walk = walk;
    steps.context = context;
    WalkTask tasks[kWalkWorkers];
    SingleWorker* workers[kWalkWorkers] = {};
    bool posted[kWalkWorkers] = {};
    for (int32_t k = 0; k < kWalkWorkers; ++k) {
        tasks[k] = WalkTask{kTaskNotRun, &steps};
        if (SingleWorker::create(&workers[k]) == kKitOk)
            posted[k] = SingleWorker::post(workers[k], drainWalkSteps, &tasks[k]) == kKitOk;
    }
    WalkTask mine{kTaskNotRun, &steps};
    drainWalkSteps(&mine);
    for (int32_t k = 0; k < kWalkWorkers; ++k)
        if (workers[k]) {
            if (posted[k]) SingleWorker::wait(workers[k]);
            SingleWorker::requestQuit(workers[k]);
        }
    for (int32_t k = 0; k < kWalkWorkers; ++k)
        if (workers[k]) SingleWorker::shutdown(workers[k]);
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
    const ImagePlane* P = image->planes;
    const KitRect r = *rect;
    if (m <= kMaxRowWalkScale && ((r.x | r.y) & 1) == 0) {
        alignas(16) uint8_t s[kSpan], cw[kSpan];
        const uint8_t* cb = tableCb;
        const uint8_t* cr = tableCr;
        walkWeightRows(r, m, mask, maskWidth, [&](int32_t y, int32_t x, int32_t n, const uint8_t* q) {
            moveLumaScaled(P[0].data + int64_t(y) * P[0].stride + x, q, s, n, tableY);
            if (f == kFmtPlanar444) {
                moveByTables(P[1].data + int64_t(y) * P[1].stride + x, s, n, cb, cb);
                moveByTables(P[2].data + int64_t(y) * P[2].stride + x, s, n, cr, cr);
                return;
            }
            if (f != kFmtPlanar422 && (y & 1)) return;
            // The chroma of a pair or 2 x 2 group follows the strength of the group's first pixel.
            const int32_t nc = (n + 1) / 2;
            if (f == kFmtSemiPlanar420) {
                pairWeights(s, 2 * nc, cw);
                moveByTables(P[1].data + int64_t(y / 2) * P[1].stride + x, cw, 2 * nc, cb, cr);
                return;
            }
            evenWeights(s, nc, cw);
            const int64_t cy = f == kFmtPlanar422 ? y : y / 2;
            moveByTables(P[1].data + cy * P[1].stride + x / 2, cw, nc, cb, cb);
            moveByTables(P[2].data + cy * P[2].stride + x / 2, cw, nc, cr, cr);
        });
        return kKitOk;
    }
    const Deltas d(tableY, tableCb, tableCr);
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
    const ImagePlane* P = image->planes;
    if (!packed && m <= kMaxRowWalkScale) {
        // The snapped rectangle starts on an even row and column.
        struct Walk {
            const KitRect* r;
            int32_t m, maskWidth;
            const uint8_t* mask;
            const ImagePlane* P;
            uint32_t f;
            const uint8_t *tableY, *tableCb, *tableCr;
        } walk{&r, m, maskWidth, mask, P, f, tableY, tableCb, tableCr};
        auto rows = [](void* context, int32_t from, int32_t to) {
            const Walk& k = *static_cast<const Walk*>(context);
            walkSkinToneRows(*k.r, k.m, k.mask, k.maskWidth, k.P, k.f, k.tableY, k.tableCb, k.tableCr, from,
                             to);
        };
        const int32_t blocks = m > 1 ? r.height / m : 1;
        inBlockRowBands(blocks, int64_t(r.width) * r.height, rows, &walk);
        return kKitOk;
    }
    // Widened copies of the 8-bit differences for the walk.
    int32_t wide[3][256];
    for (int32_t v = 0; v < 256; ++v)
        wide[0][v] = int8_t(tableY[v]), wide[1][v] = int8_t(tableCb[v]), wide[2][v] = int8_t(tableCr[v]);
    const int32_t* dY = wide[0];
    const int32_t* dCb = wide[1];
    const int32_t* dCr = wide[2];
    auto move = [](uint8_t* px, int32_t q, const int32_t* delta) { *px = uint8_t(*px + ((q * delta[*px]) >> 8)); };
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
