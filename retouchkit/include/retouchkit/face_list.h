// Face detection through the face detector, and the engine's face-list operations.
//
// Face lists and their point arrays come from the engine's allocator and go back only through
// freeFaces (or addFaces, which takes over the old list).
#pragma once

#include "facedetect/face_scanner.h"
#include "retouchkit/engine.h"

namespace vmrk {

// Longest side of the copy the detector searches.
constexpr uint32_t kDetectionCopyLimit = 320;

// Engine slots.
int32_t engineFreeFaces(RetouchEngine* engine, VMR_FACE* faces, int32_t count);
int32_t engineDetectFaces(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE** facesOut,
                          int32_t* countOut);
int32_t engineAddFaces(RetouchEngine* engine, const VMR_FACE* faces, int32_t count, VMR_FACE** list,
                       int32_t* listCount);
int32_t engineReplaceFace(RetouchEngine* engine, const VMR_FACE* face, VMR_FACE* list, int32_t count);
int32_t engineSetRollAngle(RetouchEngine* engine, int32_t angle);
int32_t engineFaceExtraValue(RetouchEngine* engine, const VMR_FACE* face);

// A lower-face point (and a mouth-sized box) from the two eye boxes of a detector result, in
// the detector's pixels; writes nothing when a box is missing or empty. Boxes are x, y, w, h.
void estimateLowerFacePoint(const vmfd::FaceScannerResult* result, const int32_t* eyeBox0,
                            const int32_t* eyeBox1, int32_t roll, int32_t* point, int32_t* size);

// The detector format number of a kit image code (0 for codes the detector does not read).
int32_t detectorFormatNumber(uint32_t code);

// Fills one work entry from a face: size, id, box, roll, landmark pointer and count, the extra
// point behind the landmarks, and square eye boxes that never leave a width x height image.
void buildFaceEntry(const VMR_FACE* face, int32_t width, int32_t height, RetouchFaceEntry* entry);
// The id rule of a face list: all ids 0 is allowed (*allZero = 1), otherwise no two ids may be
// equal. 0, or -4 for a repeated id.
int32_t checkEntryIds(const RetouchFaceEntry* entries, uint32_t count, int32_t* allZero);
// Allocates and fills count entries (null for count 0). 0; -3 without memory.
int32_t buildFaceEntries(RetouchAllocator* allocator, const VMR_FACE* faces, int32_t count, int32_t width,
                         int32_t height, RetouchFaceEntry** out);

// Test seam: replaces the detector's creation function (null restores the real detector).
using FaceScannerFactory = int (*)(vmfd::FaceScannerAllocator* allocator,
                                   const vmfd::FaceScannerConfig* config, vmfd::FaceScanner** out);
void setFaceScannerFactoryForTest(FaceScannerFactory factory);

}  // namespace vmrk
