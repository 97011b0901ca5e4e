// Eye localisation: the patch geometry, the eye-line angle, the result filter and the eye
// boxes of planted faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "cascade_support.h"
#include "eye_routines.h"
#include "model_check.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;
using fdtest::GreyImage;
using fdtest::greyRecord;
using fdtest::Pose;

// The hand-made face cascades with the hand-made eye cascade.
struct EyeModel {
    fdtest::HandModel hand;
    FaceModel model{};
    EyeModel() {
        model = hand.model;
        model.eyeCascade = &kHandEyeCascade;
    }
};

struct Scanner {
    fdtest::CountingAllocator alloc;
    FaceScanner* scanner = nullptr;
    int16_t angles[2] = {0, kAngleListEnd};

    explicit Scanner(uint32_t flags, int16_t roll = 0, uint32_t minFace = 0, int32_t eyeMin = 0,
                     int32_t eyeMax = 0) {
        FaceScannerConfig config{};
        config.size = sizeof config;
        config.flags = flags;
        config.minFaceSize = minFace;
        config.eyeMinFaceSize = eyeMin;
        config.eyeMaxFaceSize = eyeMax;
        angles[0] = roll;
        config.angles = angles;
        EXPECT_EQ(createFaceScanner(alloc.get(), &config, &scanner), 0);
    }
    ~Scanner() {
        if (scanner) scanner->ops->release(scanner);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.badFrees(), 0u);
    }
    std::vector<FaceScannerResult> results() {
        std::vector<FaceScannerResult> out;
        for (const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            out.push_back(*r);
        return out;
    }
    ResultNode* firstNode() {
        return listEmpty(&scanner->resultList) ? nullptr : nodeFromLink(scanner->resultList.next);
    }
};

