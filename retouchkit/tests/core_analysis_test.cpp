// The core's analyse operation and its steps on drawn faces: eyes and their pair test, the
// catchlight highlight, cheeks, the mouth, inner lip points, landmark shape check, face contour
// and collisions, the step driver's bits and statuses, and its memory on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "analysis_fixtures.h"
#include "kit_test_support.h"
#include "retouchkit/apply_format.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/ridge_tools.h"
#include "retouchkit/workers.h"
#include "vmsys/threads.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

constexpr uint8_t kSkinCb = 110, kSkinCr = 150;

// An engine on a counting allocator; the core is what the tests drive.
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
    int32_t analyse(const ImageDescriptor& img, const std::vector<RetouchFaceEntry>& e, int32_t* ids = nullptr) {
        return core->ops->analyse(core, &img, e.data(), uint32_t(e.size()), ids);
    }
    FaceParamRecord* record(int32_t id) { return findFaceParamRecord(core, id); }
};

KitRect square(KitPoint c, int32_t side) { return {c.x - side / 2, c.y - side / 2, side, side}; }

// A face on a neutral background: a skin ellipse with two drawn eyes of radii r0 and r1.
struct DrawnFace {
    YccCanvas canvas;
    RetouchFaceEntry entry{};
    DrawnFace(int32_t w, int32_t h, KitRect face, KitPoint e0, int32_t r0, KitPoint e1, int32_t r1, int32_t id = 1)
        : canvas(w, h, 128, 128, 128) {
        canvas.ellipse(face.x + face.width / 2, face.y + face.height / 2, face.width / 2, face.height / 2, 160, kSkinCb,
                       kSkinCr);
        paintEye(canvas, e0.x, e0.y, r0);
        paintEye(canvas, e1.x, e1.y, r1);
        entry = faceEntry(id, face, e0, e1, 0);
        entry.eyeBox0 = square(e0, (9 * r0) / 2 + 1);
        entry.eyeBox1 = square(e1, (9 * r1) / 2 + 1);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Eyes, pair test, catchlight and cheeks through the analyse operation
// ---------------------------------------------------------------------------------------------
TEST(CoreAnalyse, EyePairPassesOnlyWhenTheCentresAreSevenToThirteenRadiiApart) {
    struct Case {
        int32_t apart;
        bool pass;
    } cases[] = {{110, true}, {170, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "centres " << c.apart << " apart");
        const KitPoint e0 = {200 - c.apart / 2, 140}, e1 = {200 - c.apart / 2 + c.apart, 140};
        DrawnFace f(400, 320, {60, 50, 280, 250}, e0, 10, e1, 14);
        const KitPhoto photo = f.canvas.image(kFmtPlanar420);
        Kit kit;
        EXPECT_EQ(kit.analyse(photo.image, {f.entry}), kKitOk);
        FaceParamRecord* rec = kit.record(1);
        ASSERT_NE(rec, nullptr);
        // Each eye is measured whether or not the pair passes.
        EXPECT_NEAR(rec->eyes[0].irisRadius, 10, 2);
        EXPECT_NEAR(rec->eyes[1].irisRadius, 14, 2);
        EXPECT_EQ(rec->eyesFound, c.pass ? 1 : 0);
        EXPECT_EQ((rec->featureMask & 0x10) != 0, c.pass);
        EXPECT_EQ(rec->eyeRefWidth, 280);
        if (c.pass) {
            // Stored relative to the face box.
            EXPECT_NEAR(rec->eyes[0].irisCentre.x, e0.x - 60, 2);
            EXPECT_NEAR(rec->eyes[0].irisCentre.y, e0.y - 50, 2);
            EXPECT_NEAR(rec->eyes[1].irisCentre.x, e1.x - 60, 2);
            EXPECT_LT(rec->eyes[1].upperLid, e1.y - 50);
            EXPECT_GT(rec->eyes[1].lowerLid, e1.y - 50);
            // The catchlight step ran once and keeps its radii and face-relative boxes.
            EXPECT_EQ(rec->catchlightTried, 1);
            EXPECT_EQ(rec->refinedEyes[0].irisRadius, rec->eyes[0].irisRadius);
            EXPECT_EQ(rec->refinedEyes[1].irisRadius, rec->eyes[1].irisRadius);
            EXPECT_LE(rec->refinedEyes[0].refinedBox.width, 2 * rec->eyes[0].irisRadius + 1);
            if (rec->catchlightRefined) {
                EXPECT_NE(rec->featureMask & 0x80, 0);
            }
        } else {
            EXPECT_EQ(rec->catchlightTried, 0);
            EXPECT_EQ(rec->featureMask & 0x80, 0);
        }
    }
}

TEST(CoreAnalyse, CheekBoxesSitBelowAndOutsideTheEyes) {
    DrawnFace f(400, 320, {60, 50, 280, 250}, {145, 140}, 10, {255, 140}, 14);
    const KitPhoto photo = f.canvas.image(kFmtPlanar420);
    Kit kit;
    kit.analyse(photo.image, {f.entry});
    FaceParamRecord* rec = kit.record(1);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->blushDone, 1);
    EXPECT_EQ(rec->blushRefWidth, 280);
    EXPECT_NE(rec->featureMask & 0x100, 0);
    int32_t angle = 0, d = 0;
    eyeBoxAngleDistance(&f.entry.eyeBox0, &f.entry.eyeBox1, 0, &angle, &d);
    const int32_t a = roundShift10(d * 256), b = roundShift10(d * 614);
    const KitRect want0 = {f.entry.eyeBox0.x - a, f.entry.eyeBox0.y + b, f.entry.eyeBox0.width, f.entry.eyeBox0.height};
    const KitRect want1 = {f.entry.eyeBox1.x + a, f.entry.eyeBox1.y + b, f.entry.eyeBox1.width, f.entry.eyeBox1.height};
    EXPECT_EQ(std::memcmp(&rec->leftCheekBox, &want0, sizeof want0), 0);
    EXPECT_EQ(std::memcmp(&rec->rightCheekBox, &want1, sizeof want1), 0);
}

TEST(CoreAnalyse, FaceWithoutEyeBoxesGetsOnlyTheSkinBits) {
    DrawnFace f(400, 320, {60, 50, 280, 250}, {145, 140}, 10, {255, 140}, 14);
    f.entry.eyeBox0 = f.entry.eyeBox1 = KitRect{0, 0, 0, 0};
    const KitPhoto photo = f.canvas.image(kFmtPlanar420);
    Kit kit;
    EXPECT_EQ(kit.analyse(photo.image, {f.entry}), kKitNothingDone);
    ASSERT_NE(kit.record(1), nullptr);
    EXPECT_EQ(kit.record(1)->featureMask, 0x10009);
}

TEST(CoreAnalyse, ArgumentIdAndRegionChecks) {
    DrawnFace f(400, 320, {60, 50, 280, 250}, {145, 140}, 10, {255, 140}, 14);
    const KitPhoto photo = f.canvas.image(kFmtPlanar420);
    Kit kit;
    RetouchFaceEntry other = f.entry;
    EXPECT_EQ(kit.analyse(photo.image, {f.entry, other}), kKitBadArgument);  // same id twice
    EXPECT_EQ(kit.core->faceParamCount, 0);
    EXPECT_NE(kit.core->callHistory & kCoreCalledAnalyse, 0u);
    RetouchFaceEntry outside = f.entry;
    outside.faceRect.width = 400;  // past the right edge
    EXPECT_EQ(kit.analyse(photo.image, {outside}), kKitBadArgument);
    EXPECT_EQ(kit.core->ops->analyse(kit.core, &photo.image, &f.entry, 0, nullptr), kKitBadArgument);
    EXPECT_EQ(kit.core->ops->analyse(kit.core, nullptr, &f.entry, 1, nullptr), kKitBadArgument);
    EXPECT_EQ(kit.core->faceParamCount, 0);
    // All ids 0: no uniqueness check; records get ids 1, 2 of their own.
    RetouchFaceEntry z0 = f.entry, z1 = f.entry;
    z0.faceId = z1.faceId = 0;
    EXPECT_NE(kit.analyse(photo.image, {z0, z1}), kKitBadArgument);
    EXPECT_EQ(kit.core->allIdsZero, 1);
    ASSERT_EQ(kit.core->faceParamCount, 2);
    EXPECT_EQ(kit.core->faceParams[0].faceId, 1);
    EXPECT_EQ(kit.core->faceParams[1].faceId, 2);
}

// A second analysis reruns only what failed: the eyes found the first time are not measured
// again (even though the second image has none), the mouth that failed is tried again.
TEST(CoreAnalyse, SecondAnalysisRerunsOnlyFailedSteps) {
    DrawnFace f(400, 320, {60, 50, 280, 250}, {145, 140}, 10, {255, 140}, 14);
    const KitPhoto first = f.canvas.image(kFmtPlanar420);
    Kit kit;
    kit.analyse(first.image, {f.entry});
    FaceParamRecord* rec = kit.record(1);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->eyesFound, 1);
    EXPECT_EQ(rec->mouthBlock.mouthDone, 0);
    const EyeResult eyesBefore = rec->eyes[0];
    const int32_t triedBefore = rec->catchlightTried;

