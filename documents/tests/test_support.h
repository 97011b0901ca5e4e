// Helpers for tests that drive pool threads: a gate that holds a pool's only thread,
// and a wait that turns the main event loop until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QThreadPool>
#include <functional>

#include "documents/Executor.h"

// Occupies one thread of `pool` until open() (or destruction): tasks queued meanwhile
// wait in the pool's queue, so a test decides exactly what happens before they start.
class PoolGate {
public:
    explicit PoolGate(QThreadPool* pool) {
        Executor::run([this] {
            entered_.release();
            gate_.acquire();
        }, pool, 1000000, makeCancelFlag());
        entered_.acquire();
    }
    ~PoolGate() { open(); }
    void open() {
        if (!opened_) gate_.release();
        opened_ = true;
    }

private:
    QSemaphore entered_, gate_;
    bool opened_ = false;
};

// Turns the event loop until `done` holds. The deadline only turns a hang into a
// failure; no result depends on it.
inline bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}
