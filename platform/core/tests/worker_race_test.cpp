// Interleavings of the platform's workers that the thread layer's reuse of its kept
// threads makes possible: a worker's new thread that has not yet begun while the thread its
// last run used, now running someone else, waits for it. The hooks of PlatformWorker hold
// the threads at those points, so each case runs the same way every time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vmplat/core/PlatformWorker.h"
#include "gate.h"
#include "vmsys/threads.h"

namespace {

using vmplat::PlatformWorker;

using vmtest::Gate;

// Makes the next vmsys::Thread start land on the kept system thread `id`: threads that
// get another one are held until one gets `id`; that one ends at once and so is the most
// recently kept, the one the next start takes. release() lets the held ones end.
class LandOn {
public:
    explicit LandOn(std::thread::id id) {
        for (;;) {
            auto t = std::make_unique<vmsys::Thread>();
            // Shared with the thread: it may still be notifying when this loop moves on.
            struct Answer {
                std::mutex m;
                std::condition_variable cv;
                int value = 0;  // 1: on `id`, 2: on another thread
            };
            auto answer = std::make_shared<Answer>();
            const bool started = t->start([this, id, answer] {
                const bool on = std::this_thread::get_id() == id;
                {
                    std::lock_guard<std::mutex> hold(answer->m);
                    answer->value = on ? 1 : 2;
                    answer->cv.notify_all();
                }
                if (!on) hold_.pass();
            });
            if (!started) {
                ADD_FAILURE() << "thread start failed";
                return;
            }
            int value;
            {
                std::unique_lock<std::mutex> lk(answer->m);
                answer->cv.wait(lk, [&] { return answer->value != 0; });
                value = answer->value;
            }
            if (value == 1) {
                t->join();
                return;
            }
            held_.push_back(std::move(t));
        }
    }
    void release() {
        hold_.open();
        held_.clear();
    }
    ~LandOn() { release(); }

private:
    Gate hold_;
    std::vector<std::unique_ptr<vmsys::Thread>> held_;
};

// A worker asked to wait, from the system thread its last run used, right after it was
// started again: the new run has not begun yet, and the wait must still last until it has
// ended.
TEST(WorkerRace, WaitFromTheThreadOfTheLastRunWaitsForTheNewOne) {
    std::thread::id lastRun;
    std::atomic<int> runs{0};
    PlatformWorker a([&] {
        lastRun = std::this_thread::get_id();
        ++runs;
    });
    ASSERT_TRUE(a.start());
    a.wait();
    ASSERT_EQ(runs.load(), 1);

    Gate newRunMayBegin;
    PlatformWorker::Hooks hooks;
    hooks.threadBegins = [&] { newRunMayBegin.pass(); };
    hooks.waitBlocks = [&] { newRunMayBegin.open(); };
    a.setHooks(hooks);

    bool onLastRunsThread = false;
    int runsSeenAfterWait = -1;
    bool runningAfterWait = true;
    {
        LandOn land(lastRun);
        vmsys::Thread b;
        ASSERT_TRUE(b.start([&] {
            onLastRunsThread = std::this_thread::get_id() == lastRun;
            land.release();
            if (!a.start()) return;
            a.wait();
            runsSeenAfterWait = runs.load();
            runningAfterWait = a.running();
        }));
        b.join();
    }
    ASSERT_TRUE(onLastRunsThread);
    newRunMayBegin.open();  // a wait that returned early left the new run held
    a.wait();
    EXPECT_EQ(runsSeenAfterWait, 2) << "the wait returned before the new run had ended";
    EXPECT_FALSE(runningAfterWait);
    EXPECT_EQ(runs.load(), 2);
}

struct FakeSet {
    explicit FakeSet(int id) : id(id) {}
    int id;
};

// The chaining worker on the system thread of the apply worker's last run: while the apply
// it has just started is not yet under way, a newer request arrives. Both requests are
// applied, in order, each exactly once; neither is freed while it is read.
TEST(WorkerRace, ChainingOnTheApplyThreadsLastThreadLosesNoRequest) {
    using Applier = vmplat::BackgroundApplier<FakeSet>;
    std::atomic<bool> stopRequested{false};
    std::mutex m;
    std::vector<int> applied;
    std::thread::id applyThread;
    Applier applier(stopRequested, [&](Applier::Request& r, const std::atomic<bool>&) {
        std::lock_guard<std::mutex> hold(m);
        applied.push_back(r.set->id);
        applyThread = std::this_thread::get_id();
    });
    applier.request(std::make_unique<FakeSet>(1), nullptr, nullptr);
    applier.waitIdle();
    std::thread::id lastApply;
    {
        std::lock_guard<std::mutex> hold(m);
        ASSERT_EQ(applied, std::vector<int>{1});
        applied.clear();
        lastApply = applyThread;
    }

    Gate applyMayBegin;
    bool newerRequested = false;
    PlatformWorker::Hooks hooks;
    // The chaining worker starts the apply of request 2; request 3 arrives just then.
    hooks.starting = [&] {
        if (newerRequested) return;
        newerRequested = true;
        applier.request(std::make_unique<FakeSet>(3), nullptr, nullptr);
    };
    hooks.threadBegins = [&] { applyMayBegin.pass(); };
    hooks.waitBlocks = [&] { applyMayBegin.open(); };
    applier.setApplyWorkerHooks(hooks);
    {
        LandOn land(lastApply);  // the chaining worker's thread is the apply's last one
        applier.request(std::make_unique<FakeSet>(2), nullptr, nullptr);
        land.release();
        applier.waitIdle();
    }
    applier.setApplyWorkerHooks({});
    std::lock_guard<std::mutex> hold(m);
    EXPECT_TRUE(newerRequested);
    EXPECT_EQ(applied, (std::vector<int>{2, 3})) << "a request was lost";
    EXPECT_FALSE(applier.hasPending());
}

}  // namespace
