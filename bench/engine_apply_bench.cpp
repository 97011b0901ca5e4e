// Speed of the 8-bit apply on a generated 24-megapixel BGR24 photo: the four-quadrant
// apply with its four threads, the same work forced onto one thread, and a memcpy of
// the same buffer as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/core_profile.h"
#include "apply_pipeline.h"
#include "core/calc_profile.h"
#include "core/engine_memory.h"
#include "core/presets.h"
#include "vmsys/threads.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kMapWidth = 2000;  // the analysis samples every third pixel
constexpr int32_t kMapHeight = 1334;

const std::vector<uint8_t>& PhotoBgr24() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 3);
        std::mt19937 rng(12);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
                const int n = static_cast<int>(rng() % 9) - 4;
                uint8_t* p = &px[(static_cast<size_t>(y) * kWidth + x) * 3];
                p[0] = static_cast<uint8_t>(std::clamp(static_cast<int>(200 * v * (1 - u)) + n, 0, 255));
                p[1] = static_cast<uint8_t>(
                    std::clamp(static_cast<int>(180 * std::sin(3.1f * u) * v + 20) + n, 0, 255));
                p[2] = static_cast<uint8_t>(std::clamp(static_cast<int>(230 * u) + n, 0, 255));
            }
        return px;
    }();
    return image;
}

// A profile as the analysis of this photo would leave it: mild tint, levels, a detail map.
VMRCOREPROFILE* MakeProfile() {
    auto* p = static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
    const float gains[3] = {0.95f, 1.0f, 1.08f};
    for (int v = 0; v < 4; ++v) {
        p->bAbnormalTint[v] = 1;
        for (int c = 0; c < 3; ++c) p->fTintGain[v][c] = gains[c];
    }
    for (auto& set : p->iBlackLevel)
        for (int32_t i = 0; i <= 200; ++i) set[i] = i / 20;
    for (int32_t& w : p->iWhiteLevel) w = 235;
    for (auto& row : p->iAutoStrength)
        for (int32_t& s : row) s = 60;
    p->iWidth = kMapWidth;
    p->iHeight = kMapHeight;
    const int64_t n = static_cast<int64_t>(kMapWidth) * kMapHeight;
    auto* map = static_cast<int16_t*>(vmr::AllocEngineBuffer(static_cast<int32_t>(n * 2)));
    std::mt19937 rng(3);
    for (int64_t i = 0; i < n; ++i) map[i] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    p->pDetailMap = map;
    p->bDetailMapValid = 1;
    p->iDetailLow = -12;
    p->iDetailHigh = 12;
    p->iHighClip = 250;
    p->toneModel.init();
    return p;
}

void RunApply(benchmark::State& state, bool oneThread) {
    const std::vector<uint8_t>& source = PhotoBgr24();
    std::vector<uint8_t> work(source.size());
    VMRCOREPROFILE* profile = MakeProfile();
    VMRPARAM param;
    vmr::FillPreset(&param, 4);
    param.core.bSharpen = 1;
    VMRBITMAP bmp{kWidth, kHeight, kWidth * 3, VMR_BGR24, work.data()};
    const vmr::PlaneImage plane = vmr::PlaneOverBitmap(bmp, 1);
    vmsys::failAllThreadStarts(oneThread);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), source.data(), source.size());
        state.ResumeTiming();
        int32_t strength = param.core.iStrength;
        benchmark::DoNotOptimize(vmr::PipelineApplyCore(
            plane, profile, static_cast<float>(kWidth) / kMapWidth, param.core, 1, 0, &strength));
    }
    vmsys::failAllThreadStarts(false);
    vmr::ReleaseCoreProfile(profile);
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Apply8FourThreads(benchmark::State& state) {
    RunApply(state, false);
}
void BM_Apply8OneThread(benchmark::State& state) {
    RunApply(state, true);
}

void BM_MemcpyFloor(benchmark::State& state) {
    const std::vector<uint8_t>& source = PhotoBgr24();
    std::vector<uint8_t> work(source.size());
    for (auto _ : state) {
        std::memcpy(work.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(kWidth) * kHeight / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Apply8FourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply8OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
