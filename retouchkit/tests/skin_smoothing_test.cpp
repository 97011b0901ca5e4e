// Mask dilation, grid box mean, grid builder and the skin smoothing stage.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "retouchkit/skin_classifier.h"
#include "retouchkit/skin_grids.h"
#include "retouchkit/skin_kernels.h"
#include "retouchkit/skin_smoothing.h"
#include "skin_test_support.h"

using namespace vmrk;
using skintest::OwnedImage;
using skintest::Yuv;

namespace {

struct Progress {
    int calls = 0;
    int stopAt = 0;  // 0: never
    std::vector<int32_t> values;
    static int32_t fn(void* ctx, int32_t phase, int32_t value) {
        auto* p = static_cast<Progress*>(ctx);
        EXPECT_EQ(phase, 1);
        p->values.push_back(value);
        return ++p->calls == p->stopAt ? 1 : 0;
    }
};

// A core set up for one image, its pass and a work-record array of 100 records.
struct StageRig {
    vmrk_test::CountingAllocator alloc;
    RetouchCore core{};
    SkinPass pass{};
    Progress progress;
    std::vector<FaceWorkRecord> records = std::vector<FaceWorkRecord>(100);
    std::vector<int32_t> widths;
    explicit StageRig(OwnedImage& img) {
        core.allocator = alloc.get();
        EXPECT_EQ(setupApplyFormat(&core, 1, nullptr, &img.d, &Progress::fn, &progress), 0);
        widths.assign(img.d.width, 0);
    }
    void reset(int faces, int level = 200, int mode = 1, int quality = 3, int type = 1) {
        initSkinPass(&core, &pass);
        pass.faceCount = faces;
        pass.skinSmoothLevel = level;
        pass.skinSmoothMode = mode;
        pass.skinSmoothQuality = quality;
        pass.skinSmoothType = type;
        pass.blockWidths = widths.data();
        if (core.stageRecords && core.stageRecords != records.data()) kitFree(alloc.get(), core.stageRecords);
        core.stageRecords = nullptr;
        core.stageRecordCount = 0;
    }
    void addFace(const FaceWorkRecord& r) {
        core.stageRecords = records.data();
        records[size_t(core.stageRecordCount++)] = r;
    }
    ~StageRig() {
        if (core.stageRecords && core.stageRecords != records.data()) kitFree(alloc.get(), core.stageRecords);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
};

// 640 x 480: a skin ellipse (centre 320, 240; radii 100 x 130) with luma noise of sigma 8 on
// a blue textured background.
void paintNoisyFace(OwnedImage& img, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 8.0);
    std::vector<int> n(size_t(img.d.width) * img.d.height);
    for (int& v : n) v = int(std::lround(noise(rng)));
    const int w = int(img.d.width);
    img.paint([&](int x, int y) {
        const int dx = x - 320, dy = y - 240;
        const int e = n[size_t(y) * w + x];
        if (dx * dx * 169 + dy * dy * 100 > 100 * 100 * 169) return Yuv{std::clamp(100 + e, 0, 255), 160, 110};
        return Yuv{std::clamp(160 + e, 0, 255), 110, 156};
    });
}

FaceWorkRecord noisyFaceRecord() {
    FaceWorkRecord r{};
    r.entry.size = 104;
    r.entry.faceRect = {220, 110, 200, 260};
    r.entry.eyeBox0 = {260, 190, 30, 20};
    r.entry.eyeBox1 = {350, 190, 30, 20};
    r.stageFlag = 1;
    r.shapeOk = 1;
    r.smallRect = {110, 55, 100, 130};
    return r;
}

// The two layers smoothing treats apart, over the rectangle cut into 8 x 8 blocks: the tone (the
// spread of the block means) and the grain (the spread of each pixel about its block's mean).
// On the noisy face the tone is what the noise leaves in the means, about one level; smoothing
// takes a sixth or more off it and keeps the grain.
struct Layers {
    double tone, grain;
};
Layers layerSigmas(OwnedImage& img, int x0, int y0, int x1, int y1) {
    constexpr int B = 8;
    double ts = 0, tq = 0, gq = 0;
    int blocks = 0, pixels = 0;
    for (int by = y0; by + B <= y1; by += B)
        for (int bx = x0; bx + B <= x1; bx += B) {
            double m = 0;
            for (int y = by; y < by + B; ++y)
                for (int x = bx; x < bx + B; ++x) m += img.luma(x, y);
            m /= B * B;
            ts += m, tq += m * m, ++blocks;
            for (int y = by; y < by + B; ++y)
                for (int x = bx; x < bx + B; ++x) gq += (img.luma(x, y) - m) * (img.luma(x, y) - m), ++pixels;
        }
    const double tm = ts / blocks;
    return {std::sqrt(tq / blocks - tm * tm), std::sqrt(gq / pixels)};
}

}  // namespace