    YccCanvas plain(400, 320, 128, 128, 128);
    plain.ellipse(200, 175, 140, 125, 160, kSkinCb, kSkinCr);
    const KitPhoto second = plain.image(kFmtPlanar420);
    kit.analyse(second.image, {f.entry});
    rec = kit.record(1);
    EXPECT_EQ(kit.core->faceParamCount, 1);  // the same record again
    EXPECT_EQ(rec->eyesFound, 1);
    EXPECT_EQ(std::memcmp(&rec->eyes[0], &eyesBefore, sizeof eyesBefore), 0);
    EXPECT_NE(rec->featureMask & 0x10, 0);
    if (triedBefore) {
        EXPECT_NE(rec->featureMask & 0x80, 0);
    }
    EXPECT_EQ(rec->blushDone, 1);
    EXPECT_NE(rec->featureMask & 0x100, 0);
}

TEST(CoreAnalyse, IdsComeOutFacesWithEyesFirstThenLargerFaces) {
    YccCanvas canvas(400, 320, 128, 128, 128);
    const KitPhoto photo = canvas.image(kFmtPlanar420);
    std::vector<RetouchFaceEntry> e = {
        faceEntry(5, {10, 10, 50, 50}, {0, 0}, {0, 0}, 0),            // no eyes, small
        faceEntry(6, {100, 10, 60, 60}, {120, 30}, {140, 30}, 8),     // eyes, small
        faceEntry(7, {200, 10, 100, 100}, {0, 0}, {0, 0}, 0),         // no eyes, large
        faceEntry(8, {100, 150, 120, 120}, {140, 190}, {180, 190}, 10),  // eyes, large
    };
    Kit kit;
    int32_t ids[4] = {};
    kit.analyse(photo.image, e, ids);
    EXPECT_EQ(ids[0], 8);
    EXPECT_EQ(ids[1], 6);
    EXPECT_EQ(ids[2], 7);
    EXPECT_EQ(ids[3], 5);
}

