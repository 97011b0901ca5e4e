// Feeds state blocks to the kit's import. The input is the caller's reference size (one word)
// and a block without its digest: the digest is computed here and appended, so the fuzzer
// reaches what lies behind the check (a digest authenticates nothing, anyone can write a
// consistent block). A block that imports must be safe to enlarge eyes from, and, when it was
// not rescaled, export and import again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "retouchkit/engine.h"
#include "retouchkit/eye_enlarge.h"
#include "retouchkit/state_block.h"

namespace {

using namespace vmrk;

void* allocate(RetouchAllocator*, uint32_t size) {
    return size ? std::calloc(1, size) : nullptr;
}
void release(RetouchAllocator*) {}
void freeBlock(RetouchAllocator*, void* p) {
    std::free(p);
}
const RetouchAllocatorOps kOps = {release, allocate, freeBlock};

// The parts of an engine that export and import use.
struct Engine {
    RetouchAllocator allocator{&kOps};
    RetouchCore core{};
    RetouchEngine engine{};
    Engine() {
        engine.allocator = &allocator;
        engine.core = &core;
        core.allocator = &allocator;
    }
    ~Engine() { freeFaceParamRecords(&allocator, &core.faceParams, core.faceParamCount); }
};

void freeFaces(RetouchAllocator* a, VMR_FACE* faces, int32_t count) {
    if (!faces) return;
    for (int32_t i = 0; i < count; ++i) {
        kitFree(a, faces[i].landmarks);
        kitFree(a, faces[i].landmarkCopy);
    }
    kitFree(a, faces);
}

// Every eye of the restored records, in the face box's own frame, on a small image.
void enlargeRestoredEyes(Engine& e) {
    if (!e.core.faceParams) return;
    ImageDescriptor image{};
    if (RetouchAllocator::allocImage(&e.allocator, &image, 256, 256, kFmtPlanar420) != kKitOk) return;
    for (int32_t i = 0; i < e.core.faceParamCount; ++i) {
        const FaceParamRecord& r = e.core.faceParams[i];
        for (const EyeResult& eye : {r.eyes[0], r.eyes[1], r.refinedEyes[0], r.refinedEyes[1]})
            enlargeEyePlanar(&e.allocator, &image, &eye, 255);
    }
    RetouchAllocator::freeImage(&e.allocator, &image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    uint32_t reference;
    std::memcpy(&reference, data, 4);
    std::vector<uint8_t> block(data + 4, data + size);
    block.resize(block.size() + 16);
    md5Digest(block.data(), uint32_t(block.size() - 16), block.data() + block.size() - 16);
    uint32_t stored = 0;
    if (block.size() >= 16) std::memcpy(&stored, block.data() + 12, 4);

    Engine e;
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    const int32_t status =
        engineImportState(&e.engine, block.data(), uint32_t(block.size()), reference, &faces, &count);
    if (status != kKitOk && (faces || count)) __builtin_trap();  // a failed import hands out nothing
    if (status == kKitOk) enlargeRestoredEyes(e);
    if (status == kKitOk && stored == reference) {
        int32_t n = 0;
        engineExportState(&e.engine, int32_t(reference), faces, count, nullptr, &n);
        std::vector<uint8_t> again(static_cast<size_t>(n));
        engineExportState(&e.engine, int32_t(reference), faces, count, again.data(), &n);
        Engine other;
        VMR_FACE* faces2 = nullptr;
        int32_t count2 = 0;
        if (engineImportState(&other.engine, again.data(), uint32_t(again.size()), reference, &faces2, &count2) !=
            kKitOk)
            __builtin_trap();  // what the kit exports it imports
        freeFaces(&other.allocator, faces2, count2);
    }
    freeFaces(&e.allocator, faces, count);
    return 0;
}
