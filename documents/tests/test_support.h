// Helpers for tests that drive pool threads: a gate that holds a pool's only thread,
// and a wait that turns the main event loop until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "vm_test_wait.h"
#include "documents/Executor.h"

// A counting semaphore on the standard library's mutex, which the thread sanitizer sees
// (Qt's own locks are outside its view in an uninstrumented Qt).
class Semaphore {
public:
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        cv_.notify_all();
    }
    void acquire() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Occupies one thread of `pool` until open() (or destruction): tasks queued meanwhile
// wait in the pool's queue, so a test decides exactly what happens before they start.
// The gate task holds its semaphores itself: it may still be leaving them after the
// gate object is gone.
class PoolGate {
public:
    explicit PoolGate(QThreadPool* pool) : state_(std::make_shared<State>()) {
        Executor::run([state = state_] {
            state->entered.release();
            state->gate.acquire();
        }, pool, 1000000, makeCancelFlag());
        state_->entered.acquire();
    }
    ~PoolGate() { open(); }
    void open() {
        if (!opened_) state_->gate.release();
        opened_ = true;
    }

private:
    struct State {
        Semaphore entered, gate;
    };
    std::shared_ptr<State> state_;
    bool opened_ = false;
};

// Turns the event loop until `done` holds. The deadline only turns a hang into a
// failure; no result depends on it. A batch of saves under the thread sanitizer on a busy
// two-core machine took more than half a minute: the deadline is ten minutes.
inline bool waitUntil(const std::function<bool()>& done) { return vmtest::waitUntil(done, 600000); }
