// Band kernels of skin smoothing. Every member computes the same per-pixel rule; the plain
// planar members take 16 pixels per step with SSE2 where a block row is long enough.
#include "retouchkit/skin_kernels.h"

#include "retouchkit/images.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vmrk {

const int32_t reciprocalTable[20] = {1024, 512, 341, 256, 204, 170, 146, 128, 113, 102,
                                     93,   85,  78,  73,  68,  64,  60,  56,  53,  51};

void fillTierTables(SkinTierTables* tiers, int32_t C, int32_t off) {
    for (int32_t v = 0; v < 256; ++v) {
        const int32_t s = (C + v) >> 1;
        int32_t hi = round128(s * 102), lo = round128(s * 90);
        if (hi < 60) hi = 60;
        if (lo < 60) lo = 60;
        tiers->high[v] = uint8_t(hi - off);
        tiers->low[v] = uint8_t(lo - off);
    }
    tiers->toneLimit = C - off;
}

namespace {

// Running state of an interpolated block: ten fraction bits.
struct Ramp {
    int32_t A, S, dA, dS;
    void init(int32_t v00, int32_t v01, int32_t v10, int32_t v11, int32_t rW, int32_t rR) {
        A = v00 * 1024;
        S = (v01 - v00) * rW;
        dA = (v10 - v00) * rR;
        dS = ((v00 + v11 - v01 - v10) * rW * rR) >> 10;
    }
    int32_t at(int32_t x) const { return (A + x * S) >> 10; }
    void nextRow() {
        A += dA;
        S += dS;
    }
};

#if defined(__SSE2__)
// 16 lanes of blend(p, w, t) with the set-to-target rule for w > 124 when `capped`; the
// products and rounding are the scalar ones, in 32-bit lanes.
inline __m128i rnd128x4(__m128i x) {
    const __m128i sign = _mm_srai_epi32(x, 31);
    return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(x, sign), 6), _mm_set1_epi32(1)), 1);
}
inline __m128i mul32lo(__m128i a, __m128i b) {
    // Both factors fit 16 bits signed (|w| <= 255, |t - p| <= 255): a 16-bit multiply with
    // its high half gives the exact 32-bit product.
    const __m128i a16 = _mm_packs_epi32(a, a), b16 = _mm_packs_epi32(b, b);
    const __m128i lo = _mm_mullo_epi16(a16, b16), hi = _mm_mulhi_epi16(a16, b16);
    return _mm_unpacklo_epi16(lo, hi);
}
// p, w, t: four 32-bit lanes. Returns the new pixel values (low 8 bits meaningful).
inline __m128i blend4(__m128i p, __m128i w, __m128i t, bool capped) {
    __m128i r = _mm_add_epi32(p, rnd128x4(mul32lo(w, _mm_sub_epi32(t, p))));
    if (capped) {
        const __m128i big = _mm_cmpgt_epi32(w, _mm_set1_epi32(124));
        r = _mm_or_si128(_mm_and_si128(big, t), _mm_andnot_si128(big, r));
    }
    return r;
}
inline __m128i packLow8(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i m = _mm_set1_epi32(0xFF);
    const __m128i ab = _mm_packs_epi32(_mm_and_si128(a, m), _mm_and_si128(b, m));
    const __m128i cd = _mm_packs_epi32(_mm_and_si128(c, m), _mm_and_si128(d, m));
    return _mm_packus_epi16(ab, cd);
}
// 16 pixels of a flat block row.
inline void flat16(uint8_t* px, int32_t w, int32_t t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    const __m128i W = _mm_set1_epi32(w), T = _mm_set1_epi32(t);
    const __m128i r0 = blend4(_mm_unpacklo_epi16(lo, zero), W, T, false);
    const __m128i r1 = blend4(_mm_unpackhi_epi16(lo, zero), W, T, false);
    const __m128i r2 = blend4(_mm_unpacklo_epi16(hi, zero), W, T, false);
    const __m128i r3 = blend4(_mm_unpackhi_epi16(hi, zero), W, T, false);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), packLow8(r0, r1, r2, r3));
}
// 16 pixels of an interpolated row starting at lane offset x.
inline void interp16(uint8_t* px, const Ramp& rw, const Ramp& rt, int32_t x) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    const __m128i p[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero), _mm_unpacklo_epi16(hi, zero),
                          _mm_unpackhi_epi16(hi, zero)};
    __m128i r[4];
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    for (int g = 0; g < 4; ++g) {
        const __m128i xs = _mm_add_epi32(_mm_set1_epi32(x + 4 * g), lane);
        // x * S in 32 bits: x < 2^11 and |S| < 2^18, so 16 x 16 pieces suffice; use the
        // exact 32-bit product from two 16-bit halves of S.
        auto mulS = [&](int32_t S) {
            const __m128i s = _mm_set1_epi32(S);
            const __m128i e = _mm_mul_epu32(xs, s);
            const __m128i o = _mm_mul_epu32(_mm_srli_epi64(xs, 32), _mm_srli_epi64(s, 32));
            return _mm_unpacklo_epi32(_mm_shuffle_epi32(e, _MM_SHUFFLE(0, 0, 2, 0)),
                                      _mm_shuffle_epi32(o, _MM_SHUFFLE(0, 0, 2, 0)));
        };
        const __m128i w = _mm_srai_epi32(_mm_add_epi32(_mm_set1_epi32(rw.A), mulS(rw.S)), 10);
        const __m128i t = _mm_srai_epi32(_mm_add_epi32(_mm_set1_epi32(rt.A), mulS(rt.S)), 10);
        r[g] = blend4(p[g], w, t, true);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), packLow8(r[0], r[1], r[2], r[3]));
}
#endif

