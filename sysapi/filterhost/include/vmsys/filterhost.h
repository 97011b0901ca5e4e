/* The host's filter record, as a filter plug-in receives it from its host.
 *
 * The buffer suite comes first: the engine takes its large work buffers from it when
 * a plug-in has handed it the record, so the host accounts for that memory. After it
 * come the image transfer members that host images read: rectangles (16-bit, or 32-bit
 * in the big-document data), planes, rates, input, output and selection data, depth,
 * and the progress, advance-state and display-pixels procedures. Then the members a
 * filter plug-in reads: its parameters handle and the handle suite, the document's
 * size, planes and mode, the memory limits, the host window and the scripting
 * descriptor with its procedures. Every field has a fixed width; records grow only by appending fields, and a reader checks structSize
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

/* Points: v is the row (vertical), h the column. */
typedef struct VmPoint16 {
    int16_t v, h;
} VmPoint16;
typedef struct VmPoint32 {
    int32_t v, h;
} VmPoint32;

/* Large documents: when coords32 is not 0 the 32-bit rectangles here replace the
 * record's 16-bit ones, for reading and for writing. */
typedef struct VmBigDocument {
    uint32_t structSize;
    int32_t coords32;
    VmRect32 filterRect32;
    VmRect32 inRect32;
    VmRect32 outRect32;
    VmRect32 maskRect32;
    VmPoint32 imageSize32; /* the document's size in 32 bits (v = rows, h = columns) */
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

/* A block of memory the host keeps for the plug-in between calls. */
typedef struct VmHandleOpaque* VmHandle;

/* Handle suite. newProc answers none when it cannot allocate; lockProc answers none for
 * a handle it does not know; disposing or unlocking none does nothing. */
typedef struct VmHandleProcs {
    uint32_t structSize; /* sizeof(VmHandleProcs) as the host built it */
    uint32_t version;    /* VM_HANDLE_PROCS_VERSION */
    void* hostData;      /* handed back to every procedure */
    VmHandle (*newProc)(void* hostData, int32_t size);
    void (*disposeProc)(void* hostData, VmHandle handle);
    int32_t (*getSizeProc)(void* hostData, VmHandle handle);
    uint8_t* (*lockProc)(void* hostData, VmHandle handle, uint8_t moveHigh);
    void (*unlockProc)(void* hostData, VmHandle handle);
} VmHandleProcs;

/* Scripting descriptors: an ordered list of keys, each with ordered typed values. A put
 * under the key of the latest entry adds a value to it, any other key starts a new entry.
 * Reading: getKeyProc moves to the next key; each get reads that key's next value and
 * fails on a wrong type or when none is left. Strings are length-prefixed: the first
 * byte is the length, the characters follow. Keys and types are four-character codes,
 * the first character in the most significant byte. */
typedef uint32_t VmKey;
typedef struct VmWriteDescriptorOpaque* VmWriteDescriptor;
typedef struct VmReadDescriptorOpaque* VmReadDescriptor;

#define VM_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))
enum {
    VM_TYPE_INTEGER = VM_FOURCC('l', 'o', 'n', 'g'),
    VM_TYPE_FLOAT = VM_FOURCC('d', 'o', 'u', 'b'),
    VM_TYPE_BOOLEAN = VM_FOURCC('b', 'o', 'o', 'l'),
    VM_TYPE_TEXT = VM_FOURCC('T', 'E', 'X', 'T'),
    VM_TYPE_COUNT = VM_FOURCC('c', 'o', 'n', 't')
};

typedef struct VmWriteDescriptorProcs {
    uint32_t structSize;
    uint32_t version; /* VM_DESCRIPTOR_PROCS_VERSION */
    void* hostData;
    /* None when the host refuses. */
    VmWriteDescriptor (*openWriteDescriptorProc)(void* hostData);
    /* Ends the descriptor and gives it as a new handle (none on failure). */
    VmHostErr (*closeWriteDescriptorProc)(void* hostData, VmWriteDescriptor descriptor, VmHandle* out);
    VmHostErr (*putIntegerProc)(void* hostData, VmWriteDescriptor descriptor, VmKey key, int32_t value);
    VmHostErr (*putFloatProc)(void* hostData, VmWriteDescriptor descriptor, VmKey key, double value);
    VmHostErr (*putBooleanProc)(void* hostData, VmWriteDescriptor descriptor, VmKey key, uint8_t value);
    VmHostErr (*putCountProc)(void* hostData, VmWriteDescriptor descriptor, VmKey key, int32_t count);
    VmHostErr (*putStringProc)(void* hostData, VmWriteDescriptor descriptor, VmKey key, const uint8_t* text);
} VmWriteDescriptorProcs;

typedef struct VmReadDescriptorProcs {
    uint32_t structSize;
    uint32_t version; /* VM_DESCRIPTOR_PROCS_VERSION */
    void* hostData;
    /* keys: the keys the plug-in expects, ending with 0. None when the host refuses. */
    VmReadDescriptor (*openReadDescriptorProc)(void* hostData, VmHandle descriptor, const VmKey* keys);
    VmHostErr (*closeReadDescriptorProc)(void* hostData, VmReadDescriptor descriptor);
    /* Not 0 while there is a next key; its first value's type goes to *type. */
    uint8_t (*getKeyProc)(void* hostData, VmReadDescriptor descriptor, VmKey* key, uint32_t* type, int32_t* flags);
    VmHostErr (*getIntegerProc)(void* hostData, VmReadDescriptor descriptor, int32_t* value);
    VmHostErr (*getFloatProc)(void* hostData, VmReadDescriptor descriptor, double* value);
    VmHostErr (*getBooleanProc)(void* hostData, VmReadDescriptor descriptor, uint8_t* value);
    VmHostErr (*getCountProc)(void* hostData, VmReadDescriptor descriptor, int32_t* count);
    /* Writes the length byte and at most capacity - 1 characters. */
    VmHostErr (*getStringProc)(void* hostData, VmReadDescriptor descriptor, uint8_t* text, int32_t capacity);
} VmReadDescriptorProcs;

/* How a recorded run is played back, and whether recording may show the dialog. */
enum { VM_PLAY_DONT_DISPLAY = 0, VM_PLAY_DISPLAY = 1, VM_PLAY_SILENT = 2 };
enum { VM_RECORD_DIALOG_OPTIONAL = 0, VM_RECORD_DIALOG_REQUIRED = 1, VM_RECORD_DIALOG_NONE = 2 };

typedef struct VmDescriptorParameters {
    uint32_t structSize;
    uint32_t version; /* VM_DESCRIPTOR_PROCS_VERSION */
    int16_t playInfo;
    int16_t recordInfo;
    int32_t reserved;
    VmHandle descriptor; /* the recorded descriptor; the plug-in disposes of it after reading */
    VmWriteDescriptorProcs* writeProcs;
    VmReadDescriptorProcs* readProcs;
} VmDescriptorParameters;

/* The host window, as the window system knows it. */
typedef struct VmPlatformData {
    uint64_t window;
} VmPlatformData;

/* Handed to the plug-in instead of the filter record for the about selector. */
typedef struct VmAboutRecord {
    VmPlatformData* platformData;
    void* basicSuite;
} VmAboutRecord;

/* Selectors of the plug-in's entry point. */
enum {
    VM_SELECTOR_ABOUT = 0,
    VM_SELECTOR_PARAMETERS = 1,
    VM_SELECTOR_PREPARE = 2,
    VM_SELECTOR_START = 3,
    VM_SELECTOR_CONTINUE = 4,
    VM_SELECTOR_FINISH = 5
};

/* Host result codes besides VM_HOST_MEM_FULL. */
enum {
    VM_HOST_USER_CANCELED = -128,
    VM_HOST_BAD_PARAMETERS = -30100,
    VM_HOST_DESCRIPTOR_ERR = -1715, /* a descriptor cannot be opened */
    VM_HOST_WRONG_TYPE = -1703      /* a descriptor value of another type, or none left */
};

enum {
    VM_HANDLE_PROCS_VERSION = 1,
    VM_DESCRIPTOR_PROCS_VERSION = 1,
    VM_IMAGE_MODE_GRAYSCALE = 1,
    VM_IMAGE_MODE_CMYK = 4,
    VM_IMAGE_MODE_RGB48 = 11,
    VM_IMAGE_MODE_RGB96 = 16
};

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
    /* Plug-in members (a host that fills them sets structSize to the full record). */
    VmHandle parameters;           /* the plug-in's parameters handle; none until it makes one */
    VmHandleProcs* handleProcs;    /* handle suite */
    void* basicSuite;              /* the host's basic suite, handed on unread */
    VmPoint16 imageSize;           /* the document's size (v = rows, h = columns) */
    int16_t planes;                /* planes of the document */
    int16_t imageMode;             /* VM_IMAGE_MODE_... */
    int16_t reserved2;
    int32_t maxSpace;              /* bytes the plug-in may expect to use; it may only lower it */
    int32_t bufferSpace;           /* bytes the plug-in holds outside the host's buffers */
    int32_t reserved3;
    VmPlatformData* platformData;  /* the host window; none when the host has no window */
    VmDescriptorParameters* descriptorParameters; /* scripting; none when the host does not record */
} VmFilterRecord;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(VmBufferID) == 8, "buffer handles are eight bytes");
static_assert(sizeof(VmBufferProcs) == 48 && offsetof(VmBufferProcs, hostData) == 8 &&
                  offsetof(VmBufferProcs, allocateProc) == 16 && offsetof(VmBufferProcs, lockProc) == 24 &&
                  offsetof(VmBufferProcs, unlockProc) == 32 && offsetof(VmBufferProcs, freeProc) == 40,
              "VmBufferProcs layout");
