// The search around a known box and the tracking routines: profile matching, squares around
// boxes, overlap removal and box smoothing.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "cascade_support.h"
#include "eye_routines.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;
using fdtest::GreyImage;
using fdtest::Pose;

// Each test gets its own noisy image with one 64-pixel face at (80, 50) and a scanner that has
// already processed it. The tests then call single search and tracking routines on the state that
// run left behind, adding result nodes by hand where they need a track. The destructor body
// releases the scanner while the model and allocator members still exist, then checks that no
// block is left.
struct Tracked {
    fdtest::CountingAllocator alloc;
    fdtest::HandModel model;
    GreyImage img;
    FaceScanner* scanner = nullptr;

    explicit Tracked(uint32_t flags = 0) : img(240, 180, fdtest::kBack) {
        img.addNoise(3, 21);
        img.plantFace(80, 50, 64, 0, Pose::Frontal, false);
        FaceScannerConfig config{};
        config.size = sizeof config;
        config.flags = flags;
        // Static, so the pointer stored in the config remains valid after the constructor returns.
        static const int16_t angles[] = {0, kAngleListEnd};
        config.angles = angles;
        EXPECT_EQ(createFaceScanner(alloc.get(), &config, &scanner), 0);
        // Set before process(), so that the first run already uses the hand-built model.
        scanner->faceModel = &model.model;
        const FaceScannerImage r = fdtest::greyRecord(img);
        // Run for the images it leaves in the scanner, which the routines under test read; what it
        // finds is discarded on the next line, so every test starts with an empty list.
        scanner->ops->process(scanner, &r, nullptr, nullptr);
        scanner->clearResultList();
    }
    ~Tracked() {
        scanner->ops->release(scanner);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.badFrees(), 0u);
    }
    // Returns pointers to the live nodes in list order, not copies. Take a new snapshot after any
    // call that may free nodes.
    std::vector<ResultNode*> nodes() {
        std::vector<ResultNode*> out;
        // The list is circular and resultList is its head, not a node: the walk ends on coming
        // back to it, and an empty list gives an empty vector.
        for (FdLink* l = scanner->resultList.next; l != &scanner->resultList; l = l->next)
            out.push_back(nodeFromLink(l));
        return out;
    }
};