// A plain block row: pixels [0, W) of row, flat (weight w, target t) or interpolated.
template <int Step, bool Vector>
inline void plainFlatRow(uint8_t* row, int32_t W, int32_t w, int32_t t) {
    int32_t x = 0;
#if defined(__SSE2__)
    if (Vector && Step == 1 && W >= 32) {
        while (x < W && (reinterpret_cast<uintptr_t>(row + x) & 15) != 0) {
            row[x] = blendLuma(row[x], w, t);
            ++x;
        }
        for (; x + 16 <= W; x += 16) flat16(row + x, w, t);
    }
#endif
    for (; x < W; ++x) row[x * Step] = blendLuma(row[x * Step], w, t);
}

template <int Step, bool Vector>
inline void plainInterpRow(uint8_t* row, int32_t W, const Ramp& rw, const Ramp& rt) {
    int32_t x = 0;
    auto one = [&](int32_t i) {
        const int32_t wx = rw.at(i), tx = rt.at(i);
        uint8_t& p = row[i * Step];
        p = wx > 124 ? uint8_t(tx) : blendLuma(p, wx, tx);
    };
#if defined(__SSE2__)
    if (Vector && Step == 1 && W >= 32) {
        while (x < W && (reinterpret_cast<uintptr_t>(row + x) & 15) != 0) one(x++);
        for (; x + 16 <= W; x += 16) interp16(row + x, rw, rt, x);
    }
#endif
    for (; x < W; ++x) one(x);
}

// Plain kernels: threshold < 0 makes every block flat.
template <int Step, bool Vector>
void plainBand(const uint8_t* weights, const uint8_t* targets, uint8_t* pixels, int32_t blockCount, int32_t rows,
               const int32_t* widths, int32_t stride, int32_t pitch, int32_t threshold) {
    for (int32_t c = 0; c < blockCount; ++c) {
        const int32_t W = widths[c];
        const int32_t w00 = weights[c], t00 = targets[c];
        if (w00 != 0) {
            const bool flat = threshold < 0 || w00 <= threshold || c == blockCount - 1;
            if (flat) {
                for (int32_t r = 0; r < rows; ++r) plainFlatRow<Step, Vector>(pixels + int64_t(r) * stride, W, w00, t00);
            } else {
                const int32_t rW = reciprocalOf(W), rR = reciprocalOf(rows);
                Ramp rw, rt;
                rw.init(w00, weights[c + 1], weights[c + pitch], weights[c + pitch + 1], rW, rR);
                rt.init(t00, targets[c + 1], targets[c + pitch], targets[c + pitch + 1], rW, rR);
                for (int32_t r = 0; r < rows; ++r) {
                    plainInterpRow<Step, Vector>(pixels + int64_t(r) * stride, W, rw, rt);
                    rw.nextRow();
                    rt.nextRow();
                }
            }
        }
        pixels += int64_t(W) * Step;
    }
}

