// Speed of the analysis (VMR_Calc) and of the correction (VMR_Apply) on generated
// photo-like images of 12 and 24 megapixels in BGR24, BGRA32 and BGR48: with the
// default threads (four quadrants, banded analysis) and with the same work forced
// onto the calling thread, plus a memcpy of the same buffer as the floor.
//
// The "ApplyIntelligentAuto" cases apply the engine parameters that the platform makes
// from the default built-in preset (tint removal, contrast, sharpening and all else it
// turns on), so the correction a new user gets first is timed beside the engine presets.
//
// Figures are megapixels per second ("MP/s"). The whole run stays well under three
// minutes on eight cores: every case runs a fixed, small number of iterations.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSharedPointer>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "resources/resources.h"
#include "vmplat/passes/apply_record.h"
#include "vmr_engine.h"
#include "vmsys/threads.h"

namespace {

struct Size {
    int32_t width;
    int32_t height;
};
constexpr Size kSizes[2] = {{4000, 3000}, {6000, 4000}};  // 12 MP, 24 MP

int32_t BytesPerPixel(int32_t format) {
    switch (format) {
        case VMR_BGR24:
            return 3;
        case VMR_BGRA32:
            return 4;
        case VMR_BGR48:
            return 6;
        default:
            return 0;
    }
}

const char* FormatName(int32_t format) {
    switch (format) {
        case VMR_BGR24:
            return "BGR24";
        case VMR_BGRA32:
            return "BGRA32";
        case VMR_BGR48:
            return "BGR48";
        default:
            return "?";
    }
}

// A generated photo: smooth gradients, a separable texture, fine noise, a blue-green
// cast and about one stop of under-exposure, so tint removal, levels and contrast all
// have real work to do. Samples are built as linear floats, then written in the format.
struct Photo {
    int32_t width = 0, height = 0, format = -1, stride = 0;
    std::vector<uint8_t> pixels;
};

void FillPhoto(Photo& photo) {
    const int32_t w = photo.width, h = photo.height, bpp = BytesPerPixel(photo.format);
    photo.stride = w * bpp;
    photo.pixels.assign(static_cast<size_t>(photo.stride) * h, 0);
    // Separable tables keep the generation to a few seconds at 24 MP.
    std::vector<float> colWave(static_cast<size_t>(w)), rowWave(static_cast<size_t>(h));
    for (int32_t x = 0; x < w; ++x) {
        const float u = static_cast<float>(x) / static_cast<float>(w);
        colWave[static_cast<size_t>(x)] =
            0.04f * std::sin(37.0f * u) + 0.02f * std::sin(251.0f * u * (1.0f + u));
    }
    for (int32_t y = 0; y < h; ++y) {
        const float v = static_cast<float>(y) / static_cast<float>(h);
        rowWave[static_cast<size_t>(y)] =
            0.03f * std::sin(23.0f * v) + 0.02f * std::sin(307.0f * v * (1.0f + v));
    }
    const float cast[3] = {1.07f, 1.02f, 0.92f};  // B, G, R: a mild cool cast
    const float exposure = 0.62f;                 // under-exposed
    uint32_t rng = 0x9e3779b9u;
    const bool wide = photo.format == VMR_BGR48;
    const float scale = wide ? 65535.0f : 255.0f;
    for (int32_t y = 0; y < h; ++y) {
        const float v = static_cast<float>(y) / static_cast<float>(h);
        uint8_t* row = photo.pixels.data() + static_cast<size_t>(y) * photo.stride;
        for (int32_t x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(w);
            // Sky above a soft horizon, warmer ground below with more texture, a bright
            // patch (sun-lit wall) to the right.
            const float ground = 1.0f / (1.0f + std::exp(-(v - 0.45f) * 25.0f));
            const float base = 0.55f - 0.2f * v +
                               0.25f * std::exp(-8.0f * ((u - 0.7f) * (u - 0.7f) + (v - 0.6f) * (v - 0.6f)));
            const float cx = colWave[static_cast<size_t>(x)], cy = rowWave[static_cast<size_t>(y)];
            const float texture = (0.3f + ground) * (cx + cy + 6.0f * cx * cy);
            const float hue[3] = {1.1f - 0.5f * ground, 1.0f - 0.1f * ground, 0.85f + 0.2f * ground};
            for (int c = 0; c < 3; ++c) {
                rng ^= rng << 13;
                rng ^= rng >> 17;
                rng ^= rng << 5;
                const float noise = (static_cast<float>(rng & 0xffffu) / 65535.0f - 0.5f) * 0.03f;
                const float value =
                    std::clamp((base * hue[c] + texture + noise) * cast[c] * exposure, 0.0f, 1.0f);
                const uint32_t q = static_cast<uint32_t>(value * scale + 0.5f);
                if (wide) {
                    row[x * 6 + c * 2] = static_cast<uint8_t>(q & 0xffu);
                    row[x * 6 + c * 2 + 1] = static_cast<uint8_t>(q >> 8);
                } else {
                    row[x * bpp + c] = static_cast<uint8_t>(q);
                }
            }
            if (photo.format == VMR_BGRA32) row[x * 4 + 3] = 255;
        }
    }
}

// One image at a time: the cases for one size and format run one after another, so
// only the current photo is kept (the largest, 24 MP BGR48, is 144 MB).
const Photo& PhotoFor(int32_t width, int32_t height, int32_t format) {
    static Photo photo;
    if (photo.width != width || photo.height != height || photo.format != format) {
        photo = Photo{};
        photo.width = width;
        photo.height = height;
        photo.format = format;
        FillPhoto(photo);
    }
    return photo;
}

// Forces the engine's work onto the calling thread: every thread start fails, so each
// quadrant and band runs inline, and the processor count the banded stages size
// themselves by is one. Restored on scope exit.
class ThreadMode {
public:
    explicit ThreadMode(bool oneThread) : oneThread_(oneThread) {
        if (oneThread_) {
            vmsys::setProcessorCountOverride(1);
            vmsys::failAllThreadStarts(true);
        }
    }
    ~ThreadMode() {
        if (oneThread_) {
            vmsys::failAllThreadStarts(false);
            vmsys::setProcessorCountOverride(0);
        }
    }
    ThreadMode(const ThreadMode&) = delete;
    ThreadMode& operator=(const ThreadMode&) = delete;

private:
    bool oneThread_;
};

struct EngineDeleter {
    void operator()(VMRENGINE* e) const { VMR_DestroyEngine(e); }
};
struct ProfileDeleter {
    void operator()(VMRPROFILE* p) const { VMR_ReleaseProfile(p); }
};

constexpr int32_t kFeatures = VMR_FEATURE_CORE;

void SetRate(benchmark::State& state, const Photo& photo) {
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(photo.width) * photo.height / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_Calc(benchmark::State& state, int sizeIndex, int32_t format, bool oneThread) {
    const Size size = kSizes[sizeIndex];
    const Photo& photo = PhotoFor(size.width, size.height, format);
    std::vector<uint8_t> work(photo.pixels);  // the analysis only reads, but never hand it the cache
    VMRBITMAP bmp{photo.width, photo.height, photo.stride, format, work.data()};
    std::unique_ptr<VMRENGINE, EngineDeleter> engine(VMR_CreateEngine());
    ThreadMode mode(oneThread);
    for (auto _ : state) {
        std::unique_ptr<VMRPROFILE, ProfileDeleter> profile(
            VMR_Calc(&bmp, nullptr, engine.get(), kFeatures, 0, nullptr, nullptr, nullptr, 0));
        if (!profile) {
            state.SkipWithError("VMR_Calc returned no profile");
            break;
        }
        benchmark::DoNotOptimize(profile.get());
    }
    SetRate(state, photo);
}

// The default preset's main layer as the platform converts it for the engine; false when
// the built-in collection cannot be read.
bool DefaultPresetParam(VMRPARAM& param) {
    vmInitPresetResources();
    PresetCollection collection;
    if (!readPresetFile(":/presets/trovane.preset", true, false, collection) || collection.groups.empty())
        return false;
    const QSharedPointer<Preset> preset = collection.groups[0]->findPreset("Intelligent Auto", "en");
    if (!preset) return false;
    vmplat::ApplyRecord record;
    record.fillFrom(*preset->layerParams(0));
    record.toEngineParam(param);
    return true;
}

// With `preset` the parameters of the default built-in preset, otherwise engine preset 0
// with sharpening.
void BM_Apply(benchmark::State& state, int sizeIndex, int32_t format, bool oneThread, bool preset) {
    const Size size = kSizes[sizeIndex];
    const Photo& photo = PhotoFor(size.width, size.height, format);
    std::vector<uint8_t> work(photo.pixels);
    VMRBITMAP bmp{photo.width, photo.height, photo.stride, format, work.data()};
    std::unique_ptr<VMRENGINE, EngineDeleter> engine(VMR_CreateEngine());
    // The profile comes from the analysis with default threads, outside the timing.
    std::unique_ptr<VMRPROFILE, ProfileDeleter> profile(
        VMR_Calc(&bmp, nullptr, engine.get(), kFeatures, 0, nullptr, nullptr, nullptr, 0));
    if (!profile) {
        state.SkipWithError("VMR_Calc returned no profile");
        return;
    }
    VMRPARAM param;
    VMR_SetParam(&param, 0);
    param.core.bSharpen = 1;
    if (preset && !DefaultPresetParam(param)) {
        state.SkipWithError("the default preset could not be read");
        return;
    }
    ThreadMode mode(oneThread);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), photo.pixels.data(), work.size());
        state.ResumeTiming();
        const int32_t r = VMR_Apply(&bmp, engine.get(), profile.get(), &param, nullptr);
        if (r < 0) {
            state.SkipWithError("VMR_Apply failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    // A correction that changed nothing would time an early exit, not the pipeline.
    if (std::memcmp(work.data(), photo.pixels.data(), work.size()) == 0)
        state.SkipWithError("VMR_Apply left the image unchanged");
    SetRate(state, photo);
}

void BM_MemcpyFloor(benchmark::State& state, int sizeIndex, int32_t format) {
    const Size size = kSizes[sizeIndex];
    const Photo& photo = PhotoFor(size.width, size.height, format);
    std::vector<uint8_t> work(photo.pixels.size());
    for (auto _ : state) {
        std::memcpy(work.data(), photo.pixels.data(), work.size());
        benchmark::ClobberMemory();
    }
    SetRate(state, photo);
}

// Grouped by size and format so each photo is generated once.
void RegisterAll() {
    for (int s = 0; s < 2; ++s)
        for (int32_t format : {VMR_BGR24, VMR_BGRA32, VMR_BGR48}) {
            const std::string tag = std::string("/") + (s ? "24MP" : "12MP") + "/" + FormatName(format);
            for (int one = 0; one < 2; ++one) {
                const char* threads = one ? "/threads:1" : "/threads:default";
                benchmark::RegisterBenchmark(("Calc" + tag + threads).c_str(), BM_Calc, s, format, one != 0)
                    ->Iterations(3)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
            for (int one = 0; one < 2; ++one) {
                const char* threads = one ? "/threads:1" : "/threads:4";
                benchmark::RegisterBenchmark(("Apply" + tag + threads).c_str(), BM_Apply, s, format, one != 0,
                                             false)
                    ->Iterations(3)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
            if (format == VMR_BGR24)
                benchmark::RegisterBenchmark(("ApplyIntelligentAuto" + tag + "/threads:4").c_str(), BM_Apply,
                                             s, format, false, true)
                    ->Iterations(3)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            benchmark::RegisterBenchmark(("Memcpy" + tag).c_str(), BM_MemcpyFloor, s, format)
                ->Iterations(20)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the built-in presets are Qt resources
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
