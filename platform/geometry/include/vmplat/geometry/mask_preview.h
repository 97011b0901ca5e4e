// Layer masks rendered as grey images, placed on the image frame, brought to image
// size, and shown as coloured overlays.
#pragma once

#include <cstdint>
#include <vector>

#include "model/CropGeometry.h"
#include "model/LayerMask.h"
#include "vmplat/geometry/resample.h"

namespace vmplat {

// The grey square of a layer mask: size x size, one byte per pixel (0 where the layer
// applies fully, 255 where it does not, for every type but the bottom mask, whose
// ramp is the other way round). scale receives the factor by which the square covers
// more than the mask's own extent. A mask of type none renders all 0 and type all
// all 255; neither is used by the blend, which handles them without a square.
Image8 renderLayerMask(const LayerMask& mask, float aspect, float& scale, int size);

// Places a rendered square on a frame of aspect o (width / height) turned and shifted
// as the mask says, then turned like the crop. Grey, one byte per pixel.
Image8 placeLayerMask(const Image8& square, const LayerMask& mask, float aspect, float scale,
                      const CropGeometry* g, int quality);

// Draws a placed frame into a black W x H image over the crop rectangle (the whole
// image without geometry). One byte per pixel, W bytes per row.
std::vector<std::uint8_t> maskToImageSize(int width, int height, const CropGeometry* g, const Image8& frame);

// A coloured overlay: blue, green, red, alpha; stride 4 x width.
struct MaskOverlay {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;
};

// Renders layer a as a half-transparent red overlay into A and layer b as blue into B.
// -1 (nothing filled) for layer numbers outside 0..layerCount-1 or equal ones.
int renderLayerMasks(MaskOverlay& A, MaskOverlay& B, const LayerMask* masks, int layerCount,
                     const CropGeometry& g, int layerA, int layerB, float aspect, int size, int quality);

}  // namespace vmplat
