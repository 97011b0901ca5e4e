// Blemish removal's routines: tables, reduction factor, regions, byte offsets, stretching,
// copies, the weighted blend and the repair of a face region in every layout; the face status
// rule the per-face stages share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "stage_test_support.h"
#include "retouchkit/blemish_removal.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"

using namespace vmrk;
using namespace vmrk_test;

TEST(BlemishRemoval, ChannelTables) {
    struct Case {
        int32_t channel, index, value;
    } cases[] = {
        {0, 0, 0}, {0, 128, 131}, {0, 249, 254}, {0, 250, 255}, {0, 255, 255},
        {1, 0, 0}, {1, 128, 130}, {1, 250, 254}, {1, 251, 255},
        {2, 0, 0}, {2, 128, 131}, {2, 248, 254}, {2, 249, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(blemishTable(c.channel)[c.index], c.value) << c.channel << " " << c.index;
    for (int32_t ch = 0; ch < 3; ++ch)
        for (int32_t i = 0; i < 255; ++i) EXPECT_LE(blemishTable(ch)[i], blemishTable(ch)[i + 1]);
}

TEST(BlemishRemoval, ScaleFactorBySize) {
    struct Case {
        int32_t m, s;
    } cases[] = {{100, 1}, {300, 1}, {449, 1}, {450, 2}, {749, 2}, {1000, 2}, {1049, 2}, {1050, 4}, {2500, 8}};
    for (const Case& c : cases) EXPECT_EQ(blemishScaleFactor(c.m), c.s) << c.m;
}

TEST(BlemishRemoval, PackedChannelOffsets) {
    struct Case {
        uint32_t format;
        int32_t x, offsets[4];
    } cases[] = {
        {kFmtPacked422YCbYCr, 0, {0, 1, 3, 2}}, {kFmtPacked422YCbYCr, 1, {0, 3, 1, 2}},
        {kFmtPacked422CbYCrY, 0, {1, 0, 2, 3}}, {kFmtPacked422CbYCrY, 1, {1, 2, 0, 3}},
        {kFmtSemiPlanar420, 0, {0, 0, 1, 1}},   {kFmtSemiPlanar420, 1, {0, 1, 0, 1}},
        {kFmtPlanar420, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        for (int32_t ch = 0; ch < 4; ++ch)
            EXPECT_EQ(packedChannelOffset(ch, c.x, c.format), c.offsets[ch]) << c.format << " x " << c.x << " ch " << ch;
}

TEST(BlemishRemoval, StretchAndDuplicate) {
    CountingAllocator alloc;
    ImageDescriptor g{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &g, 3, 1), kKitOk);
    const uint8_t v[3] = {10, 20, 30};
    std::memcpy(g.planes[0].data, v, 3);
    stretchToRange(&g, 255);
    EXPECT_EQ(g.planes[0].data[0], 0);
    EXPECT_EQ(g.planes[0].data[1], 127);
    EXPECT_EQ(g.planes[0].data[2], 255);
    std::memset(g.planes[0].data, 9, 3);
    stretchToRange(&g, 255);
    EXPECT_EQ(g.planes[0].data[1], 0);
    RetouchAllocator::freeImage(alloc.get(), &g);

    StageRig rig(64, 32, kFmtPlanar420);
    rig.paint([](int32_t x, int32_t y) { return Ycc{x + y, 100 + x, 200 - y}; });
    ImageDescriptor copy{};
    ASSERT_EQ(duplicateImage(rig.alloc.get(), &rig.image, &copy), kKitOk);
    EXPECT_EQ(std::memcmp(copy.planes[0].data, rig.planes[0].data(), 64 * 32), 0);
    EXPECT_EQ(std::memcmp(copy.planes[2].data, rig.planes[2].data(), 32 * 16), 0);
    RetouchAllocator::freeImage(rig.alloc.get(), &copy);
    const int32_t held = rig.alloc.outstanding();
    rig.alloc.failAt(2);
    EXPECT_EQ(duplicateImage(rig.alloc.get(), &rig.image, &copy), kKitNoMemory);
    EXPECT_EQ(rig.alloc.outstanding(), held);
    rig.alloc.failAt(0);
}

TEST(BlemishRemoval, FaceRegions) {
    RetouchFaceEntry e{};
    e.faceRect = {200, 200, 100, 120};
    KitRect F, G;
    // No eyes: F grows by 2w/5, starting 2w/10 up and left of the face.
    blemishRegions(&e, 1000, 800, kFmtPlanar420, &F, &G);
    EXPECT_EQ(F.x, 180);
    EXPECT_EQ(F.y, 180);
    EXPECT_EQ(F.width, 140);
    EXPECT_EQ(F.height, 160);
    EXPECT_EQ(G.x, 168);
    EXPECT_EQ(G.y, 166);
    EXPECT_EQ(G.width, 162);
    EXPECT_EQ(G.height, 186);
    // Eyes 50 apart: grow 42, margin 21 (then even).
    e.eyeBox0 = {215, 240, 20, 20};
    e.eyeBox1 = {265, 240, 20, 20};
    blemishRegions(&e, 1000, 800, kFmtPlanar420, &F, &G);
    EXPECT_EQ(F.x, 178);
    EXPECT_EQ(F.y, 178);
    EXPECT_EQ(F.width, 142);
    EXPECT_EQ(F.height, 162);
    // At the image's corner the region is clamped.
    e.faceRect = {0, 0, 100, 120};
    e.eyeBox0 = e.eyeBox1 = {0, 0, 0, 0};
    blemishRegions(&e, 120, 800, kFmtPlanar420, &F, &G);
    EXPECT_EQ(F.x, 0);
    EXPECT_EQ(F.width, 120);
}

TEST(BlemishRemoval, BlendStaysInsideItsGrid) {
    StageRig rig(64, 64, kFmtPlanar420);
    rig.paint([](int32_t, int32_t) { return Ycc{100, 120, 140}; });
    CountingAllocator& a = rig.alloc;
    ImageDescriptor b{}, w{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(a.get(), &b, 8, 8), kKitOk);
    ASSERT_EQ(RetouchAllocator::allocGreyImage(a.get(), &w, 8, 8), kKitOk);
    std::memset(b.planes[0].data, 200, 64);
    std::memset(w.planes[0].data, 255, 64);
    const KitRect G{16, 16, 32, 32}, Gr{0, 0, 8, 8};
    ASSERT_EQ(blendChannelTowards(0, &rig.image, &b, &w, &G, &Gr, &Gr, blemishTable(0), 4), kKitOk);
    const int32_t moved = (blemishTable(0)[200] * 255 + 1 * 100) >> 8;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            // Columns and rows past (8 - 1) x 4 of the origin start no cell.
            const bool in = x >= 16 && x < 16 + 28 && y >= 16 && y < 16 + 28;
            EXPECT_EQ(rig.pixel(x, y).y, in ? moved : 100) << x << "," << y;
        }
    // Weights of 0 leave the plane alone; bad bounds and a semi-planar chroma channel are refused.
    std::memset(w.planes[0].data, 0, 64);
    ASSERT_EQ(blendChannelTowards(1, &rig.image, &b, &w, &G, &Gr, &Gr, blemishTable(1), 4), kKitOk);
    EXPECT_EQ(rig.pixel(20, 20).cb, 120);
    const KitRect outside{60, 60, 8, 8};
    EXPECT_EQ(blendChannelTowards(0, &rig.image, &b, &w, &G, &outside, &Gr, blemishTable(0), 4), kKitBadArgument);
    StageRig semi(64, 64, kFmtSemiPlanar420);
    semi.paint([](int32_t, int32_t) { return Ycc{100, 120, 140}; });
    EXPECT_EQ(blendChannelTowards(1, &semi.image, &b, &w, &G, &Gr, &Gr, blemishTable(1), 4), kKitUnsupported);
    RetouchAllocator::freeImage(a.get(), &b);
    RetouchAllocator::freeImage(a.get(), &w);
}

// Every blended pixel by the four-corner rule of its cell, for every cell width the stage can
// choose (the rows of small cells are worked out cell by cell), in luma and in a half-size chroma
// plane, with weights of 0, 255 and between.
TEST(BlemishRemoval, BlendFollowsTheCornerRuleForEveryCellWidth) {
    const int32_t gw = 7, gh = 5;
    for (int32_t s : {1, 2, 4, 8, 16}) {
        for (int32_t channel : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "cell width " << s << " channel " << channel);
            const int32_t half = channel ? 1 : 0;
            const int32_t W = 2 * (8 + gw * s + 8), H = 2 * (6 + gh * s + 6);
            StageRig rig(W, H, kFmtPlanar420);
            auto paint = [](int32_t x, int32_t y) {
                return Ycc{40 + (x * 7 + y * 3) % 180, 60 + (x * 5 + y * 11) % 140, 30 + (x * 13 + y * 5) % 200};
            };
            rig.paint(paint);
            CountingAllocator& a = rig.alloc;
            ImageDescriptor b{}, w{};
            // The weights' grid is read at every (1 << half)-th sample, the blurred values at every one.
            const int32_t pw = ((gw - 1) << half) + 1, ph = ((gh - 1) << half) + 1;
            ASSERT_EQ(RetouchAllocator::allocGreyImage(a.get(), &b, gw, gh), kKitOk);
            ASSERT_EQ(RetouchAllocator::allocGreyImage(a.get(), &w, uint32_t(pw), uint32_t(ph)), kKitOk);
            for (int32_t k = 0; k < gw * gh; ++k) b.planes[0].data[k] = uint8_t((k * 37 + 11) % 256);
            for (int32_t k = 0; k < pw * ph; ++k) {
                const int32_t v = (k * 53 + 7) % 300;
                w.planes[0].data[k] = uint8_t(v < 60 ? 0 : (v > 255 ? 255 : v));
            }
            const KitRect G{16, 12, (gw * s) << half, (gh * s) << half};
            const KitRect Gr{0, 0, gw << half, gh << half};
            const uint8_t* T = blemishTable(channel);
            ASSERT_EQ(blendChannelTowards(channel, &rig.image, &b, &w, &G, &Gr, &Gr, T, s), kKitOk);
            int32_t sh = 0;
            while ((1 << sh) < s) ++sh;
            const int32_t cw = W >> half, chh = H >> half;
            for (int32_t y = 0; y < chh; ++y)
                for (int32_t x = 0; x < cw; ++x) {
                    const Ycc o = paint(x << half, y << half);
                    int32_t expect = channel ? o.cr : o.y;
                    const int32_t gx = x - (G.x >> half), gy = y - (G.y >> half);
                    if (gx >= 0 && gy >= 0 && gx < (gw - 1) * s && gy < (gh - 1) * s) {
                        const int32_t i = gx >> sh, c = gx & (s - 1), j = gy >> sh, r = gy & (s - 1);
                        auto P = [&](int32_t jj, int32_t ii) { return int32_t(w.planes[0].data[(jj << half) * pw + (ii << half)]); };
                        auto B = [&](int32_t jj, int32_t ii) { return int32_t(b.planes[0].data[jj * gw + ii]); };
                        auto corner = [&](auto f) {
                            return (s * s * f(j, i) + c * s * (f(j, i + 1) - f(j, i)) + r * s * (f(j + 1, i) - f(j, i)) +
                                    r * c * (f(j + 1, i + 1) - f(j + 1, i) - f(j, i + 1) + f(j, i))) >>
                                   (2 * sh);
                        };
                        const int32_t wt = corner(P), v = corner(B);
                        if (wt > 0) expect = (T[v] * wt + (256 - wt) * expect) >> 8;
                    }
                    const Ycc now = channel ? Ycc{0, 0, *rig.at(2, x << half, y << half)} : rig.pixel(x, y);
                    ASSERT_EQ(channel ? now.cr : now.y, expect) << x << "," << y;
                }
            RetouchAllocator::freeImage(a.get(), &b);
            RetouchAllocator::freeImage(a.get(), &w);
        }
    }
}

namespace {

// Skin with red spots; the weights mark the spots.
Ycc spotted(int32_t x, int32_t y) {
    const int32_t t = ((x * 3 + y * 7) % 5) - 2;
    const int32_t spots[2][2] = {{100, 90}, {140, 130}};
    for (const auto& c : spots)
        if ((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) < 36) return {120, 110, 180};
    return {150 + t, 110, 150};
}

void runRepair(StageRig& rig, int32_t* status) {
    rig.paint(spotted);
    rig.bind();
    const KitRect G{64, 48, 128, 128};
    const int32_t s = 2;
    const KitRect Gr{32, 24, 64, 64};
    ImageDescriptor P{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &P, 64, 64), kKitOk);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const int32_t tx = 64 + 2 * x, ty = 48 + 2 * y;
            const Ycc p = spotted(tx, ty);
            P.planes[0].data[y * 64 + x] = p.cr > 170 ? 200 : 0;
        }
    *status = repairBlemishes(rig.core, &G, &Gr, &P, s);
    RetouchAllocator::freeImage(rig.alloc.get(), &P);
}

}  // namespace

