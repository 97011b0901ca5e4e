#include "retouchkit/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "kit_test_support.h"
#include "vmsys/threads.h"

using namespace vmrk;
using vmrk_test::CountingAllocator;

namespace {

// A one-shot latch: wait() blocks until open() has been called.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct Task {
    int32_t status;
    int32_t runs;
    Gate* started;  // opened when the task begins
    Gate* proceed;  // waited on before the task ends
};

void runTask(void* p) {
    auto* t = static_cast<Task*>(p);
    if (t->started) t->started->open();
    if (t->proceed) t->proceed->wait();
    ++t->runs;
    t->status = 0;
}

// Holds single workers before they look for a task until the gate opens.
Gate* g_pickupGate = nullptr;
void holdPickup(SingleWorker*) {
    g_pickupGate->wait();
}

class KitWorkers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kitWorkerThreadsRunning(), 0); }
    void TearDown() override {
        setSingleWorkerPickupHook(nullptr);
        vmsys::failNthThreadStart(0);
        EXPECT_EQ(kitWorkerThreadsRunning(), 0);
    }
};

TEST_F(KitWorkers, SingleWorkerRunsPostedTasksOneAfterAnother) {
    SingleWorker* w = nullptr;
    ASSERT_EQ(SingleWorker::create(&w), kKitOk);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SingleWorker::wait(w), nullptr);  // never posted: returns at once
    for (int i = 0; i < 3; ++i) {
        Task t = {kTaskNotRun, 0, nullptr, nullptr};
        ASSERT_EQ(SingleWorker::post(w, runTask, &t), kKitOk);
        EXPECT_EQ(SingleWorker::wait(w), &t);
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.runs, 1);
        EXPECT_EQ(SingleWorker::wait(w), nullptr);  // the argument was taken back
    }
    EXPECT_EQ(SingleWorker::shutdown(w), kKitOk);
}

TEST_F(KitWorkers, SingleWorkerRejectsNullArguments) {
    SingleWorker* w = nullptr;
    ASSERT_EQ(SingleWorker::create(&w), kKitOk);
    Task t = {kTaskNotRun, 0, nullptr, nullptr};
    EXPECT_EQ(SingleWorker::post(w, runTask, nullptr), kKitBadArgument);
    EXPECT_EQ(SingleWorker::post(w, nullptr, &t), kKitBadArgument);
    EXPECT_EQ(SingleWorker::post(nullptr, runTask, &t), kKitBadArgument);
    EXPECT_EQ(SingleWorker::wait(nullptr), nullptr);
    EXPECT_EQ(SingleWorker::shutdown(nullptr), kKitBadArgument);
    EXPECT_EQ(SingleWorker::kill(nullptr), kKitBadArgument);
    EXPECT_EQ(SingleWorker::create(nullptr), kKitBadArgument);
    EXPECT_EQ(SingleWorker::shutdown(w), kKitOk);
    EXPECT_EQ(t.runs, 0);
}

TEST_F(KitWorkers, SecondPostBeforePickupReplacesTheFirst) {
    Gate pickup;
    g_pickupGate = &pickup;
    SingleWorker* w = nullptr;
    setSingleWorkerPickupHook(holdPickup);  // the thread waits at the gate before its first look
    ASSERT_EQ(SingleWorker::create(&w), kKitOk);
    Task first = {kTaskNotRun, 0, nullptr, nullptr};
    Task second = {kTaskNotRun, 0, nullptr, nullptr};
    ASSERT_EQ(SingleWorker::post(w, runTask, &first), kKitOk);
    ASSERT_EQ(SingleWorker::post(w, runTask, &second), kKitOk);
    pickup.open();
    EXPECT_EQ(SingleWorker::wait(w), &second);
    EXPECT_EQ(second.runs, 1);
    EXPECT_EQ(first.runs, 0);
    EXPECT_EQ(first.status, kTaskNotRun);
    EXPECT_EQ(SingleWorker::shutdown(w), kKitOk);
}

