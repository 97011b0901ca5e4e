// The 8-bit row kernels: every kernel level against the plain per-pixel definitions, on
// rows of every length up to a few vector widths (so each tail length is met), in the
// 3- and 4-byte layouts with both channel orders and in separate planes.
#include "pixel_rows8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/pixel_kernels.h"
#include "core/table_colour.h"
#include "core/tone_curves.h"

namespace vmr {
namespace {

// The ratio colour application multiplies by a reciprocal; for every luminance an int16
// can hold and every non-zero maximum that is the quotient the division gives.
TEST(Reciprocals8, GiveTheRoundedQuotientForEveryLuminanceAndMaximum) {
    const double* reciprocal = Reciprocals8();
    EXPECT_EQ(reciprocal[0], 0.0);
    int64_t mismatches = 0;
    for (int32_t m = 1; m < 256; ++m)
        for (int32_t L = INT16_MIN; L <= INT16_MAX; ++L)
            mismatches += static_cast<float>(static_cast<double>(L) * reciprocal[m]) !=
                          static_cast<float>(L) / static_cast<float>(m);
    EXPECT_EQ(mismatches, 0);
}

struct Layout {
    const char* name;
    int32_t step;       // bytes from one pixel to the next
    int32_t offset[3];  // byte of channels 0, 1, 2 in a pixel (planes: plane index * n)
    bool planar;
};
const Layout kLayouts[] = {
    {"bgr", 3, {2, 1, 0}, false},  {"rgb", 3, {0, 1, 2}, false},   {"bgra", 4, {2, 1, 0}, false},
    {"rgba", 4, {0, 1, 2}, false}, {"planes", 1, {0, 1, 2}, true},
};

struct Row {
    std::vector<uint8_t> bytes;
    uint8_t* c[3];
    int32_t step;
};

// A row of n pixels (plus slack, all bytes random, so kernels that touch bytes outside
// their pixels show it).
Row MakeRow(const Layout& layout, int32_t n, std::mt19937& rng) {
    Row r;
    r.step = layout.step;
    const size_t size =
        layout.planar ? static_cast<size_t>(n) * 3 + 8 : static_cast<size_t>(n) * layout.step + 8;
    r.bytes.resize(size);
    for (auto& b : r.bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() % 2) * 255 : rng());
    for (int c = 0; c < 3; ++c)
        r.c[c] = r.bytes.data() + (layout.planar ? layout.offset[c] * n : layout.offset[c]);
    return r;
}

std::vector<int16_t> Luminance(int32_t n, std::mt19937& rng) {
    std::vector<int16_t> lum(static_cast<size_t>(n) + 8);
    for (auto& v : lum) {
        const uint32_t pick = rng() % 8;
        v = static_cast<int16_t>(pick == 0   ? 0
                                 : pick == 1 ? static_cast<int32_t>(rng() % 65536) - 32768
                                             : static_cast<int32_t>(rng() % 32641));
    }
    return lum;
}

TEST(RowKernels8, LumaRatioMatchesThePixelDefinitionOnEveryLevel) {
    std::mt19937 rng(11);
    for (int level : AvailablePixelKernelLevels()) {
        ScopedPixelKernelLevel forced(level);
        for (const Layout& layout : kLayouts)
            for (int32_t n = 0; n <= 37; ++n) {
                Row row = MakeRow(layout, n, rng);
                Row expect = row;
                for (int c = 0; c < 3; ++c) expect.c[c] = expect.bytes.data() + (row.c[c] - row.bytes.data());
                const std::vector<int16_t> lum = Luminance(n, rng);
                for (int32_t x = 0; x < n; ++x) {
                    const int64_t o = static_cast<int64_t>(x) * layout.step;
                    LumaRatioPixel8(expect.c[0][o], expect.c[1][o], expect.c[2][o], lum[x]);
                }
                LumaRatioRow8(row.c[0], row.c[1], row.c[2], layout.step, lum.data(), n);
                ASSERT_EQ(row.bytes, expect.bytes)
                    << PixelKernelLevelName(level) << " " << layout.name << " n=" << n;
            }
    }
}

TEST(RowKernels8, FusedRatioAndInfraredMatchTheStagesInTurn) {
    std::mt19937 rng(14);
    InfraredTables8 tables;
    BuildInfraredTables8(&tables);
    for (int level : AvailablePixelKernelLevels()) {
        ScopedPixelKernelLevel forced(level);
        for (const Layout& layout : kLayouts)
            for (int32_t n = 0; n <= 37; ++n) {
                Row row = MakeRow(layout, n, rng);
                Row expect = row;
                for (int c = 0; c < 3; ++c) expect.c[c] = expect.bytes.data() + (row.c[c] - row.bytes.data());
                const std::vector<int16_t> lum = Luminance(n, rng);
                const float amount = n % 2 ? 1.0f : 0.71f;
                LumaRatioRow8(expect.c[0], expect.c[1], expect.c[2], layout.step, lum.data(), n);
                InfraredRows8(tables, expect.c[0], expect.c[1], expect.c[2], 1, n, layout.step, 0, amount);
                if (!LumaRatioInfraredRow8(row.c[0], row.c[1], row.c[2], layout.step, lum.data(), n, tables,
                                           amount)) {
                    // Not taken (baseline level, separate planes): the row must be untouched.
                    ASSERT_TRUE(level == kKernelBaseline || layout.planar) << layout.name;
                    LumaRatioRow8(row.c[0], row.c[1], row.c[2], layout.step, lum.data(), n);
                    InfraredRows8(tables, row.c[0], row.c[1], row.c[2], 1, n, layout.step, 0, amount);
                }
                ASSERT_EQ(row.bytes, expect.bytes)
                    << PixelKernelLevelName(level) << " " << layout.name << " n=" << n;
            }
    }
}

TEST(RowKernels8, LevelsMatchTheTableOnEveryLevel) {
    struct Levels {
        int32_t blackOffset, black, gain;
        bool formula;  // whether the table can run as its formula
    };
    const Levels kLevels[] = {
        {0, 0, 1000, true},      // identity
        {2, 10, 1108, true},     // the usual stretch
        {0, 17, 2550, true},     // steep
        {5, -3, 1000, true},     // negative black level
        {0, 0, 255000, true},    // white one above black
        {0, 0, 9000000, false},  // products past 32 bits: table only
        {-40, 0, 1000, true},    // everything lifted, clamped at 255
    };
    std::mt19937 rng(12);
    for (const Levels& levels : kLevels) {
        int16_t table[256];
        BuildLevelTable8(table, levels.blackOffset, levels.black, levels.gain);
        const LevelFormula formula = MatchLevelFormula(table, levels.blackOffset, levels.black, levels.gain);
        EXPECT_EQ(formula.usable, levels.formula) << levels.gain;
        for (int level : AvailablePixelKernelLevels()) {
            ScopedPixelKernelLevel forced(level);
            for (const Layout& layout : kLayouts)
                for (int32_t n = 0; n <= 37; ++n) {
                    Row row = MakeRow(layout, n, rng);
                    Row expect = row;
                    for (int c = 0; c < 3; ++c)
                        expect.c[c] = expect.bytes.data() + (row.c[c] - row.bytes.data());
                    std::vector<int16_t> lum(static_cast<size_t>(n) + 1, -1), expectLum = lum;
                    const auto lookUp = [&](Row& r, std::vector<int16_t>& l, int32_t x) {
                        const int64_t o = static_cast<int64_t>(x) * layout.step;
                        int32_t m = 0;
                        for (int c = 0; c < 3; ++c) {
                            r.c[c][o] = static_cast<uint8_t>(table[r.c[c][o]]);
                            m = std::max<int32_t>(m, r.c[c][o]);
                        }
                        l[x] = static_cast<int16_t>(m * 128);
                    };
                    for (int32_t x = 0; x < n; ++x) lookUp(expect, expectLum, x);
                    // The vector form does a prefix; the caller finishes with the table.
                    const int32_t done =
                        LevelLutRowAvx2(row.c[0], row.c[2], layout.step, lum.data(), n, formula);
                    ASSERT_LE(done, n);
                    for (int32_t x = done; x < n; ++x) lookUp(row, lum, x);
                    ASSERT_EQ(row.bytes, expect.bytes) << PixelKernelLevelName(level) << " " << layout.name
                                                       << " n=" << n << " gain " << levels.gain;
                    ASSERT_EQ(lum, expectLum)
                        << PixelKernelLevelName(level) << " " << layout.name << " n=" << n;
                    if (level == kKernelBaseline || !formula.usable) {
                        EXPECT_EQ(done, 0);
                    }
                }
        }
    }
}

// The tone mapping of the luminance on every level against the first level's result,
// with and without a detail row and with a flat blend.
TEST(RowKernels8, ToneMappingIsTheSameOnEveryLevel) {
    std::mt19937 rng(13);
    std::vector<float> A(256), B(256);
    for (int i = 0; i < 256; ++i) {
        A[i] = 0.6f + static_cast<float>(rng() % 1000) / 700.0f;
        B[i] = 0.8f + static_cast<float>(rng() % 1000) / 900.0f;
    }
    const DetailBlend blends[] = {{-3.0f, 1.0f / 9.0f, false}, {0.0f, 0.0f, true}};
    const std::vector<int> levels = AvailablePixelKernelLevels();
    for (int32_t n = 0; n <= 41; ++n) {
        const std::vector<int16_t> lum = Luminance(n, rng), detail = Luminance(n, rng);
        for (const DetailBlend& blend : blends)
            for (int variant = 0; variant < 3; ++variant) {
                std::vector<std::vector<int16_t>> results;
                for (int level : levels) {
                    ScopedPixelKernelLevel forced(level);
                    std::vector<int16_t> out = lum;
                    if (variant == 2)
                        ToneMapFlatRow(out.data(), n, A.data());
                    else
                        ToneMapDetailRow(out.data(), variant == 0 ? detail.data() : nullptr, n, A.data(),
                                         B.data(), blend);
                    results.push_back(out);
                }
                for (size_t k = 1; k < results.size(); ++k)
                    ASSERT_EQ(results[k], results[0]) << PixelKernelLevelName(levels[k]) << " n=" << n
                                                      << " variant " << variant << " flat " << blend.flat;
            }
    }
}

}  // namespace
}  // namespace vmr
