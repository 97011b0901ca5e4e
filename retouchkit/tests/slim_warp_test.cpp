// Face slimming: the warper's shape list and tables, the grid's node moves, the row splits of
// the renderer and the stage on a stripe image in every layout, on one and four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "retouchkit/apply_format.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/slim_warper.h"
#include "skin_test_support.h"
#include "vmsys/threads.h"

using namespace vmrk;
using skintest::OwnedImage;
using skintest::Yuv;

namespace {

// Under the thread sanitizer, where every access costs many times what it costs elsewhere, a
// warp on the calling thread alone (mode 1) gives it nothing to watch and is left out where it
// is not the reference, and a run of the workers is repeated less: the sanitizer reports two
// workers' unordered accesses in any run, whichever order they took.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(SlimTables, SplineWeightsAndProfile) {
    int32_t a[256], b[256], c[256];
    fillSplineWeights(a, b, c);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(a[128], 16);
    EXPECT_EQ(b[128], 16);
    EXPECT_EQ(c[128], 128);

    vmrk_test::CountingAllocator alloc;
    // Width 160: the cap is the amplitude (below a third of the width in 1/1024 px).
    int32_t* p = buildSlimProfile(alloc.get(), 160, 8000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    int peakAt = 0;
    for (int d = 1; d < 160; ++d) {
        EXPECT_LE(p[d], 8000) << d;
        if (p[d] > p[peakAt]) peakAt = d;
    }
    EXPECT_NEAR(peakAt, 100, 2);         // the peak near 10/16 of the width
    EXPECT_NEAR(p[peakAt], 8000, 40);
    EXPECT_NEAR(p[150], 2000, 8000 / 16);  // about a quarter at 15/16
    kitFree(alloc.get(), p);
    // A large amplitude is capped at a third of the width.
    p = buildSlimProfile(alloc.get(), 30, 1 << 20);
    ASSERT_NE(p, nullptr);
    int32_t peak = 0;
    for (int d = 0; d < 30; ++d) peak = p[d] > peak ? p[d] : peak;
    EXPECT_LE(peak, 30 * 1024 / 3);
    kitFree(alloc.get(), p);
    EXPECT_EQ(buildSlimProfile(alloc.get(), 0, 100), nullptr);
    alloc.failAt(1);
    EXPECT_EQ(buildSlimProfile(alloc.get(), 10, 100), nullptr);
    alloc.failAt(0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(SlimTables, SideBalance) {
    struct Case {
        int32_t left, right, balL, balR;
    } cases[] = {{200, 100, 1024, 512}, {100, 200, 512, 1024}, {150, 150, 1024, 1024}, {1, 3, 341, 1024}};
    for (const Case& c : cases) {
        int32_t l, r;
        slimBalance(c.left, c.right, &l, &r);
        EXPECT_EQ(l, c.balL) << c.left << "/" << c.right;
        EXPECT_EQ(r, c.balR) << c.left << "/" << c.right;
    }
}

TEST(SlimSplits, WorkerBoundariesAndPoolChunks) {
    int32_t b[3];
    slimTaskSplit(kFmtPlanar420, 0, 10, b);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 4);
    EXPECT_EQ(b[2], 6);
    slimTaskSplit(kFmtPlanar422, 0, 10, b);  // other layouts keep odd boundaries
    EXPECT_EQ(b[1], 5);
    EXPECT_EQ(b[2], 7);
    int32_t pairs[16];
    ASSERT_EQ(slimPoolChunks(100, 160, pairs, 8), 3);
    const int32_t expected[6] = {100, 174, 174, 250, 250, 260};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pairs[i], expected[i]) << i;
    }
    ASSERT_EQ(slimPoolChunks(0, 150, pairs, 8), 2);  // no empty last chunk
    EXPECT_EQ(pairs[3], 150);
    ASSERT_EQ(slimPoolChunks(0, 8, pairs, 8), 1);
    EXPECT_EQ(pairs[1], 8);
}

