// The colour passes that do not go through an outside library: opacity and mask
// blending, quick colour offsets, channel order, the three table groups and the pixel
// format codes handed to the engine and the red-eye library.
#pragma once

#include <cstdint>
#include <vector>

#include "vmplat/lut/lut_apply.h"
#include "vmplat/lut/lut_store.h"
#include "vmplat/lut/work_image.h"
#include "vmplat/passes/apply_record.h"

namespace vmplat {

// A grey image of one byte per pixel with its own stride (the rendered layer mask at
// image size).
struct GreyMask {
    const std::uint8_t* data = nullptr;
    std::int32_t stride = 0;
};

// Mixes `other` into the working image: with opacity only (0..100; 100 without a mask
// leaves the image alone), or by the mask byte at each pixel (inverted when asked).
// Rows run in bands on their own threads. False when the two images do not match.
bool blendPass(const WorkImage& other, WorkImage& image, int opacity, const GreyMask* mask, bool invert);

// Adds the quick-correction offsets (16-bit: offset x 256), clamped.
void offsetPass(WorkImage& image, int red, int green, int blue, bool bgr);

// Swaps samples 0 and 2 of an 8-bit image that is not blue-first and marks it so.
void toBgr(WorkImage& image, bool& bgrOrder);

// Engine (VMRPIXELFORMAT) and red-eye library format codes of a working image.
std::int32_t enginePixelFormat(const WorkImage& image, bool bgr);
std::int32_t redEyePixelFormat(const WorkImage& image, bool bgr);

// The tables of the three groups, in order, as the apply sequence passes them to
// applyTableGroup; tables that cannot be loaded are none.
std::vector<LutGroupEntry> inputTableGroup(const ApplyRecord& r, LutStore& store);
std::vector<LutGroupEntry> outputTableGroup(const ApplyRecord& r, LutStore& store);
std::vector<LutGroupEntry> finishingTableGroup(const ApplyRecord& r, LutStore& store);

}  // namespace vmplat
