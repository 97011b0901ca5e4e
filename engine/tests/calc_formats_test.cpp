// One image handed over in every pixel format must give one and the same analysis:
// the plane view and the 8-bit copies decide which bytes the analysis reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vmr_engine.h"

#if __has_include("analysis/core_profile.h")
#include "analysis/core_profile.h"
// Without the header the profile's core stays opaque, and the test is left with the checks on the
// public fields.
#define VM_TEST_HAS_CORE_PROFILE 1
#endif

namespace {

// A smooth colour scene with texture, as 8-bit red, green, blue per pixel.
std::vector<uint8_t> Scene(int32_t w, int32_t h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
            // The texture swings by 20 either way and repeats about every 17 columns and 27 rows.
            const float tex = 20.0f * std::sin(0.37f * x) * std::cos(0.23f * y);
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // Red stays between 20 and 240 with these constants, so the clamp cuts nothing off. It
            // keeps the cast defined if they change.
            p[0] = static_cast<uint8_t>(std::clamp(40.0f + 180.0f * u + tex, 0.0f, 255.0f));
            p[1] = static_cast<uint8_t>(std::clamp(30.0f + 150.0f * v + tex, 0.0f, 255.0f));
            p[2] = static_cast<uint8_t>(std::clamp(60.0f + 90.0f * (1.0f - u) * v - tex, 0.0f, 255.0f));
        }
    return rgb;
}

struct Layout {
    int32_t format, bytes, red, green, blue, alpha;  // byte offsets; -1: none
    bool sixteen;
};
// For 16-bit formats an offset names the low byte of the sample: red in VMR_BGR48 is bytes 4 and
// 5.
const Layout kLayouts[] = {
    {VMR_BGR24, 3, 2, 1, 0, -1, false},  {VMR_RGB24, 3, 0, 1, 2, -1, false}, {VMR_RGBA32, 4, 0, 1, 2, 3, false},
    {VMR_BGRA32, 4, 2, 1, 0, 3, false},  {VMR_BGR48, 6, 4, 2, 0, -1, true},  {VMR_BGRA64, 8, 4, 2, 0, 6, true},
    {VMR_RGB48, 6, 0, 2, 4, -1, true},   {VMR_RGBA64, 8, 0, 2, 4, 6, true},
};

std::vector<uint8_t> Pack(const std::vector<uint8_t>& rgb, int32_t w, int32_t h, const Layout& l, int32_t stride) {
    // Padding keeps 0xEE, so an analysis that reads past a row's pixels takes in foreign values.
    std::vector<uint8_t> out(static_cast<size_t>(stride) * h, 0xEE);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            uint8_t* d = &out[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * l.bytes];
            const int32_t off[3] = {l.red, l.green, l.blue};
            for (int c = 0; c < 3; ++c) {
                if (l.sixteen) {
                    d[off[c]] = static_cast<uint8_t>(x * 31 + c);  // low byte: must not matter
                    // The high byte carries the 8-bit value: 200 with a low byte of 93 is the
                    // sample 51293, and 51293 / 256 is 200 again.
                    d[off[c] + 1] = s[c];
                } else {
                    d[off[c]] = s[c];
                }
            }
            // In 16-bit layouts this sets the low byte and the high one stays 0xEE.
            if (l.alpha >= 0) d[l.alpha] = 0x5A;
        }
    return out;
}

TEST(CalcFormats, EveryFormatGivesTheSameAnalysis) {
    const int32_t w = 240, h = 160;
    const auto rgb = Scene(w, h);
    VMRENGINE* engine = VMR_CreateEngine();
    std::vector<uint8_t> reference;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.format);
        // Six bytes more than the pixels need, so code that assumes tightly packed rows would
        // drift: 726 instead of 720 for 24-bit pixels.
        const int32_t stride = w * l.bytes + 6;
        auto pixels = Pack(rgb, w, h, l, stride);
        const auto before = pixels;
        VMRBITMAP bmp{w, h, stride, l.format, pixels.data()};
        VMRPROFILE* p = VMR_Calc(&bmp, nullptr, engine, 0x29, -1, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(pixels, before);
        EXPECT_EQ(p->pAnalysisSize->iWidth, w);
        EXPECT_EQ(p->iRedEyeStatus, 0);
#ifdef VM_TEST_HAS_CORE_PROFILE
        ASSERT_EQ(p->iCoreStatus, 0);
        ASSERT_NE(p->pCore, nullptr);
        // Everything the statistics wrote, up to the face list.
        const auto* bytes = reinterpret_cast<const uint8_t*>(p->pCore);
        // The copy stops before the face list pointer, because an address may differ between runs
        // with equal results. The first format sets the reference for the others.
        std::vector<uint8_t> stats(bytes, bytes + offsetof(VMRCOREPROFILE, pFaceList));
        if (reference.empty())
            reference = stats;
        else
            EXPECT_EQ(stats, reference);
#endif
        VMR_ReleaseProfile(p);
    }
    // The engine serves all formats and is destroyed after the last profile has been released.
    VMR_DestroyEngine(engine);
}

}  // namespace
