// Face analysis and the recommended settings: compiled-in curves and forest, the skin texture
// level, the per-class recommendations with their masks, the analysis passes on the test photo,
// and every refused allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "locator/face_slot_unit.h"
#include "locator/landmark_locator.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/face_recommend.h"
#include "retouchkit/feature_params.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

// Level byte of each feature in a parameter block.
int32_t level(const RetouchParams& b, RetouchFeature f) {
    static const int32_t offsets[17] = {16, 60, 52, 32, 68, 76, 84, 92, 104, 112, 120, 136, 148, 156, 168, 176, 184};
    return reinterpret_cast<const uint8_t*>(&b)[offsets[f]];
}
int32_t word(const RetouchParams& b, int32_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&b) + offset, 4);
    return v;
}

// A planar 4:2:0 image: a flat grey face area, or grain of the given amplitude.
struct Planar {
    KitPhoto photo;
    Planar(int32_t w, int32_t h, int32_t grain, uint32_t seed = 1) {
        photo.image.format = kFmtPlanar420;
        photo.image.width = uint32_t(w);
        photo.image.height = uint32_t(h);
        photo.planes[0].assign(size_t(w) * h, 140);
        photo.planes[1].assign(size_t(w / 2) * (h / 2), 118);
        photo.planes[2].assign(size_t(w / 2) * (h / 2), 150);
        std::mt19937 rng(seed);
        if (grain > 0)
            for (auto& v : photo.planes[0]) v = uint8_t(140 - grain + int32_t(rng() % uint32_t(2 * grain + 1)));
        for (int32_t k = 0; k < 3; ++k) {
            photo.image.planes[k].stride = k ? w / 2 : w;
            photo.image.planes[k].data = photo.planes[k].data();
        }
    }
    ImageDescriptor* image() { return &photo.image; }
};

// A plausible 62-point face for a box: eyes, nose, lips and contour in their places.
std::vector<KitPoint> syntheticLandmarks(const KitRect& box, double openness) {
    std::vector<KitPoint> p(251, KitPoint{0, 0});
    const double x0 = box.x, y0 = box.y, w = box.width, h = box.height;
    auto at = [&](int32_t i, double fx, double fy) { p[size_t(i)] = {int32_t(std::lround(x0 + fx * w)), int32_t(std::lround(y0 + fy * h))}; };
    for (int32_t i = 0; i < 12; ++i) at(i, 0.15 + 0.06 * i, 0.25 + 0.01 * (i % 3));
    // Left eye (image left): 12 inner, 15 outer, 16-17 upper lid, 13-14 lower lid.
    const double ey = 0.40, o = 0.05 * openness;
    at(12, 0.42, ey), at(15, 0.22, ey), at(16, 0.28, ey - o), at(17, 0.36, ey - o), at(14, 0.28, ey + o), at(13, 0.36, ey + o);
    at(18, 0.58, ey), at(21, 0.78, ey), at(19, 0.64, ey - o), at(20, 0.72, ey - o), at(23, 0.64, ey + o), at(22, 0.72, ey + o);
    for (int32_t i = 24; i < 32; ++i) at(i, 0.44 + 0.015 * (i - 24), 0.45 + 0.03 * (i - 24));
    for (int32_t i = 32; i < 44; ++i) {
        const double a = 2 * M_PI * (i - 32) / 12.0;
        at(i, 0.5 + 0.14 * std::cos(a), 0.78 + 0.05 * std::sin(a));
    }
    for (int32_t i = 44; i < 47; ++i) at(i, 0.42 + 0.08 * (i - 44), 0.78);
    for (int32_t i = 47; i < 62; ++i) {
        const double a = M_PI * (i - 47) / 14.0;
        at(i, 0.5 + 0.48 * std::cos(a), 0.5 + 0.48 * std::sin(a));
    }
    return p;
}

struct CoreFixture {
    RetouchEngine* engine = nullptr;
    RetouchCore* core = nullptr;
    CoreFixture() {
        EXPECT_EQ(createRetouchEngine(&engine), kKitOk);
        core = engine->core;
    }
    ~CoreFixture() {
        useFaceShapeForest(nullptr, 0);
        engine->ops->release(engine);
    }
    // Pretends an analysis ran and left this mask for the face id.
    void analysed(int32_t id, int32_t mask) {
        auto* rec = static_cast<FaceParamRecord*>(kitAlloc(engine->allocator, sizeof(FaceParamRecord)));
        std::memset(rec, 0, sizeof *rec);
        rec->faceId = id;
        rec->featureMask = mask;
        rec->eyeRefWidth = 0;
        freeFaceParamRecords(engine->allocator, &core->faceParams, core->faceParamCount);
        core->faceParams = rec;
        core->faceParamCount = 1;
        core->callHistory |= kCoreCalledAnalyse;
    }
};

// Frees the point arrays of faces the test holds itself (the engine's freeFaces also frees the list).
void freeArrays(RetouchEngine* engine, VMR_FACE* faces, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        kitFree(engine->allocator, faces[i].landmarks);
        kitFree(engine->allocator, faces[i].landmarkCopy);
        faces[i].landmarks = nullptr;
        faces[i].landmarkCopy = nullptr;
        faces[i].landmarkCount = 0;
    }
}

RetouchFaceEntry entryFor(const KitRect& box, KitPoint* landmarks, int32_t cls, int32_t W, int32_t H) {
    VMR_FACE f{};
    f.id = 5;
    f.faceRect = box;
    f.leftEye = landmarks ? KitPoint{(landmarks[12].x + landmarks[15].x) / 2, landmarks[12].y}
                          : KitPoint{box.x + box.width * 32 / 100, box.y + box.height * 40 / 100};
    f.rightEye = landmarks ? KitPoint{(landmarks[18].x + landmarks[21].x) / 2, landmarks[18].y}
                           : KitPoint{box.x + box.width * 68 / 100, box.y + box.height * 40 / 100};
    f.landmarks = landmarks;
    f.landmarkCount = landmarks ? 62 : 0;
    if (landmarks) landmarks[62] = {0, cls};
    RetouchFaceEntry e;
    buildFaceEntry(&f, W, H, &e);
    if (!landmarks) e.extraPoint = {0, cls};
    return e;
}

}  // namespace

