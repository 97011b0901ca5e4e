/*
 * Keeps tagged copies of byte blocks in a doubly linked list, in the order they were appended.
 * Nodes and bytes come from the list's allocator and live until the list is destroyed, and the
 * list's lock covers both paths.
 */
#include "retouchkit/block_list.h"

#include <cstring>

namespace vmrk {

TaggedBlockList::~TaggedBlockList() {
    std::lock_guard<std::mutex> hold(lock);
    for (TaggedBlock* node = head; node;) {
        TaggedBlock* next = node->next;
        kitFree(allocator, node->bytes);
        kitFree(allocator, node);
        node = next;
    }
    head = tail = nullptr;
    count = 0;
}

int32_t appendBlock(TaggedBlockList* list, int32_t tag, const void* bytes, uint32_t length) {
    if (!list || !list->allocator || (!bytes && length > 0)) return kKitBadArgument;
    // The allocator may serve this list alone and need not be safe for threads: it is used
    // under the list's lock.
    std::lock_guard<std::mutex> hold(list->lock);
    auto* node = static_cast<TaggedBlock*>(kitAlloc(list->allocator, sizeof(TaggedBlock)));
    if (!node) return kKitNoMemory;
    // An empty block still gets a node, with null bytes and length 0.
    uint8_t* copy = nullptr;
    if (length > 0) {
        copy = static_cast<uint8_t*>(kitAlloc(list->allocator, length));
        if (!copy) {
            // The node is not linked yet, so a failed append leaves the list as it was.
            kitFree(list->allocator, node);
            return kKitNoMemory;
        }
        std::memcpy(copy, bytes, length);
    }
    *node = TaggedBlock{nullptr, list->tail, list, copy, length, tag};
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    ++list->count;
    return kKitOk;
}

}  // namespace vmrk
