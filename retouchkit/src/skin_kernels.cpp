// Band kernels of skin smoothing. Every member computes the same per-pixel rule; the plain
// planar members take 16 pixels per step with SSE2 where a block row is long enough.
#include "retouchkit/skin_kernels.h"

#include "retouchkit/images.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vmrk {

// Blends pixels towards per-node targets, block by block along one band of the image. A block
// takes its weight and target from its upper left node and is either flat or interpolated between
// four nodes; a threshold on the weight decides. Plain kernels use that weight as it is, tiered
// ones first lower it by how bright the pixel is. The two templates hold the loops, the named
// functions fix step, threshold and variant, and the picker at the end returns one kernel for
// ordinary bands and a flat one for the last.
const int32_t reciprocalTable[20] = {1024, 512, 341, 256, 204, 170, 146, 128, 113, 102,
                                     93,   85,  78,  73,  68,  64,  60,  56,  53,  51};

// Builds two brightness limits for each possible target v from the midpoint s of C and v, with
// factors 102 and 90. The floor of 60 applies before off is subtracted, so an off of up to 60
// cannot push the stored bytes below zero.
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
    // A is the value at the left end of the current row and S the change per pixel; dA and dS are
    // what a step down adds to them.
    int32_t A, S, dA, dS;
    // v00 and v01 are the upper corners, v10 and v11 the lower ones; rW and rR are the reciprocals
    // of width and height. With v00 = 100, v01 = 116 and rW = 64, S is 1024, so at(8) gives 108.
    // The corner term in dS makes the slope itself change from row to row.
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
// Eight 16-bit lanes of p + R(w * (t - p)). Exact while |w * (t - p)| < 32768, which holds
// for |w| <= 124 (interpolated lanes that blend) and for flat weights 0..128.
inline __m128i blend8(__m128i p, __m128i w, __m128i t) {
    const __m128i x = _mm_mullo_epi16(w, _mm_sub_epi16(t, p));
    // Divides by 128, rounding halves away from zero; the added sign (-1 for negative x) makes
    // both directions alike. With p = 100 and w = 64, t = 103 gives 102 and t = 97 gives 98.
    const __m128i r = _mm_srai_epi16(
        _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(x, _mm_srai_epi16(x, 15)), 6), _mm_set1_epi16(1)), 1);
    return _mm_add_epi16(p, r);
}
// The mask keeps the low byte, which matches a cast to uint8_t. Without it packus would clamp
// out-of-range lanes instead of wrapping them.
inline __m128i packLow8(__m128i a, __m128i b) {
    const __m128i m = _mm_set1_epi16(0xFF);
    return _mm_packus_epi16(_mm_and_si128(a, m), _mm_and_si128(b, m));
}
// 16 pixels of a flat block row (weight 0..128).
inline void flat16(uint8_t* px, __m128i w, __m128i t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i lo = blend8(_mm_unpacklo_epi8(v, zero), w, t);
    const __m128i hi = blend8(_mm_unpackhi_epi8(v, zero), w, t);
    _mm_store_si128(reinterpret_cast<__m128i*>(px), packLow8(lo, hi));
}
// Running (A + x * S) of 16 consecutive pixels, four 32-bit lanes per vector.
struct Lanes16 {
    __m128i acc[4];
    __m128i step16;
    // Starts at pixel x, not 0, because the lead-in has already used up the first pixels. The
    // unsigned arithmetic wraps where signed overflow would be undefined.
    void init(const Ramp& r, int32_t x) {
        for (int g = 0; g < 4; ++g) {
            int32_t v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = int32_t(uint32_t(r.A) + uint32_t(x + 4 * g + k) * uint32_t(r.S));
            acc[g] = _mm_setr_epi32(v[0], v[1], v[2], v[3]);
        }
        step16 = _mm_set1_epi32(int32_t(uint32_t(r.S) * 16u));
    }
    // The 16 values >> 10 as two vectors of eight 16-bit lanes; then advance by 16 pixels.
    void take(__m128i* lo, __m128i* hi) {
        *lo = _mm_packs_epi32(_mm_srai_epi32(acc[0], 10), _mm_srai_epi32(acc[1], 10));
        *hi = _mm_packs_epi32(_mm_srai_epi32(acc[2], 10), _mm_srai_epi32(acc[3], 10));
        // Each call moves on by 16 pixels, so weight and target lanes must be taken equally often
        // to stay on the same pixels.
        for (int g = 0; g < 4; ++g) acc[g] = _mm_add_epi32(acc[g], step16);
    }
};
inline void interp16(uint8_t* px, Lanes16& lw, Lanes16& lt) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(px));
    __m128i wlo, whi, tlo, thi;
    lw.take(&wlo, &whi);
    lt.take(&tlo, &thi);
    const __m128i cap = _mm_set1_epi16(124);
    __m128i lo = blend8(_mm_unpacklo_epi8(v, zero), wlo, tlo);
    __m128i hi = blend8(_mm_unpackhi_epi8(v, zero), whi, thi);
    // Lanes with a weight above 124 take the target itself, as the scalar rule in plainInterpRow
    // does. Their blended result may have overflowed 16 bits, but the selection below discards it.
    const __m128i blo = _mm_cmpgt_epi16(wlo, cap), bhi = _mm_cmpgt_epi16(whi, cap);
    lo = _mm_or_si128(_mm_and_si128(blo, tlo), _mm_andnot_si128(blo, lo));
    hi = _mm_or_si128(_mm_and_si128(bhi, thi), _mm_andnot_si128(bhi, hi));
    _mm_store_si128(reinterpret_cast<__m128i*>(px), packLow8(lo, hi));
}
#endif

