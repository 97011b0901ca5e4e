// Output fingerprints of the correction: a table of option sets run through analysis and
// apply (whole image, larger image from a smaller image's profile, local tiles, the
// one-call and test paths) on generated photos of awkward sizes in every layout, each
// output hashed with FNV-1a 64 and compared with the hashes recorded when the per-pixel
// stages were plain scalar loops. Faster stages must not move a single byte.
//
// Set VM_GOLDEN_RECORD=1 to print the table of the current build instead of checking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_kernels.h"
#include "vmr_engine.h"
#include "vmsys/threads.h"

namespace {

int32_t BytesPerPixel(int32_t format) {
    static const int32_t kBpp[8] = {3, 3, 4, 6, 8, 4, 6, 8};
    return kBpp[format];
}
bool Sixteen(int32_t format) {
    return format == VMR_BGR48 || format == VMR_BGRA64 || format == VMR_RGB48 || format == VMR_RGBA64;
}
// Sample index of red, green, blue in a pixel of the format.
void ChannelOrder(int32_t format, int32_t rgb[3]) {
    const bool bgr =
        format == VMR_BGR24 || format == VMR_BGR48 || format == VMR_BGRA64 || format == VMR_BGRA32;
    rgb[0] = bgr ? 2 : 0;
    rgb[1] = 1;
    rgb[2] = bgr ? 0 : 2;
}

uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// A generated photo in integers only (the same bytes on every machine): sky over a soft
// horizon, textured ground, a lit patch, a saturated red object (the infrared stage's
// target), a black and a clipped white block, fine noise and a cool cast with about one
// stop of under-exposure. Rows carry padding, alpha and padding bytes are set too.
struct Photo {
    std::vector<uint8_t> data;
    VMRBITMAP bmp{};
    Photo(int32_t width, int32_t height, int32_t format) {
        const int32_t bpp = BytesPerPixel(format);
        bmp = VMRBITMAP{width, height, width * bpp + 6, format, nullptr};
        data.resize(static_cast<size_t>(bmp.iStride) * height);
        uint32_t rng = 0x9e3779b9u;
        auto next = [&rng] {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            return rng;
        };
        for (auto& b : data) b = static_cast<uint8_t>(next() >> 24);
        int32_t order[3];
        ChannelOrder(format, order);
        for (int32_t y = 0; y < height; ++y) {
            const int32_t v = y * 1024 / height;
            const int32_t ground = std::clamp((v - 430) * 6, 0, 256);
            for (int32_t x = 0; x < width; ++x) {
                const int32_t u = x * 1024 / width;
                const int32_t du = u - 700, dv = v - 620;
                const int32_t patch = std::max(0, 70 - (du * du + dv * dv) / 900);
                const int32_t wave = ((x * 13 + y * 7) & 63) - 32 + ((x * 5 - y * 11) & 31) - 16;
                const int32_t texture = wave * (64 + ground) / 256;
                int32_t rgb[3];
                for (int c = 0; c < 3; ++c) {
                    const int32_t hue = c == 0   ? 80 + ground / 3
                                        : c == 1 ? 100 - ground / 12
                                                 : 115 - ground / 4;
                    rgb[c] =
                        (170 - v / 10) * hue / 100 + patch + texture + static_cast<int32_t>(next() % 9) - 4;
                }
                const int32_t cast[3] = {92, 102, 107};
                for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] * cast[c] / 100 * 62 / 100;
                if (u > 120 && u < 300 && v > 600 && v < 800) {  // a red object
                    rgb[0] = 150 + ((x + y) & 63) + static_cast<int32_t>(next() % 23);
                    rgb[1] = rgb[0] * (40 + (u & 31)) / 100;
                    rgb[2] = rgb[1] * (60 + (v & 63)) / 100;
                }
                // Near-black and near-white blocks and a saturated corner, none at the
                // limits, so the level stretch has work on every channel.
                if (u > 880 && v < 90) rgb[0] = rgb[1] = rgb[2] = 9 + (x & 1);
                if (u < 60 && v < 70) rgb[0] = rgb[1] = rgb[2] = 228;
                if (u > 940 && v > 950) rgb[0] = 236, rgb[1] = 230, rgb[2] = 3;
                uint8_t* px =
                    data.data() + static_cast<size_t>(y) * bmp.iStride + static_cast<size_t>(x) * bpp;
                for (int c = 0; c < 3; ++c) {
                    const int32_t s = std::clamp(rgb[c], 0, 255);
                    if (Sixteen(format)) {
                        const int32_t wide =
                            (s << 8) | ((x * 31 + y * 17 + c * 7 + static_cast<int32_t>(next() & 255)) & 255);
                        px[order[c] * 2] = static_cast<uint8_t>(wide & 0xff);
                        px[order[c] * 2 + 1] = static_cast<uint8_t>(wide >> 8);
                    } else {
                        px[order[c]] = static_cast<uint8_t>(s);
                    }
                }
            }
        }
        bmp.pData = data.data();
    }
    Photo(const Photo& o) : data(o.data), bmp(o.bmp) { bmp.pData = data.data(); }
    Photo& operator=(const Photo&) = delete;
    VMRBITMAP* get() { return &bmp; }
    uint64_t hash(uint64_t h = 0xcbf29ce484222325ull) const { return Fnv1a(data.data(), data.size(), h); }
};

