/* Records and exports of the outside red-eye library (libredeye).
 *
 * The platform binds the six functions by name at run time and hands images over in
 * the 96-byte image record below. Regions live in a singly linked list that the
 * library allocates; only ReListEmpty frees it. A zeroed VmReList is an empty list.
 *
 * Pixel format codes (the library's own numbering): 8-bit 2 blue-first, 5 red-first,
 * 3 blue-first with a fourth sample, 21 red-first with a fourth sample; 16-bit 15
 * blue-first, 7 red-first, 22 red-first with a fourth sample. */
#ifndef VMREDEYE_REDEYE_LIBRARY_H
#define VMREDEYE_REDEYE_LIBRARY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VM_RE_BGR24 = 2,
    VM_RE_BGRA32 = 3,
    VM_RE_RGB24 = 5,
    VM_RE_RGB48 = 7,
    VM_RE_BGR48 = 15,
    VM_RE_RGBA32 = 21,
    VM_RE_RGBA64 = 22
};

enum { VM_RE_OK = 0, VM_RE_BAD_ARGUMENT = -1, VM_RE_NO_MEMORY = -2 };

typedef struct VmReImage {
    int32_t size; /* sizeof(VmReImage) */
    int32_t width;
    int32_t height;
    int32_t format; /* VM_RE_* */
    int32_t stride;
    int32_t reserved0;
    uint8_t* pixels;
    int32_t reserved1[10];
    int32_t resultWidth; /* detection: the size the regions are reported in; 0 = own size */
    int32_t resultHeight;
    int32_t reserved2[4];
} VmReImage;

typedef struct VmReDetectOptions {
    int32_t size; /* sizeof(VmReDetectOptions) */
    int32_t reserved;
    const VmReImage* reference; /* the same scene at another size, or none */
} VmReDetectOptions;

/* One corrected spot: its bounds (right and bottom exclusive), centre and radius. */
typedef struct VmReRegion {
    int32_t left, top, right, bottom;
    int32_t centreX, centreY, radius;
    int32_t confidence; /* 0..100 */
    struct VmReRegion* next;
} VmReRegion;

typedef struct VmReList {
    VmReRegion* head;
    int32_t count;
    int32_t reserved;
} VmReList;

typedef int32_t (*VmReDetectAutoExFn)(const VmReImage* image, const VmReDetectOptions* options,
                                      int32_t reserved1, int32_t reserved2, int32_t reserved3, int32_t flags,
                                      VmReList* list);
typedef int32_t (*VmReCorrectAutoFn)(const VmReImage* image, int32_t reserved1, int32_t reserved2,
                                     int32_t reserved3);
typedef int32_t (*VmReCorrectRegionsFn)(const VmReImage* image, const VmReList* list, int32_t reserved1,
                                        int32_t reserved2, int32_t reserved3);
typedef const VmReRegion* (*VmReListNextFn)(const VmReList* list, const VmReRegion* previous);
typedef int32_t (*VmReListInsertFn)(VmReList* list, const VmReRegion* region);
typedef void (*VmReListEmptyFn)(VmReList* list);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(VmReImage) == 96 && offsetof(VmReImage, width) == 4 &&
                  offsetof(VmReImage, height) == 8 && offsetof(VmReImage, format) == 12 &&
                  offsetof(VmReImage, stride) == 16 && offsetof(VmReImage, pixels) == 24 &&
                  offsetof(VmReImage, resultWidth) == 72 && offsetof(VmReImage, resultHeight) == 76,
              "VmReImage layout");
static_assert(sizeof(VmReDetectOptions) == 16 && offsetof(VmReDetectOptions, reference) == 8,
              "VmReDetectOptions layout");
static_assert(sizeof(VmReRegion) == 40 && offsetof(VmReRegion, confidence) == 28 &&
                  offsetof(VmReRegion, next) == 32,
              "VmReRegion layout");
static_assert(sizeof(VmReList) == 16 && offsetof(VmReList, count) == 8, "VmReList layout");
#endif

#endif /* VMREDEYE_REDEYE_LIBRARY_H */
