#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vmsys/threads.h"

using namespace vmsys;

TEST(Threads, StartRunsAndJoins) {
    std::atomic<int> hits{0};
    Thread t;
    ASSERT_TRUE(t.start([&] { hits++; }));
    t.join();
    EXPECT_EQ(hits.load(), 1);
    EXPECT_FALSE(t.running());
}

TEST(Threads, NthStartFailsOnceThenStartsAgain) {
    failNthThreadStart(2);
    Thread a, b, c;
    EXPECT_TRUE(a.start([] {}));
    EXPECT_FALSE(b.start([] {}));
    EXPECT_FALSE(b.running());
    EXPECT_TRUE(c.start([] {}));
    b.join();  // joining a thread that never started must not block
    failNthThreadStart(0);
}

TEST(Threads, AllStartsFailWhileSwitchedOn) {
    failAllThreadStarts(true);
    Thread t;
    EXPECT_FALSE(t.start([] {}));
    failAllThreadStarts(false);
    EXPECT_TRUE(t.start([] {}));
}

TEST(Threads, ProcessorCountOverride) {
    for (int n : {1, 2, 3, 8}) {
        setProcessorCountOverride(n);
        EXPECT_EQ(processorCount(), n);
    }
    setProcessorCountOverride(0);
    EXPECT_GE(processorCount(), 1);
}

TEST(Events, ManualResetStaysSetUntilReset) {
    ManualResetEvent e;
    EXPECT_FALSE(e.isSet());
    e.set();
    e.wait();
    e.wait();  // manual reset: a second wait passes too
    EXPECT_TRUE(e.isSet());
    e.reset();
    EXPECT_FALSE(e.isSet());
}

TEST(Events, WaitForAllReturnsWhenEveryWorkerSignalled) {
    constexpr int kWorkers = 4;
    std::vector<ManualResetEvent> done(kWorkers);
    std::vector<ManualResetEvent*> ptrs;
    std::vector<Thread> threads(kWorkers);
    std::atomic<int> finished{0};
    for (int i = 0; i < kWorkers; ++i) {
        ptrs.push_back(&done[i]);
        ASSERT_TRUE(threads[i].start([&, i] {
            finished++;
            done[i].set();
        }));
    }
    waitForAll(ptrs.data(), kWorkers);
    EXPECT_EQ(finished.load(), kWorkers);
}

TEST(Shares, ConcurrentJobsDivideTheCores) {
    // cores, jobs held -> threads per job
    const struct {
        int cores, jobs, each;
    } cases[] = {{8, 0, 8}, {8, 1, 8}, {8, 2, 4}, {8, 3, 2}, {8, 8, 1}, {8, 12, 1}, {2, 2, 1}, {15, 4, 3}};
    for (const auto& c : cases) {
        setProcessorCountOverride(c.cores);
        {
            std::vector<std::unique_ptr<ProcessorShare>> held;
            for (int i = 0; i < c.jobs; ++i) held.push_back(std::make_unique<ProcessorShare>());
            EXPECT_EQ(processorCount(), c.each) << c.cores << " cores, " << c.jobs << " jobs";
        }
        EXPECT_EQ(processorCount(), c.cores);
    }
    setProcessorCountOverride(0);
}

TEST(Bands, EveryBandRunsOnceWhateverTheThreads) {
    for (int threads : {1, 2, 3, 8}) {
        for (int count : {0, 1, 2, 7, 64}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            runBands(count, [&](int k) { runs[static_cast<std::size_t>(k)]++; }, threads);
            for (int k = 0; k < count; ++k)
                EXPECT_EQ(runs[static_cast<std::size_t>(k)].load(), 1) << threads << " threads, band " << k;
        }
    }
}

TEST(Bands, HelpersStartOnceAndServeLaterCalls) {
    runBands(4, [](int) {}, 4);  // the pool has its helpers now (those that could start)
    const int helpers = poolHelpersStarted();
    const std::uint64_t before = threadsStarted();
    for (int i = 0; i < 50; ++i) runBands(4, [](int) {}, 4);
    EXPECT_EQ(poolHelpersStarted(), helpers);
    EXPECT_EQ(threadsStarted() - before, 50u * 3u);  // three helpers offered a call
}

TEST(Bands, ARefusedHelperLeavesItsBandsToTheOthers) {
    // The n-th offered helper refused, or all of them: every band still runs once, and the
    // offers that were made are counted.
    for (int failNth : {0, 1, 2, 3}) {
        for (bool failAll : {false, true}) {
            failNthThreadStart(failNth);
            failAllThreadStarts(failAll);
            const std::uint64_t before = threadsStarted();
            std::vector<std::atomic<int>> runs(12);
            runBands(12, [&](int k) { runs[static_cast<std::size_t>(k)]++; }, 4);
            const std::uint64_t offered = threadsStarted() - before;
            failNthThreadStart(0);
            failAllThreadStarts(false);
            for (auto& r : runs) EXPECT_EQ(r.load(), 1) << failNth << " " << failAll;
            EXPECT_EQ(offered, failAll ? 0u : (failNth ? 2u : 3u)) << failNth;
        }
    }
}