TEST(FaceRecommendData, EyeEnlargementCurvesThroughTheirRows) {
    const int32_t rows1[17] = {0, 0, 0, 2, 8, 25, 54, 86, 100, 96, 86, 70, 54, 38, 25, 15, 8};
    const int32_t rows2[17] = {1, 3, 9, 21, 43, 74, 110, 139, 150, 144, 128, 106, 80, 56, 37, 22, 12};
    for (int32_t i = 0; i < 17; ++i) {
        EXPECT_EQ(eyeEnlargementCurves[64 * i], rows1[i]) << i;
        EXPECT_EQ(eyeEnlargementCurves[kEyeCurveSecondOffset + 64 * i], rows2[i]) << i;
    }
    auto plateau = [](const uint8_t* c, int32_t v, int32_t* first, int32_t* last) {
        *first = -1;
        for (int32_t i = 0; i <= 1024; ++i)
            if (c[i] == v) {
                if (*first < 0) *first = i;
                *last = i;
            }
    };
    int32_t a = 0, b = 0;
    plateau(eyeEnlargementCurves, 100, &a, &b);
    EXPECT_EQ(a, 501);
    EXPECT_EQ(b, 534);
    plateau(eyeEnlargementCurves + kEyeCurveSecondOffset, 150, &a, &b);
    EXPECT_EQ(a, 499);
    EXPECT_EQ(b, 530);
    for (int32_t i = 0; i <= 139; ++i) {
        EXPECT_EQ(eyeEnlargementCurves[i], 0) << i;
    }
    EXPECT_GT(eyeEnlargementCurves[140], 0);
    // Single-peaked: rising to the plateau, falling after it.
    for (const uint8_t* c : {eyeEnlargementCurves, eyeEnlargementCurves + kEyeCurveSecondOffset}) {
        const int32_t peak = int32_t(std::max_element(c, c + 1025) - c);
        for (int32_t i = 1; i <= peak; ++i) {
            EXPECT_GE(c[i], c[i - 1]) << i;
        }
        for (int32_t i = peak + 1; i <= 1024; ++i) {
            EXPECT_LE(c[i], c[i - 1]) << i;
        }
    }
}

TEST(FaceRecommendData, ShippedForestAndItsWalk) {
    const ForestTree* trees = faceShapeForest();
    int32_t total = 0;
    for (int32_t t = 0; t < kFaceShapeTrees; ++t) {
        EXPECT_GE(trees[t].nodeCount, 263);
        EXPECT_LE(trees[t].nodeCount, 275);
        total += trees[t].nodeCount;
        for (int32_t i = 0; i < trees[t].nodeCount; ++i) {
            const ForestNode& n = trees[t].nodes[i];
            const bool leaf = n.left == -1 && n.right == -1;
            if (leaf) {
                EXPECT_EQ(n.value, 0);
            } else {
                EXPECT_GT(n.left, i);
                EXPECT_LT(n.right, trees[t].nodeCount);
                EXPECT_LT(n.feature, kFaceShapeFeatures);
            }
        }
    }
    EXPECT_EQ(total, 5428);
    const int32_t zeros[24] = {}, big[24] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                                             INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                                             INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                                             INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    EXPECT_EQ(faceShapeScore(trees, kFaceShapeTrees, zeros), 0);
    EXPECT_EQ(faceShapeScore(trees, kFaceShapeTrees, big), 0);

    // A hand-made tree: feature 3 >= 10 goes right (4000), else feature 0 >= 5 decides 1 or 2.
    const ForestNode nodes[5] = {{0, 3, 10, 1, 2, 0}, {1, 0, 5, 3, 4, 0}, {2, 0, 0, -1, -1, 4000},
                                 {3, 0, 0, -1, -1, 1}, {4, 0, 0, -1, -1, 2}};
    const ForestTree tree[2] = {{5, nodes}, {5, nodes}};
    struct Case {
        int32_t f0, f3, sum;
    } cases[] = {{0, 10, 8000}, {0, 9, 2}, {5, 9, 4}, {4, -100, 2}};
    for (const Case& c : cases) {
        int32_t f[24] = {};
        f[0] = c.f0;
        f[3] = c.f3;
        EXPECT_EQ(faceShapeScore(tree, 2, f), c.sum) << c.f0 << " " << c.f3;
    }
    // A child outside the tree ends that walk instead of reading past it.
    const ForestNode broken[1] = {{0, 0, 0, 7, 9, 0}};
    const ForestTree bad = {1, broken};
    EXPECT_EQ(faceShapeScore(&bad, 1, zeros), 0);
    EXPECT_EQ(faceShapeFeatureIndex[0], 96);
    EXPECT_EQ(faceShapeFeatureIndex[23], 8);
}

TEST(FaceRecommendData, RegionFills) {
    struct Case {
        uint32_t format;
        bool filled;
    } cases[] = {{0x10200001u, true}, {0x20200001u, true}, {0x30100001u, true}, {0x30200001u, true},
                 {0x40000001u, true}, {0x10100001u, false}, {0x50000001u, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> px(16 * 8, 9);
        ImageDescriptor d{};
        d.format = c.format;
        d.width = 8;
        d.height = 8;
        d.planes[0].stride = 16;
        d.planes[0].data = px.data();
        const KitRect r = {2, 3, 4, 2};
        fillLumaRegion(&d, &r, 200);
        int32_t changed = 0;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x)
                if (px[size_t(y) * 16 + x] != 9) {
                    ++changed;
                    EXPECT_TRUE(x >= 2 && x < 6 && y >= 3 && y < 5) << std::hex << c.format;
                }
        EXPECT_EQ(changed, c.filled ? 8 : 0) << std::hex << c.format;
        blankImageRegion(&d, &r);
        EXPECT_EQ(px[3 * 16 + 2], c.format == 0x40000001u ? 0 : (c.filled ? 200 : 9)) << std::hex << c.format;
    }
}