static_assert(sizeof(VmRect16) == 8 && sizeof(VmRect32) == 16, "rectangle layout");
static_assert(sizeof(VmBigDocument) == 80 && offsetof(VmBigDocument, filterRect32) == 8 &&
                  offsetof(VmBigDocument, maskRect32) == 56 && offsetof(VmBigDocument, imageSize32) == 72,
              "VmBigDocument layout");
static_assert(sizeof(VmPoint16) == 4 && sizeof(VmPoint32) == 8, "point layout");
static_assert(sizeof(VmHandleProcs) == 56 && offsetof(VmHandleProcs, newProc) == 16 &&
                  offsetof(VmHandleProcs, disposeProc) == 24 && offsetof(VmHandleProcs, getSizeProc) == 32 &&
                  offsetof(VmHandleProcs, lockProc) == 40 && offsetof(VmHandleProcs, unlockProc) == 48,
              "VmHandleProcs layout");
static_assert(sizeof(VmWriteDescriptorProcs) == 72 && offsetof(VmWriteDescriptorProcs, openWriteDescriptorProc) == 16 &&
                  offsetof(VmWriteDescriptorProcs, putIntegerProc) == 32 &&
                  offsetof(VmWriteDescriptorProcs, putStringProc) == 64,
              "VmWriteDescriptorProcs layout");
