// Retouch kit basics shared by every kit object: status codes, 32-bit wrapping arithmetic,
// the allocator interface and the image descriptor.
//
// The kit is a family of plain C-style records and tables of functions. Records that are
// handed across the kit's interface use fixed-width types and are pinned by static_asserts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmrk {

static_assert(sizeof(void*) == 8, "the kit's records are laid out for 64-bit pointers");
// Several fixed-point routines rely on arithmetic (sign-filling) right shifts of negative values.
static_assert((-1 >> 1) == -1 && (int32_t(-8) >> 2) == -2, "signed right shift must be arithmetic");
static_assert((int64_t(-9) >> 1) == -5, "signed right shift must be arithmetic");

// ---------------------------------------------------------------------------------------------
// Status codes
// ---------------------------------------------------------------------------------------------
enum KitStatus : int32_t {
    kKitOk = 0,
    kKitNothingDone = 97,  // finished without a usable result; callers treat it like success
    kKitStopped = 98,      // a progress callback asked to stop
    kKitFeatureIdle = 99,  // apply ran, but a requested feature had nothing to work on
    kKitFailed = -1,       // no more precise code (a thread that cannot be started, ...)
    kKitBusy = -2,         // a single worker still runs a task
    kKitNoMemory = -3,
    kKitBadArgument = -4,
    kKitNotFound = -5,
    kKitUnsupported = -6,
    kKitBadState = -9,
};

// A task argument's status word before the task has run.
constexpr int32_t kTaskNotRun = 96;

// ---------------------------------------------------------------------------------------------
// 32-bit wrapping arithmetic. Where a computation is defined to wrap around, it goes through
// these helpers so that it never depends on signed overflow.
// ---------------------------------------------------------------------------------------------
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// ---------------------------------------------------------------------------------------------
// Allocator: every kit object takes all of its memory through one of these. Its operations
// may be called from several threads at once (worker tasks share their creator's allocator).
// ---------------------------------------------------------------------------------------------
struct RetouchAllocator;
struct ImageDescriptor;

struct RetouchAllocatorOps {
    void (*release)(RetouchAllocator* allocator);                   // slot 0
    void* (*allocate)(RetouchAllocator* allocator, uint32_t size);  // slot 1
    void (*free)(RetouchAllocator* allocator, void* block);         // slot 2; null is ignored
};

struct RetouchAllocator {
    const RetouchAllocatorOps* ops;

    // Image services (images.h). Every image they make is freed through the same allocator.
    static int32_t allocImage(RetouchAllocator* allocator, ImageDescriptor* image, int32_t width,
                              int32_t height, uint32_t code);
    static void freeImage(RetouchAllocator* allocator, ImageDescriptor* image);
    static int32_t allocGreyImage(RetouchAllocator* allocator, ImageDescriptor* image, uint32_t width,
                                  uint32_t height);
    static int32_t workingCopy(RetouchAllocator* allocator, const ImageDescriptor* image, uint32_t limit,
                               ImageDescriptor* out);
    static int32_t downscaleImage(RetouchAllocator* allocator, const ImageDescriptor* image, int32_t width,
                                  int32_t height, ImageDescriptor* out);
};
static_assert(sizeof(RetouchAllocator) == 8);

// The process-wide default allocator over the C heap. It is constant-initialised, so any
// number of engines on any threads can share it without writing to it.
RetouchAllocator* defaultRetouchAllocator();
// Test hook: the byte count the calling thread's last default allocation asked the heap for
// (0 when that allocation was refused before reaching the heap).
uint32_t defaultAllocatorLastHeapRequest();

inline void* kitAlloc(RetouchAllocator* a, uint32_t size) {
    return a->ops->allocate(a, size);
}
inline void kitFree(RetouchAllocator* a, void* p) {
    if (p) a->ops->free(a, p);
}

// ---------------------------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------------------------
struct ImagePlane {
    int32_t stride;    // bytes from one row to the next
    int32_t reserved;  // keeps the pointer on its natural boundary; always 0
    uint8_t* data;
};
static_assert(sizeof(ImagePlane) == 16);

// Describes an image; it never owns the planes by itself.
struct ImageDescriptor {
    uint32_t format;  // format code (see images.h); 0 = no image
    uint32_t width;
    uint32_t height;
    uint32_t reserved;
    ImagePlane planes[4];
};
static_assert(offsetof(ImageDescriptor, width) == 4);
static_assert(offsetof(ImageDescriptor, height) == 8);
static_assert(offsetof(ImageDescriptor, planes) == 16);
static_assert(sizeof(ImageDescriptor) == 80);

// A rectangle in pixels: x, y, width, height.
struct KitRect {
    int32_t x, y, width, height;
};
static_assert(sizeof(KitRect) == 16);

// Format codes the kit reads or writes.
enum ImageFormat : uint32_t {
    kFmtPlanar444 = 0x10200001,
    kFmtPacked422YCbYCr = 0x20000001,
    kFmtPacked422CbYCrY = 0x20000002,
    kFmtPacked422Alt = 0x20000003,
    kFmtPlanar422 = 0x20200001,
    kFmtSemiPlanar420 = 0x30100001,
    kFmtSemiPlanar420CrFirst = 0x30100002,
    kFmtPlanar420 = 0x30200001,
    kFmtGrey = 0x40000001,
    kFmtRgb24 = 0x50000001,
    kFmtRgb32 = 0x50000004,
    kFmtYCbCr24 = 0x10000001,
};

inline uint32_t formatFamily(uint32_t code) {
    return code >> 28;
}
inline int32_t formatPlaneCount(uint32_t code) {
    return static_cast<int32_t>(((code >> 20) & 3) + 1);
}

}  // namespace vmrk