// The analysis and apply threads forced onto the calling thread while alive.
class OneThread {
public:
    OneThread() {
        vmsys::setProcessorCountOverride(1);
        vmsys::failAllThreadStarts(true);
    }
    ~OneThread() {
        vmsys::failAllThreadStarts(false);
        vmsys::setProcessorCountOverride(0);
    }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;
};

struct EngineDeleter {
    void operator()(VMRENGINE* e) const { VMR_DestroyEngine(e); }
};
struct ProfileDeleter {
    void operator()(VMRPROFILE* p) const { VMR_ReleaseProfile(p); }
};
using ProfilePtr = std::unique_ptr<VMRPROFILE, ProfileDeleter>;

struct OptionSet {
    const char* name;
    int32_t preset;
    void (*edit)(VMRCOREPARAM&);
};

void Keep(VMRCOREPARAM&) {}

// Presets, each switch of the core correction flipped on the presets where it matters.
const OptionSet kOptionSets[] = {
    {"preset0", 0, Keep},
    {"preset1", 1, Keep},
    {"preset2", 2, Keep},
    {"preset3", 3, Keep},
    {"preset4", 4, Keep},
    {"p0-sharpen-off", 0, [](VMRCOREPARAM& c) { c.bSharpen = 0; }},
    {"p4-sharpen-off", 4, [](VMRCOREPARAM& c) { c.bSharpen = 0; }},
    {"p0-sharpen-2", 0, [](VMRCOREPARAM& c) { c.fSharpenScale = 2.0f; }},
    {"p0-contrast-off", 0, [](VMRCOREPARAM& c) { c.bContrast = 0; }},
    {"p4-contrast-off", 4, [](VMRCOREPARAM& c) { c.bContrast = 0; }},
    {"p0-tint-on", 0, [](VMRCOREPARAM& c) { c.bAbnormalTintRemoval = 1; }},
    {"p0-tint-mode0", 0,
     [](VMRCOREPARAM& c) { c.bAbnormalTintRemoval = 1, c.eTintMode = 0, c.fTintScale = 1.0f; }},
    {"p0-tint-mode2", 0, [](VMRCOREPARAM& c) { c.bAbnormalTintRemoval = 1, c.eTintMode = 2; }},
    {"p0-tint-mode3", 0,
     [](VMRCOREPARAM& c) { c.bAbnormalTintRemoval = 1, c.eTintMode = 3, c.fTintScale = 0.8f; }},
    {"p4-tint-on", 4, [](VMRCOREPARAM& c) { c.bAbnormalTintRemoval = 1; }},
    {"p4-tint-mode1", 4,
     [](VMRCOREPARAM& c) { c.bAbnormalTintRemoval = 1, c.eTintMode = 1, c.fTintScale = 1.0f; }},
    {"p0-infrared-off", 0, [](VMRCOREPARAM& c) { c.bInfrared = 0; }},
    {"p0-infrared-full", 0, [](VMRCOREPARAM& c) { c.fInfrared = 1.0f; }},
    {"p0-dcf-standard", 0, [](VMRCOREPARAM& c) { c.bDCF = 1, c.eDCFMode = 0, c.fDCF = 0.5f; }},
    {"p0-dcf-vivid", 0, [](VMRCOREPARAM& c) { c.bDCF = 1, c.eDCFMode = 1, c.fDCF = 0.4f; }},
    {"p0-dcf-diffusion", 0, [](VMRCOREPARAM& c) { c.bDCF = 1, c.eDCFMode = 1, c.bLightDiffusion = 1; }},
    {"p0-diffusion", 0, [](VMRCOREPARAM& c) { c.bLightDiffusion = 1, c.fLightDiffusion = 0.7f; }},
    {"p0-bias1", 0, [](VMRCOREPARAM& c) { c.eBiasMode = 1; }},
    {"p0-bias2", 0, [](VMRCOREPARAM& c) { c.eBiasMode = 2, c.fBiasScale = 0.3f; }},
    {"p0-bias3", 0, [](VMRCOREPARAM& c) { c.eBiasMode = 3, c.fBiasScale = 0.8f; }},
    {"p0-bias4", 0, [](VMRCOREPARAM& c) { c.eBiasMode = 4; }},
    {"p0-bias4-sharpen-off", 0, [](VMRCOREPARAM& c) { c.eBiasMode = 4, c.bSharpen = 0; }},
    {"p0-bias-out-of-range", 0, [](VMRCOREPARAM& c) { c.eBiasMode = 9; }},
    {"p4-bias0", 4, [](VMRCOREPARAM& c) { c.eBiasMode = 0; }},
    {"p0-hd-curves", 0, [](VMRCOREPARAM& c) { c.eContrastMode = 1; }},
    {"p4-hc-curves", 4, [](VMRCOREPARAM& c) { c.eContrastMode = 0; }},
    {"p0-no-dynamic-range", 0, [](VMRCOREPARAM& c) { c.bDynamicRange = 0; }},
    {"p0-vibrancy-on", 0, [](VMRCOREPARAM& c) { c.bVibrancy = 1, c.iVibrancy = 60; }},
    {"p4-tone-black-only", 4, [](VMRCOREPARAM& c) { c.bDynamicRange = 0; }},
    {"p4-tone-off", 4, [](VMRCOREPARAM& c) { c.bDynamicRange = 0, c.bVibrancy = 0; }},
    {"p0-automatic", 0, [](VMRCOREPARAM& c) { c.bUseAutomaticStrengthSelection = 1, c.iMaxStrength = 70; }},
    {"p0-strength-100", 0, [](VMRCOREPARAM& c) { c.iStrength = 100, c.iBlackEnhancement = 30; }},
    {"p0-no-faces", 0, [](VMRCOREPARAM& c) { c.bUseFAE = 0; }},
};