TEST(BlemishRemoval, RepairIsTheSameInEveryLayout) {
    const uint32_t pairs[][2] = {{kFmtPlanar420, kFmtSemiPlanar420},
                                 {kFmtPlanar422, kFmtPacked422YCbYCr},
                                 {kFmtPlanar422, kFmtPacked422CbYCrY}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p[1]);
        StageRig a(256, 224, p[0]), b(256, 224, p[1]);
        int32_t sa = 1, sb = 1;
        runRepair(a, &sa);
        runRepair(b, &sb);
        ASSERT_EQ(sa, kKitOk);
        ASSERT_EQ(sb, kKitOk);
        int32_t differ = 0, changed = 0;
        for (int32_t y = 0; y < 224; ++y)
            for (int32_t x = 0; x < 256; ++x) {
                const Ycc pa = a.pixel(x, y), pb = b.pixel(x, y), o = spotted(x, y);
                differ += pa.y != pb.y || pa.cb != pb.cb || pa.cr != pb.cr;
                const bool moved = pa.y != o.y;
                changed += moved;
                if (moved) {
                    EXPECT_TRUE(x >= 64 && x < 192 && y >= 48 && y < 176) << x << "," << y;
                }
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(changed, 50);
        // The spots lose their redness.
        EXPECT_LT(a.pixel(100, 90).cr, 175);
    }
}