TEST(EyePatch, GeometryFollowsTheFaceSize) {
    struct Case {
        int size, h, toneMode;
        bool normalised;
        int k, step, pw, ph;
        std::vector<int> factors, windows;
    } cases[] = {
        // Large faces are brought to 51 pixels; the eye windows are fixed.
        {100, 100, 0, true, 522, 2007, 51, 36, {1390, 1243, 1097, 1024}, {19, 17, 15, 14}},
        // Mid-sized faces keep their scale; the windows follow a third of the face.
        {60, 60, 0, false, 1024, 1024, 60, 42, {1609, 1463, 1317, 1170}, {22, 20, 18, 16}},
        // Brightened frames keep the scale of a large face too.
        {100, 100, 1, false, 1024, 1024, 100, 70, {}, {}},
        {100, 100, 2, false, 1024, 1024, 100, 70, {}, {}},
        // Small faces are normalised even when brightened.
        {50, 50, 1, true, 1044, 1003, 51, 36, {1390, 1243, 1097, 1024}, {19, 17, 15, 14}},
        // 72 x 72 lies just below the area that is normalised, 73 x 73 just above.
        {72, 72, 0, false, 1024, 1024, 72, 50, {}, {}},
        {73, 73, 0, true, 715, 1465, 51, 36, {1390, 1243, 1097, 1024}, {19, 17, 15, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << "x" << c.h << " tone " << c.toneMode);
        const EyePatchGeometry g = eyePatchGeometry(c.size, c.h, c.toneMode);
        EXPECT_EQ(g.normalised, c.normalised);
        EXPECT_EQ(g.k, c.k);
        EXPECT_EQ(g.step, c.step);
        EXPECT_EQ(g.pw, c.pw);
        EXPECT_EQ(g.ph, c.ph);
        EXPECT_EQ(g.bufferW, (c.pw + 1) & ~1);
        EXPECT_EQ(g.bufferH, (c.ph + 1) & ~1);
        for (size_t i = 0; i < c.factors.size(); ++i) {
            EXPECT_EQ(g.factors[i], c.factors[i]) << i;
            EXPECT_EQ(g.windows[i], c.windows[i]) << i;
        }
    }
}

TEST(EyePairAngle, AngleAndDistanceOfTheEyeLine) {
    struct Case {
        int32_t first[4], second[4];
        int32_t faceSize, roll;
        int32_t angle;
        uint32_t distance;
    } cases[] = {
        // Level eyes 40 apart on a 100 face: accepted (40 > 25).
        {{36, 46, 8, 8}, {76, 46, 8, 8}, 100, 0, 0, 40},
        // The same pair against a roll of 30 is 30 off: the roll stays, no distance.
        {{36, 46, 8, 8}, {76, 46, 8, 8}, 100, 30, 30, 0},
        // Second eye 10 lower: asin(10 / 41.2) = 14 degrees.
        {{36, 46, 8, 8}, {76, 56, 8, 8}, 100, 0, 14, 41},
        // Second eye 10 higher: the line turns the other way round.
        {{36, 56, 8, 8}, {76, 46, 8, 8}, 100, 0, -14, 41},
        // Too close for the face: 20 is not above (100 + 2) / 4 = 25.
        {{40, 46, 8, 8}, {60, 46, 8, 8}, 100, 0, 0, 0},
        // A missing eye keeps the roll.
        {{36, 46, 8, 8}, {0, 0, 0, 0}, 100, 45, 45, 0},
        {{0, 0, 0, 0}, {76, 46, 8, 8}, 100, -45, -45, 0},
        // Coinciding centres.
        {{50, 50, 8, 8}, {50, 50, 8, 8}, 100, 0, 0, 0},
        // Upside down: the first eye right of the second.
        {{76, 46, 8, 8}, {36, 46, 8, 8}, 100, 180, 180, 40},
        // Turned by a quarter: the first eye above the second.
        {{46, 36, 8, 8}, {46, 76, 8, 8}, 100, 90, 90, 40},
        {{46, 76, 8, 8}, {46, 36, 8, 8}, 100, -90, -90, 40},
        // 45 degrees.
        {{30, 30, 8, 8}, {60, 60, 8, 8}, 100, 45, 45, 42},
        {{30, 60, 8, 8}, {60, 30, 8, 8}, 100, -45, -45, 42},
        // Far-apart eyes: the squares do not overflow.
        {{0, 0, 2, 2}, {2000000000, 0, 2, 2}, 2000000000, 0, 0, 2000000000},
        // Nearly level upside-down eyes: the 8-bit root of the sine gives 85 degrees here.
        {{0, 0, 2, 2}, {-2000000000, 1, 2, 2}, 100, 180, 175, 2000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << c.first[0] << "," << c.first[1] << " second "
                                          << c.second[0] << "," << c.second[1] << " roll " << c.roll);
        int32_t angle = 12345;
        uint32_t distance = 12345;
        eyePairAngle(c.first, c.second, c.faceSize, c.roll, &angle, &distance);
        EXPECT_EQ(angle, c.angle);
        EXPECT_EQ(distance, c.distance);
    }
}

TEST(EyePairAngle, ExactSquareRoot) {
    const uint64_t values[] = {0,
                               1,
                               2,
                               3,
                               4,
                               15,
                               16,
                               17,
                               0xFFFFFFFFull,
                               0x100000000ull,
                               0xFFFFFFFFFFFFFFFFull,
                               (uint64_t(3037000499) * 3037000499) - 1,
                               uint64_t(3037000499) * 3037000499};
    for (uint64_t v : values) {
        const uint64_t r = intSqrt64(v);
        EXPECT_LE(static_cast<unsigned __int128>(r) * r, v) << v;
        EXPECT_GT(static_cast<unsigned __int128>(r + 1) * (r + 1), v) << v;
    }
}

TEST(EyeCascade, HandMadeCascadeKeepsTheModelRules) {
    const StageShape shapes[2] = {{10, kRectRecordSize, (1u << 10) | (1u << 12) | (1u << 14) | (1u << 16)},
                                  {30, kBlockRecordSize, 0x1FFu}};
    // Its cells stay inside the 14-pixel eye window, so the window test's bounds cover them.
    const std::vector<std::string> problems = checkCascade(kHandEyeCascade, 14, shapes, 2, "eye");
    for (const std::string& p : problems) ADD_FAILURE() << p;
}

// A planted face found by the hand-made face cascade, then its eyes.
struct PlantedFace {
    GreyImage img;
    FdRect face;
    int roll;
    PlantedFace(int width, int height, int x, int y, int side, int roll_)
        : img(width, height, fdtest::kBack), face{x, y, side, side}, roll(roll_) {
        img.addNoise(3, 11);
        img.plantFace(x, y, side, roll, Pose::Frontal, false);
    }
    // Centre of a drawn eye (model x 7 or 15, y 9.5) in image pixels, turned with the face.
    void eyeCentre(int which, double* cx, double* cy) const {
        const double k = face.w / 22.0, t = roll * M_PI / 180.0;
        const double du = ((which == 0 ? 7.0 : 15.0) - 11) * k, dv = (9.5 - 11) * k;
        *cx = face.x + face.w / 2.0 + std::cos(t) * du - std::sin(t) * dv;
        *cy = face.y + face.w / 2.0 + std::sin(t) * du + std::cos(t) * dv;
    }
};

TEST(LocateEyes, EyesOfPlantedFaces) {
    // Sizes on both sides of the normalisation, upright and turned by a quarter (the eye
    // line then gives the same roll as the scan entry).
    struct Case {
        int side, roll;
    } cases[] = {{60, 0}, {80, 0}, {100, 0}, {80, 90}, {80, -90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "face " << c.side << " roll " << c.roll);
        EyeModel model;
        PlantedFace planted(c.side * 2 + 60, c.side * 2, 40, c.side / 2, c.side, c.roll);
        Scanner s(0x800, c.roll);
        s.scanner->faceModel = &model.model;
        const FaceScannerImage record = greyRecord(planted.img);
        ASSERT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), 0);
        const std::vector<FaceScannerResult> faces = s.results();
        ASSERT_EQ(faces.size(), 1u);
        const FaceScannerResult& f = faces[0];
        for (int e = 0; e < 2; ++e) {
            const int32_t* box = e == 0 ? f.eye1 : f.eye2;
            double cx, cy;
            planted.eyeCentre(e, &cx, &cy);
            ASSERT_GT(box[2], 0) << "eye " << e;
            const double bx = box[0] + box[2] / 2.0, by = box[1] + box[3] / 2.0;
            // Within the drawn eye (half-width 0.1 of the face).
            EXPECT_NEAR(bx, cx, c.side * 0.1)
                << "eye " << e << " box " << box[0] << "," << box[1] << " " << box[2];
            EXPECT_NEAR(by, cy, c.side * 0.1)
                << "eye " << e << " box " << box[0] << "," << box[1] << " " << box[2];
            // The centres are the boxes' in 1/1024 pixel.
            EXPECT_EQ(f.eyeCentres[2 * e], (2 * box[0] + box[2]) * 512);
            EXPECT_EQ(f.eyeCentres[2 * e + 1], (2 * box[1] + box[3]) * 512);
        }
        // The eye line agrees with the scan entry's roll within the resolution of the
        // 8-bit sine root near level lines (5 degrees).
        EXPECT_LE(std::abs(f.roll - c.roll), 5) << f.roll;
    }
}

}  // namespace