const int32_t kFormats[] = {VMR_BGR24, VMR_RGB24, VMR_BGRA32, VMR_RGBA32, VMR_BGR48, VMR_RGBA64};
const char* FormatName(int32_t f) {
    static const char* kNames[8] = {"BGR24",  "RGB24",  "RGBA32", "BGR48",
                                    "BGRA64", "BGRA32", "RGB48",  "RGBA64"};
    return kNames[f];
}

struct Size {
    int32_t width, height;
};
const Size kSizes[] = {{517, 389}, {203, 141}};

// The recorded fingerprints: "<option set>/<path>/<format>" to the hash of every output
// of that key (each size's bytes chained in order).
using Golden = std::map<std::string, uint64_t>;
const Golden& Recorded();

class Fingerprints {
public:
    void add(const std::string& key, uint64_t h) {
        auto it = seen_.find(key);
        seen_[key] = it == seen_.end() ? h : (it->second * 0x100000001b3ull) ^ h;
    }
    // Compares with the recorded table, or prints the table when recording.
    void check() const {
        if (std::getenv("VM_GOLDEN_RECORD")) {
            for (const auto& [key, h] : seen_)
                std::printf("    {\"%s\", 0x%016llxull},\n", key.c_str(), static_cast<unsigned long long>(h));
            return;
        }
        const Golden& golden = Recorded();
        for (const auto& [key, h] : seen_) {
            auto it = golden.find(key);
            if (it == golden.end()) {
                ADD_FAILURE() << "no recorded output for " << key;
                continue;
            }
            EXPECT_EQ(it->second, h) << key << " changed output";
        }
    }

private:
    std::map<std::string, uint64_t> seen_;
};