TEST(SlimShapes, ListOperations) {
    vmrk_test::CountingAllocator alloc;
    SlimWarper w{};
    w.allocator = alloc.get();
    w.nextShapeId = 1;
    w.gridImageWidth = 1001;
    w.gridImageHeight = 501;
    w.gridColumns = 13;
    w.gridRows = 8;
    int32_t id = 0;
    for (int i = 0; i < 3; ++i) {
        const WarpShapeSpec s{3, 10 * i, 20, 4, 0, 0, 8, -45};
        ASSERT_EQ(slim::addShape(&w, &s, &id), 0);
        EXPECT_EQ(id, i + 1);
    }
    EXPECT_EQ(w.shapes->strengthPerRadius, 8 * 256 / 4);
    EXPECT_EQ(w.shapes->radiusSquared, 16);
    WarpShapeSpec out{};
    ASSERT_EQ(slim::removeShape(&w, -1, &out), 0);  // the first
    EXPECT_EQ(out.centreX, 0);
    ASSERT_NE(w.shapes, nullptr);
    EXPECT_EQ(w.shapes->shapeId, 2);
    EXPECT_EQ(w.shapes->previous, nullptr);
    const WarpShapeSpec moved{1, 5, 5, 10, 10, 0, 0, 0};
    ASSERT_EQ(slim::updateShape(&w, 77, &moved), 0);  // unknown id: the last shape
    EXPECT_EQ(w.shapes->next->shapeId, 3);
    EXPECT_EQ(w.shapes->next->spec.shapeType, 1);
    slim::updateShapeZones(&w);
    const int32_t stepX = 1000 * 256 / 10;
    EXPECT_EQ(w.shapes->next->rightExtent, stepX + 10 * 256);
    EXPECT_EQ(w.shapes->next->leftExtent, 10 * 256);
    EXPECT_EQ(w.shapes->next->topExtent, 10 * 256);
    EXPECT_EQ(w.shapes->rightExtent, 4 * 256);  // round shapes keep their zones
    const WarpShapeSpec zero{3, 0, 0, 0, 0, 0, 5, 0};
    ASSERT_EQ(slim::addShape(&w, &zero, &id), 0);
    EXPECT_EQ(id, 4);  // ids are not reused
    ASSERT_EQ(slim::removeShape(&w, -2, &out), 0);
    EXPECT_EQ(out.radius, 0);
    alloc.failAt(1);
    EXPECT_EQ(slim::addShape(&w, &zero, &id), -3);
    alloc.failAt(0);
    EXPECT_EQ(slim::addShape(nullptr, &zero, &id), -4);
    EXPECT_EQ(slim::addShape(&w, nullptr, &id), -4);
    slim::clearShapes(&w);
    EXPECT_EQ(slim::removeShape(&w, -1, nullptr), 97);
    EXPECT_EQ(slim::updateShape(&w, -1, &zero), 97);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// A core set up for an image with one face record and its contour quad.
struct SlimRig {
    vmrk_test::CountingAllocator alloc;
    RetouchCore core{};
    std::vector<FaceWorkRecord> records;
    std::vector<FaceParamRecord> params;
    explicit SlimRig(OwnedImage& img, int level = 255) {
        core.allocator = alloc.get();
        EXPECT_EQ(setupApplyFormat(&core, 1, nullptr, &img.d, nullptr, nullptr), 0);
        core.featureLevels[kFaceSlimming] = level;
    }
    // Face box and eye squares in analysis units; the quad is the face box.
    void addFace(int32_t id, KitRect face, KitRect eye0, KitRect eye1, int32_t roll = 0) {
        FaceWorkRecord r{};
        r.entry.size = 104;
        r.entry.faceId = id;
        r.entry.faceRect = face;
        r.entry.rollAngle = roll;
        r.entry.eyeBox0 = eye0;
        r.entry.eyeBox1 = eye1;
        r.stageFlag = 1;
        records.push_back(r);
        FaceParamRecord p{};
        p.faceId = id;
        AnchoredQuad& q = p.contourQuad;
        q.refWidth = face.width;
        q.refHeight = face.height;
        q.anchorX = face.x + face.width / 2;
        q.anchorY = face.y + face.height / 2;
        q.sizeX = -face.width / 2;
        q.sizeY = face.width / 2;
        q.corners[0] = {face.x, face.y};
        q.corners[1] = {face.x + face.width, face.y};
        q.corners[2] = {face.x + face.width, face.y + face.height};
        q.corners[3] = {face.x, face.y + face.height};
        q.valid = 1;
        params.push_back(p);
        core.stageRecords = records.data();
        core.stageRecordCount = int32_t(records.size());
        core.faceParams = params.data();
        core.faceParamCount = int32_t(params.size());
    }
    ~SlimRig() {
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }
};

TEST(SlimStage, GridNodeCount) {
    struct Case {
        int32_t faceW, faceH, nodes;
    } cases[] = {{40, 40, kMaxSlimGridNodes}, {700, 700, 43}, {0, 300, 50}, {300, 300, 102}};
    OwnedImage img(kFmtPlanar420, 64, 48);
    for (const Case& c : cases) {
        SlimRig rig(img);
        rig.core.format.analysisWidth = 1024;
        rig.core.format.analysisHeight = 768;
        rig.addFace(1, {10, 10, c.faceW, c.faceH}, {}, {});
        EXPECT_EQ(slimGridNodes(&rig.core), c.nodes) << c.faceW;
    }
    struct Size {
        int32_t w, h, l, columns, rows;
    } sizes[] = {{1000, 1000, 50, 50, 50}, {1000, 500, 50, 50, 25}, {500, 1000, 50, 25, 50}, {1000, 40, 50, 50, 4},
                 {30, 1000, 20, 4, 20}};
    for (const Size& s : sizes) {
        int32_t C, R;
        slimGridSize(s.w, s.h, s.l, &C, &R);
        EXPECT_EQ(C, s.columns) << s.w << "x" << s.h;
        EXPECT_EQ(R, s.rows) << s.w << "x" << s.h;
    }
}

// 640 x 480 vertical stripes of random grey, 3 px wide (no period a shift could match),
// chroma varying along x and y.
Yuv stripes(int x, int y) {
    uint32_t h = uint32_t(x / 3) * 2654435761u;
    h ^= h >> 15;
    return Yuv{40 + int(h % 180), 64 + (x / 4) % 128, 64 + (y / 4) % 128};
}

const KitRect kFace{220, 110, 200, 260};
const KitRect kEye0{250, 180, 40, 20};  // centres (270, 190) and (370, 190)
const KitRect kEye1{350, 180, 40, 20};

struct Run {
    OwnedImage img;
    int32_t status = 0;
};

int32_t slimOnce(OwnedImage& img, int32_t mode, int level = 255, bool secondFace = false) {
    SlimRig rig(img, level);
    rig.addFace(1, kFace, kEye0, kEye1);
    if (secondFace) rig.addFace(2, {20, 20, 120, 150}, {40, 60, 30, 16}, {90, 60, 30, 16});
    return createSlimWarperWithMode(&rig.core, mode);
}

// The horizontal shift (pixels, positive to the right) that best maps before onto after over
// columns [x0, x1) of row y.
int bestShift(OwnedImage& before, OwnedImage& after, int y, int x0, int x1) {
    int best = 0;
    long bestCost = -1;
    for (int s = -20; s <= 20; ++s) {
        long cost = 0;
        for (int x = x0; x < x1; ++x) cost += std::abs(int(after.luma(x, y)) - int(before.luma(x - s, y)));
        if (bestCost < 0 || cost < bestCost) bestCost = cost, best = s;
    }
    return best;
}

const uint32_t kSlimLayouts[] = {kFmtPlanar420, kFmtSemiPlanar420, kFmtPlanar422, kFmtPacked422YCbYCr,
                                 kFmtPacked422CbYCrY};

TEST(SlimStage, StripesBelowTheEyesMoveInwardAndNothingElseChanges) {
    for (uint32_t fmt : kSlimLayouts) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        OwnedImage before(fmt, 640, 480), img(fmt, 640, 480);
        before.paint(stripes);
        img.paint(stripes);
        ASSERT_EQ(slimOnce(img, 0), 0);
        EXPECT_GT(bestShift(before, img, 300, 240, 290), 3);   // left cheek drawn in
        EXPECT_LT(bestShift(before, img, 300, 350, 400), -3);  // right cheek drawn in
        EXPECT_LE(std::abs(bestShift(before, img, 300, 314, 326)), 1);  // the midline stays
        int changedOutside = 0;
        long sumAbove = 0, countAbove = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const int diff = std::abs(int(img.luma(x, y)) - int(before.luma(x, y)));
                if (x < 200 || x >= 440 || y < 90 || y >= 390) changedOutside += diff != 0;
                else if (y < 165) sumAbove += diff, ++countAbove;  // a grid cell above the eyes
            }
        EXPECT_EQ(changedOutside, 0);
        // Above the eyes the grid is the identity, but the source position is stepped by a
        // truncated per-pixel increment within each cell, so it falls up to a few hundredths of
        // a pixel short and sharp edges soften slightly: small differences, no shift.
        EXPECT_LT(sumAbove, 3 * countAbove);
        EXPECT_EQ(bestShift(before, img, 130, 240, 290), 0);
        EXPECT_EQ(bestShift(before, img, 130, 350, 400), 0);
    }
}

