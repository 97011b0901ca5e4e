// Band kernels of skin smoothing: the blend rule, flat and interpolated blocks, tiers, the
// packed layouts, and the vector path against the scalar rule.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "retouchkit/skin_kernels.h"

using namespace vmrk;

TEST(SkinKernels, RoundingAndBlend) {
    const struct {
        int32_t x, r;
    } rounding[] = {{64, 1}, {63, 0}, {-64, -1}, {-63, 0}, {-192, -2}, {128, 1}, {0, 0}};
    for (auto c : rounding) EXPECT_EQ(round128(c.x), c.r) << c.x;
    const struct {
        int p, w, t, out;
    } blends[] = {
        {100, 127, 200, 199},  // 99.2 rounds to 99
        {100, 128, 200, 200},  {50, 128, 3, 3},     {100, 1, 163, 100}, {100, 64, 101, 101},
        {101, 64, 100, 100},   {200, 0, 10, 200},
    };
    for (auto c : blends) EXPECT_EQ(blendLuma(c.p, c.w, c.t), c.out) << c.p << " " << c.w << " " << c.t;
    for (int k = 0; k < 20; ++k) EXPECT_EQ(reciprocalTable[k], 1024 / (k + 1));
    EXPECT_EQ(reciprocalOf(20), 48);
    EXPECT_EQ(reciprocalOf(40), 24);
}

namespace {

// One band of two grid rows over a small planar image.
struct Band {
    int32_t blocks, rows;
    std::vector<int32_t> widths;
    std::vector<uint8_t> weights, targets;  // two grid rows of blocks + 1 nodes
    std::vector<uint8_t> pixels;
    int32_t stride;
    Band(std::vector<int32_t> ws, int32_t r, int32_t pixelStep = 1)
        : blocks(int32_t(ws.size())), rows(r), widths(std::move(ws)) {
        int32_t total = 0;
        for (int32_t w : widths) total += w;
        stride = total * pixelStep + 8;
        pixels.assign(size_t(stride) * rows, 100);
        weights.assign(size_t(2 * (blocks + 1)), 0);
        targets.assign(size_t(2 * (blocks + 1)), 0);
    }
    int32_t pitch() const { return blocks + 1; }
    void node(int r, int c, int w, int t) {
        weights[size_t(r * pitch() + c)] = uint8_t(w);
        targets[size_t(r * pitch() + c)] = uint8_t(t);
    }
    void run(BandKernel k, const SkinTierTables* tiers = nullptr) {
        k(weights.data(), targets.data(), pixels.data(), blocks, rows, widths.data(), stride, pitch(), tiers);
    }
    uint8_t at(int x, int y) const { return pixels[size_t(y) * stride + x]; }
};

}  // namespace

TEST(SkinKernels, ThresholdEdgesAndFlatBlocks) {
    // Block 0 has right and lower neighbours that differ; at or below the threshold the block
    // is flat (every pixel the same blend), above it interpolated.
    const struct {
        BandKernel k;
        int w00;
        bool interpolated;
    } cases[] = {{blendBandPlanarQ1, 64, false}, {blendBandPlanarQ1, 65, true},  {blendBandPlanarQ2, 45, false},
                 {blendBandPlanarQ2, 46, true},  {blendBandPlanarQ3, 45, false}, {blendBandPlanarQ3, 46, true}};
    for (auto c : cases) {
        Band b({8, 8}, 6);
        b.node(0, 0, c.w00, 180);
        b.node(0, 1, 128, 60);
        b.node(1, 0, 10, 120);
        b.node(1, 1, 128, 60);
        b.run(c.k);
        const uint8_t flat = blendLuma(100, c.w00, 180);
        bool allFlat = true;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) allFlat &= b.at(x, y) == flat;
        EXPECT_EQ(!allFlat, c.interpolated) << c.w00;
        EXPECT_EQ(b.at(0, 0), flat);  // the top-left pixel takes the node itself
        // The band's last block is flat whatever its weight.
        for (int x = 8; x < 16; ++x) EXPECT_EQ(b.at(x, 3), 60);
    }
}

