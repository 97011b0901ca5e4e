// The noise stand-in as the platform reaches it: loaded by path, functions by name.
#include "vmnoise/noise_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vmsys/dynlib.h"

namespace {

// Each test gets its own instance, so the library is loaded and its functions looked up again
// every time, and no test depends on what another did.
class NoiseLibrary : public ::testing::Test {
protected:
    // A failed ASSERT here is fatal, and GoogleTest then skips the test body. That is why the
    // tests call the four pointers without checking them for null.
    void SetUp() override {
        ASSERT_TRUE(lib_.load(VM_NOISE_LIBRARY_FILE)) << lib_.lastError();
        detect = lib_.function<VmNoiseDetectFn>("NoiseDetect");
        filter = lib_.function<VmNoiseFilterFn>("NoiseFilter");
        prefill = lib_.function<VmNoisePrefillParamsFn>("PrefillParams");
        scaledown = lib_.function<VmNoiseScaledownFn>("ScaledownNoiseProfile");
        ASSERT_TRUE(detect && filter && prefill && scaledown);
    }
    // The pointers below are looked up in this object, so it is a member and lives as long as they
    // are used, not a local of SetUp.
    vmsys::DynamicLibrary lib_;
    VmNoiseDetectFn detect = nullptr;
    VmNoiseFilterFn filter = nullptr;
    VmNoisePrefillParamsFn prefill = nullptr;
    VmNoiseScaledownFn scaledown = nullptr;
};

// The library is told only the flags, while TestImage computes its offsets from channels and
// sixteen, so the three must describe the same layout.
struct Format {
    const char* name;
    int32_t flags;
    int channels;
    bool sixteen;
};

// The first entry must stay the three-channel 8-bit one: the scaling and refusal tests take
// kFormats[0] and pass literal flags of 0 with it.
const Format kFormats[] = {
    {"8-bit blue-first", 0, 3, false},
    {"8-bit red-first with a fourth sample", VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_FOUR_CHANNELS, 4, false},
    {"16-bit red-first", VM_NOISE_FLAG_RGB | VM_NOISE_FLAG_16BIT, 3, true},
};

// Left half: a flat colour with strong noise. Right half: a clean checkerboard with
// hard edges. The fourth sample, where there is one, holds a marker.
struct TestImage {
    // The seam at 64 is a multiple of the 8-pixel checker squares, so the clean half starts on a
    // whole square.
    static constexpr int kW = 128, kH = 128, kHalf = 64;
    Format f;
    int stride;
    std::vector<uint8_t> px;

    TestImage(const Format& format, double sigma) : f(format) {
        // Four bytes of padding follow each row: 128 * 3 + 4 = 388 for 8-bit three-channel, 516
        // with a fourth sample, 772 for 16-bit. They stay zero because set never reaches them,
        // which lets the filter test spot a write past the row.
        stride = kW * f.channels * (f.sixteen ? 2 : 1) + 4;
        px.assign(static_cast<size_t>(stride) * kH, 0);
        std::mt19937 rng(1234);
        std::normal_distribution<double> noise(0.0, sigma);
        // With the noise of 8 used for filtering, even 110 and 146 lie more than 13 deviations
        // from 0 and 255, so clamping does not narrow the spread. Channel 1 sits at 128, the
        // brightness whose bin the detection test reads.
        const double base[3] = {110.0, 128.0, 146.0};
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                for (int c = 0; c < f.channels; ++c) {
                    double v;
                    if (c == 3)
                        v = 77;
                    else if (x < kHalf)
                        v = base[c] + noise(rng);
                    else
                        v = (((x / 8) + (y / 8)) % 2) ? 190 : 60;
                    set(x, y, c, v);
                }
            }
        }
    }
    // Values are on the 0 to 255 scale for both depths; out-of-range ones are clamped first, as
    // the conversion to an unsigned sample would otherwise wrap.
    void set(int x, int y, int c, double v) {
        v = std::min(255.0, std::max(0.0, v));
        if (f.sixteen) {
            // 257 is 65535 / 255, so the full range maps exactly: 255 becomes 65535 and 128
            // becomes 32896.
            const uint16_t s = static_cast<uint16_t>(std::lround(v * 257.0));
            std::memcpy(&px[static_cast<size_t>(y) * stride + (static_cast<size_t>(x) * f.channels + c) * 2],
                        &s, 2);
        } else {
            px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * f.channels + c] =
                static_cast<uint8_t>(std::lround(v));
        }
    }
    // Undoes the scaling of set, so one tolerance in 8-bit levels serves both depths; a 16-bit
    // sample keeps steps of 1/257 level.
    double get(int x, int y, int c) const {
        if (f.sixteen) {
            uint16_t s;
            std::memcpy(
                &s, &px[static_cast<size_t>(y) * stride + (static_cast<size_t>(x) * f.channels + c) * 2], 2);
            return s / 257.0;
        }
        return px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * f.channels + c];
    }
    // Spread of the noisy half's channel around its mean, away from the seam.
    double noisyStdDev(int c) const {
        // One pass gathers the sum and the sum of squares over x 4 to 59 and y 4 to 123, 6720
        // samples, and the deviation is the root of the mean square less the squared mean.
        double sum = 0, sq = 0;
        int n = 0;
        for (int y = 4; y < kH - 4; ++y)
            for (int x = 4; x < kHalf - 4; ++x) {
                const double v = get(x, y, c);
                sum += v;
                sq += v * v;
                ++n;
            }
        const double mean = sum / n;
        return std::sqrt(sq / n - mean * mean);
    }
};