// Class weight of a tiered pixel: outer, deep, middle or full.
struct TierClass {
    int32_t low, high, limit;
    // Returns the class weight for weight w; *outer tells the outer class.
    int32_t weight(int32_t p, int32_t ref, int32_t w, bool* outer) const {
        *outer = false;
        if (p >= ref || p <= low) {
            *outer = true;
            const int32_t o = w - 38;
            return o < 38 ? o : 38;
        }
        if (p < high) return w - 26;
        if (p < limit) return w - 13;
        return w;
    }
};

// Tiered kernels: threshold < 0 makes every block flat; interpWeight for the Q3 members.
template <int Step>
void tieredBand(const uint8_t* weights, const uint8_t* targets, uint8_t* pixels, int32_t blockCount, int32_t rows,
                const int32_t* widths, int32_t stride, int32_t pitch, const SkinTierTables* tiers, int32_t threshold,
                bool interpWeight) {
    for (int32_t c = 0; c < blockCount; ++c) {
        const int32_t W = widths[c];
        const int32_t w00 = weights[c], t00 = targets[c];
        if (w00 != 0) {
            const TierClass tc{tiers->low[t00], tiers->high[t00], tiers->toneLimit};
            const bool flat = threshold < 0 || w00 <= threshold || c == blockCount - 1;
            if (flat) {
                for (int32_t r = 0; r < rows; ++r) {
                    uint8_t* row = pixels + int64_t(r) * stride;
                    for (int32_t x = 0; x < W; ++x) {
                        uint8_t& p = row[x * Step];
                        bool outer;
                        const int32_t cw = tc.weight(p, t00, w00, &outer);
                        if (cw > 0) p = blendLuma(p, cw, t00);
                    }
                }
            } else {
                const int32_t rW = reciprocalOf(W), rR = reciprocalOf(rows);
                Ramp rw, rt;
                rt.init(t00, targets[c + 1], targets[c + pitch], targets[c + pitch + 1], rW, rR);
                if (interpWeight) rw.init(w00, weights[c + 1], weights[c + pitch], weights[c + pitch + 1], rW, rR);
                for (int32_t r = 0; r < rows; ++r) {
                    uint8_t* row = pixels + int64_t(r) * stride;
                    const int32_t ref = rt.A >> 10;
                    for (int32_t x = 0; x < W; ++x) {
                        uint8_t& p = row[x * Step];
                        const int32_t tx = rt.at(x);
                        const int32_t wx = interpWeight ? rw.at(x) : w00;
                        bool outer;
                        const int32_t cw = tc.weight(p, ref, wx, &outer);
                        if (cw <= 0) continue;
                        if (!outer && cw > 124) p = uint8_t(tx);
                        else p = blendLuma(p, cw, tx);
                    }
                    rt.nextRow();
                    if (interpWeight) rw.nextRow();
                }
            }
        }
        pixels += int64_t(W) * Step;
    }
}

}  // namespace

void blendBandPlanarScalar(const uint8_t* w, const uint8_t* t, uint8_t* p, int32_t n, int32_t rows,
                           const int32_t* widths, int32_t stride, int32_t pitch, int32_t threshold) {
    plainBand<1, false>(w, t, p, n, rows, widths, stride, pitch, threshold);
}

#define VMRK_KERNEL_ARGS                                                                                   \
    const uint8_t *w, const uint8_t *t, uint8_t *p, int32_t n, int32_t rows, const int32_t *widths,         \
        int32_t stride, int32_t pitch, const SkinTierTables *tiers