TEST(BlemishRemoval, RepairRefusedAllocations) {
    int32_t n = 1;
    for (; n < 40; ++n) {
        StageRig r(256, 224, kFmtPlanar420);
        r.paint(spotted);
        const auto before = r.snapshot();
        // The weight map is the first allocation; refusals start after it.
        r.alloc.failAt(n + 1);
        int32_t st = 1;
        runRepair(r, &st);
        if (st == kKitOk) break;
        EXPECT_EQ(st, kKitNoMemory) << n;
        EXPECT_TRUE(r.snapshot() == before) << n;
    }
    EXPECT_GT(n, 4);
    EXPECT_LT(n, 40);
}

TEST(BlemishRemoval, FacesMergeByTheDriversRule) {
    struct Case {
        std::vector<int32_t> faces;
        int32_t status;
    } cases[] = {
        {{-3, 0}, 0}, {{0, -3}, -3}, {{0, 97}, 0}, {{97, 97}, 97}, {{97, -6}, -6}, {{-4, 97}, 97},
    };
    for (const Case& c : cases) {
        int32_t s = kKitNothingDone;
        for (int32_t r : c.faces) s = combineStatus(s, r);
        EXPECT_EQ(s, c.status) << c.faces[0] << " then " << c.faces[1];
    }
}