TEST(FaceRecommend, SkinTextureLevel) {
    CoreFixture fx;
    const KitRect box = {100, 100, 300, 300};
    RetouchFaceEntry e = entryFor(box, nullptr, 0, 500, 500);
    // Fine grain stays under the texture floor; coarse grain saturates the level.
    Planar flat(500, 500, 0), rough(500, 500, 20, 7);
    int32_t L = -1;

    ASSERT_EQ(skinTextureLevel(fx.core, flat.image(), &e, &L), kKitOk);
    EXPECT_EQ(L, 50);
    ASSERT_EQ(skinTextureLevel(fx.core, rough.image(), &e, &L), kKitOk);
    EXPECT_EQ(L, 150);
    Planar fine(500, 500, 6, 3), mild(500, 500, 12, 3);
    ASSERT_EQ(skinTextureLevel(fx.core, fine.image(), &e, &L), kKitOk);
    EXPECT_EQ(L, 50);
    ASSERT_EQ(skinTextureLevel(fx.core, mild.image(), &e, &L), kKitOk);
    EXPECT_GT(L, 50);
    EXPECT_LT(L, 150);
    // A face box outside the image, or an image without pixels.
    RetouchFaceEntry out = e;
    out.faceRect.x = 300;
    EXPECT_EQ(skinTextureLevel(fx.core, flat.image(), &out, &L), kKitBadArgument);
    ImageDescriptor empty{};
    empty.width = 500;
    empty.height = 500;
    EXPECT_EQ(skinTextureLevel(fx.core, &empty, &e, &L), kKitBadArgument);
}

TEST(FaceRecommend, LevelsPerFaceClass) {
    const int32_t W = 600, H = 600;
    const KitRect box = {150, 150, 300, 300};
    Planar flat(W, H, 0);
    struct Case {
        int32_t cls;
        int32_t smoothing, smoothingType, eyeEnhancement, teeth, toning, toningType, slimming, blemish;
    } cases[] = {
        // class 0: the defaults; a flat face middle gives texture 50 where the class uses it.
        {0, 56, 1, 100, 0, 0, 1, 0, 96},
        {1, 25, 1, 150, 0, 36, 1, 35, 96},
        {2, 50, 3, 100, 0, 36, 1, 25, 190},
        {4, 25, 1, 100, 50, 0, 1, 0, 96},
    };
    for (const Case& c : cases) {
        CoreFixture fx;
        fx.analysed(5, 0x1FFFF);
        std::vector<KitPoint> pts = syntheticLandmarks(box, 1.0);
        RetouchFaceEntry e = entryFor(box, pts.data(), c.cls, W, H);
        RetouchParams block;
        ASSERT_EQ(fx.core->ops->recommend(fx.core, flat.image(), &e, 1, &block), kKitOk) << c.cls;
        EXPECT_EQ(level(block, kSkinSmoothing), c.smoothing) << c.cls;
        EXPECT_EQ(word(block, 20), c.smoothingType) << c.cls;
        EXPECT_EQ(word(block, 24), 1) << c.cls;
        EXPECT_EQ(level(block, kEyeEnhancement), c.eyeEnhancement) << c.cls;
        EXPECT_EQ(level(block, kTeethWhitening), c.teeth) << c.cls;
        EXPECT_EQ(level(block, kSkinToning), c.toning) << c.cls;
        EXPECT_EQ(word(block, 36), c.toningType) << c.cls;
        EXPECT_EQ(word(block, 40), 2) << c.cls;
        EXPECT_EQ(level(block, kFaceSlimming), c.slimming) << c.cls;
        EXPECT_EQ(level(block, kEyeCircles), 120) << c.cls;
        EXPECT_EQ(level(block, kBlemishRemoval), c.blemish) << c.cls;
        for (RetouchFeature f : {kDeflash, kCatchlight, kBlush, kMascara, kEyeshadow, kLipstick, kEyeliner, kLipliner,
                                 kLipSharpening}) {
            EXPECT_EQ(level(block, f), 0) << c.cls << " " << f;
        }
        // Eye openness of the synthetic eyes (about 0.5 of the eye width) on the class curve.
        if (c.cls == 1 || c.cls == 2) {
            EXPECT_GT(level(block, kEyeEnlargement), 0) << c.cls;
        } else {
            EXPECT_EQ(level(block, kEyeEnlargement), 0) << c.cls;
        }
    }
}

TEST(FaceRecommend, DefaultsOfTheBlockAndTheSettingsRecord) {
    RetouchParams block;
    defaultRecommendedBlock(&block);
    FaceRetouchSettings s;
    settingsFromParams(&block, &s);
    EXPECT_EQ(word(block, 0), 200);
    EXPECT_EQ(word(block, 4), 3);
    EXPECT_EQ(word(block, 8), 3);
    EXPECT_EQ(s.smoothingType, 1);
    EXPECT_EQ(s.smoothingMode, 1);
    EXPECT_EQ(s.toningType, 1);
    EXPECT_EQ(s.toningMode, 1);
    EXPECT_EQ(s.catchlightMode, 1);
    const uint8_t warm[3] = {254, 140, 107}, rose[3] = {254, 107, 140};
    EXPECT_EQ(std::memcmp(s.toningColour, warm, 3), 0);
    EXPECT_EQ(std::memcmp(s.blushColour, warm, 3), 0);
    EXPECT_EQ(std::memcmp(s.liplinerColour, warm, 3), 0);
    EXPECT_EQ(std::memcmp(s.lipstickColour, rose, 3), 0);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(std::memcmp(s.eyeshadowColours + 3 * k, rose, 3), 0);
    }
    // The settings record goes back into the same block through the apply hand-over.
    s.smoothingLevel = 77;
    s.eyeshadowCount = 2;
    s.lipSharpeningType = 3;
    s.blemishLevel = 190;
    RetouchParams again;
    buildParamsFromSettings(&s, &again);
    FaceRetouchSettings back;
    settingsFromParams(&again, &back);
    EXPECT_EQ(std::memcmp(&s, &back, sizeof s), 0);
}

