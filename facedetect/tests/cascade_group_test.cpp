// Grouping of accepted windows and suppression of overlapping faces.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cascade_model.h"
#include "support_counting_allocator.h"

namespace {

using namespace vmfd;

// One accepted window as it enters grouping; add() turns it into a result node.
struct Window {
    FdRect box;
    int32_t roll;
    int32_t view;
    uint32_t score;
};

// What is compared of a node that survives grouping. Ids are numbered by group before overlapping
// faces are suppressed, so a single remaining face can carry id 2.
struct Face {
    FdRect box;
    int32_t roll;
    uint32_t score;
    int32_t id;
};

// Fills the scanner's result list by hand, runs groupDetections() on it and reads back what is
// left. No image or model is needed, since grouping works on the list alone. Nodes come from the
// counting allocator, so TearDown notices a dropped window that was not freed, or was freed twice.
class Grouping : public ::testing::Test {
protected:
    fdtest::CountingAllocator alloc;
    FaceScanner* scanner = nullptr;

    void SetUp() override {
        FaceScannerConfig config{};
        config.size = sizeof config;
        ASSERT_EQ(createFaceScanner(alloc.get(), &config, &scanner), 0);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there may be no scanner.
        if (scanner) scanner->ops->release(scanner);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.badFrees(), 0u);
    }

    void add(const Window& w) {
        // The node must come from the allocator the scanner was created with, because the scanner
        // frees it there.
        FaceScannerAllocator* a = alloc.get();
        auto* node = static_cast<ResultNode*>(a->ops->allocate(a, sizeof(ResultNode)));
        // Clears the links and the owned pointers, so that freeing the node meets null in each
        // slot not filled here.
        std::memset(node, 0, sizeof *node);
        node->owned[0] = a->ops->allocate(a, 160);  // freed with the node
        node->detectionBox = node->reportedBox = node->boxCopy = w.box;
        node->detectionRoll = w.roll;
        node->detectionView = w.view;
        node->score = w.score;
        // Appending keeps the order of the case table, which decides the seed of each group and
        // the ids.
        listAppend(&scanner->resultList, &node->link);
    }

    // Returns copies of the surviving faces but leaves their nodes in the list. The caller has to
    // clear it before the next case, or they would be grouped again.
    std::vector<Face> group(const std::vector<Window>& windows) {
        for (const Window& w : windows) add(w);
        scanner->groupDetections();
        std::vector<Face> faces;
        for (FdLink* l = scanner->resultList.next; l != &scanner->resultList; l = l->next) {
            const ResultNode* n = nodeFromLink(l);
            // Grouping may move detectionBox, and the other two boxes have to follow it.
            EXPECT_EQ(std::memcmp(&n->reportedBox, &n->detectionBox, sizeof(FdRect)), 0);
            EXPECT_EQ(std::memcmp(&n->boxCopy, &n->detectionBox, sizeof(FdRect)), 0);
            faces.push_back({n->detectionBox, n->detectionRoll, n->score, n->result.id});
        }
        return faces;
    }
};

bool sameBox(const FdRect& a, const FdRect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

TEST_F(Grouping, Cases) {
    struct Case {
        const char* name;
        std::vector<Window> windows;
        std::vector<Face> expected;  // in list order; id checked too
    };
    const FdRect box{10, 10, 100, 100};
    // Averages are weighted by score and cut to whole pixels: x = (0 * 30 + 10 * 10) / 40 = 2 and
    // width = (100 * 30 + 110 * 10) / 40 = 102. The group keeps its highest score, not the sum. In
    // the seed case the window at 80 overlaps the one at 40 but is too far from the seed at 0, so
    // it starts a second group.
    const std::vector<Case> cases = {
        {"identical windows keep the box and the higher score",
         {{box, 0, 0, 5}, {box, 0, 0, 9}},
         {{box, 0, 9, 1}}},
        {"different rolls: the smaller area x score loses",
         {{box, 0, 0, 5}, {box, 30, 0, 9}},
         {{box, 30, 9, 2}}},
        {"frontal beats a stronger profile", {{box, 90, 90, 50}, {box, 0, 0, 5}}, {{box, 0, 5, 2}}},
        {"equal area x score: the outer one loses", {{box, 0, 0, 7}, {box, 30, 0, 7}}, {{box, 30, 7, 2}}},
        {"weighted average of members within 0.8 to 1.2 of the width",
         {{{0, 0, 100, 100}, 0, 0, 30}, {{10, 0, 110, 110}, 0, 0, 10}},
         {{{2, 0, 102, 102}, 0, 30, 1}}},
        {"a member 1.25 times as wide is not averaged and is dropped",
         {{{0, 0, 100, 100}, 0, 0, 10}, {{0, 0, 125, 125}, 0, 0, 5}},
         {{{0, 0, 100, 100}, 0, 10, 1}}},
        {"membership is decided against the seed, not transitively",
         {{{0, 0, 100, 100}, 0, 0, 10}, {{40, 0, 100, 100}, 0, 0, 10}, {{80, 0, 100, 100}, 0, 0, 10}},
         {{{20, 0, 100, 100}, 0, 10, 1}, {{80, 0, 100, 100}, 0, 10, 2}}},
        {"a group without score ends the grouping and frees the rest",
         {{box, 0, 0, 0}, {box, 0, 0, 0}, {{300, 300, 50, 50}, 0, 0, 5}},
         {}},
        {"separate faces stay in the order of their groups",
         {{{300, 0, 60, 60}, 0, 0, 4}, {{0, 0, 60, 60}, 0, 0, 8}, {{302, 0, 60, 60}, 0, 0, 6}},
         {{{301, 0, 60, 60}, 0, 6, 1}, {{0, 0, 60, 60}, 0, 8, 2}}},
        {"an empty list stays empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Face> got = group(c.windows);
        // Fatal on a mismatch, because the loop below indexes both vectors with the same i.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(sameBox(got[i].box, c.expected[i].box))
                << got[i].box.x << "," << got[i].box.y << " " << got[i].box.w << "x" << got[i].box.h;
            EXPECT_EQ(got[i].roll, c.expected[i].roll);
            EXPECT_EQ(got[i].score, c.expected[i].score);
            EXPECT_EQ(got[i].id, c.expected[i].id);
        }
        scanner->clearResultList();
    }
}

TEST(FreeResultNode, NullAndUnlinkedNodes) {
    fdtest::CountingAllocator alloc;
    FaceScannerAllocator* a = alloc.get();
    freeResultNode(a, nullptr);
    auto* node = static_cast<ResultNode*>(a->ops->allocate(a, sizeof(ResultNode)));
    std::memset(node, 0, sizeof *node);
    // Slots 1 and 5 are filled with null slots around them, so freeing must go through all slots
    // and not stop at the first empty one.
    node->owned[1] = a->ops->allocate(a, 40);
    node->owned[5] = a->ops->allocate(a, 8);
    freeResultNode(a, node);  // never linked: both links null
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.badFrees(), 0u);
}

}  // namespace
