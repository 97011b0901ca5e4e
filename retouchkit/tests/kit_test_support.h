// Test allocators for the retouch kit: one that counts and checks every block and can be made
// to refuse the n-th allocation, so every out-of-memory path can be driven and every path
// shown to return what it took.
#pragma once

#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "retouchkit/kit_base.h"

namespace vmrk_test {

class CountingAllocator {
public:
    CountingAllocator() : base_{&kOps} {}
    ~CountingAllocator() {
        for (auto& kv : live_) std::free(kv.first);
    }
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    vmrk::RetouchAllocator* get() { return &base_; }

    // The n-th allocation from now on fails (1 = the next one); 0 = none fails.
    void failAt(int n) {
        std::lock_guard<std::mutex> lock(m_);
        failAt_ = n;
        calls_ = 0;
    }
    // Every allocation of exactly this many bytes fails; 0 = none.
    void failSize(uint32_t size) {
        std::lock_guard<std::mutex> lock(m_);
        failSize_ = size;
    }
    int outstanding() {
        std::lock_guard<std::mutex> lock(m_);
        return int(live_.size());
    }
    int allocations() {
        std::lock_guard<std::mutex> lock(m_);
        return allocations_;
    }
    int badFrees() {
        std::lock_guard<std::mutex> lock(m_);
        return badFrees_;
    }
    int releases() {
        std::lock_guard<std::mutex> lock(m_);
        return releases_;
    }
    std::vector<uint32_t> sizes() {
        std::lock_guard<std::mutex> lock(m_);
        return sizes_;
    }
    void clearSizes() {
        std::lock_guard<std::mutex> lock(m_);
        sizes_.clear();
    }

private:
    static CountingAllocator* self(vmrk::RetouchAllocator* a) {
        return reinterpret_cast<CountingAllocator*>(reinterpret_cast<char*>(a) -
                                                    offsetof(CountingAllocator, base_));
    }
    static void release(vmrk::RetouchAllocator* a) {
        CountingAllocator* s = self(a);
        std::lock_guard<std::mutex> lock(s->m_);
        ++s->releases_;
    }
    static void* allocate(vmrk::RetouchAllocator* a, uint32_t size) {
        CountingAllocator* s = self(a);
        std::lock_guard<std::mutex> lock(s->m_);
        ++s->calls_;
        if (s->failAt_ > 0 && s->calls_ == s->failAt_) return nullptr;
        if (size == 0 || (s->failSize_ != 0 && size == s->failSize_)) return nullptr;
        void* p = std::malloc(size);
        if (!p) return nullptr;
        s->live_[p] = size;
        s->sizes_.push_back(size);
        ++s->allocations_;
        return p;
    }
    static void free(vmrk::RetouchAllocator* a, void* p) {
        if (!p) return;
        CountingAllocator* s = self(a);
        std::lock_guard<std::mutex> lock(s->m_);
        auto it = s->live_.find(p);
        if (it == s->live_.end()) {
            ++s->badFrees_;  // a block freed twice or never handed out
            return;
        }
        s->live_.erase(it);
        std::free(p);
    }
    static constexpr vmrk::RetouchAllocatorOps kOps = {release, allocate, free};

    vmrk::RetouchAllocator base_;
    std::mutex m_;
    std::unordered_map<void*, uint32_t> live_;
    std::vector<uint32_t> sizes_;
    int failAt_ = 0;
    uint32_t failSize_ = 0;
    int calls_ = 0;
    int allocations_ = 0;
    int badFrees_ = 0;
    int releases_ = 0;
};

// Runs op with the 1st, 2nd, ... allocation refused until op succeeds without a refusal.
// Every refused run must report -3 and leave nothing allocated; returns the number of
// allocation points found. `cleanup` releases what a successful run made.
template <typename Op, typename Cleanup>
int driveAllocationFailures(CountingAllocator& alloc, Op op, Cleanup cleanup, int limit = 200) {
    for (int n = 1; n <= limit; ++n) {
        alloc.failAt(n);
        const int32_t status = op();
        if (status != vmrk::kKitNoMemory) {
            // The run no longer reached an n-th allocation: it must have succeeded.
            EXPECT_EQ(status, vmrk::kKitOk) << "after refusing allocation " << n;
            cleanup();
            alloc.failAt(0);
            EXPECT_EQ(alloc.outstanding(), 0);
            return n - 1;
        }
        EXPECT_EQ(alloc.outstanding(), 0) << "leak after refusing allocation " << n;
        EXPECT_EQ(alloc.badFrees(), 0);
    }
    ADD_FAILURE() << "operation still failing after " << limit << " refusals";
    return limit;
}

}  // namespace vmrk_test
