// The face retouch of a 23-megapixel planar 4:2:0 photo (4800 x 4800, the kit's test photo
// enlarged twelve times for one face, or 2 x 2 tiles enlarged six times for four faces) as the
// client drives it: one applyRetouch per face with that face's recommended settings. Every level
// 0 is the baseline (frames, work list and analysis); then each feature alone at full strength,
// and all of them together. The anchor in the same run is the engine's VMR_Apply of its automatic
// correction ("Intelligent Auto", default four threads) on the same photo in BGR24.
//
// Closing figures: (all features) / (engine apply) for one and four faces, and per feature the
// increment over the baseline.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSharedPointer>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit_tiles_photo.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"
#include "vmplat/passes/apply_record.h"
#include "vmr_engine.h"

namespace {

using namespace vmrk;

constexpr int32_t kWidth = 4800, kHeight = 4800;

// The environment variable wins over the path fixed at build time, so the program can also run
// against sources that have been moved.
std::string sourceDir() {
    const char* env = std::getenv("VM_SOURCE_DIR");
    return env ? env : VM_BENCH_SOURCE_DIR;
}

const kitbench::TilesPhoto& photo(int32_t n) {
    return kitbench::facesPhoto(sourceDir(), n);
}

// Faces and their recommended settings, made once per photo.
struct Prepared {
    RetouchEngine* engine = nullptr;
    vmrk::VMR_FACE* faces = nullptr;
    int32_t count = 0;
    std::vector<FaceRetouchSettings> settings;
};
// Slot 0 belongs to the one-face photo and slot 1 to every other count, so a program can use only
// one other count besides 1. The engine pointer marks a filled slot. If the photo could not be
// loaded, the record comes back empty with a null engine.
Prepared& prepared(int32_t n) {
    static Prepared p[2];
    Prepared& r = p[n == 1 ? 0 : 1];
    if (!r.engine && photo(n).ok) {
        createRetouchEngine(&r.engine);
        // The order matters: detection delivers the faces and their count, analysis works on those
        // faces, and the recommendation needs them plus a settings array already sized to the
        // count.
        r.engine->ops->detectFaces(r.engine, &photo(n).image, &r.faces, &r.count);
        r.engine->ops->analyseFaces(r.engine, &photo(n).image, r.faces, r.count);
        r.settings.resize(size_t(r.count));
        r.engine->ops->recommendSettings(r.engine, &photo(n).image, r.faces, uint32_t(r.count), r.settings.data());
    }
    return r;
}

using Level = int32_t FaceRetouchSettings::*;
// A row ties a label to the settings field it drives. The level is a pointer to a member, so one
// loop can set any of the fields; it is null where a row stands for no single field.
struct Feature {
    const char* name;
    Level level;
};
// The position in this table is the benchmark's second argument. The first and last rows have no
// field of their own, and setLevels relies on them staying at the ends.
const Feature kFeatures[] = {
    {"none", nullptr},
    {"skin_smoothing", &FaceRetouchSettings::smoothingLevel},
    {"eye_enhancement", &FaceRetouchSettings::eyeEnhancementLevel},
    {"teeth", &FaceRetouchSettings::teethWhiteningLevel},
    {"eye_enlargement", &FaceRetouchSettings::eyeEnlargementLevel},
    {"shine", &FaceRetouchSettings::deflashLevel},
    {"face_slimming", &FaceRetouchSettings::faceSlimmingLevel},
    {"catchlight", &FaceRetouchSettings::catchlightLevel},
    {"eye_circles", &FaceRetouchSettings::eyeCirclesLevel},
    {"skin_toning", &FaceRetouchSettings::toningLevel},
    {"blush", &FaceRetouchSettings::blushLevel},
    {"mascara", &FaceRetouchSettings::mascaraLevel},
    {"eyeshadow", &FaceRetouchSettings::eyeshadowLevel},
    {"lipstick", &FaceRetouchSettings::lipstickLevel},
    {"eyeliner", &FaceRetouchSettings::eyelinerLevel},
    {"lipliner", &FaceRetouchSettings::liplinerLevel},
    {"lip_sharpening", &FaceRetouchSettings::lipSharpeningLevel},
    {"blemishes", &FaceRetouchSettings::blemishLevel},
    {"all", nullptr},
};
// Must remain the index of the "all" row. A new feature goes before that row and raises this
// number by one.
constexpr int32_t kAll = 18;

// Walks rows 1 to 17 and so never follows the null pointers in rows 0 and 18. Feature 3 gives
// teeth 255 and the rest 0, feature 0 turns every listed level off, and feature 18 sets them all
// to 255. Other settings keep their recommended values.
void setLevels(FaceRetouchSettings* s, int32_t feature) {
    for (int32_t i = 1; i < kAll; ++i) s->*kFeatures[i].level = feature == kAll || feature == i ? 255 : 0;
}

void BM_Retouch(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0)), feature = int32_t(state.range(1));
    const kitbench::TilesPhoto& p = photo(n);
    if (!p.ok) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    Prepared& r = prepared(n);
    // The retouch works in place, so it gets its own planes. The copied descriptor still points at
    // the shared photo until the next loop redirects it.
    std::vector<uint8_t> planes[3] = {p.planes[0], p.planes[1], p.planes[2]};
    ImageDescriptor image = p.image;
    for (int32_t k = 0; k < 3; ++k) image.planes[k].data = planes[k].data();
    int32_t status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Brings back the original pixels with the clock stopped, so each run retouches the same
        // photo and the copy is not counted.
        for (int32_t k = 0; k < 3; ++k) std::memcpy(planes[k].data(), p.planes[k].data(), planes[k].size());
        state.ResumeTiming();
        // The faces are done one after another on the same image, so a later face is processed on
        // the result of the earlier ones. The settings are copied for each call, which leaves the
        // stored recommendation as it was.
        for (int32_t i = 0; i < r.count; ++i) {
            FaceRetouchSettings s = r.settings[size_t(i)];
            setLevels(&s, feature);
            status = r.engine->ops->applyRetouch(r.engine, &image, &r.faces[i], 1, &s);
        }
    }
    state.SetLabel(kFeatures[feature].name);
    state.counters["faces"] = r.count;
    state.counters["status"] = status;
}

