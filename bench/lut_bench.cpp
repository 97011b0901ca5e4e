// Speed of the colour passes on a 24-megapixel image, in megapixels per second:
// one 3-D table, a composed group of three tables, a tone curve and the masked layer
// blend, at 8 and 16 bits,
// beside a plain memory copy of the same image as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vmplat/lut/lut_apply.h"
#include "vmplat/lut/tone_curve.h"
#include "vmplat/passes/pixel_passes.h"
#include "vmsys/threads.h"

using namespace vmplat;

namespace {

// The size is the same at both depths, so the pixels take 96,000,000 bytes at 8 bits and
// 192,000,000 at 16; an equal MP/s figure at 16 bits means twice the bytes handled.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;  // 24 megapixels

// Owns the pixels in bytes, while image only points into that buffer. A copied Frame would still
// point at the source's pixels, so it is handed around by reference.
struct Frame {
    std::vector<std::uint8_t> bytes;
    WorkImage image;
    explicit Frame(bool sixteen) {
        const int bpp = sixteen ? 8 : 4;
        image.sampleType = sixteen ? 1 : 0;
        image.width = kWidth, image.height = kHeight, image.stride = kWidth * bpp, image.bytesPerPixel = bpp;
        bytes.resize(static_cast<std::size_t>(image.stride) * kHeight);
        // Photo-like content: smooth gradients with a little grain, so that branches and
        // cache use behave as on real images rather than on pure noise.
        std::mt19937 rng(11);
        // Four samples a pixel at either depth (4 / 1 or 8 / 2), so the fourth gets a gradient
        // too.
        const int samples = bpp / (sixteen ? 2 : 1);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < samples; ++c) {
                    // Stays between 0.2 and about 0.83, since the waves add at most 0.3 either way
                    // and the grain at most 8/255.
                    const double v =
                        0.5 + 0.3 * std::sin(x * 0.0021 * (c + 1)) * std::cos(y * 0.0017 * (2 - c % 2)) +
                        static_cast<int>(rng() % 9) / 255.0;
                    const double top = sixteen ? 65535.0 : 255.0;
                    const auto q = static_cast<std::uint32_t>(std::min(top, std::max(0.0, v * top)));
                    // The offset is in bytes; the sample index c is applied after the cast, so it
                    // steps two bytes at 16 bits.
                    std::uint8_t* p = bytes.data() + static_cast<std::size_t>(y) * image.stride + x * bpp;
                    if (sixteen)
                        reinterpret_cast<std::uint16_t*>(p)[c] = static_cast<std::uint16_t>(q);
                    else
                        p[c] = static_cast<std::uint8_t>(q);
                }
        image.data = bytes.data();
    }
};

// The first call builds both frames, whichever depth it asks for, and they live until exit. The
// benchmarks share them and none restores the pixels, so what one pass writes is the input of the
// next.
Frame& frame(bool sixteen) {
    static Frame f8(false), f16(true);
    return sixteen ? f16 : f8;
}

// Fills an n-point cube with one of three colour mappings whose outputs stay within 0 to 1. n must
// be at least 2, because the step is 1 / (n - 1): with 16 points, index 3 stands for 0.2 and index
// 15 for 1.
LookupTable table(int n, int variant) {
    LookupTable t;
    t.resize(n);
    const float s = 1.0f / static_cast<float>(n - 1);
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                const float x = r * s, y = g * s, z = b * s;
                t.at(r, g, b) = variant == 0   ? LutRgb{std::sqrt(x), y, z * z}
                                : variant == 1 ? LutRgb{0.9f * x + 0.1f * y, y, 0.8f * z + 0.1f}
                                               : LutRgb{x * x, std::sqrt(y), z};
            }
    return t;
}

// Second argument: processors to band over (0 = all of the machine's).
struct Processors {
    explicit Processors(const benchmark::State& state) {
        vmsys::setProcessorCountOverride(static_cast<int>(state.range(1)));
    }
    // Puts the count back to all processors however the benchmark ends, so it must be held in a
    // named local for the whole run.
    ~Processors() { vmsys::setProcessorCountOverride(0); }
};

// Call after the loop, when the iteration count is final. Ten iterations in two seconds give 240 /
// 2 = 120 MP/s.
void setRate(benchmark::State& state) {
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
}