namespace {

// A face of textured skin with a small red spot (no luma edge) on each cheek, on a grey ground. The skin's
// colours spread as on a real face, so that a slightly redder spot still counts as skin.
const int32_t kSpots[2][2] = {{280, 250}, {365, 262}};
Ycc spottedFace(int32_t x, int32_t y) {
    if (x < 200 || x >= 440 || y < 100 || y >= 400) return {128, 128, 128};
    const int32_t t = ((x * 3 + y * 7) % 5) - 2, u = ((x * 7 + y * 3) % 7) - 3, v = ((x + y * 5) % 7) - 3;
    // Dark eyes and brows: colours far from the skin's, as every face has.
    if (y >= 190 && y < 220 && ((x >= 260 && x < 300) || (x >= 340 && x < 380))) return {40, 124, 134};
    for (const auto& c : kSpots)
        if ((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) < 10) return {160 + t, 112 + u, 158 + v};
    return {160 + t, 112 + u, 150 + v};
}

int32_t spotRedness(StageRig& rig, int32_t spot) {
    int32_t sum = 0;
    for (int32_t y = -1; y <= 1; ++y)
        for (int32_t x = -1; x <= 1; ++x) sum += rig.pixel(kSpots[spot][0] + x, kSpots[spot][1] + y).cr;
    return sum / 9;
}

}  // namespace

