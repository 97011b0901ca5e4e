/* Exports of the outside face-detection library (libFace).
 *
 * The platform only binds the library: it resolves FdDetectorCreate by name and, when
 * the library is there, prepares a small copy of each image for it. Nothing in the
 * system reads a detector's results. */
#ifndef VMFACELIB_FACE_LIBRARY_H
#define VMFACELIB_FACE_LIBRARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmFdDetector VmFdDetector;

/* A new detector, or none when memory runs out; FdDetectorDestroy frees it. */
typedef VmFdDetector* (*VmFdDetectorCreateFn)(int32_t flags);
typedef void (*VmFdDetectorDestroyFn)(VmFdDetector* detector);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VMFACELIB_FACE_LIBRARY_H */
