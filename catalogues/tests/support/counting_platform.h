// A scripted platform for the thumbnail tests: counts opens and applies, can hold an
// apply at its start until the test lets it go, and renders a 4 x 3 picture whose red
// value is the first byte of the applied look identifier.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "StubPlatform.h"
#include "vmplat/qt/QVMRPlatform.h"

namespace looktest {

// A one-way latch: wait() returns once open() was called.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lock(m_);
        return open_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct PlatformScript {
    bool hasImage = true;        // what the first describe answers before any open
    int openStatus = 0;
    Latch* holdApply = nullptr;  // when set, every apply waits here once it has started
    Latch applyEntered;          // opened by the first apply that starts
    std::atomic<int> opens{0};
    std::atomic<int> applies{0};
    std::atomic<int> appliesDone{0};
    std::atomic<int> concurrent{0};
    std::atomic<int> maxConcurrent{0};
    std::mutex orderMutex;
    std::vector<int> order;  // first identifier byte of every apply, in order
};

class CountingPlatform final : public testplatform::StubPlatform {
public:
    explicit CountingPlatform(PlatformScript* script) : s_(script), hasImage_(script->hasImage) {
        pixels_.assign(12 * 3, 0);
    }

    std::int32_t openImage(const char*, const ParamsView*, std::int32_t, void*, const VMRRAWParams*) override {
        ++s_->opens;
        hasImage_ = s_->openStatus == 0;
        return s_->openStatus;
    }
    std::int32_t describeImage(vmplat::PlatformImage* out, bool, bool) override {
        if (!hasImage_) return -1;
        std::lock_guard<std::mutex> lock(pixelMutex_);
        vmplat::PlatformImage im;
        im.width = 4;
        im.height = 3;
        im.channels = 3;
        im.stride = 12;
        im.planes[0] = pixels_.data();
        im.planes[1] = pixels_.data() + 1;
        im.planes[2] = pixels_.data() + 2;
        *out = im;
        return 0;
    }
    std::int32_t applyParams(const ParamsView* view, vmplat::ApplyResult*, bool) override {
        ++s_->applies;
        const int now = ++s_->concurrent;
        int seen = s_->maxConcurrent.load();
        while (now > seen && !s_->maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        s_->applyEntered.open();
        if (s_->holdApply) s_->holdApply->wait();
        const int mark = view && view->blocks ? view->blocks[0].outLUT.bytes[0] : 0;
        {
            std::lock_guard<std::mutex> lock(s_->orderMutex);
            s_->order.push_back(mark);
        }
        {
            std::lock_guard<std::mutex> lock(pixelMutex_);
            for (std::size_t i = 0; i < pixels_.size(); i += 3) pixels_[i] = static_cast<std::uint8_t>(mark);
        }
        --s_->concurrent;
        ++s_->appliesDone;
        return 0;
    }
    void release() override { delete this; }

private:
    ~CountingPlatform() override = default;
    PlatformScript* s_;
    std::atomic<bool> hasImage_;
    std::mutex pixelMutex_;
    std::vector<std::uint8_t> pixels_;
};


}  // namespace looktest
