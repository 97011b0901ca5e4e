// Still-mode detection from image to grouped faces: planted faces, the scale table, the
// driver's effort and progress rules, and the allocator balance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cascade_support.h"
#include "regression_fixtures.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;
using fdtest::GreyImage;
using fdtest::greyRecord;
using fdtest::Pose;

// Intersection over union, from 0 for boxes that are apart or only touch to 1 for equal boxes. Two
// 60-pixel squares shifted sideways by 20 share 2400 of 4800 pixels, which is 0.5, the limit the
// tests use.
double overlap(const FaceScannerResult& r, const FdRect& b) {
    const int iw = std::min(r.x + r.w, b.x + b.w) - std::max(r.x, b.x);
    const int ih = std::min(r.y + r.h, b.y + b.h) - std::max(r.y, b.y);
    if (iw <= 0 || ih <= 0) return 0;
    const double inter = double(iw) * ih;
    return inter / (double(r.w) * r.h + double(b.w) * b.h - inter);
}

// Owns a scanner together with the allocator it was created from, and checks the block balance at
// the end of every test that uses it.
struct Scanner {
    fdtest::CountingAllocator alloc;
    FaceScanner* scanner = nullptr;
    std::vector<int16_t> angles;

    // An empty angle list leaves config.angles null, as config starts zeroed. EXPECT is used
    // because the fatal ASSERT macros cannot appear in a constructor.
    explicit Scanner(uint32_t flags = 0, std::vector<int16_t> angleList = {}, uint32_t minFace = 0,
                     uint32_t maxFace = 0, int32_t effort = 0, uint32_t widthPercent = 0) {
        FaceScannerConfig config{};
        config.size = sizeof config;
        config.flags = flags;
        config.minFaceSize = minFace;
        config.maxFaceSize = maxFace;
        config.searchWidthPercent = widthPercent;
        config.effortLevel = effort;
        // The list is kept in a member so that the pointer in config stays valid as long as the
        // scanner lives. The end marker is added here, so callers pass angles only.
        angles = std::move(angleList);
        if (!angles.empty()) {
            angles.push_back(kAngleListEnd);
            config.angles = angles.data();
        }
        EXPECT_EQ(createFaceScanner(alloc.get(), &config, &scanner), 0);
    }
    // The release comes first, then the count. The allocator is a member and is destroyed only
    // after this body, so its counters are still readable here.
    ~Scanner() {
        if (scanner) scanner->ops->release(scanner);
        EXPECT_EQ(alloc.liveBlocks(), 0u) << "every block goes back in release";
        EXPECT_EQ(alloc.badFrees(), 0u);
    }
    // Passing null asks for the first result and passing a result asks for the one after it. The
    // entries are copied, so they can be compared after the scanner has processed another image.
    std::vector<FaceScannerResult> results() {
        std::vector<FaceScannerResult> out;
        for (const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            out.push_back(*r);
        return out;
    }
};

// Each case plants one face and expects exactly one result at that place, with the planted roll
// and the listed view. The mirrored profile must come out as -90 where the plain one gives 90.
TEST(PlantedFaces, FoundOnceWhereTheyWere) {
    struct Case {
        int roll;
        Pose pose;
        bool mirrored;
        int x, y, side;
        int view;  // expected
    } cases[] = {
        {0, Pose::Frontal, false, 70, 40, 60, 0},   {90, Pose::Frontal, false, 40, 50, 66, 0},
        {180, Pose::Frontal, false, 90, 30, 56, 0}, {-90, Pose::Frontal, false, 60, 60, 72, 0},
        {0, Pose::Profile, false, 80, 40, 64, 90},  {0, Pose::Profile, true, 50, 50, 64, -90},
        {30, Pose::Frontal, false, 70, 50, 60, 0},  {-30, Pose::Frontal, false, 60, 40, 66, 0},
        {150, Pose::Frontal, false, 80, 40, 62, 0},
    };
    // Both models are built before the loop because each scanner stores only a pointer to its
    // model, which must outlive it.
    fdtest::HandModel frontalModel(true, false), profileModel(false, true);
    frontalModel.addRolledFamily();
    for (const Case& c : cases) {
        const fdtest::HandModel& model = c.pose == Pose::Profile ? profileModel : frontalModel;
        SCOPED_TRACE(::testing::Message()
                     << "roll " << c.roll << (c.pose == Pose::Profile ? " profile" : " frontal")
                     << (c.mirrored ? " mirrored" : ""));
        GreyImage img(220, 180, fdtest::kBack);
        img.addNoise(4, 3);
        img.plantFace(c.x, c.y, c.side, c.roll, c.pose, c.mirrored);
        // The angle list holds just the planted roll, so the case checks detection at that angle
        // and not the choice among several.
        Scanner s(0, {static_cast<int16_t>(c.roll)});
        s.scanner->faceModel = &model.model;
        const FaceScannerImage record = greyRecord(img);
        ASSERT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), 0);
        const std::vector<FaceScannerResult> faces = s.results();
        ASSERT_EQ(faces.size(), 1u);
        const FdRect planted{c.x, c.y, c.side, c.side};
        // Position and size are held only to an overlap of one half, since the scan moves in steps
        // and scales; roll, view and id must match exactly.
        EXPECT_GE(overlap(faces[0], planted), 0.5)
            << faces[0].x << "," << faces[0].y << " " << faces[0].w << "x" << faces[0].h;
        EXPECT_EQ(faces[0].roll, c.roll);
        EXPECT_EQ(faces[0].view, c.view);
        EXPECT_EQ(faces[0].id, 1);
        EXPECT_GT(faces[0].strength, 0);
        const FaceScannerResult* selected = s.scanner->ops->selectedResult(s.scanner);
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->id, 1);
    }
}

