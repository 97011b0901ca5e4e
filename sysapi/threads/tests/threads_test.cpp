#include <gtest/gtest.h>

#include <atomic>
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
