// Blush's own steps: cheek rectangles carried to the mask, byte stretching, the luma table, the
// soft cheek mask restricted to skin and the cheek regions of the faces. The colour tables and
// the blend come from the make-up helpers.
#pragma once

#include "retouchkit/engine.h"
#include "retouchkit/shine_removal.h"

namespace vmrk {

// words: words 85 to 94 of an analysis record (done flag, reference width, two cheek rectangles).
// out[1] must hold the face width in mask pixels; out[0] gets the done flag and out[2..9] the
// rectangles scaled by out[1] / reference width, rounded half up. -4 (out[2..9] untouched) for
// a reference width of 0, which would divide by zero; else 0.
int32_t rescaleCheekRects(const int32_t* words, int32_t* out);

// One cheek's blush as the face's points place it: an ellipse about (cx, cy) with the half axis
// ru along the eye line (unit direction ux, uy) and rv across it, in the points' pixels.
struct CheekShape {
    int32_t visible;  // 0: the view hides this cheek (or the points cannot place it)
    double cx, cy, ru, rv, ux, uy;
};

// The two cheeks (below the eye of points 12-17, then below the eye of points 18-23) from a
// face's points 0-61 in any frame: each between the nose's wing and the face's outline on its
// side at the height of the cheekbone, below the lower lid and above the mouth corner; a cheek
// narrower than a third of the eye distance between nose and outline (the far cheek of a turned
// head) is not visible. false when the points are missing or out of shape.
bool cheeksFromLandmarks(const KitPoint* points, int32_t count, CheekShape out[2]);

// Stretches n bytes to 0..255 (nothing when they are all equal).
void stretchBytesToFullRange(uint8_t* bytes, int32_t n);

// T[i] = (c x (a / 2) + i x (4096 - a / 2)) / 4096 for c up to 255, the identity otherwise. 0.
int32_t blendTowardsTable(int32_t a, uint8_t* table, int32_t c);

// The soft cheek mask M (W / k x H / k, zeroed by the caller) of the core's qualifying faces,
// restricted to skin by the skin map (any size that divides M's) and softened. m receives the
// largest cheek side. 0; a filter's status.
int32_t buildCheekMask(RetouchCore* core, int32_t k, ImageDescriptor* M, const ImageDescriptor* skin, int32_t* m);

// The cheek regions (target frame) of the qualifying faces, one per face, merged where they
// touch. list has room for the core's work records; count receives the entries written.
void cheekRegions(const RetouchCore* core, int32_t k, const ImageDescriptor* M, int32_t m, FlaggedRegion* list,
                  int32_t* count);

// The reduction k of the cheek mask for a width x height image: the power of two nearest to the
// longer side (at least 640) over 640, rounded.
int32_t blushReduction(int32_t width, int32_t height);

// The blush stage (feature Blush): soft colour on both cheeks of every qualifying face. 97 for an
// empty list or no qualifying face; a failed allocation (small copy, skin map, cheek mask, region
// list, tables) or skin model gives its status with nothing painted; else 0, or the first
// blend failure.
int32_t applyBlush(RetouchCore* core);

}  // namespace vmrk
