// The mouth on a drawn lip band, the inner lip points and their sampling step, the turned
// grid sampling, and the face contour with its skin mask and collision pass.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "analysis_fixtures.h"
#include "kit_test_support.h"
#include "retouchkit/apply_format.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/primitives.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

constexpr uint8_t kSkinCb = 110, kSkinCr = 150;

struct Kit {
    CountingAllocator alloc;
    RetouchEngine* engine = nullptr;
    RetouchCore* core = nullptr;
    Kit() {
        EXPECT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), kKitOk);
        core = engine->core;
    }
    ~Kit() {
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
};

KitRect square(KitPoint c, int32_t side) { return {c.x - side / 2, c.y - side / 2, side, side}; }

// A 400 x 400 face whose mouth region (from the eye boxes) is 110 x 70 samples centred at
// (199, 271): red lips at rows 256-267 and 274-287 over columns 159-239, a dark gap between.
struct MouthPicture {
    YccCanvas canvas{400, 400, 160, 120, 150};
    FaceStageRecord stage{};
    MouthPicture(bool lips = true) {
        if (lips) {
            canvas.rect(159, 256, 81, 12, 120, 110, 180);
            canvas.rect(159, 268, 81, 6, 60, 128, 128);
            canvas.rect(159, 274, 81, 14, 120, 110, 180);
        } else {
            canvas.rect(0, 0, 400, 400, 160, 128, 128);
        }
        stage.entry.size = kRetouchFaceEntrySize;
        stage.entry.faceId = 1;
        stage.entry.faceRect = {100, 100, 200, 200};
        stage.entry.eyeBox0 = square({150, 160}, 30);
        stage.entry.eyeBox1 = square({250, 160}, 30);
        stage.stageFlag = 1;
    }
};

}  // namespace

TEST(MouthAnalysis, LipBandWithAGapGivesTheMidLineInTheGap) {
    for (uint32_t format : {kFmtPlanar420, kFmtPlanar444, kFmtPacked422YCbYCr, kFmtSemiPlanar420}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        MouthPicture m;
        const KitPhoto photo = m.canvas.image(format);
        Kit kit;
        MouthBlock block{};
        ASSERT_EQ(analyseMouth(kit.core, &photo.image, &m.stage, &block), kKitOk);
        EXPECT_EQ(block.mouthDone, 1);
        EXPECT_EQ(block.curveLength, 110);
        EXPECT_EQ(block.curveRefWidth, 200);
        ASSERT_LT(block.firstColumn, block.lastColumn);
        // Lip columns 15..95 of the grid.
        EXPECT_GE(block.firstColumn, 12);
        EXPECT_LE(block.lastColumn, 98);
        for (int32_t x = block.firstColumn; x <= block.lastColumn; ++x) {
            EXPECT_GE(block.midLine[x], 32) << x;  // gap rows 32..37
            EXPECT_LE(block.midLine[x], 37) << x;
            EXPECT_GE(block.upperRidge[x], 20) << x;  // upper lip rows 20..31
            EXPECT_LE(block.upperRidge[x], 31) << x;
            EXPECT_GE(block.lowerRidge[x], 38) << x;  // lower lip rows 38..51
            EXPECT_LE(block.lowerRidge[x], 51) << x;
        }
        kitFree(kit.alloc.get(), block.upperRidge);
        kitFree(kit.alloc.get(), block.lowerRidge);
        kitFree(kit.alloc.get(), block.midLine);
    }
}

TEST(MouthAnalysis, NeutralChromaAndBadRegionsLeaveTheBlockUntouched) {
    MouthPicture m(false);
    const KitPhoto photo = m.canvas.image(kFmtPlanar420);
    Kit kit;
    MouthBlock block;
    std::memset(&block, 0x5A, sizeof block);
    const MouthBlock before = block;
    EXPECT_EQ(analyseMouth(kit.core, &photo.image, &m.stage, &block), kKitNothingDone);
    EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0);
    FaceStageRecord bad = m.stage;
    bad.entry.faceRect.width = 350;  // past the image
    EXPECT_EQ(analyseMouth(kit.core, &photo.image, &bad, &block), kKitBadArgument);
    FaceStageRecord noEyes = m.stage;
    noEyes.entry.eyeBox1 = {0, 0, 0, 0};
    EXPECT_EQ(analyseMouth(kit.core, &photo.image, &noEyes, &block), kKitNothingDone);
    EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0);
}

