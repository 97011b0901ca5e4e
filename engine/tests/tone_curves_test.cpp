/*
 * Tests the builders of the tone-curve and cosine tables, and the infrared stage that shifts green
 * and blue in bright reddish pixels. The curves are tables of gains, so a level's output is its
 * gain times the level. The infrared row functions run on each available kernel level and must
 * match a per-pixel rule exactly, including the samples they have to leave alone. Their tables are
 * built once, before a level is forced, and shared by all the runs.
 */
#include "core/tone_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/engine_memory.h"
#include "core/pixel_kernels.h"

namespace {

// Holds the two gain tables a builder fills, with one entry per level: 256 for 8-bit samples,
// 65536 for 16-bit ones.
struct Tables {
    std::vector<float> A, B;
    explicit Tables(int32_t n) : A(static_cast<size_t>(n)), B(static_cast<size_t>(n)) {}
    // Turns a gain back into an output level; a gain of 1 gives j itself. Level 0 gives 0 whatever
    // its gain is.
    float outA(int32_t j) const { return j == 0 ? 0.0f : A[j] * static_cast<float>(j); }
};

TEST(HighContrastCurves, StrengthZeroIsIdentity) {
    for (int32_t n : {256, 65536}) {
        Tables t(n);
        ASSERT_EQ(vmr::BuildHighContrastCurves(t.A.data(), t.B.data(), 12, 0, 0, 0.42f, n), 1);
        // The assertions stop at the first bad level, which keeps a broken 65536-entry table from
        // printing thousands of failures.
        for (int32_t j = 0; j < n; ++j) {
            ASSERT_NEAR(t.A[j], 1.0f, 1e-6f) << n << " " << j;
            ASSERT_NEAR(t.B[j], 1.0f, 1e-6f) << n << " " << j;
        }
    }
}

TEST(HighContrastCurves, StrengthAboveHundredComposesTheHalvedBlend) {
    Tables once50(256), twice101(256), once100(256), s150(256), once75(256);
    vmr::BuildHighContrastCurves(once50.A.data(), once50.B.data(), 12, 0, 50, 0.4f, 256);
    // Above 100 the strength is halved in whole numbers and the blend applied twice: 101 becomes
    // two passes at 50, and 150 two passes at 75. That is why once50 and once75 are the tables to
    // compare with.
    vmr::BuildHighContrastCurves(twice101.A.data(), twice101.B.data(), 12, 0, 101, 0.4f, 256);
    vmr::BuildHighContrastCurves(once100.A.data(), once100.B.data(), 12, 0, 100, 0.4f, 256);
    vmr::BuildHighContrastCurves(once75.A.data(), once75.B.data(), 12, 0, 75, 0.4f, 256);
    vmr::BuildHighContrastCurves(s150.A.data(), s150.B.data(), 12, 0, 150, 0.4f, 256);
    // The log blend lifts the mid-tones; composing it lifts them further.
    for (int32_t j : {40, 80, 128, 200}) {
        EXPECT_GT(once50.outA(j), static_cast<float>(j));
        EXPECT_GT(twice101.outA(j), once50.outA(j)) << j;
        EXPECT_GT(s150.outA(j), once75.outA(j)) << j;
    }
    // 101 is the 50 % blend applied twice (within the truncation of the inner level).
    for (int32_t j = 20; j < 256; ++j) {
        const float inner = once50.outA(j);
        // The second pass looks up a whole level, so the inner output loses its fraction: 140.7
        // would read entry 140. The cap keeps an output rounded slightly above 255 inside the
        // table.
        const int32_t idx = std::min(static_cast<int32_t>(inner), 255);
        // The tolerance is 0.255 of a level.
        EXPECT_LE(std::fabs(twice101.outA(j) - once50.outA(idx)), 1e-3f * 255) << j;
    }
    // Two passes at 50 are not the same curve as one pass at 100.
    EXPECT_NE(twice101.outA(128), once100.outA(128));
}

TEST(HighContrastCurves, KneeLevelsStayIdentity) {
    Tables t(256);
    vmr::BuildHighContrastCurves(t.A.data(), t.B.data(), 12, 0, 100, 0.3f, 256);
    // Levels 1 to 11 lie below the knee of 12 and need a gain of exactly 1, even at full strength.
    for (int32_t j = 1; j < 12; ++j) {
        EXPECT_EQ(t.A[j], 1.0f);
        EXPECT_EQ(t.B[j], 1.0f);
    }
    // Output divided by input has no value at level 0, so the entry has to be set to 1 outright.
    EXPECT_EQ(t.A[0], 1.0f);
}

TEST(LogToneCurve, KneeFourAndTop) {
    Tables t(256);
    ASSERT_EQ(vmr::BuildLogToneCurve(t.A.data(), t.B.data(), 4, 0, 0, 0.0f, 0, 0.6f, 256), 1);
    // The levels below the knee of 4.
    for (int32_t j = 1; j <= 3; ++j) EXPECT_EQ(t.A[j], 1.0f);
    EXPECT_NEAR(t.A[255], 1.0f, 1e-6f);
    EXPECT_NEAR(t.outA(4), 4.0f, 1e-4f);  // continuous at the knee
    // With blend 0, B is the work ramp: identity below E = 87, slope 0.6 above.
    EXPECT_NEAR(t.B[86], 1.0f, 1e-6f);
    // B holds a gain, so it is multiplied by its level first. Level 200 is 113 above 87, which
    // gives 87 + 67.8 = 154.8, a gain of about 0.774.
    EXPECT_NEAR(t.B[200] * 200.0f, 87.0f + 113.0f * 0.6f, 1e-3f);
}

TEST(HighDefinitionCurves, StrengthCapsAt150) {
    Tables a(256), b(256);
    ASSERT_EQ(vmr::BuildHighDefinitionCurves(a.A.data(), a.B.data(), 12, 150, 0.5f, 256), 1);
    ASSERT_EQ(vmr::BuildHighDefinitionCurves(b.A.data(), b.B.data(), 12, 200, 0.5f, 256), 1);
    // Exact equality is right here: once 200 is capped to 150, both builds work from the same
    // inputs.
    EXPECT_EQ(a.A, b.A);
    EXPECT_EQ(a.B, b.B);
}

TEST(Knee, OutOfRangeKneeGivesFiniteGains) {
    // One knee below the table, one on its last level and one far past it. With the knee at 255 no
    // levels remain above it, so a division by that distance would give an infinity or a NaN.
    for (int32_t knee : {-5, 255, 1000}) {
        Tables t(256);
        vmr::BuildHighContrastCurves(t.A.data(), t.B.data(), knee, 0, 100, 0.4f, 256);
        for (float v : t.A) ASSERT_TRUE(std::isfinite(v)) << knee;
        // The builders overwrite the same two tables, so each check has to come before the next
        // build.
        vmr::BuildHighDefinitionCurves(t.A.data(), t.B.data(), knee, 100, 0.4f, 256);
        for (float v : t.B) ASSERT_TRUE(std::isfinite(v)) << knee;
        vmr::BuildLogToneCurve(t.A.data(), t.B.data(), knee, 0, 0, 0.0f, 0, 0.6f, 256);
        for (float v : t.A) ASSERT_TRUE(std::isfinite(v)) << knee;
    }
}

TEST(CosineTables, Shapes) {
    // F and V have 101 entries because they are indexed in hundredths: 0.35 is entry 35.
    float R[256], F[101], V[101];
    vmr::BuildRisingCos2Ramp(128, 191, R, 256);
    // The ramp is still 0 just before its first level, leaves 0 at 128, reaches 1 at 191 and stays
    // there.
    EXPECT_EQ(R[127], 0.0f);
    EXPECT_GT(R[128], 0.0f);
    EXPECT_LT(R[128], 0.01f);
    EXPECT_FLOAT_EQ(R[191], 1.0f);
    EXPECT_EQ(R[255], 1.0f);
    vmr::BuildFallingCos2Table(F);
    EXPECT_FLOAT_EQ(F[0], 1.0f);
    EXPECT_NEAR(F[100], 0.0f, 1e-6f);
    vmr::BuildNotchTable(0.35f, 0.6f, 0.85f, V);
    // Entries 34 and 100 lie outside the notch and must be exactly 1. Entries 35, 60 and 85 are
    // its edges and its centre, where cosine rounding needs a tolerance.
    EXPECT_EQ(V[34], 1.0f);
    EXPECT_NEAR(V[35], 1.0f, 1e-6f);
    EXPECT_NEAR(V[60], 0.0f, 1e-6f);
    EXPECT_NEAR(V[85], 1.0f, 1e-6f);
    EXPECT_EQ(V[100], 1.0f);
}

// `changes` tells whether green or blue should move; red is expected to stay in all cases.
struct InfraredCase {
    const char* name;
    uint8_t r, g, b;
    float amount;
    bool changes;
};
// Apart from the amount 0 row, the unchanged cases each break one condition. 120, 70, 60 has a
// green ratio of 0.58, well inside the band, so only its red level holds it back.
const InfraredCase kInfraredCases[] = {
    {"inside the notch, amount 0", 200, 100, 90, 0.0f, false},
    {"inside the notch, amount 1", 200, 100, 90, 1.0f, true},
    {"red not above 128", 120, 70, 60, 1.0f, false},
    {"red exactly 128", 128, 70, 60, 1.0f, false},
    {"green ratio 0.9", 200, 180, 100, 1.0f, false},
    {"green ratio 0.3", 200, 60, 50, 1.0f, false},
    {"blue far above green", 200, 100, 180, 1.0f, false},
};

TEST(InfraredStage, WhichPixelsMove) {
    for (const InfraredCase& c : kInfraredCases) {
        uint8_t px[3] = {c.r, c.g, c.b};
        // A single interleaved pixel: the three channel pointers are neighbouring bytes, and both
        // the pixel step and the row stride are 3.
        vmr::InfraredStage8(&px[0], &px[1], &px[2], 1, 1, 3, 3, c.amount);
        EXPECT_EQ(px[0], c.r) << c.name;  // red never changes
        EXPECT_EQ(px[1] != c.g || px[2] != c.b, c.changes) << c.name;
        // Multiplying by 256 keeps the ratios between channels and moves the red limit along: 128
        // becomes 32768, which must still count as not bright enough.
        uint16_t wide[3] = {static_cast<uint16_t>(c.r * 256), static_cast<uint16_t>(c.g * 256),
                            static_cast<uint16_t>(c.b * 256)};
        vmr::InfraredStage16(&wide[0], &wide[1], &wide[2], 1, 1, 3, 3, c.amount);
        EXPECT_EQ(wide[1] != c.g * 256 || wide[2] != c.b * 256, c.changes) << c.name << " (16-bit)";
    }
}

TEST(InfraredStage, PullsTowardSharesOfRed) {
    uint8_t px[3] = {200, 100, 90};
    vmr::InfraredStage8(&px[0], &px[1], &px[2], 1, 1, 3, 3, 1.0f);
    // green moves toward 154 (77 % of red), blue toward 120 (60 %)
    EXPECT_GT(px[1], 100);
    // Even at amount 1 the pixel may reach its target but not pass it.
    EXPECT_LE(px[1], 154);
    EXPECT_GT(px[2], 90);
    EXPECT_LE(px[2], 120);
}

// The 8-bit stage runs without divisions (exact reciprocal products, a fall-off table)
// and skips spans without bright red: every colour must still come out as the dividing
// rule makes it, on every kernel level, in 3- and 4-byte rows of any length.
TEST(InfraredStage, EveryColourMatchesTheDividingRule) {
    // The amount is not part of the tables; it is passed with each call, so one build serves all
    // three amounts below.
    vmr::InfraredTables8 tables;
    vmr::BuildInfraredTables8(&tables);
    for (int level : vmr::AvailablePixelKernelLevels()) {
        // Lives for one pass of the loop, so the rows below run on this level before the next one
        // is forced.
        vmr::ScopedPixelKernelLevel forced(level);
        for (int32_t step : {3, 4}) {
            // One row holds all 256 blues for a fixed red and green, so the loops over r and g
            // cover all the colours.
            std::vector<uint8_t> row(256 * static_cast<size_t>(step)), expect;
            for (int32_t r = 0; r < 256; ++r)
                for (int32_t g = 0; g < 256; ++g) {
                    // The amount follows the colour, so each colour is tried with one amount only:
                    // red 200 with green 100 sums to 300 and gets 1.0, with green 101 it gets
                    // 0.71.
                    const float amount = (r + g) % 3 == 0 ? 1.0f : (r + g) % 3 == 1 ? 0.71f : 0.25f;
                    for (int32_t b = 0; b < 256; ++b) {
                        uint8_t* p = row.data() + static_cast<size_t>(b) * step;
                        p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g),
                        p[2] = static_cast<uint8_t>(b);
                        // A varying fourth byte, which the rule never receives; the comparison of
                        // whole rows shows if the stage alters it.
                        if (step == 4) p[3] = static_cast<uint8_t>(g ^ b);
                    }
                    // Copied before the stage runs, as both the rule and the stage work in place.
                    expect = row;
                    for (int32_t b = 0; b < 256; ++b) {
                        uint8_t* p = expect.data() + static_cast<size_t>(b) * step;
                        vmr::InfraredPixelDividing8(p[0], p[1], p[2], tables, amount);
                    }
                    // Rows of 256 pixels, and a short one whose spans end early.
                    const int32_t columns = g % 7 == 0 ? 37 : 256;
                    vmr::InfraredRows8(tables, row.data(), row.data() + 1, row.data() + 2, 1, columns, step,
                                       256 * step, amount);
                    // Handles the other 219 pixels after a short call of 37, so the whole row can
                    // still be compared. This call also starts in mid-row, at byte 111 or 148.
                    if (columns < 256)
                        vmr::InfraredRows8(tables, row.data() + columns * step,
                                           row.data() + columns * step + 1, row.data() + columns * step + 2,
                                           1, 256 - columns, step, 256 * step, amount);
                    ASSERT_EQ(row, expect)
                        << vmr::PixelKernelLevelName(level) << " step " << step << " r " << r << " g " << g;
                }
        }
    }
}

