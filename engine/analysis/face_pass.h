// The face pass's own steps, exposed for their tests: the detection copies, the packing for
// the detector, the face measurements and the face-derived strength table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine_types.h"
#include "core_profile.h"
#include "facedetect/face_scanner.h"

namespace vmr {

// Rows of `width` 8-bit pixels taken from source pixels (x * k, y * k), stored blue, green, red
// at out, rows outStride bytes apart (padding untouched); blue-first 3-byte sources at k = 1
// are copied row by row.
void CopyPixelsBlueFirst(const PlaneImage& image, int32_t k, int32_t width, int32_t height, uint8_t* out,
                         int32_t outStride);

// Detection copies are 24-bit pixels stored blue, green, red in a C-heap buffer, rows padded
// to 4 bytes; channel2 (blue) points at the buffer's first byte.
int32_t DetectionRowStride(int32_t width);
// Nearest-neighbour reduction by the integer step longer side / target. 1 done; 0 when the
// buffer cannot be allocated (out untouched).
int32_t DownscaleForDetection(const PlaneImage& image, PlaneImage* out, int32_t target);
// Full-size copy. 1 done; 0 when the buffer cannot be allocated (out untouched).
int32_t CopyForDetection(const PlaneImage& image, PlaneImage* out);
// Frees the buffer of a copy and clears its pointers; a copy without buffer is ignored.
void FreeDetectionCopy(PlaneImage* copy);
// Converts a copy in place to packed 4:2:2 (Cb, Y, Cr, Y per pixel pair), rows of 2 x width.
void PackForDetector(PlaneImage* copy);

// gain[i] = C(i) / i of the fixed brightening curve C; gain[0] = 1.
void BrighteningGainTable(float gain[256]);
// Share of the full curve's effect that lifts the box's mean level to 153, 173 and 193, in
// percent; 0 where the curve cannot reach a target or the box is empty.
void FaceBrighteningStrengths(int32_t out[3], const PlaneImage& copy, int32_t x, int32_t y, int32_t w,
                              int32_t h, float inset);
// Share of the box's pixels with any channel above 250 (not a number for an empty box).
float FaceClipShare(const PlaneImage& copy, int32_t x, int32_t y, int32_t w, int32_t h, float inset);
// One entry of the face-derived strength table.
int32_t DeriveFaceTable(int32_t s, int32_t autoStrength, int32_t step, float areaRatio, float clipShare);

// The first detection copy of DetectFaces: a full-size copy up to 2048 pixels on the longer
// side (640 when fast), else a reduction towards 1024 (320). 1 done, 0 no memory.
int32_t MakeDetectionCopy(const PlaneImage& image, int32_t fast, PlaneImage* out);

// What DetectFaces uses besides the image; the defaults are the compiled-in model and the C
// heap. Tests hand in small cascades that respond to drawn faces, and failing allocations.
struct FacePassOptions {
    const void* faceModel = nullptr;            // the detector's FaceModel; null: built in
    void* (*allocate)(size_t bytes) = nullptr;  // copies and face records; null: malloc
};
int32_t DetectFacesWith(const PlaneImage& image, VMRCOREPROFILE* profile, int32_t fast,
                        const FacePassOptions& options);

// The face pass in two steps, so the detector can run beside the rest of the analysis: the
// copies and the scan need nothing of the profile; the face records and the face-derived
// strength table need the finished profile. One of FinishFacePass and DiscardFaceScan frees
// what ScanFaces kept.
struct FaceScan {
    enum Stage { kNoCopies, kNoScanner, kScanned };
    Stage stage = kNoScanner;
    int32_t made = 0;  // the measurement copy was made
    PlaneImage measured{}, packed{};
    vmfd::FaceScannerAllocator allocator{};  // the scanner keeps a pointer to it
    void* scanner = nullptr;
    bool processed = false;
};
void ScanFaces(const PlaneImage& image, int32_t fast, const void* faceModel, FaceScan* scan);
int32_t FinishFacePass(FaceScan* scan, VMRCOREPROFILE* profile);
void DiscardFaceScan(FaceScan* scan);

}  // namespace vmr
