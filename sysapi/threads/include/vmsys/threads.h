// Thread, event and processor-count stand-ins for the engine and the platform.
//
// The callers were written against an OS thread API in which starting a thread can
// fail and is reported, events are manual-reset, and waits have no time limit. This
// layer keeps those semantics over std::thread, and adds two test seams: a processor
// count override (so banding for 1, 2, 3 or 8 processors runs on any machine) and a
// way to make the Nth thread start fail (so every failure path can be exercised).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vmsys {

struct ThreadRun;

// A started thread. Destroying a Thread that was started joins it first, so a
// caller can never leave a thread running past the call that started it.
//
// The system threads behind it are kept: a thread whose procedure has returned waits,
// asleep, for the next start anywhere in the process instead of ending, so a pass that
// starts its band threads costs a wake-up each, not a thread's creation and a fresh stack.
// A procedure must therefore leave no thread-local state behind that a later one would read
// unwritten.
class Thread {
public:
    Thread() = default;
    ~Thread() { join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&& other) noexcept = default;
    Thread& operator=(Thread&& other) noexcept;

    // Starts fn on a thread of its own. Returns false (and runs nothing) when the thread
    // cannot be started; the caller decides what to do instead.
    bool start(std::function<void()> fn);
    // Started and not yet joined (whether or not fn has returned).
    bool running() const { return run_ != nullptr; }
    // Waits without time limit; a no-op for a thread that never started.
    void join();

private:
    std::shared_ptr<ThreadRun> run_;
};

// Manual-reset event: stays signalled until reset.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}
    void set();
    void reset();
    bool isSet() const;
    void wait() const;  // no time limit

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool set_;
};

// Waits without time limit until every event in the list is set.
void waitForAll(ManualResetEvent* const* events, int count);

// The cores this process may run on: its affinity mask (a taskset or a container may
// allow fewer than the machine has), or the override below. At least 1.
int usableCores();

// The threads one piece of work may use now, at least 1: the usable cores, shared among
// the heavy jobs that run at this moment (ProcessorShare). Every banded pass asks this
// one place, so k saves side by side take max(1, cores / k) threads each instead of
// cores each.
int processorCount();

// Held for the length of one heavy job that may run beside others of its kind (one saved
// file): while k are held, processorCount() answers max(1, usableCores() / k).
class ProcessorShare {
public:
    ProcessorShare();
    ~ProcessorShare();
    ProcessorShare(const ProcessorShare&) = delete;
    ProcessorShare& operator=(const ProcessorShare&) = delete;
};

// Runs band(0) .. band(count - 1) and returns once every band has run. At most `threads`
// bands run at once (0: processorCount()): on the calling thread, which always takes
// part, and on helpers of the process's pool, which sleep while they have nothing to do
// and are started once, not per call. Bands are handed out in order to whichever thread
// is free, so a band's work must not depend on the thread that runs it; a helper that
// cannot be had (busy, or its thread would not start) leaves its bands to the others.
// An exception thrown by a band is rethrown here once all bands have ended.
void runBands(int count, const std::function<void(int band)>& band, int threads = 0);

// Runs fn(firstRow, endRow) over [0, rows) in bands of rowsPerBand rows (the last one
// shorter) through runBands: the plan depends on the rows alone, so the result does too.
void runRowBands(std::int64_t rows, std::int64_t rowsPerBand,
                 const std::function<void(std::int64_t first, std::int64_t end)>& fn);

struct BandJob;

// Helpers of the pool that work beside the calling thread for a while: up to `helpers` of
// them each run task(i) once, i = 0 .. helpers - 1, as they become free. The task must
// return once the caller tells it to (through state of its own); join() then lets no
// further helper begin and returns when those that began have returned. A task a helper
// never began is not run: it must be work the caller can do without.
class HelperGroup {
public:
    HelperGroup(int helpers, std::function<void(int)> task);
    ~HelperGroup();  // joins; an exception of a task is dropped here, join() rethrows it
    HelperGroup(const HelperGroup&) = delete;
    HelperGroup& operator=(const HelperGroup&) = delete;
    void join();

private:
    std::function<void(int)> task_;
    std::unique_ptr<BandJob> job_;
};

// Helpers of the pool whose threads have started (for tests).
int poolHelpersStarted();

// Test seams. Both are process-wide; tests that use them restore the defaults.
// Override the processor count; 0 restores the machine's count.
void setProcessorCountOverride(int count);
// Makes the n-th thread start from now on fail (1 = the next one); 0 disables.
// After the failing start, later starts succeed again.
void failNthThreadStart(int n);
// Makes every thread start fail while on (for "no thread at all" paths).
void failAllThreadStarts(bool on);
// Number of threads started successfully since the process began (for tests): every
// Thread::start that succeeded, and every helper offered to a runBands call or a
// HelperGroup. The two failure seams above refuse offered helpers as they refuse starts: a
// refused helper leaves its bands to the others.
std::uint64_t threadsStarted();
// System threads the process made for Threads (those kept asleep for reuse included).
int systemThreadsMade();

}  // namespace vmsys
