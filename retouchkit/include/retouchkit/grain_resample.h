// Luma resampling for the warps (eye enlargement, face contouring) that keeps the skin's grain.
//
// A warp samples between pixels. Blending neighbours there, as a bilinear sampler does, softens
// the grain by up to half at half-pixel positions, and a sharper kernel alone still loses the
// finest grain there. So the picture is taken as its smooth part (its 7 x 7 binomial blur) and its
// grain (the pixel less that blur): the smooth part is sampled with a Catmull-Rom kernel and the
// grain is taken whole from the nearest pixel. Where the smooth part itself changes fast, an
// edge rather than texture (a lash, the jaw against the background), the nearest pixel's grain
// belongs to another place on the edge and would step it as it moves, so there the whole pixel
// is sampled with the Catmull-Rom kernel instead, fading between the two.
// Beside an edge the result is held to the range of the four pixels round the position, so it
// neither rings nor darkens or brightens the edge's rim; where the grain is kept whole it is held
// to the range of the sixteen pixels the kernel reads instead, as on shaded skin the four nearest
// pixels' range is narrower than the grain and would clip it. A whole position gives its own pixel
// exactly.
#pragma once

#include <cstdint>

namespace vmrk {

namespace grainresample {

// Where the smooth part changes by up to kEdgeFull levels across the four pixels round a
// position, the grain is texture and is kept whole; from kEdgeNone levels on an edge runs
// there, and the whole pixel is interpolated; in between the two are blended. A crease of skin
// (a pixel or two wide, up to about 55 levels deep) stays texture; an outline of 150 levels and
// more, as the jaw against a pale background or a lash, is interpolated.
constexpr int32_t kEdgeFull = 24;
constexpr int32_t kEdgeNone = 48;

// Catmull-Rom weights at f / 256 of a pixel (taps at -1, 0, 1, 2; 1/4096), and the same kernel
// applied to a binomial blur of 2 H + 1 taps (taps at -(H + 1) .. H + 2; 1/(4096 4^H)).
template <int H>
struct Kernels {
    int32_t cubic[256][4];
    int32_t smooth[256][2 * H + 4];
    int32_t blur[2 * H + 1];
};

constexpr int64_t roundDiv(int64_t a, int64_t d) {
    return a >= 0 ? (a + d / 2) / d : -((-a + d / 2) / d);
}

template <int H>
constexpr Kernels<H> makeKernels() {
    Kernels<H> k{};
    // The binomial row 2 H: 1 6 15 20 15 6 1 for H = 3.
    int64_t b[2 * H + 1] = {};
    b[0] = 1;
    for (int n = 1; n <= 2 * H; ++n)
        for (int i = n; i > 0; --i) b[i] += b[i - 1];
    for (int i = 0; i <= 2 * H; ++i) k.blur[i] = int32_t(b[i]);
    for (int64_t f = 0; f < 256; ++f) {
        const int64_t f2 = f * f, f3 = f2 * f;
        // 2 w 2^24 for t = f / 256: -t^3 + 2t^2 - t, 3t^3 - 5t^2 + 2, -3t^3 + 4t^2 + t, t^3 - t^2.
        const int64_t w0 = roundDiv(-f3 + 512 * f2 - 65536 * f, 8192);
        const int64_t w2 = roundDiv(-3 * f3 + 1024 * f2 + 65536 * f, 8192);
        const int64_t w3 = roundDiv(f3 - 256 * f2, 8192);
        const int64_t w1 = 4096 - w0 - w2 - w3;
        const int64_t w[4] = {w0, w1, w2, w3};
        for (int i = 0; i < 4; ++i) k.cubic[f][i] = int32_t(w[i]);
        for (int i = 0; i < 4; ++i)
            for (int m = 0; m <= 2 * H; ++m) k.smooth[f][i + m] += int32_t(w[i] * b[m]);
    }
    return k;
}

template <int H>
inline constexpr Kernels<H> kKernels = makeKernels<H>();

// The sampler with the smooth part taken as the picture's binomial blur of 2 H + 1 taps.
template <int H>
inline uint8_t sampleSplit(const uint8_t* data, int32_t stride, int32_t step, int32_t width, int32_t height,
                           int32_t sx, int32_t sy) {
    static_assert(H >= 3 && H <= 5, "the sums below are sized for these blurs");
    constexpr int T = 2 * H + 4, P = H + 1, S = 4 * H - 8;  // taps, the pixel's tap, blur to 1/256
    const Kernels<H>& K = kKernels<H>;
    const int32_t x = sx >> 8, y = sy >> 8, fx = sx & 255, fy = sy & 255;
    auto column = [&](int32_t c) { return int64_t(c < 0 ? 0 : (c > width - 1 ? width - 1 : c)) * step; };
    auto row = [&](int32_t r) { return data + int64_t(r < 0 ? 0 : (r > height - 1 ? height - 1 : r)) * stride; };
    if (fx == 0 && fy == 0) return row(y)[column(x)];
    int64_t cols[T];
    const uint8_t* rows[T];
    for (int k = 0; k < T; ++k) cols[k] = column(x - P + k), rows[k] = row(y - P + k);
    const int32_t* kx = K.smooth[fx];
    const int32_t* ky = K.smooth[fy];
    const int32_t* cx = K.cubic[fx];
    const int32_t* cy = K.cubic[fy];
    int64_t smooth = 0, whole = 0;  // 2^-(24 + 4 H) and 2^-24 levels
    int32_t blurRows[T][2] = {};    // each row's blur at the pixel's and the next column, 4^-H
    for (int j = 0; j < T; ++j) {
        const uint8_t* r = rows[j];
        if (ky[j]) {
            int32_t h = 0;
            for (int i = 0; i < T; ++i) h += kx[i] * r[cols[i]];
            smooth += int64_t(ky[j]) * h;
        }
        if (j >= H && j <= H + 3 && cy[j - H]) {
            int32_t h = 0;
            for (int i = 0; i < 4; ++i) h += cx[i] * r[cols[i + H]];
            whole += int64_t(cy[j - H]) * h;
        }
        if (j >= 1 && j <= 2 * H + 2)
            for (int c = 0; c < 2; ++c) {
                int32_t h = 0;
                for (int i = 0; i <= 2 * H; ++i) h += K.blur[i] * r[cols[c + 1 + i]];
                blurRows[j][c] = h;
            }
    }
    // The smooth part at the four pixels round the position (4^-2H level), their range and
    // the pixels' own range.
    int32_t blur[2][2];
    int32_t lo = 255, hi = 0, blurLo = 0x7FFFFFFF, blurHi = -1;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            int32_t b = 0;
            for (int k = 0; k <= 2 * H; ++k) b += K.blur[k] * blurRows[j + 1 + k][i];
            blur[j][i] = b;
            blurLo = b < blurLo ? b : blurLo;
            blurHi = b > blurHi ? b : blurHi;
            const int32_t v = rows[P + j][cols[P + i]];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    const int32_t ni = fx >= 128, nj = fy >= 128;
    const int32_t grain = (int32_t(rows[P + nj][cols[P + ni]]) * (1 << (4 * H)) - blur[nj][ni] + (1 << S >> 1)) >> S;
    const int32_t wholeQ8 = int32_t((whole + (int64_t(1) << 15)) >> 16);
    const int32_t smoothQ8 = int32_t((smooth + (int64_t(1) << (15 + 4 * H))) >> (16 + 4 * H));
    const int32_t held = wholeQ8 < lo * 256 ? lo * 256 : (wholeQ8 > hi * 256 ? hi * 256 : wholeQ8);
    // The blurs' range across a step edge, in the 7 x 7 blur's measure: a step of height h reads
    // h times the middle weight between two pixels, 20/64 of it there and less through a wider
    // blur, which would take an outline for texture and step it with the nearest pixel's grain.
    constexpr int64_t middle = kKernels<H>.blur[H];
    const int32_t range = int32_t((int64_t((blurHi - blurLo) >> S) * 20 * (int64_t(1) << (2 * H))) / (64 * middle));
    constexpr int32_t full = kEdgeFull * 256, none = kEdgeNone * 256;
    const int32_t keep = range <= full ? 256 : (range >= none ? 0 : (none - range) * 256 / (none - full));
    const int32_t v = held + int32_t((int64_t(keep) * (smoothQ8 + grain - held)) >> 8);
    const int32_t out = (v + 128) >> 8;
    if ((out >= lo && out <= hi) || keep == 0) return uint8_t(out < lo ? lo : (out > hi ? hi : out));
    int32_t wideLo = 255, wideHi = 0;
    for (int j = H; j <= H + 3; ++j)
        for (int i = H; i <= H + 3; ++i) {
            const int32_t q = rows[j][cols[i]];
            wideLo = q < wideLo ? q : wideLo;
            wideHi = q > wideHi ? q : wideHi;
        }
    const int32_t least = wideLo + (((lo - wideLo) * (256 - keep)) >> 8);
    const int32_t most = wideHi - (((wideHi - hi) * (256 - keep)) >> 8);
    return uint8_t(out < least ? least : (out > most ? most : out));
}

}  // namespace grainresample

// One luma plane as the warps read it: `step` bytes between samples, rows `stride` bytes apart.
// Samples past its edges repeat its edge.
struct LumaSource {
    const uint8_t* data;
    int32_t stride, step, width, height;
};

// The luma at (sx, sy), in 1/256 pixel of the plane.
inline uint8_t sampleKeepingGrain(const LumaSource& p, int32_t sx, int32_t sy) {
    return grainresample::sampleSplit<3>(p.data, p.stride, p.step, p.width, p.height, sx, sy);
}

// The same with the smooth part taken as the 9 x 9 binomial blur (read from five pixels before
// the position to six after it). Grain in the band where the blur passes about half (fine
// creases, pores) lies both in the smooth part, which moves by the fraction, and in the nearest
// pixel's grain, which does not: the two cancel in part, more the further the position lies from
// its nearest pixel. The wider blur moves that band to coarser features, where the skin holds less
// of its high-pass texture, so Face Contouring, which moves large cheeks by fractions, keeps more
// of it (chosen over the 7 and 11 tap blurs on the training people).
inline uint8_t sampleKeepingFinerGrain(const LumaSource& p, int32_t sx, int32_t sy) {
    return grainresample::sampleSplit<4>(p.data, p.stride, p.step, p.width, p.height, sx, sy);
}

// A source position (1/256 px) that lies within a small fraction of a pixel of the pixel's own
// place is taken as that place, so the fading tails of a warp copy their pixels unchanged.
constexpr int32_t kStillFraction = 8;
inline void keepStill(int32_t x, int32_t y, int32_t* sx, int32_t* sy) {
    const int32_t dx = *sx - x * 256, dy = *sy - y * 256;
    if (dx > -kStillFraction && dx < kStillFraction && dy > -kStillFraction && dy < kStillFraction)
        *sx = x * 256, *sy = y * 256;
}

}  // namespace vmrk
