// Band kernels of skin smoothing: pull every luma byte of a band toward the target grid by
// the weight grid, spreading the grid nodes over the pixels between them. They touch luma
// only, allocate nothing and keep no state; the tier tables come with every call.
#pragma once

#include <cstdint>

#include "retouchkit/skin_pass.h"

namespace vmrk {

// weights, targets: node (r, c0) of the two grids; pixels: the band's top-left luma byte;
// widths: the block columns' widths; gridPitch: bytes between grid rows (both grids);
// tiers: tone bounds and tone limit of the tiered kernels (the plain ones ignore it).
using BandKernel = void (*)(const uint8_t* weights, const uint8_t* targets, uint8_t* pixels, int32_t blockCount,
                            int32_t rows, const int32_t* widths, int32_t stride, int32_t gridPitch,
                            const SkinTierTables* tiers);

// floor(1024 / (k + 1)) for k = 0..19.
extern const int32_t reciprocalTable[20];
// The same rule for any span: spans of 20 and more come with images above ~19,000 pixels.
inline int32_t reciprocalOf(int32_t n) {
    return n >= 0 && n < 20 ? reciprocalTable[n] : 1024 / (n + 1);
}

// x / 128 rounded to nearest, halves away from zero.
inline int32_t round128(int32_t x) {
    return (((x + (x >> 31)) >> 6) + 1) >> 1;
}
// p pulled toward t by w / 128; the low 8 bits are kept (w in 0..128 stays between p and t).
inline uint8_t blendLuma(int32_t p, int32_t w, int32_t t) {
    return uint8_t(p + round128(w * (t - p)));
}

// Tier tables from the reference skin tone C (60..200) and the level offset.
void fillTierTables(SkinTierTables* tiers, int32_t referenceTone, int32_t levelOffset);

void blendBandFlatPlanar(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                         int32_t, const SkinTierTables*);
void blendBandPlanarQ1(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                       int32_t, const SkinTierTables*);
void blendBandPlanarQ2(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                       int32_t, const SkinTierTables*);
void blendBandPlanarQ3(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                       int32_t, const SkinTierTables*);
void blendBandTieredFlatPlanar(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                               int32_t, const SkinTierTables*);
void blendBandTieredPlanarQ1(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                             int32_t, const SkinTierTables*);
void blendBandTieredPlanarQ2(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                             int32_t, const SkinTierTables*);
void blendBandTieredPlanarQ3(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                             int32_t, const SkinTierTables*);
void blendBandFlatPacked(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                         int32_t, const SkinTierTables*);
void blendBandPackedQ1(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                       int32_t, const SkinTierTables*);
void blendBandPackedQ2(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                       int32_t, const SkinTierTables*);
void blendBandPackedQ3(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                       int32_t, const SkinTierTables*);
void blendBandTieredFlatPacked(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                               int32_t, const SkinTierTables*);
void blendBandTieredPackedQ1(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                             int32_t, const SkinTierTables*);
void blendBandTieredPackedQ2(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                             int32_t, const SkinTierTables*);
void blendBandTieredPackedQ3(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, const int32_t*, int32_t,
                             int32_t, const SkinTierTables*);

// The scalar rule of the plain planar kernels, kept callable so the vector paths can be
// compared with it (threshold 64, 45, or -1 for the flat kernel).
void blendBandPlanarScalar(const uint8_t* weights, const uint8_t* targets, uint8_t* pixels, int32_t blockCount,
                           int32_t rows, const int32_t* widths, int32_t stride, int32_t gridPitch, int32_t threshold);

// The band kernel and the last-band kernel for a layout, smoothing mode and quality.
// 0, or -4 when the combination has none.
int32_t pickBandKernels(uint32_t format, int32_t mode, int32_t quality, BandKernel* band, BandKernel* lastBand);

}  // namespace vmrk
