// The lips: the lip work set, the lip box and mask scale, the spline knots of the lip curves, the
// soft 8-bit lip mask between the outer lip contour and the mouth opening (lipstick and lip
// sharpening blend through it), and the lipliner stage.
#pragma once

#include "retouchkit/engine.h"
#include "retouchkit/makeup_layer.h"
#include "retouchkit/region_ops.h"

namespace vmrk {

// Zeroes the set, allocates its zeroed 250-point array and its index list (landmarks 32..43,
// count 12). 0; -3 when an allocation fails (what was allocated stays for releaseLipWorkSet).
int32_t initLipWorkSet(RetouchAllocator* allocator, MeshTemplate* set);

// The power of two by which the lip mask is smaller than a width x height image: the larger of the
// pixel budget (at most 4194304 samples) and the lip size (curve 32..38's larger extent / 50,
// down to a power of two, at most 4).
int32_t lipMaskScale(int32_t width, int32_t height, const KitPoint* landmarks);

// The lip box in image pixels: the bounding box of the set's listed points, clamped to the image,
// grown by a fifth on each side and rounded down to even.
void lipBox(int32_t width, int32_t height, const MeshTemplate* set, const KitPoint* landmarks, KitRect* out);

// Copies seven points into x[1..7] and y[1..7], pulls knots with equal abscissae apart (x the
// abscissa for flag 1, y for flag 0) and sorts them by abscissa. Returns 7.
int32_t sortSplineKnots(const KitPoint* points, int64_t* x, int64_t* y, int32_t flag);
// The same preparation for n knots of abscissae a[1..n] carrying ordinates o[1..n].
void prepareSplineKnots(int64_t* abscissae, int64_t* ordinates, int32_t n);

// Draws the face's lip mask into mask (allocated here: image size / lip scale; the caller frees it
// with RetouchAllocator::freeImage). 0; the allocation's status (-3, or -4 for an empty mask);
// -3 without spline memory; else the last box-mean pass's status.
int32_t buildLipMask(RetouchCore* core, const FaceWorkRecord* face, const MeshTemplate* set, ImageDescriptor* mask);

// Which lip colour layLipColour lays: the lipstick over the lips, or the liner's band.
enum class LipLayer { Lipstick, Liner };

// Lays a lip colour on one face: the lip mask (lipstick) or the liner's band inside the outer
// edges, at full resolution over the lip box, feathered by a share of the mouth's width and held
// to the pixels whose chroma is the lips' own; through it the chroma is tinted towards the
// colour's and the luma moved by one shift (the lips' grain is kept). 0; 97 when nothing weighs;
// else the mask's or the layer's status.
int32_t layLipColour(RetouchCore* core, const FaceWorkRecord* face, const MeshTemplate* set, const uint8_t* colour,
                     int32_t level, LipLayer layer);

// Whether the face's fitted lips lie on the face, judged as lipstick judges them: *onFace when no
// more than a small share of the lip mask's core is grey. Otherwise the fit reaches past the face
// (a chin or a jaw against the background) and *held gets the lips' weights where the photo shows
// them (image pixels over a box round the lips), empty when it shows none there. A fit nothing
// judges (no chroma planes, no weights) is taken as on the face. 0; the lip mask's status when it
// cannot be drawn (-3 without memory); -4 for bad arguments.
int32_t lipFitOnFace(RetouchCore* core, const FaceWorkRecord* face, const MeshTemplate* set, bool* onFace,
                     MakeupWeights* held);

// The lipliner stage: a band of even thickness inside the upper and lower outer lip edges,
// laid as layLipColour lays it. 97 without faces or when none
// qualifies; else the merged status of the faces.
int32_t applyLipliner(RetouchCore* core);

}  // namespace vmrk