// A scanner that has seen one frame of a planted face, with results placed by hand.
struct HandPlaced {
    EyeModel model;
    PlantedFace planted;
    Scanner s;
    int progressCalls = 0;
    int stopAfter = 0;  // the progress callback asks to stop at this call (0: never)

    explicit HandPlaced(uint32_t flags, uint32_t minFace = 0, int32_t eyeMin = 0, int32_t eyeMax = 0)
        : planted(300, 200, 60, 40, 100, 0), s(flags, 0, minFace, eyeMin, eyeMax) {
        s.scanner->faceModel = &model.model;
        const FaceScannerImage record = greyRecord(planted.img);
        s.scanner->ops->process(s.scanner, &record, nullptr, nullptr);
        s.scanner->clearResultList();
        s.scanner->callback = &HandPlaced::progress;
        s.scanner->userData = this;
    }
    static int progress(void* self, int phase, int amount) {
        auto* h = static_cast<HandPlaced*>(self);
        EXPECT_EQ(phase, 1);
        EXPECT_EQ(amount, 1);
        ++h->progressCalls;
        return h->stopAfter != 0 && h->progressCalls >= h->stopAfter;
    }
    ResultNode* add(const FdRect& box) {
        if (s.scanner->addCandidate(box, 100, 0, 0, 1) != 0) return nullptr;
        return nodeFromLink(s.scanner->resultList.prev);
    }
};