TEST(CoreAnalyse, CrFirstChromaIsSwappedBackOnEveryPath) {
    DrawnFace f(400, 320, {60, 50, 280, 250}, {145, 140}, 10, {255, 140}, 14);
    KitPhoto photo = f.canvas.image(kFmtSemiPlanar420CrFirst);
    const std::vector<uint8_t> chroma = photo.planes[1];
    Kit kit;
    EXPECT_EQ(kit.analyse(photo.image, {f.entry}), kKitOk);
    EXPECT_EQ(photo.image.format, uint32_t(kFmtSemiPlanar420CrFirst));
    EXPECT_EQ(photo.planes[1], chroma);
    EXPECT_EQ(kit.record(1)->eyesFound, 1);  // the analysis saw Cb-first chroma
    // The table growth failing: -3, no record, chroma order restored.
    RetouchFaceEntry next = f.entry;
    next.faceId = 2;
    kit.alloc.failAt(1);
    EXPECT_EQ(kit.analyse(photo.image, {next}), kKitNoMemory);
    kit.alloc.failAt(0);
    EXPECT_EQ(kit.core->faceParamCount, 1);
    EXPECT_EQ(photo.planes[1], chroma);
}

// Every allocation of a whole analysis refused in turn: no crash, nothing kept but the
// records, every block freed once the engine goes.
TEST(CoreAnalyse, RefusedAllocationsAnywhereLeakNothing) {
    DrawnFace f(400, 320, {60, 50, 280, 250}, {145, 140}, 10, {255, 140}, 14);
    const KitPhoto photo = f.canvas.image(kFmtPlanar420);
    int32_t total = 0;
    {
        Kit kit;
        const int before = kit.alloc.allocations();
        kit.analyse(photo.image, {f.entry});
        total = kit.alloc.allocations() - before;
    }
    ASSERT_GT(total, 20);
    for (int32_t n = 1; n <= total; ++n) {
        Kit kit;
        kit.alloc.failAt(n);
        const int32_t status = kit.analyse(photo.image, {f.entry});
        EXPECT_TRUE(status == kKitOk || status == kKitNothingDone || status == kKitNoMemory) << n << ": " << status;
        if (n == 1) {
            EXPECT_EQ(status, kKitNoMemory);
        }
        kit.alloc.failAt(0);
    }
}

