// Turning the event loop until a condition holds, for tests that wait on work of other
// threads. The wait blocks between events: a loop that polls the event loop at full speed
// takes a processor from the very threads it waits for, which on a two-core machine running
// two tests at once halves them.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace vmtest {

// The deadline only turns a hang into a failure.
inline bool waitUntil(const std::function<bool()>& done, int guardMs) {
    QDeadlineTimer deadline(guardMs);
    // Wakes the blocking wait below for conditions that no event announces (a worker's flag,
    // a pool thread's end).
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        // Blocks until something comes, then handles all that it set off before the next look,
        // as a caller that polled the loop would have.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    return true;
}

}  // namespace vmtest
