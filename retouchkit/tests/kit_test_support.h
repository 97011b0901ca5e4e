// Test allocators for the retouch kit: one that counts and checks every block and can be made
// to refuse the n-th allocation, so every out-of-memory path can be driven and every path
// shown to return what it took.
#pragma once

#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>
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
    // From now on every allocation call records where it came from: the return addresses of
    // its callers a few frames up, hashed, in call order (see refusalsToTry), until takeSites
    // hands the record over. Off by default, as the stack walk costs.
    void recordSites() {
        std::lock_guard<std::mutex> lock(m_);
        recordSites_ = true;
        sites_.clear();
    }
    std::vector<uint64_t> takeSites() {
        std::lock_guard<std::mutex> lock(m_);
        recordSites_ = false;
        return std::move(sites_);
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
        if (s->recordSites_) s->sites_.push_back(callerKey());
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
    static uint64_t callerKey() {
        void* frames[8];
        const int n = backtrace(frames, 8);
        uint64_t key = 1469598103934665603ull;
        // Frame 0 is this function and 1 the allocator's entry: the callers start at 2.
        for (int i = 2; i < n; ++i) key = (key ^ uint64_t(reinterpret_cast<uintptr_t>(frames[i]))) * 1099511628211ull;
        return key;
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
    bool recordSites_ = false;
    std::vector<uint64_t> sites_;
};

// Which allocations of a run to refuse in turn (numbered from 1), given the sites its
// allocations came from in order (CountingAllocator::takeSites): in Release every one; under a
// sanitizer, where each refused run costs several times as much, the first two from each site,
// so every out-of-memory path (and the cleanup of what an earlier pass of the same loop took)
// still runs under it once. The counting allocator itself checks every refused run for leaks
// and double frees in both builds.
inline std::vector<int> refusalsToTry(const std::vector<uint64_t>& sites, bool sanitized) {
    std::vector<int> tried;
    std::unordered_map<uint64_t, int> seen;
    for (size_t n = 0; n < sites.size(); ++n)
        if (!sanitized || ++seen[sites[n]] <= 2) tried.push_back(int(n + 1));
    return tried;
}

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