TEST(BoxSearch, FindsTheFaceAroundItsLastBox) {
    struct Case {
        const char* what;
        FdRect box;
        int32_t low;
        // Both the return value and the number of nodes the search leaves in the list.
        int expected;
    } cases[] = {
        {"on the face", {80, 50, 64, 64}, 0, 1},    {"a little off", {86, 44, 64, 64}, 0, 1},
        {"slightly small", {84, 54, 56, 56}, 0, 1}, {"low threshold", {80, 50, 64, 64}, 1, 1},
        {"not square", {80, 50, 64, 60}, 0, 0},     {"empty background", {170, 100, 60, 60}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scanner for each case, so nodes from the previous search don't add to the count.
        Tracked t;
        EXPECT_EQ(t.scanner->searchAroundBox(c.box, 0, 0, 1, c.low), c.expected);
        const std::vector<ResultNode*> found = t.nodes();
        ASSERT_EQ(found.size(), static_cast<size_t>(c.expected));
        if (c.expected) {
            const FdRect& b = found[0]->detectionBox;
            EXPECT_EQ(found[0]->refined, 1);
            EXPECT_EQ(b.w, b.h);
            // Centres are compared rather than corners, because the search may settle on another
            // box size. The planted face is centred on (112, 82).
            EXPECT_NEAR(b.x + b.w / 2, 80 + 32, 10) << b.x << "," << b.y << " " << b.w;
            EXPECT_NEAR(b.y + b.h / 2, 50 + 32, 10) << b.x << "," << b.y << " " << b.w;
            EXPECT_GT(found[0]->score, 0u);
        }
    }
}

// The reference has 7 samples and the candidate 9, so the whole shifts are 0, 1 and 2. The
// half-way row is the mean of the bump at shifts 1 and 2: 1.5 samples of 4 pixels make 6. At
// either whole shift the absolute differences sum to 80 a profile, hence the bound of 3 * 80 for
// three profiles.
TEST(ProjectionProfiles, BestShiftInQuarterSteps) {
    // The reference is a bump; the candidate holds the same bump shifted.
    const std::vector<int32_t> ref = {0, 0, 40, 80, 40, 0, 0};
    struct Case {
        std::vector<int32_t> candidate;
        int32_t step;
        int32_t moved;  // expected box move in pixels
        uint32_t cost;
    } cases[] = {
        {{0, 0, 40, 80, 40, 0, 0, 0, 0}, 4, 0, 0},        // same place
        {{0, 0, 0, 0, 40, 80, 40, 0, 0}, 4, 8, 0},        // two samples on, four pixels a sample
        {{0, 0, 0, 20, 60, 60, 20, 0, 0}, 4, 6, 3 * 80},  // half-way: between shifts 1 and 2
        {{0, 0, 0, 40, 80, 40, 0, 0, 0}, 2, 2, 0},        // one sample at two pixels a sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "moved " << c.moved);
        // The pixels per sample come from the reference and the starting box from the candidate,
        // so the reference's box and the candidate's step stay empty. The 1 marks a profile along
        // x.
        ProjectionProfile r{{ref.data(), ref.data(), ref.data()}, int32_t(ref.size()), 1, c.step, {}};
        ProjectionProfile k{{c.candidate.data(), c.candidate.data(), c.candidate.data()},
                            int32_t(c.candidate.size()),
                            1,
                            0,
                            {100, 50, 40, 30}};
        FdRect out{};
        const uint32_t cost = matchProjectionProfiles(r, k, &out);
        EXPECT_EQ(out.x, 100 + c.moved);
        EXPECT_EQ(out.y, 50);
        EXPECT_EQ(out.w, 40) << "both sides take the side along the profile";
        EXPECT_EQ(out.h, 40);
        // An upper bound only, but the cost is unsigned, so a bound of 0 demands an exact match.
        EXPECT_LE(cost, c.cost);
    }
}

// UINT32_MAX means no match was tried. The first pair is refused because 8 reference samples can't
// slide inside 6, the second because the directions differ although the lengths would fit.
TEST(ProjectionProfiles, RefusedPairs) {
    const std::vector<int32_t> a(8, 1), b(6, 1);
    // Recognisable values, to show that a refusal leaves the output box alone.
    FdRect out{1, 2, 3, 4};
    ProjectionProfile longer{{a.data(), a.data(), a.data()}, 8, 1, 1, {}};
    ProjectionProfile shorter{{b.data(), b.data(), b.data()}, 6, 1, 1, {}};
    EXPECT_EQ(matchProjectionProfiles(longer, shorter, &out), UINT32_MAX);
    ProjectionProfile vertical{{a.data(), a.data(), a.data()}, 8, 0, 1, {}};
    EXPECT_EQ(matchProjectionProfiles(shorter, vertical, &out), UINT32_MAX);
    EXPECT_EQ(out.x, 1) << "nothing written";
    // Along y the y coordinate moves and the height is the side.
    ProjectionProfile refY{{b.data(), b.data(), b.data()}, 6, 0, 3, {}};
    // Flat profiles cost 0 at each of the shifts 0, 1 and 2, so y staying at 20 also shows that a
    // tie keeps the box where it was.
    ProjectionProfile candY{{a.data(), a.data(), a.data()}, 8, 0, 0, {10, 20, 30, 40}};
    EXPECT_EQ(matchProjectionProfiles(refY, candY, &out), 0u);
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.y, 20);
    EXPECT_EQ(out.w, 40);
}

// The square is centred on the box and its half-side is cut to the distance to the nearest image
// edge. For the box at x = -6 the centre is (4, 50), so the half-side drops from 10 to 4 and the
// square starts at (0, 46).
TEST(Tracks, SquareAroundBox) {
    struct Case {
        FdRect box;
        FdRect square;
    } cases[] = {
        {{40, 40, 20, 20}, {40, 40, 20, 20}},
        {{40, 40, 30, 10}, {45, 35, 20, 20}},  // half-side (30 + 10) / 4 about the centre
        {{-6, 40, 20, 20}, {0, 46, 8, 8}},     // the left edge leaves a half-side of 4
        {{85, 85, 20, 20}, {90, 90, 10, 10}},  // 5 pixels left to the far corner
    };
    for (const Case& c : cases) {
        const FdRect s = squareAroundBox(c.box, 100, 100);
        EXPECT_EQ(s.x, c.square.x) << c.box.x;
        EXPECT_EQ(s.y, c.square.y) << c.box.x;
        EXPECT_EQ(s.w, c.square.w) << c.box.x;
        EXPECT_EQ(s.h, c.square.h) << c.box.x;
    }
}

