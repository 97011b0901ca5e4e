// Large pixel blocks: a process-wide cache of the full-size blocks that every opened or
// saved photo needs (decode buffers, the uncorrected copy, the noise scratch, a host's
// buffers), so that the next photo reuses the pages the last one touched instead of
// faulting in fresh ones.
//
// Fresh blocks of 2 MiB or more are 2 MiB-aligned and advised for transparent huge pages:
// a first touch then costs one fault per 2 MiB instead of one per 4 KiB. A fresh block
// comes from the system zeroed, so a block asked for zeroed is cleared only when it is a
// reused one; a block whose caller overwrites it at once is never cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vmsys::blocks {

enum class Fill {
    Zeroed,       // every byte 0
    Overwritten,  // the caller writes every byte it later reads
};

// A block of at least `bytes` bytes, or null when the system has none (bytes 0: null).
// Requests below kCachedMinimum come from the heap and are not cached.
std::uint8_t* acquire(std::size_t bytes, Fill fill);
// Hands a block from acquire back (null: nothing); the cache keeps it for the next
// request it fits, or returns it to the system when the idle blocks would exceed the
// cache's limit.
void release(std::uint8_t* block);

// Hands a block from acquire straight back to the system (null: nothing): for work that
// runs once in its process, such as a filter inside a host, where a kept block would only
// add to what the process holds.
void releaseToSystem(std::uint8_t* block);

constexpr std::size_t kCachedMinimum = std::size_t(1) << 20;

// An owning handle of one block.
class Block {
public:
    Block() = default;
    Block(std::size_t bytes, Fill fill) : data_(acquire(bytes, fill)), size_(data_ ? bytes : 0) {}
    ~Block() { release(data_); }
    Block(Block&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    Block& operator=(Block&& o) noexcept {
        if (this != &o) {
            release(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    void reset() { *this = Block(); }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// An allocator over the cache for byte vectors of pixels. Its construct without a value
// leaves the byte as it is, so resize() of a vector of it does not clear what the caller is
// about to overwrite; assign(n, 0) still clears.
template <typename T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        auto* p = acquire(n * sizeof(T), Fill::Overwritten);
        if (!p) throw std::bad_alloc();
        return reinterpret_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { release(reinterpret_cast<std::uint8_t*>(p)); }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const BlockAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const BlockAllocator<U>&) const noexcept {
        return false;
    }
};

// The bytes of one image's pixels.
using PixelBytes = std::vector<std::uint8_t, BlockAllocator<std::uint8_t>>;

// What the cache holds and has done (for tests and benchmarks).
struct Stats {
    std::size_t idleBlocks = 0;
    std::size_t idleBytes = 0;
    std::size_t liveBlocks = 0;         // cached-size blocks handed out and not yet released
    std::uint64_t freshBlocks = 0;      // cached-size blocks taken from the system
    std::uint64_t reusedBlocks = 0;     // requests served from idle blocks
};
Stats stats();

// Process-wide. The limit of idle bytes (0 restores the default, which is an
// eighth of the machine's memory, at most 1 GiB); returns idle blocks over a new, lower
// limit to the system at once. For tests.
void setIdleLimit(std::size_t bytes);
// Returns every idle block to the system (a host's process, once its filter is done).
void trim();
// Test seam: makes the n-th fresh block from now on fail (1 = the next one), as a full memory
// would; 0 disables.
void failNthFreshBlock(int n);

}  // namespace vmsys::blocks
