/*
 * Serves blocks from malloc through a table of static functions, each of which finds its object
 * through the self pointer in Record. A block handed out sits in live_ until it is freed, then
 * goes back to the heap or, with recycling on, into freed_ for reuse.
 */
#include "support_counting_allocator.h"

#include <cstdlib>
#include <cstring>

namespace fdtest {

const vmfd::FaceScannerAllocatorOps CountingAllocator::kOps = {
    &CountingAllocator::doRelease, &CountingAllocator::doAllocate, &CountingAllocator::doFree};

CountingAllocator::CountingAllocator() {
    record_.base.ops = &kOps;
    record_.self = this;
}

CountingAllocator::~CountingAllocator() {
    for (void* p : live_) std::free(p);
    for (const auto& f : freed_) std::free(f.second);
}

// The cast holds because base is Record's first member, so both share one address.
void CountingAllocator::doRelease(vmfd::FaceScannerAllocator* a) {
    ++reinterpret_cast<Record*>(a)->self->releases_;
}

void* CountingAllocator::doAllocate(vmfd::FaceScannerAllocator* a, uint32_t size) {
    CountingAllocator* self = reinterpret_cast<Record*>(a)->self;
    ++self->calls_;
    // Refused calls count too: after 3 calls, failAllocation(2) sets failAt_ to 5.
    if (self->failAll_ || (self->failAt_ != 0 && self->calls_ == self->failAt_)) {
        ++self->failed_;
        return nullptr;
    }
    auto kept = self->recycle_ ? self->freed_.find(size) : self->freed_.end();
    if (kept != self->freed_.end()) {
        void* p = kept->second;
        self->freed_.erase(kept);
        self->live_.insert(p);
        return p;
    }
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    std::memset(p, 0xA5, size);
    self->live_.insert(p);
    self->sizes_[p] = size;
    return p;
}

void CountingAllocator::doFree(vmfd::FaceScannerAllocator* a, void* p) {
    CountingAllocator* self = reinterpret_cast<Record*>(a)->self;
    auto it = self->live_.find(p);
    // Null and already freed blocks are not in live_, so they land here.
    if (it == self->live_.end()) {
        ++self->badFrees_;
        return;
    }
    self->live_.erase(it);
    if (self->recycle_) {
        // The sizes_ entry stays, as the block's next free looks it up again.
        self->freed_.emplace(self->sizes_[p], p);
        return;
    }
    self->sizes_.erase(p);
    std::free(p);
}

}  // namespace fdtest