void blendBandFlatPlanar(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<1, true>(w, t, p, n, rows, widths, stride, pitch, -1);
}
void blendBandPlanarQ1(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<1, true>(w, t, p, n, rows, widths, stride, pitch, 64);
}
void blendBandPlanarQ2(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<1, true>(w, t, p, n, rows, widths, stride, pitch, 45);
}
void blendBandPlanarQ3(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<1, true>(w, t, p, n, rows, widths, stride, pitch, 45);
}
void blendBandFlatPacked(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<2, false>(w, t, p, n, rows, widths, stride, pitch, -1);
}
void blendBandPackedQ1(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<2, false>(w, t, p, n, rows, widths, stride, pitch, 64);
}
void blendBandPackedQ2(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<2, false>(w, t, p, n, rows, widths, stride, pitch, 45);
}
void blendBandPackedQ3(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<2, false>(w, t, p, n, rows, widths, stride, pitch, 45);
}
void blendBandTieredFlatPlanar(VMRK_KERNEL_ARGS) {
    tieredBand<1>(w, t, p, n, rows, widths, stride, pitch, tiers, -1, false);
}
void blendBandTieredPlanarQ1(VMRK_KERNEL_ARGS) {
    tieredBand<1>(w, t, p, n, rows, widths, stride, pitch, tiers, 64, false);
}
void blendBandTieredPlanarQ2(VMRK_KERNEL_ARGS) {
    tieredBand<1>(w, t, p, n, rows, widths, stride, pitch, tiers, 45, false);
}
void blendBandTieredPlanarQ3(VMRK_KERNEL_ARGS) {
    tieredBand<1>(w, t, p, n, rows, widths, stride, pitch, tiers, 45, true);
}
void blendBandTieredFlatPacked(VMRK_KERNEL_ARGS) {
    tieredBand<2>(w, t, p, n, rows, widths, stride, pitch, tiers, -1, false);
}
void blendBandTieredPackedQ1(VMRK_KERNEL_ARGS) {
    tieredBand<2>(w, t, p, n, rows, widths, stride, pitch, tiers, 64, false);
}
void blendBandTieredPackedQ2(VMRK_KERNEL_ARGS) {
    tieredBand<2>(w, t, p, n, rows, widths, stride, pitch, tiers, 45, false);
}
void blendBandTieredPackedQ3(VMRK_KERNEL_ARGS) {
    tieredBand<2>(w, t, p, n, rows, widths, stride, pitch, tiers, 45, true);
}
#undef VMRK_KERNEL_ARGS

int32_t pickBandKernels(uint32_t format, int32_t mode, int32_t quality, BandKernel* band, BandKernel* lastBand) {
    bool packed;
    switch (format) {
        case kFmtPlanar444:
        case kFmtPlanar422:
        case kFmtSemiPlanar420:
        case kFmtPlanar420: packed = false; break;
        case kFmtPacked422YCbYCr:
        case kFmtPacked422CbYCrY: packed = true; break;
        default: return kKitBadArgument;
    }
    if (mode < 1 || mode > 3 || quality < 1 || quality > 3) return kKitBadArgument;
    static constexpr BandKernel kPlain[2][3] = {{blendBandPlanarQ1, blendBandPlanarQ2, blendBandPlanarQ3},
                                                {blendBandPackedQ1, blendBandPackedQ2, blendBandPackedQ3}};
    static constexpr BandKernel kTiered[2][3] = {
        {blendBandTieredPlanarQ1, blendBandTieredPlanarQ2, blendBandTieredPlanarQ3},
        {blendBandTieredPackedQ1, blendBandTieredPackedQ2, blendBandTieredPackedQ3}};
    const int k = packed ? 1 : 0;
    if (mode == 1) {
        *band = kTiered[k][quality - 1];
        *lastBand = packed ? blendBandTieredFlatPacked : blendBandTieredFlatPlanar;
    } else {
        *band = kPlain[k][quality - 1];
        *lastBand = packed ? blendBandFlatPacked : blendBandFlatPlanar;
    }
    return kKitOk;
}

}  // namespace vmrk