TEST(SkinKernels, InterpolatedWeightReachingTheCapGivesTheTarget) {
    // Weight ramps 120 -> 130 over 10 pixels: pixels whose weight reaches 125 become exactly
    // the interpolated target; below it they blend.
    Band b({10, 4}, 1);
    b.node(0, 0, 120, 200);
    b.node(0, 1, 131, 200);
    b.node(1, 0, 120, 200);
    b.node(1, 1, 131, 200);
    for (int x = 0; x < 14; ++x) b.pixels[size_t(x)] = uint8_t(10 + x);
    b.run(blendBandPlanarQ3);
    const int32_t rW = reciprocalTable[10];
    for (int x = 0; x < 10; ++x) {
        const int32_t w = (120 * 1024 + x * (11 * rW)) >> 10;
        const uint8_t expect = w > 124 ? 200 : blendLuma(10 + x, w, 200);
        EXPECT_EQ(b.at(x, 0), expect) << x;
    }
    EXPECT_EQ(b.at(9, 0), 200);
}

TEST(SkinKernels, ZeroTopLeftWeightLeavesTheBlock) {
    for (BandKernel k : {blendBandPlanarQ1, blendBandPlanarQ3, blendBandFlatPlanar, blendBandTieredPlanarQ3}) {
        SkinTierTables tiers;
        fillTierTables(&tiers, 150, 11);
        Band b({5, 5}, 3);
        b.node(0, 0, 0, 250);
        b.node(0, 1, 128, 250);
        b.node(1, 0, 128, 250);
        b.node(1, 1, 128, 250);
        b.run(k, &tiers);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(b.at(x, y), 100);
    }
}

TEST(SkinKernels, TierTablesAndClasses) {
    SkinTierTables tiers;
    fillTierTables(&tiers, 150, 11);
    EXPECT_EQ(tiers.toneLimit, 139);
    // v = 150: s = 150, high = round(150 * 102 / 128) - 11 = 120 - 11, low = round(105.47) - 11.
    EXPECT_EQ(tiers.high[150], 109);
    EXPECT_EQ(tiers.low[150], 94);
    // Dark targets clamp at 60 before the offset.
    fillTierTables(&tiers, 60, 5);
    EXPECT_EQ(tiers.high[0], 55);
    EXPECT_EQ(tiers.low[0], 55);

    // Flat tiered block, target 150 with C = 150, offset 11: classes by pixel value.
    fillTierTables(&tiers, 150, 11);
    const struct {
        int p, w, out;
    } cases[] = {
        {160, 100, blendLuma(160, 38, 150)},  // outer: at or above the target
        {90, 100, blendLuma(90, 38, 150)},    // outer: at or below low (94)
        {100, 100, blendLuma(100, 74, 150)},  // deep: below high (109)
        {120, 100, blendLuma(120, 87, 150)},  // middle: below the tone limit (139)
        {145, 100, blendLuma(145, 100, 150)}, // full
        {160, 38, 160},                       // outer with w <= 38 stays
        {100, 26, 100},                       // deep with w <= 26 stays
    };
    for (auto c : cases) {
        Band b({6}, 2);
        b.node(0, 0, c.w, 150);
        for (auto& p : b.pixels) p = uint8_t(c.p);
        b.run(blendBandTieredFlatPlanar, &tiers);
        EXPECT_EQ(b.at(2, 1), c.out) << c.p << " w " << c.w;
    }
}

