/*
 * Hands the red-eye regions found earlier to a correction function, together with a record that
 * points at the image's own pixels. Having nothing to correct counts as success; having regions
 * but no function or no valid image is a failure.
 */
#include "vmplat/passes/redeye_pass.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "vmplat/passes/pixel_passes.h"

namespace vmplat {

// The record crosses a binary interface, so a shifted field must stop the build.
static_assert(sizeof(VmReImage) == 96 && offsetof(VmReImage, pixels) == 24 &&
                  offsetof(VmReImage, resultWidth) == 72 && offsetof(VmReImage, resultHeight) == 76,
              "the red-eye image record the library reads");

namespace {

// Steps four samples per pixel, so it suits four-sample images alone. Calling it twice restores
// the order.
void swapRedBlue16(WorkImage& image) {
    for (int y = 0; y < image.height; ++y) {
        auto* px =
            reinterpret_cast<std::uint16_t*>(image.data + static_cast<std::ptrdiff_t>(y) * image.stride);
        for (int x = 0; x < image.width; ++x, px += 4) std::swap(px[0], px[2]);
    }
}

}  // namespace

bool redEyePass(const RedEyeFindings& findings, WorkImage& image, bool bgr,
                VmReCorrectRegionsFn correctRegions) {
    if (!findings.detected) return true;
    // The second list applies when the image has the width recorded for it.
    const VmReList* list = (findings.second != nullptr && image.width == findings.secondWidth)
                               ? findings.second
                               : findings.first;
    if (list == nullptr || list->head == nullptr || list->count == 0) return true;
    if (correctRegions == nullptr || !image.valid()) return false;

    VmReImage record;
    std::memset(&record, 0, sizeof record);
    record.size = static_cast<std::int32_t>(sizeof record);
    record.width = image.width;
    record.height = image.height;
    record.format = redEyePixelFormat(image, bgr);
    record.stride = image.stride;
    record.pixels = image.data;
    const bool swap = image.sixteenBit() && image.samplesPerPixel() == 4 && bgr;
    if (swap) swapRedBlue16(image);
    const std::int32_t status = correctRegions(&record, list, 0, 0, 0);
    // Swapped back before the status is looked at, so the caller's channel order survives a failed
    // correction.
    if (swap) swapRedBlue16(image);
    return status == 0;
}

}  // namespace vmplat
