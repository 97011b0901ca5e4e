// A watchdog for calls that must not wait in the open of a pipe.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vmtest {

// Runs `call` on a thread of its own and tells whether it ended by itself. A call that waits
// in the open of the pipe is released by a watchdog once the wait has gone on for far longer
// than any open of a regular file takes: it opens the pipe for writing and closes it again,
// so the waiting open returns and reads an empty file, and the case fails instead of holding
// the suite for ever.
inline bool endsUnreleased(const std::string& fifo, const std::function<void()>& call) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        call();
        std::lock_guard<std::mutex> hold(m);
        done = true;
        cv.notify_all();
    });
    bool released = false;
    {
        std::unique_lock<std::mutex> lk(m);
        released = !cv.wait_for(lk, std::chrono::seconds(20), [&] { return done; });
    }
    while (released) {
        // Succeeds only while a reader has the pipe open or waits in its open.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::unique_lock<std::mutex> lk(m);
        if (cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return done; })) break;
    }
    t.join();
    return !released;
}

}  // namespace vmtest