TEST(SkinLevelCurve, TranscribedValues) {
    EXPECT_EQ(levelCurve[0], 0);
    EXPECT_EQ(levelCurve[100], 315);
    EXPECT_EQ(levelCurve[255], 2048);
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        sum += levelCurve[i];
        if (i) {
            EXPECT_GE(levelCurve[i], levelCurve[i - 1]) << i;
        }
    }
    EXPECT_EQ(sum, 175109);  // the sum of the table as given
    for (int l : {0, 10, 25}) EXPECT_EQ(skinLevelOffset(l), 5);
    EXPECT_EQ(skinLevelOffset(100), 11);
    EXPECT_EQ(skinLevelOffset(255), 45);
}

TEST(SkinGrids, SigmaFromVariance) {
    const struct {
        uint32_t v, s;
    } cases[] = {{0, 0}, {255, 16}, {256, 17}, {1023, 31}, {1024, 35}, {5999, 83}, {6000, 78}, {4000000000u, 19531299}};
    for (auto c : cases) EXPECT_EQ(sigmaFromVariance(c.v), c.s) << c.v;
}

TEST(SkinGrids, DilateMaskValue) {
    vmrk_test::CountingAllocator alloc;
    std::vector<uint8_t> m(8 * 6, 0), out(8 * 6, 9);
    m[0] = 7;
    m[3 * 8 + 5] = 7;
    ASSERT_EQ(dilateMaskValue(alloc.get(), m.data(), 8, 6, out.data(), 0, 7, 1), 0);
    for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(out[i], m[i] == 7 ? 7 : 1);
    ASSERT_EQ(dilateMaskValue(alloc.get(), m.data(), 8, 6, out.data(), 2, 7, 1), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool nearA = x <= 2 && y <= 2, nearB = std::abs(x - 5) <= 2 && std::abs(y - 3) <= 2;
            EXPECT_EQ(out[size_t(y) * 8 + x], (nearA || nearB) ? 7 : 1) << x << "," << y;
        }
    // In place, value equal to fill: everything becomes that value.
    ASSERT_EQ(dilateMaskValue(alloc.get(), m.data(), 8, 6, m.data(), 1, 0, 0), 0);
    for (uint8_t v : m) EXPECT_EQ(v, 0);
    alloc.failAt(1);
    out.assign(out.size(), 9);
    EXPECT_EQ(dilateMaskValue(alloc.get(), m.data(), 8, 6, out.data(), 2, 7, 1), -3);
    for (uint8_t v : out) EXPECT_EQ(v, 9);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(SkinGrids, BoxMean4x4) {
    vmrk_test::CountingAllocator alloc;
    RetouchCore core{};
    core.allocator = alloc.get();
    Progress p;
    core.format.progress = &Progress::fn;
    core.format.progressContext = &p;
    core.stageRecordCount = 2;
    auto grey = [&](int w, int h, uint8_t fill) {
        ImageDescriptor g{};
        EXPECT_EQ(RetouchAllocator::allocGreyImage(alloc.get(), &g, uint32_t(w), uint32_t(h)), 0);
        std::memset(g.planes[0].data, fill, size_t(w) * h);
        return g;
    };
    ImageDescriptor g = grey(40, 40, 0);
    g.planes[0].data[20 * 40 + 20] = 160;
    ASSERT_EQ(boxMean4x4InPlace(&core, &g), 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(g.planes[0].data[y * 40 + x], (x >= 19 && x <= 22 && y >= 19 && y <= 22) ? 10 : (x == 20 && y == 20 ? 160 : 0))
                << x << "," << y;
    EXPECT_EQ(p.calls, 40);
    EXPECT_EQ(p.values[39], 39 * 90 / (40 * 2));
    RetouchAllocator::freeImage(alloc.get(), &g);
    // Too narrow or too short: nothing changes, progress still every row.
    for (auto wh : {std::pair<int, int>{18, 30}, std::pair<int, int>{30, 9}}) {
        ImageDescriptor s = grey(wh.first, wh.second, 0);
        s.planes[0].data[5 * wh.first + 9] = 200;
        p = Progress{};
        ASSERT_EQ(boxMean4x4InPlace(&core, &s), 0);
        EXPECT_EQ(s.planes[0].data[5 * wh.first + 9], 200);
        EXPECT_EQ(p.calls, wh.second);
        RetouchAllocator::freeImage(alloc.get(), &s);
    }
    // Stopped on the fifth row: 98, ring freed.
    ImageDescriptor c = grey(40, 40, 50);
    p = Progress{};
    p.stopAt = 5;
    EXPECT_EQ(boxMean4x4InPlace(&core, &c), 98);
    alloc.failAt(1);
    EXPECT_EQ(boxMean4x4InPlace(&core, &c), -3);
    alloc.failAt(0);
    RetouchAllocator::freeImage(alloc.get(), &c);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(SkinGrids, FlatWindowWeightsByClassAndMode) {
    // A flat skin image and an all-254 mask: every computed node is weight 128 before the
    // class, mode and feature-box reductions.
    OwnedImage img(0x30200001, 96, 96);
    img.paint([](int, int) { return Yuv{150, 110, 160}; });
    StageRig rig(img);
    const struct {
        int mode;
        Yuv colour;
        uint8_t mask;
        int weight;
    } cases[] = {{1, {150, 110, 160}, 254, 112}, {2, {150, 110, 160}, 254, 128}, {3, {150, 110, 160}, 254, 96},
                 {1, {150, 110, 160}, 200, 128}, {2, {30, 110, 160}, 254, 64},   {1, {150, 128, 128}, 254, 64}};
    for (auto c : cases) {
        img.paint([&](int, int) { return c.colour; });
        rig.reset(1, 200, c.mode);
        rig.pass.smoothWidth = 96, rig.pass.smoothHeight = 96;
        rig.pass.smoothScaleX = 1024, rig.pass.smoothScaleY = 1024;
        rig.pass.smoothStrength = 300;
        ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &rig.pass.skinMask, 96, 96), 0);
        std::memset(rig.pass.skinMask.planes[0].data, c.mask, 96 * 96);
        ImageDescriptor w{};
        ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &w, 64, 64), 0);
        ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &rig.pass.targetGrid, 64, 64), 0);
        const KitRect region{10, 10, 64, 64};
        FaceWorkRecord features{};
        features.entry.eyeBox0 = {40, 40, 6, 6};  // smoothing units
        ASSERT_EQ(buildSmoothingGrids(&rig.core, &rig.pass, &w, &region, &features, 0), 0);
        EXPECT_EQ(w.planes[0].data[20 * 64 + 20], c.weight) << c.mode;
        EXPECT_EQ(rig.pass.targetGrid.planes[0].data[20 * 64 + 20], c.colour.y);
        // Inside the eye box (node 32,32 is smoothing 42,42) loses min(w/8, 13); just left of
        // it min(w/8, 6); six past its end nothing.
        EXPECT_EQ(w.planes[0].data[32 * 64 + 32], c.weight - std::min(c.weight >> 3, 13));
        EXPECT_EQ(w.planes[0].data[32 * 64 + 28], c.weight - std::min(c.weight >> 3, 6));
        EXPECT_EQ(w.planes[0].data[32 * 64 + 42], c.weight);
        // Border rows and columns fade by 1/16 per step outward.
        const int inner = w.planes[0].data[20 * 64 + 9];
        EXPECT_EQ(w.planes[0].data[20 * 64 + 8], inner - (inner >> 4));
        RetouchAllocator::freeImage(rig.alloc.get(), &w);
        RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.targetGrid);
        RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);
    }
    // Mask 0: weight 0 and the window mean. A region under 18 nodes: both grids stay 0.
    rig.reset(1);
    rig.pass.smoothWidth = 96, rig.pass.smoothHeight = 96;
    rig.pass.smoothScaleX = 1024, rig.pass.smoothScaleY = 1024;
    ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &rig.pass.skinMask, 96, 96), 0);
    std::memset(rig.pass.skinMask.planes[0].data, 0, 96 * 96);
    ImageDescriptor w{};
    ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &w, 40, 40), 0);
    ASSERT_EQ(RetouchAllocator::allocGreyImage(rig.alloc.get(), &rig.pass.targetGrid, 40, 40), 0);
    const KitRect region{0, 0, 40, 40};
    ASSERT_EQ(buildSmoothingGrids(&rig.core, &rig.pass, &w, &region, nullptr, 0), 0);
    EXPECT_EQ(w.planes[0].data[20 * 40 + 20], 0);
    EXPECT_EQ(rig.pass.targetGrid.planes[0].data[20 * 40 + 20], 150);
    std::memset(w.planes[0].data, 7, 40 * 40);
    const KitRect small{0, 0, 16, 40};
    ASSERT_EQ(buildSmoothingGrids(&rig.core, &rig.pass, &w, &small, nullptr, 0), 0);
    for (int i = 0; i < 40 * 40; ++i) ASSERT_EQ(w.planes[0].data[i], 0);
    rig.alloc.failAt(2);
    EXPECT_EQ(buildSmoothingGrids(&rig.core, &rig.pass, &w, &region, nullptr, 0), -3);
    rig.alloc.failAt(0);
    RetouchAllocator::freeImage(rig.alloc.get(), &w);
    RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.targetGrid);
    RetouchAllocator::freeImage(rig.alloc.get(), &rig.pass.skinMask);
}

