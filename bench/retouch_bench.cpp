// Face retouching through the platform on a 23-megapixel portrait (4800 x 4800 blue-first) made
// from the studio portrait fixture (one face) and from a 2 x 2 tiling of it (four faces): the
// face retouch pass with every feature at full level (conversion to 4:2:0, one kit apply per
// face, conversion back) and the kit part of the face pass (detect, analyse, recommend),
// anchored by the engine's own correction (VMR_Apply of its default parameters with sharpening,
// four threads) of the same image in the same run. Time is wall time; CPU is the whole
// process's processor time (every thread), the steadier figure on a busy machine.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vmplat/core/FaceContext.h"
#include "vmplat/core/KitPlanes.h"
#include "vmr_engine.h"
#include "vmsys/codecs.h"

namespace {

using vmplat::ApplyRecord;
using vmplat::FaceContext;
using vmplat::WorkImage;

constexpr int32_t kSide = 4800;

std::string sourceDir() {
    const char* env = std::getenv("VM_SOURCE_DIR");
    return env ? env : VM_BENCH_SOURCE_DIR;
}

struct Portrait {
    std::vector<uint8_t> pixels;
    bool ok = false;
};

// The fixture enlarged (bilinear) to kSide for one face, or as 2 x 2 tiles for four.
const Portrait& portrait(int32_t faces) {
    static Portrait p[2];
    Portrait& r = p[faces == 1 ? 0 : 1];
    const int32_t tiles = faces == 1 ? 1 : 2;
    if (r.ok) return r;
    vmsys::codecs::Frame frame;
    if (vmsys::codecs::decodeFile(sourceDir() + "/platform/core/tests/data/studio_portrait.jpg", frame) !=
        vmsys::codecs::Status::Ok)
        return r;
    const int32_t w = int32_t(frame.width), h = int32_t(frame.height), bpp = int32_t(frame.bytesPerPixel());
    const int32_t tile = kSide / tiles;
    r.pixels.resize(size_t(kSide) * kSide * 3);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            const double sx = ((x % tile) + 0.5) * w / tile - 0.5, sy = ((y % tile) + 0.5) * h / tile - 0.5;
            const int32_t x0 = std::max(0, std::min(w - 1, int32_t(std::floor(sx))));
            const int32_t y0 = std::max(0, std::min(h - 1, int32_t(std::floor(sy))));
            const int32_t x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
            const double fx = std::max(0.0, std::min(1.0, sx - x0)), fy = std::max(0.0, std::min(1.0, sy - y0));
            for (int32_t c = 0; c < 3; ++c) {
                auto at = [&](int32_t xx, int32_t yy) { return double(frame.pixels[yy * frame.stride() + xx * bpp + c]); };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
                r.pixels[(size_t(y) * kSide + x) * 3 + c] = uint8_t(v + 0.5);
            }
        }
    r.ok = true;
    return r;
}

// FNV-1a of the retouched pixels: the label lets a change of the pass be checked for
// byte-identical output against an older build.
std::string hashLabel(const std::vector<uint8_t>& pixels) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : pixels) h = (h ^ b) * 1099511628211ull;
    char text[40];
    std::snprintf(text, sizeof text, "output %016" PRIx64, h);
    return text;
}

WorkImage imageOf(std::vector<uint8_t>& pixels) {
    return WorkImage{0, kSide, kSide, kSide * 3, 3, pixels.data()};
}

ApplyRecord everyFeature() {
    ApplyRecord r;
    for (bool* on : {&r.fbSmoothOn, &r.fbTeethOn, &r.fbFaceSlimOn, &r.fbEyeEnhanceOn, &r.fbEyeEnlargeOn,
                     &r.fbEyeCirclesOn, &r.fbCatchlightOn, &r.fbBlemishOn, &r.fbDeflashOn, &r.fbSkinToningOn,
                     &r.fbBlushOn, &r.fbLipSharpOn, &r.bMascara, &r.bEyeshadow, &r.bEyeliner, &r.bLipstick,
                     &r.bLipliner})
        *on = true;
    for (int32_t* level : {&r.fbSmooth, &r.fbTeeth, &r.fbFaceSlim, &r.fbEyeEnhance, &r.fbEyeEnlarge, &r.fbEyeCircles,
                           &r.fbCatchlight, &r.fbBlemish, &r.fbDeflash, &r.fbSkinToning, &r.fbBlush, &r.fbLipSharp,
                           &r.iMascara, &r.iEyeshadow, &r.iEyeliner, &r.iLipstick, &r.iLipliner})
        *level = 100;
    return r;
}