namespace {

void blemishFace(StageRig& rig) {
    rig.paint(spottedFace);
    rig.bind();
    rig.records = {rig.record(1, {240, 150, 160, 200}, {260, 190, 40, 30}, {340, 190, 40, 30})};
    rig.useRecords();
    rig.level(kBlemishRemoval, 255);
}

}  // namespace

TEST(BlemishStage, SpotsFadeAndNothingOutsideTheEnlargedRegionMoves) {
    for (uint32_t format : {kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr}) {
        SCOPED_TRACE(format);
        StageRig rig(640, 480, format);
        blemishFace(rig);
        const int32_t red[2] = {spotRedness(rig, 0), spotRedness(rig, 1)};
        EXPECT_EQ(applyBlemishRemoval(rig.core), kKitOk);
        EXPECT_LT(spotRedness(rig, 0), red[0] - 1);
        EXPECT_LT(spotRedness(rig, 1), red[1] - 1);
        KitRect F, G;
        blemishRegions(&rig.records[0].entry, 640, 480, format, &F, &G);
        for (int32_t y = 0; y < 480; ++y)
            for (int32_t x = 0; x < 640; ++x) {
                if (x >= G.x && x < G.x + G.width && y >= G.y && y < G.y + G.height) continue;
                const Ycc p = rig.pixel(x, y), o = spottedFace(x, y);
                ASSERT_TRUE(p.y == o.y && p.cb == o.cb && p.cr == o.cr) << x << "," << y;
            }
    }
}

