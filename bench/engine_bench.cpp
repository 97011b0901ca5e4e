// Speed of the engine stages on a generated 12-megapixel photo-like image. A plain
// memcpy of the same buffer is the floor every per-pixel stage is measured against.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/colour_lut.h"
#include "core/l1norm_filter.h"
#include "core/sharpen.h"
#include "core/table_colour.h"
#include "core/tone_curves.h"
#include "vmr_engine.h"

namespace {

// 4000 x 3000 gives 12,000,000 pixels, so the 3-byte image takes 36,000,000 bytes and the 16-bit
// luminance plane 24,000,000. Rows are packed without padding, which is why kWidth * 3 serves as
// the row step below.
constexpr int32_t kWidth = 4000;
constexpr int32_t kHeight = 3000;

// Smooth colour gradients with a little noise, so lookups spread over many cells.
const std::vector<uint8_t>& PhotoBgr24() {
    // Built on the first call and then shared by reference, so a stage that is handed writable
    // pixels must get its own copy, or later benchmarks would start from altered input.
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 3);
        // The fixed seed makes the noise the same in each run, so timings compare like with like.
        std::mt19937 rng(12);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
                // The remainder 0 to 8 becomes -4 to 4. The cast comes before the subtraction
                // because the generator's result is unsigned and would wrap below zero.
                const int n = static_cast<int>(rng() % 9) - 4;
                uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + x) * 3];
                // Without the clamp, a gradient value of 0 with noise -4 would wrap to 252 when
                // narrowed to a byte.
                p[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(255 * v * (1 - u)) + n, 0, 255));
                p[1] = static_cast<uint8_t>(
                    std::clamp(static_cast<int>(200 * std::sin(3.1f * u) * v + 30) + n, 0, 255));
                p[2] = static_cast<uint8_t>(std::clamp(static_cast<int>(255 * u) + n, 0, 255));
            }
        return px;
    }();
    return image;
}

std::vector<int16_t> LuminancePlane() {
    const auto& px = PhotoBgr24();
    std::vector<int16_t> lum(static_cast<size_t>(kWidth) * kHeight);
    // The largest channel times 128: 255 becomes 32640, which still fits in int16_t.
    for (size_t i = 0; i < lum.size(); ++i)
        lum[i] = static_cast<int16_t>(128 * std::max({px[3 * i], px[3 * i + 1], px[3 * i + 2]}));
    return lum;
}

// The library expects the total over the whole run, hence the multiplication by the iteration
// count.
void SetBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_MemcpyFloor(benchmark::State& state) {
    const auto& src = PhotoBgr24();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, src.size());
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_L1NormFilter(benchmark::State& state) {
    auto plane = LuminancePlane();
    // Works out to exp(-0.01), about 0.99. The weights and the filter are given the same value.
    const float a = std::exp(-1.0f / (200.0f * 0.5f));
    std::vector<uint16_t> s(kWidth);
    vmr::BuildL1NormWeights(s.data(), kWidth, a);
    for (auto _ : state) {
        vmr::L1NormFilter(plane.data(), kWidth, kHeight, s.data(), a);
        benchmark::ClobberMemory();
    }
    SetBytes(state, plane.size() * sizeof(int16_t));
}
BENCHMARK(BM_L1NormFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColourLut8(benchmark::State& state) {
    // Plain auto drops the const reference and copies the photo. The copy is made once, so each
    // pass gets the buffer as the pass before left it.
    auto px = PhotoBgr24();
    const int32_t diffusion = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        vmr::ColourLutStage8(1, 0.5f, diffusion, 0.5f, &px[2], &px[1], &px[0], kWidth, kHeight, 3,
                             kWidth * 3);
        benchmark::ClobberMemory();
    }
    SetBytes(state, px.size());
}
BENCHMARK(BM_ColourLut8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColourLut16(benchmark::State& state) {
    const auto& px8 = PhotoBgr24();
    std::vector<uint16_t> px(px8.size());
    // Scaling by 256 takes 255 to 65280, so the low byte is always zero and nothing overflows.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>(px8[i] * 256);
    for (auto _ : state) {
        // The row step of 12,000 counts 16-bit samples; the same row is 24,000 bytes.
        vmr::ColourLutStage16(0, 0.5f, 0, 0.0f, &px[2], &px[1], &px[0], kWidth, kHeight, 3, kWidth * 3);
        benchmark::ClobberMemory();
    }
    SetBytes(state, px.size() * sizeof(uint16_t));
}
BENCHMARK(BM_ColourLut16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TableColourStage8(benchmark::State& state) {
    // Taken once from the untouched photo and not rebuilt between passes.
    const auto lum = LuminancePlane();
    auto px = PhotoBgr24();
    for (auto _ : state) {
        vmr::TableColourStage8(&px[2], &px[1], &px[0], lum.data(), kWidth, kHeight, 3, kWidth * 3, 2, 0.3f);
        benchmark::ClobberMemory();
    }
    SetBytes(state, px.size());
}
BENCHMARK(BM_TableColourStage8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfraredStage8(benchmark::State& state) {
    auto px = PhotoBgr24();
    for (auto _ : state) {
        // Height comes before width here, unlike in the other stages; both are int32_t, so a swap
        // would compile silently.
        vmr::InfraredStage8(&px[2], &px[1], &px[0], kHeight, kWidth, 3, kWidth * 3, 0.75f);
        benchmark::ClobberMemory();
    }
    SetBytes(state, px.size());
}
BENCHMARK(BM_InfraredStage8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SharpenLuminance(benchmark::State& state) {
    auto lum = LuminancePlane();
    for (auto _ : state) {
        // 32640 is 255 * 128, the highest value LuminancePlane can produce.
        vmr::SharpenLuminance(lum.data(), kWidth, kHeight, 0.6f, 32640);
        benchmark::ClobberMemory();
    }
    SetBytes(state, lum.size() * sizeof(int16_t));
}
BENCHMARK(BM_SharpenLuminance)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToneCurves(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<float> A(static_cast<size_t>(n)), B(static_cast<size_t>(n));
    for (auto _ : state) {
        // Both builders receive the same two tables of n entries, so the reported time covers the
        // pair.
        vmr::BuildHighContrastCurves(A.data(), B.data(), 12, 0, 80, 0.42f, n);
        vmr::BuildHighDefinitionCurves(A.data(), B.data(), 12, 80, 0.93f, n);
        benchmark::DoNotOptimize(A.data());
    }
}
BENCHMARK(BM_ToneCurves)->Arg(256)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_SetParam(benchmark::State& state) {
    VMRPARAM p;
    int32_t preset = 0;
    for (auto _ : state) {
        // The mask cycles the preset through 0 to 7, so the ninth call is back at 0 and the time
        // averages over all eight.
        VMR_SetParam(&p, preset++ & 7);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_SetParam);

}  // namespace

BENCHMARK_MAIN();
