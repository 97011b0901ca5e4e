#include "vmsys/threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <system_error>
#include <vector>

namespace vmsys {
namespace {
std::atomic<int> g_cpuOverride{0};
std::atomic<int> g_failCountdown{0};
std::atomic<bool> g_failAll{false};
std::atomic<std::uint64_t> g_started{0};
std::atomic<int> g_shares{0};

bool startShouldFail() {
    if (g_failAll.load()) return true;
    int n = g_failCountdown.load();
    while (n > 0) {
        if (g_failCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

}  // namespace

// One call of runBands or one HelperGroup: the bands still to hand out, and the helpers
// working on it.
struct BandJob {
    const std::function<void(int)>* band = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    int helperSlots = 0;    // helpers that may still join; under the pool's mutex
    int helpersInside = 0;  // under the pool's mutex
    std::condition_variable helpersLeft;
    std::mutex errorMutex;
    std::exception_ptr error;

    // Takes bands until none is left.
    void work() {
        for (int k = next.fetch_add(1); k < count; k = next.fetch_add(1)) {
            try {
                (*band)(k);
            } catch (...) {
                std::lock_guard<std::mutex> hold(errorMutex);
                if (!error) error = std::current_exception();
            }
        }
    }
};

namespace {

// The process's helper threads. They are started when a job wants more helpers than are
// idle and then stay, asleep on a condition variable between jobs: a pass costs a wake-up
// per helper instead of a thread start, and a helper that finds no job spends no core.
// The pool is never destroyed: its threads may still be asleep in it when the process
// exits.
class HelperPool {
public:
    void run(BandJob& job, int helpers) {
        offer(job, helpers);
        job.work();
        withdraw(job);
    }

    // Up to `helpers` helpers may join the job from now on.
    void offer(BandJob& job, int helpers) {
        {
            std::lock_guard<std::mutex> hold(m_);
            job.helperSlots = helpers;
            jobs_.push_back(&job);
            for (int wanted = helpers - idle_; wanted > 0 && started_ < kMaxHelpers; --wanted)
                if (!startHelper()) break;
        }
        for (int i = 0; i < helpers; ++i) wake_.notify_one();
    }

    // No helper joins from now on; returns once those inside have left.
    void withdraw(BandJob& job) {
        std::unique_lock<std::mutex> hold(m_);
        jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), &job), jobs_.end());
        job.helpersLeft.wait(hold, [&] { return job.helpersInside == 0; });
    }

    int started() {
        std::lock_guard<std::mutex> hold(m_);
        return started_;
    }

private:
    static constexpr int kMaxHelpers = 63;

    // Under m_.
    bool startHelper() {
        try {
            std::thread(&HelperPool::helperLoop, this).detach();
        } catch (const std::system_error&) {
            return false;
        }
        ++started_;
        ++idle_;  // counted idle from the start, so the next job does not start another
        return true;
    }

    void helperLoop() {
        std::unique_lock<std::mutex> hold(m_);
        for (;;) {
            wake_.wait(hold, [&] { return !jobs_.empty(); });
            BandJob* job = jobs_.front();
            if (--job->helperSlots == 0) jobs_.pop_front();
            ++job->helpersInside;
            --idle_;
            hold.unlock();
            job->work();
            hold.lock();
            ++idle_;
            if (--job->helpersInside == 0) job->helpersLeft.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<BandJob*> jobs_;
    int started_ = 0;
    int idle_ = 0;
};

HelperPool& pool() {
    static HelperPool* p = new HelperPool;
    return *p;
}

}  // namespace

// One start of a Thread: its procedure, and whether it has returned.
struct ThreadRun {
    std::function<void()> fn;
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
};

namespace {

// The system threads behind Thread. A kept thread sleeps until a start hands it a run; a
// start with none asleep makes a new one. Kept threads never end; at most kMaxKept sleep at
// once, a thread finding that many asleep ends instead.
class ThreadCache {
public:
    bool start(const std::shared_ptr<ThreadRun>& run) {
        std::unique_lock<std::mutex> hold(m_);
        if (!asleep_.empty()) {
            Kept* k = asleep_.back();
            asleep_.pop_back();
            k->run = run;
            k->wake.notify_one();
            return true;
        }
        hold.unlock();
        try {
            std::thread(&ThreadCache::keptLoop, this, run).detach();
        } catch (const std::system_error&) {
            return false;
        }
        made_.fetch_add(1);
        return true;
    }

    int made() const { return made_.load(); }

private:
    static constexpr std::size_t kMaxKept = 256;
    struct Kept {
        std::condition_variable wake;
        std::shared_ptr<ThreadRun> run;
    };

    void keptLoop(std::shared_ptr<ThreadRun> run) {
        Kept self;
        for (;;) {
            run->fn();
            run->fn = nullptr;  // what the procedure captured goes with it
            // Counted asleep before the run is reported ended, so that a start right after
            // the join finds this thread.
            bool keep;
            {
                std::lock_guard<std::mutex> hold(m_);
                keep = asleep_.size() < kMaxKept;
                if (keep) asleep_.push_back(&self);
            }
            {
                std::lock_guard<std::mutex> hold(run->m);
                run->done = true;
            }
            run->ended.notify_all();
            run.reset();
            if (!keep) return;
            std::unique_lock<std::mutex> hold(m_);
            self.wake.wait(hold, [&] { return self.run != nullptr; });
            run = std::move(self.run);
        }
    }

    std::mutex m_;
    std::vector<Kept*> asleep_;
    std::atomic<int> made_{0};
};

ThreadCache& threadCache() {
    static ThreadCache* c = new ThreadCache;  // never destroyed: kept threads sleep in it at exit
    return *c;
}

}  // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        run_ = std::move(other.run_);
    }
    return *this;
}

bool Thread::start(std::function<void()> fn) {
    join();
    if (startShouldFail()) return false;
    auto run = std::make_shared<ThreadRun>();
    run->fn = std::move(fn);
    if (!threadCache().start(run)) return false;
    run_ = std::move(run);
    g_started.fetch_add(1);
    return true;
}

void Thread::join() {
    if (!run_) return;
    {
        std::unique_lock<std::mutex> hold(run_->m);
        run_->ended.wait(hold, [&] { return run_->done; });
    }
    run_.reset();
}

void ManualResetEvent::set() {
    {
        std::lock_guard<std::mutex> lock(m_);
        set_ = true;
    }
    cv_.notify_all();
}

void ManualResetEvent::reset() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = false;
}

