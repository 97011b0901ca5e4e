// A scripted platform for the thumbnail tests: counts opens and applies, can hold an
// apply at its start until the test lets it go, and renders a 4 x 3 picture whose red
// value is the first byte of the applied look identifier.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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

class CountingPlatform final : public vmplat::IVMRPlatform {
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
    std::int32_t applyParamsAsync(const ParamsView*, vmplat::PlatformProgress, void*) override { return 0; }
    std::int32_t prepareHostDisplay(bool) override { return 0; }
    std::int32_t openHostImage(VmFilterRecord*, const ParamsView*, std::int32_t, bool, const char*) override { return -1; }
    std::int32_t saveImage(const char*, const char*, const ParamsView*, const vmplat::SaveImageOptions*,
                           vmplat::PlatformProgress, void*, void*, const VMRRAWParams*) override {
        return -1;
    }
    std::int32_t applyToHost(VmFilterRecord*, const ParamsView*, bool, std::int32_t, const char*) override {
        return -1;
    }
    std::int32_t lutNames(std::vector<std::string>*) override { return 0; }
    std::int32_t faces(VMR_FACE**, std::int32_t*) override { return -1; }
    std::int32_t engineFaceRects(const void**, std::int32_t*) override { return -1; }
    std::int32_t updateFace(const VMR_FACE*) override { return 0; }
    std::int32_t addFaces(const VMR_FACE*, std::int32_t) override { return 0; }
    std::int32_t resetFaces() override { return 0; }
    std::int32_t histogram(std::uint8_t*, const CropGeometry*, bool, std::int32_t) override { return -1; }
    std::int32_t imageInfo(bool*, std::string*, std::string*, std::int32_t*, std::int32_t*) override { return -1; }
    std::int32_t loadThumbnail(const char*, std::int32_t, vmplat::PlatformImage*, std::int32_t*, void*) override {
        return -1;
    }
    std::int32_t renderLayerMasks(vmplat::PlatformImage*, vmplat::PlatformImage*, const ParamsView*, std::int32_t,
                                  std::int32_t, float, std::int32_t, std::int32_t) override {
        return -1;
    }
    std::int32_t releaseImage(vmplat::PlatformImage*) override { return 0; }
    std::int32_t finishingCurves(std::uint8_t*, const VMRParams*, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t) override {
        return -1;
    }
    std::int32_t imageFingerprint(std::string*) override { return -1; }
    std::int32_t suspend() override { return 0; }
    std::int32_t resume(void*, const VMRRAWParams*) override { return 0; }
    void release() override { delete this; }

private:
    ~CountingPlatform() override = default;
    PlatformScript* s_;
    std::atomic<bool> hasImage_;
    std::mutex pixelMutex_;
    std::vector<std::uint8_t> pixels_;
};


}  // namespace looktest
