// A synthetic face for the make-up tests: a 640 x 480 image of even skin colour with all 68 kit
// points placed by hand, mirror-symmetric about x = 320, a work record and a core around it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/feature_params.h"
#include "skin_test_support.h"

namespace makeuptest {

using vmrk::KitPoint;

constexpr int kW = 640, kH = 480;

// Points of the image's left half (and the middle); the right half is their mirror x -> 640 - x.
inline std::vector<KitPoint> syntheticFacePoints() {
    std::vector<KitPoint> p(251, KitPoint{0, 0});
    auto mirror = [](KitPoint q) { return KitPoint{640 - q.x, q.y}; };
    // Brows: 0 inner end, 1-2 lower edge inner to outer, 3 outer end, 4-5 upper edge outer to inner.
    const KitPoint brow[6] = {{280, 160}, {255, 158}, {225, 158}, {195, 165}, {225, 148}, {255, 148}};
    for (int i = 0; i < 6; ++i) p[i] = brow[i];
    // The right brow: 6 inner end, 7-8 upper edge inner to outer, 9 outer end, 10-11 lower edge.
    p[6] = mirror(p[0]), p[7] = mirror(p[5]), p[8] = mirror(p[4]), p[9] = mirror(p[3]), p[10] = mirror(p[2]),
    p[11] = mirror(p[1]);
    // Left eye: 12 inner corner, 13-14 lower lid inner to outer, 15 outer corner, 16-17 upper lid.
    const KitPoint eye[6] = {{270, 200}, {248, 210}, {222, 210}, {200, 200}, {222, 186}, {248, 186}};
    for (int i = 0; i < 6; ++i) p[12 + i] = eye[i];
    // Right eye: 18 inner corner, 19-20 upper lid inner to outer, 21 outer corner, 22-23 lower lid.
    p[18] = mirror(p[12]), p[19] = mirror(p[17]), p[20] = mirror(p[16]), p[21] = mirror(p[15]),
    p[22] = mirror(p[14]), p[23] = mirror(p[13]);
    const KitPoint nose[8] = {{320, 200}, {320, 235}, {320, 270}, {340, 270}, {332, 282}, {320, 285}, {308, 282}, {300, 270}};
    for (int i = 0; i < 8; ++i) p[24 + i] = nose[i];
    // Outer lip: 32 left corner, 33-37 upper edge left to right, 38 right corner, 39-43 lower edge
    // right to left.
    const KitPoint lip[12] = {{260, 340}, {275, 330}, {295, 323}, {320, 325}, {345, 323}, {365, 330},
                              {380, 340}, {365, 352}, {345, 360}, {320, 363}, {295, 360}, {275, 352}};
    for (int i = 0; i < 12; ++i) p[32 + i] = lip[i];
    p[44] = {272, 341}, p[45] = {320, 341}, p[46] = {368, 341};
    for (int i = 0; i < 15; ++i) {
        // Outline from the right side at eye height down to the chin and up the left side.
        const int k = i < 7 ? i : 14 - i;
        const KitPoint left{160 + 22 * k, 200 + 32 * k};
        p[47 + i] = i < 7 ? mirror(left) : (i == 7 ? KitPoint{320, 424} : left);
    }
    // Mouth opening: 62-64 upper edge left to right, 65-67 lower edge left to right.
    p[62] = {290, 336}, p[63] = {320, 335}, p[64] = {350, 336};
    p[65] = {290, 346}, p[66] = {320, 348}, p[67] = {350, 346};
    return p;
}

// The synthetic face in a 4:2:0 image (or another layout), a work record and a core.
struct SyntheticFace {
    skintest::OwnedImage img;
    std::vector<KitPoint> points;
    vmrk::FaceWorkRecord rec{};
    vmrk::RetouchCore core{};
    explicit SyntheticFace(vmrk_test::CountingAllocator& alloc, uint32_t format = vmrk::kFmtPlanar420) {
        img.make(format, kW, kH);
        // Skin, with a dark iris in each eye (the lashes and liner darken toward the eye's darkest tone).
        img.paint([](int x, int y) {
            const int dx = (x < 320 ? x - 235 : x - 405), dy = y - 198;
            return dx * dx + dy * dy <= 81 ? skintest::Yuv{40, 128, 128} : skintest::Yuv{170, 112, 150};
        });
        points = syntheticFacePoints();
        rec.entry.size = vmrk::kRetouchFaceEntrySize;
        rec.entry.faceId = 1;
        rec.entry.faceRect = {150, 120, 340, 320};
        rec.entry.eyeBox0 = {195, 170, 80, 60};
        rec.entry.eyeBox1 = {365, 170, 80, 60};
        rec.entry.landmarks = points.data();
        rec.entry.landmarkCount = 250;
        rec.stageFlag = 1;
        rec.shapeOk = 1;
        core.allocator = alloc.get();
        core.format.applyImage = img.d;
        core.format.imageWidth = core.format.applyWidth = kW;
        core.format.imageHeight = core.format.applyHeight = kH;
        core.format.analysisWidth = kW;
        core.format.analysisHeight = kH;
        core.stageRecords = &rec;
        core.stageRecordCount = 1;
    }
    // Restores the located points (the stages write derived points above 67).
    void resetPoints() { points = syntheticFacePoints(), rec.entry.landmarks = points.data(); }
    // Lips where the points put them: inside the outer lip contour (points 32-43) the chroma of
    // lips, the picture's luma kept. The lip colours look for lips on the picture and leave a
    // picture without any alone.
    void paintLips() {
        const std::vector<uint8_t> luma = img.lumaBytes();
        const std::vector<KitPoint> p = points;
        img.paint([&](int x, int y) {
            bool in = false;
            for (int i = 0, j = 11; i < 12; j = i++) {
                const KitPoint a = p[size_t(32 + i)], b = p[size_t(32 + j)];
                if ((a.y > y) != (b.y > y) && x < a.x + double(y - a.y) * (b.x - a.x) / double(b.y - a.y)) in = !in;
            }
            const uint8_t l = luma[size_t(y) * size_t(kW) + size_t(x)];
            return in ? skintest::Yuv{l, 110, 180} : skintest::Yuv{l, 112, 150};
        });
    }
};

}  // namespace makeuptest
