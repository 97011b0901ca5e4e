// Shine removal: specular highlights on facial skin found against the brightest smoothed skin,
// spread into a soft weight map at a quarter of the image size, and the pixels under it pulled
// towards a blurred, tone-mapped copy of the face area (luma only ever darkens, chroma moves
// towards the face's mean skin chroma).
#pragma once

#include "retouchkit/apply_driver.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_records.h"

namespace vmrk {

// Tone curves of the blurred face copy and the highlight spread curve (256 entries each).
extern const uint8_t kShineLumaLow[256];   // luma, brightest skin below 184
extern const uint8_t kShineLumaHigh[256];  // luma, brightest skin 184..224
extern const uint8_t kShineCrLow[256];     // Cr, brightest skin below 200
extern const uint8_t kShineCrHigh[256];    // Cr, brightest skin 200..224
extern const uint8_t kShineSpread[256];

// A face's region in a list of regions to correct; flag 0 once absorbed by another.
struct FlaggedRegion {
    KitRect rect;
    int32_t flag;
    int32_t record;  // the work record the region came from
};
static_assert(sizeof(FlaggedRegion) == 24);

// While two flagged regions overlap or touch, the one with the smaller area is absorbed into
// the other (which becomes the bounding box of both); on equal areas the later one survives.
void mergeFlaggedRegions(FlaggedRegion* list, int32_t n);

// The face area searched for shine: the record's face rectangle (analysis frame) grown along
// its roll, clipped to width x height, every value even.
void shineRegionOfFace(const FaceWorkRecord* record, int32_t width, int32_t height, KitRect* out);

// Bilinear enlargement of a grey image into a larger grey image. 0; -6 when either is not grey.
int32_t enlargeGreyBilinear(const ImageDescriptor* source, ImageDescriptor* destination);

// Turns the raw highlight map q (255 on highlights, a quarter of the image) into the final
// weight map in place. 0, or the first allocation or filter failure (q then still raw).
// keep, when given, is a grey map on the eighth-size grid of the skin mask of where shine may
// be lowered (kShineCellFree) and where not: skin cells off the inner skin (kShineCellKept),
// cells with no skin round them or beyond the face the eye points span (kShineCellAway), the
// eyes (kShineCellFeature), dark cells inside the skin and the mouth (kShineCellDark). It acts
// before the last smoothing, so the weights fade out towards those cells instead of ending in
// an edge; the eyes and what lies away from the skin get none.
constexpr uint8_t kShineCellKept = 0, kShineCellFeature = 1, kShineCellAway = 2, kShineCellDark = 128,
                  kShineCellFree = 255;
int32_t buildShineMap(RetouchCore* core, ImageDescriptor* q, const ImageDescriptor* keep = nullptr);

// Blends one channel (0 luma, 1 Cb, 2 Cr) of the target over the target box under the weights.
// blurred holds the channel of the quarter region at a quarter (chroma: its own subsampling);
// skinValue is the face's mean skin value of the channel. 0; -4 for a missing image or quarter
// region, an empty one or one larger than the target; -6 for a layout or channel it does not
// take (planar codes, and luma of the semi-planar code). fineLuma, when given for luma, is the
// 5 x 5 mean luma of every pixel of the target box (from its corner): the luma then keeps most
// of its fine texture.
int32_t blendShineChannel(int32_t channel, ImageDescriptor* target, const ImageDescriptor* blurred,
                          const ImageDescriptor* weights, const KitRect* targetBox, const KitRect* quarterRegion,
                          const KitRect* quarterBox, int32_t skinValue, const ImageDescriptor* fineLuma = nullptr);

// Blends the corrected values of every highlighted face region into the target under q.
// 0; -3; -4 (layout outside the correction's table, or an unusable quarter region); -6; the
// first blend failure.
int32_t applyShineCorrection(RetouchCore* core, const ImageDescriptor* q);

// The stage (feature Deflash). 97 when no face has two eye squares or no highlight was found.
int32_t applyShineRemoval(RetouchCore* core, RetouchDriverCall* call);

}  // namespace vmrk