// ------------------------------------------------------------------------------------------
// The stage
// ------------------------------------------------------------------------------------------

TEST(retouch_skin_stage, NoisyFaceIsSmoothedInsideItsRectangleOnly) {
    OwnedImage img(0x30200001, 640, 480);
    paintNoisyFace(img);
    OwnedImage before = img;
    before.d.planes[0].data = before.planes[0].data();
    StageRig rig(img);
    rig.reset(1, 200);
    rig.addFace(noisyFaceRecord());
    ASSERT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 0);
    // The skin's tone evens out; its grain stays.
    const Layers s0 = layerSigmas(before, 280, 180, 360, 300), s1 = layerSigmas(img, 280, 180, 360, 300);
    EXPECT_LT(s1.tone, s0.tone * 0.85) << s0.tone << " -> " << s1.tone;
    EXPECT_GT(s1.grain, s0.grain * 0.8) << s0.grain << " -> " << s1.grain;
    EXPECT_EQ(img.chromaBytes(), before.chromaBytes());
    // Luma outside the grids' image rectangle never changes.
    const KitRect& g = rig.pass.smoothRegion;
    const int64_t sx = rig.pass.smoothScaleX, sy = rig.pass.smoothScaleY;
    const int gx0 = int(g.x * sx / 1024), gy0 = int(g.y * sy / 1024);
    const int gx1 = int((g.x + g.width + 1) * sx / 1024), gy1 = int((g.y + g.height + 1) * sy / 1024);
    int changedOutside = 0, changedInside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool inside = x >= gx0 && x < gx1 && y >= gy0 && y < gy1;
            const bool changed = img.luma(x, y) != before.luma(x, y);
            (inside ? changedInside : changedOutside) += changed;
        }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_GT(changedInside, 10000);
    // Background corners inside the rectangle keep their texture (weight 0 off the skin).
    EXPECT_EQ(img.luma(gx0 + 1, gy0 + 1), before.luma(gx0 + 1, gy0 + 1));
    // A region record was appended after the face and the face's reduced box grew.
    EXPECT_GE(rig.core.stageRecordCount, 2);
    EXPECT_EQ(rig.records[1].stageFlag, 0);
    EXPECT_EQ(rig.records[1].faceLinked, 1);
    EXPECT_EQ(rig.records[1].entry.eyeBox0.x, 260);
    EXPECT_LT(rig.records[0].smallRect.y, 55);
    EXPECT_EQ(rig.pass.largestFaceArea, 200 * 260);
}

