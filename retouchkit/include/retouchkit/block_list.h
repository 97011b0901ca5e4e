// A list of tagged byte blocks: each append links a node holding a copy of the caller's
// bytes at the tail, nodes and copies taken from the list's allocator. Appends from several
// threads are serialised by the list's lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "retouchkit/kit_base.h"

namespace vmrk {

struct TaggedBlockList;

struct TaggedBlock {
    TaggedBlock* next;
    TaggedBlock* previous;
    TaggedBlockList* list;  // the list that holds the node
    uint8_t* bytes;         // the copy; none for an empty block
    uint32_t length;
    int32_t tag;
};
static_assert(sizeof(TaggedBlock) == 40 && offsetof(TaggedBlock, bytes) == 24 &&
                  offsetof(TaggedBlock, tag) == 36,
              "tagged block layout");

struct TaggedBlockList {
    explicit TaggedBlockList(RetouchAllocator* from) : allocator(from) {}
    // Frees every node and copy.
    ~TaggedBlockList();
    TaggedBlockList(const TaggedBlockList&) = delete;
    TaggedBlockList& operator=(const TaggedBlockList&) = delete;

    RetouchAllocator* allocator;
    std::mutex lock;
    TaggedBlock* head = nullptr;
    TaggedBlock* tail = nullptr;
    int32_t count = 0;
};

// Links a copy of `length` bytes under `tag` at the list's tail. 0 on success; -4 without a
// list (or an allocator) or for missing bytes of a positive length; -3 when the node or the
// copy cannot be allocated, with the list and the allocator as they were.
int32_t appendBlock(TaggedBlockList* list, int32_t tag, const void* bytes, uint32_t length);

}  // namespace vmrk
