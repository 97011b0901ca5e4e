/*
 * Runs tasks on background threads in two ways: a single worker that takes one task at a time and
 * is reused, and a pool whose workers drain a shared job list once and then end. Posting to a
 * single worker, or starting the pool, sets a worker's state to posted under its task lock and
 * signals it; the routine runs the task with no lock held, then sets the state to idle and signals
 * those waiting. Quitting sets a flag and joins the thread, and only then is the worker's record
 * destroyed.
 */
#include "retouchkit/workers.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

namespace vmrk {
namespace {

// Runs at the top of each round of a single worker, before the task lock is taken, so the hook can
// itself post to the worker or request its quit without deadlocking.
std::atomic<void (*)(SingleWorker*)> g_pickupHook{nullptr};
std::atomic<int32_t> g_liveThreads{0};

// The hash is cut to 32 bits, so two threads can in principle share a value.
uint32_t currentThreadId() {
    return static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

// Counts the thread routine as running for its whole extent.
struct LiveThreadScope {
    // The thread itself does the counting, so a new thread may not show yet just after create,
    // while a joined one is already counted out.
    LiveThreadScope() { g_liveThreads.fetch_add(1); }
    ~LiveThreadScope() { g_liveThreads.fetch_sub(1); }
};

// Blocks until state is idle. The state is read under the task lock while the done lock is
// held; the worker never holds both at once, so the nesting cannot deadlock, and a done signal
// sent before the wait starts is not lost.
template <typename W>
void waitUntilIdle(W* w) {
    std::unique_lock<std::mutex> done(w->doneLock);
    for (;;) {
        {
            std::lock_guard<std::mutex> task(w->taskLock);
            if (w->state == SingleWorker::kIdle) return;
        }
        w->doneSignal.wait(done);
    }
}

// The task lock is released before the done lock is taken, which keeps the rule that waitUntilIdle
// relies on. Notifying under the done lock means that a waiter which saw a busy state is already
// asleep in wait and gets the signal.
template <typename W>
void signalDone(W* w) {
    {
        std::lock_guard<std::mutex> task(w->taskLock);
        w->state = SingleWorker::kIdle;
    }
    std::lock_guard<std::mutex> done(w->doneLock);
    w->doneSignal.notify_all();
}

// The flag is not cleared again here, so a quit is final for the worker.
template <typename W>
void requestQuitOnly(W* w) {
    std::lock_guard<std::mutex> task(w->taskLock);
    w->quit = 1;
    w->wakeSignal.notify_all();
}

template <typename W>
void requestQuitAndJoin(W* w) {
    requestQuitOnly(w);
    w->thread.join();
}

// Quit wins over a posted task: a task not yet picked up when the flag is set does not run, while
// a running one is finished first.
void singleWorkerRoutine(SingleWorker* w) {
    LiveThreadScope live;
    {
        std::lock_guard<std::mutex> task(w->taskLock);
        w->threadId = currentThreadId();
    }
    for (;;) {
        if (auto hook = g_pickupHook.load()) hook(w);
        KitTaskFn function;
        void* argument;
        {
            std::unique_lock<std::mutex> task(w->taskLock);
            if (w->quit) return;
            // The predicate is tested before sleeping, so a post made while the thread was still
            // starting or inside the hook is not missed.
            w->wakeSignal.wait(task, [w] { return w->state == SingleWorker::kPosted || w->quit; });
            if (w->quit) return;
            w->state = SingleWorker::kRunning;
            // Function and argument are copied out under the lock, since the call below runs
            // without it.
            function = w->taskFunction;
            argument = w->taskArgument;
        }
        function(argument);
        signalDone(w);
        std::lock_guard<std::mutex> task(w->taskLock);
        if (w->quit) return;
    }
}

void freeJob(RetouchAllocator* allocator, PoolJob* job) {
    kitFree(allocator, job->argument);
    kitFree(allocator, job);
}

// Waits for the first start or a quit, then takes jobs until the list is empty or quit is set. It
// does not go back to waiting, so each worker serves one start.
void poolWorkerRoutine(PoolWorker* w) {
    LiveThreadScope live;
    WorkerPool* pool = w->pool;
    {
        std::unique_lock<std::mutex> task(w->taskLock);
        w->threadId = currentThreadId();
        if (!w->quit) w->wakeSignal.wait(task, [w] { return w->state == SingleWorker::kPosted || w->quit; });
        if (w->quit) {
            w->ended = 1;
            return;
        }
    }
    for (;;) {
        PoolJob* job = nullptr;
        {
            std::lock_guard<std::mutex> list(pool->listLock);
            // The ring's own node is the sentinel: the list is empty when next points back to it.
            // Jobs leave at the head and enter at the tail, so they are taken in posting order.
            if (pool->ring.next != &pool->ring) {
                job = pool->ring.next;
                job->prev->next = job->next;
                job->next->prev = job->prev;
            }
        }
        if (!job) break;
        // The job is already unlinked, so this worker alone owns it and can run and free it
        // without the list lock.
        job->function(job->argument);
        freeJob(pool->allocator, job);
        std::lock_guard<std::mutex> task(w->taskLock);
        if (w->quit) break;
    }
    {
        // ended must be set before the state turns idle. In the reverse order, start could find an
        // idle worker not yet marked as ended and post to a thread about to exit, and waitAll
        // would then block for good.
        std::lock_guard<std::mutex> task(w->taskLock);
        w->ended = 1;
    }
    signalDone(w);
}

// Ends the first `started` workers' threads and destroys the first `constructed` worker records.
void unwindWorkers(WorkerPool* pool, int32_t started, int32_t constructed) {
    for (int32_t i = 0; i < started; ++i) requestQuitAndJoin(&pool->workers[i]);
    for (int32_t i = 0; i < constructed; ++i) pool->workers[i].~PoolWorker();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SingleWorker
// ---------------------------------------------------------------------------------------------
int32_t SingleWorker::create(SingleWorker** out) {
    if (!out) return kKitBadArgument;
    *out = nullptr;
    auto* w = new (std::nothrow) SingleWorker;
    if (!w) return kKitNoMemory;
    if (!w->thread.start([w] { singleWorkerRoutine(w); })) {
        delete w;
        return kKitFailed;
    }
    *out = w;
    return kKitOk;
}

// Returns busy only while a task is running; a task posted but not yet picked up is replaced by
// the new one. The argument must not be null and has to stay valid until the task is done.
int32_t SingleWorker::post(SingleWorker* worker, KitTaskFn function, void* argument) {
    if (!worker || !function || !argument) return kKitBadArgument;
    std::lock_guard<std::mutex> task(worker->taskLock);
    if (worker->state == kRunning) return kKitBusy;
    worker->taskFunction = function;
    worker->taskArgument = argument;
    worker->state = kPosted;
    worker->wakeSignal.notify_all();
    return kKitOk;
}

// Hands the finished task's argument back and clears it, so a second wait without a new post
// returns null.
void* SingleWorker::wait(SingleWorker* worker) {
    if (!worker) return nullptr;
    waitUntilIdle(worker);
    std::lock_guard<std::mutex> task(worker->taskLock);
    void* argument = worker->taskArgument;
    worker->taskArgument = nullptr;
    return argument;
}

int32_t SingleWorker::shutdown(SingleWorker* worker) {
    if (!worker) return kKitBadArgument;
    requestQuitAndJoin(worker);
    delete worker;
    return kKitOk;
}

// Does not wait for the thread or free the worker; shutdown or kill must still follow.
int32_t SingleWorker::requestQuit(SingleWorker* worker) {
    if (!worker) return kKitBadArgument;
    requestQuitOnly(worker);
    return kKitOk;
}

// Like shutdown, but a task that was posted and not started gets kKitFailed written to the start
// of its argument, so every argument used with kill must begin with an int32_t status. The state
// can be read without the lock because the thread has been joined.
int32_t SingleWorker::kill(SingleWorker* worker) {
    if (!worker) return kKitBadArgument;
    requestQuitAndJoin(worker);
    // A task still waiting to start never ran: its status says so.
    if (worker->state == kPosted && worker->taskArgument)
        *static_cast<int32_t*>(worker->taskArgument) = kKitFailed;
    delete worker;
    return kKitOk;
}

// ---------------------------------------------------------------------------------------------
// WorkerPool
// ---------------------------------------------------------------------------------------------
int32_t WorkerPool::create(RetouchAllocator* allocator, WorkerPool** out) {
    if (!allocator || !out) return kKitBadArgument;
    void* memory = kitAlloc(allocator, sizeof(WorkerPool));
    if (!memory) return kKitNoMemory;
    std::memset(memory, 0, sizeof(WorkerPool));
    auto* pool = new (memory) WorkerPool;
    // The empty ring and the allocator must be in place before the first thread starts, since the
    // workers use both.
    pool->ring.next = pool->ring.prev = &pool->ring;
    pool->allocator = allocator;

    void* array = kitAlloc(allocator, sizeof(PoolWorker) * kPoolWorkerCount);
    if (!array) {
        destroy(pool);
        return kKitNoMemory;
    }
    pool->workers = static_cast<PoolWorker*>(array);
    pool->workerCount = kPoolWorkerCount;
    for (int32_t i = 0; i < kPoolWorkerCount; ++i) {
        PoolWorker* w = new (&pool->workers[i]) PoolWorker;
        w->pool = pool;
        if (!w->thread.start([w] { poolWorkerRoutine(w); })) {
            // Record i is constructed but its thread did not start. If i is 2, threads 0 and 1 are
            // joined and records 0 to 2 destroyed. Clearing the count and setting stopped keeps
            // destroy from doing this again.
            unwindWorkers(pool, i, i + 1);
            pool->workerCount = 0;
            pool->stopped = 1;
            destroy(pool);
            return kKitFailed;
        }
    }
    *out = pool;
    return kKitOk;
}

// Post the jobs first: a worker that finds the list empty ends at once and later calls skip it.
void WorkerPool::start(WorkerPool* pool) {
    if (!pool || pool->stopped) return;
    for (int32_t i = 0; i < pool->workerCount; ++i) {
        PoolWorker* w = &pool->workers[i];
        std::lock_guard<std::mutex> task(w->taskLock);
        // A worker that has already drained the queue has ended; marking it started again
        // would leave waitAll waiting for a thread that no longer exists.
        if (w->state != SingleWorker::kPosted && !w->ended) {
            w->state = SingleWorker::kPosted;
            w->wakeSignal.notify_all();
        }
    }
}

// Workers that were not started are idle, so without a start this returns at once even if jobs are
// queued.
void WorkerPool::waitAll(WorkerPool* pool) {
    if (!pool || pool->stopped) return;
    for (int32_t i = 0; i < pool->workerCount; ++i) waitUntilIdle(&pool->workers[i]);
}

// Jobs still queued are left for destroy to free. The stopped flag keeps start and waitAll away
// from the destroyed worker records.
void WorkerPool::stop(WorkerPool* pool) {
    if (!pool || pool->stopped) return;
    unwindWorkers(pool, pool->workerCount, pool->workerCount);
    pool->stopped = 1;
}

int32_t WorkerPool::destroy(WorkerPool* pool) {
    if (!pool) return kKitOk;
    stop(pool);
    RetouchAllocator* allocator = pool->allocator;
    // No thread is left after stop, so the list is walked without its lock; these jobs are freed
    // without being run.
    PoolJob* job = pool->ring.next;
    while (job != &pool->ring) {
        PoolJob* next = job->next;
        freeJob(allocator, job);
        job = next;
    }
    kitFree(allocator, pool->workers);
    pool->~WorkerPool();
    kitFree(allocator, pool);
    return kKitOk;
}

// The job owns a copy of the bytes, so the caller may reuse its buffer on return. Posting wakes no
// worker; that is left to start.
int32_t postPoolTaskCopy(WorkerPool* pool, KitTaskFn function, const void* bytes, uint32_t length) {
    if (!pool || !function || !bytes || length == 0) return kKitBadArgument;
    std::lock_guard<std::mutex> list(pool->listLock);
    auto* job = static_cast<PoolJob*>(kitAlloc(pool->allocator, sizeof(PoolJob)));
    if (!job) return kKitNoMemory;
    void* copy = kitAlloc(pool->allocator, length);
    if (!copy) {
        kitFree(pool->allocator, job);
        return kKitNoMemory;
    }
    std::memcpy(copy, bytes, length);
    job->function = function;
    job->argument = copy;
    job->length = length;
    job->next = &pool->ring;
    job->prev = pool->ring.prev;
    pool->ring.prev->next = job;
    pool->ring.prev = job;
    return kKitOk;
}

void setSingleWorkerPickupHook(void (*hook)(SingleWorker* worker)) {
    g_pickupHook.store(hook);
}
int32_t kitWorkerThreadsRunning() {
    return g_liveThreads.load();
}

}  // namespace vmrk
