// Skin found by colour: the whole-image classifier, the colour statistics of a skin area,
// the mouth box estimated from the eyes, and the per-face refinement of the skin mask.
#pragma once

#include "retouchkit/face_records.h"
#include "retouchkit/skin_pass.h"

namespace vmrk {

// Mean chroma distance from grey. Without a record: over every 16th row and column of the
// reduced image, setting the classifier level and line offsets. With one: over the record's
// reduced face rectangle, into its chromaSpread. 0, or -4 for an unsupported layout or a
// reduced image without the planes it needs.
int32_t measureChromaSpread(const RetouchCore* core, SkinPass* pass, FaceWorkRecord* record);

// Allocates skinMask at the reduced size and marks skin 254, everything else 0.
int32_t buildSkinMask(const RetouchCore* core, SkinPass* pass);

// The skin test of one pixel with the classifier's two line offsets.
inline bool skinColourTest(int32_t y, int32_t cb, int32_t cr, int32_t lineA, int32_t lineB) {
    if (cr * 65536 + cb * 10656 - 9752818 <= lineA) return false;
    if (cr * 65536 <= wrapAdd(cb * 82831, lineB)) return false;
    if (cb >= 104 && cb <= 152 && cr > 168) return false;
    if (y < 40) return false;
    if (cb >= 119 && cb <= 137 && cr >= 119 && cr <= 137) return false;
    if (cb < 90) return false;
    return true;
}

// Mean (Q7) and covariance (Q7, accumulated onto what covariance holds) of the colour of a
// rectangle of the reduced image. 0; -6 for an unsupported layout; -4 for an empty rectangle
// or one that leaves the image.
int32_t regionColourCovariance(const SkinPass* pass, const KitRect* rect, int32_t* covariance, int32_t* mean);

// Robust bound of |projection| on one axis (a column of axes) over a rectangle, at the
// percentile of the pass's coverage mode. 0; -6 (also for the two layouts it does not
// measure); -3 without scratch memory; -4 for an empty rectangle or one that leaves the image.
int32_t colourAxisExtent(RetouchAllocator* allocator, const SkinPass* pass, const KitRect* rect, int32_t* extent,
                         const int32_t* axes, const int32_t* mean, int32_t axis);
// The same for the semi-planar layout (format not checked).
int32_t colourAxisExtentSemiPlanar(RetouchAllocator* allocator, const SkinPass* pass, const KitRect* rect,
                                   int32_t* extent, const int32_t* axes, const int32_t* mean, int32_t axis);

// round(100 cos 5k) for k = 0..72, 0 for 73..79, round(100 sin 5k) for k = 0..72 from 80.
extern const int32_t cosSinPercentTable[153];

// The mouth's box below the eyes, from the two eye squares and the roll angle, clipped to
// the image and made even in size.
void mouthBoxFromEyes(const int32_t* imageWidth, const int32_t* imageHeight, const KitRect* firstEye,
                      const KitRect* secondEye, int32_t rollAngle, KitRect* box);

// Builds skinMask for the faces of the core's work records: the classifier, a colour model
// per face, enclosed gaps filled outside eyes and mouth, weak skin marked 1.
int32_t refineSkinMask(RetouchCore* core, SkinPass* pass);

}  // namespace vmrk