TEST_F(KitWorkers, PostWhileATaskRunsIsBusy) {
    SingleWorker* w = nullptr;
    ASSERT_EQ(SingleWorker::create(&w), kKitOk);
    Gate started, proceed;
    Task running = {kTaskNotRun, 0, &started, &proceed};
    Task other = {kTaskNotRun, 0, nullptr, nullptr};
    ASSERT_EQ(SingleWorker::post(w, runTask, &running), kKitOk);
    started.wait();
    EXPECT_EQ(SingleWorker::post(w, runTask, &other), kKitBusy);
    proceed.open();
    EXPECT_EQ(SingleWorker::wait(w), &running);
    EXPECT_EQ(other.runs, 0);
    EXPECT_EQ(SingleWorker::shutdown(w), kKitOk);
}

TEST_F(KitWorkers, KillBeforePickupNeverRunsTheTask) {
    Gate pickup;
    g_pickupGate = &pickup;
    setSingleWorkerPickupHook(holdPickup);
    SingleWorker* w = nullptr;
    ASSERT_EQ(SingleWorker::create(&w), kKitOk);
    Task t = {kTaskNotRun, 0, nullptr, nullptr};
    ASSERT_EQ(SingleWorker::post(w, runTask, &t), kKitOk);
    // Kill sets the quit flag first; the held thread is then let go and must leave without
    // running the task. The gate is opened from a thread that waits until kill has set quit.
    std::thread opener([&] {
        for (;;) {
            std::lock_guard<std::mutex> lock(w->taskLock);
            if (w->quit) break;
        }
        pickup.open();
    });
    EXPECT_EQ(SingleWorker::kill(w), kKitOk);
    opener.join();
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(t.status, kKitFailed);
}

TEST_F(KitWorkers, KillOfAnIdleWorkerEndsItsThread) {
    SingleWorker* w = nullptr;
    ASSERT_EQ(SingleWorker::create(&w), kKitOk);
    Task t = {kTaskNotRun, 0, nullptr, nullptr};
    ASSERT_EQ(SingleWorker::post(w, runTask, &t), kKitOk);
    ASSERT_EQ(SingleWorker::wait(w), &t);
    EXPECT_EQ(SingleWorker::kill(w), kKitOk);
    EXPECT_EQ(t.status, 0);  // a task that ran keeps its own status
}

// Asking to quit does not wait: a running task finishes after the request returned and is
// joined by shutdown; a task still waiting to start never runs.
TEST_F(KitWorkers, RequestQuitReturnsAtOnceAndShutdownJoins) {
    SingleWorker* busy = nullptr;
    ASSERT_EQ(SingleWorker::create(&busy), kKitOk);
    Gate started, proceed;
    Task running = {kTaskNotRun, 0, &started, &proceed};
    ASSERT_EQ(SingleWorker::post(busy, runTask, &running), kKitOk);
    started.wait();
    EXPECT_EQ(SingleWorker::requestQuit(busy), kKitOk);  // returns while the task still waits
    EXPECT_EQ(running.runs, 0);
    proceed.open();
    EXPECT_EQ(SingleWorker::shutdown(busy), kKitOk);
    EXPECT_EQ(running.runs, 1);
    EXPECT_EQ(running.status, 0);

    Gate pickup;
    g_pickupGate = &pickup;
    setSingleWorkerPickupHook(holdPickup);
    SingleWorker* held = nullptr;
    ASSERT_EQ(SingleWorker::create(&held), kKitOk);
    Task waiting = {kTaskNotRun, 0, nullptr, nullptr};
    ASSERT_EQ(SingleWorker::post(held, runTask, &waiting), kKitOk);
    EXPECT_EQ(SingleWorker::requestQuit(held), kKitOk);
    pickup.open();
    EXPECT_EQ(SingleWorker::shutdown(held), kKitOk);
    EXPECT_EQ(waiting.runs, 0);
    EXPECT_EQ(waiting.status, kTaskNotRun);
    EXPECT_EQ(SingleWorker::requestQuit(nullptr), kKitBadArgument);
}

