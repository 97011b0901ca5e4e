// The retouch core's analysis on a 24-megapixel planar 4:2:0 photo (6000 x 4000) made of six
// tiles of the kit's test photo enlarged five times, so that each face is about 380 pixels
// wide: the whole analyse operation with 1 and 4 faces, and its steps one by one (eyes, eyes
// with the catchlight refinement, mouth, face contour, inner lip points). A memcpy of the
// image's 36 MB in the same run is the floor the goals are stated against.
//
// Faces come from detection on one tile, scaled and placed on every tile; the landmarks, when
// the shared face data is found beside the source tree, from the photo's labelled record.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "retouchkit/apply_format.h"
#include "retouchkit/engine.h"
#include "retouchkit/eye_analysis.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/images.h"
#include "kit_tiles_photo.h"

namespace {

using namespace vmrk;

constexpr int32_t kTile = 400, kScale = 5, kBig = kTile * kScale;
constexpr int32_t kWidth = 6000, kHeight = 4000;

std::string sourceDir() {
    const char* env = std::getenv("VM_SOURCE_DIR");
    return env ? env : VM_BENCH_SOURCE_DIR;
}

struct Setup {
    const std::vector<uint8_t>* planes = nullptr;  // the photo's three planes
    ImageDescriptor image{};
    std::vector<RetouchFaceEntry> entries;  // one per tile, tile order
    std::vector<std::vector<KitPoint>> landmarks;
    bool ok = false;
    std::string error;
};

// 68 labelled points of the test photo's face (in its 400-pixel tile), or empty.
std::vector<double> labelledPoints() {
    const std::string dir = sourceDir() + "/../shared/facedata/";
    std::ifstream faces(dir + "faces.tsv"), marks(dir + "landmarks.tsv");
    std::vector<double> xy;
    std::string line, id;
    double sq[4] = {};
    while (std::getline(faces, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
        if (f.size() > 12 && f[1] == "sk_astronaut") {
            id = f[0];
            std::sscanf(f[12].c_str(), "%lf,%lf,%lf,%lf", &sq[0], &sq[1], &sq[2], &sq[3]);
        }
    }
    while (!id.empty() && std::getline(marks, line)) {
        std::stringstream ss(line);
        std::string fid, crop;
        std::getline(ss, fid, '\t');
        std::getline(ss, crop, '\t');
        if (fid != id || crop != "U") continue;
        for (std::string c; std::getline(ss, c, '\t');) xy.push_back(std::stod(c));
        const double s = 400.0 / 512.0;
        for (size_t k = 0; k + 1 < xy.size(); k += 2) {
            xy[k] = (sq[0] + (xy[k] - 24) * sq[2] / 80) * s;
            xy[k + 1] = (sq[1] + (xy[k + 1] - 24) * sq[3] / 80) * s;
        }
        break;
    }
    if (xy.size() != 136) xy.clear();
    return xy;
}

Setup& setup() {
    static Setup st = [] {
        Setup s;
        static kitbench::TilesPhoto photo;
        kitbench::buildTilesPhoto(sourceDir() + "/retouchkit/tests/data/astronaut.jpg", kWidth, kHeight, kScale, 6,
                                  &photo);
        if (!photo.ok) {
            s.error = photo.error;
            return s;
        }
        s.image = photo.image;
        s.planes = photo.planes;
        const VMR_FACE face = photo.tileFace;
        const std::vector<double> xy = labelledPoints();
        const int32_t tilesX = kWidth / kBig, tilesY = kHeight / kBig;
        s.landmarks.resize(size_t(tilesX * tilesY));
        for (int32_t t = 0; t < tilesX * tilesY; ++t) {
            const int32_t ox = (t % tilesX) * kBig, oy = (t / tilesX) * kBig;
            VMR_FACE f = face;
            f.id = t + 1;
            f.faceRect = {ox + face.faceRect.x * kScale, oy + face.faceRect.y * kScale, face.faceRect.width * kScale,
                          face.faceRect.height * kScale};
            f.leftEye = {ox + face.leftEye.x * kScale, oy + face.leftEye.y * kScale};
            f.rightEye = {ox + face.rightEye.x * kScale, oy + face.rightEye.y * kScale};
            std::vector<KitPoint>& L = s.landmarks[size_t(t)];
            L.assign(251, KitPoint{0, 0});
            if (!xy.empty()) {
                auto P = [&](int32_t k) {
                    return KitPoint{ox + int32_t(std::lround(xy[2 * k] * kScale)), oy + int32_t(std::lround(xy[2 * k + 1] * kScale))};
                };
                for (int32_t i = 0; i < 12; ++i) L[i] = P(17 + int32_t(std::lround(i * 9.0 / 11)));
                const int32_t eye0[6] = {39, 40, 41, 36, 37, 38};
                for (int32_t i = 0; i < 6; ++i) L[12 + i] = P(eye0[i]), L[18 + i] = P(42 + i);
                for (int32_t i = 0; i < 8; ++i) L[24 + i] = P(27 + int32_t(std::lround(i * 8.0 / 7)));
                for (int32_t i = 0; i < 12; ++i) L[32 + i] = P(48 + i);
                L[44] = P(61), L[45] = P(62), L[46] = P(63);
                for (int32_t i = 0; i < 15; ++i) L[47 + i] = P(int32_t(std::lround(i * 16.0 / 14)));
                f.landmarks = L.data();
                f.landmarkCount = 62;
            }
            RetouchFaceEntry e;
            buildFaceEntry(&f, kWidth, kHeight, &e);
            s.entries.push_back(e);
        }
        s.ok = true;
        return s;
    }();
    return st;
}

bool ready(benchmark::State& state) {
    if (!setup().ok) {
        state.SkipWithError(setup().error.c_str());
        return false;
    }
    return true;
}

// A fresh engine per run: the core keeps what succeeded and would not measure it again.
struct Fresh {
    RetouchEngine* engine = nullptr;
    Fresh() { createRetouchEngine(&engine); }
    ~Fresh() { engine->ops->release(engine); }
    RetouchCore* core() { return engine->core; }
};

void clearInnerPoints() {
    for (auto& L : setup().landmarks)
        for (int32_t k = 62; k < 68; ++k) L[k] = {0, 0};
}

void BM_MemcpyFloor(benchmark::State& state) {
    if (!ready(state)) return;
    const std::vector<uint8_t>* planes = setup().planes;
    const size_t n = planes[0].size() + 2 * planes[1].size();
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        size_t at = 0;
        for (int32_t k = 0; k < 3; ++k) {
            const std::vector<uint8_t>& p = planes[k];
            std::memcpy(dst.data() + at, p.data(), p.size());
            at += p.size();
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole analyse operation with 1 or 4 faces.
void BM_Analyse(benchmark::State& state) {
    if (!ready(state)) return;
    const uint32_t n = uint32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        clearInnerPoints();
        auto* kit = new Fresh;
        state.ResumeTiming();
        benchmark::DoNotOptimize(kit->core()->ops->analyse(kit->core(), &setup().image, setup().entries.data(), n, nullptr));
        state.PauseTiming();
        if (const FaceParamRecord* r = findFaceParamRecord(kit->core(), 1)) state.counters["mask"] = r->featureMask;
        delete kit;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Analyse)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The step driver with one feature on (and its set-up), for the split by step.
void runDriver(benchmark::State& state, RetouchFeature feature) {
    if (!ready(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        auto* kit = new Fresh;
        RetouchCore* core = kit->core();
        setupApplyFormat(core, 0, nullptr, &setup().image, nullptr, nullptr);
        // One free record from the core's allocator.
        core->faceParams = static_cast<FaceParamRecord*>(core->allocator->ops->allocate(core->allocator, sizeof(FaceParamRecord)));
        std::memset(core->faceParams, 0, sizeof(FaceParamRecord));
        core->faceParamCount = 1;
        core->featureLevels[feature] = 50;
        state.ResumeTiming();
        const int32_t status = analyseFaceEntries(core, &core->format.applyImage, setup().entries.data(), 1, 0);
        state.PauseTiming();
        state.counters["status"] = status;
        state.counters["mask"] = core->faceParams[0].featureMask;
        delete kit;
        state.ResumeTiming();
    }
}

// Both eye tasks of one face, on the calling thread.
void BM_StepEyes(benchmark::State& state) {
    if (!ready(state)) return;
    const RetouchFaceEntry& e = setup().entries[0];
    ImageWindow win{};
    win.image = setup().image;
    win.fullWidth = kWidth;
    win.fullHeight = kHeight;
    for (auto _ : state) {
        for (int32_t k = 0; k < 2; ++k) {
            EyeResult res{};
            EyeWork work{};
            const KitRect& box = k ? e.eyeBox1 : e.eyeBox0;
            EyeTask t{kTaskNotRun, k, defaultRetouchAllocator(), &win, rollQuadrant(e.rollAngle), e.rollAngle, &box.x, &res, &work};
            locateEyeTask(&t);
            defaultRetouchAllocator()->ops->free(defaultRetouchAllocator(), work.rowsLeft);
            defaultRetouchAllocator()->ops->free(defaultRetouchAllocator(), work.rowsRight);
            benchmark::DoNotOptimize(res.irisRadius);
        }
    }
}
BENCHMARK(BM_StepEyes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The eye step as the driver runs it (two workers) with the catchlight refinement.
void BM_StepEyesAndCatchlight(benchmark::State& state) { runDriver(state, kCatchlight); }
BENCHMARK(BM_StepEyesAndCatchlight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepMouth(benchmark::State& state) { runDriver(state, kTeethWhitening); }
BENCHMARK(BM_StepMouth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepContour(benchmark::State& state) { runDriver(state, kFaceSlimming); }
BENCHMARK(BM_StepContour)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inner lip points after the mouth analysis (the mouth is measured outside the timing).
void BM_StepInnerLips(benchmark::State& state) {
    if (!ready(state)) return;
    Fresh kit;
    RetouchCore* core = kit.core();
    core->ops->analyse(core, &setup().image, setup().entries.data(), 1, nullptr);
    setupApplyFormat(core, 0, nullptr, &setup().image, nullptr, nullptr);
    for (auto _ : state) {
        clearInnerPoints();
        FaceStageRecord st{};
        st.entry = setup().entries[0];
        st.stageFlag = 1;
        st.shapeOk = 1;
        benchmark::DoNotOptimize(analyseFaceRegions(core, &st, 1, 1024, 1024));
    }
}
BENCHMARK(BM_StepInnerLips)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
