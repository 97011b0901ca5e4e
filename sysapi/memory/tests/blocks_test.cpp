/*
 * Exercises the block cache through its public functions and the Block handle: which idle block
 * serves a request, when memory is cleared, where large blocks start, what is evicted first, and
 * what a failed or concurrent request does. The cache is one per process, so the tests share its
 * state, and the fixture resets the limit and empties the idle list around each of them. Live
 * blocks and the running counters survive that reset. A test must therefore hand back what it
 * acquires, and it compares a counter with an earlier reading instead of expecting an absolute
 * value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "vmsys/blocks.h"

using namespace vmsys::blocks;

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// Every test starts from an empty cache with the default limit.
class Blocks : public ::testing::Test {
protected:
    // Zero restores the default limit, which a previous test may have lowered; trim then drops
    // whatever that test left idle, so no first request is served from an old block.
    void SetUp() override {
        setIdleLimit(0);
        trim();
    }
    // The failure countdown outlives the test that set it. Left armed, it would make some later
    // test's fresh block come back null.
    void TearDown() override {
        failNthFreshBlock(0);
        setIdleLimit(0);
        trim();
    }
};

}  // namespace

// A block is reused when its capacity is at least the request and at most one and a half times the
// request plus 2 MiB. An idle 36 MiB block serves 25 MiB, whose ceiling is 39.5 MiB, but not 12
// MiB, whose ceiling is 20 MiB.
TEST_F(Blocks, ReleasedBlocksServeLaterRequestsTheyFit) {
    // first request, second request -> whether the second gets the first's block
    const struct {
        std::size_t first, second;
        bool reused;
    } cases[] = {
        {36 * MiB, 36 * MiB, true},        // the next photo of the same size
        {36 * MiB, 36 * MiB - 4096, true},  // a few rows fewer
        {36 * MiB, 25 * MiB, true},         // within half again
        {36 * MiB, 12 * MiB, false},        // would waste two thirds of it
        {12 * MiB, 36 * MiB, false},        // too small
        {3 * MiB, 3 * MiB, true},
    };
    for (const auto& c : cases) {
        // Without this, the block of the previous case would still be idle and could serve this
        // one.
        trim();
        std::uint8_t* a = acquire(c.first, Fill::Overwritten);
        ASSERT_NE(a, nullptr);
        release(a);
        // The reuse counter runs for the life of the process, so only its growth across the second
        // acquire counts.
        const Stats before = stats();
        std::uint8_t* b = acquire(c.second, Fill::Overwritten);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b == a, c.reused) << c.first << " then " << c.second;
        EXPECT_EQ(stats().reusedBlocks - before.reusedBlocks, c.reused ? 1u : 0u);
        release(b);
    }
}

TEST_F(Blocks, ZeroedRequestsReadZeroWhetherFreshOrReused) {
    // The sizes take different paths: 100 bytes come from the heap, 1 MiB is the smallest cached
    // request, and 5 MiB + 123 gets a 6 MiB mapping that is larger than the request.
    for (std::size_t bytes : {std::size_t(100), 1 * MiB, 5 * MiB + 123}) {
        std::uint8_t* a = acquire(bytes, Fill::Zeroed);
        ASSERT_NE(a, nullptr);
        EXPECT_TRUE(std::all_of(a, a + bytes, [](std::uint8_t v) { return v == 0; })) << "fresh " << bytes;
        // Dirties each requested byte, so a reused block that was not cleared would show up in the
        // second check.
        std::memset(a, 0xAB, bytes);
        release(a);
        std::uint8_t* b = acquire(bytes, Fill::Zeroed);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(std::all_of(b, b + bytes, [](std::uint8_t v) { return v == 0; })) << "reused " << bytes;
        release(b);
    }
}

TEST_F(Blocks, LargeFreshBlocksStartOnHugePageBoundaries) {
    // 2 MiB is the smallest size that gets the alignment, and 7 MiB + 1 is rounded up to 8 MiB.
    // Each size is too large for the blocks released before it, so each pass maps a fresh one.
    for (std::size_t bytes : {2 * MiB, 7 * MiB + 1, 72 * MiB}) {
        Block b(bytes, Fill::Overwritten);
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % (2 * MiB), 0u) << bytes;
        std::memset(b.data(), 1, bytes);  // every requested byte is there
    }
}

TEST_F(Blocks, SmallBlocksComeFromTheHeapAndAreNotKept) {
    std::uint8_t* a = acquire(1000, Fill::Zeroed);
    ASSERT_NE(a, nullptr);
    release(a);
    EXPECT_EQ(stats().idleBlocks, 0u);
    EXPECT_EQ(acquire(0, Fill::Zeroed), nullptr);
    release(nullptr);
}

TEST_F(Blocks, IdleBlocksBeyondTheLimitGoBackToTheSystemOldestFirst) {
    setIdleLimit(20 * MiB);
    // All three are held at once, so they are distinct blocks; releasing one before the next
    // acquire would hand the same block out again.
    std::uint8_t* a = acquire(8 * MiB, Fill::Overwritten);
    std::uint8_t* b = acquire(8 * MiB, Fill::Overwritten);
    std::uint8_t* c = acquire(8 * MiB, Fill::Overwritten);
    release(a);
    release(b);
    release(c);  // 24 MiB idle would pass the limit: a, idle longest, goes
    EXPECT_EQ(stats().idleBlocks, 2u);
    EXPECT_LE(stats().idleBytes, 20 * MiB);
    // After a has gone, 16 MiB are idle. That is over 9 MiB, so b goes too and c's 8 MiB remain.
    setIdleLimit(9 * MiB);  // lowering the limit trims at once
    EXPECT_EQ(stats().idleBlocks, 1u);
    std::uint8_t* again = acquire(8 * MiB, Fill::Overwritten);
    EXPECT_EQ(again, c);  // the newest stayed
    release(again);
}

TEST_F(Blocks, AFailedFreshBlockIsReportedAndLaterOnesSucceed) {
    // The countdown moves only when a fresh block is needed. The three handles stay alive together
    // so that no request is served from an idle block: the first takes it from 2 to 1, the second
    // fails, and the third finds it at 0.
    failNthFreshBlock(2);
    Block first(4 * MiB, Fill::Zeroed);
    Block second(4 * MiB, Fill::Zeroed);
    Block third(4 * MiB, Fill::Zeroed);
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(second.size(), 0u);
    EXPECT_FALSE(third.empty());
}

TEST_F(Blocks, NoBlockIsHandedOutTwiceWhileThreadsShareTheCache) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    // All threads start their rounds together, so acquires and releases interleave.
    std::mutex m;
    // Each thread counts itself in and waits until the count reaches kThreads; the last one to
    // arrive wakes the rest.
    std::condition_variable cv;
    int ready = 0;
    std::vector<int> corrupted(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> hold(m);
                ++ready;
                cv.notify_all();
                cv.wait(hold, [&] { return ready == kThreads; });
            }
            for (int r = 0; r < kRounds; ++r) {
                // Sizes cycle through 2, 3 and 4 MiB, shifted by thread. A 4 MiB block fits all
                // three requests, so blocks pass between threads and sizes.
                const std::size_t bytes = (2 + (t + r) % 3) * MiB;
                Block b(bytes, Fill::Overwritten);
                if (b.empty()) continue;
                // The fill value, 1 to 8, is unique to the thread. If two threads held the same
                // block, one would find the other's value after the yield; one byte per 4 KiB is
                // enough to notice it.
                std::memset(b.data(), t + 1, bytes);
                std::this_thread::yield();
                for (std::size_t i = 0; i < bytes; i += 4096)
                    if (b.data()[i] != t + 1) ++corrupted[t];
            }
        });
    }
    // The counts may be read only after the joins. Each thread writes just its own element, so the
    // vector needs no lock.
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(corrupted[t], 0) << "thread " << t;
    EXPECT_EQ(stats().liveBlocks, 0u);
}

TEST_F(Blocks, MovedHandlesOwnTheirBlockOnce) {
    Block a(3 * MiB, Fill::Zeroed);
    std::uint8_t* p = a.data();
    Block b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.data(), p);
    Block c;
    c = std::move(b);
    EXPECT_EQ(c.data(), p);
    // One live block after two moves: the handles passed it on without releasing it or taking
    // another.
    EXPECT_EQ(stats().liveBlocks, 1u);
    c.reset();
    EXPECT_EQ(stats().liveBlocks, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(Blocks, ReadsPastTheRequestOrAfterReleaseAreCaughtAsOnTheHeap) {
    // The threadsafe style runs each death test in a freshly started process instead of continuing
    // from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::uint8_t* b = acquire(3 * MiB + 8, Fill::Zeroed);
            volatile std::uint8_t v = b[3 * MiB + 8];
            (void)v;
        },
        "use-after-poison|buffer-overflow");
    EXPECT_DEATH(
        {
            std::uint8_t* b = acquire(3 * MiB, Fill::Zeroed);
            release(b);
            volatile std::uint8_t v = b[10];
            (void)v;
        },
        "use-after-poison");
}
#endif

TEST_F(Blocks, BlocksReleasedToTheSystemAreNotKept) {
    std::uint8_t* a = acquire(5 * MiB, Fill::Overwritten);
    ASSERT_NE(a, nullptr);
    // Skips the idle list, so the block is unmapped at once and counts neither as idle nor as
    // live.
    releaseToSystem(a);
    EXPECT_EQ(stats().idleBlocks, 0u);
    EXPECT_EQ(stats().liveBlocks, 0u);
    std::uint8_t* small = acquire(100, Fill::Zeroed);  // a heap block goes back to the heap
    releaseToSystem(small);
    releaseToSystem(nullptr);
    EXPECT_EQ(stats().idleBlocks, 0u);
}
