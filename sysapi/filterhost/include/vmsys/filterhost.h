/* The host's filter record, as a filter plug-in receives it from its host.
 *
 * Only the buffer suite is defined so far: the engine takes its large work buffers
 * from it when a plug-in has handed it the record, so the host accounts for that
 * memory. Every field has a fixed width; records grow only by appending fields, and
 * a reader checks structSize before it touches a field past the ones it knows. */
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

typedef struct VmFilterRecord {
    uint32_t structSize; /* sizeof(VmFilterRecord) as the host built it */
    uint32_t version;    /* VM_FILTER_RECORD_VERSION */
    VmBufferProcs* bufferProcs;
} VmFilterRecord;

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(VmBufferID) == 8, "buffer handles are eight bytes");
static_assert(sizeof(VmBufferProcs) == 48 && offsetof(VmBufferProcs, hostData) == 8 &&
                  offsetof(VmBufferProcs, allocateProc) == 16 && offsetof(VmBufferProcs, lockProc) == 24 &&
                  offsetof(VmBufferProcs, unlockProc) == 32 && offsetof(VmBufferProcs, freeProc) == 40,
              "VmBufferProcs layout");
static_assert(sizeof(VmFilterRecord) == 16 && offsetof(VmFilterRecord, bufferProcs) == 8,
              "VmFilterRecord layout");
#endif

#endif /* VMSYS_FILTERHOST_H */