void BM_MemcpyFloor(benchmark::State& state) {
    Frame& f = frame(state.range(0) == 16);
    // Allocated and zeroed before the loop, so first-touch page costs stay out of the floor.
    std::vector<std::uint8_t> dst(f.bytes.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), f.bytes.data(), f.bytes.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_ApplyTable(benchmark::State& state) {
    Processors processors(state);
    Frame& f = frame(state.range(0) == 16);
    const LookupTable t = table(16, 0);
    for (auto _ : state) {
        // Strength 100 with an all-but-identity round trip keeps the input varied.
        applyLookupTable(&t, f.image, true, kLutTetrahedral, 100);
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_ApplyTableStrength150(benchmark::State& state) {
    Processors processors(state);
    Frame& f = frame(state.range(0) == 16);
    const LookupTable t = table(16, 1);
    for (auto _ : state) {
        applyLookupTable(&t, f.image, true, kLutTetrahedral, 150);
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_TableGroupOfThree(benchmark::State& state) {
    Processors processors(state);
    Frame& f = frame(state.range(0) == 16);
    const LookupTable a = table(16, 0), b = table(16, 1), c = table(16, 2);
    for (auto _ : state) {
        // The group takes the tables by address, so a, b and c have to outlive the loop.
        applyTableGroup(f.image, true, {{&a, 60}, {&b, 100}, {&c, 40}});
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_ToneCurve(benchmark::State& state) {
    Processors processors(state);
    Frame& f = frame(state.range(0) == 16);
    FinishingTone tone;
    tone.groupFinishing = true;
    tone.bContrast = true, tone.contrast = 40;
    tone.bShadows = true, tone.shadows = 30;
    // Built once outside the loop; only applying the curve is timed.
    const ToneCurve curve = finishingToneCurve(tone, 70);
    for (auto _ : state) {
        applyToneCurve(f.image, curve);
        benchmark::ClobberMemory();
    }
    setRate(state);
}

void BM_BlendWithMask(benchmark::State& state) {
    Processors processors(state);
    Frame& f = frame(state.range(0) == 16);
    // The layer image and its radial mask are made once; the blend mixes them in place.
    std::vector<std::uint8_t> otherBytes(f.bytes);
    WorkImage other = f.image;
    // The copied descriptor still points at the shared frame; without this line both layers would
    // be the same buffer.
    other.data = otherBytes.data();
    std::vector<std::uint8_t> maskBytes(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double dx = (x - kWidth / 2) / double(kWidth), dy = (y - kHeight / 2) / double(kHeight);
            // 255 at the centre, falling to 0 at half the width or height away: x = 1500 on the
            // middle row gives 127. Corners come out negative, hence the clamp before the cast to
            // a byte.
            maskBytes[static_cast<std::size_t>(y) * kWidth + x] =
                static_cast<std::uint8_t>(std::max(0.0, 255.0 * (1.0 - 2.0 * std::sqrt(dx * dx + dy * dy))));
        }
    GreyMask mask;
    mask.data = maskBytes.data();
    mask.stride = kWidth;
    for (auto _ : state) {
        if (!blendPass(other, f.image, 70, &mask, false)) state.SkipWithError("blend refused the images");
        benchmark::ClobberMemory();
    }
    setRate(state);
}

}  // namespace

// {bits per sample, processors}
#define VM_LUT_ARGS ->ArgsProduct({{8, 16}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime()
// Registered first, so in the default order it reads the frames before a colour pass has touched
// them.
BENCHMARK(BM_MemcpyFloor)->ArgsProduct({{8, 16}, {0}})->Unit(benchmark::kMillisecond)->UseRealTime();
// Four runs: each depth on one processor and on all. Wall time is used because CPU time of the
// calling thread would miss work done on other threads.
BENCHMARK(BM_ApplyTable) VM_LUT_ARGS;
BENCHMARK(BM_ApplyTableStrength150) VM_LUT_ARGS;
BENCHMARK(BM_TableGroupOfThree) VM_LUT_ARGS;
BENCHMARK(BM_ToneCurve) VM_LUT_ARGS;
BENCHMARK(BM_BlendWithMask) VM_LUT_ARGS;

BENCHMARK_MAIN();