TEST(MouthAnalysis, RefusedAllocationsGiveNoMemoryAndLeaveTheBlockUntouched) {
    MouthPicture m;
    const KitPhoto photo = m.canvas.image(kFmtPlanar420);
    CountingAllocator alloc;
    RetouchCore core{};  // the mouth analysis needs only the core's allocator
    core.allocator = alloc.get();
    MouthBlock block{};
    const int points = driveAllocationFailures(
        alloc,
        [&] {
            const int32_t st = analyseMouth(&core, &photo.image, &m.stage, &block);
            if (st == kKitNoMemory) {
                EXPECT_EQ(block.mouthDone, 0);
            }
            return st;
        },
        [&] {
            kitFree(alloc.get(), block.upperRidge);
            kitFree(alloc.get(), block.lowerRidge);
            kitFree(alloc.get(), block.midLine);
            block = MouthBlock{};
        });
    EXPECT_GE(points, 8);
}

TEST(MouthAnalysis, SamplingStepFollowsTheLongerSide) {
    const uint32_t table[][3] = {{1000, 800, 1}, {1535, 10, 1}, {1536, 10, 2}, {3000, 2000, 2}, {10, 3583, 2},
                                 {3584, 10, 4}, {3600, 2400, 4}, {6655, 10, 4}, {6656, 10, 8}};
    for (const auto& t : table) EXPECT_EQ(mouthSampleStep(t[0], t[1]), int32_t(t[2])) << t[0] << "x" << t[1];
}

