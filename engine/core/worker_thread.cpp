#include "core/worker_thread.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace vmr {
namespace {
// Ids are only informative; nothing reads them.
std::atomic<int32_t> g_workerCounter{0};
}  // namespace

WorkerThread::WorkerThread() : id_(g_workerCounter.fetch_add(1)) {
    started_ = thread_.start([this] { threadMain(); });
}

void WorkerThread::threadMain() {
    // The controller sets go right after attaching the task, so this spin is short.
    while (!go_.load()) std::this_thread::yield();
    running_.store(true);
    wake_.reset();
    while (!quit_.load() && !stop_.load()) {
        if (ThreadTask* task = task_.load()) task->run();
        done_.set();
        wake_.wait();
        wake_.reset();
    }
}

void WorkerThread::attach(ThreadTask* task) {
    if (ThreadTask* old = task_.load()) old->owner = nullptr;
    if (task) task->owner = this;
    task_.store(task);
    // Wake before go: a new thread clears the wake signal once it sees go, so a wake set
    // after go could reach it after its first run and run the task a second time while
    // the waiter is already deleting it.
    wake_.set();
    go_.store(true);
}

void WorkerThread::waitForTask() {
    ThreadTask* task = task_.load();
    if (!started_) {
        // No thread: the band still has to be done, here.
        if (task) task->run();
    } else if (!stop_.load()) {
        done_.wait();
    }
    done_.reset();
    if (task) task->owner = nullptr;
    task_.store(nullptr);
}

WorkerThread::~WorkerThread() {
    quit_.store(true);
    stop_.store(true);
    wake_.set();
    go_.store(true);
    wake_.set();
    thread_.join();
}

void RunBands(int count, const std::function<void(int band)>& band) {
    vmsys::runBands(count, band);
}

int BandThreadCount(int limit) {
    return std::max(1, std::min(vmsys::processorCount(), limit));
}

}  // namespace vmr