// The boxes at (80, 50) and (85, 55) share 59 x 59 pixels, about 85% of either. In the last case
// the shared strip is 4 pixels wide, about 6%, so both stay whatever their scores, and in their
// old order.
TEST(Tracks, OverlappingTracksKeepTheStronger) {
    struct Case {
        FdRect second;
        uint32_t firstScore, secondScore;
        size_t left;
        int32_t survivorX;
    } cases[] = {
        {{85, 55, 64, 64}, 100, 50, 1, 80},    // heavy overlap: the weaker goes
        {{85, 55, 64, 64}, 50, 100, 1, 85},    // the other way round
        {{140, 50, 64, 64}, 100, 100, 2, 80},  // a sliver of overlap: both stay
    };
    for (const Case& c : cases) {
        Tracked t;
        ASSERT_EQ(t.scanner->addCandidate(FdRect{80, 50, 64, 64}, c.firstScore, 0, 0, 1), 0);
        ASSERT_EQ(t.scanner->addCandidate(c.second, c.secondScore, 0, 0, 1), 0);
        t.scanner->removeOverlappingTracks();
        const std::vector<ResultNode*> left = t.nodes();
        ASSERT_EQ(left.size(), c.left);
        EXPECT_EQ(left[0]->reportedBox.x, c.survivorX);
    }
}

TEST(Tracks, SmoothingAveragesASteadyTrack) {
    Tracked t(0x1);
    ASSERT_EQ(t.scanner->addCandidate(FdRect{80, 50, 64, 64}, 100, 0, 0, 1), 0);
    ResultNode* node = t.nodes()[0];
    const int32_t xs[4] = {80, 82, 81, 83};
    // Only detectionBox is set, as a new detection would do; each smoothTracks() call then counts
    // as one frame. The sum 326 / 4 gives 81 in whole pixels.
    for (int32_t x : xs) {
        node->detectionBox = FdRect{x, 50, 64, 64};
        t.scanner->smoothTracks();
    }
    // Four frames within a tenth of the face: the reported box is their mean.
    EXPECT_EQ(node->reportedBox.x, (80 + 82 + 81 + 83) / 4);
    EXPECT_EQ(node->reportedBox.w, 64);
    // A jump restarts the history and the box follows the detection.
    node->detectionBox = FdRect{150, 90, 64, 64};
    t.scanner->smoothTracks();
    // Averaging the jump with the old positions would stay below 100, for example (82 + 81 + 83 +
    // 150) / 4 = 99, so passing 120 shows that the history was dropped.
    EXPECT_GT(node->reportedBox.x, 120);
}

TEST(Tracks, ProfilesFollowAMovingFace) {
    struct Case {
        int dx, dy;
    } cases[] = {{0, 0}, {6, -4}, {-9, 5}, {3, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "moved " << c.dx << "," << c.dy);
        Tracked t(0x1);
        ASSERT_EQ(t.scanner->addCandidate(FdRect{80, 50, 64, 64}, 100, 0, 0, 1), 0);
        ResultNode* node = t.nodes()[0];
        // Must come before the pixels are replaced below: the reference profiles are taken from
        // the image the scanner holds now.
        ASSERT_TRUE(t.scanner->buildTrackProfiles(node));
        // The next frame: the same face further on, written straight into the scan image.
        GreyImage next(t.img.width, t.img.height, fdtest::kBack);
        // Another noise seed than the first frame's, so the match has to rest on the face and not
        // on identical noise.
        next.addNoise(3, 22);
        next.plantFace(80 + c.dx, 50 + c.dy, 64, 0, Pose::Frontal, false);
        // Overwriting the scanner's own image, instead of calling process() again, keeps the node
        // and its profiles and runs no detection.
        ScanImage* grey = t.scanner->greyImage[0];
        for (int y = 0; y < next.height; ++y)
            std::copy(&next.at(0, y), &next.at(0, y) + next.width, grey->data + size_t(y) * grey->width);
        ASSERT_TRUE(t.scanner->trackByProfiles(node));
        EXPECT_NEAR(node->detectionBox.x, 80 + c.dx, 2);
        EXPECT_NEAR(node->detectionBox.y, 50 + c.dy, 2);
        EXPECT_EQ(node->detectionBox.w, 64);
    }
}