struct EngineDeleter {
    void operator()(VMRENGINE* e) const { VMR_DestroyEngine(e); }
};
struct ProfileDeleter {
    void operator()(VMRPROFILE* p) const { VMR_ReleaseProfile(p); }
};

// Registers the built-in resources first, as the ":/" path cannot be opened without them. The
// preset's first layer is then carried into the engine's parameters by way of an ApplyRecord.
// Returns false if the file, a group or the named preset is missing.
bool autoParam(VMRPARAM& param) {
    vmInitPresetResources();
    PresetCollection collection;
    if (!readPresetFile(":/presets/trovane.preset", true, false, collection) || collection.groups.empty()) return false;
    const QSharedPointer<Preset> preset = collection.groups[0]->findPreset("Intelligent Auto", "en");
    if (!preset) return false;
    vmplat::ApplyRecord record;
    record.fillFrom(*preset->layerParams(0));
    record.toEngineParam(param);
    return true;
}

// The photo as BGR24 (full-range BT.601).
std::vector<uint8_t> bgrOf(const kitbench::TilesPhoto& p) {
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const double Y = p.planes[0][size_t(y) * kWidth + x];
            // A chroma sample serves a block of 2 x 2 pixels, hence the halved coordinates.
            // Subtracting 128 makes neutral grey zero.
            const double cb = p.planes[1][size_t(y / 2) * (kWidth / 2) + x / 2] - 128.0;
            const double cr = p.planes[2][size_t(y / 2) * (kWidth / 2) + x / 2] - 128.0;
            // Clamps and rounds to the nearest byte. With Y = 100, cb = 0 and cr = 50, red is
            // 170.1 and becomes 170, green is 64.3 and becomes 64, and blue stays 100.
            auto c = [](double v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5)); };
            uint8_t* o = &out[(size_t(y) * kWidth + x) * 3];
            o[0] = c(Y + 1.772 * cb);
            o[1] = c(Y - 0.344136 * cb - 0.714136 * cr);
            o[2] = c(Y + 1.402 * cr);
        }
    return out;
}

void BM_EngineAuto(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    const kitbench::TilesPhoto& p = photo(n);
    if (!p.ok) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    const std::vector<uint8_t> bgr = bgrOf(p);
    std::vector<uint8_t> work(bgr);
    // The bitmap refers to work's memory, so refilling work in the loop is enough to reset it.
    // Rows are packed at kWidth * 3 = 14400 bytes.
    VMRBITMAP bmp{kWidth, kHeight, kWidth * 3, VMR_BGR24, work.data()};
    // Declared before the profile, so it is destroyed after it. The profile is calculated once
    // from the unchanged photo, before the timing.
    std::unique_ptr<VMRENGINE, EngineDeleter> engine(VMR_CreateEngine());
    std::unique_ptr<VMRPROFILE, ProfileDeleter> profile(VMR_Calc(&bmp, nullptr, engine.get(), VMR_FEATURE_CORE, 0, nullptr, nullptr, nullptr, 0));
    VMRPARAM param;
    // Gives the parameters their starting values before autoParam writes the preset into them.
    VMR_SetParam(&param, 0);
    if (!profile || !autoParam(param)) {
        state.SkipWithError("no profile or no automatic preset");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), bgr.data(), bgr.size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(VMR_Apply(&bmp, engine.get(), profile.get(), &param, nullptr));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the built-in presets are Qt resources
    // For each face count the engine's own correction is registered first, followed by the 19 rows
    // of the feature table, which makes 40 benchmarks in total. Row 0 is the baseline to subtract
    // from the others.
    for (int32_t n : {1, 4}) {
        benchmark::RegisterBenchmark(("EngineAuto/" + std::to_string(n)).c_str(), BM_EngineAuto)
            ->Arg(n)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (int32_t f = 0; f <= kAll; ++f)
            benchmark::RegisterBenchmark("Retouch", BM_Retouch)
                ->Args({n, f})
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the options it knows, so anything left over is a mistyped one and
    // ends the program before the long runs start.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
