// The kit's list of tagged byte blocks: order, refused allocations and appends from
// several threads at once.
#include "retouchkit/block_list.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit_test_support.h"

namespace {

using vmrk::TaggedBlock;
using vmrk::TaggedBlockList;

// Tags and texts from head to tail, checking the back links on the way.
std::vector<std::pair<int32_t, std::string>> contents(const TaggedBlockList& list) {
    std::vector<std::pair<int32_t, std::string>> out;
    // Trails the walk by one node. It is still null at the head, whose back link must be null, and
    // ends on the last node, or stays null for an empty list, which is what tail must equal.
    const TaggedBlock* previous = nullptr;
    for (const TaggedBlock* n = list.head; n; previous = n, n = n->next) {
        EXPECT_EQ(n->previous, previous);
        EXPECT_EQ(n->list, &list);
        // Built from the stored length, since a block's bytes need not end in a zero.
        out.emplace_back(n->tag, std::string(reinterpret_cast<const char*>(n->bytes), n->length));
    }
    EXPECT_EQ(list.tail, previous);
    EXPECT_EQ(static_cast<size_t>(list.count), out.size());
    return out;
}

TEST(BlockList, AppendsKeepTheirOrderAndCopyTheBytes) {
    vmrk_test::CountingAllocator heap;
    {
        // The inner scope destroys the list before the heap's counts are read, so they show
        // whether its destructor gave everything back.
        TaggedBlockList list(heap.get());
        char text[] = "first";
        EXPECT_EQ(vmrk::appendBlock(&list, 7, text, 5), 0);
        std::strcpy(text, "xxxxx");  // the list holds its own copy
        EXPECT_EQ(vmrk::appendBlock(&list, -2, "second", 6), 0);
        EXPECT_EQ(vmrk::appendBlock(&list, 9, nullptr, 0), 0);  // an empty block
        EXPECT_EQ(contents(list),
                  (std::vector<std::pair<int32_t, std::string>>{{7, "first"}, {-2, "second"}, {9, ""}}));
        // A 40-byte node comes first, then a copy of exactly the block's length. The empty block
        // adds a node and no copy.
        EXPECT_EQ(heap.sizes(), (std::vector<uint32_t>{40, 5, 40, 6, 40}));
    }
    EXPECT_EQ(heap.outstanding(), 0);
    EXPECT_EQ(heap.badFrees(), 0);
}

TEST(BlockList, RefusedArgumentsAndAllocationsLeaveTheListAsItWas) {
    struct Case {
        const char* name;
        bool withList;
        const char* bytes;
        uint32_t length;
        int failAt;  // 1: the node, 2: the copy
        int32_t status;
    };
    const Case cases[] = {
        {"no list", false, "abc", 3, 0, -4},
        {"missing bytes", true, nullptr, 3, 0, -4},
        {"node refused", true, "abc", 3, 1, -3},
        {"copy refused", true, "abc", 3, 2, -3},
        {"node of an empty block refused", true, nullptr, 0, 1, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmrk_test::CountingAllocator heap;
        {
            TaggedBlockList list(heap.get());
            // Appended before the refusal is armed, so failAt counts from the next append: 1 hits
            // its node, 2 its copy.
            ASSERT_EQ(vmrk::appendBlock(&list, 1, "kept", 4), 0);
            heap.failAt(c.failAt);
            EXPECT_EQ(vmrk::appendBlock(c.withList ? &list : nullptr, 2, c.bytes, c.length), c.status);
            // When the copy is refused the new node already exists. It must be freed again, or
            // this would read 3.
            EXPECT_EQ(heap.outstanding(), 2);  // the kept block's node and copy alone
            EXPECT_EQ(contents(list), (std::vector<std::pair<int32_t, std::string>>{{1, "kept"}}));
            heap.failAt(0);
            EXPECT_EQ(vmrk::appendBlock(&list, 3, "next", 4), 0);  // the list still works
            EXPECT_EQ(list.count, 2);
        }
        EXPECT_EQ(heap.outstanding(), 0);
        EXPECT_EQ(heap.badFrees(), 0);
    }
}

TEST(BlockList, ConcurrentAppendsAllArriveInEachThreadsOrder) {
    constexpr int kThreads = 4, kEach = 200;
    vmrk_test::CountingAllocator heap;
    TaggedBlockList list(heap.get());
    // Every thread waits at the gate so that the appends overlap.
    std::mutex gate;
    std::condition_variable opened;
    int waiting = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> hold(gate);
                ++waiting;
                opened.notify_all();
                // The last thread to arrive finds the count complete and goes straight on. The
                // predicate also keeps a spurious wake-up from opening the gate early.
                opened.wait(hold, [&] { return waiting == kThreads; });
            }
            for (int i = 0; i < kEach; ++i) {
                // Unique per append because kEach stays below 1000: thread 2's sixth value is
                // 2005.
                const int32_t value = t * 1000 + i;
                // A failed ASSERT leaves only this thread's lambda, and the total checked after
                // the joins then falls short.
                ASSERT_EQ(vmrk::appendBlock(&list, t, &value, sizeof value), 0);
            }
        });
    // The walk below reads the list without a lock, so every writer must have finished.
    for (std::thread& th : threads) th.join();
    ASSERT_EQ(list.count, kThreads * kEach);
    int next[kThreads] = {};
    for (const TaggedBlock* n = list.head; n; n = n->next) {
        // The tag indexes next below, so a bad one must stop the test here.
        ASSERT_GE(n->tag, 0);
        ASSERT_LT(n->tag, kThreads);
        int32_t value = 0;
        std::memcpy(&value, n->bytes, sizeof value);
        // Blocks of different threads may interleave freely, but each thread's own must appear as
        // 0, 1, 2 and so on.
        EXPECT_EQ(value, n->tag * 1000 + next[n->tag]++);
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

}  // namespace