TEST(BlemishStage, StatusRules) {
    struct Case {
        const char* name;
        int32_t records, level;
        Ycc skin;
        int32_t status;
    } cases[] = {
        {"level 0", 1, 0, {160, 112, 150}, kKitNothingDone},
        {"no faces", 0, 255, {160, 112, 150}, kKitNothingDone},
        // Grey chroma is never skin: the face has nothing to repair.
        {"no skin colour", 1, 255, {160, 128, 128}, kKitNothingDone},
        // A clean face: nothing to do, and the caller learns so.
        {"skin without spots", 1, 255, {160, 112, 150}, kKitNothingDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageRig rig(640, 480, kFmtPlanar420);
        blemishFace(rig);
        rig.paint([&](int32_t, int32_t) { return c.skin; });
        rig.records.resize(size_t(c.records));
        rig.useRecords();
        rig.core->featureLevels[kBlemishRemoval] = c.level;
        const std::vector<uint8_t> before = rig.snapshot();
        EXPECT_EQ(applyBlemishRemoval(rig.core), c.status);
        EXPECT_TRUE(rig.snapshot() == before);
    }
}

TEST(BlemishStage, EveryAllocationRefusedInTurn) {
    StageRig rig(640, 480, kFmtPlanar420);
    blemishFace(rig);
    EXPECT_GT(refuseEveryAllocation(rig, [&] { return applyBlemishRemoval(rig.core); }, true), 10);
}

namespace {

// Skin grain of about `sigma` levels: a fixed hash of the position, so every case sees the same
// pattern.
int32_t grainAt(int32_t x, int32_t y, int32_t sigma) {
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
    // The sum of three uniform values -1..1 spreads about 1: scaled to the sigma.
    const int32_t a = int32_t(v & 255) - 128, b = int32_t((v >> 8) & 255) - 128, c = int32_t((v >> 16) & 255) - 128;
    return (a + b + c) * sigma / 128;
}

// The cheeks' places of the grained face's spots: off the eyes, the nose and the mouth.
const int32_t kCheekSpots[4][2] = {{285, 248}, {355, 248}, {280, 268}, {360, 268}};

}  // namespace

// Dark spots on grainy skin, healed at full strength: each is taken back, and the heal's rim,
// where the heal's weight fades from the spot's fill to the skin, keeps the grain the skin had
// there. A plain blend of the skin's own grain and the fill's (from other skin) halves their
// energy where the weight is a half: the rim came out flat, a smooth halo round every spot.
TEST(BlemishStage, HealedSpotsKeepTheSkinsGrainToTheirRims) {
    struct Case {
        const char* name;
        int32_t grain;   // the skin's grain, levels
        int32_t depth;   // the spots' depth at their middle, levels
        int32_t radius;  // pixels
    };
    const Case cases[] = {
        {"fine grain, small deep spots", 3, 30, 3},
        {"fine grain, wider spots", 3, 22, 4},
        {"coarse grain, deep spots", 5, 35, 3},
        {"coarse grain, wider shallow spots", 5, 26, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto clean = [&](int32_t x, int32_t y) -> Ycc {
            if (x < 200 || x >= 440 || y < 100 || y >= 400) return {128, 128, 128};
            if (y >= 190 && y < 220 && ((x >= 260 && x < 300) || (x >= 340 && x < 380))) return {40, 124, 134};
            const int32_t t = ((x * 3 + y * 7) % 5) - 2;
            return {160 + grainAt(x, y, k.grain), 112 + t, 150 + ((x + y * 5) % 7) - 3};
        };
        auto spotWeight = [&](int32_t x, int32_t y) {
            double w = 0;
            for (const auto& c : kCheekSpots) {
                const double q = double((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1])) / (k.radius * k.radius);
                if (q < 1) w = std::max(w, (1 - q) * (1 - q));
            }
            return w;
        };
        auto painted = [&](int32_t x, int32_t y) -> Ycc {
            Ycc p = clean(x, y);
            const double w = spotWeight(x, y);
            p.y -= int32_t(std::lround(k.depth * w));
            p.cr += int32_t(std::lround(4 * w));
            return p;
        };
        StageRig rig(640, 480, kFmtPlanar420);
        rig.paint(painted);
        rig.bind();
        rig.records = {rig.record(1, {240, 150, 160, 200}, {260, 190, 40, 30}, {340, 190, 40, 30})};
        rig.useRecords();
        rig.level(kBlemishRemoval, 255);
        ASSERT_EQ(applyBlemishRemoval(rig.core), kKitOk);
        // Each spot: the share of its darkening taken back over its core (weight a half or more).
        for (const auto& c : kCheekSpots) {
            double darkening = 0, back = 0;
            for (int32_t y = c[1] - k.radius; y <= c[1] + k.radius; ++y)
                for (int32_t x = c[0] - k.radius; x <= c[0] + k.radius; ++x) {
                    if (spotWeight(x, y) < 0.5) continue;
                    const int32_t dark = painted(x, y).y;
                    darkening += clean(x, y).y - dark;
                    back += rig.pixel(x, y).y - dark;
                }
            EXPECT_GE(back / darkening, 0.6) << "spot at " << c[0] << "," << c[1];
        }
        // The rims: the samples the heal moved round the painted spots. Their grain, each sample
        // less the mean of its 3 x 3 neighbours, against the clean skin's there.
        double before = 0, after = 0;
        int32_t rim = 0;
        auto fine = [](const std::function<int32_t(int32_t, int32_t)>& y, int32_t x0, int32_t y0) {
            int32_t s = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) s += y(x0 + dx, y0 + dy);
            return double(y(x0, y0)) - s / 9.0;
        };
        for (int32_t y = 140; y < 340; ++y)
            for (int32_t x = 220; x < 420; ++x) {
                // Moved by the heal and at most the faint edge of a painted spot (a tenth of its depth).
                if (spotWeight(x, y) > 0.1 || rig.pixel(x, y).y == painted(x, y).y) continue;
                const double b = fine([&](int32_t u, int32_t v) { return clean(u, v).y; }, x, y);
                const double a = fine([&](int32_t u, int32_t v) { return int32_t(rig.pixel(u, v).y); }, x, y);
                before += b * b, after += a * a, ++rim;
            }
        ASSERT_GT(rim, 40) << "samples of the heals' rims";
        // Neither flattened nor made coarser than the skin's.
        EXPECT_GE(after / before, 0.8) << "the rims' grain energy, after / before, over " << rim << " samples";
        EXPECT_LE(after / before, 1.25) << "the rims' grain energy, after / before, over " << rim << " samples";
    }
}