TEST(PointRegionSampling, TurnedGridAndOutsideSamples) {
    YccCanvas c(40, 30, 0, 128, 128);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) c.set(x, y, x + 10 * (y % 10), -1, 100 + x);
    const KitPhoto photo = c.image(kFmtPlanar444);
    CountingAllocator alloc;
    uint8_t *luma = nullptr, *chroma = nullptr;
    const int32_t centre[2] = {20, 15}, size[2] = {5, 3};
    ASSERT_EQ(samplePointRegion(alloc.get(), &photo.image, centre, size, 0, 1, &luma, &chroma), kKitOk);
    EXPECT_EQ(luma[0], photo.planes[0][14 * 40 + 18]);   // column 0 row 0 -> (18, 14)
    EXPECT_EQ(chroma[4], photo.planes[2][14 * 40 + 22]);
    kitFree(alloc.get(), luma);
    kitFree(alloc.get(), chroma);
    // A quarter turn: grid column j, row i reads (cx - di, cy + dj).
    ASSERT_EQ(samplePointRegion(alloc.get(), &photo.image, centre, size, 90, 1, &luma, &chroma), kKitOk);
    EXPECT_EQ(luma[0 * 5 + 4], photo.planes[0][size_t(15 + 2) * 40 + 20 + 1]);
    kitFree(alloc.get(), luma);
    kitFree(alloc.get(), chroma);
    // Samples outside the image stay neutral; a centre outside gives 97.
    const int32_t edge[2] = {0, 0}, outside[2] = {40, 0};
    ASSERT_EQ(samplePointRegion(alloc.get(), &photo.image, edge, size, 0, 1, &luma, &chroma), kKitOk);
    EXPECT_EQ(luma[0], 128);
    EXPECT_EQ(chroma[0], 128);
    kitFree(alloc.get(), luma);
    kitFree(alloc.get(), chroma);
    EXPECT_EQ(samplePointRegion(alloc.get(), &photo.image, outside, size, 0, 1, &luma, &chroma), kKitNothingDone);
    ImageDescriptor rgb = photo.image;
    rgb.format = kFmtRgb24;
    EXPECT_EQ(samplePointRegion(alloc.get(), &rgb, centre, size, 0, 1, &luma, &chroma), kKitUnsupported);
    alloc.failAt(2);
    EXPECT_EQ(samplePointRegion(alloc.get(), &photo.image, centre, size, 0, 1, &luma, &chroma), kKitNoMemory);
    alloc.failAt(0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// ---------------------------------------------------------------------------------------------
// Inner lip points
// ---------------------------------------------------------------------------------------------
namespace {

std::vector<KitPoint> mouthLandmarks(KitPoint left, KitPoint right) {
    std::vector<KitPoint> p(68, KitPoint{0, 0});
    for (int32_t i = 0; i < 62; ++i) p[i] = {100 + i, 100};
    p[32] = left;
    p[38] = right;
    // Outer contour: upper 33..37 and lower 39..43 between the corners.
    for (int32_t k = 1; k <= 5; ++k) {
        const int32_t x = left.x + (right.x - left.x) * k / 6, y = left.y + (right.y - left.y) * k / 6;
        p[32 + k] = {x, y - 12};
        p[44 - k] = {x, y + 12};
    }
    return p;
}

}  // namespace

TEST(InnerLips, ClosedMouthPointsLieOnTheCornerSpline) {
    struct Case {
        KitPoint left, right;
    } cases[] = {{{150, 260}, {250, 260}}, {{150, 250}, {250, 270}}};
    for (const Case& c : cases) {
        Kit kit;
        std::vector<KitPoint> pts = mouthLandmarks(c.left, c.right);
        FaceStageRecord st{};
        st.entry.faceId = 9;
        st.entry.faceRect = {100, 100, 200, 200};
        st.entry.landmarks = pts.data();
        st.entry.landmarkCount = 62;
        st.shapeOk = 1;
        st.stageFlag = 1;
        // No record with a mouth: nothing is detected, the spline runs through the corners alone.
        EXPECT_EQ(analyseFaceRegions(kit.core, &st, 1, 1024, 1024), kKitOk);
        const int32_t pairs[3][2] = {{33, 42}, {35, 41}, {37, 40}};
        for (int32_t k = 0; k < 3; ++k) {
            const KitPoint up = pts[62 + k], low = pts[65 + k];
            EXPECT_EQ(up.x, (pts[pairs[k][0]].x + pts[pairs[k][1]].x) / 2) << k;
            EXPECT_EQ(up.x, low.x) << k;
            EXPECT_EQ(up.y, low.y) << k;
            const int32_t lo = std::min(c.left.y, c.right.y), hi = std::max(c.left.y, c.right.y);
            EXPECT_GE(up.y, lo - 2) << k;
            EXPECT_LE(up.y, hi + 2) << k;
        }
        // Level corners give a level line.
        if (c.left.y == c.right.y) {
            for (int32_t k = 62; k < 68; ++k) EXPECT_EQ(pts[k].y, c.left.y) << k;
        }
        // Points already set are left alone on a second run.
        const std::vector<KitPoint> once = pts;
        EXPECT_EQ(analyseFaceRegions(kit.core, &st, 1, 1024, 1024), kKitOk);
        EXPECT_EQ(std::memcmp(once.data(), pts.data(), pts.size() * sizeof(KitPoint)), 0);
        // A record that failed the shape check is skipped.
        st.shapeOk = 0;
        EXPECT_EQ(analyseFaceRegions(kit.core, &st, 1, 1024, 1024), kKitNothingDone);
    }
}

TEST(InnerLips, TurnedMouthUsesYAsTheSplineAxis) {
    Kit kit;
    std::vector<KitPoint> pts = mouthLandmarks({200, 150}, {200, 250});
    for (int32_t k = 1; k <= 5; ++k) {  // lips left and right of a vertical mouth
        pts[32 + k] = {188, 150 + 100 * k / 6};
        pts[44 - k] = {212, 150 + 100 * k / 6};
    }
    FaceStageRecord st{};
    st.entry.faceId = 9;
    st.entry.faceRect = {100, 100, 200, 200};
    st.entry.landmarks = pts.data();
    st.shapeOk = 1;
    EXPECT_EQ(analyseFaceRegions(kit.core, &st, 1, 1024, 1024), kKitOk);
    for (int32_t k = 62; k < 68; ++k) EXPECT_EQ(pts[k].x, 200) << k;
    EXPECT_EQ(pts[62].y, (pts[33].y + pts[42].y) / 2);
}

TEST(InnerLips, PairTakesTheCurveMeansBetweenTheOuterPoints) {
    std::vector<KitPoint> pts = mouthLandmarks({150, 260}, {250, 260});
    KitPoint* L = pts.data();
    std::vector<KitPoint> upper, lower;
    for (int32_t x = 140; x <= 260; ++x) {
        upper.push_back({x, 257});
        lower.push_back({x, 264});
    }
    KitPoint u{0, 0}, l{0, 0};
    innerLipPair(&L, 35, 41, int32_t(upper.size()), upper.data(), lower.data(), &u, &l);
    EXPECT_EQ(u.x, 200);
    EXPECT_EQ(u.y, 257);
    EXPECT_EQ(l.y, 264);
    // A curve outside the outer pair is not taken.
    for (auto& p : lower) p.y = 300;
    KitPoint l2{0, 0};
    innerLipPair(&L, 35, 41, int32_t(upper.size()), upper.data(), lower.data(), nullptr, &l2);
    EXPECT_EQ(l2.x, 0);
}

TEST(InnerLips, KnotsAreMadeDistinctAndSorted) {
    const KitPoint pts[5] = {{30, 1}, {10, 2}, {10, 3}, {11, 4}, {5, 5}};
    int64_t a[6], b[6];
    EXPECT_EQ(knotsByX(pts, a, b, 5), 5u);
    const int64_t wantA[5] = {5, 10, 11, 12, 30}, wantB[5] = {5, 2, 3, 4, 1};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a[i + 1], wantA[i]) << i;
        EXPECT_EQ(b[i + 1], wantB[i]) << i;
    }
    const KitPoint t[2] = {{1, 7}, {2, 7}};
    EXPECT_EQ(knotsByY(t, a, b, 2), 2u);
    EXPECT_EQ(a[1], 7);
    EXPECT_EQ(a[2], 8);
}

