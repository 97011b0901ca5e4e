/*
 * Creates and destroys a retouch engine together with the core it drives, and supplies the heap
 * allocator used when a caller brings none. Both create functions clear the output pointer and go
 * through createEngine, which allocates the engine, then the core, and binds each to its table of
 * operations. Release runs the other way: the engine releases its core, the core frees its tables
 * and buffers, and the allocator is let go last. Engine and core share one allocator, so it has to
 * outlive both.
 */
#include "retouchkit/engine.h"

#include "retouchkit/apply_driver.h"

#include <cstdlib>
#include <cstring>

#include "retouchkit/face_analysis.h"
#include "retouchkit/face_guided.h"
#include "retouchkit/face_list.h"
#include "retouchkit/face_recommend.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/images.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/state_block.h"

namespace vmrk {
namespace {

// ---------------------------------------------------------------------------------------------
// Default allocator
// ---------------------------------------------------------------------------------------------
thread_local uint32_t t_lastHeapRequest = 0;

// Nothing to give back, because the default allocator is a static object; engines that carry the
// ownership flag for it can therefore call this any number of times.
void defaultRelease(RetouchAllocator*) {}

void* defaultAllocate(RetouchAllocator*, uint32_t size) {
    // Cleared first so that a refused request reads back as 0 rather than as the size of an
    // earlier one.
    t_lastHeapRequest = 0;
    // Every block gets 16 spare bytes behind the request and a length that is a multiple of 4.
    if (size == 0 || size > UINT32_MAX - 19u) return nullptr;
    // Rounding down after adding 19 keeps at least 16 spare bytes: a request of 13 gives 32, a
    // request of 10 gives 28. The limit tested above keeps the sum from wrapping.
    const uint32_t n = (size + 19u) & ~3u;
    t_lastHeapRequest = n;
    return std::malloc(n);
}

void defaultFree(RetouchAllocator*, void* block) {
    if (block) std::free(block);
}

constexpr RetouchAllocatorOps kDefaultAllocatorOps = {defaultRelease, defaultAllocate, defaultFree};
// Constant-initialised and never written: engines on several threads share it without a race.
RetouchAllocator g_defaultAllocator = {&kDefaultAllocatorOps};

// ---------------------------------------------------------------------------------------------
// Release
// ---------------------------------------------------------------------------------------------
int32_t coreRelease(RetouchCore* core) {
    if (!core) return 0;
    // Both values are copied out because the core's own memory is gone by the time the allocator
    // is released.
    RetouchAllocator* allocator = core->allocator;
    const int32_t ownsAllocator = core->ownsAllocator;
    RetouchCore::freeTables(core);
    freeFaceParamRecords(allocator, &core->faceParams, core->faceParamCount);
    core->faceParamCount = 0;
    releaseSkinSmoothingMemory(allocator, &core->skinMemory);
    kitFree(allocator, core);
    if (ownsAllocator) allocator->ops->release(allocator);
    return 0;
}

void engineRelease(RetouchEngine* engine) {
    if (!engine) return;
    RetouchAllocator* allocator = engine->allocator;
    const int32_t ownsAllocator = engine->ownsAllocator;
    // The core goes first, while the engine that points to it and the allocator they share still
    // exist.
    if (engine->core) engine->core->ops->release(engine->core);
    kitFree(allocator, engine);
    if (ownsAllocator) allocator->ops->release(allocator);
}

// The entries are matched to the table's fields by position, so their order has to follow the
// struct's declaration.
constexpr RetouchEngineOps kEngineOps = {
    engineRelease,        engineFreeFaces,    engineDetectFaces,  engineAutoCorrectByFace, engineAnalyseFaces,
    engineRecommendSettings, engineApplyRetouch, engineSetRollAngle, engineRateImage,         engineProcessImage,
    engineFaceExtraValue, engineExportState,  engineImportState,  engineReplaceFace,       engineAddFaces,
};

constexpr RetouchCoreOps kCoreOps = {
    coreRelease,           coreApply,     coreAnalyse,
    coreSetFeatureParams,  coreFaceValue, coreRecommend,
    coreAutoCorrectByFace, coreRateImage, coreProcessImage,
};

int32_t createEngine(RetouchAllocator* allocator, int32_t ownsAllocator, RetouchEngine** out) {
    auto* engine = static_cast<RetouchEngine*>(kitAlloc(allocator, sizeof(RetouchEngine)));
    if (!engine) return kKitNoMemory;
    std::memset(engine, 0, sizeof *engine);
    engine->allocator = allocator;
    // Only the first two words are filled in; the rest of the block keeps the zeros from the
    // memset above.
    engine->defaultParams[0] = kDefaultParamsSize;
    engine->defaultParams[1] = kDefaultOptions;
    engine->ops = &kEngineOps;
    engine->ownsAllocator = ownsAllocator;

    auto* core = static_cast<RetouchCore*>(kitAlloc(allocator, sizeof(RetouchCore)));
    if (!core) {
        kitFree(allocator, engine);
        return kKitNoMemory;
    }
    std::memset(core, 0, sizeof *core);
    // The all-off block sets the defaults: options 3, smoothing type 1, every feature off.
    const int32_t status =
        coreSetFeatureParams(core, reinterpret_cast<const RetouchParams*>(engine->defaultParams));
    // The core has no allocator or operations yet at this point, so a failure frees the two blocks
    // directly instead of going through coreRelease.
    if (status != kKitOk) {
        kitFree(allocator, core);
        kitFree(allocator, engine);
        return status;
    }
    core->allocator = allocator;
    core->smoothingWork = 15;
    core->ops = &kCoreOps;
    engine->core = core;
    *out = engine;
    return kKitOk;
}

}  // namespace

RetouchAllocator* defaultRetouchAllocator() {
    return &g_defaultAllocator;
}
// The value is per thread and is the padded size, not the requested one; it stays set even when
// malloc itself fails.
uint32_t defaultAllocatorLastHeapRequest() {
    return t_lastHeapRequest;
}

int32_t createRetouchEngine(RetouchEngine** out) {
    if (!out) return kKitBadArgument;
    *out = nullptr;
    return createEngine(&g_defaultAllocator, 1, out);
}

int32_t createRetouchEngineWithAllocator(RetouchAllocator* allocator, RetouchEngine** out) {
    if (!out) return kKitBadArgument;
    *out = nullptr;
    // The ownership flag is 1 only for the built-in allocator. A caller's allocator gets 0, so
    // releasing the engine leaves it to the caller.
    if (!allocator) return createEngine(&g_defaultAllocator, 1, out);
    return createEngine(allocator, 0, out);
}

const char* retouchEngineVersion() {
    return "Velmora Retouch Kit engine, Linux x86-64, version 1.0.0.1";
}

void RetouchCore::freeTables(RetouchCore* core) {
    if (!core) return;
    RetouchAllocator* allocator = core->allocator;
    for (ImageDescriptor& image : core->workImages) RetouchAllocator::freeImage(allocator, &image);
    if (core->stageRecords) {
        for (int32_t i = 0; i < core->stageRecordCount; ++i) {
            FaceWorkRecord& record = core->stageRecords[i];
            RetouchAllocator::freeImage(allocator, &record.images[1]);
            RetouchAllocator::freeImage(allocator, &record.images[0]);
            // Each record owns its landmark array, so the arrays must be freed before the block of
            // records that points to them.
            kitFree(allocator, record.entry.landmarks);
            record.entry.landmarks = nullptr;
            record.entry.landmarkCount = 0;
        }
        kitFree(allocator, core->stageRecords);
        // Clearing the pointer and count makes a second call skip the records instead of freeing
        // them twice.
        core->stageRecords = nullptr;
        core->stageRecordCount = 0;
    }
    for (CoreImageSlot& slot : core->furtherImages) {
        // Slots not marked as owned only borrow their image, whose planes belong to someone else
        // and must be left alone.
        if (slot.owned) RetouchAllocator::freeImage(allocator, &slot.image);
    }
    core->stageCount = 0;
}

}  // namespace vmrk
