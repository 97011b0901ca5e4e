// One eye of one face: the white band, the iris circle and the lids, measured in a small
// upright patch of the eye's luminance. Two instances run side by side, one per eye.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/images.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// Scratch of one eye task (cleared by the driver). Crop units unless noted.
struct EyeWork {
    KitRect refinedBox;  // image pixels
    int32_t fitted;
    int32_t darkRowOffset;
    int32_t leftBand, rightBand;
    int32_t leftDark, rightDark;
    int32_t irisCol, irisRow, irisRadius;
    int32_t reserved;
    int32_t* rowsLeft;   // one entry per crop row; left with the driver on success
    int32_t* rowsRight;
    int32_t leftTop, leftEnd, rightTop, rightEnd;
};

// The argument of one eye task; status first, as every worker task's argument.
struct EyeTask {
    int32_t status;  // 96 until the task has run
    int32_t eyeIndex;
    RetouchAllocator* allocator;
    const ImageWindow* image;
    int32_t quadrant;   // 0, 90, 180 or -90
    int32_t rollAngle;
    const int32_t* eyeBox;  // x, y, width, height (image pixels)
    EyeResult* result;
    EyeWork* work;
};
static_assert(offsetof(EyeTask, allocator) == 8);
static_assert(offsetof(EyeTask, result) == 40);

// The roll angle rounded to a quarter turn: 0 (-45..45), 90 (46..134), -90 (-134..-46), else 180.
int32_t rollQuadrant(int32_t roll);

// The worker task (argument: EyeTask*).
void locateEyeTask(void* task);

// Output pixel (row j, column i) = source(row R(rowStart + i rowStep), column R(colStart + j colStep)),
// R(t) = t / 65536 rounded half up; coordinates must stay inside the source.
void sampleTransposed(int32_t outWidth, int32_t outHeight, int32_t srcStride, int32_t dstStride, int32_t colStart,
                      int32_t rowStart, int32_t colStep, int32_t rowStep, const uint8_t* src, uint8_t* dst);

// The iris circle in the eye crop: edge traces from rows below the darkest row and a least
// squares circle. 0 (also with too few points: no radius); 97 no iris; -3; -4.
int32_t scanIrisRows(RetouchAllocator* allocator, EyeWork* work, const ImageDescriptor* crop);

}  // namespace vmrk