// Noise alone must give the no-face status, an empty result list and no selected result, so all
// three ways of asking agree.
TEST(PlantedFaces, NothingInAPlainImage) {
    fdtest::HandModel model;
    GreyImage img(160, 120, fdtest::kBack);
    img.addNoise(6, 9);
    Scanner s;
    s.scanner->faceModel = &model.model;
    const FaceScannerImage record = greyRecord(img);
    EXPECT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), kFsNoFace);
    EXPECT_TRUE(s.results().empty());
    EXPECT_EQ(s.scanner->ops->selectedResult(s.scanner), nullptr);
}

// One scanner processes two images of different size. The second holds fewer faces at another
// place, so a result left from the first call would show up in the count.
TEST(PlantedFaces, SecondCallReportsOnlyItsOwnImage) {
    fdtest::HandModel model;
    Scanner s;
    s.scanner->faceModel = &model.model;
    GreyImage first(200, 160, fdtest::kBack);
    first.plantFace(30, 30, 60, 0, Pose::Frontal, false);
    first.plantFace(120, 70, 60, 0, Pose::Frontal, false);
    FaceScannerImage record = greyRecord(first);
    ASSERT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), 0);
    EXPECT_EQ(s.results().size(), 2u);
    GreyImage second(150, 130, fdtest::kBack);
    second.plantFace(50, 40, 50, 0, Pose::Frontal, false);
    record = greyRecord(second);
    ASSERT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), 0);
    const auto faces = s.results();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_GE(overlap(faces[0], FdRect{50, 40, 50, 50}), 0.5);
}

TEST(PlantedFaces, SkinGatedScanOfAColourFrame) {
    // Colour flag: the skin map gates the grid; a skin-toned face on a neutral background is
    // still found once, and the colour statistics of its centre are measured.
    fdtest::HandModel model;
    GreyImage grey(200, 160, fdtest::kBack);
    grey.plantFace(70, 40, 60, 0, Pose::Frontal, false);
    std::vector<uint8_t> rgb(static_cast<size_t>(grey.width) * grey.height * 3);
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x) {
            const int v = grey.at(x, y);
            // Pixels inside the square that still have the background value stay neutral, so only
            // the drawn face gets a skin tone.
            const bool face = x >= 70 && x < 130 && y >= 40 && y < 100 && v != fdtest::kBack;
            uint8_t* p = &rgb[(static_cast<size_t>(y) * grey.width + x) * 3];
            // Raising red and lowering blue moves the colour away from grey: a value of 150
            // becomes 195, 150, 115. The clamps keep very bright and very dark pixels within a
            // byte.
            p[0] = static_cast<uint8_t>(face ? std::min(255, v + 45) : v);
            p[1] = static_cast<uint8_t>(v);
            p[2] = static_cast<uint8_t>(face ? std::max(0, v - 35) : v);
        }
    Scanner s(kFlagColour | 0x800);
    s.scanner->faceModel = &model.model;
    FaceScannerImage record = greyRecord(grey);
    // The record is made from the grey image for its width and height; format, stride and pixels
    // are then replaced. The stride is in bytes, three per pixel.
    record.format = 6;  // R G B
    record.stride = grey.width * 3;
    record.pixels = rgb.data();
    ASSERT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), 0);
    const auto faces = s.results();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_GE(overlap(faces[0], FdRect{70, 40, 60, 60}), 0.5);
    EXPECT_EQ(s.scanner->frameState->colourFlag, 1);
    EXPECT_NE(s.scanner->frameState->thresholdSelector, 0);
    // Steps from the public result back to the node that holds it, to read the colour
    // measurements.
    const ResultNode* node = nodeFromResult(s.scanner->ops->nextResult(s.scanner, nullptr));
    EXPECT_EQ(node->colourStats, 1);
    EXPECT_LT(node->cbLow, 128);  // skin lies below neutral blue-difference
    EXPECT_GT(node->crHigh, 128);
}

