// Small profile, line and point routines shared by the mouth, inner-lip and eye analyses and
// by the teeth stage: resampled profiles, vertical means, edge responses, ridge and valley
// traces, point rotation and the mouth-opening mask.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

// Stretches or shrinks n source values to m destination values. Shrinking picks the nearest
// source entry; growing interpolates linearly between neighbouring source entries. A single
// source value fills a longer destination with itself. Nothing happens for n or m below 1.
void resampleProfile(const int32_t* src, int32_t n, int32_t* dst, int32_t m);

// Rows 2 .. height - 3 of dst = per-column integer mean of the five source rows around them;
// the other rows of dst are not written. width is also the row pitch.
void verticalMean5(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// out[p - first] = (d(p+1) + .. + d(p+r)) - (d(p-r) + .. + d(p-1)) for p in first .. end - 1,
// where positions before the run read its first byte and positions at or after runEnd read its
// last byte. 97 when a pointer is missing or run + end lies beyond runEnd; 0 otherwise.
int32_t edgeResponseRun(const uint8_t* run, const uint8_t* runEnd, int32_t* out, int32_t first, int32_t end,
                        int32_t r);

// Brightest-path traces across an 8-bit grey image (out holds one row per image column).
// out[startCol] = startRow; each column left down to 0 and right up to lastCol takes the
// brightest of the three rows next to its neighbour's row; columns after lastCol copy it.
// Ties: the Lower variant takes the larger row, the Upper one the smaller.
void traceRidgeLower(const ImageDescriptor* grey, int32_t startCol, int32_t startRow, int32_t lastCol, int32_t* out);
void traceRidgeUpper(const ImageDescriptor* grey, int32_t startCol, int32_t startRow, int32_t lastCol, int32_t* out);
// The same walk along the darkest rows (ties: the smaller row).
void minPathTrace(const ImageDescriptor* grey, int32_t startCol, int32_t startRow, int32_t lastCol, int32_t* out);

// out[i] = sum over k of (plane(column, i - c/2 + k) - 128) x kernel[k] for rows c/2 .. rows - c/2 - 1;
// with c below 1 those rows get 0. Other rows are not written.
void columnConvolve(const uint8_t* plane, int32_t pitch, int32_t rows, int32_t column, const int32_t* kernel,
                    int32_t c, int32_t* out);

// Turns count points about centre by the 5-degree step nearest to -angle (src and dst may be
// the same array).
void rotatePoints(const KitPoint* src, int32_t count, const KitPoint* centre, int32_t angle, KitPoint* dst);

// The mouth opening between the lips of a w x h sampled mouth region: brightness and chroma
// (red difference) grids, the mouth curves of block scaled by S / block->curveRefWidth. Fills
// mask (w x h, 1 = opening) and, when given, the per-column top and bottom rows of the opening.
// 0 found; 97 fewer than 9 opening pixels; -3 no memory; -4 missing arguments or a block
// without a scale.
int32_t findTeethMask(RetouchAllocator* allocator, int32_t S, int32_t w, int32_t h, const uint8_t* brightness,
                      const uint8_t* chroma, const MouthBlock* block, uint8_t* mask, int32_t* topRows,
                      int32_t* bottomRows);

}  // namespace vmrk
