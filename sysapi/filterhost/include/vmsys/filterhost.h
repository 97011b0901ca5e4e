/* The host's filter record, as a filter plug-in receives it from its host.
 *
 * The buffer suite comes first: the engine takes its large work buffers from it when
 * a plug-in has handed it the record, so the host accounts for that memory. After it
 * come the image transfer members that host images read: rectangles (16-bit, or 32-bit
 * in the big-document data), planes, rates, input, output and selection data, depth,
 * and the progress, advance-state and display-pixels procedures. Every field has a
 * fixed width; records grow only by appending fields, and a reader checks structSize
 * before it touches a field past the ones it knows. */
#ifndef VMSYS_FILTERHOST_H
#define VMSYS_FILTERHOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's handle of one buffer (eight bytes). */
typedef struct VmBufferOpaque* VmBufferID;

/* 16-bit host result codes; 0 means success. */
typedef int16_t VmHostErr;
enum { VM_HOST_NO_ERR = 0, VM_HOST_MEM_FULL = -108 };

typedef struct VmBufferProcs {
    uint32_t structSize; /* sizeof(VmBufferProcs) as the host built it */
    uint32_t version;    /* VM_BUFFER_PROCS_VERSION */
    void* hostData;      /* handed back to every procedure */
    /* Allocates size bytes; on success stores the buffer's handle. */
    VmHostErr (*allocateProc)(void* hostData, int32_t size, VmBufferID* bufferID);
    /* Locks the buffer in memory and gives its address (null when it cannot). */
    uint8_t* (*lockProc)(void* hostData, VmBufferID bufferID, uint8_t moveHigh);
    void (*unlockProc)(void* hostData, VmBufferID bufferID);
    void (*freeProc)(void* hostData, VmBufferID bufferID);
} VmBufferProcs;

enum { VM_BUFFER_PROCS_VERSION = 1, VM_FILTER_RECORD_VERSION = 1 };

/* Rectangles: rows top..bottom-1, columns left..right-1. */
typedef struct VmRect16 {
    int16_t top, left, bottom, right;
} VmRect16;
typedef struct VmRect32 {
    int32_t top, left, bottom, right;
} VmRect32;

/* Large documents: when coords32 is not 0 the 32-bit rectangles here replace the
 * record's 16-bit ones, for reading and for writing. */
typedef struct VmBigDocument {
    uint32_t structSize;
    int32_t coords32;
    VmRect32 filterRect32;
    VmRect32 inRect32;
    VmRect32 outRect32;
    VmRect32 maskRect32;
} VmBigDocument;

/* The planar image handed to the display-pixels procedure: three planes (red, green,
 * blue) of one byte per pixel, one after another. */
enum { VM_PIXEL_MAP_VERSION = 1, VM_IMAGE_MODE_RGB = 3 };
typedef struct VmPixelMap {
    int32_t version;   /* VM_PIXEL_MAP_VERSION */
    VmRect32 bounds;   /* 0, 0, height, width */
    int32_t imageMode; /* VM_IMAGE_MODE_RGB */
    int32_t rowBytes;
    int32_t colBytes;
    int32_t planeBytes;
    uint8_t* baseAddr;
    void* matteData; /* none */
    void* masks;     /* none */
} VmPixelMap;

/* Where the host draws: a bottom-up surface of three bytes per pixel (blue, green, red)
 * whose rows are `stride` bytes apart, the first stored row being the bottom one. */
typedef struct VmDisplaySurface {
    uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t reserved;
} VmDisplaySurface;

/* 16.16 fixed point 1.0 for the rates. */
enum { VM_RATE_ONE = 0x10000 };

typedef struct VmFilterRecord {
    uint32_t structSize; /* sizeof(VmFilterRecord) as the host built it */
    uint32_t version;    /* VM_FILTER_RECORD_VERSION */
    VmBufferProcs* bufferProcs;
    /* Image transfer. The host fills filterRect, depth and the procedures; the plug-in
     * sets the requested rectangles, planes and rates and calls advanceStateProc, after
     * which inData/outData/maskData point at the requested areas. */
    VmRect16 filterRect;
    VmRect16 inRect;
    VmRect16 outRect;
    VmRect16 maskRect;
    int16_t inLoPlane, inHiPlane;
    int16_t outLoPlane, outHiPlane;
    int32_t inputRate; /* 16.16 fixed point */
    int32_t maskRate;
    void* inData;
    int32_t inRowBytes;
    int32_t outRowBytes;
    void* outData;
    const uint8_t* maskData; /* the selection, one byte per pixel; none without one */
    int32_t maskRowBytes;
    int32_t depth;  /* 8, 16 (samples 0..32768) or 32 (floats 0..1) */
    void* hostData; /* handed back to the procedures below */
    void (*progressProc)(void* hostData, int32_t done, int32_t total);
    VmHostErr (*advanceStateProc)(void* hostData);
    VmHostErr (*displayPixelsProc)(void* hostData, const VmPixelMap* source, const VmRect32* sourceRect,
                                   int32_t dstRow, int32_t dstCol, VmDisplaySurface* destination);
    VmBigDocument* bigDocument; /* none for documents that fit 16-bit coordinates */
    int32_t haveMask;           /* not 0 when the user has a selection (maskData after advancing) */
    int32_t reserved;
} VmFilterRecord;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(VmBufferID) == 8, "buffer handles are eight bytes");
static_assert(sizeof(VmBufferProcs) == 48 && offsetof(VmBufferProcs, hostData) == 8 &&
                  offsetof(VmBufferProcs, allocateProc) == 16 && offsetof(VmBufferProcs, lockProc) == 24 &&
                  offsetof(VmBufferProcs, unlockProc) == 32 && offsetof(VmBufferProcs, freeProc) == 40,
              "VmBufferProcs layout");