TEST(PlantedFaces, BuiltinModelFindsAHeldOutFaceWithItsEyes) {
    // The compiled-in model, the default angle list with both profile views and eye search: a
    // held-out person's aligned crop (face square 18, 18, 60, 60 of the 96-pixel crop) scaled
    // into a grainy scene so that its face square covers (100, 60, 90, 90).
    const fdfixtures::Grey crop = fdfixtures::readPgm(fdfixtures::fixturePath("face_can_008f.pgm"));
    ASSERT_EQ(crop.width, 96) << "missing or unreadable fixture";
    GreyImage img(320, 240, fdtest::kBack);
    img.addNoise(20, 5);
    const FdRect face{100, 60, 90, 90};
    // Equals 2/3, so the crop is enlarged by one half and the 60-pixel face square becomes 90
    // pixels.
    const double k = 60.0 / face.w;  // crop pixels per scene pixel
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Maps pixel centres to pixel centres, hence the half added before scaling and taken
            // off after it. Scene column 100 lands at 17.83 in the crop, just inside the left edge
            // of the face square.
            const double u = (x + 0.5 - face.x) * k + 18 - 0.5, v = (y + 0.5 - face.y) * k + 18 - 0.5;
            // Scene pixels that fall outside the crop keep their noise. The paste covers columns
            // 74 to 215 and rows 34 to 175.
            if (u < 0 || v < 0 || u > 95 || v > 95) continue;
            // Capping at 94 keeps the right and lower neighbours inside the 96-pixel crop; at u =
            // 95 the fraction becomes 1 and picks column 95 itself.
            const int u0 = std::min(static_cast<int>(u), 94), v0 = std::min(static_cast<int>(v), 94);
            const double fu = u - u0, fv = v - v0;
            const double p = (crop.at(u0, v0) * (1 - fu) + crop.at(u0 + 1, v0) * fu) * (1 - fv) +
                             (crop.at(u0, v0 + 1) * (1 - fu) + crop.at(u0 + 1, v0 + 1) * fu) * fv;
            img.at(x, y) = static_cast<uint8_t>(p + 0.5);
        }
    // faceModel stays null here, so FaceScanner::model() falls back to the compiled-in model.
    Scanner s(kFlagLocateEyes);
    const FaceScannerImage record = greyRecord(img);
    ASSERT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), 0);
    const std::vector<FaceScannerResult> faces = s.results();
    ASSERT_EQ(faces.size(), 1u) << "exactly the pasted face";
    EXPECT_GE(overlap(faces[0], face), 0.5) << faces[0].x << "," << faces[0].y << " " << faces[0].w;
    EXPECT_EQ(faces[0].view, 0);
    EXPECT_LE(std::abs(faces[0].roll), 10);
    // Both eyes inside the face's upper half, the image-left one first.
    ASSERT_GT(faces[0].eye1[2], 0);
    ASSERT_GT(faces[0].eye2[2], 0);
    EXPECT_LT(faces[0].eye1[0], faces[0].eye2[0]);
    for (const int32_t* eye : {faces[0].eye1, faces[0].eye2}) {
        const int cx = eye[0] + eye[2] / 2, cy = eye[1] + eye[3] / 2;
        // The eye centres are checked against the pasted square, not the detected one, so a
        // shifted detection cannot hide misplaced eyes.
        EXPECT_TRUE(cx > face.x && cx < face.x + face.w && cy > face.y && cy < face.y + face.h / 2)
            << cx << "," << cy;
    }
}

