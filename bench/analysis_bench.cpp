// Speed of the engine's image analysis on a photo-sized view (1600 x 1067, below the
// size at which the analysis starts sampling).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analysis/analysis_passes.h"

namespace {

struct Photo {
    int32_t width = 1600, height = 1067, stride = 1600 * 3;
    std::vector<uint8_t> bytes;
    // The members above are declared before bytes and so are initialised first; the size is 4800 x
    // 1067 = 5,121,600 bytes.
    Photo() : bytes(size_t(stride) * height) {
        // Smooth shading, a warm cast and fine texture, so every pass has work to do.
        uint32_t seed = 12345;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // Unsigned overflow wraps, so the fixed seed gives the same texture in each run.
                // The noise takes its 0 to 23 from the upper bits, as the low bits of such a
                // generator repeat quickly.
                seed = seed * 1103515245u + 12345u;
                const int noise = int((seed >> 16) % 24);
                uint8_t* p = bytes.data() + size_t(y) * stride + size_t(x) * 3;
                // The highest value here is 40 + 149 + 23 = 212, so min() does not flatten the
                // shading.
                p[0] = uint8_t(std::min(255, 40 + 150 * x / width + noise));
                p[1] = uint8_t(std::min(255, 30 + 120 * y / height + noise));
                p[2] = uint8_t(std::min(255, 20 + 90 * (x + y) / (width + height) + noise));
            }
    }
    // The view borrows its pixels: the three pointers lead into bytes, one byte apart with a pixel
    // step of 3, so the Photo must outlive it.
    vmr::PlaneImage plane() {
        return vmr::PlaneImage{0, width, height, stride, 3, bytes.data(), bytes.data() + 1, bytes.data() + 2};
    }
};

// Built on the first call, which the benchmarks make before their timed loops. They share the
// pixels, so a pass that wrote to them would change the input of later ones.
Photo& SharedPhoto() {
    static Photo photo;
    return photo;
}

void BM_WholeAnalysis(benchmark::State& state) {
    Photo& photo = SharedPhoto();
    for (auto _ : state) {
        const vmr::CoreProfileResult r = vmr::BuildCoreProfileWithFaces(photo.plane(), 0, 1, 0);
        benchmark::DoNotOptimize(r.profile);
        // Released inside the loop, so its cost counts in the figure; without it each iteration
        // would leave a profile behind.
        vmr::ReleaseCoreProfile(r.profile);
    }
}
BENCHMARK(BM_WholeAnalysis)->Unit(benchmark::kMillisecond);

void BM_TintEstimation(benchmark::State& state) {
    Photo& photo = SharedPhoto();
    const int32_t variant = static_cast<int32_t>(state.range(0));
    float c = 0, s = 0, g[3];
    for (auto _ : state) {
        const uint8_t* b = photo.bytes.data();
        // This call takes height before width, unlike PlaneImage.
        benchmark::DoNotOptimize(vmr::EstimateTint8(b, b + 1, b + 2, photo.height, photo.width, photo.stride,
                                                    3, variant, 10, 0, &c, &s, &g[0], &g[1], &g[2]));
    }
}
BENCHMARK(BM_TintEstimation)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ImageStatistics(benchmark::State& state) {
    Photo& photo = SharedPhoto();
    vmr::WorkImage* work = vmr::CreateWorkImage(photo.plane());
    auto* profile = static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
    profile->bAbnormalTint[0] = 1;
    // calloc leaves the gains at zero, so they are first set to the neutral 1 and then one of them
    // to 1.3.
    for (auto& gains : profile->fTintGain)
        for (float& gain : gains) gain = 1.0f;
    profile->fTintGain[0][2] = 1.3f;
    for (auto _ : state) benchmark::DoNotOptimize(vmr::CollectImageStats8(work, profile));
    std::free(profile);
    vmr::FreeWorkImage(work);
}
BENCHMARK(BM_ImageStatistics)->Unit(benchmark::kMillisecond);

void BM_ToneModel(benchmark::State& state) {
    Photo& photo = SharedPhoto();
    auto* profile = static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
    for (auto _ : state) benchmark::DoNotOptimize(vmr::RunToneModel(photo.plane(), profile));
    std::free(profile);
}
BENCHMARK(BM_ToneModel)->Unit(benchmark::kMillisecond);

void BM_FloatDetailPass(benchmark::State& state) {
    Photo& photo = SharedPhoto();
    vmr::WorkImage* work = vmr::CreateWorkImage(photo.plane());
    for (auto _ : state) {
        // Each iteration starts from a new zeroed profile, unlike the tone model above, which
        // reuses one; allocation and release are therefore timed too.
        auto* profile = static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
        profile->iBlackLevel[0][2] = profile->iBlackLevel[2][2] = 10;
        profile->iWhiteLevel[0] = profile->iWhiteLevel[2] = 240;
        benchmark::DoNotOptimize(vmr::AnalysePass8(vmr::PlaneImage{}, work, profile, 1.0f));
        vmr::ReleaseCoreProfile(profile);
    }
    vmr::FreeWorkImage(work);
}
BENCHMARK(BM_FloatDetailPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