TEST_F(NoiseLibrary, PresetsChooseProfileKindAndLevels) {
    struct Case {
        int32_t preset;
        int32_t iso;
        int32_t kind;
        int32_t strength;
    };
    // ISO moves the strength of preset 0 (50 when it is -1, 62 at 3200, 80 at 100000), but preset
    // 1 stays at 30 even at 3200. Preset 9 expects the same result as preset 4.
    const Case cases[] = {
        {0, -1, VM_NOISE_KIND_COLOUR, 50},     {0, 3200, VM_NOISE_KIND_COLOUR, 62},
        {0, 100000, VM_NOISE_KIND_COLOUR, 80}, {1, 3200, VM_NOISE_KIND_COLOUR, 30},
        {3, -1, VM_NOISE_KIND_COLOUR, 80},     {4, -1, VM_NOISE_KIND_GRAIN, 60},
        {9, -1, VM_NOISE_KIND_GRAIN, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << c.preset << " iso " << c.iso);
        VmNoiseParams p{};
        // The ISO has to be in place before prefill, which reads it to choose the strength.
        p.iso = c.iso;
        p.cameraModel = "Camera";
        ASSERT_EQ(prefill(&p, c.preset), VM_NOISE_OK);
        EXPECT_EQ(p.profileKind, c.kind);
        EXPECT_EQ(p.strength, c.strength);
        EXPECT_GE(p.detail, 0);
        EXPECT_LE(p.detail, 10);
        EXPECT_EQ(p.iso, c.iso);  // inputs are the caller's
        EXPECT_STREQ(p.cameraModel, "Camera");
    }
    EXPECT_LT(prefill(nullptr, 0), 0);
}

TEST_F(NoiseLibrary, DetectsNoiseAndFiltersItWhileCleanAreasStay) {
    for (const Format& f : kFormats) {
        for (int32_t kind : {VM_NOISE_KIND_COLOUR, VM_NOISE_KIND_GRAIN}) {
            SCOPED_TRACE(testing::Message() << f.name << ", kind " << kind);
            TestImage img(f, 8.0);
            // The filter works in place, so this copy is the only reference for the comparisons
            // below.
            const TestImage original = img;
            VmNoiseParams p{};
            p.iso = 1600;
            ASSERT_EQ(prefill(&p, kind == VM_NOISE_KIND_GRAIN ? 4 : 2), VM_NOISE_OK);
            p.profileKind = kind;
            VmNoiseProfile profile{};
            ASSERT_EQ(detect(&p, img.px.data(), f.flags, TestImage::kW, TestImage::kH, img.stride, 0, nullptr,
                             &profile),
                      VM_NOISE_OK);
            EXPECT_EQ(profile.kind, kind);
            EXPECT_EQ(profile.width, TestImage::kW);
            // Noise of 8 levels per channel, whichever way it is measured.
            const int bin = 128 * VM_NOISE_BINS / 256;
            // The bin index scales brightness 128 to the number of bins. The level is in 8-bit
            // units for 16-bit images too, so 6 to 10 passes in each format.
            EXPECT_NEAR(profile.level[1][bin], 8.0, 2.0);
            EXPECT_EQ(img.px, original.px) << "detection only reads";

            ASSERT_EQ(filter(&p, 2, img.px.data(), f.flags, TestImage::kW, TestImage::kH, img.stride, 0.0,
                             nullptr, nullptr, &profile),
                      VM_NOISE_OK);
            // The limit is relative to the spread measured before filtering: from about 8 it must
            // fall below about 4.8.
            for (int c = 0; c < 3; ++c)
                EXPECT_LT(img.noisyStdDev(c), 0.6 * original.noisyStdDev(c)) << "channel " << c;
            double worstClean = 0;
            // Columns 64 to 67 are left out, because a filter reaching across the seam may mix in
            // noise from the left half.
            for (int y = 0; y < TestImage::kH; ++y)
                for (int x = TestImage::kHalf + 4; x < TestImage::kW; ++x)
                    for (int c = 0; c < 3; ++c)
                        worstClean =
                            std::max(worstClean, std::fabs(img.get(x, y, c) - original.get(x, y, c)));
            EXPECT_LE(worstClean, 1.0) << "clean edges survive";
            if (f.channels == 4) {
                // The marker must come back exactly, unlike the colour channels, which may move by
                // one level in the clean half.
                for (int y = 0; y < TestImage::kH; ++y)
                    for (int x = 0; x < TestImage::kW; ++x) ASSERT_EQ(img.get(x, y, 3), 77.0);
            }
            // Padding bytes after each row are not the image's.
            for (int y = 0; y < TestImage::kH; ++y)
                for (int k = 1; k <= 4; ++k)
                    ASSERT_EQ(img.px[static_cast<size_t>(y + 1) * img.stride - k], 0);
        }
    }
}

