// Speed of the outside noise library on a 12-megapixel noisy photo, one thread:
// detection and filtering for colour noise and for grain, at 8 and 16 bits, beside a
// plain memory copy of the same image as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "vmnoise/noise_library.h"
#include "vmsys/dynlib.h"

namespace {

// Every case works on a synthetic 4000 x 3000 frame built on first use and kept for later cases;
// the noise cases also share one library binding. Both are fetched ahead of the timed loops, so
// loading and image making are not measured. Prefilled parameters and the frame go into detection,
// and the profile it fills is passed on to the filter. The filter gets a working copy, so the
// shared frames stay as made.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;  // 12 megapixels

struct Library {
    vmsys::DynamicLibrary lib;
    VmNoiseDetectFn detect = nullptr;
    VmNoiseFilterFn filter = nullptr;
    VmNoisePrefillParamsFn prefill = nullptr;
    Library() {
        // A failed load or a missing entry point ends the whole process, so the cases call the
        // three pointers without checking them.
        if (!lib.load(VM_NOISE_LIBRARY_FILE)) {
            std::fprintf(stderr, "%s\n", lib.lastError().c_str());
            std::abort();
        }
        detect = lib.function<VmNoiseDetectFn>("NoiseDetect");
        filter = lib.function<VmNoiseFilterFn>("NoiseFilter");
        prefill = lib.function<VmNoisePrefillParamsFn>("PrefillParams");
        if (!detect || !filter || !prefill) std::abort();
    }
};

Library& library() {
    static Library l;
    return l;
}

struct Frame {
    int32_t flags;
    int stride;
    std::vector<uint8_t> bytes;
    explicit Frame(bool sixteen) {
        flags = VM_NOISE_FLAG_RGB | (sixteen ? VM_NOISE_FLAG_16BIT : 0);
        // Rows have no padding: 4000 * 3 = 12000 bytes at 8 bits, 24000 at 16.
        stride = kWidth * 3 * (sixteen ? 2 : 1);
        bytes.resize(static_cast<size_t>(stride) * kHeight);
        // Photo-like: smooth gradients with noise that grows with brightness, so the
        // edge test and the band choice behave as on a real high-ISO image.
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bytes.data() + static_cast<size_t>(y) * stride;
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    float v = 128.0f +
                              90.0f * std::sin(x * 0.0013f * (c + 1)) * std::cos(y * 0.0011f * (2 - c % 2));
                    // Integer division cuts the frame into 400 x 300 blocks, and one in five
                    // becomes flat green. At x = 800, y = 900 the sum is 2 + 3 = 5, so that block
                    // is one.
                    if ((x / 400 + y / 300) % 5 == 0) v = c == 1 ? 230.0f : 40.0f;  // hard-edged blocks
                    // The deviation is 2.8 at level 40 and 6.6 at 230, so bright samples can pass
                    // 255 and need the clamp before the narrowing casts.
                    v += noise(rng) * (2.0f + v / 50.0f);
                    v = std::min(255.0f, std::max(0.0f, v));
                    if (sixteen) {
                        // The factor 257 maps 255 exactly to 65535, the full 16-bit range.
                        const auto q = static_cast<uint16_t>(std::lround(v * 257.0f));
                        std::memcpy(row + (static_cast<size_t>(x) * 3 + c) * 2, &q, 2);
                    } else {
                        row[static_cast<size_t>(x) * 3 + c] = static_cast<uint8_t>(std::lround(v));
                    }
                }
        }
    }
};

Frame& frame(bool sixteen) {
    // The first call builds both frames, whichever depth it asks for. The same seed and draws give
    // both the same picture.
    static Frame f8(false), f16(true);
    return sixteen ? f16 : f8;
}

VmNoiseParams paramsFor(int preset) {
    VmNoiseParams p{};
    p.iso = 3200;
    library().prefill(&p, preset);
    return p;
}

// Arguments: preset (0 colour noise, 4 grain), 16-bit samples.
void BM_NoiseDetect(benchmark::State& state) {
    const Frame& f = frame(state.range(1) != 0);
    VmNoiseParams params = paramsFor(static_cast<int>(state.range(0)));
    VmNoiseProfile profile;
    for (auto _ : state) {
        library().detect(&params, f.bytes.data(), f.flags, kWidth, kHeight, f.stride, 0, nullptr, &profile);
        benchmark::DoNotOptimize(profile);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

void BM_NoiseFilter(benchmark::State& state) {
    const Frame& f = frame(state.range(1) != 0);
    VmNoiseParams params = paramsFor(static_cast<int>(state.range(0)));
    VmNoiseProfile profile;
    // Detection runs once, untimed, and its profile serves all iterations.
    library().detect(&params, f.bytes.data(), f.flags, kWidth, kHeight, f.stride, 0, nullptr, &profile);
    std::vector<uint8_t> work(f.bytes.size());
    for (auto _ : state) {
        // Restoring the noisy input is kept off the clock; without it, later iterations would
        // filter an already filtered image.
        state.PauseTiming();
        std::memcpy(work.data(), f.bytes.data(), work.size());
        state.ResumeTiming();
        library().filter(&params, static_cast<int>(state.range(0)), work.data(), f.flags, kWidth, kHeight,
                         f.stride, 0.0, nullptr, nullptr, &profile);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

void BM_Memcpy(benchmark::State& state) {
    const Frame& f = frame(state.range(0) != 0);
    std::vector<uint8_t> work(f.bytes.size());
    for (auto _ : state) {
        std::memcpy(work.data(), f.bytes.data(), work.size());
        benchmark::ClobberMemory();
    }
    // A 16-bit frame has twice the bytes for the same pixels, so compare depths by time, not by
    // byte rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}

}  // namespace

BENCHMARK(BM_NoiseDetect)->ArgsProduct({{0, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_NoiseFilter)->ArgsProduct({{0, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
