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
        // Until the new thread records itself, no thread is this run's: the system thread
        // of the last run may by now run someone else, who must not take itself for it.
        threadId_ = std::thread::id();
    }
    if (hooks_.starting) hooks_.starting();
    // The previous thread has ended its procedure; collect it.
    thread_.join();
    const bool refused = hooks_.refuseThread && hooks_.refuseThread();
    const bool started = !refused && thread_.start([this] {
        if (hooks_.threadBegins) hooks_.threadBegins();
        {
            std::lock_guard<std::mutex> hold(m_);
            threadId_ = std::this_thread::get_id();
        }
        procedure_();
        {
            std::lock_guard<std::mutex> hold(m_);
            active_ = false;
            threadId_ = std::thread::id();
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
    if (active_ && hooks_.waitBlocks) hooks_.waitBlocks();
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

void PlatformWorker::setHooks(Hooks hooks) {
    std::lock_guard<std::mutex> hold(m_);
    hooks_ = std::move(hooks);
}

}  // namespace vmplat
