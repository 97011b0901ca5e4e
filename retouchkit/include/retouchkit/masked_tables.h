// Recolouring a rectangle of an image through three 256-entry tables (Y, Cb, Cr) with a per-pixel
// strength from an 8-bit weight mask that covers the whole image at full size or reduced by a
// power of two (enlarged bilinearly). The make-up colours (lipstick, lipliner, blush, eyeshadow)
// use applyMaskedColourTables; skin toning uses applySkinToneTables.
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {

// The make-up colour tables for a target colour (Y, Cb, Cr) and a strength s out of 4096: chroma
// (s * target + v * (4096 - s)) / 4096, luma the same with s / 2.
void makeupColourTables(int32_t strength, const uint8_t* colour, uint8_t* tableY, uint8_t* tableCb,
                        uint8_t* tableCr);

// The mask scale of the planar members: 1 when width / maskWidth is below 2, else the smallest
// power of two not below that quotient; 0 for a mask width of 0.
int32_t maskScaleFor(uint32_t width, int32_t maskWidth);

// Planar and semi-planar images: the rectangle is snapped to the 8-pixel grid (on a copy), then
// the planar member runs. Packed 4:2:2: the packed member runs on the caller's rectangle and
// rounds its x and width down to even in the caller's record. The strength of a pixel is its mask
// weight scaled by its own luma (dark pixels take less colour). 0; -4 bad argument; -6 any other
// format.
int32_t applyMaskedColourTables(ImageDescriptor* image, KitRect* rect, const uint8_t* tableY, const uint8_t* tableCb,
                                const uint8_t* tableCr, const uint8_t* mask, int32_t maskWidth);
int32_t applyMaskedColourTablesPlanar(ImageDescriptor* image, const KitRect* rect, const uint8_t* tableY,
                                      const uint8_t* tableCb, const uint8_t* tableCr, const uint8_t* mask,
                                      int32_t maskWidth);
int32_t applyMaskedColourTablesPacked(ImageDescriptor* image, KitRect* rect, const uint8_t* tableY,
                                      const uint8_t* tableCb, const uint8_t* tableCr, const uint8_t* mask,
                                      int32_t maskWidth);

// Maps each plane of the rectangle through its table with the mask weight alone as strength.
// The tables are turned in place into 8-bit difference tables (a move beyond +-127 wraps: callers
// keep their moves within that). Planar and semi-planar rectangles are snapped to the 8-pixel
// grid; packed ones are used as passed. 0; -4 bad argument (also a mask scale below 4, or below 8
// for subsampled chroma); -6 unsupported format; -1 a plane to walk is missing.
int32_t applySkinToneTables(ImageDescriptor* image, const KitRect* rect, uint8_t* tableY, uint8_t* tableCb,
                            uint8_t* tableCr, const uint8_t* mask, int32_t maskWidth);

}  // namespace vmrk