static_assert(sizeof(VmReadDescriptorProcs) == 80 && offsetof(VmReadDescriptorProcs, openReadDescriptorProc) == 16 &&
                  offsetof(VmReadDescriptorProcs, getKeyProc) == 32 &&
                  offsetof(VmReadDescriptorProcs, getStringProc) == 72,
              "VmReadDescriptorProcs layout");
static_assert(sizeof(VmDescriptorParameters) == 40 && offsetof(VmDescriptorParameters, playInfo) == 8 &&
                  offsetof(VmDescriptorParameters, recordInfo) == 10 &&
                  offsetof(VmDescriptorParameters, descriptor) == 16 &&
                  offsetof(VmDescriptorParameters, writeProcs) == 24 &&
                  offsetof(VmDescriptorParameters, readProcs) == 32,
              "VmDescriptorParameters layout");
static_assert(sizeof(VmPlatformData) == 8 && sizeof(VmAboutRecord) == 16 &&
                  offsetof(VmAboutRecord, basicSuite) == 8,
              "about record layout: the basic suite is its second field");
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
                  offsetof(VmFilterRecord, parameters) == 152 && offsetof(VmFilterRecord, handleProcs) == 160 &&
                  offsetof(VmFilterRecord, basicSuite) == 168 && offsetof(VmFilterRecord, imageSize) == 176 &&
                  offsetof(VmFilterRecord, planes) == 180 && offsetof(VmFilterRecord, imageMode) == 182 &&
                  offsetof(VmFilterRecord, maxSpace) == 188 && offsetof(VmFilterRecord, bufferSpace) == 192 &&
                  offsetof(VmFilterRecord, platformData) == 200 &&
                  offsetof(VmFilterRecord, descriptorParameters) == 208 && sizeof(VmFilterRecord) == 216,
              "VmFilterRecord layout");

/* The rectangles as the plug-in reads and writes them: the big document's 32-bit ones
 * when its coords32 flag is set, else the record's 16-bit ones, widened on reading and
 * clamped into 16 bits on writing. A record too short for the transfer members reads
 * as empty rectangles and ignores writes. */
namespace vmsys {

// Where the members of each generation end: a host built before the plug-in members
// still transfers images.
constexpr uint32_t kFilterRecordTransferSize = offsetof(VmFilterRecord, parameters);
constexpr uint32_t kBigDocumentRectsSize = offsetof(VmBigDocument, imageSize32);

inline bool hostHasTransfer(const VmFilterRecord* r) {
    return r && r->structSize >= kFilterRecordTransferSize;
}
inline bool hostHasPluginMembers(const VmFilterRecord* r) {
    return r && r->structSize >= sizeof(VmFilterRecord);
}
inline bool hostUses32BitCoords(const VmFilterRecord* r) {
    return hostHasTransfer(r) && r->bigDocument && r->bigDocument->structSize >= kBigDocumentRectsSize &&
           r->bigDocument->coords32 != 0;
}
inline bool bigDocumentHasImageSize(const VmBigDocument* b) {
    return b && b->structSize >= sizeof(VmBigDocument);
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
