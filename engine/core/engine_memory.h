// Engine work memory: large work buffers come from the host's buffer suite when a
// filter plug-in handed the engine its host's filter record, else from the C heap.
#pragma once

#include <cstdint>

struct VmFilterRecord;

namespace vmr {

// The process-wide filter record (null: C heap). Set before any other engine call and
// never while a work buffer is alive: a buffer is freed under the mode it was taken in.
void SetStoredFilterRecord(VmFilterRecord* record);
VmFilterRecord* StoredFilterRecord();

// Host buffers carry a 12-byte header (8-byte host handle, int32 size) before the
// address handed out, so they are only 4-byte aligned.
constexpr int32_t kHostBufferHeader = 12;

// Null when the memory cannot be had (also for a negative size).
void* AllocEngineBuffer(int32_t size);
// Null is ignored.
void FreeEngineBuffer(void* buffer);

// A circular doubly linked list with a sentinel that owns engine buffers, so that one
// call releases every buffer of a pipeline run.
struct WorkBufferNode {
    WorkBufferNode* next;
    WorkBufferNode* prev;
    void* buffer;
};
struct WorkBufferList {
    WorkBufferNode* sentinel;
    int32_t count;
};

// Null when out of memory.
WorkBufferList* CreateWorkBufferList();
// Takes a buffer with AllocEngineBuffer and adds it to the list; null on failure
// (nothing is left allocated then).
void* AllocListedBuffer(WorkBufferList* list, int32_t size);
// Frees every buffer as FreeEngineBuffer does, then the nodes, the sentinel and the list.
void FreeEngineBufferList(WorkBufferList* list);

// Owns a work-buffer list for one scope.
class ScopedWorkBuffers {
public:
    ScopedWorkBuffers() : list_(CreateWorkBufferList()) {}
    ~ScopedWorkBuffers() { FreeEngineBufferList(list_); }
    ScopedWorkBuffers(const ScopedWorkBuffers&) = delete;
    ScopedWorkBuffers& operator=(const ScopedWorkBuffers&) = delete;
    template <typename T>
    T* alloc(int64_t count) {
        const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
        if (!list_ || count < 0 || bytes > INT32_MAX) return nullptr;
        return static_cast<T*>(AllocListedBuffer(list_, static_cast<int32_t>(bytes)));
    }

private:
    WorkBufferList* list_;
};

// The allocator the engine hands to its face detector: an object whose only field
// points to a table of three operations, each taking the object first.
struct DetectorAllocator;
struct DetectorAllocatorOps {
    void (*release)(DetectorAllocator* self);                   // does nothing
    void* (*allocate)(DetectorAllocator* self, uint32_t size);  // C heap; null for size 0
    void (*free)(DetectorAllocator* self, void* block);         // ignores null
};
struct DetectorAllocator {
    const DetectorAllocatorOps* ops;
};
DetectorAllocator* EngineDetectorAllocator();

}  // namespace vmr
