// Eye localisation and the engine's face pass: the time one face's eye search takes, and
// the face pass of an analysis at the two detection sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "analysis/analysis_passes.h"
#include "analysis/core_profile.h"
#include "analysis/face_pass.h"
#include "cascade_support.h"
#include "eye_routines.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;

// One drawn face of `side` pixels; the scanner keeps its grey image and one result.
void BM_LocateEyes(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    fdtest::GreyImage img(side * 3, side * 2, fdtest::kBack);
    img.addNoise(3, 1);
    img.plantFace(side, side / 2, side, 0, fdtest::Pose::Frontal, false);
    fdtest::HandModel hand;
    FaceModel model = hand.model;
    model.eyeCascade = &kHandEyeCascade;
    fdtest::CountingAllocator alloc;
    FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = 0x800;
    FaceScanner* scanner = nullptr;
    if (createFaceScanner(alloc.get(), &config, &scanner) != 0) {
        state.SkipWithError("no scanner");
        return;
    }
    scanner->faceModel = &model;
    FaceScannerImage r = fdtest::greyRecord(img);
    scanner->ops->process(scanner, &r, nullptr, nullptr);
    scanner->clearResultList();
    scanner->addCandidate(FdRect{side, side / 2, side, side}, 100, 0, 0, 1);
    for (auto _ : state) benchmark::DoNotOptimize(scanner->locateEyes());
    scanner->ops->release(scanner);
}
BENCHMARK(BM_LocateEyes)->Arg(40)->Arg(60)->Arg(100)->Arg(300);

// The whole face pass with the compiled-in model on a noisy photo-sized image.
void BM_FacePass(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0)), height = width * 3 / 4;
    const int32_t fast = static_cast<int32_t>(state.range(1));
    const int32_t stride = ((width * 3 + 3) / 4) * 4;
    std::vector<uint8_t> pixels(size_t(stride) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 37 + (i >> 7)) & 0xFF);
    const vmr::PlaneImage plane{
        0, width, height, stride, 3, pixels.data(), pixels.data() + 1, pixels.data() + 2};
    for (auto _ : state) {
        auto* profile = static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
        vmr::DetectFaces(plane, profile, fast);
        vmr::ReleaseCoreProfile(profile);
    }
}
BENCHMARK(BM_FacePass)->Args({1024, 0})->Args({2048, 0})->Args({1024, 1})->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
