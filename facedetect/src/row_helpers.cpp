// Helper threads that make a scan pass's row tests ahead of the scan.
#include "row_helpers.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

VM_FD_NAMESPACE_BEGIN

namespace {

std::atomic<int> helperCountSet{-1};
std::atomic<int> helperStartLimit{-1};

}  // namespace

int scanHelperCount() {
    const int set = helperCountSet.load(std::memory_order_relaxed);
    if (set >= 0) return set < RowHelpers::kMaxHelpers ? set : RowHelpers::kMaxHelpers;
    if (!kEngineBuild) return 0;
    // Half the processors, so the analysis's own band threads that run beside the face pass
    // keep theirs; no more than three, past which the scan's own part of each row bounds it.
    const int half = vmsys::processorCount() / 2;
    return half < 3 ? half : 3;
}

void setScanHelperCount(int count) {
    helperCountSet.store(count, std::memory_order_relaxed);
}

void setScanHelperStartLimit(int limit) {
    helperStartLimit.store(limit, std::memory_order_relaxed);
}

RowHelpers* RowHelpers::start(FaceScannerAllocator* allocator, int helpers) {
    if (helpers <= 0) return nullptr;
    if (helpers > kMaxHelpers) helpers = kMaxHelpers;
    constexpr uint32_t kAlign = alignof(RowHelpers);
    void* block = allocator->ops->allocate(
        allocator, static_cast<uint32_t>(sizeof(RowHelpers) + kAlign + sizeof(void*)));
    if (!block) return nullptr;
    // The block's own address sits just before the object, for the free.
    const uintptr_t at =
        (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + kAlign - 1) & ~uintptr_t(kAlign - 1);
    reinterpret_cast<void**>(at)[-1] = block;
    const int limit = helperStartLimit.load(std::memory_order_relaxed);
    if (limit >= 0 && helpers > limit) helpers = limit;
    if (helpers <= 0) {
        allocator->ops->free(allocator, block);
        return nullptr;
    }
    RowHelpers* h = new (reinterpret_cast<void*>(at)) RowHelpers();
    h->started_ = helpers;
    try {
        h->group_ = std::make_unique<vmsys::HelperGroup>(helpers, [h](int i) { h->helperLoop(i + 1); });
    } catch (const std::bad_alloc&) {
        stop(h, allocator);
        return nullptr;
    }
    return h;
}

void RowHelpers::stop(RowHelpers* helpers, FaceScannerAllocator* allocator) {
    if (!helpers) return;
    helpers->active_.store(false);
    helpers->quit_.store(true);
    helpers->wakeHelpers();
    if (helpers->group_) helpers->group_->join();
    void* block = reinterpret_cast<void**>(helpers)[-1];
    helpers->~RowHelpers();
    allocator->ops->free(allocator, block);
}