// The whole chain on the drawn open mouth: mouth analysis, then the inner points found in the
// image between the lips.
TEST(InnerLips, OpenMouthPointsAreFoundBetweenTheLips) {
    MouthPicture m;
    m.canvas.rect(170, 268, 60, 6, 200, 128, 128);  // bright teeth in the gap
    const KitPhoto photo = m.canvas.image(kFmtPlanar420);
    Kit kit;
    std::vector<KitPoint> pts = mouthLandmarks({160, 270}, {238, 270});
    for (int32_t k = 1; k <= 5; ++k) {
        pts[32 + k].y = 255;
        pts[44 - k].y = 288;
    }
    ASSERT_EQ(kit.core->ops->analyse(kit.core, &photo.image, &m.stage.entry, 1, nullptr), kKitOk);
    FaceParamRecord* rec = findFaceParamRecord(kit.core, 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->mouthBlock.mouthDone, 1);
    EXPECT_NE(rec->featureMask & 0x4, 0);
    // The region analysis on the image the analysis was set up with.
    FaceStageRecord st = m.stage;
    st.entry.landmarks = pts.data();
    st.entry.landmarkCount = 62;
    st.shapeOk = 1;
    EXPECT_EQ(analyseFaceRegions(kit.core, &st, 1, 1024, 1024), kKitOk);
    for (int32_t k = 62; k < 68; ++k) {
        EXPECT_GE(pts[k].y, 262) << k;
        EXPECT_LE(pts[k].y, 278) << k;
    }
    for (int32_t k = 62; k < 65; ++k) EXPECT_LE(pts[k].y, pts[k + 3].y) << k;
}

// ---------------------------------------------------------------------------------------------
// Face contour
// ---------------------------------------------------------------------------------------------
TEST(FaceContour, MaskSizeAndSkinTest) {
    const uint32_t sizes[][5] = {{1000, 600, kFmtPlanar420, 320, 192},  {600, 1000, kFmtPlanar420, 192, 320},
                                 {1001, 601, kFmtPlanar444, 320, 192},  {321, 201, kFmtPlanar420, 320, 200},
                                 {321, 201, kFmtPlanar422, 320, 200},   {321, 201, kFmtPlanar444, 320, 200},
                                 {200, 100, kFmtPlanar420, 200, 100}};
    for (const auto& s : sizes) {
        uint32_t w, h;
        contourMaskSize(s[0], s[1], s[2], &w, &h);
        EXPECT_EQ(w, s[3]) << s[0] << "x" << s[1];
        EXPECT_EQ(h, s[4]) << s[0] << "x" << s[1];
    }
    const int32_t skin[][4] = {{50, kSkinCb, kSkinCr, 0}, {51, kSkinCb, kSkinCr, 1}, {219, kSkinCb, kSkinCr, 1},
                               {220, kSkinCb, kSkinCr, 0}, {120, 128, 128, 0},        {120, 150, 110, 0}};
    for (const auto& s : skin) EXPECT_EQ(isSkinSample(s[0], s[1], s[2]), s[3]) << s[0] << " " << s[1] << " " << s[2];
}