// Checks the table that process() builds from the image size and the face limits. The images are
// blank, so every call reports no face, also when the table is empty.
TEST(ScaleTable, SizesOfTheScanPasses) {
    // Face sizes in pixels: (window x scale + 512) >> 10 with the 22 window for the main
    // scales and the 14 window for the small ones.
    struct Case {
        int width, height;
        uint32_t minFace, maxFace;
        std::vector<int> mainSizes, smallSizes;
        std::vector<int> scales;  // when given, the exact table
    } cases[] = {
        {320,
         240,
         0,
         0,
         {211, 192, 175, 159, 145, 132, 120, 109, 99, 90, 82, 75, 68,
          62,  56,  51,  46,  42,  38,  35,  32,  29, 26, 24, 22, 20},
         {18, 16, 14, 13},
         {}},
        {40, 14, 0, 0, {}, {}, {}},                          // M = 13: nothing to scan
        {40, 15, 0, 0, {}, {14, 13}, {1024, 925}},           // M = 14: two small scales
        {200, 200, 20, 21, {}, {20, 18}, {1463, 1321}},      // only small scales, from 20 upward
        {200, 200, 18, 30, {26, 24, 22, 20}, {18, 16}, {}},  // the largest of an even count is left out
        {200, 200, 19, 22, {22, 20}, {}, {1024, 931}},
    };
    // An empty scales list means only the rounded sizes are compared, not the exact entries.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << "x" << c.height << " min " << c.minFace << " max " << c.maxFace);
        Scanner s(0, {}, c.minFace, c.maxFace);
        GreyImage img(c.width, c.height, fdtest::kBack);
        const FaceScannerImage record = greyRecord(img);
        EXPECT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), kFsNoFace);
        const FaceScanner& f = *s.scanner;
        ASSERT_EQ(f.mainScaleCount, static_cast<int>(c.mainSizes.size()));
        ASSERT_EQ(f.smallScaleCount, static_cast<int>(c.smallSizes.size()));
        ASSERT_EQ(f.scaleCount, f.mainScaleCount + f.smallScaleCount);
        // Main scales come first in scaleTable and small ones follow directly. The first entry of
        // the 320 x 240 case, 9821, gives (22 * 9821 + 512) >> 10 = 211.
        for (int i = 0; i < f.mainScaleCount; ++i)
            EXPECT_EQ((22 * f.scaleTable[i] + 512) >> 10, c.mainSizes[static_cast<size_t>(i)])
                << "main " << i;
        for (int i = 0; i < f.smallScaleCount; ++i)
            EXPECT_EQ((14 * f.scaleTable[f.mainScaleCount + i] + 512) >> 10,
                      c.smallSizes[static_cast<size_t>(i)])
                << "small " << i;
        if (!c.scales.empty()) {
            EXPECT_EQ(std::vector<int>(f.scaleTable, f.scaleTable + f.scaleCount), c.scales);
        }
    }
    // The fixed end points of the 320 x 240 table.
    Scanner s;
    GreyImage img(320, 240, fdtest::kBack);
    const FaceScannerImage record = greyRecord(img);
    s.scanner->ops->process(s.scanner, &record, nullptr, nullptr);
    const int32_t* t = s.scanner->scaleTable;
    // Entry 24 is 1024, one image pixel per model pixel, which is the 22-pixel face. The 26 main
    // entries end at index 25, so the four small scales start at 26.
    EXPECT_EQ(t[0], 9821);
    EXPECT_EQ(t[24], 1024);
    EXPECT_EQ(t[25], 931);
    EXPECT_EQ(std::vector<int>(t + 26, t + 30), (std::vector<int>{1317, 1170, 1024, 951}));
}

// Records each progress call in order and can ask the scan to stop.
struct Progress {
    std::vector<std::pair<int, int>> calls;
    int stopAtPhase = -1;
    // Static, so that it can be passed as a plain function pointer; data carries the Progress
    // object. Returning 1 requests the stop, and the call that triggers it is recorded as well.
    static int callback(void* data, int phase, int amount) {
        auto* p = static_cast<Progress*>(data);
        p->calls.emplace_back(phase, amount);
        return phase == p->stopAtPhase ? 1 : 0;
    }
};