ProfilePtr Analyse(VMRENGINE* engine, Photo& photo, int32_t features) {
    return ProfilePtr(VMR_Calc(photo.get(), nullptr, engine, features, 0, nullptr, nullptr, nullptr, 0));
}

VMRPARAM ParamFor(const OptionSet& set) {
    VMRPARAM p;
    VMR_SetParam(&p, set.preset);
    set.edit(p.core);
    return p;
}

// Analysis then apply of every option set on every size of one format.
void RunWholeImage(int32_t format, Fingerprints& out, bool oneThread) {
    std::unique_ptr<VMRENGINE, EngineDeleter> engine(VMR_CreateEngine());
    for (const Size& size : kSizes) {
        const Photo original(size.width, size.height, format);
        std::unique_ptr<OneThread> mode;
        if (oneThread) mode = std::make_unique<OneThread>();
        Photo analysed(original);
        ProfilePtr profile = Analyse(engine.get(), analysed, VMR_FEATURE_CORE);
        ASSERT_TRUE(profile);
        for (const OptionSet& set : kOptionSets) {
            // A single-thread pass, and the layouts that only reorder the samples of
            // another, check the presets alone.
            if ((oneThread || format == VMR_RGB24 || format == VMR_RGBA64) && set.edit != Keep) continue;
            Photo work(original);
            VMRPARAM param = ParamFor(set);
            ASSERT_GE(VMR_Apply(work.get(), engine.get(), profile.get(), &param, nullptr), 0) << set.name;
            out.add(std::string(set.name) + "/apply/" + FormatName(format), work.hash());
        }
    }
}

// A smaller image's profile applied to larger versions (map scale 2 through the fixed
// resampler, above 4 through the float one) and to tiles of the larger one.
void RunScaledAndLocal(int32_t format, Fingerprints& out) {
    std::unique_ptr<VMRENGINE, EngineDeleter> engine(VMR_CreateEngine());
    Photo small(260, 190, format);
    ProfilePtr profile = Analyse(engine.get(), small, VMR_FEATURE_CORE);
    ASSERT_TRUE(profile);
    const Size larger[] = {{520, 380}, {1061, 771}};
    const char* scaledSets[] = {"preset0", "preset2", "preset4", "p0-bias3", "p0-contrast-off"};
    for (const OptionSet& set : kOptionSets) {
        if (std::find_if(std::begin(scaledSets), std::end(scaledSets), [&](const char* n) {
                return std::strcmp(n, set.name) == 0;
            }) == std::end(scaledSets))
            continue;
        for (const Size& size : larger) {
            Photo work(size.width, size.height, format);
            VMRPARAM param = ParamFor(set);
            ASSERT_GE(VMR_Apply(work.get(), engine.get(), profile.get(), &param, nullptr), 0);
            out.add(std::string(set.name) + "/scaled/" + FormatName(format), work.hash());
        }
        // Tiles of the 520-wide version: inside, and reaching its right and bottom edge.
        const Photo full(520, 380, format);
        const int32_t bpp = BytesPerPixel(format);
        struct Tile {
            int32_t left, top, width, height, strength;
        };
        // One- and two-row tiles reach the sharpening's edge rules.
        for (const Tile& t :
             {Tile{37, 21, 211, 157, 100}, Tile{301, 250, 219, 130, 55}, Tile{0, 0, 13, 9, 100},
              Tile{100, 100, 57, 1, 100}, Tile{200, 50, 33, 2, 100}}) {
            std::vector<uint8_t> pixels(static_cast<size_t>(t.width) * bpp * t.height);
            for (int32_t y = 0; y < t.height; ++y)
                std::memcpy(pixels.data() + static_cast<size_t>(y) * t.width * bpp,
                            full.data.data() + static_cast<size_t>(t.top + y) * full.bmp.iStride +
                                static_cast<size_t>(t.left) * bpp,
                            static_cast<size_t>(t.width) * bpp);
            VMRBITMAP tile{t.width, t.height, t.width * bpp, format, pixels.data()};
            VMRPARAM param = ParamFor(set);
            ASSERT_GE(
                VMR_ApplyLocal(&tile, t.left, t.top, 520, 0, engine.get(), profile.get(), &param, t.strength),
                0);
            out.add(std::string(set.name) + "/local/" + FormatName(format),
                    Fnv1a(pixels.data(), pixels.size()));
        }
    }
}

