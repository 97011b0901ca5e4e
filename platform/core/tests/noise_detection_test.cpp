// Noise detection of the face context with the outside noise library: a layer's noise
// pass reads the profile kind of its preset, and measuring only the kinds the layers
// read (as a save does) leaves each of their passes what it needs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host_emulator.h"
#include "temp_folder.h"
#include "vmplat/passes/noise_bands.h"
#include "vmsys/blocks.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/LibraryBinding.h"

namespace {

using vmplat::ApplyRecord;
using vmplat::BoundLibrary;
using vmplat::FaceContext;
using vmplat::WorkImage;

// A flat grey photo with strong noise, 8-bit blue-first.
struct NoisyImage {
    static constexpr int kW = 160, kH = 120;
    std::vector<std::uint8_t> px;
    NoisyImage() {
        std::mt19937 rng(77);
        std::normal_distribution<double> noise(0.0, 14.0);
        px.resize(static_cast<std::size_t>(kW) * 3 * kH);
        for (auto& s : px) s = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, 128.0 + noise(rng))));
    }
    WorkImage work() {
        WorkImage w;
        w.width = kW;
        w.height = kH;
        w.stride = kW * 3;
        w.bytesPerPixel = 3;
        w.data = px.data();
        return w;
    }
};

ApplyRecord noiseRecord(std::int32_t preset, bool on, std::int32_t opacity) {
    ApplyRecord r{};
    r.noiseRemovalOn = on ? 1 : 0;
    r.presetNumber = preset;
    r.vmOpacity = opacity;
    r.iISO = -1;
    return r;
}

TEST(NoiseDetection, EachLayerFindsTheKindItsPassReads) {
    vmtest::TempFolder folder;
    folder.put(VM_NOISE_LIBRARY, vmplat::libraryFileName(BoundLibrary::Noise));
    vmplat::LibraryBinding binding;
    binding.bind(folder.path());
    ASSERT_NE(binding.entry().noiseFilter, nullptr);

    struct Case {
        const char* name;
        std::int32_t preset;
        bool on;
        std::int32_t opacity;
        int kind;  // -1: no noise pass
    };
    const Case cases[] = {
        {"automatic colour noise", 0, true, 100, 0},
        {"strong colour noise", 3, true, 100, 0},
        {"grain", 4, true, 100, 1},
        {"grain at half opacity", 4, true, 50, 1},
        {"noise removal off", 0, false, 100, -1},
        {"nothing of the layer shows", 4, true, 0, -1},
    };
    for (const Case& c : cases) {
        const ApplyRecord r = noiseRecord(c.preset, c.on, c.opacity);
        NoisyImage photo;
        WorkImage image = photo.work();
        FaceContext context(binding.entry(), nullptr);
        EXPECT_EQ(context.noiseKindFor(r, -1, "Camera"), c.kind) << c.name;
        if (c.kind < 0) continue;
        // Only that kind measured: the layer's pass still filters.
        const bool wanted[2] = {c.kind == 0, c.kind == 1};
        context.detectNoise(image, true, -1, "Camera", nullptr, wanted);
        const std::vector<std::uint8_t> before = photo.px;
        EXPECT_TRUE(context.noisePass(r, image, true, nullptr)) << c.name;
        EXPECT_NE(photo.px, before) << c.name;
        // The other kind alone leaves the pass nothing to filter with.
        const bool other[2] = {c.kind == 1, c.kind == 0};
        context.detectNoise(image, true, -1, "Camera", nullptr, other);
        EXPECT_FALSE(context.noisePass(r, image, true, nullptr)) << c.name;
    }

    // Without the library no layer runs a noise pass.
    const vmplat::PlatformEntryPoints none{};
    FaceContext bare(none, nullptr);
    EXPECT_EQ(bare.noiseKindFor(noiseRecord(0, true, 100), -1, ""), -1);
}

// The band copies of a large image's noise pass: one block of the scratch size from the
// host's buffer procedures in host mode (given back before the pass returns), from the
// process's block cache otherwise; the pixels come out the same either way, and a host
// that has no block left still gets its image filtered, in one call.
TEST(NoiseDetection, BandCopiesLieInHostMemoryInHostMode) {
    vmtest::TempFolder folder;
    folder.put(VM_NOISE_LIBRARY, vmplat::libraryFileName(BoundLibrary::Noise));
    vmplat::LibraryBinding binding;
    binding.bind(folder.path());
    ASSERT_NE(binding.entry().noiseFilter, nullptr);
    constexpr int kW = 480, kH = 700;  // five bands, a scratch block of the cached sizes
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 14.0);
    std::vector<std::uint8_t> original(static_cast<std::size_t>(kW) * 3 * kH);
    for (auto& s : original) s = static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, 120.0 + noise(rng))));
    ASSERT_GE(vmplat::noiseBandPlan(kH).size(), 2u);

    const ApplyRecord r = noiseRecord(0, true, 100);
    auto filtered = [&](VmFilterRecord* host) {
        std::vector<std::uint8_t> px = original;
        WorkImage image;
        image.width = kW;
        image.height = kH;
        image.stride = kW * 3;
        image.bytesPerPixel = 3;
        image.data = px.data();
        FaceContext context(binding.entry(), nullptr);
        context.detectNoise(image, true, -1, "Camera", nullptr);
        EXPECT_TRUE(context.noisePass(r, image, true, host));
        return px;
    };

    const vmsys::blocks::Stats before = vmsys::blocks::stats();
    const std::vector<std::uint8_t> plain = filtered(nullptr);
    const vmsys::blocks::Stats after = vmsys::blocks::stats();
    EXPECT_EQ(after.freshBlocks + after.reusedBlocks, before.freshBlocks + before.reusedBlocks + 1);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_NE(plain, original);

    vmtest::HostEmulator host(kW, kH, 8);
    EXPECT_EQ(filtered(host.record()), plain);
    const std::int64_t n = std::min(8, kH / 128);
    EXPECT_EQ(host.requestedSizes, (std::vector<std::int64_t>{(kH + 16 * n) * kW * 3}));
    EXPECT_EQ(host.liveBlocks(), 0u);

    vmtest::HostEmulator full(kW, kH, 8);
    full.failFrom = 0;
    const std::vector<std::uint8_t> oneCall = filtered(full.record());
    EXPECT_NE(oneCall, original);
    EXPECT_EQ(full.liveBlocks(), 0u);
}

}  // namespace
