// Worker threads, the background-apply hand-over and the images allocated for callers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vmplat/core/AllocatedImages.h"
#include "vmplat/core/PlatformWorker.h"
#include "gate.h"
#include "vmsys/threads.h"

namespace {

using vmplat::PlatformWorker;

using vmtest::Gate;

// The gate holds the procedure inside its first run, so the refused starts and the running()
// checks do not depend on timing. Without it the thread could end early and a later start would
// rightly succeed.
TEST(PlatformWorker, OneThreadAtATime) {
    Gate gate;
    std::atomic<int> runs{0};
    // The procedure uses the gate and the counter by reference; both are declared before the
    // worker and so outlive it.
    PlatformWorker w([&] {
        ++runs;
        gate.pass();
    });
    w.wait();  // never ran: returns at once
    EXPECT_FALSE(w.running());
    ASSERT_TRUE(w.start());
    EXPECT_TRUE(w.running());
    EXPECT_FALSE(w.start()) << "its thread still runs";
    // Two more starts racing each other while it runs: both refused.
    std::atomic<int> started{0};
    std::thread a([&] { started += w.start() ? 1 : 0; });
    std::thread b([&] { started += w.start() ? 1 : 0; });
    a.join();
    b.join();
    EXPECT_EQ(started.load(), 0);
    gate.open();
    w.wait();
    EXPECT_FALSE(w.running());
    EXPECT_EQ(runs.load(), 1);
    // After it ended a new start runs the procedure again.
    ASSERT_TRUE(w.start());
    // The gate is still open from the first run, so this run passes straight through.
    w.wait();
    EXPECT_EQ(runs.load(), 2);
}

// The outcome of the race depends on scheduling, hence the 20 rounds, each with a fresh worker.
// Four threads call start() on it and exactly one may get true.
TEST(PlatformWorker, ConcurrentStartsOfAnIdleWorkerStartOneThread) {
    for (int round = 0; round < 20; ++round) {
        Gate gate;
        std::atomic<int> runs{0};
        PlatformWorker w([&] {
            ++runs;
            gate.pass();
        });
        std::atomic<int> started{0};
        std::vector<std::thread> starters;
        for (int i = 0; i < 4; ++i) starters.emplace_back([&] { started += w.start() ? 1 : 0; });
        // Every starter must have its answer before the gate opens. If the winner's run could end
        // earlier, a slow starter would find an idle worker and start a second run.
        for (std::thread& t : starters) t.join();
        gate.open();
        w.wait();
        EXPECT_EQ(started.load(), 1);
        EXPECT_EQ(runs.load(), 1);
    }
}

TEST(PlatformWorker, FailedStartLeavesNothingToWaitFor) {
    std::atomic<int> runs{0};
    PlatformWorker w([&] { ++runs; });
    // With 1 the very next thread start fails; 0 below switches this off again, or the later
    // start() here could fail too.
    vmsys::failNthThreadStart(1);
    EXPECT_FALSE(w.start());
    vmsys::failNthThreadStart(0);
    EXPECT_FALSE(w.running());
    w.wait();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_TRUE(w.start());
    w.wait();
    EXPECT_EQ(runs.load(), 1);
}

TEST(PlatformWorker, KnowsItsOwnThreadAndDoesNotWaitForItself) {
    std::atomic<bool> own{false};
    // Filled in before start(), so the procedure does not see the null.
    PlatformWorker* self = nullptr;
    PlatformWorker w([&] {
        own = self->isCurrentThread();
        self->wait();  // would deadlock if it waited for itself
    });
    self = &w;
    ASSERT_TRUE(w.start());
    w.wait();
    EXPECT_TRUE(own.load());
    EXPECT_FALSE(w.isCurrentThread());
}

// A parameter set that knows whether it is alive; using a freed one trips the check
// (and the address sanitizer).
struct FakeSet {
    // Counts constructions against destructions. An implicit copy would lower the count without
    // having raised it, so sets are handed over by unique_ptr and not copied.
    static std::atomic<int> alive;
    explicit FakeSet(int id) : id(id) { ++alive; }
    ~FakeSet() {
        --alive;
        magic = 0;
    }
    int id;
    unsigned magic = 0x5e75e7u;
};
std::atomic<int> FakeSet::alive{0};

// Request 1 is held while 2, 3 and 4 arrive. Each newer one replaces the one still pending, so the
// applied list must end as 1, 4.
TEST(BackgroundApplier, OnlyTheNewestRequestIsAppliedAfterTheRunningOneStops) {
    using Applier = vmplat::BackgroundApplier<FakeSet>;
    std::atomic<bool> stopRequested{false};
    Gate firstStarted;
    Gate allRequested;
    std::mutex m;
    std::vector<int> applied;
    // Filled under the same lock as `applied`, so equal indexes belong to the same apply.
    std::vector<bool> sawStop;
    {
        Applier applier(stopRequested, [&](Applier::Request& r, const std::atomic<bool>& stop) {
            // A failed ASSERT inside the lambda leaves only this apply, not the test.
            ASSERT_EQ(r.set->magic, 0x5e75e7u);
            if (r.set->id == 1) {
                firstStarted.open();
                // Held until every later request is in, so the chaining worker cannot
                // take request 2 before 3 and 4 replace it.
                allRequested.pass();
            }
            std::lock_guard<std::mutex> hold(m);
            applied.push_back(r.set->id);
            sawStop.push_back(stop.load());
            if (r.progress) r.progress(r.set->id, 10, r.context);
        });
        applier.request(std::make_unique<FakeSet>(1), nullptr, nullptr);
        // Request 1 must be under way before the others come, or they could replace it while it is
        // still pending.
        firstStarted.pass();
        // Destroyed before the applier, being declared after it, so waitIdle() has to return
        // before the scope ends: an apply writes here through the context pointer.
        std::atomic<int> progressOf{0};
        auto progress = [](int current, int, void* context) {
            *static_cast<std::atomic<int>*>(context) = current;
            return false;
        };
        applier.request(std::make_unique<FakeSet>(2), progress, &progressOf);
        applier.request(std::make_unique<FakeSet>(3), progress, &progressOf);
        applier.request(std::make_unique<FakeSet>(4), progress, &progressOf);
        allRequested.open();
        // The chaining worker is busy until the last request has been applied.
        applier.waitIdle();
        EXPECT_FALSE(applier.hasPending());
        std::lock_guard<std::mutex> hold(m);
        // Fatal on failure, because the lines below index both entries.
        ASSERT_EQ(applied.size(), 2u);
        EXPECT_EQ(applied[0], 1);
        EXPECT_TRUE(sawStop[0]) << "the running apply was asked to stop";
        EXPECT_EQ(applied[1], 4);
        EXPECT_FALSE(sawStop[1]) << "the chained apply starts with the flag cleared";
        EXPECT_EQ(progressOf.load(), 4) << "the newest request's callback and context travel with it";
    }
    // Checked after the inner scope has destroyed the applier, so sets it still owned would be
    // counted as freed too.
    EXPECT_EQ(FakeSet::alive.load(), 0) << "every set freed exactly once";
}

// With run 1 held, request 2 is pending until the null request drops it. Two runs in all remain:
// set 1, and set 3 after the idle point.
TEST(BackgroundApplier, RequestWithoutASetOnlyStopsAndDrops) {
    using Applier = vmplat::BackgroundApplier<FakeSet>;
    std::atomic<bool> stopRequested{false};
    std::atomic<int> runs{0};
    Gate release;
    Gate started;
    {
        Applier applier(stopRequested, [&](Applier::Request&, const std::atomic<bool>&) {
            ++runs;
            started.open();
            release.pass();
        });
        applier.request(std::make_unique<FakeSet>(1), nullptr, nullptr);
        started.pass();
        applier.request(std::make_unique<FakeSet>(2), nullptr, nullptr);
        EXPECT_TRUE(applier.hasPending());
        applier.request(nullptr, nullptr, nullptr);
        EXPECT_FALSE(applier.hasPending());
        EXPECT_TRUE(stopRequested.load());
        // Stays open from here on, so the run for set 3 is not held.
        release.open();
        applier.waitIdle();
        EXPECT_EQ(runs.load(), 1);
        // After everything ended a new request runs again.
        applier.request(std::make_unique<FakeSet>(3), nullptr, nullptr);
        applier.waitIdle();
        EXPECT_EQ(runs.load(), 2);
    }
    EXPECT_EQ(FakeSet::alive.load(), 0);
}

TEST(AllocatedImages, RecordsAddedTwiceAreFreedOnce) {
    vmplat::AllocatedImages images;
    vmplat::PlatformImage a;
    a.width = 4;
    a.height = 4;
    a.planes[0] = vmplat::AllocatedImages::allocatePlane(64);
    ASSERT_NE(a.planes[0], nullptr);
    // Copies the plane pointer as well; the next line gives `b` a plane of its own, so releasing
    // `a` leaves it valid.
    vmplat::PlatformImage b = a;
    b.planes[0] = vmplat::AllocatedImages::allocatePlane(16);
    images.add(a);
    images.add(a);
    images.add(b);
    EXPECT_EQ(images.size(), 3u);
    vmplat::PlatformImage stranger;
    EXPECT_FALSE(images.remove(stranger));
    EXPECT_EQ(images.size(), 3u);
    // Takes out both records of `a`, so the count goes from 3 to 1. The local `a` still holds the
    // old pointer, which may be compared but no longer read through.
    EXPECT_TRUE(images.remove(a));
    EXPECT_EQ(images.size(), 1u);
    EXPECT_FALSE(images.remove(a)) << "already released: not freed again";
    // `b` and a second record sharing its plane are freed once at the end.
    vmplat::PlatformImage alias = b;
    // The records now differ in width but share a plane, so freeing once has to go by the plane
    // and not by the whole record.
    alias.width = 99;
    images.add(alias);
    images.freeAll();
    EXPECT_EQ(images.size(), 0u);
    EXPECT_EQ(vmplat::AllocatedImages::allocatePlane(0), nullptr);
}

}  // namespace