TEST(Bands, BandsRunSideBySideOnHelpers) {
    // Two bands that each wait for the other to have started can only end when a helper
    // runs one while the calling thread runs the other.
    if (poolHelpersStarted() == 0) runBands(2, [](int) {}, 2);
    if (poolHelpersStarted() == 0) GTEST_SKIP() << "no helper thread could be started";
    std::mutex m;
    std::condition_variable cv;
    std::thread::id ran[2];
    int arrived = 0;
    runBands(2, [&](int k) {
        std::unique_lock<std::mutex> hold(m);
        ran[k] = std::this_thread::get_id();
        ++arrived;
        cv.notify_all();
        cv.wait(hold, [&] { return arrived == 2; });
    }, 2);
    EXPECT_NE(ran[0], ran[1]);
}

TEST(Bands, NestedCallsAndExceptionsEndEveryBand) {
    std::atomic<int> inner{0};
    runBands(4, [&](int) { runBands(4, [&](int) { inner++; }, 4); }, 4);
    EXPECT_EQ(inner.load(), 16);

    std::atomic<int> ran{0};
    EXPECT_THROW(runBands(8,
                          [&](int k) {
                              ran++;
                              if (k == 3) throw std::runtime_error("band 3");
                          },
                          4),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 8);  // the other bands still ran
}

TEST(Bands, HelpersThatCannotStartLeaveTheirBandsToTheCaller) {
    failAllThreadStarts(true);
    std::vector<std::atomic<int>> runs(32);
    runBands(32, [&](int k) { runs[static_cast<std::size_t>(k)]++; }, 60);  // more than the pool has
    failAllThreadStarts(false);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(HelperGroups, HelpersWorkBesideTheCallerUntilToldToStop) {
    if (poolHelpersStarted() < 2) runBands(3, [](int) {}, 3);
    if (poolHelpersStarted() < 2) GTEST_SKIP() << "the pool could not start two helpers";
    // Two helpers each count down a latch the caller waits on, then wait to be told to stop:
    // the caller goes on only with both beside it, and join returns only after both left.
    std::mutex m;
    std::condition_variable cv;
    int inside = 0, left = 0;
    bool stop = false;
    {
        HelperGroup group(2, [&](int) {
            std::unique_lock<std::mutex> hold(m);
            ++inside;
            cv.notify_all();
            cv.wait(hold, [&] { return stop; });
            ++left;
        });
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return inside == 2; });  // the idle helpers take the group
        stop = true;
        cv.notify_all();
        hold.unlock();
        group.join();
        EXPECT_EQ(left, 2);
    }
}

TEST(HelperGroups, RefusedHelpersRunNoTaskThenOrLater) {
    failAllThreadStarts(true);
    std::atomic<int> ran{0};
    {
        HelperGroup group(8, [&](int) { ran++; });
        group.join();
        const int afterJoin = ran.load();
        runBands(8, [](int) {}, 8);  // the pool's helpers are free again and find no group
        EXPECT_EQ(ran.load(), afterJoin);
        EXPECT_EQ(afterJoin, 0);  // every helper was refused
    }
    failAllThreadStarts(false);
}

TEST(Threads, StartsReuseTheSystemThreadsOfEndedOnes) {
    Thread warm;
    ASSERT_TRUE(warm.start([] {}));
    warm.join();
    const int made = systemThreadsMade();
    std::set<std::thread::id> ids;
    for (int i = 0; i < 20; ++i) {
        Thread t;
        ASSERT_TRUE(t.start([&] { ids.insert(std::this_thread::get_id()); }));
        t.join();
    }
    EXPECT_EQ(systemThreadsMade(), made);  // each start took the thread the last join left
    EXPECT_EQ(ids.size(), 1u);
    // Two at once run on two: each waits until the other has begun.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::thread::id> inside;
    auto meet = [&] {
        std::unique_lock<std::mutex> hold(m);
        inside.push_back(std::this_thread::get_id());
        cv.notify_all();
        cv.wait(hold, [&] { return inside.size() == 2; });
    };
    Thread a, b;
    ASSERT_TRUE(a.start(meet));
    ASSERT_TRUE(b.start(meet));
    a.join();
    b.join();
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_NE(inside[0], inside[1]);
}

TEST(Threads, JoinWaitsForTheProcedureAndWhatItCaptured) {
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> seen = captured;
    Thread t;
    std::atomic<int> value{0};
    ASSERT_TRUE(t.start([c = std::move(captured), &value] { value = *c; }));
    EXPECT_TRUE(t.running());
    t.join();
    EXPECT_FALSE(t.running());
    EXPECT_EQ(value.load(), 7);
    EXPECT_TRUE(seen.expired());  // the procedure's captures are gone once join returns
}

TEST(Bands, RowBandsCoverEveryRowOnceInBandsOfTheirSize) {
    // rows, rows per band -> bands
    const struct {
        std::int64_t rows, perBand, bands;
    } cases[] = {{0, 32, 0}, {1, 32, 1}, {32, 32, 1}, {33, 32, 2}, {1000, 32, 32}, {5, 0, 1}};
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.rows));
        std::atomic<std::int64_t> bands{0};
        runRowBands(c.rows, c.perBand, [&](std::int64_t first, std::int64_t end) {
            ++bands;
            EXPECT_LE(end - first, c.perBand > 0 ? c.perBand : c.rows);
            for (std::int64_t y = first; y < end; ++y) seen[static_cast<std::size_t>(y)]++;
        });
        EXPECT_EQ(bands.load(), c.bands) << c.rows << " rows";
        for (auto& s : seen) EXPECT_EQ(s.load(), 1);
    }
}