// ---------------------------------------------------------------------------------------------
// Catchlight highlight
// ---------------------------------------------------------------------------------------------
TEST(FindCatchlight, ThresholdAndLargeHighlights) {
    struct Case {
        const char* what;
        int32_t boxSide, brightest, blockSide, status;
    } cases[] = {
        {"brightest 240: no highlight", 10, 240, 2, kKitFailed},
        {"brightest 241", 10, 241, 2, kKitOk},
        // 256 saturated pixels: counted in 32 bits they are still the brightest level.
        {"256 saturated pixels", 64, 255, 16, kKitOk},
        {"512 saturated pixels", 96, 255, 16, kKitOk},
    };
    for (const Case& c : cases) {
        Kit kit;
        const int32_t W = 120, bx = 5, by = 7;
        std::vector<uint8_t> plane(size_t(W) * W, 100);
        const int32_t rows = c.blockSide * (c.brightest == 255 && c.boxSide == 96 ? 2 : 1);
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < c.blockSide; ++x) plane[size_t(by + 1 + y) * W + bx + x] = uint8_t(c.brightest);
        uint8_t* p = plane.data();
        const int32_t stride = W, box[4] = {bx, by, c.boxSide, c.boxSide};
        int32_t pt[2] = {-1, -1};
        EXPECT_EQ(findCatchlight(kit.core, &stride, &p, box, pt), c.status) << c.what;
        if (c.status == kKitOk) {
            EXPECT_EQ(pt[0], (c.blockSide + 1) / 2 + bx) << c.what;
            EXPECT_EQ(pt[1], (rows + 1) / 2 + by + 1) << c.what;
        }
    }
}

// The largest highlight's bounding box must cover less than a ninth of the box: box area /
// highlight area (integer) above 9. No rectangle of 11 pixels fits a 10 x 10 box, so the limit
// is shown with 10 x 10 and 11 x 10 boxes.
TEST(FindCatchlight, HighlightBoundingBoxLimit) {
    struct Case {
        int32_t boxW, boxH, hw, hh, status;
    } cases[] = {{10, 10, 10, 1, kKitOk},      // 100 / 10 = 10
                 {10, 10, 6, 2, kKitFailed},   // 100 / 12 = 8
                 {11, 10, 11, 1, kKitOk},      // 110 / 11 = 10
                 {11, 10, 4, 3, kKitFailed}};  // 110 / 12 = 9
    for (const Case& c : cases) {
        Kit kit;
        const int32_t W = 40;
        std::vector<uint8_t> plane(size_t(W) * W, 90);
        for (int32_t y = 0; y < c.hh; ++y)
            for (int32_t x = 0; x < c.hw; ++x) plane[size_t(3 + y) * W + 2 + x] = 255;
        uint8_t* p = plane.data();
        const int32_t stride = W, box[4] = {2, 3, c.boxW, c.boxH};
        int32_t pt[2];
        EXPECT_EQ(findCatchlight(kit.core, &stride, &p, box, pt), c.status)
            << c.boxW << "x" << c.boxH << " highlight " << c.hw << "x" << c.hh;
    }
}

