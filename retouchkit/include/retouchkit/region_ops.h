// Small image operations the retouch stages share: turning a grey image, the smoothed luma of a
// region, the weighted sharpen-and-tone blend, rectangle growing and chroma-grid alignment,
// the lip work set's release, and the blemish stage's positioned grey images and reduced copies.
#pragma once

#include "retouchkit/images.h"
#include "retouchkit/kit_base.h"

namespace vmrk {

struct RetouchCore;

// A template prepared for mesh drawing (the lip stages use one as their lip work set).
struct MeshTemplate {
    ImageDescriptor spare;     // never filled by the mesh stages; released with the record
    ImageDescriptor image;     // the template grey image
    int32_t* points;           // 250 (x, y) pairs in template pixels
    uint8_t* indexList;        // slot numbers
    uint8_t indexCount;
    uint8_t reserved1[7];
    int32_t* triangles;        // triples of positions in the index list
    uint8_t triangleCount;
    uint8_t reserved2[7];
};
static_assert(offsetof(MeshTemplate, image) == 80);
static_assert(offsetof(MeshTemplate, points) == 160);
static_assert(offsetof(MeshTemplate, indexList) == 168);
static_assert(offsetof(MeshTemplate, indexCount) == 176);
static_assert(offsetof(MeshTemplate, triangles) == 184);
static_assert(offsetof(MeshTemplate, triangleCount) == 192);
static_assert(sizeof(MeshTemplate) == 200);

// Turns a grey image (stride = width) about its centre by the 5-degree step nearest to angle
// (degrees, -180..180; the picture turns by -angle) into a new zero-filled buffer that holds the
// whole turned picture (nearest neighbour). Out values are null and 0 first. -4 for a null or
// empty source; -3 for an empty new size or no memory. Free *out with kitFree.
int32_t rotateGreyImage(RetouchAllocator* allocator, const uint8_t* pixels, int32_t width, int32_t height,
                        int32_t angle, uint8_t** out, int32_t* outWidth, int32_t* outHeight);

// Copies the luma of the region of the core's working image into grey (already allocated at the
// region's size) and, for window > 1, smooths it with four box-mean passes. 0; -4 for a region
// outside the image or a grey image of another size; -6 for an unsupported working format (grey
// freed and zeroed); a failing pass's status (grey freed and zeroed).
int32_t extractBlurredLuma(const RetouchCore* core, const KitRect* region, int32_t window, ImageDescriptor* grey);

// Sharpens (level < 255) or softens (level > 255) the luma of the region against blurred and maps
// it and the chroma through the tone tables, weighted by the weight map stretched over the region.
// Starts at the even column and row below the region's corner, over its even width and height
// below. 0; -4 bad argument (nothing written); -6 unsupported format.
int32_t sharpenToneRegion(ImageDescriptor* image, const ImageDescriptor* blurred, const KitRect* region,
                          const uint8_t* lumaTable, const uint8_t* uTable, const uint8_t* vTable,
                          const uint8_t* weights, int32_t weightsWidth, int32_t weightsHeight, int32_t level);

// Moves each edge of in by its margin (negative values grow towards the top and left), clamps to
// the image and aligns to the format's chroma grid. in and out may be the same record.
void growRectClamped(KitRect* out, const KitRect* in, int32_t dTop, int32_t dLeft, int32_t dBottom,
                     int32_t dRight, int32_t imageWidth, int32_t imageHeight, uint32_t format);

// x and y clamped into the image (negative values become 0), width and height kept inside
// what remains of it and never negative.
void clampRectToImage(KitRect* rect, int32_t width, int32_t height);

struct KitPoint;

// Even-odd test of a point against a closed polygon of n corners.
bool insidePolygon(const KitPoint* poly, int32_t n, int64_t x, int64_t y);

// Rounds x and width (4:2:2 family) or all four values (4:2:0 family) down to even.
void evenRectForFormat(KitRect* rect, uint32_t format);

// Frees the two images and the three buffers of a lip work set; always 0.
int32_t releaseLipWorkSet(RetouchAllocator* allocator, MeshTemplate* set);

// A grey image of width x height at origin (0, 0). 0; -4 for a zero size (out zeroed); -3.
int32_t allocPositionedGrey(RetouchAllocator* allocator, ImageWindow* out, uint32_t width, uint32_t height);

// A copy of the rectangle of source shrunk by factor (nearest neighbour) in the source's format,
// the size aligned to the chroma grid. 0; -4 for an unusable source, rectangle or factor; the
// allocation's or the resampling's status.
int32_t reducedRegionCopy(RetouchAllocator* allocator, const ImageDescriptor* source, const KitRect* rect,
                          int32_t factor, ImageDescriptor* out);

}  // namespace vmrk