void BM_EngineApply(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!portrait(n).ok) return state.SkipWithError("no portrait fixture");
    std::vector<uint8_t> work = portrait(n).pixels;
    VMRBITMAP bmp{kSide, kSide, kSide * 3, VMR_BGR24, work.data()};
    VMRENGINE* engine = VMR_CreateEngine();
    VMRPROFILE* profile = VMR_Calc(&bmp, nullptr, engine, VMR_FEATURE_CORE, 0, nullptr, nullptr, nullptr, 0);
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    param.core.bSharpen = 1;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), portrait(n).pixels.data(), work.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(VMR_Apply(&bmp, engine, profile, &param, nullptr));
    }
    VMR_ReleaseProfile(profile);
    VMR_DestroyEngine(engine);
}
BENCHMARK(BM_EngineApply)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// detect + analyse + recommend of the face pass.
void BM_KitFacePass(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!portrait(n).ok) return state.SkipWithError("no portrait fixture");
    std::vector<uint8_t> work = portrait(n).pixels;
    vmplat::PlatformEntryPoints entry{};
    int32_t faces = 0;
    for (auto _ : state) {
        FaceContext context(entry, nullptr);
        context.kitAnalyse(imageOf(work), true, true, nullptr, 0);
        vmrk::VMR_FACE* list = nullptr;
        context.kitFaces(&list, &faces);
    }
    state.counters["faces"] = faces;
}
BENCHMARK(BM_KitFacePass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FaceRetouchPass(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!portrait(n).ok) return state.SkipWithError("no portrait fixture");
    std::vector<uint8_t> work = portrait(n).pixels;
    vmplat::PlatformEntryPoints entry{};
    FaceContext context(entry, nullptr);
    context.kitAnalyse(imageOf(work), true, true, nullptr, 0);
    const ApplyRecord record = everyFeature();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), portrait(n).pixels.data(), work.size());
        WorkImage image = imageOf(work);
        state.ResumeTiming();
        benchmark::DoNotOptimize(context.faceRetouchPass(image, true, true, true, record, nullptr));
    }
    vmrk::VMR_FACE* list = nullptr;
    int32_t faces = 0;
    context.kitFaces(&list, &faces);
    state.counters["faces"] = faces;
    state.SetLabel(hashLabel(work));
}
BENCHMARK(BM_FaceRetouchPass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The pass with one feature at a time: feature 0 has every level at 0 (the baseline: the
// conversions, the kit's frames, work list and analysis per face), 1 to 17 each feature alone
// (its cost is the increment over the baseline), 18 all of them (as BM_FaceRetouchPass).
struct PassFeature {
    const char* name;
    bool ApplyRecord::*on;
    int32_t ApplyRecord::*level;
};
const PassFeature kPassFeatures[] = {
    {"none", nullptr, nullptr},
    {"skin_smoothing", &ApplyRecord::fbSmoothOn, &ApplyRecord::fbSmooth},
    {"eye_enhancement", &ApplyRecord::fbEyeEnhanceOn, &ApplyRecord::fbEyeEnhance},
    {"teeth", &ApplyRecord::fbTeethOn, &ApplyRecord::fbTeeth},
    {"eye_enlargement", &ApplyRecord::fbEyeEnlargeOn, &ApplyRecord::fbEyeEnlarge},
    {"shine", &ApplyRecord::fbDeflashOn, &ApplyRecord::fbDeflash},
    {"face_slimming", &ApplyRecord::fbFaceSlimOn, &ApplyRecord::fbFaceSlim},
    {"catchlight", &ApplyRecord::fbCatchlightOn, &ApplyRecord::fbCatchlight},
    {"eye_circles", &ApplyRecord::fbEyeCirclesOn, &ApplyRecord::fbEyeCircles},
    {"skin_toning", &ApplyRecord::fbSkinToningOn, &ApplyRecord::fbSkinToning},
    {"blush", &ApplyRecord::fbBlushOn, &ApplyRecord::fbBlush},
    {"mascara", &ApplyRecord::bMascara, &ApplyRecord::iMascara},
    {"eyeshadow", &ApplyRecord::bEyeshadow, &ApplyRecord::iEyeshadow},
    {"lipstick", &ApplyRecord::bLipstick, &ApplyRecord::iLipstick},
    {"eyeliner", &ApplyRecord::bEyeliner, &ApplyRecord::iEyeliner},
    {"lipliner", &ApplyRecord::bLipliner, &ApplyRecord::iLipliner},
    {"lip_sharpening", &ApplyRecord::fbLipSharpOn, &ApplyRecord::fbLipSharp},
    {"blemishes", &ApplyRecord::fbBlemishOn, &ApplyRecord::fbBlemish},
    {"all", nullptr, nullptr},
};
constexpr int32_t kAllPassFeatures = 18;

void BM_FaceRetouchPassFeature(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0)), feature = int32_t(state.range(1));
    if (!portrait(n).ok) return state.SkipWithError("no portrait fixture");
    std::vector<uint8_t> work = portrait(n).pixels;
    vmplat::PlatformEntryPoints entry{};
    FaceContext context(entry, nullptr);
    context.kitAnalyse(imageOf(work), true, true, nullptr, 0);
    ApplyRecord record = everyFeature();
    if (feature != kAllPassFeatures) {
        for (int32_t i = 1; i < kAllPassFeatures; ++i) record.*kPassFeatures[i].on = i == feature;
        // With every switch off the pass would not run in an apply; it is timed here as the
        // cost every feature starts from.
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), portrait(n).pixels.data(), work.size());
        WorkImage image = imageOf(work);
        state.ResumeTiming();
        benchmark::DoNotOptimize(context.faceRetouchPass(image, true, true, true, record, nullptr));
    }
    state.SetLabel(std::string(kPassFeatures[feature].name) + ", " + hashLabel(work));
}
BENCHMARK(BM_FaceRetouchPassFeature)
    ->ArgsProduct({{1, 4}, benchmark::CreateDenseRange(0, kAllPassFeatures, 1)})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The pass's conversions alone: into planes, and back with every luma sample changed (every