TEST(SkinKernels, PackedKernelsChangeOnlyLumaAndMatchPlanar) {
    const BandKernel planar[] = {blendBandPlanarQ1, blendBandPlanarQ2, blendBandPlanarQ3, blendBandFlatPlanar,
                                 blendBandTieredPlanarQ1, blendBandTieredPlanarQ2, blendBandTieredPlanarQ3,
                                 blendBandTieredFlatPlanar};
    const BandKernel packed[] = {blendBandPackedQ1, blendBandPackedQ2, blendBandPackedQ3, blendBandFlatPacked,
                                 blendBandTieredPackedQ1, blendBandTieredPackedQ2, blendBandTieredPackedQ3,
                                 blendBandTieredFlatPacked};
    SkinTierTables tiers;
    fillTierTables(&tiers, 140, 11);
    std::mt19937 rng(7);
    for (int k = 0; k < 8; ++k) {
        Band a({7, 9, 3}, 5), b({7, 9, 3}, 5, 2);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c) {
                const int w = 40 + int(rng() % 89), t = 60 + int(rng() % 150);
                a.node(r, c, w, t);
                b.node(r, c, w, t);
            }
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 19; ++x) {
                const uint8_t v = uint8_t(60 + rng() % 150);
                a.pixels[size_t(y) * a.stride + x] = v;
                b.pixels[size_t(y) * b.stride + 2 * x] = uint8_t(rng());  // chroma byte
                b.pixels[size_t(y) * b.stride + 2 * x + 1] = v;
            }
        const std::vector<uint8_t> before = b.pixels;
        a.run(planar[k], &tiers);
        // The packed kernel gets the first luma byte (second byte of the pair layout).
        packed[k](b.weights.data(), b.targets.data(), b.pixels.data() + 1, b.blocks, b.rows, b.widths.data(),
                  b.stride, b.pitch(), &tiers);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 19; ++x) {
                EXPECT_EQ(b.pixels[size_t(y) * b.stride + 2 * x], before[size_t(y) * b.stride + 2 * x]);
                EXPECT_EQ(b.pixels[size_t(y) * b.stride + 2 * x + 1], a.at(x, y)) << k;
            }
    }
}

TEST(SkinKernels, VectorPathMatchesScalarForEveryAlignmentAndTail) {
    std::mt19937 rng(11);
    const struct {
        BandKernel k;
        int32_t threshold;
    } kernels[] = {{blendBandPlanarQ1, 64}, {blendBandPlanarQ2, 45}, {blendBandFlatPlanar, -1}};
    // Weights as the grid builder makes them (0..128) and any byte at all.
    for (int maxWeight : {129, 256})
    for (auto kc : kernels) {
        for (int align = 0; align < 16; ++align) {
            for (int width : {31, 32, 33, 40, 47, 48, 63, 64, 70, 129}) {
                const int rows = 3 + align % 3;
                const std::vector<int32_t> widths = {width, 17, width + 5};
                const int pitch = 4;
                std::vector<uint8_t> w(8), t(8);
                for (int i = 0; i < 8; ++i) w[size_t(i)] = uint8_t(rng() % unsigned(maxWeight)), t[size_t(i)] = uint8_t(rng());
                w[0] = 90;  // an interpolated first block
                const int stride = 2 * width + 64;
                std::vector<uint8_t> buf(size_t(stride) * rows + 64);
                for (auto& v : buf) v = uint8_t(rng());
                // Start the band at the requested offset from a 16-byte boundary.
                uint8_t* base = buf.data();
                while ((reinterpret_cast<uintptr_t>(base) & 15) != 0) ++base;
                std::vector<uint8_t> ref = buf;
                uint8_t* refBase = ref.data() + (base - buf.data());
                kc.k(w.data(), t.data(), base + align, 3, rows, widths.data(), stride, pitch, nullptr);
                blendBandPlanarScalar(w.data(), t.data(), refBase + align, 3, rows, widths.data(), stride, pitch,
                                      kc.threshold);
                ASSERT_EQ(buf, ref) << "align " << align << " width " << width;
            }
        }
    }
}

TEST(SkinKernels, KernelChoice) {
    BandKernel band = nullptr, last = nullptr;
    EXPECT_EQ(pickBandKernels(0x30200001, 1, 2, &band, &last), 0);
    EXPECT_EQ(band, &blendBandTieredPlanarQ2);
    EXPECT_EQ(last, &blendBandTieredFlatPlanar);
    EXPECT_EQ(pickBandKernels(0x20000002, 3, 1, &band, &last), 0);
    EXPECT_EQ(band, &blendBandPackedQ1);
    EXPECT_EQ(last, &blendBandFlatPacked);
    EXPECT_EQ(pickBandKernels(0x20000003, 1, 1, &band, &last), -4);
    EXPECT_EQ(pickBandKernels(0x30200001, 4, 1, &band, &last), -4);
    EXPECT_EQ(pickBandKernels(0x30200001, 2, 0, &band, &last), -4);
}