static_assert(sizeof(VmRect16) == 8 && sizeof(VmRect32) == 16, "rectangle layout");
static_assert(sizeof(VmBigDocument) == 72 && offsetof(VmBigDocument, filterRect32) == 8 &&
                  offsetof(VmBigDocument, maskRect32) == 56,
              "VmBigDocument layout");
static_assert(sizeof(VmPixelMap) == 64 && offsetof(VmPixelMap, bounds) == 4 &&
                  offsetof(VmPixelMap, planeBytes) == 32 && offsetof(VmPixelMap, baseAddr) == 40 &&
                  offsetof(VmPixelMap, masks) == 56,
              "VmPixelMap layout");
static_assert(sizeof(VmDisplaySurface) == 24 && offsetof(VmDisplaySurface, stride) == 16,
              "VmDisplaySurface layout");
static_assert(offsetof(VmFilterRecord, bufferProcs) == 8 && offsetof(VmFilterRecord, filterRect) == 16 &&
                  offsetof(VmFilterRecord, maskRect) == 40 && offsetof(VmFilterRecord, inLoPlane) == 48 &&
                  offsetof(VmFilterRecord, outHiPlane) == 54 && offsetof(VmFilterRecord, inputRate) == 56 &&
                  offsetof(VmFilterRecord, inData) == 64 && offsetof(VmFilterRecord, inRowBytes) == 72 &&
                  offsetof(VmFilterRecord, outData) == 80 && offsetof(VmFilterRecord, maskData) == 88 &&
                  offsetof(VmFilterRecord, maskRowBytes) == 96 && offsetof(VmFilterRecord, depth) == 100 &&
                  offsetof(VmFilterRecord, hostData) == 104 &&
                  offsetof(VmFilterRecord, progressProc) == 112 &&
                  offsetof(VmFilterRecord, advanceStateProc) == 120 &&
                  offsetof(VmFilterRecord, displayPixelsProc) == 128 &&
                  offsetof(VmFilterRecord, bigDocument) == 136 && offsetof(VmFilterRecord, haveMask) == 144 &&
                  sizeof(VmFilterRecord) == 152,
              "VmFilterRecord layout");

/* The rectangles as the plug-in reads and writes them: the big document's 32-bit ones
 * when its coords32 flag is set, else the record's 16-bit ones, widened on reading and
 * clamped into 16 bits on writing. A record too short for the transfer members reads
 * as empty rectangles and ignores writes. */
namespace vmsys {

inline bool hostHasTransfer(const VmFilterRecord* r) {
    return r && r->structSize >= sizeof(VmFilterRecord);
}
inline bool hostUses32BitCoords(const VmFilterRecord* r) {
    return hostHasTransfer(r) && r->bigDocument && r->bigDocument->structSize >= sizeof(VmBigDocument) &&
           r->bigDocument->coords32 != 0;
}
inline VmRect32 widenRect(const VmRect16& r) {
    return VmRect32{r.top, r.left, r.bottom, r.right};
}
inline int16_t narrowCoord(int32_t v) {
    return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}
inline VmRect16 narrowRect(const VmRect32& r) {
    return VmRect16{narrowCoord(r.top), narrowCoord(r.left), narrowCoord(r.bottom), narrowCoord(r.right)};
}

enum class HostRect { Filter, Input, Output, Mask };

inline VmRect32 hostRect(const VmFilterRecord* r, HostRect which) {
    if (!hostHasTransfer(r)) return VmRect32{0, 0, 0, 0};
    if (hostUses32BitCoords(r)) {
        const VmBigDocument& b = *r->bigDocument;
        switch (which) {
            case HostRect::Filter:
                return b.filterRect32;
            case HostRect::Input:
                return b.inRect32;
            case HostRect::Output:
                return b.outRect32;
            case HostRect::Mask:
                return b.maskRect32;
        }
    }
    switch (which) {
        case HostRect::Filter:
            return widenRect(r->filterRect);
        case HostRect::Input:
            return widenRect(r->inRect);
        case HostRect::Output:
            return widenRect(r->outRect);
        case HostRect::Mask:
            return widenRect(r->maskRect);
    }
    return VmRect32{0, 0, 0, 0};
}

// The filter rectangle is the host's; the plug-in only writes the three others.
inline void setHostRect(VmFilterRecord* r, HostRect which, const VmRect32& v) {
    if (!hostHasTransfer(r) || which == HostRect::Filter) return;
    if (hostUses32BitCoords(r)) {
        VmBigDocument& b = *r->bigDocument;
        (which == HostRect::Input ? b.inRect32 : which == HostRect::Output ? b.outRect32 : b.maskRect32) = v;
        return;
    }
    (which == HostRect::Input    ? r->inRect
     : which == HostRect::Output ? r->outRect
                                 : r->maskRect) = narrowRect(v);
}

}  // namespace vmsys
#endif

#endif /* VMSYS_FILTERHOST_H */