TEST(FaceRecommend, MasksForgeryAndSizes) {
    const int32_t W = 600, H = 600;
    const KitRect box = {150, 150, 300, 300};
    Planar flat(W, H, 0);
    std::vector<KitPoint> pts = syntheticLandmarks(box, 1.0);
    RetouchParams block;
    {
        // After analysis a missing bit switches its feature off, even in class 4.
        CoreFixture fx;
        fx.analysed(5, 0x1FFFF & ~(1 << kTeethWhitening));
        RetouchFaceEntry e = entryFor(box, pts.data(), 4, W, H);
        ASSERT_EQ(fx.core->ops->recommend(fx.core, flat.image(), &e, 1, &block), kKitOk);
        EXPECT_EQ(level(block, kTeethWhitening), 0);
        EXPECT_EQ(level(block, kEyeEnhancement), 100);
    }
    {
        // Without any analysis on the core nothing is masked.
        CoreFixture fx;
        RetouchFaceEntry e = entryFor(box, pts.data(), 4, W, H);
        ASSERT_EQ(fx.core->ops->recommend(fx.core, flat.image(), &e, 1, &block), kKitOk);
        EXPECT_EQ(level(block, kTeethWhitening), 50);
    }
    {
        // A face under a sixteenth of the work side loses the eye features and skin smoothing
        // and toning; with options bit 2 set (the engine's default) it keeps the last two.
        CoreFixture fx;
        fx.analysed(5, 0x1FFFF);
        fx.core->options &= ~2;
        const KitRect small = {100, 100, 30, 30};
        Planar big(1200, 1200, 0);
        RetouchFaceEntry e = entryFor(small, nullptr, 2, 1200, 1200);
        ASSERT_EQ(fx.core->ops->recommend(fx.core, big.image(), &e, 1, &block), kKitOk);
        for (RetouchFeature f : {kSkinSmoothing, kEyeEnhancement, kSkinToning, kFaceSlimming, kEyeCircles, kBlemishRemoval}) {
            EXPECT_EQ(level(block, f), 0) << f;
        }
        fx.core->options |= 2;
        ASSERT_EQ(fx.core->ops->recommend(fx.core, big.image(), &e, 1, &block), kKitOk);
        EXPECT_EQ(level(block, kBlemishRemoval), 0);  // eye boxes of 7 work pixels still fail
        EXPECT_EQ(level(block, kSkinToning), 36);
    }
    {
        // A face never analysed (no landmarks) gets 30 for the eyes before masking.
        CoreFixture fx;
        RetouchFaceEntry e = entryFor(box, nullptr, 0, W, H);
        ASSERT_EQ(fx.core->ops->recommend(fx.core, flat.image(), &e, 1, &block), kKitOk);
        EXPECT_EQ(level(block, kEyeEnlargement), 30);
    }
    {
        // The face-shape forest raises slimming to 68 above 58979, not at it.
        const ForestNode leaf[1] = {{0, 0, 0, -1, -1, 58979}};
        const ForestNode more[1] = {{0, 0, 0, -1, -1, 58980}};
        const ForestTree at[1] = {{1, leaf}}, above[1] = {{1, more}};
        for (int32_t cls : {1, 2}) {
            CoreFixture fx;
            RetouchFaceEntry e = entryFor(box, pts.data(), cls, W, H);
            useFaceShapeForest(at, 1);
            ASSERT_EQ(fx.core->ops->recommend(fx.core, flat.image(), &e, 1, &block), kKitOk);
            EXPECT_EQ(level(block, kFaceSlimming), cls == 1 ? 35 : 25);
            useFaceShapeForest(above, 1);
            ASSERT_EQ(fx.core->ops->recommend(fx.core, flat.image(), &e, 1, &block), kKitOk);
            EXPECT_EQ(level(block, kFaceSlimming), 68);
        }
    }
}

TEST(FaceRecommend, EngineStatusesAndALastFaceOutsideTheImage) {
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
    Planar flat(600, 600, 0), narrow(63, 100, 0);
    FaceRetouchSettings settings[2];
    std::memset(settings, 0x5a, sizeof settings);
    VMR_FACE faces[2] = {};
    EXPECT_EQ(engine->ops->recommendSettings(engine, flat.image(), faces, 0, settings), kKitOk);
    EXPECT_EQ(settings[0].smoothingLevel, 0x5a5a5a5a);
    EXPECT_EQ(engine->ops->recommendSettings(engine, narrow.image(), faces, 1, settings), kKitBadArgument);
    EXPECT_EQ(engine->ops->recommendSettings(engine, flat.image(), faces, 1, nullptr), kKitBadArgument);

    // The second face's box leaves the image: the first still gets its settings.
    faces[0].id = 1;
    faces[0].faceRect = {150, 150, 300, 300};
    faces[0].leftEye = {246, 270};
    faces[0].rightEye = {354, 270};
    faces[1].id = 2;
    faces[1].faceRect = {500, 500, 300, 300};
    faces[1].leftEye = {560, 590};
    faces[1].rightEye = {590, 590};
    ASSERT_EQ(engine->ops->recommendSettings(engine, flat.image(), faces, 2, settings), kKitOk);
    EXPECT_EQ(settings[0].smoothingLevel, 56);
    EXPECT_EQ(settings[0].eyeCirclesLevel, 120);
    // Both faces were never analysed: arrays made, count 0, class pair at index 0.
    for (const VMR_FACE& f : faces) {
        EXPECT_NE(f.landmarks, nullptr);
        EXPECT_NE(f.landmarkCopy, nullptr);
        EXPECT_EQ(f.landmarkCount, 0);
        if (f.landmarks) {
            EXPECT_EQ(f.landmarks[0].y, 0);
        }
    }
    // Only a face outside: no settings, the failure is reported.
    std::memset(settings, 0x5a, sizeof settings);
    EXPECT_EQ(engine->ops->recommendSettings(engine, flat.image(), &faces[1], 1, settings), kKitBadArgument);
    EXPECT_EQ(settings[0].smoothingLevel, 0x5a5a5a5a);
    freeArrays(engine, faces, 2);
    engine->ops->release(engine);
}

