#include "vmsys/threads.h"

#include <atomic>

namespace vmsys {
namespace {
std::atomic<int> g_cpuOverride{0};
std::atomic<int> g_failCountdown{0};
std::atomic<bool> g_failAll{false};
std::atomic<std::uint64_t> g_started{0};

bool startShouldFail() {
    if (g_failAll.load()) return true;
    int n = g_failCountdown.load();
    while (n > 0) {
        if (g_failCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}
}  // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        join();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

bool Thread::start(std::function<void()> fn) {
    join();
    if (startShouldFail()) return false;
    try {
        impl_ = std::thread(std::move(fn));
    } catch (...) {
        return false;
    }
    g_started.fetch_add(1);
    return true;
}

void Thread::join() {
    if (impl_.joinable()) impl_.join();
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

int processorCount() {
    const int o = g_cpuOverride.load();
    if (o > 0) return o;
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}

void setProcessorCountOverride(int count) { g_cpuOverride.store(count > 0 ? count : 0); }
void failNthThreadStart(int n) { g_failCountdown.store(n > 0 ? n : 0); }
void failAllThreadStarts(bool on) { g_failAll.store(on); }
std::uint64_t threadsStarted() { return g_started.load(); }

}  // namespace vmsys