// The call has three outcomes: the track when the new box is merged into it, null when the new box
// is dropped, and the new node when both stay. Shared areas of the 4096-pixel box are 3844, 2048,
// 1216 and 0. The first two exceed the 40% tested below and merge; 1216 is about 30% and is
// dropped.
TEST(Tracks, MergingANewDetection) {
    struct Case {
        const char* what;
        FdRect fresh;
        int32_t freshHits;
        size_t left;
        bool freshSurvives;  // as its own node
    } cases[] = {
        {"same face", {82, 52, 64, 64}, 1, 1, false},                       // moves onto the track
        {"half overlap", {112, 50, 64, 64}, 1, 1, false},                   // still the same face
        {"a third overlapping, few hits", {125, 50, 64, 64}, 1, 1, false},  // the new one goes
        {"no overlap", {160, 100, 60, 60}, 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tracked t(0x1);
        ASSERT_EQ(t.scanner->addCandidate(FdRect{80, 50, 64, 64}, 100, 0, 0, 1), 0);
        ASSERT_EQ(t.scanner->addCandidate(c.fresh, 100, 0, 0, c.freshHits), 0);
        // Candidates are listed in the order they were added, so the first is the track and the
        // second the new detection.
        ResultNode* track = t.nodes()[0];
        ResultNode* fresh = t.nodes()[1];
        ResultNode* survivor = t.scanner->mergeWithOverlappingTrack(fresh);
        // Taken again because the merge may have freed the new node. From here on, fresh is only
        // compared as a pointer and not read.
        const std::vector<ResultNode*> left = t.nodes();
        ASSERT_EQ(left.size(), c.left);
        if (c.freshSurvives) {
            EXPECT_EQ(survivor, fresh);
        } else if (c.left == 1 && overlapArea(c.fresh, FdRect{80, 50, 64, 64}) * 10 > 64 * 64 * 4) {
            EXPECT_EQ(survivor, track);
            EXPECT_EQ(track->detectionBox.x, c.fresh.x) << "the track takes the new boxes";
        } else {
            EXPECT_EQ(survivor, nullptr);
            EXPECT_EQ(left[0], track);
        }
    }
}

// Sizes are judged against the 64-pixel track: 72 (1.125 times) passes, while 90 (about 1.4 times)
// and 40 (about 0.6 times) fail. A zero width must be refused too.
TEST(Tracks, PlausibleSizes) {
    Tracked t(0x1);
    ASSERT_EQ(t.scanner->addCandidate(FdRect{80, 50, 64, 64}, 100, 0, 0, 1), 0);
    const ResultNode* node = t.nodes()[0];
    struct Case {
        FdRect box;
        bool plausible;
    } cases[] = {
        {{80, 50, 64, 64}, true},  {{80, 50, 72, 72}, true}, {{80, 50, 90, 90}, false},
        {{80, 50, 40, 40}, false}, {{80, 50, 0, 64}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.scanner->isPlausibleTrack(node, c.box), c.plausible) << c.box.w;
        // Without colour every pixel passes the skin test; only the size decides.
        EXPECT_EQ(t.scanner->checkSkinCoverage(node, c.box, true), c.plausible) << c.box.w;
    }
}

// buildTrackProfiles() is left out on purpose: with nothing to compare against, tracking has to
// report failure.
TEST(Tracks, ProfilesNeedAReference) {
    Tracked t(0x1);
    ASSERT_EQ(t.scanner->addCandidate(FdRect{80, 50, 64, 64}, 100, 0, 0, 1), 0);
    EXPECT_FALSE(t.scanner->trackByProfiles(t.nodes()[0]));
}

}  // namespace