TEST(FaceAnalysis, EntryEyeBoxes) {
    struct Case {
        KitPoint l, r;
        KitRect b0, b1;
    } cases[] = {
        {{100, 100}, {160, 100}, {85, 85, 30, 30}, {145, 85, 30, 30}},
        {{100, 10}, {160, 10}, {90, 0, 20, 20}, {150, 0, 20, 20}},  // 10 px from the top
        {{100, 100}, {100, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}},        // equal points
        {{-20, 100}, {60, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}},         // an eye outside
        {{100, 100}, {160, 1000}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        VMR_FACE f{};
        f.id = 1;
        f.faceRect = {50, 20, 200, 200};
        f.leftEye = c.l;
        f.rightEye = c.r;
        RetouchFaceEntry e;
        analysisFaceEntry(&f, 1000, 700, &e);
        EXPECT_EQ(std::memcmp(&e.eyeBox0, &c.b0, sizeof c.b0), 0) << c.l.x << "," << c.l.y << " " << e.eyeBox0.x << "," << e.eyeBox0.y << "," << e.eyeBox0.width;
        EXPECT_EQ(std::memcmp(&e.eyeBox1, &c.b1, sizeof c.b1), 0) << c.r.x << "," << c.r.y;
        EXPECT_EQ(e.size, 104);
        EXPECT_EQ(e.landmarks, nullptr);
    }
}

namespace {

struct AstronautRun {
    RgbPhoto rgb;
    KitPhoto photo;
    RetouchEngine* engine = nullptr;
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    explicit AstronautRun(int32_t cols = 1, int32_t rows = 1) {
        rgb = loadAstronaut();
        if (cols > 1 || rows > 1) rgb = tile(rgb, cols, rows);
        toKitImage(rgb, kFmtPlanar420, &photo);
        EXPECT_EQ(createRetouchEngine(&engine), kKitOk);
        EXPECT_EQ(engine->ops->detectFaces(engine, &photo.image, &faces, &count), kKitOk);
    }
    ~AstronautRun() {
        engine->ops->freeFaces(engine, faces, count);
        engine->ops->release(engine);
    }
};

// The refined pupils of a face as the slot pass finds them on its grey copy, in image pixels.
void refinedPupils(const KitPhoto& photo, const VMR_FACE& f, KitPoint* out) {
    const ImageDescriptor& d = photo.image;
    std::vector<uint8_t> grey(d.planes[0].data, d.planes[0].data + size_t(d.width) * d.height);
    ImageDescriptor g{};
    g.format = 0x40000001u;
    g.width = d.width;
    g.height = d.height;
    g.planes[0].stride = int32_t(d.width);
    g.planes[0].data = grey.data();
    FaceSlotEntry e{};
    e.size = 44;
    e.boxX = f.faceRect.x, e.boxY = f.faceRect.y, e.boxWidth = f.faceRect.width, e.boxHeight = f.faceRect.height;
    e.eye1X = f.leftEye.x, e.eye1Y = f.leftEye.y, e.eye2X = f.rightEye.x, e.eye2Y = f.rightEye.y;
    out[0] = {0, 0};
    out[1] = {0, 0};
    if (refineEyePupils(defaultRetouchAllocator(), &g, &e) == kKitOk) {
        out[0] = {e.eye1X, e.eye1Y};
        out[1] = {e.eye2X, e.eye2Y};
    }
}

void drawAnalysis(RgbPhoto& drawn, const KitPhoto& photo, const VMR_FACE* faces, int32_t count) {
    const uint8_t green[3] = {0, 255, 0}, yellow[3] = {255, 230, 0}, red[3] = {255, 40, 40}, cyan[3] = {0, 230, 230},
                  white[3] = {255, 255, 255};
    for (int32_t i = 0; i < count; ++i) {
        const VMR_FACE& f = faces[i];
        drawRect(drawn, f.faceRect.x, f.faceRect.y, f.faceRect.width, f.faceRect.height, green, 1);
        if (!f.landmarks) continue;
        for (int32_t k = 0; k < 62; ++k) drawCross(drawn, f.landmarks[k].x, f.landmarks[k].y, 1, white);
        for (int32_t k = 62; k < 68; ++k) drawCross(drawn, f.landmarks[k].x, f.landmarks[k].y, 2, yellow);
        KitPoint pupils[2];
        refinedPupils(photo, f, pupils);
        for (const KitPoint& p : pupils)
            if (p.x) drawCross(drawn, p.x, p.y, 3, red);
        // The face class as that many cyan bars over the box.
        const int32_t cls = f.landmarks[f.landmarkCount].y;
        for (int32_t k = 0; k <= cls; ++k) drawRect(drawn, f.faceRect.x + 6 * k, f.faceRect.y - 8, 4, 6, cyan, 2);
    }
}

}  // namespace

TEST(FaceAnalysis, TestPhotoEndToEnd) {
    AstronautRun run;
    ASSERT_EQ(run.count, 1);
    VMR_FACE& f = run.faces[0];
    ASSERT_EQ(run.engine->ops->analyseFaces(run.engine, &run.photo.image, run.faces, run.count), kKitOk);
    ASSERT_NE(f.landmarks, nullptr);
    ASSERT_NE(f.landmarkCopy, nullptr);
    EXPECT_EQ(f.landmarkCount, 250);
    EXPECT_NE(f.featureMask, 0);
    EXPECT_EQ(f.landmarks[250].x, 0);
    EXPECT_EQ(f.landmarks[250].y, 0);  // the shipped tables give class 0
    // Eyes, outer and inner lips are kept in the copy, nothing else.
    for (int32_t k = 0; k < 250; ++k) {
        const bool kept = (k >= 12 && k <= 23) || (k >= 32 && k <= 43) || (k >= 62 && k <= 67);
        if (kept) {
            EXPECT_EQ(f.landmarkCopy[k].x, f.landmarks[k].x) << k;
            EXPECT_EQ(f.landmarkCopy[k].y, f.landmarks[k].y) << k;
        } else {
            EXPECT_EQ(f.landmarkCopy[k].x, 0) << k;
        }
    }
    // Fitted points on the face: eyes inside the box, left eye left of the right one, the
    // mouth below the eyes.
    const KitRect& b = f.faceRect;
    for (int32_t k = 0; k < 62; ++k) {
        EXPECT_GT(f.landmarks[k].x, b.x - b.width / 4) << k;
        EXPECT_LT(f.landmarks[k].x, b.x + b.width * 5 / 4) << k;
    }
    EXPECT_LT(f.landmarks[15].x, f.landmarks[21].x);
    EXPECT_LT(f.landmarks[16].y, f.landmarks[34].y);

    // The client moves a key point; the recommendation restores it first.
    const KitPoint moved = f.landmarks[20];
    f.landmarks[20].x += 7;
    FaceRetouchSettings s{};
    ASSERT_EQ(run.engine->ops->recommendSettings(run.engine, &run.photo.image, run.faces, 1, &s), kKitOk);
    EXPECT_EQ(f.landmarks[20].x, moved.x);
    EXPECT_EQ(s.smoothingLevel, (f.featureMask & 1) ? 56 : 0);
    EXPECT_EQ(s.toningMode, 2);
    const int32_t* w = reinterpret_cast<const int32_t*>(&s);
    std::printf("settings words:");
    for (int32_t k = 0; k < 34; ++k) std::printf(" %d", w[k]);
    std::printf("\nmask %x\n", f.featureMask);

    RgbPhoto drawn = run.rgb;
    drawAnalysis(drawn, run.photo, run.faces, run.count);
    savePng(drawn, "face_analysis_astronaut.png");
}

TEST(FaceAnalysis, MosaicOfFourFaces) {
    AstronautRun run(2, 2);
    ASSERT_EQ(run.count, 4);
    ASSERT_EQ(run.engine->ops->analyseFaces(run.engine, &run.photo.image, run.faces, run.count), kKitOk);
    std::vector<FaceRetouchSettings> s(4);
    ASSERT_EQ(run.engine->ops->recommendSettings(run.engine, &run.photo.image, run.faces, 4, s.data()), kKitOk);
    for (int32_t i = 0; i < 4; ++i) {
        const VMR_FACE& f = run.faces[i];
        ASSERT_NE(f.landmarks, nullptr);
        // Each face's points lie in its own tile, in the same place as in the others.
        const int32_t tx = (f.faceRect.x / 400) * 400, ty = (f.faceRect.y / 400) * 400;
        EXPECT_NEAR(f.landmarks[12].x - tx, run.faces[0].landmarks[12].x - (run.faces[0].faceRect.x / 400) * 400, 3) << i;
        EXPECT_NEAR(f.landmarks[12].y - ty, run.faces[0].landmarks[12].y - (run.faces[0].faceRect.y / 400) * 400, 3) << i;
        EXPECT_EQ(s[size_t(i)].eyeCirclesLevel, s[0].eyeCirclesLevel) << i;
    }
    RgbPhoto drawn = run.rgb;
    drawAnalysis(drawn, run.photo, run.faces, run.count);
    savePng(drawn, "face_analysis_mosaic.png");
}

TEST(FaceAnalysis, WorkingCopySizes) {
    // A 1000 x 700 image: landmarks on a full-size grey copy, slots on 640 x 448.
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), kKitOk);
    Planar image(1000, 700, 0);
    VMR_FACE f{};
    f.id = 1;
    f.faceRect = {300, 200, 300, 300};
    f.leftEye = {400, 320};
    f.rightEye = {500, 320};
    alloc.clearSizes();
    engine->ops->analyseFaces(engine, image.image(), &f, 1);
    const std::vector<uint32_t> sizes = alloc.sizes();
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 1000u * 700u), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 640u * 448u), sizes.end());
    freeArrays(engine, &f, 1);
    engine->ops->release(engine);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(FaceAnalysis, FacesWithoutUsableEyesOrInsideBoxes) {
    AstronautRun run;
    ASSERT_EQ(run.count, 1);
    RetouchEngine* engine = run.engine;
    VMR_FACE faces[3] = {run.faces[0], run.faces[0], run.faces[0]};
    faces[1].id = 21;
    faces[1].rightEye = faces[1].leftEye;  // equal eyes: no arrays
    faces[2].id = 22;
    faces[2].faceRect.x = 380;  // the box runs past the right border: no core pass for it
    for (VMR_FACE& f : faces) f.landmarks = nullptr, f.landmarkCopy = nullptr, f.landmarkCount = 0;
    ASSERT_EQ(engine->ops->analyseFaces(engine, &run.photo.image, faces, 3), kKitOk);
    EXPECT_NE(faces[0].landmarks, nullptr);
    EXPECT_NE(faces[0].featureMask, 0);
    EXPECT_EQ(faces[1].landmarks, nullptr);
    EXPECT_EQ(faces[1].landmarkCopy, nullptr);
    EXPECT_EQ(faces[2].featureMask, 0);
    // A second call reuses the arrays.
    KitPoint* kept = faces[0].landmarks;
    faces[0].landmarkCount = 250;
    ASSERT_EQ(engine->ops->analyseFaces(engine, &run.photo.image, faces, 3), kKitOk);
    EXPECT_EQ(faces[0].landmarks, kept);
    freeArrays(engine, faces, 3);
    EXPECT_EQ(engine->ops->analyseFaces(engine, &run.photo.image, faces, 0), kKitBadArgument);
    Planar tiny(63, 200, 0);
    EXPECT_EQ(engine->ops->analyseFaces(engine, tiny.image(), faces, 1), kKitBadArgument);
}

