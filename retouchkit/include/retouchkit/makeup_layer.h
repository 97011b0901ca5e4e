// A make-up colour laid over a feature as a retoucher layers it: a weight map at full resolution
// over the feature's box, feathered, and per pixel the chroma tinted towards the colour and the
// luma moved by one even shift (the feature's own grain is carried over unchanged). Lipstick,
// lip liner and eyeshadow go through it.
#pragma once

#include <vector>

#include "retouchkit/kit_base.h"

namespace vmrk {

// Weights 0..1 over `box` (image pixels), row by row.
struct MakeupWeights {
    KitRect box{};
    std::vector<float> w;
    float& at(int32_t x, int32_t y) { return w[size_t(y - box.y) * size_t(box.width) + size_t(x - box.x)]; }
    float at(int32_t x, int32_t y) const { return w[size_t(y - box.y) * size_t(box.width) + size_t(x - box.x)]; }
};

// The weights over `box` sampled bilinearly from an 8-bit mask `scale` times smaller than the
// image (sample centres aligned), 255 = 1. `box` is clipped to the mask's reach.
MakeupWeights weightsFromMask(const ImageDescriptor& mask, int32_t scale, const KitRect& box);

// Softens the weights with three box passes of radius r in each direction (close to a Gaussian of
// sigma r): a cut edge becomes a ramp some 3.5 r wide. r < 1 leaves them as they are.
void featherWeights(MakeupWeights* weights, int32_t r);

// The colour (Y, Cb, Cr) laid through the weights: chroma moves `chroma` (0..1) of the way to the
// colour's, the luma by `lumaShift` levels, both times the weight. Chroma samples of subsampled
// layouts take the mean weight of the pixels they cover. 0; -4 bad argument (no image, a box
// outside it); -6 unsupported format; 97 when no weight is above 0.
int32_t layMakeupColour(ImageDescriptor* image, const MakeupWeights& weights, const uint8_t* colour, float chroma,
                        float lumaShift);

// Whether layMakeupColour takes the image's layout (its planes present).
bool makeupLayoutSupported(const ImageDescriptor& image);

// The weighted mean luma and chroma under the weights (weights above `from` only). false when
// nothing weighs.
bool weightedMeans(const ImageDescriptor& image, const MakeupWeights& weights, float from, float* y, float* cb,
                   float* cr);

// The chroma (Cb, Cr) over the pixels of `box`, row by row; false for a layout layMakeupColour
// does not take or a box outside the image.
bool chromaOver(const ImageDescriptor& image, const KitRect& box, std::vector<float>* cb, std::vector<float>* cr);

// The luma over the pixels of `box`, row by row; false as chromaOver.
bool lumaOver(const ImageDescriptor& image, const KitRect& box, std::vector<float>* y);

}  // namespace vmrk