TEST(SlimStage, LayoutsThreadsAndRunsAgree) {
    auto lumaOf = [](uint32_t fmt, int32_t mode) {
        OwnedImage img(fmt, 640, 480);
        img.paint(stripes);
        EXPECT_EQ(slimOnce(img, mode), 0);
        return img.lumaBytes();
    };
    const std::vector<uint8_t> i420 = lumaOf(kFmtPlanar420, 0);
    EXPECT_EQ(lumaOf(kFmtSemiPlanar420, 0), i420);
    EXPECT_EQ(lumaOf(kFmtPacked422CbYCrY, 0), lumaOf(kFmtPacked422YCbYCr, 0));
    for (uint32_t fmt : kSlimLayouts) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        OwnedImage one(fmt, 640, 480);
        one.paint(stripes);
        ASSERT_EQ(slimOnce(one, 1), 0);
        for (int run = 0; run < (kThreadSanitizer ? 2 : 20); ++run) {
            OwnedImage four(fmt, 640, 480);
            four.paint(stripes);
            ASSERT_EQ(slimOnce(four, 0), 0);
            ASSERT_EQ(four.planes[0], one.planes[0]) << run;
            ASSERT_EQ(four.planes[1], one.planes[1]) << run;
            ASSERT_EQ(four.planes[2], one.planes[2]) << run;
        }
    }
}

// A grain in both directions, so a pixel taken from the wrong row or column shows.
Yuv grain(int x, int y) {
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u * 2246822519u;
    h ^= h >> 13;
    h *= 3266489917u;
    h ^= h >> 16;
    return Yuv{30 + int(h % 200), 40 + int((h >> 8) % 170), 40 + int((h >> 16) % 170)};
}

// A face of a warp case: its box and eye squares; added to a rig with ids from 1.
struct SlimFace {
    KitRect face, eye0, eye1;
};
void addFaces(SlimRig& rig, const std::vector<SlimFace>& faces) {
    for (size_t f = 0; f < faces.size(); ++f)
        rig.addFace(int32_t(f + 1), faces[f].face, faces[f].eye0, faces[f].eye1);
}

uint64_t fnv1a(const OwnedImage& img) {
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<uint8_t>& p : img.planes)
        for (uint8_t b : p) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The whole image after the stage, byte for byte, on a grained picture where most of the grid