TEST(retouch_skin_stage, PlanarAndSemiPlanarGiveTheSameBytes) {
    OwnedImage a(0x30200001, 640, 480), b(0x30100001, 640, 480);
    paintNoisyFace(a);
    paintNoisyFace(b);
    for (int mode = 1; mode <= 3; ++mode) {
        OwnedImage x = a, y = b;
        for (int p = 0; p < 3; ++p) x.d.planes[p].data = x.planes[p].data(), y.d.planes[p].data = y.planes[p].data();
        StageRig ra(x), rb(y);
        ra.reset(1, 160, mode);
        rb.reset(1, 160, mode);
        ra.addFace(noisyFaceRecord());
        rb.addFace(noisyFaceRecord());
        ASSERT_EQ(applySkinSmoothing(&ra.core, &ra.pass), 0) << mode;
        ASSERT_EQ(applySkinSmoothing(&rb.core, &rb.pass), 0) << mode;
        EXPECT_EQ(x.lumaBytes(), y.lumaBytes()) << "mode " << mode;
        EXPECT_NE(x.lumaBytes(), a.lumaBytes());
    }
}

TEST(retouch_skin_stage, EveryOtherLayoutSmoothsTheFaceAndKeepsChroma) {
    for (uint32_t f : {0x10200001u, 0x20200001u, 0x20000001u, 0x20000002u}) {
        for (int mode = 1; mode <= 3; ++mode) {
            OwnedImage img(f, 640, 480);
            paintNoisyFace(img);
            OwnedImage before = img;
            for (int p = 0; p < 3; ++p) before.d.planes[p].data = before.planes[p].data();
            StageRig rig(img);
            rig.reset(1, 200, mode, 1 + mode % 3);
            rig.addFace(noisyFaceRecord());
            ASSERT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 0) << std::hex << f;
            const Layers s0 = layerSigmas(before, 280, 180, 360, 300), s1 = layerSigmas(img, 280, 180, 360, 300);
            EXPECT_LT(s1.tone, s0.tone * 0.85) << std::hex << f << " " << s0.tone << " -> " << s1.tone;
            EXPECT_GT(s1.grain, s0.grain * 0.8) << std::hex << f << " " << s0.grain << " -> " << s1.grain;
            EXPECT_EQ(img.chromaBytes(), before.chromaBytes()) << std::hex << f;
        }
    }
}

