// The kit's two small thread services. Both live for one kit call: create, hand over work,
// wait, stop, release.
//
// The operating system offers no safe way to end a thread from outside, so every way of
// ending a worker is cooperative: set its quit flag, wake it and join it. A worker that is
// running a task therefore ends only after the task returns; the kit only ever kills idle
// workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "retouchkit/kit_base.h"
#include "vmsys/threads.h"

namespace vmrk {

// A task: a function of one pointer. The argument begins with an int32 status word that the
// task writes; callers set it to kTaskNotRun (96) before posting.
using KitTaskFn = void (*)(void* argument);

// One thread that runs one posted task at a time. The record comes from the C++ heap, not from
// a RetouchAllocator.
struct SingleWorker {
    enum State : int32_t { kIdle = 0, kRunning = 1, kPosted = 2 };

    vmsys::Thread thread;
    KitTaskFn taskFunction = nullptr;
    int32_t state = kIdle;
    std::mutex taskLock;  // guards state, quit, task function and argument
    std::condition_variable wakeSignal;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    int32_t quit = 0;
    void* taskArgument = nullptr;
    uint32_t threadId = 0;

    // 0 with a started, idle worker; -4 null out; -3 no memory; -1 the thread cannot be
    // started (nothing is left behind). *out is null on failure.
    static int32_t create(SingleWorker** out);
    // 0 handed over; -4 null worker, function or argument; -2 while a task runs. A task posted
    // while an earlier one still waits to start replaces it.
    static int32_t post(SingleWorker* worker, KitTaskFn function, void* argument);
    // Blocks until the worker is idle; returns and clears the posted argument (null when none).
    static void* wait(SingleWorker* worker);
    // Ends the thread after its current task and releases the record. 0; -4 null worker.
    static int32_t shutdown(SingleWorker* worker);
    // Asks the thread to end after its current task and returns at once; a task still waiting
    // to start is not run. shutdown or kill then joins the thread and releases the record, so
    // workers asked first end side by side instead of one after another. 0; -4 null worker.
    static int32_t requestQuit(SingleWorker* worker);
    // Emergency end: stops the thread without running a task still waiting to start, whose
    // status word becomes -1, and releases the record. 0; -4 null worker.
    static int32_t kill(SingleWorker* worker);
};

struct WorkerPool;

// A worker of a pool: the single-worker fields (state 0 idle or finished, 2 started) and its pool.
struct PoolWorker {
    vmsys::Thread thread;
    int32_t state = SingleWorker::kIdle;
    std::mutex taskLock;
    std::condition_variable wakeSignal;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    int32_t quit = 0;
    int32_t ended = 0;  // the thread has finished; a pool runs its queue once
    uint32_t threadId = 0;
    WorkerPool* pool = nullptr;
};

// A job queued by postPoolTaskCopy: the function and its own copy of the argument bytes.
struct PoolJob {
    PoolJob* next;
    PoolJob* prev;
    KitTaskFn function;
    void* argument;
    uint32_t length;
};

constexpr int32_t kPoolWorkerCount = 4;

// Four threads that drain one shared first-in-first-out queue. The pool, its workers, its
// jobs and their argument copies come from the creator's allocator.
struct WorkerPool {
    PoolJob ring;  // head of the job ring (only the links are used)
    std::mutex listLock;
    PoolWorker* workers = nullptr;
    int32_t workerCount = 0;
    RetouchAllocator* allocator = nullptr;
    int32_t stopped = 0;

    // 0 with four started, waiting workers; -4 null allocator or out; -3 no memory; -1 a thread
    // cannot be started (no thread, lock or memory is left). *out is set only on success.
    static int32_t create(RetouchAllocator* allocator, WorkerPool** out);
    // Wakes every worker that has not run yet; each drains the queue and then ends.
    static void start(WorkerPool* pool);
    // Returns when every worker has finished.
    static void waitAll(WorkerPool* pool);
    // Ends every worker's thread (after its current job) and joins it.
    static void stop(WorkerPool* pool);
    // Frees the jobs still queued, the workers and the pool (stopping first if needed). 0.
    static int32_t destroy(WorkerPool* pool);
};

// Queues one task on the pool with its own copy of length argument bytes; the caller may reuse
// its bytes at once. 0; -4 null pool, function or bytes, or length 0; -3 when the job or the
// copy cannot be allocated (nothing is queued).
int32_t postPoolTaskCopy(WorkerPool* pool, KitTaskFn function, const void* bytes, uint32_t length);

// Test seams.
// Called by a single worker's thread each time before it looks for a task (null: none).
void setSingleWorkerPickupHook(void (*hook)(SingleWorker* worker));
// Number of kit worker threads (single and pool) whose thread routine is running.
int32_t kitWorkerThreadsRunning();

}  // namespace vmrk