// The one-call correction and the one-pass test pipelines share the colour stages.
void RunOneCallPaths(int32_t format, Fingerprints& out) {
    for (int32_t preset : {0, 2, 4}) {
        Photo work(kSizes[0].width, kSizes[0].height, format);
        ASSERT_GE(VMR_AutoCorrectPreset(work.get(), nullptr, preset, 0, nullptr, 0, nullptr), 0);
        out.add("auto" + std::to_string(preset) + "/oneCall/" + FormatName(format), work.hash());
    }
    const bool testable = format == VMR_BGR24 || format == VMR_RGB24 || format == VMR_BGR48;
    if (!testable) return;
    for (const OptionSet& set : kOptionSets) {
        Photo work(kSizes[1].width, kSizes[1].height, format);
        VMRPARAM param = ParamFor(set);
        const int32_t r = Sixteen(format) ? VMR_Test16(work.get(), &param) : VMR_Test8(work.get(), &param);
        out.add(std::string(set.name) + "/test/" + FormatName(format) + "/" + std::to_string(r), work.hash());
    }
}

// The photo must reach the tint-corrected level paths, or the table would not cover them.
TEST(GoldenPhoto, ShowsAnAbnormalTint) {
    std::unique_ptr<VMRENGINE, EngineDeleter> engine(VMR_CreateEngine());
    Photo photo(kSizes[0].width, kSizes[0].height, VMR_BGR24);
    ProfilePtr profile = Analyse(engine.get(), photo, VMR_FEATURE_CORE);
    ASSERT_TRUE(profile);
    int detected = 0;
    for (int32_t variant = 0; variant < 4; ++variant)
        detected += VMR_AbnormalTintDetected(profile.get(), variant);
    EXPECT_GT(detected, 0);
}

class GoldenOutput : public ::testing::TestWithParam<int32_t> {};

TEST_P(GoldenOutput, EveryPathKeepsItsRecordedBytesOnEveryKernel) {
    const int32_t format = GetParam();
    // Every kernel set this processor can run must give the recorded bytes.
    for (int level : vmr::AvailablePixelKernelLevels()) {
        SCOPED_TRACE(std::string("kernel level ") + vmr::PixelKernelLevelName(level));
        vmr::ScopedPixelKernelLevel forced(level);
        Fingerprints prints;
        RunWholeImage(format, prints, false);
        RunScaledAndLocal(format, prints);
        RunOneCallPaths(format, prints);
        prints.check();
        if (std::getenv("VM_GOLDEN_RECORD")) return;
    }
}

TEST_P(GoldenOutput, OneThreadGivesTheSameBytes) {
    Fingerprints prints;
    RunWholeImage(GetParam(), prints, true);
    if (!std::getenv("VM_GOLDEN_RECORD")) prints.check();
}

INSTANTIATE_TEST_SUITE_P(Formats, GoldenOutput, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(FormatName(info.param));
                         });

const Golden& Recorded() {
    static const Golden kGolden = {
#include "golden_output_hashes.inc"
    };
    return kGolden;
}

}  // namespace
