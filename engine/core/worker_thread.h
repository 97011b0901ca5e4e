// Worker threads of the engine's banded passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "vmsys/threads.h"

namespace vmr {

class WorkerThread;

// One job for a worker; run() does the work of one band.
class ThreadTask {
public:
    virtual ~ThreadTask() = default;
    virtual bool run() = 0;
    WorkerThread* owner = nullptr;  // null when not attached
};

// A thread that runs the task attached to it. The thread is started at construction;
// when it cannot be started the task runs on the thread that waits for it, so a pass
// never waits for a thread that does not exist.
class WorkerThread {
public:
    WorkerThread();
    // Stops the thread and returns only after it has ended.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Attaches the task; a running worker starts it at once.
    void attach(ThreadTask* task);
    // Waits until the attached task has run (running it here when the thread did not
    // start), then detaches it. The caller deletes the task.
    void waitForTask();

    bool threadStarted() const { return started_; }
    int32_t id() const { return id_; }

private:
    void threadMain();

    std::atomic<bool> go_{false};
    std::atomic<bool> quit_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    int32_t id_ = 0;
    vmsys::Thread thread_;
    vmsys::ManualResetEvent wake_;
    vmsys::ManualResetEvent done_;
    std::atomic<ThreadTask*> task_{nullptr};
    bool started_ = false;
};

// Runs band(0) .. band(count - 1) and returns when all have ended: as many side by side as
// the processors this call may use (vmsys::runBands), the rest after them; a band whose
// helper cannot be had runs on the calling thread. The bands are the same however many run
// at once.
void RunBands(int count, const std::function<void(int band)>& band);

// The number of threads a pass bands its work for: min(processors, limit), at least 1.
int BandThreadCount(int limit);

}  // namespace vmr
