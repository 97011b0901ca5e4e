// The screen's colours: filling the display buffers of a 24 MP image with and without a
// monitor profile, against lcms2's own single-threaded transform and a plain memcpy; the
// conversion's share of a 1200-pixel preview apply; and a 24 MP save in ProPhoto RGB
// against one in sRGB.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/QVMRParams.h"
#include "vmplat/core/DisplayFill.h"
#include "vmplat/core/IVMRPlatform.h"
#include "vmplat/core/PixelBuffer.h"
#include "vmplat/imageio/Save.h"
#include "vmsys/codecs.h"
#include "vmsys/colour.h"

namespace {

namespace colour = vmsys::colour;
using vmplat::PixelBuffer;

constexpr int kWidth = 6000, kHeight = 4000;  // 24 MP

// A photo-like 24 MP source: smooth gradients with a little grain, three bytes a pixel.
struct Source {
    PixelBuffer pixels;
    Source() {
        pixels.width = kWidth;
        pixels.height = kHeight;
        pixels.stride = kWidth * 3;
        pixels.allocate(nullptr, static_cast<std::int64_t>(pixels.stride) * kHeight);
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> grain(-6, 6);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = pixels.pixels + static_cast<std::int64_t>(y) * pixels.stride;
            for (int x = 0; x < kWidth; ++x) {
                const int base[3] = {40 + 170 * x / kWidth, 30 + 200 * y / kHeight, 220 - 180 * x / kWidth};
                for (int c = 0; c < 3; ++c) row[x * 3 + c] = std::uint8_t(std::max(0, std::min(255, base[c] + grain(rng))));
            }
        }
    }
    ~Source() { pixels.release(nullptr); }
};

const Source& source() {
    static const Source s;
    return s;
}

const colour::ProfileBytes& wideGamut() {
    static const colour::ProfileBytes p = colour::buildProfile(colour::StandardProfile::ProPhoto);
    return p;
}

void LcmsOneThread(benchmark::State& state) {
    PixelBuffer display;
    vmplat::fillDisplayBuffers(source().pixels, display, nullptr, nullptr);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(display.stride) * display.height);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE wide = cmsOpenProfileFromMem(wideGamut().data(), cmsUInt32Number(wideGamut().size()));
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGRA_8, wide, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    std::memset(out.data(), 0, out.size());  // its pages are there before the clock runs
    for (auto _ : state) {
        cmsDoTransformLineStride(t, display.pixels, out.data(), kWidth, kHeight, display.stride, display.stride, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(wide);
    cmsCloseProfile(srgb);
    display.release(nullptr);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(LcmsOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// bands: 0 as the platform chooses them, 1 the copy on the calling thread alone as before.
void DisplayFill(benchmark::State& state) {
    const bool withProfile = state.range(0) != 0;
    const int bands = static_cast<int>(state.range(1));
    const std::shared_ptr<const colour::Transform> toScreen =
        withProfile ? colour::screenTransform(wideGamut()) : nullptr;
    PixelBuffer display, screen;
    // The buffers are made once, as a platform's are for each image: the fills reuse them.
    vmplat::fillDisplayBuffers(source().pixels, display, &screen, toScreen.get(), bands);
    for (auto _ : state) {
        vmplat::fillDisplayBuffers(source().pixels, display, &screen, toScreen.get(), bands);
        benchmark::DoNotOptimize(display.pixels);
    }
    display.release(nullptr);
    screen.release(nullptr);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(DisplayFill)
    ->ArgNames({"profile", "bands"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void Memcpy(benchmark::State& state) {
    const std::size_t bytes = std::size_t(kWidth) * kHeight * 4;
    std::vector<std::uint8_t> from(bytes, 7), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- in the platform ------------------------------------------------------------------

struct Released {
    void operator()(vmplat::IVMRPlatform* p) const {
        if (p) p->release();
    }
};
using PlatformPtr = std::unique_ptr<vmplat::IVMRPlatform, Released>;

std::string tempFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/vm_display_bench_XXXXXX";
        if (!mkdtemp(t.data())) std::abort();
        return t;
    }();
    return folder;
}

// The monitor profile named the way the settings name it, so no X server is needed.
std::string profileFile() {
    static const std::string path = [] {
        const std::string p = tempFolder() + "/monitor.icm";
        colour::writeProfileFile(wideGamut(), p);
        return p;
    }();
    return path;
}

// The 24 MP source as a JPEG file (quality 0.93).
std::string photoFile() {
    static const std::string path = [] {
        const std::string p = tempFolder() + "/photo24.jpg";
        const vmsys::codecs::FrameView v{kWidth, kHeight, 3, 8, std::size_t(source().pixels.stride), source().pixels.pixels};
        vmsys::codecs::WriteOptions o;
        o.quality = 0.93f;
        vmsys::codecs::encodeFile(p, vmsys::codecs::ContainerFormat::Jpeg, v, o);
        return p;
    }();
    return path;
}

PlatformPtr platformFor(bool withProfile) {
    vmplat::setDisplayProfileSetting(withProfile ? profileFile() : std::string());
    return PlatformPtr(vmplat::createPlatform("Velmora Bench", VM_BENCH_PLUGIN_DIR, tempFolder().c_str(),
                                              (tempFolder() + "/no-looks").c_str(), false, false));
}

// The default correction at preview size (1200 pixels) of the 24 MP photo: the display fill
// with its screen copy is part of each apply.
void PreviewApply(benchmark::State& state) {
    const bool withProfile = state.range(0) != 0;
    PlatformPtr p = platformFor(withProfile);
    if (!p || p->openImage(photoFile().c_str(), nullptr, 1200, nullptr, nullptr) != 0) {
        state.SkipWithError("cannot open the photo");
        return;
    }
    QVMRParams params;
    int step = 0;
    // The first apply waits for the face pass of the open.
    ParamsView first;
    params.toView(first);
    p->applyParams(&first, nullptr, false);
    for (auto _ : state) {
        // A new level each time: an unchanged set is not applied again.
        params.block(0).iDeltaR = (++step % 2) ? 1 : 0;
        ParamsView view;
        params.toView(view);
        p->applyParams(&view, nullptr, false);
    }
}
BENCHMARK(PreviewApply)->ArgName("profile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A neutral save of the 24 MP JPEG: colour space 1 converts every pixel into ProPhoto RGB.
void Save24(benchmark::State& state) {
    PlatformPtr p = platformFor(false);
    if (!p) {
        state.SkipWithError("no platform");
        return;
    }
    QVMRParams params;
    VMRParams& b = params.block(0);
    b.bGroupTone = b.bGroupColor = b.bGroupDetails = b.bGroupFace = b.bGroupEyes = b.bGroupSkin = 0;
    b.bGroupMakeup = b.bGroupLooks = b.bGroupPreprocess = b.bGroupQuickCorrect = b.bGroupFinishing = 0;
    ParamsView view;
    params.toView(view);
    vmplat::imageio::SaveImageOptions o;
    o.colourSpace = static_cast<std::int32_t>(state.range(0));
    const std::string target = tempFolder() + "/saved.jpg";
    for (auto _ : state)
        if (p->saveImage(photoFile().c_str(), target.c_str(), &view, &o, nullptr, nullptr, nullptr, nullptr) != 0)
            state.SkipWithError("save failed");
}
BENCHMARK(Save24)->ArgName("colourSpace")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