// What one analysis and recommendation leave for a face.
struct AnalysisOutcome {
    int32_t analysed = 0, recommended = 0;
    VMR_FACE face{};                        // after the analysis, without its array pointers
    std::vector<KitPoint> analysedPoints;   // the landmarks the analysis left
    std::vector<KitPoint> landmarks, copy;  // the arrays after the recommendation
    int32_t featureMask = 0;
    FaceRetouchSettings settings{};
    // After a refused call: the same engine, asked again without a refusal (the faces given
    // anew after a refused analysis, as a caller that dropped them would).
    bool retried = false;
    int32_t retryAnalysed = 0, retryRecommended = 0;
    std::vector<KitPoint> retryLandmarks;
    int32_t retryMask = 0;
    FaceRetouchSettings retrySettings{};
};

// Settings the recommendation has not written: a pattern no recommendation gives.
FaceRetouchSettings unwrittenSettings() {
    FaceRetouchSettings s;
    std::memset(&s, 0x5A, sizeof s);
    return s;
}

bool sameSettings(const FaceRetouchSettings& a, const FaceRetouchSettings& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool samePoints(const std::vector<KitPoint>& a, const std::vector<KitPoint>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(KitPoint)) == 0);
}

// The face record without the kit's arrays: what the caller handed in, and the mask.
VMR_FACE withoutArrays(VMR_FACE f) {
    f.landmarks = nullptr, f.landmarkCopy = nullptr, f.landmarkCount = 0;
    return f;
}

