/*
 * Pins the colour and sharpening stages to fixed numbers and to each other. Block and whole-image
 * routines run on pseudo-random pixels and are compared byte for byte with the single-pixel
 * routine, or with the single-table calls that should give the same result, while an identity
 * table and zero amounts check that pixels come back unchanged. Luminance for 8-bit pixels is
 * carried as 128 times the level, so its full scale is 128 * 255 = 32640; 16-bit samples have 255
 * * 256 = 65280 as full scale. The generators have fixed seeds, so a failing pixel fails again on
 * the next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/colour_lut.h"
#include "core/sharpen.h"
#include "core/table_colour.h"

namespace {

// ---- weight tables -------------------------------------------------------------

TEST(WeightTables, AmountZeroIsNeutral) {
    float a[256], b[256], c[256];
    vmr::BuildWeightTableA(a, 0.0f);
    vmr::BuildWeightTableB(b, 0.0f);
    vmr::BuildWeightTableC(c, 0.0f);
    for (int i = 0; i < 256; ++i) {
        // Table A is a factor, so its neutral value is 1; B and C map a level to a level, so
        // theirs is i / 255. The comparison is exact: amount 0 may not add even a rounding error.
        EXPECT_EQ(a[i], 1.0f);
        EXPECT_EQ(b[i], static_cast<float>(i) / 255.0f);
        EXPECT_EQ(c[i], static_cast<float>(i) / 255.0f);
    }
}

TEST(WeightTables, FixedShapes) {
    float a[256], b[256], c[256];
    vmr::BuildWeightTableA(a, 1.0f);
    vmr::BuildWeightTableB(b, 1.0f);
    vmr::BuildWeightTableC(c, 1.0f);
    EXPECT_FLOAT_EQ(a[0], 0.8f);
    EXPECT_FLOAT_EQ(a[115], 0.8f);
    // Level 116 is the first above the flat part: 1 - 0.1999837 = 0.8000163, just over the 0.8
    // that still holds at 115.
    EXPECT_FLOAT_EQ(a[116], 1.0f - 0.1999837f);
    EXPECT_FLOAT_EQ(a[255], 0.9f);
    // The entries are one minus the weight, so a weight that never rises shows up as entries that
    // never fall. The 1e-7 leaves room for float rounding.
    for (int i = 1; i < 256; ++i) EXPECT_GE(a[i], a[i - 1] - 1e-7f) << i;  // WA never rises
    // WB is odd about the middle; its linear part has slope 1/9 over the range.
    for (int i = 0; i < 256; ++i) {
        // Taking off the identity i / 255 leaves the weight alone. Level i is paired with 255 - i,
        // so the centre of the symmetry is 127.5, between two entries.
        const float wb = b[i] - static_cast<float>(i) / 255.0f;
        const float mirror = b[255 - i] - static_cast<float>(255 - i) / 255.0f;
        EXPECT_NEAR(wb, -mirror, 2e-7f) << i;
    }
    // 2295 is 9 * 255, which is the slope 1/9 on the 0..1 scale. At level 100 the weight is -27.5
    // / 2295, about -0.012, so the curve darkens here.
    EXPECT_NEAR(b[100] - 100.0f / 255.0f, (100 - 127.5f) / 2295.0f, 1e-7f);
    // WC pivots at 51.
    EXPECT_NEAR(c[51] - 51.0f / 255.0f, 0.0f, 1e-7f);
    EXPECT_NEAR(c[240] - 240.0f / 255.0f, 0.0402614f, 1e-7f);
    // The weight is back to zero at the top, so white stays white even at full amount.
    EXPECT_NEAR(c[255], 1.0f, 1e-7f);
}

// ---- table colour stage ----------------------------------------------------------

struct PixelCase {
    const char* name;
    uint8_t c0, c1, c2;
};
// Red is the first channel. In the second entry it is 140 / 200 = 70 % of the brightest channel,
// in the third it is itself the brightest; black covers a brightest channel of zero.
const PixelCase kPixels[] = {
    {"grey", 120, 120, 120}, {"red 70 %", 140, 200, 90}, {"red dominated", 230, 120, 60},
    {"black", 0, 0, 0},      {"white", 255, 255, 255},   {"blue", 20, 40, 220},
};

TEST(TableColourStage, AmountZeroAndMatchingLuminanceLeavePixels) {
    for (int32_t mode : {1, 2, 3}) {
        for (const PixelCase& p : kPixels) {
            uint8_t px[3] = {p.c0, p.c1, p.c2};
            // The luminance equals the brightest channel times 128, so the ratio between them is 1
            // and only the tables could change the pixel. 255 * 128 = 32640 still fits an int16_t.
            const int16_t lum = static_cast<int16_t>(128 * std::max({p.c0, p.c1, p.c2}));
            ASSERT_EQ(vmr::TableColourStage8(&px[0], &px[1], &px[2], &lum, 1, 1, 3, 3, mode, 0.0f), 1);
            EXPECT_EQ(px[0], p.c0) << p.name << " mode " << mode;
            EXPECT_EQ(px[1], p.c1) << p.name << " mode " << mode;
            EXPECT_EQ(px[2], p.c2) << p.name << " mode " << mode;
        }
    }
}

TEST(TableColourStage, GreyStaysGreyAndRatioOnlyBelowEightyPercent) {
    float A[256], T[256];
    vmr::BuildWeightTableA(A, 1.0f);
    vmr::BuildWeightTableB(T, 1.0f);
    for (float d : {0.5f, 1.0f}) {
        uint8_t g[3] = {100, 100, 100};
        vmr::TableColourPixel8(g[0], g[1], g[2], 128 * 100, d, A, T);
        EXPECT_EQ(g[0], g[1]);
        EXPECT_EQ(g[1], g[2]);
        // Level 100 lies below the curve's centre of 127.5, where its weight is negative, so the
        // grey gets darker for both mode weights.
        EXPECT_LT(g[0], 100);  // the S-curve lowers this level
    }
    // Red at 70 % of the brightest: the curve acts as one ratio on all channels.
    uint8_t px[3] = {140, 200, 100};
    vmr::TableColourPixel8(px[0], px[1], px[2], 128 * 200, 1.0f, A, T);
    // The gain is read off at the brightest channel: the curve's output for level 200 divided by
    // its input. Using that one gain for the other channels keeps their proportions.
    const float q = T[200] / (200.0f / 255.0f);
    // The products are truncated by the casts, not rounded, so the expected values must be built
    // the same way. Only the brightest channel is held to 255 here.
    EXPECT_EQ(px[1], static_cast<uint8_t>(std::min(255, static_cast<int>(200 * q))));
    EXPECT_EQ(px[0], static_cast<uint8_t>(static_cast<int>(140 * q)));
}

TEST(TableColourStage, OutOfRangeModeConvertsNothing) {
    // The modes sit on both sides of the valid range 1..3. The call still returns 1, so the return
    // value does not tell a caller that nothing was converted.
    for (int32_t mode : {-1, 0, 4, 5, 1000}) {
        uint8_t px[3] = {10, 200, 30};
        // A luminance of 1000 is about level 8, far from the brightest channel's 200, so a
        // conversion that did run would visibly darken the pixel.
        const int16_t lum = 1000;
        EXPECT_EQ(vmr::TableColourStage8(&px[0], &px[1], &px[2], &lum, 1, 1, 3, 3, mode, 0.5f), 1);
        EXPECT_EQ(px[0], 10);
        EXPECT_EQ(px[1], 200);
        EXPECT_EQ(px[2], 30);
        uint16_t wide[3] = {1000, 50000, 3000};
        const float flum = 100.0f;
        EXPECT_EQ(vmr::TableColourStage16(&wide[0], &wide[1], &wide[2], &flum, 1, 1, 3, 3, mode, 0.5f), 1);
        EXPECT_EQ(wide[1], 50000);
    }
}

// The sixteen-pixel blocks must give the bytes of the pixel-by-pixel conversion, for
// both channel orders and both pixel sizes, and leave the fourth byte alone.
TEST(TableColourStage, BlocksMatchPixels) {
    std::mt19937 rng(9);
    // 53 is three blocks of sixteen plus five pixels, so each row goes through both the block path
    // and the leftover path, and three rows check that the next row starts at the right place.
    const int32_t width = 53, height = 3;
    for (int32_t step : {3, 4}) {
        for (bool bgr : {false, true}) {
            for (int32_t mode : {1, 2, 3}) {
                std::vector<uint8_t> img(static_cast<size_t>(width * step * height));
                for (auto& v : img) v = static_cast<uint8_t>(rng());
                std::vector<int16_t> lum(static_cast<size_t>(width * height));
                // The remainder gives 0..32640, the whole luminance range including its top value.
                for (auto& v : lum) v = static_cast<int16_t>(rng() % 32641);
                auto expect = img;
                float A[256], T[256];
                vmr::BuildWeightTableA(A, 0.4f);
                // The expected side has to choose its curve as the stage does: table C belongs to
                // mode 3, table B to modes 1 and 2.
                if (mode == 3)
                    vmr::BuildWeightTableC(T, 0.4f);
                else
                    vmr::BuildWeightTableB(T, 0.4f);
                // The first channel sits at byte 2 in BGR order and at byte 0 in RGB order; the
                // middle one is at byte 1 in both.
                const int o0 = bgr ? 2 : 0, o2 = bgr ? 0 : 2;
                // One running index covers all rows because the rows are packed, with a stride of
                // exactly width * step.
                for (int32_t i = 0; i < width * height; ++i)
                    vmr::TableColourPixel8(expect[i * step + o0], expect[i * step + 1], expect[i * step + o2],
                                           lum[i], vmr::BiasModeWeight(mode), A, T);
                vmr::TableColourStage8(img.data() + o0, img.data() + 1, img.data() + o2, lum.data(), width,
                                       height, step, width * step, mode, 0.4f);
                // The whole buffers are compared. The pixel routine is handed only three bytes, so
                // with step 4 the expected fourth byte is still the input, and a stage that wrote
                // it would fail here.
                ASSERT_EQ(img, expect) << "step " << step << " bgr " << bgr << " mode " << mode;
            }
        }
    }
}

TEST(LumaRatio, BlackStaysAndBlocksMatch) {
    uint8_t black[3] = {0, 0, 0};
    // Black has a brightest channel of zero, so no ratio to the luminance can be formed; the pixel
    // has to stay black whatever the luminance asks for.
    vmr::LumaRatioPixel8(black[0], black[1], black[2], 5000);
    EXPECT_EQ(black[0] | black[1] | black[2], 0);
    uint8_t px[3] = {100, 50, 25};
    // The ratio is 200 / 100 = 2 and applies to each channel, so 100, 50, 25 becomes 200, 100, 50.
    vmr::LumaRatioPixel8(px[0], px[1], px[2], 128 * 200);  // doubles
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[1], 100);
    EXPECT_EQ(px[2], 50);

    std::mt19937 rng(3);
    std::vector<uint8_t> row(16 * 4);
    for (auto& v : row) v = static_cast<uint8_t>(rng());
    std::vector<int16_t> lum(16);
    for (auto& v : lum) v = static_cast<int16_t>(rng() % 32641);
    auto expect = row;
    for (int i = 0; i < 16; ++i)
        vmr::LumaRatioPixel8(expect[4 * i + 2], expect[4 * i + 1], expect[4 * i], lum[i]);
    // The arguments after the luminance are the byte offset 0, the pixel step 4 and the flag for a
    // first channel at byte 2, which matches the 4 * i + 2 in the loop above.
    vmr::LumaRatioBlock8(row.data(), lum.data(), 0, 4, true);
    EXPECT_EQ(row, expect);
}

TEST(TableColourStage16, NeutralForModesOneAndTwo) {
    for (int32_t mode : {1, 2}) {
        uint16_t px[3] = {30000, 20000, 10000};
        // The 16-bit stage takes its luminance as a float on the scale of the samples, without the
        // factor 128 of the 8-bit one. A difference of one count is allowed for the float
        // arithmetic.
        const float lum = 30000.0f;
        vmr::TableColourStage16(&px[0], &px[1], &px[2], &lum, 1, 1, 3, 3, mode, 0.0f);
        EXPECT_NEAR(px[0], 30000, 1);
        EXPECT_NEAR(px[1], 20000, 1);
        EXPECT_NEAR(px[2], 10000, 1);
    }
    // Outputs never pass 65280.
    uint16_t hot[3] = {65535, 65535, 65535};
    const float lum = 65535.0f;
    vmr::TableColourStage16(&hot[0], &hot[1], &hot[2], &lum, 1, 1, 3, 3, 2, 0.5f);
    EXPECT_LE(hot[0], 65280);
}

// ---- colour lookup -----------------------------------------------------------------

std::unique_ptr<vmr::ColourTable> IdentityTable() {
    auto t = std::make_unique<vmr::ColourTable>();
    // Zeroing the table first matters: coefficients not set below are the mixed terms, and they
    // must vanish for the output to follow its own input alone.
    std::memset(t.get(), 0, sizeof *t);
    t->kind = 1;
    // Nine nodes bound eight cells. Seven cells are 32 levels wide, and the last runs from 224 to
    // 255, so it is one level shorter.
    const uint8_t nodes[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    for (int a = 0; a < 3; ++a) {
        t->cells[a] = 8;
        std::memcpy(t->nodes[a], nodes, 9);
    }
    for (int ia = 0; ia < 8; ++ia)
        for (int ib = 0; ib < 8; ++ib)
            for (int ic = 0; ic < 8; ++ic) {
                // Cells are numbered with the first axis slowest and the third fastest, from 0 to
                // 511.
                const int cell = (8 * ia + ib) * 8 + ic;
                // Coefficient 7 is the constant term and 3, 5 and 6 are the slopes along the
                // first, second and third axis, with 22 fractional bits. Input 40 on the first
                // axis falls in cell 1 and gives 32 + 1 * (40 - 32) = 40.
                t->coeff[0][cell][7] = nodes[ia] << 22;
                t->coeff[0][cell][3] = 1 << 22;
                t->coeff[1][cell][7] = nodes[ib] << 22;
                t->coeff[1][cell][5] = 1 << 22;
                t->coeff[2][cell][7] = nodes[ic] << 22;
                t->coeff[2][cell][6] = 1 << 22;
            }
    return t;
}

TEST(ColourLut, IdentityTableLeavesEveryPixel) {
    auto id = IdentityTable();
    vmr::LutIndex index;
    vmr::BuildLutIndex(*id, &index);
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 5) {
                for (float s : {0.5f, 1.0f}) {
                    uint8_t px[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                     static_cast<uint8_t>(b)};
                    vmr::EvaluateColourTable8(*id, index, px[0], px[1], px[2], s);
                    ASSERT_EQ(px[0], r);
                    ASSERT_EQ(px[1], g);
                    ASSERT_EQ(px[2], b);
                }
            }
    // 65280 is 17 * 3840, so the loop lands exactly on full scale. The second channel runs the
    // other way, which tests the two ends of the range together.
    for (int v = 0; v <= 65280; v += 17) {
        uint16_t px[3] = {static_cast<uint16_t>(v), static_cast<uint16_t>(65280 - v),
                          static_cast<uint16_t>(v / 2)};
        const uint16_t before[3] = {px[0], px[1], px[2]};
        vmr::EvaluateColourTable16(*id, index, px[0], px[1], px[2], 0.5f);
        ASSERT_EQ(px[0], before[0]);
        ASSERT_EQ(px[1], before[1]);
        ASSERT_EQ(px[2], before[2]);
    }
}

// Samples above 65280 would index one past the cell tables; they are clamped.
TEST(ColourLut, SixteenBitSamplesAboveFullScale) {
    auto id = IdentityTable();
    vmr::LutIndex index;
    vmr::BuildLutIndex(*id, &index);
    for (int v : {65281, 65400, 65535}) {
        uint16_t px[3] = {static_cast<uint16_t>(v), static_cast<uint16_t>(v), 100};
        vmr::EvaluateColourTable16(*id, index, px[0], px[1], px[2], 0.5f);
        EXPECT_EQ(px[0], 65280) << v;
        EXPECT_EQ(px[1], 65280) << v;
        EXPECT_EQ(px[2], 100);
    }
    uint16_t row[6] = {65535, 65535, 65535, 0, 65300, 1};
    // Step and stride count samples, not bytes: two pixels of three samples make a stride of 6.
    // Both the first table and the diffusion pass are on, so the limit must hold after either.
    vmr::ColourLutStage16(7, 0.5f, 1, 0.5f, &row[0], &row[1], &row[2], 2, 1, 3, 6);
    for (uint16_t v : row) EXPECT_LE(v, 65280);
}

TEST(ColourLut, IndexAndHeader) {
    const vmr::LutIndex& index = vmr::BuiltInLutIndex();
    for (int sub = 0; sub < 3; ++sub) {
        EXPECT_EQ(index.axis[sub][0], 0);
        EXPECT_EQ(index.axis[sub][31], 0);
        EXPECT_EQ(index.axis[sub][32], 1);
        EXPECT_EQ(index.axis[sub][223], 6);
        EXPECT_EQ(index.axis[sub][224], 7);
        EXPECT_EQ(index.axis[sub][255], 7);  // 255 lies in the last cell, d = 31
    }
    for (const vmr::ColourTable* t :
         {&vmr::StandardColourTable(), &vmr::VividColourTable(), &vmr::DiffusionColourTable()}) {
        EXPECT_EQ(t->kind, 1);
        EXPECT_EQ(t->cells[0], 8);
        EXPECT_EQ(t->nodes[2][8], 255);
        EXPECT_EQ(t->reserved, 0);
    }
}

TEST(ColourLut, NodePixelTakesTheCellConstant) {
    const vmr::ColourTable& t = vmr::StandardColourTable();
    const vmr::LutIndex& index = vmr::BuiltInLutIndex();
    uint8_t px[3] = {32, 64, 224};
    vmr::EvaluateColourTable8(t, index, px[0], px[1], px[2], 0.5f);
    // The levels 32, 64 and 224 are nodes 1, 2 and 7, so the distances into the cell are zero and
    // only the constant remains. The cell is (8 + 2) * 8 + 7 = 87. Strength 0.5 gives the table's
    // own value here, not a half-way mix with the input.
    const int cell = (8 * 1 + 2) * 8 + 7;
    EXPECT_EQ(px[0], t.coeff[0][cell][7] >> 22);
    EXPECT_EQ(px[1], t.coeff[1][cell][7] >> 22);
    EXPECT_EQ(px[2], t.coeff[2][cell][7] >> 22);
}

TEST(ColourLut, AmountZeroLeavesBuiltInTables) {
    std::mt19937 rng(1);
    std::vector<uint8_t> img(40 * 3 * 5);
    for (auto& v : img) v = static_cast<uint8_t>(rng());
    const auto before = img;
    vmr::ColourLutStage8(0, 0.0f, 1, 0.0f, &img[2], &img[1], &img[0], 40, 5, 3, 120);
    EXPECT_EQ(img, before);
    vmr::ColourLutStage8(1, 0.0f, 0, 0.0f, &img[2], &img[1], &img[0], 40, 5, 3, 120);
    EXPECT_EQ(img, before);
}

// Pairs a mode with the table it must select. The pointer refers to a built-in table and owns
// nothing.
struct ModeCase {
    int32_t mode;
    const vmr::ColourTable* table;
};

TEST(ColourLut, EveryNonZeroModeIsVivid) {
    const ModeCase cases[] = {{0, &vmr::StandardColourTable()},
                              {1, &vmr::VividColourTable()},
                              {2, &vmr::VividColourTable()},
                              {-1, &vmr::VividColourTable()},
                              {77, &vmr::VividColourTable()}};
    std::mt19937 rng(2);
    std::vector<uint8_t> src(37 * 4 * 3);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    for (const ModeCase& c : cases) {
        auto got = src, want = src;
        vmr::ColourLutStage8(c.mode, 0.5f, 0, 0.0f, &got[0], &got[1], &got[2], 37, 3, 4, 148);
        vmr::ApplyColourTable8(*c.table, 0.5f, &want[0], &want[1], &want[2], 37, 3, 4, 148);
        EXPECT_EQ(got, want) << c.mode;
        for (size_t i = 3; i < src.size(); i += 4) ASSERT_EQ(got[i], src[i]);  // alpha
    }
    auto standard = src, vivid = src;
    vmr::ColourLutStage8(0, 0.5f, 0, 0.0f, &standard[0], &standard[1], &standard[2], 37, 3, 4, 148);
    vmr::ColourLutStage8(1, 0.5f, 0, 0.0f, &vivid[0], &vivid[1], &vivid[2], 37, 3, 4, 148);
    // Without this check the comparisons above would also pass if both tables held the same
    // values, and would then say nothing about the choice of mode.
    EXPECT_NE(standard, vivid);
}

TEST(ColourLut, DiffusionRunsOnTheFirstResult) {
    std::mt19937 rng(4);
    std::vector<uint8_t> src(29 * 3 * 2);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    auto got = src, want = src;
    vmr::ColourLutStage8(0, 0.3f, 1, 0.7f, &got[2], &got[1], &got[0], 29, 2, 3, 87);
    vmr::ApplyColourTable8(vmr::StandardColourTable(), 0.3f, &want[2], &want[1], &want[0], 29, 2, 3, 87);
    // The second call reads the bytes the first one stored. Swapping the two, or feeding both from
    // the source, would give other pixels than the stage.
    vmr::ApplyColourTable8(vmr::DiffusionColourTable(), 0.7f, &want[2], &want[1], &want[0], 29, 2, 3, 87);
    EXPECT_EQ(got, want);
}

TEST(ColourLut, RenderingsLookAsIntended) {
    const vmr::LutIndex& index = vmr::BuiltInLutIndex();
    // Spread between the largest and smallest channel; the starting pixel 180, 120, 90 has 90.
    // Grey has 0, so the glow is judged by level instead.
    const auto chroma = [](const uint8_t* p) {
        return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
    };
    uint8_t orig[3] = {180, 120, 90};
    uint8_t std_[3] = {180, 120, 90}, viv[3] = {180, 120, 90}, glow[3] = {100, 100, 100};
    vmr::EvaluateColourTable8(vmr::StandardColourTable(), index, std_[0], std_[1], std_[2], 0.5f);
    vmr::EvaluateColourTable8(vmr::VividColourTable(), index, viv[0], viv[1], viv[2], 0.5f);
    vmr::EvaluateColourTable8(vmr::DiffusionColourTable(), index, glow[0], glow[1], glow[2], 0.5f);
    EXPECT_GT(chroma(std_), chroma(orig));
    EXPECT_GT(chroma(viv), chroma(std_));
    EXPECT_GT(glow[1], 100);  // the glow lifts mid-tones
}

// ---- pixel shuffles ------------------------------------------------------------------

TEST(PixelShuffles, SplitAndMergeRoundTrip) {
    // Four bytes precede the sixteen pixels, so the offset argument is really used. In the
    // three-byte runs the bytes after the last pixel must survive too, because whole rows are
    // compared.
    std::vector<uint8_t> row(4 + 16 * 4);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 13 + 1);
    for (bool high : {false, true}) {
        vmr::PixelLanes lanes;
        vmr::SplitPixels3(row.data(), 4, &lanes, high);
        EXPECT_EQ(lanes.c0[1], row[4 + 3 + (high ? 2 : 0)]);
        EXPECT_EQ(lanes.c2[1], row[4 + 3 + (high ? 0 : 2)]);
        auto copy = row;
        vmr::MergePixels3(copy.data(), 4, lanes, high);
        EXPECT_EQ(copy, row);
        vmr::SplitPixels4(row.data(), 4, &lanes, high);
        EXPECT_EQ(lanes.fourth[15], row[4 + 15 * 4 + 3]);
        // The stored byte here is 67 * 13 + 1 = 872, or 104 after the cast, so a merge that wrote
        // the zeroed lane would be noticed.
        lanes.fourth[15] = 0;  // merging never writes the fourth byte
        lanes.c1[0] = 300;     // and saturates
        lanes.c1[1] = -5;
        copy = row;
        vmr::MergePixels4(copy.data(), 4, lanes, high);
        EXPECT_EQ(copy[4 + 15 * 4 + 3], row[4 + 15 * 4 + 3]);
        EXPECT_EQ(copy[4 + 1], 255);
        EXPECT_EQ(copy[4 + 5], 0);
    }
}

// ---- sharpening ------------------------------------------------------------------

TEST(Sharpen, BordersAndRows) {
    const int32_t w = 20, h = 5;
    std::vector<int16_t> plane(w * h);
    std::mt19937 rng(8);
    for (auto& v : plane) v = static_cast<int16_t>(rng() % 32641);
    const auto before = plane;
    ASSERT_TRUE(vmr::SharpenLuminance(plane.data(), w, h, 0.7f, 32640));
    for (int32_t y = 0; y < h; ++y) {
        EXPECT_EQ(plane[y * w], before[y * w]);
        EXPECT_EQ(plane[y * w + w - 1], before[y * w + w - 1]);
    }
    // The first row sees the horizontal kernel only.
    for (int32_t x = 1; x < w - 1; ++x) {
        const float l = before[x];
        // The weights 1.6 and twice -0.3 add up to 1, so flat areas stay as they are. With a
        // centre of 1000 and neighbours of 900 the kernel gives 1600 - 540 = 1060, and amount 0.7
        // moves the sample to 1042.
        const float s =
            l + (1.5999999f * l - 0.3f * (static_cast<float>(before[x - 1]) + before[x + 1]) - l) * 0.7f;
        // The clamp comes before the cast, which then truncates. The match is exact, so the
        // constants and the order of operations have to agree with the routine.
        EXPECT_EQ(plane[x], static_cast<int16_t>(std::clamp(s, 0.0f, 32640.0f))) << x;
    }
    for (int16_t v : plane) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 32640);
    }
    // Inner rows: the vertical kernel reads the rows as they were before sharpening,
    // even though the row above has already been rewritten.
    for (int32_t y = 1; y < h - 1; ++y) {
        // Vertical pass for one column, taken from the saved plane. It is also needed at the two
        // border columns, since their neighbours read it although the border samples themselves
        // are kept.
        const auto vAt = [&](int32_t x) {
            return 1.5999999f * static_cast<float>(before[y * w + x]) -
                   0.3f * static_cast<float>(before[(y - 1) * w + x] + before[(y + 1) * w + x]);
        };
        for (int32_t x = 1; x < w - 1; ++x) {
            const float l = before[y * w + x];
            const float s = l + (1.5999999f * vAt(x) - 0.3f * (vAt(x - 1) + vAt(x + 1)) - l) * 0.7f;
            EXPECT_EQ(plane[y * w + x], static_cast<int16_t>(std::clamp(s, 0.0f, 32640.0f))) << x << "," << y;
        }
    }
}

TEST(Sharpen, FloatAmountZeroAndCeilings) {
    std::vector<float> plane(30 * 7);
    // The remainder spreads the samples over 0..65280, so sharpening has values near both limits
    // to push over.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 2711) % 65281);
    const auto before = plane;
    vmr::SharpenFloatLuminance16(plane.data(), 30, 7, 0.0f);
    EXPECT_EQ(plane, before);
    vmr::SharpenFloatLuminance16(plane.data(), 30, 7, 1.0f);
    for (float v : plane) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 65280.0f);
    }
    std::vector<float> small(9 * 9, 100.0f);
    // Index 40 is the centre of the 9 by 9 plane. It already sits at the 8-bit ceiling and must be
    // held there, while its neighbour at 39 is darkened by the overshoot.
    small[40] = 255.0f;
    vmr::SharpenFloatLuminance8(small.data(), 9, 9, 1.0f);
    EXPECT_EQ(small[40], 255.0f);
    EXPECT_LT(small[39], 100.0f);
}

}  // namespace
