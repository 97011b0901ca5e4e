// The 16-bit row kernels: every kernel level against the per-pixel definitions, on rows
// of every length up to a few vector widths (so each tail length is met), in the
// 3-sample layouts with both channel orders, in 4-sample pixels and in separate planes.
#include "pixel_rows16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/pixel_kernels.h"

namespace vmr {
namespace {

struct Layout {
    const char* name;
    int32_t step;       // samples from one pixel to the next
    int32_t offset[3];  // sample of channels 0, 1, 2 in a pixel (planes: plane index * n)
    bool planar;
};
// Channel 0 is sample 2 of a bgr pixel, so for pixel 4 it is sample 4 * 3 + 2 = 14. In planes with
// n = 10, channel 2 of pixel 4 is sample 2 * 10 + 4 = 24.
const Layout kLayouts[] = {
    {"bgr", 3, {2, 1, 0}, false},
    {"rgb", 3, {0, 1, 2}, false},
    {"bgra", 4, {2, 1, 0}, false},
    {"planes", 1, {0, 1, 2}, true},
};

// The channel pointers point into the row's own samples. A plain copy would leave them aimed at
// the source row, so copies go through Twin. Returning a Row by value is fine, because a moved
// vector keeps its buffer.
struct Row {
    std::vector<uint16_t> samples;
    uint16_t* c[3];
};

// A row of n pixels plus slack, every sample random with the ends of the scale and black
// pixels common, so kernels that touch samples outside their pixels show it.
Row MakeRow(const Layout& layout, int32_t n, std::mt19937& rng) {
    Row r;
    // Eight samples follow the last pixel. They are random and are compared with the rest, so a
    // kernel that writes past its tail fails.
    const size_t size =
        layout.planar ? static_cast<size_t>(n) * 3 + 8 : static_cast<size_t>(n) * layout.step + 8;
    r.samples.resize(size);
    for (auto& s : r.samples) {
        // One sample in eight is set to each of 0, 65535 and 65280, and the others are drawn from
        // the full range.
        const uint32_t pick = rng() % 8;
        s = static_cast<uint16_t>(pick == 0 ? 0 : pick == 1 ? 65535 : pick == 2 ? 65280 : rng() % 65536);
    }
    for (int c = 0; c < 3; ++c)
        r.c[c] = r.samples.data() + (layout.planar ? layout.offset[c] * n : layout.offset[c]);
    // Three independent samples are rarely all zero, so pixel 1 is made black on purpose. Rows of
    // one or two pixels stay purely random.
    if (n > 2) {  // a black pixel
        const int64_t o = layout.planar ? 1 : layout.step;
        for (int c = 0; c < 3; ++c) r.c[c][o] = 0;
    }
    return r;
}

// The same pointers into a copy of the row.
Row Twin(const Row& row) {
    // The copied pointers still refer to the original row, so each is rebuilt from its distance to
    // that row's start.
    Row t = row;
    for (int c = 0; c < 3; ++c) t.c[c] = t.samples.data() + (row.c[c] - row.samples.data());
    return t;
}

// The comparison is on bits: equal NaN patterns match, while 0.0 and -0.0 differ.
bool SameFloats(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Two identical rows are made for each case, level, layout and length. One goes pixel by pixel
// through LevelPixel16, the other through LevelRow16 at the forced level, and samples and
// luminance must agree exactly.
TEST(RowKernels16, LevelsMatchThePixelDefinitionOnEveryLevel) {
    struct Case {
        const char* name;
        int32_t Z, black, gain;
        int32_t k[3];
        bool tint;
        bool vector;  // whether the run's products stay in 32 bits
    };
    // Gains are in thousandths. The largest sample times 30000 is 1966050000 and fits in a signed
    // 32-bit integer, whose limit is 2147483647. A gain of 40000 gives 2621400000 and does not.
    const Case kCases[] = {
        {"identity", 0, 0, 1000, {1000, 1000, 1000}, false, true},
        {"usual stretch", 512, 2560, 1108, {1000, 1000, 1000}, false, true},
        {"negative black", 1280, -768, 1300, {1000, 1000, 1000}, false, true},
        {"lifted", -10240, 0, 1000, {1000, 1000, 1000}, false, true},
        {"tint", 512, 1000, 1108, {1100, 950, 1020}, true, true},
        {"tint past the ceiling", 0, 0, 1000, {1300, 1000, 700}, true, true},  // highlights compressed
        {"tint lifted", -5000, -200, 1050, {1200, 900, 1000}, true, true},
        {"tint below black", 20000, -30000, 1000, {1100, 900, 1000}, true, true},  // negative products
        {"steep", 0, 0, 30000, {1000, 1000, 1000}, false, true},
        {"products past 32 bits", 0, 0, 9000000, {1000, 1000, 1000}, false, false},
        {"tint past 32 bits", 0, 0, 1000, {40000, 1000, 1000}, true, false},
    };
    // The fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937 rng(21);
    for (const Case& cs : kCases) {
        const Levels16 levels = MakeLevels16(cs.Z, cs.black, cs.gain, cs.k, cs.tint);
        // Cases without a vector form still run at all levels below, so the row function has to
        // give the right result for them as well.
        EXPECT_EQ(levels.vectorUsable, cs.vector) << cs.name;
        for (int level : AvailablePixelKernelLevels()) {
            // The level is forced for as long as this object lives, so it needs a name that lasts
            // to the end of the loop body.
            ScopedPixelKernelLevel forced(level);
            for (const Layout& layout : kLayouts)
                for (int32_t n = 0; n <= 37; ++n) {
                    Row row = MakeRow(layout, n, rng);
                    Row expect = Twin(row);
                    // The extra element at the end keeps its -1 unless a kernel writes one
                    // luminance too many. It also gives the empty row a real buffer.
                    std::vector<float> lum(static_cast<size_t>(n) + 1, -1.0f), expectLum = lum;
                    for (int32_t x = 0; x < n; ++x) {
                        const int64_t o = static_cast<int64_t>(x) * layout.step;
                        // The pixel function changes the three samples in place and returns the
                        // luminance, so this one call fills both expectations.
                        expectLum[x] = static_cast<float>(
                            LevelPixel16(expect.c[0][o], expect.c[1][o], expect.c[2][o], levels));
                    }
                    LevelRow16(row.c[0], row.c[1], row.c[2], layout.step, lum.data(), n, levels);
                    // The comparison takes in the slack and the fourth sample of bgra pixels,
                    // which the kernels must leave alone.
                    ASSERT_EQ(row.samples, expect.samples)
                        << PixelKernelLevelName(level) << " " << cs.name << " " << layout.name << " n=" << n;
                    ASSERT_TRUE(SameFloats(lum, expectLum))
                        << PixelKernelLevelName(level) << " " << cs.name << " " << layout.name << " n=" << n;
                }
        }
    }
}

TEST(RowKernels16, TintGainsMatchThePixelDefinitionOnEveryLevel) {
    struct Case {
        const char* name;
        int32_t k[3];
        bool vector;
    };
    // A gain of 1300 would take 65535 to about 85195, past the 16-bit range, and -250 would take
    // it to about -16384. Both products still fit in 32 bits, so the vector form stays usable.
    const Case kCases[] = {
        {"neutral", {1000, 1000, 1000}, true},         {"cast", {1100, 950, 1020}, true},
        {"past the ceiling", {1300, 1000, 700}, true},  // highlights compressed
        {"negative gain", {-250, 1000, 1000}, true},    // products below zero
        {"past 32 bits", {40000, 1000, 1000}, false},
    };
    std::mt19937 rng(24);
    for (const Case& cs : kCases) {
        const Tint16 tint = MakeTint16(cs.k);
        EXPECT_EQ(tint.vectorUsable, cs.vector) << cs.name;
        for (int level : AvailablePixelKernelLevels()) {
            ScopedPixelKernelLevel forced(level);
            for (const Layout& layout : kLayouts)
                for (int32_t n = 0; n <= 37; ++n) {
                    Row row = MakeRow(layout, n, rng);
                    Row expect = Twin(row);
                    for (int32_t x = 0; x < n; ++x) {
                        const int64_t o = static_cast<int64_t>(x) * layout.step;
                        TintPixel16(expect.c[0][o], expect.c[1][o], expect.c[2][o], tint);
                    }
                    TintRow16(row.c[0], row.c[1], row.c[2], layout.step, n, tint);
                    ASSERT_EQ(row.samples, expect.samples)
                        << PixelKernelLevelName(level) << " " << cs.name << " " << layout.name << " n=" << n;
                }
        }
    }
}

// Luminance as the stages before hand it over: whole values up to the full 16 bits, with
// fractions from the sharpening's row passes now and then.
std::vector<float> Luminance(int32_t n, std::mt19937& rng) {
    std::vector<float> lum(static_cast<size_t>(n) + 8);
    for (auto& v : lum) {
        const uint32_t pick = rng() % 6;
        // Near the top a float steps by 1/256, so 65535 + 1023/1024 rounds to 65536.0. The kernels
        // therefore also meet a luminance just past the 16-bit range.
        v = pick == 0   ? 0.0f
            : pick == 1 ? 65535.0f
            : pick == 2 ? static_cast<float>(rng() % 65536) + static_cast<float>(rng() % 1024) / 1024.0f
                        : static_cast<float>(rng() % 65281);
    }
    return lum;
}

TEST(RowKernels16, ToneMappingMatchesThePixelDefinitionOnEveryLevel) {
    std::mt19937 rng(22);
    std::vector<float> A(256), B(256);
    for (int i = 0; i < 256; ++i) {
        // The entries are random, A from 0.6 to about 2.03 and B from 0.8 to about 1.91.
        // Neighbours differ, so a kernel that reads the wrong entry gives a visibly different
        // result.
        A[i] = 0.6f + static_cast<float>(rng() % 1000) / 700.0f;
        B[i] = 0.8f + static_cast<float>(rng() % 1000) / 900.0f;
    }
    const DetailBlend blends[] = {{-3.0f, 1.0f / 9.0f, false}, {0.0f, 0.0f, true}};
    for (int level : AvailablePixelKernelLevels()) {
        ScopedPixelKernelLevel forced(level);
        for (int32_t n = 0; n <= 41; ++n) {
            const std::vector<float> lum = Luminance(n, rng);
            std::vector<int16_t> detail(static_cast<size_t>(n) + 8);
            // The subtraction spreads the values over the whole int16 range, -32768 to 32767.
            for (auto& d : detail) d = static_cast<int16_t>(static_cast<int32_t>(rng() % 65536) - 32768);
            for (const DetailBlend& blend : blends)
                for (int variant = 0; variant < 3; ++variant) {
                    // 0: contrast with a detail row, 1: contrast without, 2: curve A alone.
                    const bool contrast = variant < 2;
                    // A null pointer means that there is no detail row, so variants 1 and 2 must
                    // not read one.
                    const int16_t* d = variant == 0 ? detail.data() : nullptr;
                    // Both copies keep the eight values after the row, so a write past n shows in
                    // the comparison.
                    std::vector<float> out = lum, expect = lum;
                    for (int32_t x = 0; x < n; ++x)
                        expect[x] = ToneMapPixel16(expect[x], d, x, A.data(), B.data(), contrast, blend);
                    ToneMapRow16(out.data(), d, n, A.data(), B.data(), contrast, blend);
                    ASSERT_TRUE(SameFloats(out, expect)) << PixelKernelLevelName(level) << " n=" << n
                                                         << " variant " << variant << " flat " << blend.flat;
                }
        }
    }
}

TEST(RowKernels16, LumaRatioMatchesThePixelDefinitionOnEveryLevel) {
    std::mt19937 rng(23);
    const double* reciprocal = Reciprocals();
    const float inf = std::numeric_limits<float>::infinity();
    // Converting 3.0e9, an infinity or a NaN straight to a 32-bit integer is undefined in C++, so
    // scalar and vector code could part there. NaN also exposes minimum and maximum operations
    // that take their operands in a different order.
    const float odd[] = {-0.0f, -1.5f, -70000.0f, 70000.0f, 3.0e9f, inf, -inf, std::nanf("")};
    for (int level : AvailablePixelKernelLevels()) {
        ScopedPixelKernelLevel forced(level);
        for (const Layout& layout : kLayouts)
            for (int32_t n = 0; n <= 37; ++n) {
                Row row = MakeRow(layout, n, rng);
                Row expect = Twin(row);
                std::vector<float> lum = Luminance(n, rng);
                // Values no stage should hand over still come out as the definition says.
                for (auto& v : lum)
                    if (rng() % 5 == 0) v = odd[rng() % (sizeof(odd) / sizeof(odd[0]))];
                for (int32_t x = 0; x < n; ++x) {
                    const int64_t o = static_cast<int64_t>(x) * layout.step;
                    // The black pixel from MakeRow has a maximum of zero, so this also covers a
                    // ratio without a divisor.
                    LumaRatioPixel16(expect.c[0][o], expect.c[1][o], expect.c[2][o], lum[x], reciprocal);
                }
                LumaRatioRow16(row.c[0], row.c[1], row.c[2], layout.step, lum.data(), n);
                ASSERT_EQ(row.samples, expect.samples)
                    << PixelKernelLevelName(level) << " " << layout.name << " n=" << n;
            }
    }
}

}  // namespace
}  // namespace vmr