// Block rows shorter than this stay scalar: the alignment lead-in would eat the gain.
constexpr int32_t kVectorMinWidth = 32;

// A plain block row: pixels [0, W) of row, flat (weight w, target t) or interpolated.
template <int Step, bool Vector>
inline void plainFlatRow(uint8_t* row, int32_t W, int32_t w, int32_t t) {
    int32_t x = 0;
#if defined(__SSE2__)
    // Weights above 128 stay scalar, since 129 * 255 no longer fits a signed 16-bit lane. With W
    // of at least 32 and a lead-in of at most 15 pixels, one or more full vector steps remain.
    if (Vector && Step == 1 && W >= kVectorMinWidth && w >= 0 && w <= 128) {
        while (x < W && (reinterpret_cast<uintptr_t>(row + x) & 15) != 0) {
            row[x] = blendLuma(row[x], w, t);
            ++x;
        }
        const __m128i wv = _mm_set1_epi16(int16_t(w)), tv = _mm_set1_epi16(int16_t(t));
        for (; x + 16 <= W; x += 16) flat16(row + x, wv, tv);
    }
#endif
    // Handles the tail of a vector row, or the whole row if the vector path was not taken. Step 2
    // skips the bytes between luma samples.
    for (; x < W; ++x) row[x * Step] = blendLuma(row[x * Step], w, t);
}

template <int Step, bool Vector>
inline void plainInterpRow(uint8_t* row, int32_t W, const Ramp& rw, const Ramp& rt) {
    int32_t x = 0;
    // Scalar form of interp16; both must give the same pixel, because one row mixes lead-in,
    // vector and tail pixels.
    auto one = [&](int32_t i) {
        const int32_t wx = rw.at(i), tx = rt.at(i);
        uint8_t& p = row[i * Step];
        p = wx > 124 ? uint8_t(tx) : blendLuma(p, wx, tx);
    };
#if defined(__SSE2__)
    if (Vector && Step == 1 && W >= kVectorMinWidth) {
        while (x < W && (reinterpret_cast<uintptr_t>(row + x) & 15) != 0) one(x++);
        if (x + 16 <= W) {
            Lanes16 lw, lt;
            lw.init(rw, x);
            lt.init(rt, x);
            for (; x + 16 <= W; x += 16) interp16(row + x, lw, lt);
        }
    }
#endif
    // x carries on from the vector loop, and at() computes from the row start, so no ramp state
    // has to be handed over.
    for (; x < W; ++x) one(x);
}

