// Every instruction-set level of the filter gives the bytes of the plain SSE2 level: the
// hash test pins the level the processor picks, this one the levels it passes over.
// Rows are wide enough for several full steps of the widest level plus a ragged rest,
// and start unaligned; the row padding holds junk that must come back untouched.
#include "noise_levels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vmnoise/noise_library.h"

// The library's own entry points, linked in with the levels.
extern "C" int32_t PrefillParams(VmNoiseParams* params, int32_t preset);
extern "C" int32_t NoiseDetect(VmNoiseParams* params, const uint8_t* pixels, int32_t formatFlags,
                               int32_t width, int32_t height, int32_t stride, int32_t reserved,
                               VmFilterRecord* host, VmNoiseProfile* profile);

namespace {

struct Layout {
    const char* name;
    int32_t flags;
    int channels;
    bool sixteen;
};

const Layout kLayouts[] = {
    {"BGR24", 0, 3, false},
    {"RGBX32", VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_FOUR_CHANNELS, 4, false},
    {"RGB48", VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_16BIT, 3, true},
    {"BGRX64", VM_NOISE_FLAG_FOUR_CHANNELS | VM_NOISE_FLAG_16BIT, 4, true},
};

struct Case {
    const char* name;
    int width, height;
    int32_t preset, strength, detail;
};

// Widths around the step sizes (8 and 16 pixels) and well past them; colour noise and
// grain; the strongest setting and full detail.
const Case kCases[] = {
    {"colour-7", 7, 6, 0, -1, -1},     {"colour-15", 15, 5, 0, -1, -1},   {"colour-16", 16, 5, 0, -1, -1},
    {"colour-23", 23, 6, 2, -1, -1},   {"colour-205", 205, 9, 0, -1, -1}, {"grain-77", 77, 8, 4, -1, -1},
    {"grain-301", 301, 7, 4, 100, 10}, {"max-129", 129, 11, 3, 100, 0},
};

// Noise whose strength follows brightness over gradients and a hard-edged block.
std::vector<uint8_t> noisyPhoto(const Layout& l, int w, int h, int stride, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(static_cast<size_t>(stride) * h);
    for (auto& b : px) b = static_cast<uint8_t>(rng());
    std::normal_distribution<double> unit(0.0, 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < l.channels; ++c) {
                double v = c == 3 ? 201.0 : 20.0 + 215.0 * x / w;
                if (c < 3 && x > w / 3 && x < w / 2) v = c == 1 ? 235.0 : 25.0;
                if (c < 3) v += unit(rng) * (3.0 + v / 30.0);
                v = std::min(255.0, std::max(0.0, v));
                uint8_t* p = px.data() + static_cast<size_t>(y) * stride;
                if (l.sixteen) {
                    const uint16_t q = static_cast<uint16_t>(std::min(65535.0, v * 257.0 + rng() % 150));
                    std::memcpy(p + (static_cast<size_t>(x) * l.channels + c) * 2, &q, 2);
                } else {
                    p[static_cast<size_t>(x) * l.channels + c] = static_cast<uint8_t>(v + 0.5);
                }
            }
    return px;
}

class FilterLevels : public ::testing::TestWithParam<Layout> {};

TEST_P(FilterLevels, EveryLevelGivesTheBytesOfTheFirst) {
    const Layout& l = GetParam();
    const int best = vmnoise::bestFilterLevel();
    if (best == 0) GTEST_SKIP() << "this processor runs only the first level";
    for (const Case& k : kCases) {
        const int stride = k.width * l.channels * (l.sixteen ? 2 : 1) + 5;
        const std::vector<uint8_t> original =
            noisyPhoto(l, k.width, k.height, stride, k.width * 7u + k.height);
        VmNoiseParams params{};
        params.iso = -1;
        ASSERT_EQ(PrefillParams(&params, k.preset), VM_NOISE_OK);
        if (k.strength >= 0) params.strength = k.strength;
        if (k.detail >= 0) params.detail = k.detail;
        VmNoiseProfile profile;
        std::vector<uint8_t> scratch = original;
        NoiseDetect(&params, scratch.data(), l.flags, k.width, k.height, stride, 0, nullptr, &profile);
        ASSERT_EQ(profile.magic, static_cast<uint32_t>(VM_NOISE_PROFILE_MAGIC)) << k.name;

        std::vector<uint8_t> first = original;
        ASSERT_EQ(vmnoise::noiseFilterAtLevel(0, &params, first.data(), l.flags, k.width, k.height, stride,
                                              &profile),
                  VM_NOISE_OK);
        ASSERT_NE(first, original) << k.name << ": the filter changed nothing, so nothing is compared";
        for (int level = 1; level <= best; ++level) {
            std::vector<uint8_t> other = original;
            ASSERT_EQ(vmnoise::noiseFilterAtLevel(level, &params, other.data(), l.flags, k.width, k.height,
                                                  stride, &profile),
                      VM_NOISE_OK);
            size_t at = 0;
            while (at < other.size() && other[at] == first[at]) ++at;
            EXPECT_EQ(at, other.size()) << k.name << " level " << level << ": first different byte at row "
                                        << at / stride << ", offset " << at % stride;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FilterLevels, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