// Every allocation of an analysis and recommendation refused in turn. A refusal has one of
// two outcomes, and each is compared:
// - the call ends with "no memory" and changes nothing: the face record keeps every field its
//   caller gave, the settings are not written, and the same engine asked again (a refused
//   analysis drops the faces, as the platform does, and hands them in anew) gives exactly the
//   full result;
// - the refusal falls on a step that may be left out (a locator refinement that keeps its
//   shape, a slot measure, one feature's own analysis, the eye measure of the recommendation):
//   then the call succeeds and its result is the full result without that step. Nothing else
//   may differ: the same features but those left out, the same settings, the kept copy
//   consistent with the points, and every point near the full result's.
// Any other status, "nothing done" included, fails.
TEST(FaceAnalysis, EveryRefusedAllocation) {
    const RgbPhoto rgb = loadAstronaut();
    KitPhoto photo;
    toKitImage(rgb, kFmtPlanar420, &photo);
    VMR_FACE proto{};
    {
        RetouchEngine* engine = nullptr;
        ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
        VMR_FACE* faces = nullptr;
        int32_t count = 0;
        ASSERT_EQ(engine->ops->detectFaces(engine, &photo.image, &faces, &count), kKitOk);
        ASSERT_EQ(count, 1);
        proto = faces[0];
        proto.landmarks = nullptr, proto.landmarkCopy = nullptr, proto.landmarkCount = 0;
        engine->ops->freeFaces(engine, faces, count);
        engine->ops->release(engine);
    }
    const double eyeDistance = std::hypot(double(proto.rightEye.x - proto.leftEye.x), double(proto.rightEye.y - proto.leftEye.y));
    ASSERT_GT(eyeDistance, 0);
    auto run = [&](int32_t refuse, int32_t* allocations) {
        CountingAllocator alloc;
        RetouchEngine* engine = nullptr;
        EXPECT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), kKitOk);
        alloc.failAt(refuse);
        VMR_FACE f = proto;
        AnalysisOutcome out;
        out.analysed = engine->ops->analyseFaces(engine, &photo.image, &f, 1);
        out.face = withoutArrays(f);
        if (f.landmarks) out.analysedPoints.assign(f.landmarks, f.landmarks + f.landmarkCount);
        out.settings = unwrittenSettings();
        if (out.analysed == kKitOk) {
            out.recommended = engine->ops->recommendSettings(engine, &photo.image, &f, 1, &out.settings);
            if (f.landmarks) out.landmarks.assign(f.landmarks, f.landmarks + f.landmarkCount);
            if (f.landmarkCopy) out.copy.assign(f.landmarkCopy, f.landmarkCopy + f.landmarkCount);
        }
        out.featureMask = f.featureMask;
        if (allocations) *allocations = alloc.allocations();
        if (refuse > 0 && (out.analysed != kKitOk || out.recommended != kKitOk)) {
            out.retried = true;
            if (out.analysed != kKitOk) {
                freeArrays(engine, &f, 1);
                f = proto;
                out.retryAnalysed = engine->ops->analyseFaces(engine, &photo.image, &f, 1);
            }
            out.retrySettings = unwrittenSettings();
            out.retryRecommended =
                engine->ops->recommendSettings(engine, &photo.image, &f, 1, &out.retrySettings);
            if (f.landmarks) out.retryLandmarks.assign(f.landmarks, f.landmarks + f.landmarkCount);
            out.retryMask = f.featureMask;
        }
        freeArrays(engine, &f, 1);
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0) << refuse;
        EXPECT_EQ(alloc.badFrees(), 0) << refuse;
        return out;
    };
    const AnalysisOutcome full = run(0, nullptr);
    ASSERT_EQ(full.analysed, kKitOk);
    ASSERT_EQ(full.recommended, kKitOk);
    ASSERT_FALSE(full.landmarks.empty());
    ASSERT_FALSE(sameSettings(full.settings, unwrittenSettings()));
    int32_t analysisFailures = 0, recommendFailures = 0, skipped = 0, featuresLeftOut = 0, eyesUnmeasured = 0;
    double worstShift = 0;
    for (int32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        int32_t allocations = 0;
        const AnalysisOutcome o = run(n, &allocations);
        ASSERT_TRUE(o.analysed == kKitOk || o.analysed == kKitNoMemory) << o.analysed;
        if (o.analysed == kKitOk) {
            ASSERT_TRUE(o.recommended == kKitOk || o.recommended == kKitNoMemory) << o.recommended;
        }
        if (o.analysed == kKitNoMemory || o.recommended == kKitNoMemory) {
            if (o.analysed == kKitNoMemory) {
                ++analysisFailures;
                // The caller's fields as given; the kit's arrays and the mask are dropped with the faces.
                VMR_FACE given = withoutArrays(o.face);
                given.featureMask = proto.featureMask;
                EXPECT_EQ(std::memcmp(&given, &proto, sizeof given), 0)
                    << "the face record as the caller gave it";
            } else {
                // The refusal fell in the recommendation: the analysis is the full one.
                ++recommendFailures;
                EXPECT_EQ(std::memcmp(&o.face, &full.face, sizeof o.face), 0) << "the full analysis";
                EXPECT_TRUE(samePoints(o.analysedPoints, full.analysedPoints)) << "the full analysis";
            }
            EXPECT_TRUE(sameSettings(o.settings, unwrittenSettings())) << "no settings written";
            // Nothing left behind: asked again, the same engine gives the full result.
            ASSERT_TRUE(o.retried);
            if (o.analysed != kKitOk) {
                EXPECT_EQ(o.retryAnalysed, kKitOk);
            }
            EXPECT_EQ(o.retryRecommended, kKitOk);
            EXPECT_TRUE(samePoints(o.retryLandmarks, full.landmarks)) << "the full points when asked again";
            EXPECT_EQ(o.retryMask, full.featureMask) << "the full features when asked again";
            EXPECT_TRUE(sameSettings(o.retrySettings, full.settings)) << "the full settings when asked again";
        } else {
            // A feature whose own analysis ran out of memory is left out: its bit goes, no other.
            EXPECT_EQ(o.featureMask & ~full.featureMask, 0) << o.featureMask;
            if (o.featureMask != full.featureMask) ++featuresLeftOut;
            // The same settings, except that eye enlargement takes 30 where the upright points it
            // measures the eyes on could not be made.
            FaceRetouchSettings allowed = full.settings;
            if (o.settings.eyeEnlargementLevel == 30) allowed.eyeEnlargementLevel = 30, ++eyesUnmeasured;
            EXPECT_TRUE(sameSettings(o.settings, allowed)) << "the same settings";
            ASSERT_EQ(o.landmarks.size(), full.landmarks.size());
            ASSERT_EQ(o.copy.size(), o.landmarks.size());
            double shift = 0;
            // The points the analysis keeps: eyes, outer lip and the mouth points of the core pass.
            for (size_t i = 0; i < o.landmarks.size(); ++i) {
                const bool kept = (i >= 12 && i <= 23) || (i >= 32 && i <= 43) || (i >= 62 && i <= 67);
                if (kept) {
                    EXPECT_EQ(o.copy[i].x, o.landmarks[i].x) << i;
                    EXPECT_EQ(o.copy[i].y, o.landmarks[i].y) << i;
                }
                if (i < 68) shift = std::max(shift, std::hypot(double(o.landmarks[i].x - full.landmarks[i].x),
                                                               double(o.landmarks[i].y - full.landmarks[i].y)));
            }
            if (shift > 0) ++skipped;
            worstShift = std::max(worstShift, shift / eyeDistance);
            EXPECT_LE(shift / eyeDistance, 0.25) << "a left-out refinement moves the points little";
        }
        if (n > allocations) break;
    }
    EXPECT_GT(analysisFailures, 0);
    EXPECT_GT(recommendFailures, 0);
    std::printf(
        "refusals: %d ended the analysis and %d the recommendation with no memory, %d succeeded without a "
        "refinement (worst point shift %.3f eye distances), %d without a feature, %d without the eye "
        "measure\n",
        analysisFailures, recommendFailures, skipped, worstShift, featuresLeftOut, eyesUnmeasured);
}