namespace {

// Busy waiting of about a thread's wake-up time, after which a waiting helper sleeps and the
// scan makes the row it waits for itself: rows take about as long to make as a thread takes to
// wake. Waiting threads only read while they spin, and after the first spins they give their
// processor up at each look, so that with more threads than processors the thread they wait
// for gets to run.
constexpr int kScanSpins = 1000;
constexpr int kSpins = 4000;
constexpr int kHelperSpins = 4000;
constexpr int kPauses = 256;

inline void pause(int i) {
    if (i >= kPauses) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// A waiter counts itself asleep before it looks at what it waits for, and a waker changes that
// before it looks at the count, all in one total order (the atomics' default): one of the two
// sees the other, so no wake-up is lost.
void RowHelpers::wakeHelpers() {
    if (helpersAsleep_.load() == 0) return;
    // Through the mutex, so a helper between its last look and its sleep does not miss it.
    { std::lock_guard<std::mutex> lock(mutex_); }
    helpersWait_.notify_all();
}

void RowHelpers::wakeScan() {
    if (scanAsleep_.load() == 0) return;
    { std::lock_guard<std::mutex> lock(mutex_); }
    scanWaits_.notify_all();
}

void RowHelpers::begin(MakeRow make, void* context, int32_t rows, int slots) {
    // No helper is inside a pass here (end() saw to it), so the plain fields are free.
    make_ = make;
    context_ = context;
    rows_.store(rows, std::memory_order_relaxed);
    slots_.store(slots < 1 ? 1 : slots > kMaxSlots ? kMaxSlots : slots, std::memory_order_relaxed);
    for (auto& made : slotMade_) made.store(-1, std::memory_order_relaxed);
    next_.store(0, std::memory_order_relaxed);
    letGo_.store(0, std::memory_order_relaxed);
    active_.store(true);
    wakeHelpers();
}

bool RowHelpers::claimable() const {
    const int32_t next = next_.load(std::memory_order_relaxed);
    const int slots = slots_.load(std::memory_order_relaxed);
    return next < rows_.load(std::memory_order_relaxed) &&
           next < letGo_.load(std::memory_order_relaxed) + slots &&
           (next < slots || slotMade_[next % slots].load(std::memory_order_relaxed) == next - slots);
}

int32_t RowHelpers::claim() {
    const int32_t rows = rows_.load(std::memory_order_relaxed);
    const int slots = slots_.load(std::memory_order_relaxed);
    int32_t row = next_.load();
    for (;;) {
        const int32_t letGo = letGo_.load();
        if (row >= rows || row >= letGo + slots) return -1;
        // A slot takes its next row only once the row before in it is made (or passed over):
        // the scan may have made that one again elsewhere and gone on.
        const int slot = row % slots;
        if (row >= slots && slotMade_[slot].load() != row - slots) return -1;
        if (!next_.compare_exchange_weak(row, row + 1)) continue;
        if (row >= letGo) return row;
        // The scan made this row in its spare slot and is past it: pass it over.
        slotMade_[slot].store(row);
        row = next_.load();
    }
}

int RowHelpers::take(int32_t row) {
    const int slots = slots_.load(std::memory_order_relaxed);
    const int slot = row % slots;
    for (int i = 0;; ++i) {
        if (slotMade_[slot].load() == row) return slot;
        // Rather than wait, make a row no helper has taken: this one when none took it (the
        // rows before it are let go, so its slot is free), else one further on.
        const int32_t free = claim();
        if (free >= 0) {
            make_(context_, 0, free, free % slots);
            slotMade_[free % slots].store(free);
            i = 0;
            continue;
        }
        if (i < kScanSpins) {
            pause(i);
            continue;
        }
        // Its helper has not made it in a long while (with more threads than processors it may
        // not be running), or its slot's row before is still being made: make it again in the
        // spare slot. Whoever holds the ring slot finishes in it, unread.
        make_(context_, 0, row, slots);
        return slots;
    }
}

bool RowHelpers::worthWaking() const {
    // Sleeping helpers are woken for half a ring of free slots at once (or the pass's last
    // rows), not for every row the scan lets go: the ring keeps the scan supplied meanwhile.
    const int32_t next = next_.load();
    const int32_t rows = rows_.load(std::memory_order_relaxed);
    const int slots = slots_.load(std::memory_order_relaxed);
    const int32_t end = std::min(letGo_.load() + slots, rows);
    const int32_t free = end - next;
    return free > 0 && (free >= std::max(1, slots / 2) || end == rows);
}

void RowHelpers::letGo(int32_t row) {
    if (row + 1 > letGo_.load()) letGo_.store(row + 1);
    if (worthWaking()) wakeHelpers();
}

void RowHelpers::end() {
    active_.store(false);
    // A helper counts itself busy before it looks at the pass, so once the count is 0 every
    // helper has either left or will see the pass ended.
    for (int i = 0; busy_.load() != 0; ++i) {
        if (i < kSpins) {
            pause(i);
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        scanAsleep_.fetch_add(1);
        scanWaits_.wait(lock, [&] { return busy_.load() == 0; });
        scanAsleep_.fetch_sub(1);
    }
}

void RowHelpers::helperLoop(int worker) {
    for (;;) {
        // Wait for a free slot by looking only (the scan reads the same lines), then asleep.
        for (int i = 0; !quit_.load(std::memory_order_relaxed);) {
            if (active_.load(std::memory_order_acquire) && claimable()) break;
            if (++i < kHelperSpins) {
                pause(i);
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            helpersAsleep_.fetch_add(1);
            helpersWait_.wait(lock, [&] { return quit_.load() || (active_.load() && worthWaking()); });
            helpersAsleep_.fetch_sub(1);
            i = 0;
        }
        if (quit_.load()) return;
        // Counted busy before it looks at the pass again, so end() waits for it or it sees
        // the pass ended.
        busy_.fetch_add(1);
        const int32_t row = active_.load() ? claim() : -1;
        if (row >= 0) {
            const int slot = row % slots_.load(std::memory_order_relaxed);
            make_(context_, worker, row, slot);
            slotMade_[slot].store(row);
        }
        // The scan sleeps only in end(), for the last busy helper.
        if (busy_.fetch_sub(1) == 1) wakeScan();
    }
}

VM_FD_NAMESPACE_END
