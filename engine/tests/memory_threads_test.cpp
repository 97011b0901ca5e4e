#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/engine_memory.h"
#include "core/worker_thread.h"
#include "fake_host.h"
#include "vmr_engine.h"
#include "vmsys/threads.h"

namespace {

// Restores the process-wide seams whatever a test does.
struct SeamGuard {
    ~SeamGuard() {
        _SetFilterRecord(nullptr);
        vmsys::setProcessorCountOverride(0);
        vmsys::failNthThreadStart(0);
        vmsys::failAllThreadStarts(false);
    }
};

TEST(EngineMemory, HeapWithoutRecord) {
    SeamGuard guard;
    _SetFilterRecord(nullptr);
    void* zero = vmr::AllocEngineBuffer(0);
    vmr::FreeEngineBuffer(zero);
    vmr::FreeEngineBuffer(nullptr);
    EXPECT_EQ(vmr::AllocEngineBuffer(-1), nullptr);
    void* p = vmr::AllocEngineBuffer(100);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 100);
    vmr::FreeEngineBuffer(p);
}

TEST(EngineMemory, HostBufferCarriesHeader) {
    SeamGuard guard;
    vmrtest::FakeHost host;
    _SetFilterRecord(host.record());
    auto* p = static_cast<uint8_t*>(vmr::AllocEngineBuffer(40));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(host.lastRequested, 52);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"allocate", "lock-high"}));
    VmBufferID id;
    std::memcpy(&id, p - 12, sizeof id);
    int32_t size;
    std::memcpy(&size, p - 4, sizeof size);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(host.addressOf(id) + 12, p);
    EXPECT_TRUE(host.locked(id));
    std::memset(p, 0x7E, 40);
    vmr::FreeEngineBuffer(p);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"allocate", "lock-high", "unlock", "free"}));
    EXPECT_EQ(host.liveBlocks(), 0u);
    vmr::FreeEngineBuffer(nullptr);
    EXPECT_EQ(host.calls.size(), 4u);
}

struct RefusalCase {
    const char* name;
    bool refuse, nullHandle;
};
const RefusalCase kRefusals[] = {{"error code", true, false}, {"null handle", false, true}};

TEST(EngineMemory, RefusedHostAllocationGivesNull) {
    SeamGuard guard;
    for (const RefusalCase& c : kRefusals) {
        vmrtest::FakeHost host;
        host.refuse = c.refuse;
        host.nullHandle = c.nullHandle;
        _SetFilterRecord(host.record());
        EXPECT_EQ(vmr::AllocEngineBuffer(16), nullptr) << c.name;
        EXPECT_EQ(host.liveBlocks(), 0u) << c.name;
        _SetFilterRecord(nullptr);
    }
}

TEST(EngineMemory, RecordWithoutUsableSuiteRefuses) {
    SeamGuard guard;
    vmrtest::FakeHost host;
    host.procs()->lockProc = nullptr;
    _SetFilterRecord(host.record());
    EXPECT_EQ(vmr::AllocEngineBuffer(16), nullptr);
    EXPECT_TRUE(host.calls.empty());
}

TEST(EngineMemory, ListReleasesEveryBufferUnderTheHost) {
    SeamGuard guard;
    vmrtest::FakeHost host;
    _SetFilterRecord(host.record());
    vmr::WorkBufferList* list = vmr::CreateWorkBufferList();
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 5; ++i) ASSERT_NE(vmr::AllocListedBuffer(list, 64 + i), nullptr);
    EXPECT_EQ(list->count, 5);
    EXPECT_EQ(host.liveBlocks(), 5u);
    vmr::FreeEngineBufferList(list);
    EXPECT_EQ(host.liveBlocks(), 0u);
    host.refuse = true;
    list = vmr::CreateWorkBufferList();
    EXPECT_EQ(vmr::AllocListedBuffer(list, 8), nullptr);
    EXPECT_EQ(list->count, 0);
    vmr::FreeEngineBufferList(list);
    vmr::FreeEngineBufferList(nullptr);
}