// is left in place: every plane of every layout, on the calling thread alone and with workers.
// The figures were taken from the renderer as it stood when they were written (the moves fading
// out before the jaw's neighbours, nodes that do not move kept at their own place, luma sampled
// keeping its grain as grain_resample.h does, held to the sixteen pixels' range where the grain is
// kept whole, its smooth part the 9 x 9 binomial blur, its edges told in the 7 x 7 blur's
// measure); the warp is meant to stay exactly as it is, so any change here is a change of
// output.
TEST(SlimStage, WholeImagePinnedOnAGrainedPicture) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<SlimFace> faces;
        uint64_t hash[5];  // in the order of kSlimLayouts
    };
    const Case cases[] = {
        {"upright",
         640,
         480,
         {{kFace, kEye0, kEye1}},
         {0xddba1a4baa2513e8ull, 0x0276c6ecd55eea24ull, 0xb70ab019befda857ull, 0xbaf091c8a97952a1ull,
          0xf7331e67b58a42f1ull}},
        // Tilted eyes give the box extra rows above and below for the moves.
        {"tilted",
         640,
         480,
         {{kFace, {250, 170, 40, 20}, {350, 200, 40, 20}}},
         {0x9a3dc074fd3a5eeaull, 0x713c8f1fc0c93f7aull, 0x1ff4a02f0434d362ull, 0xb09a8543baa6bcc2ull,
          0xdc6965ff8350c71cull}},
        // The box runs into the last row of an odd-height picture (the face itself ends two rows
        // above it: a face box reaching the last row fails the region check and is left alone).
        {"at the bottom",
         640,
         477,
         {{{220, 290, 200, 185}, {250, 340, 40, 20}, {350, 352, 40, 20}}},
         {0x8b247070e2716e13ull, 0x03c502798d2bce07ull, 0xd2d23649fb079b59ull, 0x999f50e630bbf796ull,
          0x696f769def7dcc04ull}},
        {"two faces",
         640,
         480,
         {{kFace, kEye0, kEye1}, {{20, 20, 120, 150}, {40, 60, 30, 16}, {90, 60, 30, 16}}},
         {0x201527e8a65b9eddull, 0xb2403d4b56299c73ull, 0x60872fecc0db931bull, 0xb57f507b97554194ull,
          0xb91c681433a7e9caull}},
    };
    // Both renderings of a row's luma: the vector one where the processor has it, and the plain one.
    for (bool vector : {true, false}) {
        for (const Case& c : cases) {
            allowSlimAvx2(vector);
            for (int l = 0; l < 5; ++l) {
                SCOPED_TRACE(testing::Message()
                             << c.name << " " << std::hex << kSlimLayouts[l] << (vector ? "" : " plain"));
                for (int32_t mode : {1, 0}) {
                    if (kThreadSanitizer && mode == 1) continue;
                    OwnedImage img(kSlimLayouts[l], c.w, c.h);
                    img.paint(grain);
                    const uint64_t before = fnv1a(img);
                    SlimRig rig(img);
                    addFaces(rig, c.faces);
                    ASSERT_EQ(createSlimWarperWithMode(&rig.core, mode), 0);
                    EXPECT_NE(fnv1a(img), before);
                    EXPECT_EQ(fnv1a(img), c.hash[l])
                        << "mode " << mode << " 0x" << std::hex << fnv1a(img) << "ull";
                }
            }
        }
    }
    allowSlimAvx2(true);
}

// Bands much smaller than the boxes: each face's window of original rows slides down its box,
// and every face warps exactly as with its whole box copied at once (a budget so large that a
// box is one band): a face taller than many bands and tilted (rows above and below for its
// moves), boxes on the first and on the last row of an odd-height picture, and two faces whose
// boxes overlap. With 10-row bands the four tasks of a band start on odd rows (2, 5, 7) in the
// layouts that allow it; workers and the calling thread alone give the same bytes. No block of
// the warp outgrows the budget (and a window's rows above and below its band).
TEST(SlimStage, SlidingBandsWarpAsTheWholeBoxCopied) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<SlimFace> faces;
    };
    const Case cases[] = {
        {"tall and tilted", 640, 480, {{{220, 40, 200, 420}, {250, 150, 40, 20}, {350, 175, 40, 20}}}},
        {"on the first row", 640, 480, {{{220, 0, 200, 260}, {250, 60, 40, 20}, {350, 72, 40, 20}}}},
        {"on the last row", 640, 477, {{{220, 290, 200, 187}, {250, 340, 40, 20}, {350, 352, 40, 20}}}},
        {"overlapping",
         640,
         480,
         {{kFace, kEye0, kEye1}, {{330, 160, 200, 260}, {360, 230, 40, 20}, {460, 230, 40, 20}}}},
    };
    auto warp = [](const Case& c, uint32_t fmt, uint32_t budget, int32_t mode, uint32_t* largest) {
        OwnedImage img(fmt, c.w, c.h);
        img.paint(grain);
        SlimRig rig(img);
        addFaces(rig, c.faces);
        setSlimBandBudget(budget);
        rig.alloc.clearSizes();
        EXPECT_EQ(createSlimWarperWithMode(&rig.core, mode), 0);
        setSlimBandBudget(0);
        if (largest) {
            const std::vector<uint32_t> sizes = rig.alloc.sizes();
            *largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
        }
        return std::vector<std::vector<uint8_t>>(std::begin(img.planes), std::end(img.planes));
    };
    for (const Case& c : cases)
        for (uint32_t fmt : kSlimLayouts) {
            SCOPED_TRACE(testing::Message() << c.name << " " << std::hex << fmt);
            const auto whole = warp(c, fmt, 1u << 30, 1, nullptr);
            // Every layout and case, as each has its own band split and chroma rows (about 80 warps).
            for (uint32_t budget : {1u, 30000u})
                for (int32_t mode : {1, 0}) {
                    if (budget == 30000u && mode == 1) continue;  // the threads suffice at this size
                    if (kThreadSanitizer && mode == 1) continue;
                    uint32_t largest = 0;
                    EXPECT_TRUE(warp(c, fmt, budget, mode, &largest) == whole)
                        << "budget " << budget << " mode " << mode;
                    // The budget and the rows a window keeps above and below its band (the box's
                    // planes are several times that).
                    if (budget == 30000u) {
                        EXPECT_LE(largest, budget * 5 / 4);
                    }
                }
        }
}