TEST_F(NoiseLibrary, CleanImagesReportNoNoise) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        TestImage img(f, 0.0);
        VmNoiseParams p{};
        ASSERT_EQ(prefill(&p, 0), VM_NOISE_OK);
        VmNoiseProfile profile{};
        // The checkerboard is still there, so its hard edges must not be measured as noise. The
        // profile is filled even with this result, and the filter below must accept it.
        EXPECT_EQ(detect(&p, img.px.data(), f.flags, TestImage::kW, TestImage::kH, img.stride, 0, nullptr,
                         &profile),
                  VM_NOISE_NONE_FOUND);
        EXPECT_LT(profile.overall[0], 0.5f);
        // Filtering with a clean profile changes nothing.
        const std::vector<uint8_t> before = img.px;
        ASSERT_EQ(filter(&p, 0, img.px.data(), f.flags, TestImage::kW, TestImage::kH, img.stride, 0.0,
                         nullptr, nullptr, &profile),
                  VM_NOISE_OK);
        EXPECT_EQ(img.px, before);
    }
}

TEST_F(NoiseLibrary, ScaledProfileShrinksWithTheImage) {
    TestImage img(kFormats[0], 8.0);
    VmNoiseParams p{};
    prefill(&p, 0);
    VmNoiseProfile stored{};
    ASSERT_EQ(detect(&p, img.px.data(), 0, TestImage::kW, TestImage::kH, img.stride, 0, nullptr, &stored),
              VM_NOISE_OK);
    struct Case {
        double factor;
        float expectedScale;
        int32_t width;
    };
    // Levels shrink with the factor but never grow: 0.5 halves them and turns width 128 into 64,
    // while 2.0 leaves them alone and still doubles the width to 256.
    for (const Case& c :
         {Case{0.5, 0.5f, 64}, Case{0.25, 0.25f, 32}, Case{1.0, 1.0f, 128}, Case{2.0, 1.0f, 256}}) {
        SCOPED_TRACE(c.factor);
        VmNoiseProfile scaled{};
        ASSERT_EQ(scaledown(&scaled, &stored, c.factor), VM_NOISE_OK);
        EXPECT_FLOAT_EQ(scaled.overall[1], stored.overall[1] * c.expectedScale);
        EXPECT_FLOAT_EQ(scaled.level[1][8], stored.level[1][8] * c.expectedScale);
        EXPECT_EQ(scaled.width, c.width);
    }
    VmNoiseProfile out{};
    VmNoiseProfile blank{};
    EXPECT_LT(scaledown(&out, &blank, 0.5), 0) << "a profile the library never filled";
    EXPECT_LT(scaledown(&out, &stored, 0.0), 0);
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for zero or less would let it through.
    EXPECT_LT(scaledown(&out, &stored, std::nan("")), 0);
    EXPECT_LT(scaledown(nullptr, &stored, 0.5), 0);
}

TEST_F(NoiseLibrary, RefusesBadArguments) {
    TestImage img(kFormats[0], 4.0);
    VmNoiseParams p{};
    prefill(&p, 0);
    VmNoiseProfile profile{};
    // This good call shows that the parameters, image and profile are valid, so each refusal below
    // is due to the one argument that was changed.
    ASSERT_EQ(detect(&p, img.px.data(), 0, TestImage::kW, TestImage::kH, img.stride, 0, nullptr, &profile),
              VM_NOISE_OK);
    struct Case {
        const char* name;
        uint8_t* pixels;
        int32_t flags, width, height, stride;
    };
    // Each row breaks a single argument; the short stride is 383, one byte less than the 384 a row
    // needs.
    const Case cases[] = {
        {"no pixels", nullptr, 0, 128, 128, img.stride},
        {"stride shorter than a row", img.px.data(), 0, 128, 128, 128 * 3 - 1},
        {"unknown format bits", img.px.data(), 64, 128, 128, img.stride},
        {"half a 16-bit flag", img.px.data(), 8, 128, 128, img.stride},
        {"no width", img.px.data(), 0, 0, 128, img.stride},
        {"negative height", img.px.data(), 0, 128, -1, img.stride},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmNoiseProfile out{};
        // The result goes to a separate profile, so the filter call that follows still gets the
        // good one and can fail only over the image arguments.
        EXPECT_LT(detect(&p, c.pixels, c.flags, c.width, c.height, c.stride, 0, nullptr, &out), 0);
        EXPECT_LT(
            filter(&p, 0, c.pixels, c.flags, c.width, c.height, c.stride, 0.0, nullptr, nullptr, &profile),
            0);
    }
    EXPECT_LT(detect(&p, img.px.data(), 0, 128, 128, img.stride, 0, nullptr, nullptr), 0);
    EXPECT_LT(filter(&p, 0, img.px.data(), 0, 128, 128, img.stride, 0.0, nullptr, nullptr, nullptr), 0);
}

}  // namespace