// The 16-bit stage's rows on every kernel level against its per-pixel rule: both channel
// orders of 3-sample pixels, 4-sample pixels, every row length up to a few vector widths,
// two rows with slack between them, pixels drawn mostly from the warm bright ones that move.
TEST(InfraredStage, Rows16MatchThePixelRuleOnEveryLevel) {
    // Declared before the tables, whose builder takes it, so that it is destroyed after them.
    vmr::ScopedWorkBuffers buffers;
    vmr::InfraredTables16 tables;
    ASSERT_TRUE(vmr::BuildInfraredTables16(buffers, &tables));
    struct Layout {
        const char* name;
        // Offsets in samples within a pixel; green is at 1 in all three layouts.
        int32_t step, red, blue;
    };
    const Layout kLayouts[] = {{"rgb", 3, 0, 2}, {"bgr", 3, 2, 0}, {"bgra", 4, 2, 0}};
    // The fixed seed makes a failing row come back in the next run.
    std::mt19937 rng(31);
    // Draws any value in a quarter of the calls, red itself in another quarter, and otherwise 0.2
    // to 0.999 of red: for red 40000 and a draw of 300, about 20000.
    const auto sample = [&rng](int32_t red) {
        switch (rng() % 4) {
            case 0:
                return static_cast<int32_t>(rng() % 65536);
            case 1:
                return red;
            default:  // a share of red around the band the rule takes
                return static_cast<int32_t>(static_cast<float>(red) *
                                            (0.2f + static_cast<float>(rng() % 800) / 1000.0f));
        }
    };
    for (int level : vmr::AvailablePixelKernelLevels()) {
        vmr::ScopedPixelKernelLevel forced(level);
        for (const Layout& layout : kLayouts)
            for (int32_t columns = 0; columns <= 37; ++columns) {
                const float amount = columns % 3 == 0 ? 1.0f : 0.71f;
                // Counted in samples, not bytes; the 5 extra ones separate the two rows.
                const int32_t stride = columns * layout.step + 5;
                std::vector<uint16_t> row(static_cast<size_t>(stride) * 2 + 4);
                // Fills the slack and the 4 samples after the last row with noise too, so a write
                // outside the pixels shows up in the comparison.
                for (auto& s : row) s = static_cast<uint16_t>(rng() % 65536);
                for (int32_t y = 0; y < 2; ++y)
                    for (int32_t x = 0; x < columns; ++x) {
                        uint16_t* p = row.data() + y * stride + x * layout.step;
                        const int32_t red = rng() % 5 == 0 ? static_cast<int32_t>(rng() % 65536)
                                                           : 32768 + static_cast<int32_t>(rng() % 32768);
                        p[layout.red] = static_cast<uint16_t>(red);
                        p[1] = static_cast<uint16_t>(sample(red));
                        // Needs green to be set already. Green plus the offset may pass 65535 and
                        // wraps in the cast: 64000 + 3000 becomes 1464, one more dark blue to
                        // test.
                        p[layout.blue] = static_cast<uint16_t>(rng() % 2 ? sample(red) : p[1] + rng() % 4000);
                    }
                std::vector<uint16_t> expect = row;
                // Visits only real pixels, so the slack in `expect` keeps its noise.
                for (int32_t y = 0; y < 2; ++y)
                    for (int32_t x = 0; x < columns; ++x) {
                        uint16_t* p = expect.data() + y * stride + x * layout.step;
                        vmr::InfraredPixel16(p[layout.red], p[1], p[layout.blue], tables, amount);
                    }
                vmr::InfraredRows16(tables, row.data() + layout.red, row.data() + 1, row.data() + layout.blue,
                                    2, columns, layout.step, stride, amount);
                ASSERT_EQ(row, expect)
                    << vmr::PixelKernelLevelName(level) << " " << layout.name << " columns=" << columns;
            }
    }
}

}  // namespace
