// A RetouchAllocator inside one caller buffer: a 40-byte header, then blocks with 16-byte
// headers (address of the next block with bit 0 set while in use, address of the previous
// block). Free blocks keep their free-list links in their first 16 data bytes. Header and
// blocks sit on 8-byte boundaries and block sizes are multiples of 8, so every record the
// locator places in a block is naturally aligned.
#include <cstring>

#include "locator/landmark_locator.h"

namespace vmrk {
namespace {

struct PoolBlock {
    uintptr_t nextAndUse;
    PoolBlock* prev;
};
static_assert(sizeof(PoolBlock) == 16);

struct FreeLinks {
    FreeLinks* next;
    FreeLinks* prev;
};

struct PoolHeader {
    RetouchAllocator base;
    PoolBlock blocks;    // sentinel of the block list, always marked in use
    FreeLinks freeList;  // sentinel of the free list
};
static_assert(sizeof(PoolHeader) == 40);

constexpr uintptr_t kInUse = 1;
// A free block is split only when what remains can hold a header and more than 20 bytes.
constexpr uint32_t kSplitSurplus = 36;

inline PoolBlock* nextOf(const PoolBlock* b) {
    return reinterpret_cast<PoolBlock*>(b->nextAndUse & ~kInUse);
}
inline bool inUse(const PoolBlock* b) {
    return (b->nextAndUse & kInUse) != 0;
}
inline uint8_t* dataOf(PoolBlock* b) {
    return reinterpret_cast<uint8_t*>(b) + sizeof(PoolBlock);
}
inline FreeLinks* linksOf(PoolBlock* b) {
    return reinterpret_cast<FreeLinks*>(dataOf(b));
}
inline PoolBlock* blockOfLinks(FreeLinks* l) {
    return reinterpret_cast<PoolBlock*>(reinterpret_cast<uint8_t*>(l) - sizeof(PoolBlock));
}
inline uintptr_t capacityOf(PoolBlock* b) {
    return reinterpret_cast<uintptr_t>(nextOf(b)) - reinterpret_cast<uintptr_t>(dataOf(b));
}
inline void setNext(PoolBlock* b, PoolBlock* next, bool used) {
    b->nextAndUse = reinterpret_cast<uintptr_t>(next) | (used ? kInUse : 0);
}

void unlinkFree(FreeLinks* l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
}
void insertFreeAfter(FreeLinks* where, FreeLinks* l) {
    l->prev = where;
    l->next = where->next;
    where->next->prev = l;
    where->next = l;
}
// l takes the free-list place of old.
void replaceFree(FreeLinks* old, FreeLinks* l) {
    l->next = old->next;
    l->prev = old->prev;
    old->prev->next = l;
    old->next->prev = l;
}

PoolHeader* headerOf(RetouchAllocator* a) {
    return reinterpret_cast<PoolHeader*>(a);
}

void poolRelease(RetouchAllocator* a) {
    PoolHeader* h = headerOf(a);
    h->blocks.nextAndUse = reinterpret_cast<uintptr_t>(&h->blocks) | kInUse;
    h->blocks.prev = &h->blocks;
    h->freeList.next = h->freeList.prev = &h->freeList;
}

bool released(PoolHeader* h) {
    return nextOf(&h->blocks) == &h->blocks;
}

void* poolAllocate(RetouchAllocator* a, uint32_t size) {
    PoolHeader* h = headerOf(a);
    if (size > 0xFFFFFF00u) return nullptr;
    uint32_t n = (size + 7u) & ~7u;
    if (n < 16) n = 16;
    for (FreeLinks* l = h->freeList.next; l != &h->freeList; l = l->next) {
        PoolBlock* b = blockOfLinks(l);
        const uintptr_t capacity = capacityOf(b);
        if (capacity < n) continue;
        PoolBlock* next = nextOf(b);
        if (capacity - n > kSplitSurplus) {
            PoolBlock* rest = reinterpret_cast<PoolBlock*>(dataOf(b) + n);
            setNext(rest, next, false);
            rest->prev = b;
            next->prev = rest;
            setNext(b, rest, true);
            replaceFree(l, linksOf(rest));
        } else {
            unlinkFree(l);
            setNext(b, next, true);
        }
        return dataOf(b);
    }
    return nullptr;
}

void poolFree(RetouchAllocator* a, void* p) {
    if (!p) return;
    PoolHeader* h = headerOf(a);
    if (released(h)) return;
    PoolBlock* b = reinterpret_cast<PoolBlock*>(static_cast<uint8_t*>(p) - sizeof(PoolBlock));
    PoolBlock* next = nextOf(b);
    setNext(b, next, false);
    PoolBlock* prev = b->prev;
    if (!inUse(prev)) {
        // Join the previous block, which keeps its free-list place.
        setNext(prev, next, false);
        next->prev = prev;
        if (!inUse(next)) {
            PoolBlock* after = nextOf(next);
            unlinkFree(linksOf(next));
            setNext(prev, after, false);
            after->prev = prev;
        }
    } else if (!inUse(next)) {
        PoolBlock* after = nextOf(next);
        replaceFree(linksOf(next), linksOf(b));
        setNext(b, after, false);
        after->prev = b;
    } else {
        insertFreeAfter(h->freeList.prev, linksOf(b));
    }
}

constexpr RetouchAllocatorOps kPoolOps = {poolRelease, poolAllocate, poolFree};

}  // namespace

int32_t createPoolAllocator(void* buffer, uint32_t size, RetouchAllocator** out) {
    if (out) *out = nullptr;
    if (!buffer || !out || size < kPoolMinimumSize) return kKitBadArgument;
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t end = start + size;
    PoolHeader* h = reinterpret_cast<PoolHeader*>((start + 7u) & ~uintptr_t(7));
    h->base.ops = &kPoolOps;
    PoolBlock* first = reinterpret_cast<PoolBlock*>(reinterpret_cast<uint8_t*>(h) + sizeof(PoolHeader));
    PoolBlock* last = reinterpret_cast<PoolBlock*>((end - sizeof(PoolBlock)) & ~uintptr_t(7));
    // Block list: sentinel -> first -> end block -> sentinel; sentinel and end block in use,
    // so merging never crosses them.
    setNext(&h->blocks, first, true);
    h->blocks.prev = last;
    setNext(first, last, false);
    first->prev = &h->blocks;
    setNext(last, &h->blocks, true);
    last->prev = first;
    h->freeList.next = h->freeList.prev = &h->freeList;
    insertFreeAfter(&h->freeList, linksOf(first));
    *out = &h->base;
    return kKitOk;
}

}  // namespace vmrk