bool ManualResetEvent::isSet() const {
    std::lock_guard<std::mutex> lock(m_);
    return set_;
}

void ManualResetEvent::wait() const {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return set_; });
}

void waitForAll(ManualResetEvent* const* events, int count) {
    for (int i = 0; i < count; ++i) {
        if (events[i]) events[i]->wait();
    }
}

int usableCores() {
    const int o = g_cpuOverride.load();
    if (o > 0) return o;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

int processorCount() {
    const int shares = g_shares.load();
    const int cores = usableCores();
    return shares > 1 ? std::max(1, cores / shares) : cores;
}

ProcessorShare::ProcessorShare() {
    g_shares.fetch_add(1);
}

ProcessorShare::~ProcessorShare() {
    g_shares.fetch_sub(1);
}

namespace {

// Helpers offered to a job: each counts as a thread start, and the test seams refuse them
// as they refuse starts.
int offeredHelpers(int wanted) {
    int offered = 0;
    for (int i = 0; i < wanted; ++i)
        if (!startShouldFail()) ++offered;
    g_started.fetch_add(static_cast<std::uint64_t>(offered));
    return offered;
}

}  // namespace

void runBands(int count, const std::function<void(int band)>& band, int threads) {
    if (count <= 0) return;
    if (threads <= 0) threads = processorCount();
    const int helpers = offeredHelpers(std::min(threads, count) - 1);
    if (helpers <= 0) {
        for (int k = 0; k < count; ++k) band(k);
        return;
    }
    BandJob job;
    job.band = &band;
    job.count = count;
    pool().run(job, helpers);
    if (job.error) std::rethrow_exception(job.error);
}

void runRowBands(std::int64_t rows, std::int64_t rowsPerBand,
                 const std::function<void(std::int64_t, std::int64_t)>& fn) {
    if (rows <= 0) return;
    if (rowsPerBand < 1) rowsPerBand = rows;
    const std::int64_t bands = (rows + rowsPerBand - 1) / rowsPerBand;
    if (bands == 1) {
        fn(0, rows);
        return;
    }
    runBands(static_cast<int>(bands), [&](int band) {
        const std::int64_t first = band * rowsPerBand;
        fn(first, std::min(rows, first + rowsPerBand));
    });
}

HelperGroup::HelperGroup(int helpers, std::function<void(int)> task) : task_(std::move(task)) {
    helpers = offeredHelpers(helpers);
    if (helpers <= 0) return;
    job_ = std::make_unique<BandJob>();
    job_->band = &task_;
    job_->count = helpers;
    pool().offer(*job_, helpers);
}

HelperGroup::~HelperGroup() {
    // A task's exception is the business of a caller that joins.
    if (job_) pool().withdraw(*job_);
}

void HelperGroup::join() {
    if (!job_) return;
    pool().withdraw(*job_);
    std::exception_ptr error = job_->error;
    job_.reset();
    if (error) std::rethrow_exception(error);
}

int systemThreadsMade() {
    return threadCache().made();
}

int poolHelpersStarted() {
    return pool().started();
}

void setProcessorCountOverride(int count) { g_cpuOverride.store(count > 0 ? count : 0); }
void failNthThreadStart(int n) { g_failCountdown.store(n > 0 ? n : 0); }
void failAllThreadStarts(bool on) { g_failAll.store(on); }
std::uint64_t threadsStarted() { return g_started.load(); }

}  // namespace vmsys
