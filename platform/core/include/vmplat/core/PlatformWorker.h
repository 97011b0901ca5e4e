// The platform's worker threads and the hand-over of background applies.
//
// Each platform has three workers: the face pass after an open, one background
// apply, and the chaining of queued applies. A worker runs at most one thread at a
// time; a start while its thread still runs is refused, and of two simultaneous starts
// one loses. Waiting for a worker has no time limit and returns at once for a worker
// that never ran.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "vmsys/threads.h"

namespace vmplat {

class PlatformWorker {
public:
    // Test seams that let a test hold a worker at the points where runs can interleave;
    // unset hooks cost nothing.
    struct Hooks {
        std::function<void()> starting;     // on the starting thread, once a start is accepted
        std::function<void()> threadBegins; // on the new thread, before it runs anything
        std::function<void()> waitBlocks;   // on a waiting thread, about to block
        // On the starting thread, once a start is accepted: true makes the start fail as
        // when the system has no thread to give.
        std::function<bool()> refuseThread;
    };

    explicit PlatformWorker(std::function<void()> procedure) : procedure_(std::move(procedure)) {}
    // Waits for a running thread.
    ~PlatformWorker();
    PlatformWorker(const PlatformWorker&) = delete;
    PlatformWorker& operator=(const PlatformWorker&) = delete;

    // True when a thread was started.
    bool start();
    // Until the current thread has ended. On the worker's own thread it returns at once
    // (the thread cannot wait for itself).
    void wait() const;
    bool running() const;
    // The calling thread is the one this worker runs now (system threads are reused, so a
    // thread that ran it before may run anything else by now).
    bool isCurrentThread() const;
    // Set only while no thread of this worker runs.
    void setHooks(Hooks hooks);

private:
    std::function<void()> procedure_;
    std::mutex startMutex_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool active_ = false;
    std::thread::id threadId_;
    Hooks hooks_;
    vmsys::Thread thread_;
};

// (current step, total steps, context) -> true to cancel.
using ApplyProgress = bool (*)(int current, int total, void* context);

// The background apply of a platform: the newest request is the one applied, a
// running apply is asked to stop when a newer one arrives, and every request is owned
// by exactly one party at a time (the caller until it hands it over, the hand-over
// slot, then the apply worker), so none is used after it was freed.
template <typename Set>
class BackgroundApplier {
public:
    struct Request {
        std::unique_ptr<Set> set;
        ApplyProgress progress = nullptr;
        void* context = nullptr;
    };
    // Runs one request on the apply worker; reads `stop` between its steps.
    using Apply = std::function<void(Request& request, const std::atomic<bool>& stop)>;

    BackgroundApplier(std::atomic<bool>& stopRequested, Apply apply)
        : stop_(stopRequested),
          apply_(std::move(apply)),
          applyWorker_([this] { runApply(); }),
          chainWorker_([this] { chain(); }) {}
    ~BackgroundApplier() {
        dropPending();
        stop_ = true;
        chainWorker_.wait();
        applyWorker_.wait();
    }

    // Stops a running apply and queues `set` in place of any request not yet taken; a
    // request without a set only stops and drops.
    void request(std::unique_ptr<Set> set, ApplyProgress progress, void* context) {
        stop_ = true;
        bool startChain = false;
        {
            std::lock_guard<std::mutex> hold(handOver_);
            pending_.reset();
            if (set) {
                pending_.reset(new Request{std::move(set), progress, context});
                if (!chainBusy_) {
                    chainBusy_ = true;
                    startChain = true;
                }
            }
        }
        if (startChain) {
            // The previous chaining thread cleared the busy mark on its way out.
            chainWorker_.wait();
            if (!chainWorker_.start()) {
                // No chaining thread: nobody would clear the mark, and every later request
                // would wait for a chain that never runs. The request stays pending for
                // the next one to start the chain.
                std::lock_guard<std::mutex> hold(handOver_);
                chainBusy_ = false;
            }
        }
    }

    // Frees a request no worker has taken yet.
    void dropPending() {
        std::lock_guard<std::mutex> hold(handOver_);
        pending_.reset();
    }
    // Until the chaining and the apply workers have ended.
    void waitIdle() const {
        chainWorker_.wait();
        applyWorker_.wait();
    }
    bool onApplyWorker() const { return applyWorker_.isCurrentThread(); }
    bool hasPending() const {
        std::lock_guard<std::mutex> hold(handOver_);
        return pending_ != nullptr;
    }
    // Test seam: hooks of the apply worker (see PlatformWorker::Hooks); set while idle.
    void setApplyWorkerHooks(PlatformWorker::Hooks hooks) { applyWorker_.setHooks(std::move(hooks)); }
    void setChainWorkerHooks(PlatformWorker::Hooks hooks) { chainWorker_.setHooks(std::move(hooks)); }

private:
    void chain() {
        for (;;) {
            applyWorker_.wait();
            {
                std::lock_guard<std::mutex> hold(handOver_);
                if (!pending_) {
                    chainBusy_ = false;
                    return;
                }
                running_ = std::move(pending_);
            }
            stop_ = false;
            if (!applyWorker_.start()) {  // a failed start drops the request
                std::lock_guard<std::mutex> hold(handOver_);
                running_.reset();
            }
        }
    }
    void runApply() {
        std::unique_ptr<Request> request;
        {
            std::lock_guard<std::mutex> hold(handOver_);
            request = std::move(running_);
        }
        if (request) apply_(*request, stop_);
    }

    std::atomic<bool>& stop_;
    Apply apply_;
    mutable std::mutex handOver_;
    std::unique_ptr<Request> pending_;
    bool chainBusy_ = false;
    // The request handed to the apply worker: filled by the chaining worker while the apply
    // worker has no thread, taken by the apply worker as it begins; both under handOver_.
    std::unique_ptr<Request> running_;
    PlatformWorker applyWorker_;
    PlatformWorker chainWorker_;
};

}  // namespace vmplat