TEST_F(KitWorkers, SingleWorkerThreadStartFailureLeavesNothing) {
    vmsys::failNthThreadStart(1);
    SingleWorker* w = reinterpret_cast<SingleWorker*>(1);
    EXPECT_EQ(SingleWorker::create(&w), kKitFailed);
    EXPECT_EQ(w, nullptr);
}

// The kit's pattern for two side-by-side tasks: when the second worker cannot be started, the
// first is killed and nothing is left running.
TEST_F(KitWorkers, SecondSingleWorkerFailingKillsTheFirst) {
    SingleWorker* first = nullptr;
    SingleWorker* second = nullptr;
    ASSERT_EQ(SingleWorker::create(&first), kKitOk);
    vmsys::failNthThreadStart(1);
    EXPECT_EQ(SingleWorker::create(&second), kKitFailed);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(SingleWorker::kill(first), kKitOk);
    EXPECT_EQ(kitWorkerThreadsRunning(), 0);
}

struct PoolArg {
    int32_t status;
    int32_t index;
    std::atomic<int32_t>* counters;
};

void countJob(void* p) {
    auto* a = static_cast<PoolArg*>(p);
    a->counters[a->index].fetch_add(1);
    a->status = 0;
}

TEST_F(KitWorkers, SixJobsOnFourWorkersRunOnceEach) {
    CountingAllocator alloc;
    WorkerPool* pool = nullptr;
    ASSERT_EQ(WorkerPool::create(alloc.get(), &pool), kKitOk);
    EXPECT_EQ(pool->workerCount, 4);
    std::atomic<int32_t> counters[6] = {};
    PoolArg arg = {kTaskNotRun, 0, counters};
    for (int i = 0; i < 6; ++i) {
        arg.index = i;  // the pool keeps its own copy, so one argument serves every post
        ASSERT_EQ(postPoolTaskCopy(pool, countJob, &arg, sizeof arg), kKitOk);
    }
    WorkerPool::start(pool);
    WorkerPool::waitAll(pool);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(counters[i].load(), 1) << i;
    EXPECT_EQ(arg.status, kTaskNotRun);  // the caller's bytes are never touched
    WorkerPool::stop(pool);
    EXPECT_EQ(WorkerPool::destroy(pool), kKitOk);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}

