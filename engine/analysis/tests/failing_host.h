// A host buffer suite for the engine's work buffers that refuses a chosen request, so
// every allocation failure path can be reached; it counts what is still outstanding.
#pragma once

#include <atomic>
#include <cstdlib>

#include "core/engine_memory.h"
#include "vmsys/filterhost.h"

namespace vmr_test {

// Installed for its lifetime as the engine's stored filter record.
class FailingHost {
public:
    FailingHost() {
        procs_.structSize = sizeof(VmBufferProcs);
        procs_.version = VM_BUFFER_PROCS_VERSION;
        procs_.hostData = this;
        procs_.allocateProc = &FailingHost::Allocate;
        procs_.lockProc = [](void*, VmBufferID id, uint8_t) -> uint8_t* {
            return reinterpret_cast<uint8_t*>(id);
        };
        procs_.unlockProc = [](void*, VmBufferID) {};
        procs_.freeProc = [](void* host, VmBufferID id) {
            std::free(id);
            --static_cast<FailingHost*>(host)->outstanding;
        };
        record_.structSize = sizeof(VmFilterRecord);
        record_.version = VM_FILTER_RECORD_VERSION;
        record_.bufferProcs = &procs_;
        vmr::SetStoredFilterRecord(&record_);
    }
    ~FailingHost() { vmr::SetStoredFilterRecord(nullptr); }

    std::atomic<int> failAt{0};  // 1-based request number that fails; 0: none
    std::atomic<int> requests{0};
    std::atomic<int> outstanding{0};

private:
    static VmHostErr Allocate(void* host, int32_t size, VmBufferID* id) {
        auto* self = static_cast<FailingHost*>(host);
        if (++self->requests == self->failAt.load()) return VM_HOST_MEM_FULL;
        *id = static_cast<VmBufferID>(std::malloc(size_t(size)));
        if (!*id) return VM_HOST_MEM_FULL;
        ++self->outstanding;
        return VM_HOST_NO_ERR;
    }
    VmBufferProcs procs_{};
    VmFilterRecord record_{};
};

}  // namespace vmr_test