TEST(SlimStage, ThreadStartFailureStillWarpsTheBand) {
    for (uint32_t fmt : {kFmtPlanar420, kFmtSemiPlanar420}) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        OwnedImage ref(fmt, 640, 480);
        ref.paint(stripes);
        ASSERT_EQ(slimOnce(ref, 1), 0);
        for (int nth : {1, 2, 4}) {
            OwnedImage img(fmt, 640, 480);
            img.paint(stripes);
            vmsys::failNthThreadStart(nth);
            EXPECT_EQ(slimOnce(img, 0), 0);
            vmsys::failNthThreadStart(0);
            EXPECT_EQ(img.planes[0], ref.planes[0]) << nth;
            EXPECT_EQ(img.planes[1], ref.planes[1]) << nth;
        }
        OwnedImage img(fmt, 640, 480);
        img.paint(stripes);
        vmsys::failAllThreadStarts(true);
        EXPECT_EQ(slimOnce(img, 0), 0);
        vmsys::failAllThreadStarts(false);
        EXPECT_EQ(img.planes[0], ref.planes[0]);
    }
}

TEST(SlimStage, SeparateFacesGiveTheSameResultAsEachAlone) {
    // A second face far from the first changes nothing round the first.
    OwnedImage both(kFmtPlanar420, 800, 480), one(kFmtPlanar420, 800, 480);
    both.paint(stripes);
    one.paint(stripes);
    {
        SlimRig rig(one);
        rig.addFace(1, kFace, kEye0, kEye1);
        ASSERT_EQ(createSlimWarper(&rig.core), 0);
    }
    {
        SlimRig rig(both);
        rig.addFace(1, kFace, kEye0, kEye1);
        rig.addFace(2, {560, 110, 200, 260}, {590, 180, 40, 20}, {690, 180, 40, 20});
        ASSERT_EQ(createSlimWarper(&rig.core), 0);
    }
    for (int y = 90; y < 390; ++y)
        for (int x = 200; x < 440; ++x) {
            ASSERT_EQ(both.luma(x, y), one.luma(x, y)) << x << "," << y;
        }
}

// A warper set up as the stage sets it up for the rig's faces (grid size, tables), its grid
// in the test's own vectors; the grid is prepared on first use.
struct TestWarper {
    std::vector<int32_t> gx, gy;
    SlimWarper w{};
    TestWarper(SlimRig& rig, int32_t W, int32_t H) {
        int32_t C, R;
        slimGridSize(W, H, slimGridNodes(&rig.core), &C, &R);
        gx.assign(size_t(C) * R, 0);
        gy = gx;
        w.allocator = rig.alloc.get();
        w.fineTableBits = 8;
        w.gridImageWidth = W;
        w.gridImageHeight = H;
        w.gridColumns = C;
        w.gridRows = R;
        w.gridX = gx.data();
        w.gridY = gy.data();
        w.interpolationMode = 1;
        w.nextShapeId = 1;
        fillSplineWeights(w.splineWeightA, w.splineWeightB, w.splineWeightC);
    }
};

// The luma of one warp of the original pixels: every row sampled through the prepared grid from
// a window holding the whole original image.
std::vector<uint8_t> warpedOnce(SlimRig& rig, OwnedImage& original) {
    const int32_t W = int32_t(original.d.width), H = int32_t(original.d.height);
    TestWarper tw(rig, W, H);
    EXPECT_EQ(slim::prepareGrid(&rig.core, &tw.w, W, H), 0);
    ImageWindow band{};
    band.image = original.d;
    band.fullWidth = W;
    band.fullHeight = H;
    std::vector<uint8_t> out(size_t(W) * H);
    for (int32_t y = 0; y < H; ++y) warpLumaRow(&tw.w, &band, y, 0, W, &out[size_t(y) * W]);
    return out;
}

// Two faces whose contour quads overlap: the lower right cheek of the first lies on the lower left
// cheek of the second, so the overlap is moved by both faces' node passes. The second face's boxes
// must sample the original pixels there; sampling the first face's result instead warps the overlap
// twice.
TEST(SlimStage, OverlappingFacesWarpTheOverlapOnce) {
    const KitRect faceB{330, 160, 200, 260};
    const KitRect eyeB0{360, 230, 40, 20}, eyeB1{460, 230, 40, 20};
    OwnedImage original(kFmtPlanar420, 640, 480);
    original.paint(stripes);
    std::vector<uint8_t> once;
    {
        SlimRig rig(original);
        rig.addFace(1, kFace, kEye0, kEye1);
        rig.addFace(2, faceB, eyeB0, eyeB1);
        once = warpedOnce(rig, original);
    }
    // The overlap of the two quads, kept clear of the boxes' edges (where a box's own window
    // clamps its samples).
    const int x0 = faceB.x + 4, x1 = kFace.x + kFace.width - 4, y0 = faceB.y + 4, y1 = kFace.y + kFace.height - 4;
    int moved = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) moved += std::abs(int(once[size_t(y) * 640 + x]) - int(original.luma(x, y))) > 20;
    ASSERT_GT(moved, (x1 - x0) * (y1 - y0) / 10);  // the overlap is really moved
    for (uint32_t fmt : kSlimLayouts)
        for (int32_t mode : {0, 1}) {
            if (kThreadSanitizer && mode == 1) continue;
            SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " mode " << mode);
            OwnedImage img(fmt, 640, 480);
            img.paint(stripes);
            {
                SlimRig rig(img);
                rig.addFace(1, kFace, kEye0, kEye1);
                rig.addFace(2, faceB, eyeB0, eyeB1);
                ASSERT_EQ(createSlimWarperWithMode(&rig.core, mode), 0);
            }
            int differing = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) differing += img.luma(x, y) != once[size_t(y) * 640 + x];
            EXPECT_EQ(differing, 0);
        }
}