// ---------------------------------------------------------------------------------------------
// Landmark shape check
// ---------------------------------------------------------------------------------------------
namespace {

// 68 plausible points of an upright face centred at (200, 200).
std::vector<KitPoint> uprightShape() {
    std::vector<KitPoint> p(68, KitPoint{0, 0});
    for (int32_t i = 0; i < 12; ++i) p[i] = {140 + 10 * i, 140};  // brows
    // Eye 0: 15 inner-left corner ... 12 right corner; eye 1: 18 left ... 21 right.
    p[15] = {140, 170}; p[16] = {150, 165}; p[17] = {160, 165}; p[12] = {170, 170}; p[14] = {150, 175}; p[13] = {160, 175};
    p[18] = {230, 170}; p[19] = {240, 165}; p[20] = {250, 165}; p[21] = {260, 170}; p[23] = {240, 175}; p[22] = {250, 175};
    for (int32_t i = 24; i < 32; ++i) p[i] = {195 + (i - 24), 190 + 3 * (i - 24)};  // nose
    for (int32_t i = 32; i < 44; ++i) p[i] = {170 + 5 * (i - 32), 245 + (i % 2) * 10};  // outer lips
    for (int32_t i = 44; i < 62; ++i) p[i] = {120 + 8 * (i - 44), 300};
    return p;
}

FaceStageRecord stageFor(std::vector<KitPoint>& pts, int32_t roll) {
    FaceStageRecord st;
    std::memset(&st, 0, sizeof st);
    st.entry.size = kRetouchFaceEntrySize;
    st.entry.faceId = 3;
    st.entry.faceRect = {100, 100, 200, 200};
    st.entry.rollAngle = roll;
    const KitPoint e0 = {(pts[12].x + pts[15].x) / 2, (pts[12].y + pts[15].y) / 2};
    const KitPoint e1 = {(pts[18].x + pts[21].x) / 2, (pts[18].y + pts[21].y) / 2};
    st.entry.eyeBox0 = square(e0, 20);
    st.entry.eyeBox1 = square(e1, 20);
    st.entry.landmarks = pts.data();
    st.entry.landmarkCount = 62;
    st.stageFlag = 1;
    return st;
}

}  // namespace

TEST(LandmarkShape, UprightTurnedAndBrokenFaces) {
    Kit kit;
    const int32_t W = 400, H = 400;
    struct Case {
        const char* what;
        int32_t turn;  // degrees the whole face is turned by
        void (*spoil)(std::vector<KitPoint>&);
        int32_t want;
    } cases[] = {
        {"upright", 0, [](std::vector<KitPoint>&) {}, 1},
        {"turned 30 degrees", 30, [](std::vector<KitPoint>&) {}, 1},
        {"turned -30 degrees", -30, [](std::vector<KitPoint>&) {}, 1},
        {"mouth above the eyes", 30,
         [](std::vector<KitPoint>& p) {
             for (int32_t i = 32; i < 44; ++i) p[i].y -= 120;
         },
         0},
        {"upper lid below a lower lid", 0, [](std::vector<KitPoint>& p) { p[16].y = 180; }, 0},
        {"eyes swapped sides", 0,
         [](std::vector<KitPoint>& p) {
             for (int32_t i = 12; i < 18; ++i) std::swap(p[i], p[i + 6]);
         },
         0},
        {"a point outside the image", 0, [](std::vector<KitPoint>& p) { p[40].x = 400; }, 0},
        {"all fitted points zero", 0,
         [](std::vector<KitPoint>& p) {
             for (int32_t i = 0; i < 62; ++i) p[i] = {0, 0};
         },
         0},
    };
    for (const Case& c : cases) {
        std::vector<KitPoint> pts = uprightShape();
        c.spoil(pts);
        if (c.turn) {
            const KitPoint centre = {200, 200};
            rotatePoints(pts.data(), 62, &centre, -c.turn, pts.data());
        }
        FaceStageRecord st = stageFor(pts, c.turn);
        EXPECT_EQ(checkLandmarkShape(kit.core, &W, &H, &st), c.want) << c.what;
    }
    EXPECT_EQ(landmarksInsideImage(nullptr, W, H), 0);
}

TEST(LandmarkShape, UprightCopyScalesByTheReferenceWidth) {
    Kit kit;
    std::vector<KitPoint> pts = uprightShape();
    FaceStageRecord st = stageFor(pts, 0);
    KitPoint* up = nullptr;
    ASSERT_EQ(uprightLandmarks(kit.alloc.get(), 200, &st, &up), kKitOk);
    EXPECT_EQ(up[40].x, pts[40].x);
    kitFree(kit.alloc.get(), up);
    st.entry.faceRect = {100, 100, 400, 400};  // analysed at width 200, checked at 400
    ASSERT_EQ(uprightLandmarks(kit.alloc.get(), 200, &st, &up), kKitOk);
    EXPECT_EQ(up[40].x, 2 * pts[40].x);
    EXPECT_EQ(up[40].y, 2 * pts[40].y);
    kitFree(kit.alloc.get(), up);
    EXPECT_EQ(uprightLandmarks(kit.alloc.get(), 0, &st, &up), kKitBadArgument);
    kit.alloc.failAt(1);
    EXPECT_EQ(uprightLandmarks(kit.alloc.get(), 200, &st, &up), kKitNoMemory);
    kit.alloc.failAt(0);
    EXPECT_EQ(eyeContourOrdered(pts.data(), eyeContour0), 1);
    EXPECT_EQ(eyeContourOrdered(pts.data(), eyeContour1), 1);
}

