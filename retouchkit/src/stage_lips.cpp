// The lip stages: lipstick and lip sharpening over the qualifying faces of the work list.
#include "retouchkit/lip_stages.h"

#include "retouchkit/face_analysis.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/filters.h"
#include "retouchkit/lip_makeup.h"
#include "retouchkit/masked_tables.h"
#include "retouchkit/region_ops.h"

namespace vmrk {

namespace {

bool lipFaceQualifies(const FaceWorkRecord& r) {
    const RetouchFaceEntry& e = r.entry;
    return r.stageFlag && r.shapeOk && e.eyeBox0.width && e.eyeBox0.height && e.eyeBox1.width && e.eyeBox1.height &&
           e.landmarkCount && e.landmarks;
}

// One face of lip sharpening: its result.
int32_t sharpenFace(RetouchCore* core, const FaceWorkRecord& r, const MeshTemplate* set, int32_t divisor) {
    RetouchAllocator* a = core->allocator;
    const int32_t W = int32_t(core->format.imageWidth), H = int32_t(core->format.imageHeight);
    KitRect region;
    lipBox(W, H, set, r.entry.landmarks, &region);
    ImageDescriptor mask{}, crop{}, blurred{};
    uint8_t* tables = nullptr;
    int32_t st = buildLipMask(core, &r, set, &mask);
    if (st == kKitOk) {
        const int32_t longer = region.width > region.height ? region.width : region.height;
        st = blurredLumaCopy(core, &region, longer / divisor, &blurred);
    }
    if (st == kKitOk) {
        const int32_t s = mask.width ? W / int32_t(mask.width) : 0;
        if (s < 1) {
            st = kKitBadArgument;
        } else {
            KitRect cut{(region.x / s) & ~1, (region.y / s) & ~1, (region.width / s) & ~1, (region.height / s) & ~1};
            // The mask's size is rounded; the cut may not reach past it.
            clampRectToImage(&cut, int32_t(mask.width), int32_t(mask.height));
            cut.width &= ~1, cut.height &= ~1;
            st = cut.width > 0 && cut.height > 0 ? copyImageRegion(a, &cut, &mask, &crop) : kKitNothingDone;
        }
    }
    if (st == kKitOk) {
        tables = static_cast<uint8_t*>(kitAlloc(a, 3 * 256));
        if (!tables) st = kKitNoMemory;
    }
    if (st == kKitOk) {
        for (int32_t p = 0; p < 3; ++p)
            for (int32_t i = 0; i < 256; ++i) tables[p * 256 + i] = uint8_t(i);
        st = sharpenToneRegion(&core->format.applyImage, &blurred, &region, tables, tables + 256, tables + 512,
                               crop.planes[0].data, int32_t(crop.width), int32_t(crop.height),
                               lipSharpeningThreshold(core->featureLevels[kLipSharpening]));
    }
    kitFree(a, tables);
    RetouchAllocator::freeImage(a, &crop);
    RetouchAllocator::freeImage(a, &blurred);
    RetouchAllocator::freeImage(a, &mask);
    return st;
}

}  // namespace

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

int32_t applyLipstick(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    RetouchAllocator* a = core->allocator;
    uint8_t* tables = static_cast<uint8_t*>(kitAlloc(a, 3 * 256));
    if (!tables) return kKitNoMemory;
    MeshTemplate set;
    int32_t status = initLipWorkSet(a, &set);
    if (status == kKitOk) {
        makeupColourTables(core->featureLevels[kLipstick] * 4096 / 280, core->features.lipstick, tables,
                           tables + 256, tables + 512);
        status = kKitNothingDone;
        const int32_t W = int32_t(core->format.imageWidth), H = int32_t(core->format.imageHeight);
        for (int32_t n = 0; n < core->stageRecordCount; ++n) {
            const FaceWorkRecord& r = core->stageRecords[n];
            if (!lipFaceQualifies(r)) continue;
            KitRect region;
            lipBox(W, H, &set, r.entry.landmarks, &region);
            ImageDescriptor mask{};
            int32_t face = buildLipMask(core, &r, &set, &mask);
            if (face == kKitOk)
                face = applyMaskedColourTables(&core->format.applyImage, &region, tables, tables + 256, tables + 512,
                                               mask.planes[0].data, int32_t(mask.width));
            status = combineStatus(status, face);
            RetouchAllocator::freeImage(a, &mask);
        }
    }
    releaseLipWorkSet(a, &set);
    kitFree(a, tables);
    return status;
}

int32_t applyLipSharpening(RetouchCore* core) {
    if (!core || !core->stageRecords || core->stageRecordCount == 0) return kKitNothingDone;
    const int32_t divisor = lipSharpeningDivisor(core);
    MeshTemplate set;
    int32_t status = initLipWorkSet(core->allocator, &set);
    if (status == kKitOk) {
        for (int32_t n = 0; n < core->stageRecordCount; ++n) {
            const FaceWorkRecord& r = core->stageRecords[n];
            if (!lipFaceQualifies(r)) continue;
            status = combineStatus(status, sharpenFace(core, r, &set, divisor));
        }
    }
    releaseLipWorkSet(core->allocator, &set);
    return status;
}

}  // namespace vmrk