// pixel rewritten) or with nothing changed (every pixel compared, none written).
void BM_KitPlanes(benchmark::State& state) {
    const int32_t mode = int32_t(state.range(0));
    if (!portrait(1).ok) return state.SkipWithError("no portrait fixture");
    std::vector<uint8_t> work = portrait(1).pixels;
    WorkImage image = imageOf(work);
    std::vector<uint8_t> planes(vmplat::kitPlaneBytes(kSide, kSide));
    vmrk::ImageDescriptor d;
    vmplat::toKitPlanes(image, true, planes.data(), &d);
    std::vector<uint8_t> edited = planes;
    if (mode == 1)
        for (size_t i = 0; i < size_t(kSide) * kSide; ++i) edited[i] = uint8_t(edited[i] ^ 1);
    for (auto _ : state) {
        if (mode == 0) {
            vmplat::toKitPlanes(image, true, planes.data(), &d);
        } else {
            state.PauseTiming();
            std::memcpy(work.data(), portrait(1).pixels.data(), work.size());
            state.ResumeTiming();
            vmplat::fromKitPlanes(edited.data(), true, image);
        }
    }
    state.SetLabel(mode == 0 ? "to planes" : (mode == 1 ? "back, all changed" : "back, none changed"));
}
BENCHMARK(BM_KitPlanes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
