// A scanner allocator for tests: counts blocks, catches foreign and double frees, fills fresh
// blocks with a pattern (so nothing relies on zeroed memory) and can fail chosen allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "facedetect/face_scanner.h"

namespace fdtest {

class CountingAllocator {
public:
    CountingAllocator();
    ~CountingAllocator();
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;

    vmfd::FaceScannerAllocator* get() { return &record_.base; }

    // Allocation number `n` (1-based, counted from now) returns null; 0 disables.
    void failAllocation(size_t n) { failAt_ = n ? calls_ + n : 0; }
    // Every allocation from now on returns null.
    void failAll(bool on) { failAll_ = on; }
    // Freed blocks are kept and handed out again, contents and all, to the next request of the
    // same size, as a heap may: a scanner then meets its new buffers at the old addresses.
    void recycleFreedBlocks(bool on) { recycle_ = on; }

    size_t liveBlocks() const { return live_.size(); }
    size_t allocateCalls() const { return calls_; }
    size_t failedCalls() const { return failed_; }
    size_t badFrees() const { return badFrees_; }
    size_t releaseCalls() const { return releases_; }
    bool owns(const void* p) const { return live_.count(const_cast<void*>(p)) != 0; }

private:
    struct Record {
        vmfd::FaceScannerAllocator base;
        CountingAllocator* self;
    };
    static void doRelease(vmfd::FaceScannerAllocator* a);
    static void* doAllocate(vmfd::FaceScannerAllocator* a, uint32_t size);
    static void doFree(vmfd::FaceScannerAllocator* a, void* p);
    static const vmfd::FaceScannerAllocatorOps kOps;

    Record record_;
    std::set<void*> live_;
    std::multimap<uint32_t, void*> freed_;
    std::map<void*, uint32_t> sizes_;
    bool recycle_ = false;
    size_t calls_ = 0;
    size_t failAt_ = 0;
    bool failAll_ = false;
    size_t failed_ = 0;
    size_t badFrees_ = 0;
    size_t releases_ = 0;
};

}  // namespace fdtest