namespace {

// One upright face: a skin ellipse with half-width halfW, eyes 80 apart, and a face box wide
// enough (5.5 eye distances) for the skin columns to reach the 11/5 limit inside it.
struct ContourPicture {
    YccCanvas canvas{640, 480, 128, 128, 128};
    RetouchFaceEntry entry{};
    ContourPicture(int32_t halfW) {
        canvas.ellipse(320, 250, halfW, 170, 150, kSkinCb, kSkinCr);
        entry.size = kRetouchFaceEntrySize;
        entry.faceId = 4;
        entry.faceRect = {100, 140, 440, 200};
        entry.eyeBox0 = square({280, 200}, 20);
        entry.eyeBox1 = square({360, 200}, 20);
    }
};

}  // namespace

// The skin's extent at the mouth's depth, as the outline's reach at the eyes' depth (10/9 of
// it): a face wider than 9/10 eye distances there is held to that, one narrower than 3/10 (the
// far side of a turned head) to that, one between keeps its own.
TEST(FaceContour, OffsetsAreLimitedByTheEyeDistance) {
    struct Case {
        int32_t halfW;
        int32_t hundredthsOfEyeDistance;  // expected |offset| / eye distance x 100
    } cases[] = {{300, 100}, {100, 100}, {50, 67}, {16, 33}};
    for (const Case& c : cases) {
        ContourPicture p(c.halfW);
        const KitPhoto photo = p.canvas.image(kFmtPlanar420);
        Kit kit;
        ASSERT_EQ(kit.core->ops->analyse(kit.core, &photo.image, &p.entry, 1, nullptr), kKitOk);
        FaceParamRecord* rec = findFaceParamRecord(kit.core, 4);
        ASSERT_NE(rec, nullptr);
        const AnchoredQuad& q = rec->contourQuad;
        EXPECT_EQ(q.valid, 1);
        EXPECT_EQ(q.extra, 1);
        EXPECT_NE(rec->featureMask & 0x40, 0);
        const int32_t want = 80 * c.hundredthsOfEyeDistance / 100;
        EXPECT_NEAR(-q.sizeX, want, 6) << "half width " << c.halfW;
        EXPECT_NEAR(q.sizeY, want, 6) << "half width " << c.halfW;
        EXPECT_EQ(q.refWidth, 440);
        EXPECT_EQ(q.anchorX, 320);
        EXPECT_EQ(q.anchorY, 240);
        // The upright quad: the face box grown by a = (4D - W) / 2 = -60 and b = (5D - H) / 3 = 66.
        EXPECT_EQ(q.corners[0].x, 100 + 60);
        EXPECT_EQ(q.corners[0].y, 140 - 66);
        EXPECT_EQ(q.corners[2].x, 540 - 60 - 1);
        EXPECT_EQ(q.corners[2].y, 340 + 66 - 1);
        int32_t box[4];
        rotatedFaceBox(kit.core, &p.entry, box);
        EXPECT_EQ(box[0], 160);
        EXPECT_EQ(box[1], 74);
        EXPECT_EQ(box[2], 320);
        EXPECT_EQ(box[3], 332);
    }
}

// Two faces whose quads' boxes touch without a corner inside the other: the smaller one
// loses its quad and the face-slimming bit; with equal areas both keep them. The records are
// found by face id even when the table holds them in another order.
TEST(FaceContour, CollidingSmallerFaceLosesItsQuad) {
    struct Case {
        int32_t secondEyeDistance;
        bool secondKeeps;
    } cases[] = {{30, false}, {40, true}};
    for (const Case& c : cases) {
        YccCanvas canvas(400, 300, 128, 128, 128);
        const KitPhoto photo = canvas.image(kFmtPlanar420);
        const int32_t D2 = c.secondEyeDistance;
        RetouchFaceEntry big{}, small{};
        big.size = small.size = kRetouchFaceEntrySize;
        big.faceId = 21;
        big.faceRect = {60, 100, 80, 100};
        big.eyeBox0 = square({80, 140}, 16);
        big.eyeBox1 = square({120, 140}, 16);
        small.faceId = 22;
        small.faceRect = {190, 110, 2 * D2, (5 * D2) / 2};
        small.eyeBox0 = square({190 + D2 / 2, 140}, 12);
        small.eyeBox1 = square({190 + D2 / 2 + D2, 140}, 12);
        Kit kit;
        // A first analysis of the second face alone puts its record first in the table.
        kit.core->ops->analyse(kit.core, &photo.image, &small, 1, nullptr);
        const RetouchFaceEntry both[2] = {big, small};
        kit.core->ops->analyse(kit.core, &photo.image, both, 2, nullptr);
        ASSERT_EQ(kit.core->faceParams[0].faceId, 22);
        FaceParamRecord* rb = findFaceParamRecord(kit.core, 21);
        FaceParamRecord* rs = findFaceParamRecord(kit.core, 22);
        EXPECT_EQ(rb->contourQuad.valid, 1);
        EXPECT_NE(rb->featureMask & 0x40, 0);
        EXPECT_EQ(rs->contourQuad.valid, c.secondKeeps ? 1 : 0) << D2;
        EXPECT_EQ((rs->featureMask & 0x40) != 0, c.secondKeeps) << D2;
    }
}