TEST(retouch_skin_stage, CancelStopsWith98AndFreesEverything) {
    OwnedImage img(0x30200001, 640, 480);
    for (int stopAt : {1, 2, 30, 200, 400}) {
        paintNoisyFace(img);
        StageRig rig(img);
        rig.reset(1, 200);
        rig.addFace(noisyFaceRecord());
        rig.progress.stopAt = stopAt;
        EXPECT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 98) << stopAt;
        EXPECT_EQ(rig.pass.skinMask.planes[0].data, nullptr);
        EXPECT_EQ(rig.pass.reducedImage.planes[0].data, nullptr);
    }
}

TEST(retouch_skin_stage, WithoutFacesCancelAndNoMemoryKeepTheirStatus) {
    // No face records at all: a stop or a lack of memory in the mask step is reported as
    // such, not as "nothing to do".
    OwnedImage img(0x30200001, 640, 480);
    paintNoisyFace(img);
    StageRig rig(img);
    rig.reset(0, 200);
    rig.pass.optionFlags = 1;
    rig.progress.stopAt = 1;
    EXPECT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 98);
    rig.reset(0, 200);
    rig.pass.optionFlags = 1;
    rig.progress = Progress{};
    rig.alloc.failAt(3);
    EXPECT_EQ(applySkinSmoothing(&rig.core, &rig.pass), -3);
    rig.alloc.failAt(0);
}

TEST(retouch_skin_stage, FacesCutByTheImageEdges) {
    // Faces reaching past the corners give grids cut by the border (small mode-3 grids, the
    // bottom band under the last grid row); every layout and mode stays inside its buffers.
    int smoothed = 0;
    for (uint32_t f : {0x30200001u, 0x20000002u}) {
        for (int mode = 1; mode <= 3; ++mode) {
            for (int corner = 0; corner < 2; ++corner) {
                const int cx = corner ? 600 : 30, cy = corner ? 455 : 20;
                OwnedImage img(f, 640, 480);
                std::mt19937 rng(9);
                img.paint([&](int x, int y) {
                    const int dx = x - cx, dy = y - cy, e = int(rng() % 17) - 8;
                    return dx * dx + dy * dy < 90 * 90 ? Yuv{150 + e, 110, 156} : Yuv{100 + e, 160, 110};
                });
                OwnedImage before = img;
                for (int p = 0; p < 3; ++p) before.d.planes[p].data = before.planes[p].data();
                StageRig rig(img);
                rig.reset(1, 255, mode, 1 + corner);
                FaceWorkRecord r{};
                r.entry.faceRect = {std::max(cx - 90, 0), std::max(cy - 90, 0), 0, 0};
                r.entry.faceRect.width = std::min(cx + 90, 639) - r.entry.faceRect.x;
                r.entry.faceRect.height = std::min(cy + 90, 479) - r.entry.faceRect.y;
                r.stageFlag = 1;
                r.smallRect = {r.entry.faceRect.x / 2, r.entry.faceRect.y / 2, r.entry.faceRect.width / 2,
                               r.entry.faceRect.height / 2};
                rig.addFace(r);
                const int32_t s = applySkinSmoothing(&rig.core, &rig.pass);
                EXPECT_TRUE(s == 0 || s == 97) << std::hex << f << " mode " << mode << " corner " << corner << ": " << s;
                EXPECT_EQ(img.chromaBytes(), before.chromaBytes());
                smoothed += s == 0 && img.lumaBytes() != before.lumaBytes();
            }
        }
    }
    EXPECT_EQ(smoothed, 12);
}

TEST(retouch_skin_stage, WithoutFacesTheOptionBitDecides) {
    OwnedImage img(0x30200001, 640, 480);
    paintNoisyFace(img);
    const auto original = img.lumaBytes();
    StageRig rig(img);
    // Bit 0 clear: no region records, nothing smoothed.
    rig.reset(0, 200);
    EXPECT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 97);
    EXPECT_EQ(img.lumaBytes(), original);
    // Bit 0 set: the stage makes its own record array and smooths every skin region.
    for (int type : {1, 2}) {
        paintNoisyFace(img);
        rig.reset(0, 200, 1, 3, type);
        rig.pass.optionFlags = 1;
        ASSERT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 0) << type;
        ASSERT_NE(rig.core.stageRecords, nullptr);
        EXPECT_GE(rig.core.stageRecordCount, 1);
        EXPECT_NE(img.lumaBytes(), original);
        EXPECT_EQ(rig.core.stageRecords[0].faceLinked, type == 1 ? 1 : 0);
    }
}

