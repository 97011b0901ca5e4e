// The lip stages' own steps.
#include "retouchkit/lip_stages.h"

#include "retouchkit/region_ops.h"

namespace vmrk {

int32_t blurredLumaCopy(RetouchCore* core, const KitRect* region, int32_t window, ImageDescriptor* out) {
    if (!core || !out || !region || region->width <= 0 || region->height <= 0) return kKitBadArgument;
    const int32_t s = RetouchAllocator::allocGreyImage(core->allocator, out, uint32_t(region->width), uint32_t(region->height));
    if (s != kKitOk) return s;
    const int32_t c = extractBlurredLuma(core, region, window, out);
    if (c != kKitOk) RetouchAllocator::freeImage(core->allocator, out);
    return c;
}

int32_t lipSharpeningDivisor(RetouchCore* core) {
    uint8_t& type = core->features.lipSharpeningType;
    type = type < 1 ? 1 : (type > 3 ? 3 : type);
    return type == 1 ? 96 : (type == 2 ? 48 : 32);
}

}  // namespace vmrk