TEST(LocateEyes, ModeFlagsChooseSearchAndTail) {
    struct Case {
        uint32_t flags;
        int status;
        bool searched;  // the eye boxes come from the search (else the given ones are resized)
    } cases[] = {
        {0x0, kFsUnsupported, false},
        {0x800, kFsOk, true},
        {0x400, kFsOk, kEngineBuild},
        {0xC00, kFsOk, kEngineBuild},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << std::hex << c.flags);
        // The editors' build refuses 0x400 when configured; the mode is set on the scanner.
        HandPlaced h(0x800);
        h.s.scanner->flags = c.flags;
        ResultNode* node = h.add(h.planted.face);
        ASSERT_NE(node, nullptr);
        const int32_t given[4] = {75, 80, 6, 6};
        std::copy(given, given + 4, node->result.eye1);
        EXPECT_EQ(h.s.scanner->locateEyes(), c.status);
        if (c.status != kFsOk) {
            EXPECT_EQ(node->result.eye1[0], 75) << "nothing is touched";
            EXPECT_EQ(h.progressCalls, 0);
            continue;
        }
        EXPECT_EQ(h.progressCalls, 1);
        if (c.searched) {
            EXPECT_GT(node->result.eye2[2], 0) << "the search finds the second eye";
        } else {
            // One eye and no search: the tail gives it a side of 232/1024 of the face, centred
            // where it was, and the roll stays.
            EXPECT_EQ(node->result.eye1[2], 23);
            EXPECT_EQ(node->result.eye1[0], (75 * 1024 + 6 * 512 + 512 - 23200 / 2) >> 10);
            EXPECT_EQ(node->result.eye2[2], 0);
            EXPECT_EQ(node->result.roll, 0);
        }
    }
}

