// Window tests on a prepared frame, and candidate creation with its patch re-test.
#include <gtest/gtest.h>

#include <vector>

#include "cascade_support.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;
using fdtest::GreyImage;
using fdtest::Pose;

// A scanner that has processed one grey image, so its frame buffers and integrals hold it.
class PreparedFrame : public ::testing::Test {
protected:
    fdtest::CountingAllocator alloc;
    fdtest::HandModel model;
    FaceScanner* scanner = nullptr;
    GreyImage image{160, 120, fdtest::kBack};

    void prepare() {
        FaceScannerConfig config{};
        config.size = sizeof config;
        ASSERT_EQ(createFaceScanner(alloc.get(), &config, &scanner), 0);
        scanner->faceModel = &model.model;
        FaceScannerImage r{};
        r.size = sizeof r;
        r.width = image.width;
        r.height = image.height;
        r.stride = image.width;
        r.format = 1;
        r.pixels = image.pixels.data();
        scanner->ops->process(scanner, &r, nullptr, nullptr);
        scanner->clearResultList();
    }
    void useScale(int32_t s) {
        scanner->modelSize = 22;
        scanner->scale = s;
        scanner->areaFactor = static_cast<uint32_t>((1ull << 30) / (uint64_t(s) * s));
        scanner->setVarianceShifts((s * 22) >> 10);
        scanner->curRoll = 0;
        scanner->curView = 0;
    }
    size_t resultCount() const {
        size_t n = 0;
        for (const FdLink* l = scanner->resultList.next; l != &scanner->resultList; l = l->next) ++n;
        return n;
    }
    void TearDown() override {
        if (scanner) scanner->ops->release(scanner);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.badFrees(), 0u);
    }
};

TEST_F(PreparedFrame, WindowOutcomes) {
    image.plantFace(60, 30, 56, 0, Pose::Frontal, false);
    prepare();
    useScale(2607);  // 56-pixel windows
    // The region's own origin puts the corner outside: rejected before anything is read.
    EXPECT_EQ(scanner->testWindow(0, 10, 10), -101);
    EXPECT_EQ(scanner->testWindow(10, 0, 10), -101);
    // The last window that fits ends on the region's last column and row.
    EXPECT_NE(scanner->testWindow(104, 64, 10), -101);
    EXPECT_EQ(scanner->testWindow(105, 64, 10), -101);
    EXPECT_EQ(scanner->testWindow(104, 65, 10), -101);
    // Flat background: too little contrast, and without recomputing the stored factor the
    // next call is refused the same way wherever it is.
    EXPECT_EQ(scanner->testWindow(5, 5, 10), -103);
    EXPECT_EQ(scanner->testWindow(60, 30, 9), -103);
    // The face: found, and its stored contrast factor serves the second cascade.
    const int first = scanner->testWindow(60, 30, 10);
    EXPECT_GT(first, 0);
    EXPECT_EQ(scanner->testWindow(60, 30, 9), first);
    EXPECT_EQ(scanner->bucket, 0);
    // A side view at a roll off the square's axes has no cascade.
    scanner->curRoll = 30;
    scanner->curView = 90;
    EXPECT_EQ(scanner->testWindow(60, 30, 11), -101);
    // A half-profile window at roll 30 always becomes view 45; a profile one at 45, view -90.
    scanner->curRoll = 30;
    scanner->curView = -45;
    scanner->testWindow(60, 30, 10);
    EXPECT_EQ(scanner->curView, 45);
    scanner->curRoll = 45;
    scanner->curView = 90;
    scanner->testWindow(60, 30, 10);
    EXPECT_EQ(scanner->curView, -90);
}

// A window's contrast factor is 2^10 over the spread of its grey levels, whatever its size:
// for windows over 704 pixels too, where the 32-bit squares and products of the measure wrap.
TEST_F(PreparedFrame, ContrastOfWindowsOverSevenHundredPixels) {
    // Cells of 8 x 8 pixels alternately mean + a and mean - a: a spread of a over whole cells.
    image = GreyImage(2240, 2240, 0);
    const int mean = 150, a = 24;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.at(x, y) = uint8_t(((x / 8 + y / 8) % 2) ? mean + a : mean - a);
    prepare();
    for (const int n : {720, 1104, 1600, 2200}) {
        SCOPED_TRACE(n);
        useScale((n * 1024 + 21) / 22);
        ASSERT_EQ((scanner->scale * 22) >> 10, n);
        const double expected = 1024.0 / a;
        const int32_t factor = scanner->windowContrast(17, 9);
        EXPECT_NEAR(factor, expected, expected * 0.03 + 1);
    }
}