// Plain kernels: threshold < 0 makes every block flat.
template <int Step, bool Vector>
void plainBand(const uint8_t* weights, const uint8_t* targets, uint8_t* pixels, int32_t blockCount, int32_t rows,
               const int32_t* widths, int32_t stride, int32_t pitch, int32_t threshold) {
    for (int32_t c = 0; c < blockCount; ++c) {
        const int32_t W = widths[c];
        const int32_t w00 = weights[c], t00 = targets[c];
        // The upper left weight alone decides: at 0 the block is left untouched even if its other
        // corners have weight.
        if (w00 != 0) {
            // The last block is flat because interpolation would read node c + 1, to the right of
            // it. Flat blocks do not read the node row below either, so a negative threshold suits
            // a band that has none.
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
        // Runs for skipped blocks too, otherwise later blocks would land on the wrong pixels.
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
            // The limits come from the upper left target and hold for the whole block, even where
            // the target is interpolated.
            const TierClass tc{tiers->low[t00], tiers->high[t00], tiers->toneLimit};
            const bool flat = threshold < 0 || w00 <= threshold || c == blockCount - 1;
            if (flat) {
                for (int32_t r = 0; r < rows; ++r) {
                    uint8_t* row = pixels + int64_t(r) * stride;
                    for (int32_t x = 0; x < W; ++x) {
                        uint8_t& p = row[x * Step];
                        bool outer;
                        const int32_t cw = tc.weight(p, t00, w00, &outer);
                        // A negative weight would push the pixel away from its target, so such
                        // pixels stay as they are.
                        if (cw > 0) p = blendLuma(p, cw, t00);
                    }
                }
            } else {
                const int32_t rW = reciprocalOf(W), rR = reciprocalOf(rows);
                Ramp rw, rt;
                rt.init(t00, targets[c + 1], targets[c + pitch], targets[c + pitch + 1], rW, rR);
                // rw is left unset when the weight is not interpolated, so its later uses depend
                // on the same flag.
                if (interpWeight) rw.init(w00, weights[c + 1], weights[c + pitch], weights[c + pitch + 1], rW, rR);
                for (int32_t r = 0; r < rows; ++r) {
                    uint8_t* row = pixels + int64_t(r) * stride;
                    // The classes compare against the target at the row's left end, while the
                    // blend uses tx, which changes with each pixel.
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

// Takes the threshold from the caller and does not enter the vector path; a negative value makes
// all blocks flat.
void blendBandPlanarScalar(const uint8_t* w, const uint8_t* t, uint8_t* p, int32_t n, int32_t rows,
                           const int32_t* widths, int32_t stride, int32_t pitch, int32_t threshold) {
    plainBand<1, false>(w, t, p, n, rows, widths, stride, pitch, threshold);
}

// One shared parameter list lets plain and tiered kernels fit the same function pointer; the plain
// ones ignore tiers.
#define VMRK_KERNEL_ARGS                                                                                   \
    const uint8_t *w, const uint8_t *t, uint8_t *p, int32_t n, int32_t rows, const int32_t *widths,         \
        int32_t stride, int32_t pitch, const SkinTierTables *tiers
void blendBandFlatPlanar(VMRK_KERNEL_ARGS) {
    (void)tiers;
    plainBand<1, true>(w, t, p, n, rows, widths, stride, pitch, -1);
}
// Weights up to 64 are drawn flat here, against 45 in the two higher qualities, so fewer blocks
// are interpolated.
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
// Writes bytes 0, 2, 4 and so on from p, so p must already point at the first luma byte, whichever
// packed order is used.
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
// Differs from the Q2 kernel by interpolating the weight as well as the target, so weight steps
// between blocks are softened.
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

// Mode 1 selects the tiered kernels, modes 2 and 3 the plain ones. On a bad argument neither
// output is written.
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
    // lastBand is flat in both branches, as the bottom band may have no node row below it to
    // interpolate towards.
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