// The platform calls the stage once per face. Body smoothing (type 2) in a call for one face
// smooths that face and the skin of its body, not a second person's skin beyond its body box:
// that person's own call smooths it, and a second pass from this call would add to the first.
// Face smoothing (type 1) leaves the second person alone as well; without faces body smoothing
// still takes every skin region.
TEST(retouch_skin_stage, BodySmoothingKeepsToTheCallsFaceAndItsBody) {
    // Two noisy skin ellipses 540 pixels apart on a textured background; the call's face is
    // the left one.
    auto paintTwo = [](OwnedImage& img) {
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, 8.0);
        img.paint([&](int x, int y) {
            const int e = int(std::lround(noise(rng)));
            for (int cx : {320, 860}) {
                const int dx = x - cx, dy = y - 240;
                if (dx * dx * 169 + dy * dy * 100 <= 100 * 100 * 169) return Yuv{std::clamp(160 + e, 0, 255), 110, 156};
            }
            return Yuv{std::clamp(100 + e, 0, 255), 160, 110};
        });
    };
    struct Case {
        const char* name;
        int type;
        bool withFace;
        bool secondSmoothed;
    };
    const Case cases[] = {
        {"body, one face", 2, true, false},
        {"face, one face", 1, true, false},
        {"body, no face", 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedImage img(0x30200001, 1024, 480);
        paintTwo(img);
        OwnedImage before = img;
        before.d.planes[0].data = before.planes[0].data();
        StageRig rig(img);
        rig.reset(c.withFace ? 1 : 0, 200, 1, 3, c.type);
        if (c.withFace) {
            FaceWorkRecord r = noisyFaceRecord();
            ASSERT_EQ(rig.core.format.analysisWidth, 1024u);
            const int64_t q = rig.core.format.smallWidth;
            const KitRect& f = r.entry.faceRect;
            r.smallRect = {int32_t(f.x * q / 1024), int32_t(f.y * q / 1024), int32_t(f.width * q / 1024),
                           int32_t(f.height * q / 1024)};
            rig.addFace(r);
        } else {
            rig.pass.optionFlags = 1;
        }
        ASSERT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 0);
        int first = 0, second = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 1024; ++x)
                if (img.luma(x, y) != before.luma(x, y)) first += x < 590, second += x >= 700;
        // A fifth of each ellipse's pixels at least.
        EXPECT_GT(first, 8000);
        if (c.secondSmoothed)
            EXPECT_GT(second, 8000);
        else
            EXPECT_EQ(second, 0);
    }
}

TEST(retouch_skin_stage, FourSkinPixelsAreNothingFiveGoOn) {
    // One face whose sample box is very bright skin except n pixels of normal skin luma: the
    // face model marks exactly those n pixels; the region step needs five.
    for (int n : {4, 5}) {
        OwnedImage img(0x30200001, 320, 240);
        img.paint([&](int x, int y) {
            if (x >= 120 && x < 200 && y >= 60 && y < 180) {
                const bool normal = y == 120 && x >= 150 && x < 150 + n;
                return Yuv{normal ? 150 : 245, 110, 160};
            }
            return Yuv{128, 128, 128};
        });
        const auto original = img.lumaBytes();
        StageRig rig(img);
        rig.reset(1, 200);
        FaceWorkRecord r{};
        r.entry.faceRect = {120, 60, 80, 120};
        r.stageFlag = 1;
        r.smallRect = {120, 60, 80, 120};
        rig.addFace(r);
        EXPECT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 97) << n;
        EXPECT_EQ(img.lumaBytes(), original);
        // The face rectangle grows only once the skin count passed the check.
        EXPECT_EQ(rig.records[0].smallRect.y != 60, n == 5) << n;
    }
}

TEST(retouch_skin_stage, DarkRegionsAreSkippedBelowLuma70) {
    // Without faces, one skin rectangle of flat luma Y over grey of the same luma: its skin
    // luma is Y - Y/8, so 78 gives 69 (skipped, 97) and 79 gives 70 (smoothed, 0).
    for (int y : {78, 79}) {
        OwnedImage img(0x30200001, 320, 240);
        img.paint([&](int x, int yy) {
            const bool skin = x >= 80 && x < 240 && yy >= 40 && yy < 200;
            return skin ? Yuv{y, 110, 160} : Yuv{y, 128, 128};
        });
        StageRig rig(img);
        rig.reset(0, 200);
        rig.pass.optionFlags = 1;
        EXPECT_EQ(applySkinSmoothing(&rig.core, &rig.pass), y == 78 ? 97 : 0) << y;
    }
}