TEST(Driver, ProgressStopsAndEffort) {
    fdtest::HandModel model;
    GreyImage img(200, 160, fdtest::kBack);
    img.plantFace(60, 40, 60, 0, Pose::Frontal, false);
    const FaceScannerImage record = greyRecord(img);

    // Stopping in phase 0 must end the scan after a single callback, with the stopped status and
    // no results, yet the frame still counts as processed.
    Progress stop;
    stop.stopAtPhase = 0;
    {
        Scanner s;
        s.scanner->faceModel = &model.model;
        EXPECT_EQ(s.scanner->ops->process(s.scanner, &record, &Progress::callback, &stop), kFsStopped);
        EXPECT_TRUE(s.results().empty());
        ASSERT_EQ(stop.calls.size(), 1u);
        EXPECT_EQ(s.scanner->framesProcessed, 1u);
    }
    // Effort 85 and 95 both scan with step 1; only 95 adds the second pass, which doubles
    // the announced total.
    Progress normal, doubled;
    {
        Scanner s(0, {}, 0, 0, 85);
        s.scanner->faceModel = &model.model;
        EXPECT_EQ(s.scanner->ops->process(s.scanner, &record, &Progress::callback, &normal), 0);
        ASSERT_GE(normal.calls.size(), 3u);
        // The first call announces the total in phase 0 and the last one is phase 2 with amount 0.
        // The announced total is what the two effort levels are compared by.
        EXPECT_EQ(normal.calls.front().first, 0);
        EXPECT_EQ(normal.calls.back(), std::make_pair(2, 0));
    }
    {
        Scanner s(0, {}, 0, 0, 95);
        s.scanner->faceModel = &model.model;
        EXPECT_EQ(s.scanner->ops->process(s.scanner, &record, &Progress::callback, &doubled), 0);
        // The scanner was created with flags 0, so this flag can only have come from the effort
        // level.
        EXPECT_TRUE(s.scanner->flags & kFlagSecondPass);
        EXPECT_EQ(s.scanner->baseStep, 1);
        EXPECT_EQ(doubled.calls.front().second, 2 * normal.calls.front().second);
    }
}

// Effort 0 is tried with two image sizes and gives different steps, 3 and 2 against 5 and 1. With
// effort 60 the base step is 5 - 80 / 40 = 3, while 20 stays at 5 and 85 reaches 1.
TEST(Driver, StepsAndSearchRectangle) {
    struct Case {
        int width, height;
        int32_t effort;
        uint32_t widthPercent;
        int base, alt;
        FdRect search;
    } cases[] = {
        {60, 50, 0, 0, 3, 2, {0, 0, 60, 50}},
        {640, 100, 0, 50, 5, 1, {160, 0, 320, 100}},
        {300, 200, 20, 0, 5, 1, {0, 0, 300, 200}},
        {300, 200, 60, 0, 3, 1, {0, 0, 300, 200}},  // 5 + (1 - 5) x 20 / 40
        {300, 200, 85, 0, 1, 1, {0, 0, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " effort " << c.effort);
        Scanner s(0, {}, 0, 0, c.effort, c.widthPercent);
        GreyImage img(c.width, c.height, fdtest::kBack);
        const FaceScannerImage record = greyRecord(img);
        // The status is ignored because only the steps and the rectangle set up by the call
        // matter. A width of 50 percent keeps the middle 320 of 640 columns, starting at (640 -
        // 320) / 2 = 160, at full height.
        s.scanner->ops->process(s.scanner, &record, nullptr, nullptr);
        EXPECT_EQ(s.scanner->baseStep, c.base);
        EXPECT_EQ(s.scanner->altStepFloor, c.alt);
        const FdRect r = s.scanner->searchRect;
        EXPECT_EQ(r.x, c.search.x);
        EXPECT_EQ(r.y, c.search.y);
        EXPECT_EQ(r.w, c.search.w);
        EXPECT_EQ(r.h, c.search.h);
    }
}

// A normal run first counts the allocations, then each of them is made to fail once with a fresh
// scanner. The destructor of Scanner does the leak check in every round.
TEST(Driver, FailedAllocationsLeaveNothingBehind) {
    // Fail each allocation of a detection in turn: the call reports the failure or goes on
    // without the block, and release still returns every block.
    fdtest::HandModel model;
    GreyImage img(120, 100, fdtest::kBack);
    img.plantFace(30, 20, 56, 0, Pose::Frontal, false);
    const FaceScannerImage record = greyRecord(img);
    size_t total = 0;
    {
        Scanner s;
        s.scanner->faceModel = &model.model;
        // Creating the scanner also allocates, so the count is taken from here and covers the
        // process() call alone.
        const size_t before = s.alloc.allocateCalls();
        ASSERT_EQ(s.scanner->ops->process(s.scanner, &record, nullptr, nullptr), 0);
        total = s.alloc.allocateCalls() - before;
    }
    // With a total of 0 the loop below would not run and the test would pass without checking
    // anything.
    ASSERT_GT(total, 0u);
    for (size_t n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        Scanner s;
        s.scanner->faceModel = &model.model;
        // Set after construction, so creation succeeds and the failure falls inside process().
        s.alloc.failAllocation(n);
        const int status = s.scanner->ops->process(s.scanner, &record, nullptr, nullptr);
        // Success is accepted because some blocks are optional: without the walk plan cache, for
        // example, walkWindow uses the general walk.
        EXPECT_TRUE(status == 0 || status == kFsNoMemory || status == kFsNoFace) << status;
    }
}

}  // namespace