// Whole-pixel points of a small face: a lid point beside a corner may round onto the corner's
// column (or its lid neighbour's), which on a wider face is a fault of the fit; a point beyond
// its corner, or an eye without width, never passes.
TEST(LandmarkShape, LidPointsOnTheirNeighboursColumnPassOnlyOnSmallFaces) {
    struct Case {
        const char* what;
        int32_t faceWidth;  // 0: the check without a face
        int32_t eyeWidth;   // corner to corner, pixels
        int32_t moved;      // the point of eye 0 moved, or -1
        int32_t onto;       // the point whose column it takes
        int32_t shift;      // then moved further by this much
        int32_t want;
    } cases[] = {
        {"48-pixel face as fitted", 48, 10, -1, 0, 0, 1},
        {"48-pixel face, upper lid on the first corner's column", 48, 10, 16, 15, 0, 1},
        {"48-pixel face, lower lid on the far corner's column", 48, 10, 13, 12, 0, 1},
        {"48-pixel face, upper lid points on one column", 48, 10, 16, 17, 0, 1},
        {"93-pixel face, upper lid on the first corner's column", 93, 20, 16, 15, 0, 1},
        {"94-pixel face, upper lid on the first corner's column", 94, 20, 16, 15, 0, 0},
        {"180-pixel face, narrow eye's upper lid on the first corner's column", 180, 10, 16, 15, 0, 0},
        {"no face, upper lid on the first corner's column", 0, 10, 16, 15, 0, 0},
        {"48-pixel face, upper lid a pixel beyond the first corner", 48, 10, 16, 15, -1, 0},
        {"48-pixel face, lower lid points swapped", 48, 10, 14, 13, 1, 0},
        {"48-pixel face, eye without width", 48, 0, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<KitPoint> pts(68, KitPoint{0, 0});
        const int32_t x = 100, y = 100, w = c.eyeWidth;
        pts[15] = {x, y}, pts[12] = {x + w, y};
        pts[16] = {x + w / 3, y - 2}, pts[17] = {x + 2 * w / 3, y - 2};
        pts[14] = {x + w / 3, y + 2}, pts[13] = {x + 2 * w / 3, y + 2};
        if (c.moved >= 0) pts[size_t(c.moved)].x = pts[size_t(c.onto)].x + c.shift;
        EXPECT_EQ(eyeContourOrdered(pts.data(), eyeContour0, c.faceWidth), c.want) << c.what;
    }
}

// The whole check on the face shrunk to 80 pixels (eyes 12 pixels wide) and at its 200: a lid
// point on its corner's column passes on one eye of the small face, not on both, and not at 200.
TEST(LandmarkShape, SmallFaceMayTieColumnsOnOneEye) {
    Kit kit;
    const int32_t W = 400, H = 400;
    struct Case {
        const char* what;
        int32_t faceWidth;
        bool tie0, tie1;  // the upper lid point beside the first corner on that corner's column
        int32_t want;
    } cases[] = {
        {"80-pixel face as fitted", 80, false, false, 1},
        {"80-pixel face, eye 0 tied", 80, true, false, 1},
        {"80-pixel face, eye 1 tied", 80, false, true, 1},
        {"80-pixel face, both eyes tied", 80, true, true, 0},
        {"200-pixel face, eye 0 tied", 200, true, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<KitPoint> pts = uprightShape();
        for (KitPoint& q : pts) q = {q.x * c.faceWidth / 200, q.y * c.faceWidth / 200};
        if (c.tie0) pts[16].x = pts[15].x;
        if (c.tie1) pts[19].x = pts[18].x;
        FaceStageRecord st = stageFor(pts, 0);
        const int32_t corner = 100 * c.faceWidth / 200;
        st.entry.faceRect = {corner, corner, c.faceWidth, c.faceWidth};
        EXPECT_EQ(checkLandmarkShape(kit.core, &W, &H, &st), c.want) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Step driver with the analyse-all switch off
// ---------------------------------------------------------------------------------------------
namespace {

// A core set up on the image with one free record, as the apply pass hands it over.
struct DriverKit : Kit {
    explicit DriverKit(ImageDescriptor* img) {
        EXPECT_EQ(setupApplyFormat(core, 0, nullptr, img, nullptr, nullptr), kKitOk);
        core->faceParams = static_cast<FaceParamRecord*>(kitAlloc(alloc.get(), sizeof(FaceParamRecord)));
        std::memset(core->faceParams, 0, sizeof(FaceParamRecord));
        core->faceParamCount = 1;
    }
};

}  // namespace

TEST(StepDriver, OnlyTheEnabledFeaturesAreAnalysed) {
    DrawnFace f(400, 320, {60, 50, 280, 250}, {145, 140}, 10, {255, 140}, 14);
    KitPhoto photo = f.canvas.image(kFmtPlanar420);
    struct Case {
        const char* what;
        std::vector<RetouchFeature> on;
        int32_t mask, status;
    } cases[] = {
        {"nothing on", {}, 0, kKitNothingDone},
        {"smoothing", {kSkinSmoothing}, 0x1, kKitOk},
        {"toning", {kSkinToning}, 0x8, kKitOk},
        {"smoothing and toning", {kSkinSmoothing, kSkinToning}, 0x9, kKitOk},
        {"blemishes", {kBlemishRemoval}, 0x10000, kKitOk},
        {"deflash", {kDeflash}, 0x20, kKitOk},
        {"eye bits", {kEyeEnhancement, kEyeliner, kLipliner, kLipSharpening, kEyeCircles}, 0xF002, kKitOk},
        {"blush", {kBlush}, 0x100, kKitOk},
        {"mascara without landmarks", {kMascara}, 0, kKitNothingDone},
        {"eyeshadow", {kEyeshadow}, 0x400, kKitOk},
        {"eye enlargement", {kEyeEnlargement}, 0x10, kKitOk},
    };
    for (const Case& c : cases) {
        DriverKit kit(&photo.image);
        for (RetouchFeature feature : c.on) kit.core->featureLevels[feature] = 60;
        EXPECT_EQ(analyseFaceEntries(kit.core, &kit.core->format.applyImage, &f.entry, 1, 0), c.status) << c.what;
        EXPECT_EQ(kit.core->faceParams[0].faceId, 1) << c.what;
        EXPECT_EQ(kit.core->faceParams[0].featureMask & ~0x80, c.mask) << c.what;
    }
    // No faces: 97, with the contour's own status when face slimming is on.
    DriverKit kit(&photo.image);
    EXPECT_EQ(analyseFaceEntries(kit.core, &kit.core->format.applyImage, nullptr, 0, 0), kKitNothingDone);
    EXPECT_EQ(analyseFaceEntries(kit.core, &kit.core->format.applyImage, nullptr, 0, 1), kKitNothingDone);
}

// When the second eye worker cannot start, the first is stopped and the step reports it.
TEST(StepDriver, EyeWorkerThatCannotStartLeavesNoThread) {
    DrawnFace f(400, 320, {60, 50, 280, 250}, {145, 140}, 10, {255, 140}, 14);
    KitPhoto photo = f.canvas.image(kFmtPlanar420);
    for (int32_t nth : {1, 2}) {
        DriverKit kit(&photo.image);
        kit.core->featureLevels[kEyeEnlargement] = 60;
        vmsys::failNthThreadStart(nth);
        EXPECT_EQ(analyseFaceEntries(kit.core, &kit.core->format.applyImage, &f.entry, 1, 0), kKitFailed) << nth;
        vmsys::failNthThreadStart(0);
        EXPECT_EQ(kitWorkerThreadsRunning(), 0) << nth;
        EXPECT_EQ(kit.core->faceParams[0].eyesFound, 0);
        // The next analysis measures the eyes.
        EXPECT_EQ(analyseFaceEntries(kit.core, &kit.core->format.applyImage, &f.entry, 1, 0), kKitOk) << nth;
        EXPECT_EQ(kit.core->faceParams[0].eyesFound, 1);
    }
}