// The rectangle a redraw reaches: every pixel of the given rectangle samples only pixels inside
// it (checked by rendering the rectangle from a window that is 0 inside and 255 outside it), it
// lies inside the image, and where the grid is the identity it stays within two grid steps.
// Band windows smaller than the rows rendered from them, so source positions fall left of, above,
// right of and below the band with fractions on the face's moved cheeks: the vector rendering of
// a row gives the bytes of the plain one (the clamps at every side of the band included), for
// luma rows (pair at the right edge) and 4:2:0 chroma rows (last column twice), and for bands too
// narrow for the vector rendering.
TEST(SlimRender, VectorRowsGiveThePlainBytesAroundAndBeyondTheBand) {
    OwnedImage img(kFmtPlanar420, 640, 480);
    img.paint(grain);
    SlimRig rig(img);
    rig.addFace(1, kFace, kEye0, kEye1);
    TestWarper tw(rig, 640, 480);
    ASSERT_EQ(slim::prepareGrid(&rig.core, &tw.w, 640, 480), 0);
    const KitRect bands[] = {{230, 250, 180, 80}, {0, 0, 300, 200},  {260, 300, 6, 40},
                             {300, 280, 5, 30},   {330, 260, 4, 20}, {200, 330, 240, 150}};
    for (const KitRect& bandRect : bands) {
        SCOPED_TRACE(testing::Message() << "band " << bandRect.x << "," << bandRect.y << " " << bandRect.width
                                        << "x" << bandRect.height);
        ImageWindow band{};
        band.image = img.d;
        band.image.width = uint32_t(bandRect.width);
        band.image.height = uint32_t(bandRect.height);
        band.image.planes[0].data = img.row(0, bandRect.y) + bandRect.x;
        band.image.planes[1].data = img.row(1, bandRect.y / 2) + bandRect.x / 2;
        band.image.planes[2].data = img.row(2, bandRect.y / 2) + bandRect.x / 2;
        band.originX = bandRect.x;
        band.originY = bandRect.y;
        band.fullWidth = 640;
        band.fullHeight = 480;
        const int32_t x0 = std::max(0, bandRect.x - 30) & ~1,
                      x1 = std::min(640, bandRect.x + bandRect.width + 30);
        const int32_t y0 = std::max(0, bandRect.y - 20) & ~1,
                      y1 = std::min(480, bandRect.y + bandRect.height + 20);
        std::vector<uint8_t> rows[2];
        OwnedImage out[2] = {OwnedImage(kFmtPlanar420, 640, 480), OwnedImage(kFmtPlanar420, 640, 480)};
        for (int k = 0; k < 2; ++k) {
            allowSlimAvx2(k == 0);
            std::vector<uint8_t> row(640);
            for (int32_t y = y0; y < y1; ++y) {
                warpLumaRow(&tw.w, &band, y, x0, x1, row.data());
                rows[k].insert(rows[k].end(), row.begin() + x0, row.begin() + x1);
            }
            WarpTask task{};
            task.firstRow = y0;
            task.endRow = y1;
            task.warper = &tw.w;
            task.band = &band;
            task.target = &out[k].d;
            task.firstColumn = x0;
            task.endColumn = x1;
            warpTaskI420(&task);
        }
        allowSlimAvx2(true);
        EXPECT_EQ(rows[0], rows[1]);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(out[0].planes[p], out[1].planes[p]) << "plane " << p;
        }
    }
}