TEST(LocateEyes, ResultFilter) {
    // Results the search leaves alone keep their eye boxes and roll, and report no progress.
    struct Case {
        const char* what;
        int32_t eyeMin, eyeMax;
        std::function<void(ResultNode*)> prepare;
        bool processed;
    } cases[] = {
        {"profile", 0, 0, [](ResultNode* n) { n->result.view = 90; }, false},
        {"other profile", 0, 0, [](ResultNode* n) { n->result.view = -90; }, false},
        {"half profile", 0, 0, [](ResultNode* n) { n->result.view = 45; }, true},
        {"above the eye maximum", 0, 99, [](ResultNode*) {}, false},
        {"at the eye maximum", 0, 100, [](ResultNode*) {}, true},
        {"below the eye minimum", 101, 0, [](ResultNode*) {}, false},
        {"missed three times", 0, 0, [](ResultNode* n) { n->missCount = 3; }, false},
        {"missed, same area", 0, 0, [](ResultNode* n) { n->missCount = 1; }, true},
        {"missed, area changed", 0, 0,
         [](ResultNode* n) {
             n->missCount = 1;
             n->storedArea = 8000;  // 25 % off
         },
         false},
        {"unusable track", 0, 0, [](ResultNode* n) { n->result.trackValue = 206; }, false},
        {"usable track", 0, 0, [](ResultNode* n) { n->result.trackValue = 205; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandPlaced h(0x800, 0, c.eyeMin, c.eyeMax);
        ResultNode* node = h.add(h.planted.face);
        ASSERT_NE(node, nullptr);
        c.prepare(node);
        const int32_t marker[4] = {1, 2, 3, 4};
        std::copy(marker, marker + 4, node->result.eye1);
        node->result.roll = 7;
        EXPECT_EQ(h.s.scanner->locateEyes(), kFsOk);
        EXPECT_EQ(h.progressCalls, c.processed ? 1 : 0);
        if (!c.processed) {
            EXPECT_EQ(node->result.eye1[0], 1);
            EXPECT_EQ(node->result.eye1[3], 4);
            EXPECT_EQ(node->result.roll, 7);
        } else {
            EXPECT_NE(node->result.eye1[2], 3);
        }
    }
}

TEST(LocateEyes, FacesTooSmallForEyeWindows) {
    // A 40-pixel face is searched unless the active minimum face size is above it.
    struct Case {
        uint32_t minFace;
        int32_t attribute;
    } cases[] = {{0, 0}, {14, 0}, {40, 0}, {48, -100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "minimum " << c.minFace);
        HandPlaced h(0x800, c.minFace);
        ResultNode* node = h.add(FdRect{60, 40, 40, 40});
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(h.s.scanner->locateEyes(), kFsOk);
        for (int32_t a : node->result.attributes) EXPECT_EQ(a, c.attribute);
        if (c.attribute == -100) {
            EXPECT_EQ(node->result.eye1[2], 0);
            EXPECT_EQ(node->result.eye2[2], 0);
        }
    }
}

TEST(LocateEyes, StopRequestEndsAfterTheCurrentResult) {
    HandPlaced h(0x800);
    h.stopAfter = 1;
    ResultNode* first = h.add(h.planted.face);
    ResultNode* second = h.add(FdRect{180, 60, 80, 80});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const int32_t marker[4] = {9, 9, 9, 9};
    std::copy(marker, marker + 4, second->result.eye1);
    EXPECT_EQ(h.s.scanner->locateEyes(), kFsStopped);
    EXPECT_EQ(h.progressCalls, 1);
    EXPECT_GT(first->result.eye1[2], 0);
    EXPECT_EQ(second->result.eye1[0], 9) << "results after the stop keep their eye data";
}

TEST(LocateEyes, AllocationFailuresLeaveTheEyesEmpty) {
    // The patch record, its pixels, the two integrals (record and buffer each), the map and
    // its integral: a refusal of any of them leaves the eye boxes empty and nothing leaks.
    for (size_t failing = 1; failing <= 8; ++failing) {
        SCOPED_TRACE(::testing::Message() << "allocation " << failing);
        HandPlaced h(0x800);
        ResultNode* node = h.add(h.planted.face);
        ASSERT_NE(node, nullptr);
        h.s.alloc.failAllocation(failing);
        EXPECT_EQ(h.s.scanner->locateEyes(), kFsOk);
        EXPECT_EQ(h.progressCalls, 1) << "the tail still runs";
        if (failing <= 6) {
            EXPECT_EQ(node->result.eye1[2], 0);
            EXPECT_EQ(node->result.eye2[2], 0);
        }
        EXPECT_TRUE(listEmpty(&h.s.scanner->eyeHitList));
    }
}

TEST(LocateEyes, EyeBoxesAreSmoothedOverFrames) {
    // Tail only (tracking-style rings): the second frame's box, two pixels further right,
    // becomes the mean of the two frames.
    HandPlaced h(0x800);
    ResultNode* node = h.add(h.planted.face);
    ASSERT_NE(node, nullptr);
    const int32_t first[4] = {70, 80, 12, 12}, second[4] = {110, 80, 12, 12};
    std::copy(first, first + 4, node->result.eye1);
    std::copy(second, second + 4, node->result.eye2);
    h.s.scanner->finishEyes(node);
    const FaceScannerResult once = node->result;
    ASSERT_GT(once.eye1[2], 0);
    ASSERT_GT(once.eye2[2], 0);
    EXPECT_EQ(node->eyeDistance, 40u);
    EXPECT_EQ(once.eye1[2], 20) << "half the eye distance";
    for (int i = 0; i < 4; ++i) {
        node->result.eye1[i] = first[i] + (i == 0 ? 2 : 0);
        node->result.eye2[i] = second[i] + (i == 0 ? 2 : 0);
    }
    h.s.scanner->finishEyes(node);
    EXPECT_EQ(node->result.eye1[0], once.eye1[0] + 1);
    EXPECT_EQ(node->result.eye2[0], once.eye2[0] + 1);
    EXPECT_EQ(node->result.eye1[1], once.eye1[1]);
    EXPECT_EQ(node->eyeCounters[0], 2);
}
