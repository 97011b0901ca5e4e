// Output fingerprints of detection and filtering: generated noisy photos of awkward
// sizes in every pixel layout the library accepts, run through a table of parameter
// sets; each profile and each filtered image (row padding included) is hashed with
// FNV-1a 64 and compared with the hashes recorded when both passes were plain scalar
// loops. Faster passes must not move a single byte.
//
// Set VM_NOISE_GOLDEN_RECORD=1 to print the table of the current build instead of checking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vmnoise/noise_library.h"
#include "vmsys/dynlib.h"

namespace {

uint64_t Fnv1a(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

struct Layout {
    const char* name;
    int32_t flags;
    int channels;
    bool sixteen;
};

const Layout kLayouts[] = {
    {"BGR24", 0, 3, false},
    {"RGB24", VM_NOISE_FLAG_RGB, 3, false},
    {"BGRX32", VM_NOISE_FLAG_FOUR_CHANNELS, 4, false},
    {"RGBX32", VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_FOUR_CHANNELS, 4, false},
    {"BGR48", VM_NOISE_FLAG_16BIT, 3, true},
    {"RGB48", VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_16BIT, 3, true},
    {"BGRX64", VM_NOISE_FLAG_FOUR_CHANNELS | VM_NOISE_FLAG_16BIT, 4, true},
    {"RGBX64", VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_FOUR_CHANNELS | VM_NOISE_FLAG_16BIT, 4, true},
};

struct Size {
    int w, h;
};
// Odd widths, images narrower than the filter, and single rows and columns.
const Size kSizes[] = {{1, 1}, {2, 7}, {3, 3}, {5, 2}, {17, 9}, {61, 47}, {129, 40}};

// Preset, then strength and detail overrides (-1 keeps the preset's).
struct ParamSet {
    const char* name;
    int32_t preset, strength, detail, iso;
};
const ParamSet kParamSets[] = {
    {"auto", 0, -1, -1, 1600}, {"light", 1, -1, -1, -1}, {"strong", 3, -1, -1, -1},
    {"grain", 4, -1, -1, -1},  {"max", 3, 100, 0, -1},   {"grain-detail", 5, 15, 10, -1},
};

// A photo-like image: smooth gradients, a hard-edged block, a dark and a bright area,
// and noise whose strength follows brightness, so several bands are measured.
std::vector<uint8_t> MakePhoto(const Layout& l, int w, int h, int stride, uint32_t seed) {
    std::vector<uint8_t> px(static_cast<size_t>(stride) * h);
    uint32_t s = seed * 2654435761u + 12345u;
    auto next = [&] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (auto& b : px) b = static_cast<uint8_t>(next());  // padding holds junk that must stay
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < l.channels; ++c) {
                double v;
                if (c == 3) {
                    v = 200.0 + (x + y) % 17;
                } else {
                    v = 30.0 + 190.0 * (x + 1.0) / (w + 1.0) * (0.6 + 0.4 * std::sin(y * 0.21 + c));
                    if (x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2) v = c == 1 ? 240.0 : 20.0;
                    const double sigma = 2.0 + v / 40.0;
                    // Sum of uniforms: close enough to Gaussian, reproducible everywhere.
                    double n = 0.0;
                    for (int k = 0; k < 4; ++k) n += static_cast<double>(next() & 0xffff) / 65535.0 - 0.5;
                    v += n * sigma * 1.7;
                }
                v = std::min(255.0, std::max(0.0, v));
                uint8_t* p = px.data() + static_cast<size_t>(y) * stride;
                if (l.sixteen) {
                    const uint16_t q = static_cast<uint16_t>(
                        std::min(65535.0, std::lround(v * 257.0) + double(next() % 200)));
                    std::memcpy(p + (static_cast<size_t>(x) * l.channels + c) * 2, &q, 2);
                } else {
                    p[static_cast<size_t>(x) * l.channels + c] = static_cast<uint8_t>(std::lround(v));
                }
            }
    return px;
}

class NoiseGolden : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.load(VM_NOISE_LIBRARY_FILE)) << lib_.lastError();
        detect = lib_.function<VmNoiseDetectFn>("NoiseDetect");
        filter = lib_.function<VmNoiseFilterFn>("NoiseFilter");
        prefill = lib_.function<VmNoisePrefillParamsFn>("PrefillParams");
        ASSERT_TRUE(detect && filter && prefill);
    }
    vmsys::DynamicLibrary lib_;
    VmNoiseDetectFn detect = nullptr;
    VmNoiseFilterFn filter = nullptr;
    VmNoisePrefillParamsFn prefill = nullptr;
};

const std::map<std::string, uint64_t>& Recorded();

TEST_P(NoiseGolden, DetectAndFilterGiveTheRecordedBytes) {
    const Layout& l = GetParam();
    const bool record = std::getenv("VM_NOISE_GOLDEN_RECORD") != nullptr;
    int checked = 0;
    for (const Size& size : kSizes) {
        const int bpp = l.channels * (l.sixteen ? 2 : 1);
        const int stride = size.w * bpp + 3;  // odd padding: rows start unaligned
        for (const ParamSet& set : kParamSets) {
            std::vector<uint8_t> px = MakePhoto(l, size.w, size.h, stride, size.w * 131u + size.h);
            VmNoiseParams params{};
            params.iso = set.iso;
            ASSERT_EQ(prefill(&params, set.preset), VM_NOISE_OK);
            if (set.strength >= 0) params.strength = set.strength;
            if (set.detail >= 0) params.detail = set.detail;
            VmNoiseProfile profile;
            const int32_t found =
                detect(&params, px.data(), l.flags, size.w, size.h, stride, 0, nullptr, &profile);
            const int32_t filtered = filter(&params, set.preset, px.data(), l.flags, size.w, size.h, stride,
                                            0.0, nullptr, nullptr, &profile);
            uint64_t h = Fnv1a(&found, sizeof found);
            h = Fnv1a(&filtered, sizeof filtered, h);
            h = Fnv1a(&profile, sizeof profile, h);
            h = Fnv1a(px.data(), px.size(), h);
            const std::string key = std::string(set.name) + "/" + std::to_string(size.w) + "x" +
                                    std::to_string(size.h) + "/" + l.name;
            if (record) {
                std::printf("    {\"%s\", 0x%016llxull},\n", key.c_str(), static_cast<unsigned long long>(h));
                continue;
            }
            const auto it = Recorded().find(key);
            ASSERT_NE(it, Recorded().end()) << key << " was never recorded";
            EXPECT_EQ(it->second, h) << key;
            ++checked;
        }
    }
    if (!record) {
        EXPECT_EQ(checked, static_cast<int>(std::size(kSizes) * std::size(kParamSets)));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NoiseGolden, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

const std::map<std::string, uint64_t>& Recorded() {
    static const std::map<std::string, uint64_t> kRecorded = {
#include "noise_golden_hashes.inc"
    };
    return kRecorded;
}

}  // namespace
