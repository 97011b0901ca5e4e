// The working image to the kit's planar 4:2:0 and back. Both directions run in steps of rows
// shared out among up to four threads, and each pixel layout has its own row loops without per-pixel tests
// of depth, order or sample count, so the compiler can keep them in vector registers.
#include "vmplat/core/KitPlanes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "vmsys/threads.h"

namespace vmplat {

namespace {

constexpr std::uint32_t kKitPlanar420 = 0x30200001u;

// Pixels written back per step: the step's original luma and chroma live on the stack.
constexpr std::int32_t kChunk = 512;

// Rows handed out per step: even, so each 4:2:0 chroma row belongs to the rows of one step.
constexpr std::int32_t kRowsPerStep = 32;

// Runs fn(first row, end row) over steps of rows on up to four threads: the calling thread and
// helpers of the process's pool each take the next step when they are free, so a thread the
// machine holds back delays only the step it has. The output is the same whoever runs a step.
void inRowBands(std::int32_t rows, const std::function<void(std::int32_t, std::int32_t)>& fn) {
    const std::int32_t n = std::max(1, std::min(4, vmsys::processorCount()));
    if (n == 1 || rows < 4 * kRowsPerStep) {  // small images: one band
        fn(0, rows);
        return;
    }
    const std::int32_t steps = (rows + kRowsPerStep - 1) / kRowsPerStep;
    vmsys::runBands(steps, [&](int k) { fn(k * kRowsPerStep, std::min(rows, (k + 1) * kRowsPerStep)); }, n);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VM_PLANES_AVX2 1
#define VM_PLANES_INLINE inline __attribute__((always_inline))
#else
#define VM_PLANES_INLINE inline
#endif

// The 8-bit value of a sample: 16-bit samples give their high byte.
VM_PLANES_INLINE unsigned eightBit(std::uint8_t v) { return v; }
VM_PLANES_INLINE unsigned eightBit(std::uint16_t v) { return v >> 8; }

// The loops of one pixel layout, written without branches so that they vectorise; they are
// compiled once for every x86-64 processor and once more for AVX2 (see Kernels below).
template <typename Sample, int Samples, bool Bgr>
struct Loops {
    static constexpr int R = Bgr ? 2 : 0;
    static constexpr int B = Bgr ? 0 : 2;

    // Luma of n pixels.
    static VM_PLANES_INLINE void luma(const Sample* __restrict p, std::int32_t n, std::uint8_t* __restrict y) {
        for (std::int32_t x = 0; x < n; ++x) {
            const Sample* q = p + static_cast<std::ptrdiff_t>(x) * Samples;
            const unsigned r = eightBit(q[R]), g = eightBit(q[1]), b = eightBit(q[B]);
            y[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }

    // Cb and Cr of the blocks of n pixels of an even row (the blocks' top-left pixels): worked
    // out for every pixel and then every other one kept, which vectorises where picking every
    // other pixel first does not.
    static VM_PLANES_INLINE void chroma(const Sample* __restrict p, std::int32_t n, std::uint8_t* __restrict u,
                                        std::uint8_t* __restrict v) {
        constexpr std::int32_t kPart = 1024;
        std::uint8_t cb[kPart], cr[kPart];
        for (std::int32_t x0 = 0; x0 < n; x0 += kPart) {
            const std::int32_t m = std::min(kPart, n - x0);
            const Sample* row = p + static_cast<std::ptrdiff_t>(x0) * Samples;
            for (std::int32_t x = 0; x < m; ++x) {
                const Sample* q = row + static_cast<std::ptrdiff_t>(x) * Samples;
                const int r = static_cast<int>(eightBit(q[R])), g = static_cast<int>(eightBit(q[1])),
                          b = static_cast<int>(eightBit(q[B]));
                cb[x] = static_cast<std::uint8_t>(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
                cr[x] = static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
            const std::int32_t blocks = (m + 1) / 2;
            for (std::int32_t k = 0; k < blocks; ++k) {
                u[x0 / 2 + k] = cb[2 * k];
                v[x0 / 2 + k] = cr[2 * k];
            }
        }
    }

    // Per pixel of a row part of n pixels (n + 1 entries when n is odd): the chroma terms of
    // the way back (t), those of the block's chroma change (m, in 1/256 levels) and whether its
    // block's chroma came back as it went out (u, v against ou, ov).
    static VM_PLANES_INLINE void terms(std::int32_t n, const std::uint8_t* __restrict u, const std::uint8_t* __restrict v,
                                       const std::uint8_t* __restrict ou, const std::uint8_t* __restrict ov,
                                       std::int32_t* __restrict tr, std::int32_t* __restrict tg,
                                       std::int32_t* __restrict tb, std::int32_t* __restrict mr,
                                       std::int32_t* __restrict mg, std::int32_t* __restrict mb,
                                       std::uint8_t* __restrict kept) {
        const std::int32_t blocks = (n + 1) / 2;
        for (std::int32_t k = 0; k < blocks; ++k) {
            const int d = u[k] - 128, e = v[k] - 128, dd = u[k] - ou[k], de = v[k] - ov[k];
            const std::int32_t r = 409 * e + 128, g = -100 * d - 208 * e + 128, b = 516 * d + 128;
            const std::int32_t r1 = 409 * de, g1 = -100 * dd - 208 * de, b1 = 516 * dd;
            const auto same = static_cast<std::uint8_t>((u[k] == ou[k]) & (v[k] == ov[k]));
            tr[2 * k] = tr[2 * k + 1] = r;
            tg[2 * k] = tg[2 * k + 1] = g;
            tb[2 * k] = tb[2 * k + 1] = b;
            mr[2 * k] = mr[2 * k + 1] = r1;
            mg[2 * k] = mg[2 * k + 1] = g1;
            mb[2 * k] = mb[2 * k + 1] = b1;
            kept[2 * k] = same;
            kept[2 * k + 1] = same;
        }
    }

    static VM_PLANES_INLINE Sample put(Sample old, int value, bool keep) {
        if constexpr (sizeof(Sample) == 1) {
            return keep ? old : static_cast<Sample>(value);
        } else {
            // An unchanged 8-bit value keeps its low byte.
            return (keep | ((old >> 8) == value)) ? old : static_cast<Sample>(value * 256);
        }
    }

    // The write-back of a row part whose blocks all kept their chroma: each pixel whose luma
    // moved moves each channel by that change (see back), without the chroma terms.
    static VM_PLANES_INLINE void backLuma(Sample* __restrict p, std::int32_t n, const std::uint8_t* __restrict y,
                                          const std::uint8_t* __restrict oy) {
        for (std::int32_t x = 0; x < n; ++x) {
            const bool keep = y[x] == oy[x];
            const int shift = (298 * (y[x] - oy[x]) + 128) >> 8;
            Sample* q = p + static_cast<std::ptrdiff_t>(x) * Samples;
            const int r0 = static_cast<int>(eightBit(q[R])), g0 = static_cast<int>(eightBit(q[1])),
                      b0 = static_cast<int>(eightBit(q[B]));
            const int r = std::clamp(r0 + shift, 0, 255), g = std::clamp(g0 + shift, 0, 255),
                      b = std::clamp(b0 + shift, 0, 255);
            q[R] = put(q[R], r, keep);
            q[1] = put(q[1], g, keep);
            q[B] = put(q[B], b, keep);
        }
    }

    // Writes back the n pixels of a row part whose new luma y or chroma differs from the luma
    // oy and the chroma they went out with; the others keep their samples. Where only the luma
    // moved, each channel moves by that change (in RGB levels) from the pixel's own value: the
    // block's chroma is its top-left pixel's, and rebuilding a grainy pixel from it moved its
    // channels by far more than the luma asked (8 levels of smoothing on a grainy neck came back
    // as 20 and more). Where the chroma moved too, the pixel either takes the new colour as the
    // kit made it or moves from its own colour by the block's change, whichever moves it less: a
    // gentle shift (skin toning) keeps the colour of a pixel unlike its block's top-left one
    // (a shirt's blue beside the chin came back as the skin's, 38 levels off), while a recolour
    // (a red pupil made grey) does not carry its change onto the white beside it.
    static VM_PLANES_INLINE void back(Sample* __restrict p, std::int32_t n, const std::uint8_t* __restrict y,
                                      const std::uint8_t* __restrict oy, const std::int32_t* __restrict tr,
                                      const std::int32_t* __restrict tg, const std::int32_t* __restrict tb,
                                      const std::int32_t* __restrict mr, const std::int32_t* __restrict mg,
                                      const std::int32_t* __restrict mb, const std::uint8_t* __restrict kept) {
        for (std::int32_t x = 0; x < n; ++x) {
            const bool sameChroma = kept[x] != 0;
            const bool keep = (y[x] == oy[x]) & sameChroma;
            const int c = 298 * (y[x] - 16);
            const int luma = 298 * (y[x] - oy[x]) + 128;
            const int shift = luma >> 8;
            Sample* q = p + static_cast<std::ptrdiff_t>(x) * Samples;
            const int r0 = static_cast<int>(eightBit(q[R])), g0 = static_cast<int>(eightBit(q[1])),
                      b0 = static_cast<int>(eightBit(q[B]));
            const int ra = std::clamp((c + tr[x]) >> 8, 0, 255), ga = std::clamp((c + tg[x]) >> 8, 0, 255),
                      ba = std::clamp((c + tb[x]) >> 8, 0, 255);
            const int rm = std::clamp(r0 + ((luma + mr[x]) >> 8), 0, 255), gm = std::clamp(g0 + ((luma + mg[x]) >> 8), 0, 255),
                      bm = std::clamp(b0 + ((luma + mb[x]) >> 8), 0, 255);
            const int movedA = std::max(std::abs(ra - r0), std::max(std::abs(ga - g0), std::abs(ba - b0)));
            const int movedM = std::max(std::abs(rm - r0), std::max(std::abs(gm - g0), std::abs(bm - b0)));
            const bool own = movedM <= movedA;
            const int r = sameChroma ? std::clamp(r0 + shift, 0, 255) : (own ? rm : ra);
            const int g = sameChroma ? std::clamp(g0 + shift, 0, 255) : (own ? gm : ga);
            const int b = sameChroma ? std::clamp(b0 + shift, 0, 255) : (own ? bm : ba);
            q[R] = put(q[R], r, keep);
            q[1] = put(q[1], g, keep);
            q[B] = put(q[B], b, keep);
        }
    }
};

// The loops as callable kernels, for any x86-64 processor (or any other) ...
template <typename Sample, int Samples, bool Bgr>
struct Kernels {
    using L = Loops<Sample, Samples, Bgr>;
    static void luma(const Sample* p, std::int32_t n, std::uint8_t* y) { L::luma(p, n, y); }
    static void chroma(const Sample* p, std::int32_t n, std::uint8_t* u, std::uint8_t* v) { L::chroma(p, n, u, v); }
    static void terms(std::int32_t n, const std::uint8_t* u, const std::uint8_t* v, const std::uint8_t* ou,
                      const std::uint8_t* ov, std::int32_t* tr, std::int32_t* tg, std::int32_t* tb, std::int32_t* mr,
                      std::int32_t* mg, std::int32_t* mb, std::uint8_t* kept) {
        L::terms(n, u, v, ou, ov, tr, tg, tb, mr, mg, mb, kept);
    }
    static void back(Sample* p, std::int32_t n, const std::uint8_t* y, const std::uint8_t* oy, const std::int32_t* tr,
                     const std::int32_t* tg, const std::int32_t* tb, const std::int32_t* mr, const std::int32_t* mg,
                     const std::int32_t* mb, const std::uint8_t* kept) {
        L::back(p, n, y, oy, tr, tg, tb, mr, mg, mb, kept);
    }
    static void backLuma(Sample* p, std::int32_t n, const std::uint8_t* y, const std::uint8_t* oy) {
        L::backLuma(p, n, y, oy);
    }
};

#if defined(VM_PLANES_AVX2)
// ... and for AVX2, where three-sample pixels can be taken apart in registers.
template <typename Sample, int Samples, bool Bgr>
struct KernelsAvx2 {
    using L = Loops<Sample, Samples, Bgr>;
    __attribute__((target("avx2"))) static void luma(const Sample* p, std::int32_t n, std::uint8_t* y) {
        L::luma(p, n, y);
    }
    __attribute__((target("avx2"))) static void chroma(const Sample* p, std::int32_t n, std::uint8_t* u,
                                                       std::uint8_t* v) {
        L::chroma(p, n, u, v);
    }
    __attribute__((target("avx2"))) static void terms(std::int32_t n, const std::uint8_t* u, const std::uint8_t* v,
                                                      const std::uint8_t* ou, const std::uint8_t* ov,
                                                      std::int32_t* tr, std::int32_t* tg, std::int32_t* tb,
                                                      std::int32_t* mr, std::int32_t* mg, std::int32_t* mb,
                                                      std::uint8_t* kept) {
        L::terms(n, u, v, ou, ov, tr, tg, tb, mr, mg, mb, kept);
    }
    __attribute__((target("avx2"))) static void back(Sample* p, std::int32_t n, const std::uint8_t* y,
                                                     const std::uint8_t* oy, const std::int32_t* tr,
                                                     const std::int32_t* tg, const std::int32_t* tb,
                                                     const std::int32_t* mr, const std::int32_t* mg,
                                                     const std::int32_t* mb, const std::uint8_t* kept) {
        L::back(p, n, y, oy, tr, tg, tb, mr, mg, mb, kept);
    }
    __attribute__((target("avx2"))) static void backLuma(Sample* p, std::int32_t n, const std::uint8_t* y,
                                                         const std::uint8_t* oy) {
        L::backLuma(p, n, y, oy);
    }
};

std::atomic<bool> avx2Allowed{true};

bool haveAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && avx2Allowed.load(std::memory_order_relaxed);
}
#endif

template <typename Sample, typename K>
void toBands(const WorkImage& image, std::uint8_t* Y, std::uint8_t* U, std::uint8_t* V) {
    const std::int32_t w = image.width, h = image.height, cw = (w + 1) / 2;
    inRowBands(h, [&](std::int32_t y0, std::int32_t y1) {
        for (std::int32_t y = y0; y < y1; ++y) {
            const auto* row = reinterpret_cast<const Sample*>(image.data + static_cast<std::int64_t>(y) * image.stride);
            K::luma(row, w, Y + static_cast<std::int64_t>(y) * w);
            if ((y & 1) == 0) {
                const std::int64_t k = static_cast<std::int64_t>(y / 2) * cw;
                K::chroma(row, w, U + k, V + k);
            }
        }
    });
}

template <typename Sample, int Samples, typename K>
void fromBands(const std::uint8_t* Y, const std::uint8_t* U, const std::uint8_t* V, WorkImage& image) {
    const std::int32_t w = image.width, h = image.height, cw = (w + 1) / 2;
    inRowBands(h, [&](std::int32_t y0, std::int32_t y1) {
        std::uint8_t oy[kChunk], ou[kChunk / 2], ov[kChunk / 2], kept[kChunk];
        std::int32_t tr[kChunk], tg[kChunk], tb[kChunk], mr[kChunk], mg[kChunk], mb[kChunk];
        // Row pairs share their chroma: the pair's original chroma is taken from its even row
        // before that row is written.
        for (std::int32_t y = std::max<std::int32_t>(6, y0); y < y1; y += 2) {
            const std::int64_t k0 = static_cast<std::int64_t>(y / 2) * cw;
            const auto* even = reinterpret_cast<const Sample*>(image.data + static_cast<std::int64_t>(y) * image.stride);
            for (std::int32_t x0 = 0; x0 < w; x0 += kChunk) {
                const std::int32_t n = std::min(kChunk, w - x0), cn = (n + 1) / 2;
                const std::uint8_t* u = U + k0 + x0 / 2;
                const std::uint8_t* v = V + k0 + x0 / 2;
                K::chroma(even + static_cast<std::ptrdiff_t>(x0) * Samples, n, ou, ov);
                const bool chromaKept = std::memcmp(ou, u, cn) == 0 && std::memcmp(ov, v, cn) == 0;
                bool termsMade = false;
                for (std::int32_t r = y; r < std::min(y + 2, y1); ++r) {
                    auto* row = reinterpret_cast<Sample*>(image.data + static_cast<std::int64_t>(r) * image.stride) +
                                static_cast<std::ptrdiff_t>(x0) * Samples;
                    const std::uint8_t* yr = Y + static_cast<std::int64_t>(r) * w + x0;
                    K::luma(row, n, oy);
                    if (chromaKept && std::memcmp(oy, yr, n) == 0) continue;
                    if (chromaKept) {
                        K::backLuma(row, n, yr, oy);
                        continue;
                    }
                    if (!termsMade) K::terms(n, u, v, ou, ov, tr, tg, tb, mr, mg, mb, kept);
                    termsMade = true;
                    K::back(row, n, yr, oy, tr, tg, tb, mr, mg, mb, kept);
                }
            }
        }
    });
}

template <typename Sample, int Samples, bool Bgr>
void toLayout(const WorkImage& image, std::uint8_t* Y, std::uint8_t* U, std::uint8_t* V) {
#if defined(VM_PLANES_AVX2)
    if (haveAvx2()) return toBands<Sample, KernelsAvx2<Sample, Samples, Bgr>>(image, Y, U, V);
#endif
    toBands<Sample, Kernels<Sample, Samples, Bgr>>(image, Y, U, V);
}

template <typename Sample, int Samples, bool Bgr>
void fromLayout(const std::uint8_t* Y, const std::uint8_t* U, const std::uint8_t* V, WorkImage& image) {
#if defined(VM_PLANES_AVX2)
    if (haveAvx2()) return fromBands<Sample, Samples, KernelsAvx2<Sample, Samples, Bgr>>(Y, U, V, image);
#endif
    fromBands<Sample, Samples, Kernels<Sample, Samples, Bgr>>(Y, U, V, image);
}

template <typename Sample>
void toPlanes(const WorkImage& image, bool bgr, std::uint8_t* Y, std::uint8_t* U, std::uint8_t* V) {
    if (image.samplesPerPixel() == 4)
        bgr ? toLayout<Sample, 4, true>(image, Y, U, V) : toLayout<Sample, 4, false>(image, Y, U, V);
    else
        bgr ? toLayout<Sample, 3, true>(image, Y, U, V) : toLayout<Sample, 3, false>(image, Y, U, V);
}

template <typename Sample>
void fromPlanes(const std::uint8_t* Y, const std::uint8_t* U, const std::uint8_t* V, bool bgr, WorkImage& image) {
    if (image.samplesPerPixel() == 4)
        bgr ? fromLayout<Sample, 4, true>(Y, U, V, image) : fromLayout<Sample, 4, false>(Y, U, V, image);
    else
        bgr ? fromLayout<Sample, 3, true>(Y, U, V, image) : fromLayout<Sample, 3, false>(Y, U, V, image);
}

}  // namespace

void allowKitPlanesAvx2(bool allowed) {
#if defined(VM_PLANES_AVX2)
    avx2Allowed.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}

std::size_t kitPlaneBytes(std::int32_t w, std::int32_t h) {
    return static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
}

void toKitPlanes(const WorkImage& image, bool bgr, std::uint8_t* pixels, vmrk::ImageDescriptor* d) {
    const std::int32_t w = image.width, h = image.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::uint8_t* Y = pixels;
    std::uint8_t* U = Y + static_cast<std::int64_t>(w) * h;
    std::uint8_t* V = U + static_cast<std::int64_t>(cw) * ch;
    if (image.sixteenBit())
        toPlanes<std::uint16_t>(image, bgr, Y, U, V);
    else
        toPlanes<std::uint8_t>(image, bgr, Y, U, V);
    *d = vmrk::ImageDescriptor{};
    d->format = kKitPlanar420;
    d->width = static_cast<std::uint32_t>(w);
    d->height = static_cast<std::uint32_t>(h);
    d->planes[0] = {w, 0, Y};
    d->planes[1] = {cw, 0, U};
    d->planes[2] = {cw, 0, V};
}

void fromKitPlanes(const std::uint8_t* pixels, bool bgr, WorkImage& image) {
    const std::int32_t w = image.width, h = image.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::uint8_t* Y = pixels;
    const std::uint8_t* U = Y + static_cast<std::int64_t>(w) * h;
    const std::uint8_t* V = U + static_cast<std::int64_t>(cw) * ch;
    if (image.sixteenBit())
        fromPlanes<std::uint16_t>(Y, U, V, bgr, image);
    else
        fromPlanes<std::uint8_t>(Y, U, V, bgr, image);
}

}  // namespace vmplat
