#include "vmplat/core/PlatformWorker.h"

namespace vmplat {

PlatformWorker::~PlatformWorker() {
    wait();
    thread_.join();
}

bool PlatformWorker::start() {
    std::unique_lock<std::mutex> starting(startMutex_, std::try_to_lock);
    if (!starting.owns_lock()) return false;
    {
        std::lock_guard<std::mutex> hold(m_);
        if (active_) return false;
        active_ = true;
    }
    // The previous thread has ended its procedure; collect it.
    thread_.join();
    const bool started = thread_.start([this] {
        {
            std::lock_guard<std::mutex> hold(m_);
            threadId_ = std::this_thread::get_id();
        }
        procedure_();
        {
            std::lock_guard<std::mutex> hold(m_);
            active_ = false;
        }
        cv_.notify_all();
    });
    if (!started) {
        std::lock_guard<std::mutex> hold(m_);
        active_ = false;
        cv_.notify_all();
    }
    return started;
}

void PlatformWorker::wait() const {
    std::unique_lock<std::mutex> lk(m_);
    if (active_ && threadId_ == std::this_thread::get_id()) return;
    cv_.wait(lk, [this] { return !active_; });
}

bool PlatformWorker::running() const {
    std::lock_guard<std::mutex> hold(m_);
    return active_;
}

bool PlatformWorker::isCurrentThread() const {
    std::lock_guard<std::mutex> hold(m_);
    return threadId_ == std::this_thread::get_id();
}

}  // namespace vmplat