TEST(EngineMemory, DetectorAllocator) {
    vmr::DetectorAllocator* a = vmr::EngineDetectorAllocator();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ops->allocate(a, 0), nullptr);
    void* p = a->ops->allocate(a, 32);
    ASSERT_NE(p, nullptr);
    a->ops->free(a, p);
    a->ops->free(a, nullptr);
    a->ops->release(a);
}

class CountingTask : public vmr::ThreadTask {
public:
    explicit CountingTask(std::atomic<int>* counter) : counter_(counter) {}
    bool run() override {
        ranOn = std::this_thread::get_id();
        counter_->fetch_add(1);
        return true;
    }
    std::thread::id ranOn;

private:
    std::atomic<int>* counter_;
};

TEST(WorkerThread, RunsItsTaskOnItsThread) {
    SeamGuard guard;
    std::atomic<int> counter{0};
    CountingTask task(&counter);
    {
        vmr::WorkerThread worker;
        ASSERT_TRUE(worker.threadStarted());
        worker.attach(&task);
        EXPECT_EQ(task.owner, &worker);
        worker.waitForTask();
        EXPECT_EQ(task.owner, nullptr);
    }
    EXPECT_EQ(counter.load(), 1);
    EXPECT_NE(task.ranOn, std::this_thread::get_id());
}

// The waiter deletes the task as soon as waitForTask returns: a worker must run it
// exactly once, however its thread's start interleaves with the attach.
TEST(WorkerThread, EachAttachedTaskRunsExactlyOnce) {
    SeamGuard guard;
    for (int i = 0; i < 400; ++i) {
        std::atomic<int> counter{0};
        auto task = std::make_unique<CountingTask>(&counter);
        vmr::WorkerThread worker;
        worker.attach(task.get());
        worker.waitForTask();
        task.reset();
        ASSERT_EQ(counter.load(), 1) << "worker " << i;
    }
}

TEST(WorkerThread, FailedStartRunsTheTaskOnTheWaiter) {
    SeamGuard guard;
    vmsys::failNthThreadStart(1);
    std::atomic<int> counter{0};
    CountingTask task(&counter);
    vmr::WorkerThread worker;
    EXPECT_FALSE(worker.threadStarted());
    worker.attach(&task);
    worker.waitForTask();
    EXPECT_EQ(counter.load(), 1);
    EXPECT_EQ(task.ranOn, std::this_thread::get_id());
}

TEST(WorkerThread, DestroyingAnIdleWorkerEndsItsThread) {
    SeamGuard guard;
    for (int i = 0; i < 20; ++i) {
        vmr::WorkerThread worker;  // never given a task
    }
    std::atomic<int> counter{0};
    CountingTask task(&counter);
    auto* worker = new vmr::WorkerThread;
    worker->attach(&task);
    worker->waitForTask();
    delete worker;  // returns only once the thread has ended
    EXPECT_EQ(counter.load(), 1);
}

struct BandRunCase {
    const char* name;
    int count;
    int failNth;  // 0: none
    bool failAll;
};
const BandRunCase kBandRuns[] = {
    {"all started", 4, 0, false}, {"first fails", 4, 1, false}, {"third fails", 4, 3, false},
    {"none starts", 4, 0, true},  {"one band", 1, 0, false},
};

TEST(RunBands, EveryBandRunsOnceWhateverStarts) {
    SeamGuard guard;
    for (const BandRunCase& c : kBandRuns) {
        vmsys::failNthThreadStart(c.failNth);
        vmsys::failAllThreadStarts(c.failAll);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(c.count));
        vmr::RunBands(c.count, [&](int band) { runs[static_cast<size_t>(band)].fetch_add(1); });
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << c.name << " band " << i;
        vmsys::failNthThreadStart(0);
        vmsys::failAllThreadStarts(false);
    }
}

TEST(RunBands, ThreadCountFollowsProcessors) {
    SeamGuard guard;
    const int cases[][3] = {{1, 4, 1}, {2, 4, 2}, {3, 4, 3}, {8, 4, 4}, {8, 16, 8}};
    for (const auto& c : cases) {
        vmsys::setProcessorCountOverride(c[0]);
        EXPECT_EQ(vmr::BandThreadCount(c[1]), c[2]) << c[0];
    }
}

}  // namespace