TEST(SlimWarperAffectedRect, HoldsEverySourcePixelOfTheRectangle) {
    OwnedImage img(kFmtPlanar420, 640, 480);
    img.paint(stripes);
    SlimRig rig(img);
    rig.addFace(1, kFace, kEye0, kEye1);
    TestWarper tw(rig, 640, 480);
    const int32_t step = 639 / (tw.w.gridColumns - 3) + 1;
    struct Case {
        const char* what;
        KitRect in;
        bool identity;
    } cases[] = {
        {"far from the face", {20, 20, 40, 30}, true},
        {"left cheek", {230, 250, 60, 80}, false},
        {"right cheek", {350, 250, 60, 80}, false},
        {"jaw across the midline", {260, 330, 120, 40}, false},
        {"the whole face", {200, 90, 240, 300}, false},
        {"image corner", {0, 0, 10, 10}, true},
        {"bottom right corner", {600, 440, 40, 40}, true},
        {"the whole image", {0, 0, 640, 480}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KitRect out{};
        ASSERT_EQ(slim::affectedRect(&rig.core, &tw.w, 640, 480, &c.in, &out), 0);
        EXPECT_EQ(tw.w.gridReady, 1);  // prepared on first use
        EXPECT_GE(out.x, 0);
        EXPECT_GE(out.y, 0);
        EXPECT_LE(out.x + out.width, 640);
        EXPECT_LE(out.y + out.height, 480);
        EXPECT_LE(out.x, c.in.x);
        EXPECT_LE(out.y, c.in.y);
        EXPECT_GE(out.x + out.width, c.in.x + c.in.width);
        EXPECT_GE(out.y + out.height, c.in.y + c.in.height);
        if (c.identity) {
            // Two grid steps and the luma sampler's reach (six pixels past a position, and one
            // for the rounding) round a rectangle that does not move.
            EXPECT_GE(out.x, c.in.x - 2 * step - 7);
            EXPECT_GE(out.y, c.in.y - 2 * step - 7);
            EXPECT_LE(out.x + out.width, c.in.x + c.in.width + 2 * step + 8);
            EXPECT_LE(out.y + out.height, c.in.y + c.in.height + 2 * step + 8);
        }
        OwnedImage probe(kFmtPlanar420, 640, 480);
        probe.paint([&](int x, int y) {
            const bool inside = x >= out.x && x < out.x + out.width && y >= out.y && y < out.y + out.height;
            return Yuv{inside ? 0 : 255, 128, 128};
        });
        ImageWindow band{};
        band.image = probe.d;
        band.fullWidth = 640;
        band.fullHeight = 480;
        std::vector<uint8_t> row(640);
        int reachedOutside = 0;
        for (int y = c.in.y; y < c.in.y + c.in.height; ++y) {
            warpLumaRow(&tw.w, &band, y, c.in.x, c.in.x + c.in.width, row.data());
            for (int x = c.in.x; x < c.in.x + c.in.width; ++x) reachedOutside += row[x] != 0;
        }
        EXPECT_EQ(reachedOutside, 0);
    }
    KitRect out{};
    const KitRect in{10, 10, 10, 10};
    EXPECT_EQ(slim::affectedRect(&rig.core, nullptr, 640, 480, &in, &out), -4);
    EXPECT_EQ(slim::affectedRect(&rig.core, &tw.w, 640, 480, nullptr, &out), -4);
    EXPECT_EQ(slim::affectedRect(&rig.core, &tw.w, 640, 480, &in, nullptr), -4);
}

TEST(SlimStage, NothingToDoAndRefusals) {
    OwnedImage img(kFmtPlanar420, 640, 480), before(kFmtPlanar420, 640, 480);
    img.paint(stripes);
    before.paint(stripes);
    {
        SlimRig rig(img);
        EXPECT_EQ(createSlimWarper(&rig.core), 97);  // no faces
        rig.addFace(1, kFace, kEye0, kEye1);
        rig.params[0].contourQuad.valid = 0;
        EXPECT_EQ(createSlimWarper(&rig.core), 97);  // no contour
        rig.params[0].contourQuad.valid = 1;
        rig.records[0].entry.eyeBox1.width = 0;
        EXPECT_EQ(createSlimWarper(&rig.core), 97);  // an empty eye square
        rig.records[0].entry.eyeBox1 = kEye1;
        rig.params[0].faceId = 9;
        EXPECT_EQ(createSlimWarper(&rig.core), 97);  // no parameters for the face
    }
    EXPECT_EQ(img.planes[0], before.planes[0]);
    {
        // Coinciding eyes: no eye distance, the face is left as it is.
        SlimRig rig(img);
        rig.addFace(1, kFace, kEye0, kEye0);
        EXPECT_EQ(createSlimWarper(&rig.core), 0);
        EXPECT_EQ(bestShift(before, img, 300, 240, 290), 0);
        EXPECT_EQ(bestShift(before, img, 300, 350, 400), 0);
    }
    {
        // Level 0: no moves, only nodes snapped to whole pixels; the stripes stay in place.
        SlimRig rig(img, 0);
        rig.addFace(1, kFace, kEye0, kEye1);
        EXPECT_EQ(createSlimWarper(&rig.core), 0);
        EXPECT_EQ(bestShift(before, img, 300, 240, 290), 0);
        EXPECT_EQ(bestShift(before, img, 300, 350, 400), 0);
    }
}

TEST(SlimStage, MarginIsZeroForAnUprightFaceAndKeptAtTheLargestNeed) {
    OwnedImage img(kFmtPlanar420, 640, 480);
    SlimRig rig(img);
    rig.addFace(1, kFace, kEye0, kEye1);
    std::vector<int32_t> gx(40 * 30), gy(40 * 30);
    int32_t margin = -1;
    EXPECT_EQ(deformSlimGrid(&rig.core, gx.data(), gy.data(), 40, 30, &margin), 0);
    EXPECT_EQ(margin, 0);
    rig.alloc.failAt(1);  // the first profile
    EXPECT_EQ(deformSlimGrid(&rig.core, gx.data(), gy.data(), 40, 30, &margin), -3);
    rig.alloc.failAt(0);
    // A tilted face first, then an upright one: the tilted face's need stays.
    SlimRig tilted(img);
    tilted.addFace(1, kFace, {250, 170, 40, 20}, {350, 200, 40, 20});
    tilted.addFace(2, {20, 20, 150, 200}, {40, 60, 30, 16}, {100, 60, 30, 16});
    EXPECT_EQ(deformSlimGrid(&tilted.core, gx.data(), gy.data(), 40, 30, &margin), 0);
    EXPECT_GT(margin, 0);
}

// A head turned to the image's left (its far cheek narrow beside the nose, its near one wide),
// with fitted points: the jaw is drawn in on the near side while the grid nodes on the nose, on
// the lips and on the eyes keep their places. The nose reaches past the eyes' middle, where the
// near side's moves start.
TEST(SlimStage, TurnedHeadsNoseLipsAndEyesKeepStillWhileItsJawMoves) {
    OwnedImage img(kFmtPlanar420, 640, 480);
    SlimRig rig(img);
    rig.addFace(1, kFace, kEye0, kEye1);
    std::vector<KitPoint> pts(251, KitPoint{320, 240});
    const KitPoint eyes[12] = {{255, 190}, {262, 185}, {278, 185}, {285, 190}, {278, 195}, {262, 195},
                               {355, 190}, {362, 185}, {378, 185}, {385, 190}, {378, 195}, {362, 195}};
    const KitPoint nose[8] = {{318, 195}, {318, 215}, {318, 235}, {300, 255},
                              {310, 260}, {320, 262}, {335, 260}, {345, 255}};
    const KitPoint outline[15] = {{296, 180}, {296, 220}, {296, 260}, {296, 300}, {300, 330},
                                  {308, 355}, {320, 368}, {335, 372}, {355, 365}, {380, 350},
                                  {400, 330}, {412, 300}, {418, 260}, {420, 220}, {420, 180}};
    for (int i = 0; i < 12; ++i) pts[12 + i] = eyes[i];
    for (int i = 0; i < 8; ++i) pts[24 + i] = nose[i];
    for (int i = 0; i < 12; ++i) {
        const double a = 6.283185307 * i / 12;
        pts[32 + i] = {int32_t(std::lround(330 + 26 * std::cos(a))), int32_t(std::lround(300 + 10 * std::sin(a)))};
    }
    for (int i = 0; i < 15; ++i) pts[47 + i] = outline[i];
    rig.records[0].entry.landmarks = pts.data();
    rig.records[0].entry.landmarkCount = 62;
    constexpr int32_t C = 80, R = 60;
    std::vector<int32_t> gx(C * R), gy(C * R);
    const int32_t sx = int32_t(uint32_t(639 * 256) / uint32_t(C - 3)), sy = int32_t(uint32_t(479 * 256) / uint32_t(R - 3));
    for (int32_t j = 0; j < R; ++j)
        for (int32_t i = 0; i < C; ++i) gx[j * C + i] = (i - 1) * sx, gy[j * C + i] = (j - 1) * sy;
    const std::vector<int32_t> x0 = gx, y0 = gy;
    int32_t margin = 0;
    ASSERT_EQ(deformSlimGrid(&rig.core, gx.data(), gy.data(), C, R, &margin), 0);
    struct Part {
        const char* name;
        KitRect box;  // image pixels, inside the part's points
        bool moves;
    } parts[] = {{"nose", {306, 205, 34, 48}, false},
                 {"lips", {310, 293, 40, 14}, false},
                 {"near eye", {358, 186, 24, 8}, false},
                 {"near jaw", {385, 280, 30, 50}, true}};
    for (const Part& p : parts) {
        int32_t most = 0, nodes = 0;
        for (int32_t n = 0; n < C * R; ++n) {
            const int32_t x = x0[n] >> 8, y = y0[n] >> 8;
            if (x < p.box.x || x >= p.box.x + p.box.width || y < p.box.y || y >= p.box.y + p.box.height) continue;
            ++nodes;
            most = std::max(most, std::max(std::abs(gx[n] - x0[n]), std::abs(gy[n] - y0[n])));
        }
        ASSERT_GT(nodes, 0) << p.name;
        if (p.moves) {
            EXPECT_GT(most, 256) << p.name << " keeps still";
        } else {
            EXPECT_EQ(most, 0) << p.name << " moves by " << most / 256.0 << " px";
        }
    }
}

TEST(SlimStage, EveryAllocationFailingInTurn) {
    for (uint32_t fmt : {kFmtPlanar420, kFmtSemiPlanar420, kFmtPacked422YCbYCr}) {
        SCOPED_TRACE(testing::Message() << std::hex << fmt);
        OwnedImage img(fmt, 640, 480), reference(fmt, 640, 480);
        img.paint(stripes);
        reference.paint(stripes);
        SlimRig rig(img);
        rig.addFace(1, kFace, kEye0, kEye1);
        const int before = rig.alloc.allocations();
        ASSERT_EQ(createSlimWarperWithMode(&rig.core, 0), 0);
        const int total = rig.alloc.allocations() - before;
        reference.planes[0] = img.planes[0];
        for (int k = 1; k <= total; ++k) {
            img.paint(stripes);
            rig.alloc.failAt(k);
            const int32_t s = createSlimWarperWithMode(&rig.core, 0);
            rig.alloc.failAt(0);
            // The warper, its grids, a shape, profile or band copy: -3, so the apply reports the
            // shortage; the pool's memory or a queued chunk's copy: the work runs on the calling
            // thread, and the image must then be fully warped.
            EXPECT_TRUE(s == kKitNoMemory || s == 0) << k << ": " << s;
            if (s == 0) {
                EXPECT_EQ(img.planes[0], reference.planes[0]) << k;
            }
            EXPECT_EQ(rig.alloc.outstanding(), 0) << k;
        }
    }
}

}  // namespace
