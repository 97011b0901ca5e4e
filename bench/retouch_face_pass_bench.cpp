// The client's face pass on a 23-megapixel planar 4:2:0 photo (4800 x 4800) made of the kit's
// test photo: enlarged twelve times for one face (about 900 pixels wide), or as 2 x 2 tiles
// enlarged six times for four faces (about 450 pixels wide, 30 in the detector's copy):
// detection, analysis and recommendation as one run, then the split by pass (detection, the
// landmark pass on its grey copy, the slot pass on its grey copy, the core pass,
// recommendation). A memcpy of the image's 36 MB in the same run is the floor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit_tiles_photo.h"
#include "locator/face_input.h"
#include "locator/face_slot_unit.h"
#include "locator/landmark_locator.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_recommend.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/images.h"

namespace {

using namespace vmrk;

constexpr int32_t kWidth = 4800, kHeight = 4800;

std::string sourceDir() {
    const char* env = std::getenv("VM_SOURCE_DIR");
    return env ? env : VM_BENCH_SOURCE_DIR;
}

// The photo with n faces.
const kitbench::TilesPhoto& photo(int32_t n) {
    return kitbench::facesPhoto(sourceDir(), n);
}

bool ready(benchmark::State& state, int32_t n) {
    if (!photo(n).ok) {
        state.SkipWithError(photo(n).error.c_str());
        return false;
    }
    return true;
}

// The face list as detection, analysis and recommendation leave it, made once.
struct Analysed {
    RetouchEngine* engine = nullptr;
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
};
Analysed& analysed(int32_t n) {
    static Analysed a[2];
    Analysed& r = a[n == 1 ? 0 : 1];
    if (!r.engine) {
        createRetouchEngine(&r.engine);
        r.engine->ops->detectFaces(r.engine, &photo(n).image, &r.faces, &r.count);
        r.engine->ops->analyseFaces(r.engine, &photo(n).image, r.faces, r.count);
    }
    return r;
}

int32_t greyCopy(const ImageDescriptor* image, uint32_t limit, ImageDescriptor* grey) {
    RetouchAllocator* a = defaultRetouchAllocator();
    ImageDescriptor copy{};
    int32_t s = RetouchAllocator::workingCopy(a, image, limit, &copy);
    if (s != kKitOk) return s;
    s = RetouchAllocator::allocGreyImage(a, grey, copy.width, copy.height);
    if (s == kKitOk) sampleChannel(&copy, 0, nullptr, grey);
    RetouchAllocator::freeImage(a, &copy);
    return s;
}

void BM_MemcpyFloor(benchmark::State& state) {
    if (!ready(state, 1)) return;
    const auto& p = photo(1);
    const size_t n = p.planes[0].size() + 2 * p.planes[1].size();
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        size_t at = 0;
        for (int32_t k = 0; k < 3; ++k) {
            std::memcpy(dst.data() + at, p.planes[k].data(), p.planes[k].size());
            at += p.planes[k].size();
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// detectFaces + analyseFaces + recommendSettings, as the client runs them on a fresh engine.
void BM_FacePass(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!ready(state, n)) return;
    int32_t faces = 0, status = 0;
    for (auto _ : state) {
        RetouchEngine* engine = nullptr;
        createRetouchEngine(&engine);
        VMR_FACE* list = nullptr;
        int32_t count = 0;
        engine->ops->detectFaces(engine, &photo(n).image, &list, &count);
        if (count > 0) {
            engine->ops->analyseFaces(engine, &photo(n).image, list, count);
            std::vector<FaceRetouchSettings> settings(static_cast<size_t>(count));
            status = engine->ops->recommendSettings(engine, &photo(n).image, list, uint32_t(count), settings.data());
        }
        faces = count;
        engine->ops->freeFaces(engine, list, count);
        engine->ops->release(engine);
    }
    state.counters["faces"] = faces;
    state.counters["status"] = status;
}
BENCHMARK(BM_FacePass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitDetect(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!ready(state, n)) return;
    RetouchEngine* engine = nullptr;
    createRetouchEngine(&engine);
    for (auto _ : state) {
        VMR_FACE* list = nullptr;
        int32_t count = 0;
        engine->ops->detectFaces(engine, &photo(n).image, &list, &count);
        engine->ops->freeFaces(engine, list, count);
    }
    engine->ops->release(engine);
}
BENCHMARK(BM_SplitDetect)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The grey copy of at most 1280 pixels and the locator over every face.
void BM_SplitLandmarkPass(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!ready(state, n)) return;
    const Analysed& a = analysed(n);
    RetouchAllocator* alloc = defaultRetouchAllocator();
    for (auto _ : state) {
        ImageDescriptor grey{};
        greyCopy(&photo(n).image, kLocatorWorkingSide, &grey);
        LandmarkLocator* locator = nullptr;
        const LocatorConfig config = {12, 0, 0};
        getLandmarkLocatorApi()->create(alloc, &config, &locator);
        for (int32_t i = 0; i < a.count; ++i) {
            LocatorFaceInput in;
            locatorInputFromFace(&a.faces[i], kWidth, int32_t(grey.width > grey.height ? grey.width : grey.height), &in);
            locator->ops->addFace(locator, &in);
        }
        benchmark::DoNotOptimize(locator->ops->process(locator, &grey));
        locator->ops->release(locator);
        RetouchAllocator::freeImage(alloc, &grey);
    }
}
BENCHMARK(BM_SplitLandmarkPass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The grey copy of at most 640 pixels and the slot unit over every face.
void BM_SplitSlotPass(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!ready(state, n)) return;
    const Analysed& a = analysed(n);
    RetouchAllocator* alloc = defaultRetouchAllocator();
    for (auto _ : state) {
        ImageDescriptor grey{};
        greyCopy(&photo(n).image, 640, &grey);
        const int32_t s = int32_t((int64_t(grey.width) * 1024) / kWidth);
        std::vector<FaceSlotEntry> entries(size_t(a.count));
        for (int32_t i = 0; i < a.count; ++i) {
            const VMR_FACE& f = a.faces[i];
            auto sc = [s](int32_t v) { return int32_t((int64_t(v) * s + 512) >> 10); };
            entries[size_t(i)] = {44,         sc(f.faceRect.x), sc(f.faceRect.y), sc(f.faceRect.width), sc(f.faceRect.height),
                                  sc(f.leftEye.x), sc(f.leftEye.y), sc(f.rightEye.x), sc(f.rightEye.y), f.id, 0};
        }
        const FaceSlotUnitApi* api = getFaceSlotUnitApi();
        FaceSlotUnit* unit = nullptr;
        api->table->create(api, alloc, &unit);
        const FaceSlotConfig config = {12, 100, 1};
        unit->ops->configure(unit, &config);
        benchmark::DoNotOptimize(unit->ops->process(unit, 1, entries.data(), a.count, &grey));
        unit->ops->release(unit);
        RetouchAllocator::freeImage(alloc, &grey);
    }
}
BENCHMARK(BM_SplitSlotPass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The core's per-face analysis on a fresh core, entries as the analysis builds them.
void BM_SplitCorePass(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!ready(state, n)) return;
    const Analysed& a = analysed(n);
    std::vector<RetouchFaceEntry> entries(size_t(a.count));
    for (int32_t i = 0; i < a.count; ++i) analysisFaceEntry(&a.faces[i], kWidth, kHeight, &entries[size_t(i)]);
    for (auto _ : state) {
        state.PauseTiming();
        RetouchEngine* engine = nullptr;
        createRetouchEngine(&engine);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            engine->core->ops->analyse(engine->core, &photo(n).image, entries.data(), uint32_t(a.count), nullptr));
        state.PauseTiming();
        engine->ops->release(engine);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SplitCorePass)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitRecommend(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    if (!ready(state, n)) return;
    Analysed& a = analysed(n);
    std::vector<FaceRetouchSettings> settings(size_t(a.count));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            a.engine->ops->recommendSettings(a.engine, &photo(n).image, a.faces, uint32_t(a.count), settings.data()));
}
BENCHMARK(BM_SplitRecommend)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
