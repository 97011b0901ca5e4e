// How much each pixel's colour looks like the skin of the face at hand: colour statistics of the
// middle of a face, a colour model (mean and principal axes) from them, and an 8-bit likelihood
// map rendered on the reduced image into the pass's skin mask. Used by skin toning, blush and
// blemish removal.
#pragma once

#include "retouchkit/engine.h"
#include "retouchkit/skin_pass.h"

namespace vmrk {

// Rises from 1 to 255 over the 12-bit closeness scaled to 0..255.
extern const uint8_t skinResponseCurve[256];

// The built-in model used without a face: mean (Y, Cb, Cr), axes (row-major, 7 fraction bits;
// columns 0 and 1 lie across the skin colours), chroma saturation and the reported luma mean.
extern const int32_t kBuiltInSkinMean[3];
extern const int32_t kBuiltInSkinAxes[9];
constexpr int64_t kBuiltInChromaSaturation = 557 * 4096;
constexpr int64_t kBuiltInLumaMean = 130 * 4096;

// Chroma regions of the model's set (saturated above 8189951): 2 inside the inner region, 1 inside
// the outer one, 0 elsewhere.
int32_t skinChromaRegion(int32_t cb, int32_t cr, int64_t chromaSaturation);

// Mean and covariance (row-major, symmetric) of the colours of the rectangle, leaving out strongly
// blue and nearly grey chroma. 0; 97 when no pixel counts (outputs zero); -4 for a rectangle
// outside the image; -6 for an unsupported format.
int32_t measureSkinColourStats(const ImageDescriptor* image, const KitRect* rect, int32_t* mean, int32_t* covariance);

// Writes the likelihood of every sample of map (grey, stride = width) from the nearest pixel of
// image. 0; 97 when every pixel lies on the model's main axis (map untouched); -4 for an empty map;
// -6 for an unsupported format.
int32_t buildSkinLikelihoodMap(const ImageDescriptor* image, const int32_t* mean, const int32_t* axes,
                               int64_t chromaSaturation, ImageDescriptor* map);

// Tests only: the loops a map is worked out with. Planar 4:2:0 images whose map samples no source
// pixel twice across take row loops (with AVX2 where the processor has it); every other image,
// and every image under kSkinMapPerPixel, the rule one pixel at a time. The values are the same.
constexpr int32_t kSkinMapPerPixel = 0;
constexpr int32_t kSkinMapRows = 1;
constexpr int32_t kSkinMapRowsAvx2 = 2;  // the default
void chooseSkinMapLoops(int32_t loops);

// Models the skin of the middle of the face (or, with none, takes the built-in model) and renders
// the pass's skin mask from its reduced image. Reports mean Y * 4096 and the chroma saturation.
// The statistics' status when not 0 (97 included: the mask untouched), else the map's status;
// -4 without an analysis size.
int32_t buildFaceSkinMap(const RetouchCore* core, SkinPass* pass, const FaceWorkRecord* face, int64_t* lumaMean,
                         int64_t* chromaSaturation);

// The power of two nearest to n (ties to the smaller), 1 for n below 1.
int32_t nearestPowerOfTwo(int32_t n);

}  // namespace vmrk