TEST_F(KitWorkers, PoolWithAnEmptyQueueFinishesAtOnce) {
    CountingAllocator alloc;
    WorkerPool* pool = nullptr;
    ASSERT_EQ(WorkerPool::create(alloc.get(), &pool), kKitOk);
    WorkerPool::waitAll(pool);  // not started: nothing to wait for
    WorkerPool::start(pool);
    WorkerPool::waitAll(pool);
    WorkerPool::stop(pool);
    WorkerPool::destroy(pool);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST_F(KitWorkers, PoolRunsItsQueueOnce) {
    CountingAllocator alloc;
    WorkerPool* pool = nullptr;
    ASSERT_EQ(WorkerPool::create(alloc.get(), &pool), kKitOk);
    std::atomic<int32_t> counters[2] = {};
    PoolArg arg = {kTaskNotRun, 0, counters};
    ASSERT_EQ(postPoolTaskCopy(pool, countJob, &arg, sizeof arg), kKitOk);
    WorkerPool::start(pool);
    WorkerPool::waitAll(pool);
    arg.index = 1;
    ASSERT_EQ(postPoolTaskCopy(pool, countJob, &arg, sizeof arg), kKitOk);
    WorkerPool::start(pool);    // the workers have ended: nothing runs the late job
    WorkerPool::waitAll(pool);  // and this must not wait for them
    EXPECT_EQ(counters[0].load(), 1);
    EXPECT_EQ(counters[1].load(), 0);
    WorkerPool::stop(pool);
    WorkerPool::destroy(pool);  // frees the late job and its copy
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(alloc.badFrees(), 0);
}

TEST_F(KitWorkers, DestroyFreesJobsThatNeverRan) {
    CountingAllocator alloc;
    WorkerPool* pool = nullptr;
    ASSERT_EQ(WorkerPool::create(alloc.get(), &pool), kKitOk);
    std::atomic<int32_t> counters[1] = {};
    PoolArg arg = {kTaskNotRun, 0, counters};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(postPoolTaskCopy(pool, countJob, &arg, sizeof arg), kKitOk);
    EXPECT_EQ(alloc.outstanding(), 2 + 6);  // pool, workers, three jobs with their copies
    WorkerPool::stop(pool);
    WorkerPool::destroy(pool);
    EXPECT_EQ(counters[0].load(), 0);
    EXPECT_EQ(alloc.outstanding(), 0);
    EXPECT_EQ(WorkerPool::destroy(nullptr), kKitOk);
}

TEST_F(KitWorkers, FailedThirdPoolThreadLeavesNoThread) {
    CountingAllocator alloc;
    const uint64_t before = vmsys::threadsStarted();
    vmsys::failNthThreadStart(3);
    WorkerPool* pool = reinterpret_cast<WorkerPool*>(1);
    EXPECT_EQ(WorkerPool::create(alloc.get(), &pool), kKitFailed);
    EXPECT_EQ(pool, reinterpret_cast<WorkerPool*>(1));  // set only on success
    EXPECT_EQ(vmsys::threadsStarted() - before, 2u);
    EXPECT_EQ(kitWorkerThreadsRunning(), 0);  // both started threads were ended and joined
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST_F(KitWorkers, PoolCreationOutOfMemoryPaths) {
    CountingAllocator alloc;
    WorkerPool* pool = nullptr;
    EXPECT_EQ(vmrk_test::driveAllocationFailures(
                  alloc, [&] { return WorkerPool::create(alloc.get(), &pool); },
                  [&] {
                      WorkerPool::stop(pool);
                      WorkerPool::destroy(pool);
                  }),
              2);
    EXPECT_EQ(WorkerPool::create(nullptr, &pool), kKitBadArgument);
    EXPECT_EQ(WorkerPool::create(alloc.get(), nullptr), kKitBadArgument);
}

TEST_F(KitWorkers, PostOutOfMemoryQueuesNothing) {
    CountingAllocator alloc;
    WorkerPool* pool = nullptr;
    ASSERT_EQ(WorkerPool::create(alloc.get(), &pool), kKitOk);
    std::atomic<int32_t> counters[1] = {};
    PoolArg arg = {kTaskNotRun, 0, counters};
    for (int n : {1, 2}) {  // the job node, then the argument copy
        alloc.failAt(n);
        EXPECT_EQ(postPoolTaskCopy(pool, countJob, &arg, sizeof arg), kKitNoMemory) << n;
        EXPECT_EQ(alloc.outstanding(), 2) << n;
    }
    alloc.failAt(0);
    EXPECT_EQ(pool->ring.next, &pool->ring);
    EXPECT_EQ(postPoolTaskCopy(nullptr, countJob, &arg, sizeof arg), kKitBadArgument);
    EXPECT_EQ(postPoolTaskCopy(pool, nullptr, &arg, sizeof arg), kKitBadArgument);
    EXPECT_EQ(postPoolTaskCopy(pool, countJob, nullptr, sizeof arg), kKitBadArgument);
    EXPECT_EQ(postPoolTaskCopy(pool, countJob, &arg, 0), kKitBadArgument);
    WorkerPool::start(pool);
    WorkerPool::waitAll(pool);
    EXPECT_EQ(counters[0].load(), 0);
    WorkerPool::stop(pool);
    WorkerPool::destroy(pool);
    EXPECT_EQ(alloc.outstanding(), 0);
}

}  // namespace