TEST(retouch_skin_stage, BadKernelChoiceAndUnsupportedMask) {
    OwnedImage img(0x30200001, 640, 480);
    paintNoisyFace(img);
    StageRig rig(img);
    rig.reset(1, 200, 4);
    rig.addFace(noisyFaceRecord());
    EXPECT_EQ(applySkinSmoothing(&rig.core, &rig.pass), -4);
}

TEST(retouch_skin_stage, EveryAllocationFailingInTurn) {
    OwnedImage img(0x30200001, 640, 480);
    StageRig rig(img);
    int points = 0;
    for (int n = 1; n < 200; ++n) {
        paintNoisyFace(img);
        rig.reset(1, 200);
        rig.addFace(noisyFaceRecord());
        rig.alloc.failAt(n);
        const int32_t s = applySkinSmoothing(&rig.core, &rig.pass);
        rig.alloc.failAt(0);
        EXPECT_EQ(rig.alloc.outstanding(), 0) << n;
        if (s != -3) {
            EXPECT_EQ(s, 0) << n;
            break;
        }
        ++points;
    }
    EXPECT_GT(points, 8);
    // Without faces the stage's own record array is one more allocation point.
    for (int n = 1; n < 200; ++n) {
        paintNoisyFace(img);
        rig.reset(0, 200);
        rig.pass.optionFlags = 1;
        rig.alloc.failAt(n);
        const int32_t s = applySkinSmoothing(&rig.core, &rig.pass);
        rig.alloc.failAt(0);
        if (s != -3) {
            EXPECT_EQ(s, 0) << n;
            break;
        }
        if (rig.core.stageRecords) kitFree(rig.alloc.get(), rig.core.stageRecords), rig.core.stageRecords = nullptr;
        EXPECT_EQ(rig.alloc.outstanding(), 0) << n;
    }
}

// Mode 3 without its feather image (no memory for it, or for its box mean) smooths the region
// unfeathered and goes on instead of ending the stage with -3.
TEST(retouch_skin_stage, Mode3WithoutTheFeatherSmoothsUnfeathered) {
    OwnedImage img(0x30200001, 640, 480);
    OwnedImage before(0x30200001, 640, 480);
    paintNoisyFace(before);
    StageRig rig(img);
    auto run = [&](int refused) {
        paintNoisyFace(img);
        rig.reset(1, 200, 3);
        rig.addFace(noisyFaceRecord());
        rig.alloc.clearSizes();
        rig.alloc.failAt(refused);
        const int32_t s = applySkinSmoothing(&rig.core, &rig.pass);
        rig.alloc.failAt(0);
        EXPECT_EQ(rig.alloc.outstanding(), 0) << refused;
        return s;
    };
    ASSERT_EQ(run(0), 0);
    const std::vector<uint8_t> feathered = img.lumaBytes();
    // The feather image is the first block of the grid's size after the weight and target grids
    // (which have a spare row); the box mean's scratch follows it.
    const KitRect& g = rig.pass.smoothRegion;
    const std::vector<uint32_t> sizes = rig.alloc.sizes();
    int grids = 0, feather = 0;
    for (size_t k = 0; k < sizes.size() && !feather; ++k) {
        if (sizes[k] == uint32_t(g.width * (g.height + 1))) ++grids;
        if (grids == 2 && sizes[k] == uint32_t(g.width * g.height)) feather = int(k) + 1;
    }
    ASSERT_GT(feather, 0);
    ASSERT_LT(size_t(feather), sizes.size());
    for (int refused : {feather, feather + 1}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(run(refused), 0);
        EXPECT_LT(layerSigmas(img, 280, 180, 360, 300).tone, layerSigmas(before, 280, 180, 360, 300).tone * 0.85);
        EXPECT_NE(img.lumaBytes(), feathered);
        EXPECT_EQ(img.chromaBytes(), before.chromaBytes());
    }
}

TEST(retouch_skin_stage, TwoCoresSmoothAtOnce) {
    // Two passes on two threads, each with its own core, image and tier tables, started
    // together; each must give the bytes a lone pass gives.
    OwnedImage reference(0x30200001, 640, 480);
    paintNoisyFace(reference);
    {
        StageRig rig(reference);
        rig.reset(1, 200);
        rig.addFace(noisyFaceRecord());
        ASSERT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 0);
    }
    OwnedImage a(0x30200001, 640, 480), b(0x30200001, 640, 480);
    paintNoisyFace(a);
    paintNoisyFace(b);
    std::mutex m;
    std::condition_variable cv;
    int waiting = 2;
    int32_t results[2] = {-99, -99};
    auto run = [&](OwnedImage* img, int32_t* result) {
        StageRig rig(*img);
        rig.reset(1, 200);
        rig.addFace(noisyFaceRecord());
        {
            std::unique_lock<std::mutex> lock(m);
            if (--waiting == 0) cv.notify_all();
            cv.wait(lock, [&] { return waiting == 0; });
        }
        *result = applySkinSmoothing(&rig.core, &rig.pass);
    };
    std::thread t1(run, &a, &results[0]), t2(run, &b, &results[1]);
    t1.join();
    t2.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(a.lumaBytes(), reference.lumaBytes());
    EXPECT_EQ(b.lumaBytes(), reference.lumaBytes());
}