TEST_F(PreparedFrame, CandidateBoxChecks) {
    prepare();
    scanner->curRoll = 0;
    scanner->curView = 0;
    struct Case {
        FdRect box;
        int status;
    } cases[] = {
        {{100, 60, 60, 60}, 0},  // reaches the right and bottom edges exactly
        {{101, 60, 60, 60}, kFsBadArgument},
        {{100, 61, 60, 60}, kFsBadArgument},
        {{-1, 0, 20, 20}, kFsBadArgument},
        {{0, -1, 20, 20}, kFsBadArgument},
        {{0, 0, 0, 20}, kFsBadArgument},
        {{0, 0, 20, 0}, kFsBadArgument},
        {{10, 10, 10, 10}, 0},
    };
    for (const Case& c : cases) {
        const size_t before = resultCount();
        EXPECT_EQ(scanner->addCandidate(c.box, 40, 0, 0, 2), c.status) << c.box.x << "," << c.box.y;
        EXPECT_EQ(resultCount(), before + (c.status == 0 ? 1 : 0));
    }
    // The node records the window as given.
    const ResultNode* last = nodeFromLink(scanner->resultList.prev);
    EXPECT_EQ(last->score, 40u);
    EXPECT_EQ(last->hits, 2);
    EXPECT_EQ(last->result.strength, 40);
    EXPECT_EQ(last->storedArea, 100u);
    EXPECT_EQ(last->lumaMean, fdtest::kBack);
    EXPECT_EQ(last->lumaDeviation, 0);
    EXPECT_EQ(last->trackState, 1);
}

TEST_F(PreparedFrame, CentreStatisticsSampleTheCentre) {
    // A 25-pixel face has a 10 x 10 centre; a 50-pixel one a 20 x 20 centre sampled on a grid.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.at(x, y) = static_cast<uint8_t>((x + y) % 2 ? 100 : 140);
    prepare();
    scanner->curRoll = 0;
    scanner->curView = 0;
    ASSERT_EQ(scanner->addCandidate({10, 10, 25, 25}, 50, 0, 0, 1), 0);
    const ResultNode* small = nodeFromLink(scanner->resultList.prev);
    EXPECT_EQ(small->lumaMean, 120);
    EXPECT_EQ(small->lumaDeviation, 20);  // population of 50 + 50: sample deviation 20.1
    // Levels are the largest grey whose cumulative count stays below the target.
    EXPECT_EQ(small->lumaLow, 99);
    EXPECT_EQ(small->lumaHigh, 139);
    ASSERT_EQ(scanner->addCandidate({60, 40, 50, 50}, 50, 0, 0, 1), 0);
    const ResultNode* large = nodeFromLink(scanner->resultList.prev);
    // Grid columns and rows step by 2 from an even offset: every sample has the same parity.
    EXPECT_EQ(large->lumaDeviation, 0);
}

TEST_F(PreparedFrame, DoubtfulRollsAreRetestedUpright) {
    image.plantFace(60, 30, 60, 30, Pose::Frontal, false);
    prepare();
    // Roll 30 on the tilted face: the upright patch confirms it and its counts replace the scan's.
    scanner->curRoll = 30;
    scanner->curView = 0;
    ASSERT_EQ(scanner->addCandidate({60, 30, 60, 60}, 999, 0, 0, 11), 0);
    const ResultNode* node = nodeFromLink(scanner->resultList.prev);
    EXPECT_GE(node->hits, 1);
    EXPECT_LE(node->hits, 7);
    EXPECT_NE(node->score, 999u);
    EXPECT_GE(node->score, 150u);
    EXPECT_EQ(node->result.strength, static_cast<int32_t>(std::min<uint32_t>(node->score, 100)));
    // Scanner state is back as it was.
    EXPECT_EQ(scanner->curRoll, 30);
    EXPECT_EQ(scanner->greyImage[0]->width, 160u);
    // The same roll on plain background: the patch finds nothing and the node goes again.
    const size_t before = resultCount();
    EXPECT_EQ(scanner->addCandidate({0, 0, 40, 40}, 999, 0, 0, 11), kFsNoFace);
    EXPECT_EQ(resultCount(), before);
    // Axis rolls skip the re-test: the scan's counts stay.
    scanner->curRoll = 90;
    ASSERT_EQ(scanner->addCandidate({0, 0, 40, 40}, 999, 0, 0, 11), 0);
    EXPECT_EQ(nodeFromLink(scanner->resultList.prev)->hits, 11);
    // A negative threshold offset re-tests even axis rolls.
    scanner->tolerance = -100;
    scanner->curRoll = 0;
    EXPECT_EQ(scanner->addCandidate({0, 0, 40, 40}, 999, 0, 0, 11), kFsNoFace);
}

TEST_F(PreparedFrame, CandidateAllocationFailuresLeaveTheListAlone) {
    prepare();
    scanner->curRoll = 0;
    scanner->curView = 0;
    for (size_t n = 1; n <= 5; ++n) {
        alloc.failAllocation(n);
        EXPECT_EQ(scanner->addCandidate({10, 10, 30, 30}, 50, 0, 0, 1), kFsNoMemory) << n;
        EXPECT_EQ(resultCount(), 0u);
    }
    alloc.failAllocation(0);
    // The patch buffers failing count as a rejection.
    scanner->curRoll = 30;
    alloc.failAllocation(6);
    EXPECT_EQ(scanner->addCandidate({10, 10, 30, 30}, 50, 0, 0, 1), kFsNoFace);
    alloc.failAllocation(0);
    EXPECT_EQ(resultCount(), 0u);
}

}  // namespace
