// The 8-bit tone stretch over every colour there is: each (red, green, blue) triple once,
// stretched under a table of white points and keep shares, the result hashed (FNV-1a 64)
// and compared with the hashes the plain per-pixel loop gave. A faster stretch must not
// move a single sample.
//
// Set VM_TONE_STRETCH_RECORD=1 to print the hashes of the current build instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/tone_model.h"

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

struct Case {
    const char* name;
    int32_t white;  // the stretch table's white point
    float keep;     // the share of the plain stretch a red-dominant pixel keeps
    int32_t step;   // bytes per pixel
    uint64_t hash;
};

// White 255 leaves the plain stretch as it is; lower ones lift, 1 saturates; the keep
// share 1 turns the red blend off, 0 gives it in full.
const Case kCases[] = {
    {"white-255", 255, 0.25f, 3, 0xd63f2ab0094092edull},
    {"white-200", 200, 0.25f, 3, 0x05ddc74826f9633aull},
    {"white-128-keep-0", 128, 0.0f, 3, 0x518e43482e0f357eull},
    {"white-30-keep-1", 30, 1.0f, 3, 0x4640bb4b35f8b9a6ull},
    {"white-1", 1, 0.25f, 3, 0x9d1751b284666a04ull},
    {"white-180-four-bytes", 180, 0.25f, 4, 0x02315bb6b122b88eull},
};

TEST(ToneStretch8, EveryColourGivesTheRecordedSamples) {
    const bool record = std::getenv("VM_TONE_STRETCH_RECORD") != nullptr;
    constexpr int32_t kSide = 4096;  // 4096 x 4096 = every triple once
    for (const Case& c : kCases) {
        const int32_t stride = kSide * c.step + 8;
        std::vector<uint8_t> px(static_cast<size_t>(stride) * kSide, 0x5a);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                const uint32_t i = static_cast<uint32_t>(y) * kSide + static_cast<uint32_t>(x);
                uint8_t* p = px.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * c.step;
                p[0] = static_cast<uint8_t>(i >> 16);
                p[1] = static_cast<uint8_t>(i >> 8);
                p[2] = static_cast<uint8_t>(i);
            }
        vmr::ToneModel model;
        model.init();
        model.fKeep = c.keep;
        uint16_t lut[256];
        vmr::BuildStretchLut(c.white, lut);
        const vmr::ToneImage image{0,      3,         kSide,         kSide,        stride,
                                   c.step, px.data(), px.data() + 1, px.data() + 2};
        vmr::StretchPixels8(image, model, lut);
        const uint64_t h = Fnv1a(px);
        if (record) {
            std::printf("    {\"%s\", 0x%016llxull},\n", c.name, static_cast<unsigned long long>(h));
            continue;
        }
        EXPECT_EQ(h, c.hash) << c.name;
    }
}

}  // namespace
