// Helper threads that make a scan pass's row tests ahead of the scan.
//
// A row's first tests are a pure function of the frame and the pass, so rows can be made on
// other threads while the scan works through the rows before them; the scan takes each row in
// order, exactly as if it had made it itself. Everything the scan decides (hits, candidates,
// skips, the result list, the callback) stays on the calling thread. Rows are held in a ring
// of slots: a row is taken only once the scan has let go of the slot's row before and that row
// is made; the scan also has a spare slot of its own for a row a helper holds too long.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>

#include "vmsys/threads.h"

#include "cascade_namespace.h"

VM_FD_NAMESPACE_BEGIN

class RowHelpers {
public:
    static constexpr int kMaxHelpers = 7;
    static constexpr int kMaxSlots = 16;
    // Makes row `row` into slot `slot`; `worker` is 0 on the scan's thread, 1.. on helpers.
    using MakeRow = void (*)(void* context, int worker, int32_t row, int slot);

    // Asks up to `helpers` helpers of the process's pool to work beside the scan, in memory
    // from the allocator; null when none is asked for or there is no memory (the scan then
    // makes its rows itself). A helper the pool cannot give leaves its rows to the others.
    static RowHelpers* start(FaceScannerAllocator* allocator, int helpers);
    // Ends and joins the threads and frees the object.
    static void stop(RowHelpers* helpers, FaceScannerAllocator* allocator);

    int helperCount() const { return started_; }

    // A pass of `rows` rows in a ring of `slots` slots (at most kMaxSlots), and one spare slot
    // more, numbered `slots`, that only the scan's thread makes rows in.
    void begin(MakeRow make, void* context, int32_t rows, int slots);
    // The slot holding row `row`, made; rows are taken in order, each after the one before was
    // let go. While it waits, the calling thread makes rows no helper has taken yet; when a
    // helper holds the row for long, it makes it again in the spare slot.
    int take(int32_t row);
    // The scan is done with row `row`: its slot may take a later row.
    void letGo(int32_t row);
    // Ends the pass: no helper takes another row, and the call returns once every row a helper
    // is making is made (the pass's memory may then go).
    void end();

private:
    void helperLoop(int worker);
    // Whether the next row could be claimed now (a look only, for waiting).
    bool claimable() const;
    // Claims the next row when its slot is free, passing over rows the scan made in its spare
    // and went past: the row, or -1.
    int32_t claim();
    bool worthWaking() const;
    void wakeHelpers();
    void wakeScan();

    std::unique_ptr<vmsys::HelperGroup> group_;
    int started_ = 0;  // helpers asked for

    // Rows are claimed and handed over through atomics; the threads spin a little before they
    // sleep, since a row takes about as long to make as a thread takes to wake.
    // Each on a cache line of its own: they are written by different threads.
    alignas(64) std::atomic<bool> quit_{false};
    std::atomic<bool> active_{false};
    alignas(64) std::atomic<int32_t> next_{0};              // the next row to make
    alignas(64) std::atomic<int32_t> letGo_{0};             // rows before this one are done with
    alignas(64) std::atomic<int> busy_{0};                  // helpers inside the pass
    // The last row made in each slot (or passed over, the scan having made it in its spare);
    // -1 none.
    alignas(64) std::atomic<int32_t> slotMade_[kMaxSlots];
    // Set before the pass is made active; helpers read them only while counted busy in an
    // active pass. The sizes are read while spinning too, so they are atomic.
    MakeRow make_ = nullptr;
    void* context_ = nullptr;
    std::atomic<int32_t> rows_{0};
    std::atomic<int> slots_{1};

    std::mutex mutex_;
    std::condition_variable helpersWait_;  // a row to make, or the end
    std::condition_variable scanWaits_;    // the helpers left the pass
    std::atomic<int> helpersAsleep_{0};
    std::atomic<int> scanAsleep_{0};
};

// Helpers the still-image scan asks for: the engine's build up to three, half the processors
// the call may use (so one of a batch of saves that share the machine asks for none), the
// editors' build none. Tests set a count (-1 puts the default back).
int scanHelperCount();
void setScanHelperCount(int count);
// Tests: at most this many helpers are asked for (-1: no limit), as when the pool has none.
void setScanHelperStartLimit(int limit);

VM_FD_NAMESPACE_END