TEST(FaceAnalysis, RefinedPupilsNearTheLabelledEyesOfTheFaceData) {
    const std::string path = sourceDir() + "/../shared/facedata/faces.bin";
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) VM_SKIP_WITHOUT_DATA("no face data at " << path);
    std::vector<char> bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, fp)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(fp);
    struct Header {
        char magic[8];
        uint32_t headerSize, recordSize, count;
        uint16_t alignedSide, unalignedSide;
        float sqX0, sqY0, sqSide, eyeMidY, mouthMidY, uSqX0, uSqSide;
        uint8_t pad[12];
    } h;
    static_assert(sizeof(Header) == 64);
    std::memcpy(&h, bytes.data(), sizeof h);
    ASSERT_EQ(std::memcmp(h.magic, "FACEBIN1", 8), 0);
    const int32_t U = h.unalignedSide;
    std::vector<double> errors;
    for (uint32_t i = 0; i < h.count; ++i) {
        const char* rec = bytes.data() + h.headerSize + size_t(i) * h.recordSize;
        uint8_t viewBin = uint8_t(rec[4]), flags = uint8_t(rec[6]);
        if (viewBin != 0 || !(flags & 1) || (flags & 2)) continue;
        float eyes[4];
        std::memcpy(eyes, rec + 40, sizeof eyes);
        std::vector<uint8_t> crop(reinterpret_cast<const uint8_t*>(rec + 56 + h.alignedSide * h.alignedSide),
                                  reinterpret_cast<const uint8_t*>(rec + 56 + h.alignedSide * h.alignedSide) + U * U);
        ImageDescriptor g{};
        g.format = 0x40000001u;
        g.width = uint32_t(U);
        g.height = uint32_t(U);
        g.planes[0].stride = U;
        g.planes[0].data = crop.data();
        FaceSlotEntry e{};
        e.size = 44;
        const int32_t sq0 = int32_t(h.uSqX0), sqs = int32_t(h.uSqSide);
        e.boxX = sq0, e.boxY = sq0, e.boxWidth = sqs, e.boxHeight = sqs;
        e.eye1X = int32_t(std::lround(eyes[0])), e.eye1Y = int32_t(std::lround(eyes[1]));
        e.eye2X = int32_t(std::lround(eyes[2])), e.eye2Y = int32_t(std::lround(eyes[3]));
        const double d = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
        if (refineEyePupils(defaultRetouchAllocator(), &g, &e) != kKitOk) {
            errors.push_back(1e9);
            continue;
        }
        errors.push_back(std::max(std::hypot(e.eye1X - eyes[0], e.eye1Y - eyes[1]),
                                  std::hypot(e.eye2X - eyes[2], e.eye2Y - eyes[3])) / d);
    }
    ASSERT_GT(errors.size(), 50u);
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    std::printf("frontal crops %zu, worse-eye error / eye distance: median %.3f, 90%% %.3f\n", errors.size(), median,
                errors[errors.size() * 9 / 10]);
    EXPECT_LT(median, 0.1);
}

namespace {

// A locator that has fitted three faces, the middle one lost.
int32_t fakePoints(LandmarkLocator*, int32_t j, const int32_t** out, int32_t* n) {
    static int32_t pts[3][124];
    for (int32_t f = 0; f < 3; ++f)
        for (int32_t k = 0; k < 124; ++k) pts[f][k] = 1000 * (f + 1) + k;
    *out = pts[j];
    *n = 62;
    if (j == 1) return kLocatorFaceLost;
    if (j == 3) return kLocatorNoSuchFace;
    return kKitOk;
}

}  // namespace

TEST(FaceAnalysis, ALostFitKeepsItsPointsAndTheLaterFacesAreStillRead) {
    LandmarkLocatorOps ops{};
    ops.facePoints = fakePoints;
    LandmarkLocator locator{};
    locator.ops = &ops;
    std::vector<KitPoint> arrays[4];
    VMR_FACE faces[4] = {};
    for (int32_t i = 0; i < 4; ++i) {
        arrays[i].assign(251, KitPoint{-7, -7});
        faces[i].id = i + 1;
        faces[i].leftEye = {100, 100};
        faces[i].rightEye = {160, 100};
        faces[i].landmarks = arrays[i].data();
    }
    // Scale 2048 / 1024: points double.
    EXPECT_EQ(readFittedPoints(&locator, faces, 3, 1000, 1000, 2048), kKitOk);
    EXPECT_EQ(arrays[0][0].x, 2000);
    EXPECT_EQ(arrays[0][61].y, 2 * (1000 + 123));
    EXPECT_EQ(arrays[1][0].x, -7);  // the lost fit keeps what it had
    EXPECT_EQ(arrays[2][0].x, 6000);
    EXPECT_EQ(arrays[2][62].x, -7);  // only the fitted points are written
    // Any other answer ends the read and is returned.
    EXPECT_EQ(readFittedPoints(&locator, faces, 4, 1000, 1000, 1024), kLocatorNoSuchFace);
}
