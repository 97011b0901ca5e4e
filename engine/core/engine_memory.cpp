#include "core/engine_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "vmsys/blocks.h"
#include "vmsys/filterhost.h"

namespace vmr {
namespace {

std::atomic<VmFilterRecord*> g_filterRecord{nullptr};

// The buffer suite of a record, or null when the record does not carry a usable one.
const VmBufferProcs* BufferSuite(const VmFilterRecord* record) {
    if (!record || record->structSize < sizeof(VmFilterRecord)) return nullptr;
    const VmBufferProcs* procs = record->bufferProcs;
    if (!procs || procs->structSize < sizeof(VmBufferProcs)) return nullptr;
    if (!procs->allocateProc || !procs->lockProc || !procs->unlockProc || !procs->freeProc) return nullptr;
    return procs;
}

// Work buffers outside a host come from the process's block cache: every photo analysed or
// corrected takes the same large buffers, and the next one reuses the pages the last one
// touched. Like malloc's, the blocks are not cleared.
void* HeapBuffer(size_t size) {
    return vmsys::blocks::acquire(size, vmsys::blocks::Fill::Overwritten);
}
void FreeHeapBuffer(void* block) {
    vmsys::blocks::release(static_cast<uint8_t*>(block));
}

// The detector's memory comes from the block cache; inside a host (whose process runs one
// image, not a batch) it goes straight back to the system, since a block kept for a next
// photo would only add to what the apply holds.
void DetectorRelease(DetectorAllocator*) {}
void* DetectorAllocate(DetectorAllocator*, uint32_t size) {
    return size ? HeapBuffer(size) : nullptr;
}
void DetectorFree(DetectorAllocator*, void* block) {
    if (g_filterRecord.load())
        vmsys::blocks::releaseToSystem(static_cast<uint8_t*>(block));
    else
        FreeHeapBuffer(block);
}
const DetectorAllocatorOps kDetectorOps = {DetectorRelease, DetectorAllocate, DetectorFree};
DetectorAllocator g_detectorAllocator = {&kDetectorOps};

}  // namespace

void SetStoredFilterRecord(VmFilterRecord* record) {
    g_filterRecord.store(record);
}
VmFilterRecord* StoredFilterRecord() {
    return g_filterRecord.load();
}

void* AllocEngineBuffer(int32_t size) {
    if (size < 0) return nullptr;
    VmFilterRecord* record = g_filterRecord.load();
    if (!record) return size ? HeapBuffer(static_cast<size_t>(size)) : std::malloc(0);
    const VmBufferProcs* procs = BufferSuite(record);
    if (!procs || size > INT32_MAX - kHostBufferHeader) return nullptr;
    VmBufferID id = nullptr;
    if (procs->allocateProc(procs->hostData, size + kHostBufferHeader, &id) != VM_HOST_NO_ERR || !id)
        return nullptr;
    uint8_t* block = procs->lockProc(procs->hostData, id, 1);
    if (!block) {
        procs->freeProc(procs->hostData, id);
        return nullptr;
    }
    std::memcpy(block, &id, sizeof id);
    std::memcpy(block + 8, &size, sizeof size);
    return block + kHostBufferHeader;
}

void FreeEngineBuffer(void* buffer) {
    VmFilterRecord* record = g_filterRecord.load();
    if (!record) {
        FreeHeapBuffer(buffer);
        return;
    }
    if (!buffer) return;
    const VmBufferProcs* procs = BufferSuite(record);
    if (!procs) return;  // nothing could have been taken from this record
    VmBufferID id = nullptr;
    std::memcpy(&id, static_cast<uint8_t*>(buffer) - kHostBufferHeader, sizeof id);
    procs->unlockProc(procs->hostData, id);
    procs->freeProc(procs->hostData, id);
}

WorkBufferList* CreateWorkBufferList() {
    auto* list = static_cast<WorkBufferList*>(std::malloc(sizeof(WorkBufferList)));
    auto* sentinel = static_cast<WorkBufferNode*>(std::malloc(sizeof(WorkBufferNode)));
    if (!list || !sentinel) {
        std::free(list);
        std::free(sentinel);
        return nullptr;
    }
    sentinel->next = sentinel->prev = sentinel;
    sentinel->buffer = nullptr;
    list->sentinel = sentinel;
    list->count = 0;
    return list;
}

void* AllocListedBuffer(WorkBufferList* list, int32_t size) {
    if (!list) return nullptr;
    auto* node = static_cast<WorkBufferNode*>(std::malloc(sizeof(WorkBufferNode)));
    if (!node) return nullptr;
    void* buffer = AllocEngineBuffer(size);
    if (!buffer) {
        std::free(node);
        return nullptr;
    }
    WorkBufferNode* sentinel = list->sentinel;
    node->buffer = buffer;
    node->next = sentinel;
    node->prev = sentinel->prev;
    sentinel->prev->next = node;
    sentinel->prev = node;
    ++list->count;
    return buffer;
}

void FreeEngineBufferList(WorkBufferList* list) {
    if (!list) return;
    WorkBufferNode* sentinel = list->sentinel;
    for (WorkBufferNode* n = sentinel->next; n != sentinel; n = n->next) FreeEngineBuffer(n->buffer);
    WorkBufferNode* n = sentinel->next;
    sentinel->next = sentinel->prev = sentinel;
    list->count = 0;
    while (n != sentinel) {
        WorkBufferNode* next = n->next;
        std::free(n);
        n = next;
    }
    std::free(sentinel);
    std::free(list);
}

DetectorAllocator* EngineDetectorAllocator() {
    return &g_detectorAllocator;
}

}  // namespace vmr