// The stage's whole-image output pinned byte for byte (recorded again when the kernels moved to
// the tone layer, grain kept): every layout, mode and quality (plain and tiered kernels, flat
// and interpolated blocks, vector and scalar rows). A faster kernel must leave every byte as it was.
TEST(retouch_skin_stage, WholeImagePinnedInEveryLayoutModeAndQuality) {
    auto fnv1a = [](const std::vector<uint8_t>& bytes) {
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
        return h;
    };
    const uint32_t formats[] = {0x30200001u, 0x30100001u, 0x10200001u, 0x20200001u, 0x20000001u, 0x20000002u};
    // [format][mode - 1][quality - 1]
    const uint64_t pinned[6][3][3] = {
        {
            {0xfe43738b369adfe7ull, 0xd0352fda8fec4ed4ull, 0x5fcc5ef80b220ef3ull},
            {0x0202a6b5f5acd8ecull, 0xe210fbe82cad17fbull, 0xe210fbe82cad17fbull},
            {0x85d559071ae1371aull, 0xcc826fbc2ee207bfull, 0xcc826fbc2ee207bfull},
        },
        {
            {0xf959e0f04d54f9afull, 0xdaaa53684e1c6440ull, 0xdad5cd2731702f1bull},
            {0x15830801fe7fe5f8ull, 0xf2e2a6963ca4ea83ull, 0xf2e2a6963ca4ea83ull},
            {0x0b2a4c8647a8e05eull, 0xfa7e20a13600cb87ull, 0xfa7e20a13600cb87ull},
        },
        {
            {0x427a605069801435ull, 0x44ee7b8d38727c39ull, 0xc876528bcf0b4142ull},
            {0x3e0bbdcc46c6992dull, 0xa4384e537019f0a8ull, 0xa4384e537019f0a8ull},
            {0x6f38e71e1b0fbd69ull, 0x6708798ffdf924ddull, 0x6708798ffdf924ddull},
        },
        {
            {0x1c22ce6b7e949c35ull, 0xf35a4f2c474fcb79ull, 0x3d4b652e18926d22ull},
            {0x02347c8ebf8cfe4dull, 0x092e2e00a3ad9058ull, 0x092e2e00a3ad9058ull},
            {0x7d1b6a0cf5e179a9ull, 0x25a9f79b159bad7dull, 0x25a9f79b159bad7dull},
        },
        {
            {0x08258cb22556aa4dull, 0x6e41d0628c9a9431ull, 0x0a84ce0088383506ull},
            {0xfe7c4b75b7e77ba5ull, 0xc5a03cf23c3f04a4ull, 0xc5a03cf23c3f04a4ull},
            {0xb433aa5ff31f0b61ull, 0xcee9ab0cf2afc2d5ull, 0xcee9ab0cf2afc2d5ull},
        },
        {
            {0x08258cb22556aa4dull, 0x6e41d0628c9a9431ull, 0x0a84ce0088383506ull},
            {0xfe7c4b75b7e77ba5ull, 0xc5a03cf23c3f04a4ull, 0xc5a03cf23c3f04a4ull},
            {0xb433aa5ff31f0b61ull, 0xcee9ab0cf2afc2d5ull, 0xcee9ab0cf2afc2d5ull},
        },
    };
    for (int f = 0; f < 6; ++f)
        for (int mode = 1; mode <= 3; ++mode)
            for (int quality = 1; quality <= 3; ++quality) {
                OwnedImage img(formats[f], 640, 480);
                paintNoisyFace(img, 7);
                StageRig rig(img);
                rig.reset(1, 230, mode, quality);
                rig.addFace(noisyFaceRecord());
                ASSERT_EQ(applySkinSmoothing(&rig.core, &rig.pass), 0);
                std::vector<uint8_t> all = img.lumaBytes(), chroma = img.chromaBytes();
                all.insert(all.end(), chroma.begin(), chroma.end());
                const uint64_t h = fnv1a(all);
                EXPECT_EQ(h, pinned[f][mode - 1][quality - 1])
                    << std::hex << formats[f] << " mode " << mode << " quality " << quality << " got 0x" << h;
            }
}
