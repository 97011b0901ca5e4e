#include "vmsys/blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define VM_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VM_BLOCKS_ASAN 1
#endif
#endif
#ifdef VM_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#define VM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VM_POISON(p, n) ((void)(p), (void)(n))
#define VM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vmsys::blocks {
namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Between two files of a batch the idle blocks are those of the saves that just ended; a
// sanitizer build, which runs fuzzers under a memory limit, keeps less.
#ifdef VM_BLOCKS_ASAN
constexpr std::size_t kMaxDefaultIdle = std::size_t(256) << 20;
#else
constexpr std::size_t kMaxDefaultIdle = std::size_t(1) << 30;
#endif

struct Entry {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
};

std::size_t pageSize() {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? std::size_t(p) : 4096;
}

std::size_t roundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

std::size_t defaultIdleLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const std::size_t total = pages > 0 ? std::size_t(pages) * pageSize() : std::size_t(1) << 30;
    return std::min(kMaxDefaultIdle, total / 8);
}

// Blocks of 2 MiB or more start on a 2 MiB boundary and are advised for huge pages; the
// mapping is made larger by one huge page and trimmed to the aligned part.
Entry mapFresh(std::size_t bytes) {
    Entry e;
    if (bytes >= kHugePage) {
        const std::size_t length = roundUp(bytes, kHugePage);
        void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return e;
        auto* base = static_cast<std::uint8_t*>(raw);
        auto* aligned = reinterpret_cast<std::uint8_t*>(roundUp(reinterpret_cast<std::uintptr_t>(base), kHugePage));
        if (aligned > base) ::munmap(base, std::size_t(aligned - base));
        const std::size_t tail = std::size_t(base + length + kHugePage - (aligned + length));
        if (tail) ::munmap(aligned + length, tail);
        ::madvise(aligned, length, MADV_HUGEPAGE);
        e.data = aligned;
        e.capacity = length;
    } else {
        const std::size_t length = roundUp(bytes, pageSize());
        void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return e;
        e.data = static_cast<std::uint8_t*>(raw);
        e.capacity = length;
    }
    return e;
}

void unmap(const Entry& e) {
    VM_UNPOISON(e.data, e.capacity);
    ::munmap(e.data, e.capacity);
}

class Cache {
public:
    std::uint8_t* acquire(std::size_t bytes, Fill fill) {
        if (bytes == 0) return nullptr;
        if (bytes < kCachedMinimum) {
            // Small blocks are the heap's; release tells them by their absence from live_.
            void* p = fill == Fill::Zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
            return static_cast<std::uint8_t*>(p);
        }
        Entry e;
        {
            std::lock_guard<std::mutex> hold(m_);
            // The smallest idle block that holds the request without wasting more than half
            // of it again: a photo's block goes to the next photo's block of the same use.
            auto best = idle_.end();
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if (it->capacity >= bytes && it->capacity <= bytes + bytes / 2 + kHugePage &&
                    (best == idle_.end() || it->capacity < best->capacity))
                    best = it;
            if (best != idle_.end()) {
                e = *best;
                idle_.erase(best);
                idleBytes_ -= e.capacity;
                ++reused_;
                live_[e.data] = e;
            }
        }
        if (e.data) {
            VM_UNPOISON(e.data, bytes);
            if (fill == Fill::Zeroed) std::memset(e.data, 0, bytes);
        } else {
            if (failCountdown_.load() > 0 && failCountdown_.fetch_sub(1) == 1) return nullptr;
            e = mapFresh(bytes);  // zeroed by the system
            if (!e.data) return nullptr;
            std::lock_guard<std::mutex> hold(m_);
            ++fresh_;
            live_[e.data] = e;
        }
        // What lies past the request is out of bounds for the caller, as on the heap.
        VM_POISON(e.data + bytes, e.capacity - bytes);
        return e.data;
    }

    void release(std::uint8_t* block, bool keep = true) {
        if (!block) return;
        std::deque<Entry> dropped;
        {
            std::lock_guard<std::mutex> hold(m_);
            auto it = live_.find(block);
            if (it == live_.end()) {
                std::free(block);  // a small block, from the heap
                return;
            }
            const Entry e = it->second;
            live_.erase(it);
            if (keep) {
                VM_POISON(e.data, e.capacity);
                idle_.push_back(e);
                idleBytes_ += e.capacity;
                evictOverLimit(dropped);
            } else {
                dropped.push_back(e);
            }
        }
        for (const Entry& e : dropped) unmap(e);
    }

    Stats stats() {
        std::lock_guard<std::mutex> hold(m_);
        Stats s;
        s.idleBlocks = idle_.size();
        s.idleBytes = idleBytes_;
        s.liveBlocks = live_.size();
        s.freshBlocks = fresh_;
        s.reusedBlocks = reused_;
        return s;
    }

    void setIdleLimit(std::size_t bytes) {
        std::deque<Entry> dropped;
        {
            std::lock_guard<std::mutex> hold(m_);
            limit_ = bytes ? bytes : defaultIdleLimit();
            evictOverLimit(dropped);
        }
        for (const Entry& e : dropped) unmap(e);
    }

    void trim() {
        std::deque<Entry> dropped;
        {
            std::lock_guard<std::mutex> hold(m_);
            dropped.swap(idle_);
            idleBytes_ = 0;
        }
        for (const Entry& e : dropped) unmap(e);
    }

    void failNth(int n) { failCountdown_.store(n > 0 ? n : 0); }

private:
    // Under m_: the blocks idle longest go first.
    void evictOverLimit(std::deque<Entry>& dropped) {
        while (idleBytes_ > limit_ && !idle_.empty()) {
            idleBytes_ -= idle_.front().capacity;
            dropped.push_back(idle_.front());
            idle_.pop_front();
        }
    }

    std::mutex m_;
    std::unordered_map<std::uint8_t*, Entry> live_;
    std::deque<Entry> idle_;
    std::size_t idleBytes_ = 0;
    std::size_t limit_ = defaultIdleLimit();
    std::uint64_t fresh_ = 0, reused_ = 0;
    std::atomic<int> failCountdown_{0};
};

// Never destroyed: blocks may be released by static destructors of other libraries.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

}  // namespace

std::uint8_t* acquire(std::size_t bytes, Fill fill) {
    return cache().acquire(bytes, fill);
}

void release(std::uint8_t* block) {
    cache().release(block);
}

void releaseToSystem(std::uint8_t* block) {
    cache().release(block, false);
}

Stats stats() {
    return cache().stats();
}

void setIdleLimit(std::size_t bytes) {
    cache().setIdleLimit(bytes);
}

void trim() {
    cache().trim();
}

void failNthFreshBlock(int n) {
    cache().failNth(n);
}

}  // namespace vmsys::blocks