TEST(FaceContour, StatusesWithoutFacesSkinOrLayout) {
    ContourPicture p(200);
    const KitPhoto photo = p.canvas.image(kFmtPlanar420);
    Kit kit;
    KitPhoto copy = photo;
    copy.image.planes[0].data = copy.planes[0].data();
    copy.image.planes[1].data = copy.planes[1].data();
    copy.image.planes[2].data = copy.planes[2].data();
    ASSERT_EQ(setupApplyFormat(kit.core, 0, nullptr, &copy.image, nullptr, nullptr), kKitOk);
    EXPECT_EQ(analyseFaceContour(kit.core, &copy.image, &p.entry, 0, kit.core->faceParams), kKitNothingDone);
    ImageDescriptor grey = copy.image;
    grey.format = kFmtGrey;
    EXPECT_EQ(analyseFaceContour(kit.core, &grey, &p.entry, 1, kit.core->faceParams), kKitUnsupported);
}

// A valley whose span collapsed keeps a mean ratio of 0; it must not win over a usable one.
TEST(MouthAnalysis, CollapsedValleysTakeNoPartInTheChoice) {
    struct Case {
        const char* what;
        std::vector<int32_t> records;  // valley, upper, lower, mean ratio, first, last
        int32_t want;
    } cases[] = {
        {"collapsed first, usable second", {30, 20, 40, 0, 50, 50, 60, 50, 70, 300, 10, 90}, 1},
        {"first >= last", {30, 20, 40, 0, 51, 50, 60, 50, 70, 300, 10, 90}, 1},
        {"smallest mean wins", {30, 20, 40, 400, 5, 90, 60, 50, 70, 300, 10, 90}, 1},
        {"ties keep the first", {30, 20, 40, 300, 5, 90, 60, 50, 70, 300, 10, 90}, 0},
        {"none usable", {30, 20, 40, 0, 50, 50, 60, 50, 70, 0, 90, 10}, -1},
        {"no valleys", {}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseMouthValley(c.records.data(), int32_t(c.records.size() / 6)), c.want) << c.what;
}

// Coincident eye centres: eye distance 0, a quad collapsed toward the face centre, no division
// by the distance. A valid quad is not measured again on the next analysis.
TEST(FaceContour, CoincidentEyesAndQuadsKeptAcrossAnalyses) {
    ContourPicture p(200);
    p.entry.eyeBox1 = p.entry.eyeBox0;
    const KitPhoto photo = p.canvas.image(kFmtPlanar420);
    Kit kit;
    kit.core->ops->analyse(kit.core, &photo.image, &p.entry, 1, nullptr);
    FaceParamRecord* rec = findFaceParamRecord(kit.core, 4);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->contourQuad.valid, 1);
    EXPECT_EQ(rec->contourQuad.sizeX, 0);
    EXPECT_EQ(rec->contourQuad.sizeY, 0);
    // a = -W / 2 closes the quad's width; b = -H / 3 leaves a third of the face box's height.
    for (const KitPoint& c : rec->contourQuad.corners) {
        EXPECT_NEAR(c.x, 320, 1);
        EXPECT_NEAR(c.y, 240, 200 / 6 + 1);
    }
    rec->contourQuad.sizeX = -777;
    kit.core->ops->analyse(kit.core, &photo.image, &p.entry, 1, nullptr);
    EXPECT_EQ(findFaceParamRecord(kit.core, 4)->contourQuad.sizeX, -777);
    EXPECT_EQ(findFaceParamRecord(kit.core, 4)->contourQuad.valid, 1);
}
