// A gate a test opens; threads wait at it until then.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vmtest {

class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> hold(m_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace vmtest
