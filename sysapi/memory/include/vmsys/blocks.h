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
#include <utility>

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

// What the cache holds and has done (for tests and benchmarks).
struct Stats {
    std::size_t idleBlocks = 0;
    std::size_t idleBytes = 0;
    std::size_t liveBlocks = 0;         // cached-size blocks handed out and not yet released
    std::uint64_t freshBlocks = 0;      // cached-size blocks taken from the system
    std::uint64_t reusedBlocks = 0;     // requests served from idle blocks
};
Stats stats();

// Test seams, process-wide. The limit of idle bytes (0 restores the default, which is an
// eighth of the machine's memory, at most 2 GiB); returns idle blocks over a new, lower
// limit to the system at once.
void setIdleLimit(std::size_t bytes);
// Returns every idle block to the system.
void trim();
// Makes the n-th fresh block from now on fail (1 = the next one), as a full memory
// would; 0 disables.
void failNthFreshBlock(int n);

}  // namespace vmsys::blocks
