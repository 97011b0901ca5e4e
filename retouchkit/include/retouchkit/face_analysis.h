// The per-face analysis of the retouch core: the analyse slot and its step driver, the landmark
// shape check, the inner lip points, the mouth, the catchlight highlight and the face contour.
// Results live in the core's FaceParamRecord table, one record per face id.
#pragma once

#include "retouchkit/engine.h"
#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// The per-face stage record is the apply pass's work record.
using FaceStageRecord = FaceWorkRecord;

// ---- core slot and step driver -------------------------------------------------------------
// Core slot 2. idsOut, when given, receives the entries' ids, best-described faces first.
int32_t coreAnalyse(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries, uint32_t count,
                    int32_t* idsOut);
// Runs the analysis steps of every entry (analyseAll: every step; else those the enabled
// features need) and the face contour pass. Combined status (0, 97 or a failure).
int32_t analyseFaceEntries(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                           int32_t count, int32_t analyseAll);
// The highlight point of an eye box of the luminance plane. 0 found; -1 none; -3 no memory.
int32_t findCatchlight(RetouchCore* core, const int32_t* stride, uint8_t* const* plane, const int32_t* box,
                       int32_t* pointOut);
// The record with this face id, or null.
FaceParamRecord* findFaceParamRecord(RetouchCore* core, int32_t faceId);

// Combines a step's result into a running status: 0 and 97 leave a running 0 alone.
inline int32_t combineStatus(int32_t running, int32_t result) {
    return (running == 0 && (result == 0 || result == kKitNothingDone)) ? 0 : result;
}
// The same for stages whose faces must not read as done when one was left untouched: once a
// face failed, its status stays whatever the later faces report.
inline int32_t keepFailure(int32_t running, int32_t result) {
    return running != 0 && running != kKitNothingDone ? running : combineStatus(running, result);
}

// ---- eye squares for the mouth, cheek and shape stages ---------------------------------------
// A face too small for the eye features comes without eye squares (every eye stage skips it),
// yet its mouth, cheeks and outline are placed from them as on a larger face. `e` as it is when
// it has both squares; else, when its fitted points hold both eye contours (12-17, 18-23), the
// squares the apply would have made round their middles (half the eye distance), the points
// (target pixels) brought into the entry's frame by toX, toY (1/1024). false, and `e` as it is,
// otherwise.
bool withEyeSquares(const RetouchFaceEntry& e, int32_t toX, int32_t toY, RetouchFaceEntry* out);
// Whether the face has both eye squares or points that stand in for them.
bool eyeSquaresOrPoints(const RetouchFaceEntry& e);

// ---- landmark shape check ------------------------------------------------------------------
extern const uint8_t eyeContour0[6];
extern const uint8_t eyeContour1[6];
int32_t checkLandmarkShape(RetouchCore* core, const int32_t* width, const int32_t* height,
                           const FaceStageRecord* stage);
// The same, with the status of the check's own work in status: a face whose points could not
// be turned upright for want of memory passes unchecked, and status says so.
int32_t checkLandmarkShapeStatus(RetouchCore* core, const int32_t* width, const int32_t* height,
                                 const FaceStageRecord* stage, int32_t* status);
int32_t landmarksInsideImage(const KitPoint* points, int32_t width, int32_t height);
int32_t uprightLandmarks(RetouchAllocator* allocator, int32_t refWidth, const FaceStageRecord* stage, KitPoint** out);
// Strict order of the eye's corners and lids along the eye; on a face narrower than 94 pixels
// (faceWidth, the scale of the points) neighbouring columns may tie.
int32_t eyeContourOrdered(const KitPoint* points, const uint8_t* table, int32_t faceWidth = 0);

// ---- inner lip points ----------------------------------------------------------------------
int32_t analyseFaceRegions(RetouchCore* core, FaceStageRecord* stages, int32_t count, int32_t fx, int32_t fy);
void innerLipPair(KitPoint* const* landmarks, int32_t upperIndex, int32_t lowerIndex, int32_t n,
                  const KitPoint* upperCurve, const KitPoint* lowerCurve, KitPoint* upperOut, KitPoint* lowerOut);
uint32_t knotsByX(const KitPoint* points, int64_t* a, int64_t* b, uint32_t n);
uint32_t knotsByY(const KitPoint* points, int64_t* a, int64_t* b, uint32_t n);
// A width x height grid of samples around centre (step units), turned by angle, taken every
// step pixels: luminance and red-difference chroma, each a new block of the allocator.
int32_t samplePointRegion(RetouchAllocator* allocator, const ImageDescriptor* image, const int32_t* centre,
                          const int32_t* size, int32_t angle, int32_t step, uint8_t** lumaOut, uint8_t** chromaOut);
int32_t sampleRotatedChannel(int32_t channel, RetouchAllocator* allocator, const ImageDescriptor* image,
                             const int32_t* centre, const int32_t* size, int32_t angle, int32_t step, uint8_t** out);
// The sampling step for an image: 1, 2, 4 or 8 so that the mouth holds about as many samples
// as in a 1024-pixel image.
int32_t mouthSampleStep(uint32_t width, uint32_t height);

// ---- mouth ---------------------------------------------------------------------------------
int32_t analyseMouth(RetouchCore* core, const ImageDescriptor* image, const FaceStageRecord* stage, MouthBlock* block);
// Of n valley records (valley row, upper row, lower row, mean ratio, first and last column),
// the one with the smallest mean ratio whose span is not empty (first < last), the first on
// ties; -1 when none is usable.
int32_t chooseMouthValley(const int32_t* records, int32_t n);

// ---- face contour --------------------------------------------------------------------------
int32_t analyseFaceContour(RetouchCore* core, const ImageDescriptor* image, const RetouchFaceEntry* entries,
                           int32_t count, FaceParamRecord* table);
void rotatedFaceBox(RetouchCore* core, const RetouchFaceEntry* entry, int32_t* rectOut);
// The skin mask's size for an image: longer side at most 320, even sides for subsampled chroma.
void contourMaskSize(uint32_t width, uint32_t height, uint32_t format, uint32_t* maskWidth, uint32_t* maskHeight);
// 1 when a luminance sample with this chroma counts as skin.
int32_t isSkinSample(int32_t y, int32_t cb, int32_t cr);

}  // namespace vmrk
