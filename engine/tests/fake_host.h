// A host buffer suite for the tests: records every call and can refuse allocations.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vmsys/filterhost.h"

namespace vmrtest {

// Serves buffers to the code under test through a table of callbacks, keeping each malloc'ed block
// in a map under a made-up handle. The static callbacks cast their first argument back to this
// object, so callers must pass the table's hostData there. One mutex serialises the callbacks and
// the block queries. The table points at the object itself, so it must outlive every user of
// record() or procs(); the mutex member already rules out copying.
class FakeHost {
public:
    FakeHost() {
        procs_.structSize = sizeof procs_;
        procs_.version = VM_BUFFER_PROCS_VERSION;
        procs_.hostData = this;
        procs_.allocateProc = &FakeHost::Allocate;
        procs_.lockProc = &FakeHost::Lock;
        procs_.unlockProc = &FakeHost::Unlock;
        procs_.freeProc = &FakeHost::Free;
        record_.structSize = sizeof record_;
        record_.version = VM_FILTER_RECORD_VERSION;
        record_.bufferProcs = &procs_;
    }
    ~FakeHost() {
        // Blocks the tested code never freed are released here, so a test that wants to detect a
        // leak must check liveBlocks() first.
        for (auto& b : blocks_) std::free(b.second.memory);
    }

    VmFilterRecord* record() { return &record_; }
    VmBufferProcs* procs() { return &procs_; }

    bool refuse = false;      // answer every allocation with an error
    bool nullHandle = false;  // answer success with a null handle
    std::vector<std::string> calls;
    int32_t lastRequested = -1;

    size_t liveBlocks() const {
        std::lock_guard<std::mutex> lock(m_);
        return blocks_.size();
    }
    uint8_t* addressOf(VmBufferID id) {
        std::lock_guard<std::mutex> lock(m_);
        return blocks_.at(id).memory;
    }
    bool locked(VmBufferID id) {
        std::lock_guard<std::mutex> lock(m_);
        return blocks_.at(id).locked;
    }

private:
    struct Block {
        uint8_t* memory;
        bool locked;
    };

    static VmHostErr Allocate(void* host, int32_t size, VmBufferID* id) {
        auto* self = static_cast<FakeHost*>(host);
        std::lock_guard<std::mutex> lock(self->m_);
        self->calls.push_back("allocate");
        // Stored before the failure switches are read, so a refused request still shows its size.
        // If both switches are set, refuse wins.
        self->lastRequested = size;
        if (self->refuse) return VM_HOST_MEM_FULL;
        if (self->nullHandle) {
            *id = nullptr;
            return VM_HOST_NO_ERR;
        }
        auto* memory = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!memory) return VM_HOST_MEM_FULL;
        // Handles are counter values, not addresses: the first is 0x1001, and a freed one is not
        // handed out again.
        auto handle = reinterpret_cast<VmBufferID>(++self->nextId_);
        self->blocks_[handle] = {memory, false};
        *id = handle;
        return VM_HOST_NO_ERR;
    }
    static uint8_t* Lock(void* host, VmBufferID id, uint8_t moveHigh) {
        auto* self = static_cast<FakeHost*>(host);
        std::lock_guard<std::mutex> lock(self->m_);
        self->calls.push_back(moveHigh ? "lock-high" : "lock");
        Block& b = self->blocks_.at(id);
        // A flag, not a count: after two locks a single unlock clears it.
        b.locked = true;
        return b.memory;
    }
    static void Unlock(void* host, VmBufferID id) {
        auto* self = static_cast<FakeHost*>(host);
        std::lock_guard<std::mutex> lock(self->m_);
        self->calls.push_back("unlock");
        self->blocks_.at(id).locked = false;
    }
    static void Free(void* host, VmBufferID id) {
        auto* self = static_cast<FakeHost*>(host);
        std::lock_guard<std::mutex> lock(self->m_);
        self->calls.push_back("free");
        auto it = self->blocks_.find(id);
        // An unknown or already freed handle is logged but releases nothing, whereas Lock and
        // Unlock throw from at().
        if (it == self->blocks_.end()) return;
        std::free(it->second.memory);
        self->blocks_.erase(it);
    }

    mutable std::mutex m_;
    VmBufferProcs procs_{};
    VmFilterRecord record_{};
    std::map<VmBufferID, Block> blocks_;
    uintptr_t nextId_ = 0x1000;
};

}  // namespace vmrtest
