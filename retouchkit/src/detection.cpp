#include <atomic>
#include <cstring>

#include "retouchkit/face_list.h"
#include "retouchkit/images.h"
#include "retouchkit/primitives.h"

namespace vmrk {
namespace {

std::atomic<FaceScannerFactory> g_scannerFactory{nullptr};

// The detector's allocator record over the engine's allocator. The detector sees only its own
// record type; the adapter carries the kit allocator beside it.
struct ScannerAllocatorAdapter {
    vmfd::FaceScannerAllocator base;  // first: the detector's pointer is the adapter's
    RetouchAllocator* kit;
};
static_assert(offsetof(ScannerAllocatorAdapter, base) == 0);

RetouchAllocator* kitOf(vmfd::FaceScannerAllocator* a) {
    return reinterpret_cast<ScannerAllocatorAdapter*>(a)->kit;
}
// The engine owns its allocator; the detector only borrows it.
void adapterRelease(vmfd::FaceScannerAllocator*) {}
void* adapterAllocate(vmfd::FaceScannerAllocator* a, uint32_t size) {
    return kitAlloc(kitOf(a), size);
}
void adapterFree(vmfd::FaceScannerAllocator* a, void* block) {
    kitFree(kitOf(a), block);
}
constexpr vmfd::FaceScannerAllocatorOps kAdapterOps = {adapterRelease, adapterAllocate, adapterFree};

// The twelve in-plane angles the detection searches, in the detector's list form.
constexpr int16_t kDetectionAngles[] = {
    0, 90, -90, 30, -30, 60, -60, 45, -45, 135, -135, 180, vmfd::kAngleListEnd};

// Detector statuses -6..-1 pass through; anything else that is not 0 is a plain failure.
int32_t mapDetectorStatus(int32_t status) {
    if (status == 0) return kKitOk;
    if (status >= -6 && status <= -1) return status;
    return kKitFailed;
}

int32_t boxCentre(int32_t origin, int32_t extent) {
    return origin + extent / 2;
}

}  // namespace

void setFaceScannerFactoryForTest(FaceScannerFactory factory) {
    g_scannerFactory.store(factory);
}

int32_t detectorFormatNumber(uint32_t code) {
    switch (code) {
        case kFmtGrey:
            return 1;
        case kFmtPacked422YCbYCr:
            return 2;
        case kFmtPacked422CbYCrY:
            return 4;
        case kFmtRgb32:
            return 5;
        case kFmtRgb24:
            return 6;
        case kFmtPlanar422:
            return 8;
        case kFmtPlanar420:
            return 9;
        case kFmtSemiPlanar420:
            return 15;
        case kFmtSemiPlanar420CrFirst:
            return 17;
        default:
            return 0;
    }
}

void estimateLowerFacePoint(const vmfd::FaceScannerResult* result, const int32_t* eyeBox0,
                            const int32_t* eyeBox1, int32_t roll, int32_t* point, int32_t* size) {
    if (!result || !eyeBox0 || !eyeBox1 || result->w == 0 || result->h == 0) return;
    if (eyeBox0[2] == 0 || eyeBox0[3] == 0 || eyeBox1[2] == 0 || eyeBox1[3] == 0) return;
    const int32_t cx0 = eyeBox0[0] + (eyeBox0[2] - 1) / 2, cy0 = eyeBox0[1] + (eyeBox0[3] - 1) / 2;
    const int32_t cx1 = eyeBox1[0] + (eyeBox1[2] - 1) / 2, cy1 = eyeBox1[1] + (eyeBox1[3] - 1) / 2;
    const int32_t dx = cx1 - cx0, dy = cy1 - cy0;
    const int32_t d = int32_t(tableIntegerSqrt(uint32_t(int64_t(dx) * dx + int64_t(dy) * dy)));
    const int32_t ox = roundShift10((dy < 0 ? -dy : dy) * 1142);
    const int32_t oy = roundShift10((dx < 0 ? -dx : dx) * 1142);
    const int32_t sx = cx0 + cx1, sy = cy0 + cy1;
    int32_t x = 0, y = 0;
    if (roll >= 0 && roll <= 89) {
        x = (sx + 1) / 2 - ox;
        y = sy / 2 + oy;
    } else if (roll >= 90 && roll <= 180) {
        x = (sx + 1) / 2 - ox;
        y = (sy + 1) / 2 - oy;
    } else if (roll >= -90 && roll <= -1) {
        x = sx / 2 + ox;
        y = sy / 2 + oy;
    } else if (roll >= -180 && roll <= -91) {
        x = sx / 2 + ox;
        y = (sy + 1) / 2 - oy;
    }
    if (point) {
        point[0] = x;
        point[1] = y;
    }
    if (size) {
        size[0] = d * 11 / 10;
        size[1] = d * 70 / 100;
    }
}

int32_t engineDetectFaces(RetouchEngine* engine, const ImageDescriptor* image, VMR_FACE** facesOut,
                          int32_t* countOut) {
    if (!engine || !imageHasPlanes(image) || !facesOut || !countOut) return kKitBadArgument;
    if (image->width < 64 || image->height < 64) return kKitBadArgument;
    engine->callHistory |= kEngineCalledDetectFaces;
    // A caller that reuses its variables must never be left holding an earlier list.
    *facesOut = nullptr;
    *countOut = 0;

    RetouchAllocator* allocator = engine->allocator;
    ImageDescriptor copy;
    std::memset(&copy, 0, sizeof copy);
    int32_t status = RetouchAllocator::workingCopy(allocator, image, kDetectionCopyLimit, &copy);
    if (status != kKitOk) return status;

    ScannerAllocatorAdapter adapter = {{&kAdapterOps}, allocator};
    vmfd::FaceScannerConfig config;
    std::memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.flags = 0x822;
    config.searchWidthPercent = 100;
    config.searchHeightPercent = 100;
    config.angles = kDetectionAngles;

    FaceScannerFactory factory = g_scannerFactory.load();
    if (!factory) factory = vmfd::createFaceScanner;
    vmfd::FaceScanner* scanner = nullptr;
    status = mapDetectorStatus(factory(&adapter.base, &config, &scanner));
    if (status == kKitOk && !scanner) status = kKitFailed;
    if (status != kKitOk) {
        RetouchAllocator::freeImage(allocator, &copy);
        return status;
    }

    const uint8_t* planeTable[3] = {copy.planes[0].data, copy.planes[1].data, copy.planes[2].data};
    vmfd::FaceScannerImage input;
    std::memset(&input, 0, sizeof input);
    input.size = sizeof input;
    input.width = int32_t(copy.width);
    input.height = int32_t(copy.height);
    input.stride = copy.planes[0].stride;
    input.format = uint32_t(detectorFormatNumber(copy.format));
    input.pixels =
        formatPlaneCount(copy.format) > 1 ? static_cast<const void*>(planeTable) : copy.planes[0].data;
    input.rollHint = engine->rollAngle;
    input.stride0 = copy.planes[0].stride;
    input.plane0 = copy.planes[0].data;
    input.stride1 = copy.planes[1].stride;
    input.plane1 = copy.planes[1].data;
    input.stride2 = copy.planes[2].stride;
    input.plane2 = copy.planes[2].data;

    status = mapDetectorStatus(scanner->ops->process(scanner, &input, nullptr, nullptr));
    int32_t found = 0;
    if (status == kKitOk)
        for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            ++found;

    VMR_FACE* list = nullptr;
    if (status == kKitOk && found > 0) {
        const uint64_t bytes = uint64_t(found) * sizeof(VMR_FACE);
        list = bytes <= UINT32_MAX ? static_cast<VMR_FACE*>(kitAlloc(allocator, uint32_t(bytes))) : nullptr;
        if (!list) status = kKitNoMemory;
    }
    if (list) {
        std::memset(list, 0, size_t(found) * sizeof(VMR_FACE));
        const uint32_t longImage = image->width > image->height ? image->width : image->height;
        const uint32_t longCopy = copy.width > copy.height ? copy.width : copy.height;
        const int32_t k = int32_t(uint64_t(longImage) * 1024 / longCopy);
        auto scale = [k](int32_t c) { return roundShift10(wrapMul(c, k)); };
        int32_t n = 0;
        for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r && n < found;
             r = scanner->ops->nextResult(scanner, r)) {
            VMR_FACE face;
            std::memset(&face, 0, sizeof face);
            face.id = n + 1;
            face.faceRect = {scale(r->x), scale(r->y), scale(r->w), scale(r->h)};
            face.rollAngle = r->roll;
            face.yawValue = r->view;
            face.leftEye = {scale(boxCentre(r->eye1[0], r->eye1[2])),
                            scale(boxCentre(r->eye1[1], r->eye1[3]))};
            face.rightEye = {scale(boxCentre(r->eye2[0], r->eye2[2])),
                             scale(boxCentre(r->eye2[1], r->eye2[3]))};
            int32_t mouth[2] = {boxCentre(r->third[0], r->third[2]), boxCentre(r->third[1], r->third[3])};
            if (r->third[2] == 0 && r->third[3] == 0)
                estimateLowerFacePoint(r, r->eye1, r->eye2, r->roll, mouth, nullptr);
            face.mouthPoint = {scale(mouth[0]), scale(mouth[1])};

            // Largest first; equal areas keep detection order.
            const int32_t area = wrapMul(face.faceRect.width, face.faceRect.height);
            int32_t at = n;
            for (int32_t i = 0; i < n; ++i)
                if (wrapMul(list[i].faceRect.width, list[i].faceRect.height) < area) {
                    at = i;
                    break;
                }
            std::memmove(list + at + 1, list + at, size_t(n - at) * sizeof(VMR_FACE));
            list[at] = face;
            ++n;
        }
        *facesOut = list;
        *countOut = n;
    }
    scanner->ops->release(scanner);
    RetouchAllocator::freeImage(allocator, &copy);
    return status;
}

int32_t engineFreeFaces(RetouchEngine* engine, VMR_FACE* faces, int32_t count) {
    if (!engine || !faces) return kKitOk;
    RetouchAllocator* allocator = engine->allocator;
    for (int32_t i = 0; i < count; ++i) {
        kitFree(allocator, faces[i].landmarks);
        faces[i].landmarks = nullptr;
        kitFree(allocator, faces[i].landmarkCopy);
        faces[i].landmarkCopy = nullptr;
        faces[i].landmarkCount = 0;
    }
    kitFree(allocator, faces);
    engine->callHistory |= kEngineCalledFreeFaces;
    return kKitOk;
}

int32_t engineAddFaces(RetouchEngine* engine, const VMR_FACE* faces, int32_t count, VMR_FACE** list,
                       int32_t* listCount) {
    if (!engine || !faces || !list || !listCount || count < 1 || *listCount < 0) return kKitBadArgument;
    const int32_t current = *list ? *listCount : 0;
    int32_t maxId = 0;
    for (int32_t i = 0; i < current; ++i)
        if ((*list)[i].id > maxId) maxId = (*list)[i].id;
    const uint64_t total = uint64_t(current) + uint64_t(count);
    if (total * sizeof(VMR_FACE) > UINT32_MAX || total > uint64_t(INT32_MAX)) return kKitNoMemory;
    auto* merged = static_cast<VMR_FACE*>(kitAlloc(engine->allocator, uint32_t(total * sizeof(VMR_FACE))));
    if (!merged) return kKitNoMemory;
    if (current > 0) std::memcpy(merged, *list, size_t(current) * sizeof(VMR_FACE));
    std::memcpy(merged + current, faces, size_t(count) * sizeof(VMR_FACE));
    for (int32_t i = 0; i < count; ++i) merged[current + i].id = wrapAdd(maxId, i + 1);
    kitFree(engine->allocator, *list);  // the point arrays moved with the records
    *list = merged;
    *listCount = int32_t(total);
    return kKitOk;
}

int32_t engineReplaceFace(RetouchEngine*, const VMR_FACE* face, VMR_FACE* list, int32_t count) {
    if (!face || !list || count == 0) return kKitBadArgument;
    if (count < 0) return kKitNotFound;
    for (int32_t i = 0; i < count; ++i)
        if (list[i].id == face->id) {
            std::memcpy(&list[i], face, sizeof(VMR_FACE));
            return kKitOk;
        }
    return kKitNotFound;
}

int32_t engineSetRollAngle(RetouchEngine* engine, int32_t angle) {
    if (!engine) return kKitBadArgument;
    engine->callHistory |= kEngineCalledSetRoll;
    if (angle < -179 || angle > 180) return kKitBadArgument;
    engine->rollAngle = angle;
    return kKitOk;
}

int32_t engineFaceExtraValue(RetouchEngine*, const VMR_FACE* face) {
    // The extra point sits behind the landmarks of a 251-pair array.
    if (!face || !face->landmarks || face->landmarkCount < 0 || face->landmarkCount > 250) return 0;
    return face->landmarks[face->landmarkCount].y;
}

void buildFaceEntry(const VMR_FACE* face, int32_t width, int32_t height, RetouchFaceEntry* entry) {
    std::memset(entry, 0, sizeof *entry);
    entry->size = kRetouchFaceEntrySize;
    entry->faceId = face->id;
    entry->faceRect = face->faceRect;
    entry->rollAngle = face->rollAngle;
    entry->landmarks = face->landmarks;
    entry->landmarkCount = face->landmarkCount;
    if (face->landmarks && face->landmarkCount >= 0 && face->landmarkCount <= 250)
        entry->extraPoint = face->landmarks[face->landmarkCount];
    const int64_t lx = face->leftEye.x, ly = face->leftEye.y, rx = face->rightEye.x, ry = face->rightEye.y;
    const int64_t ddx = lx - rx, ddy = ly - ry;
    const uint64_t d2 = uint64_t(ddx * ddx + ddy * ddy);
    const int64_t d = tableIntegerSqrt(d2 > UINT32_MAX ? UINT32_MAX : uint32_t(d2));
    if (d == 0) return;
    int64_t side = d / 2;
    const int64_t limits[] = {2 * lx,           2 * ly,           2 * rx,
                              2 * ry,           2 * (width - lx), 2 * (height - ly),
                              2 * (width - rx), 2 * (height - ry)};
    for (int64_t v : limits) side = v < side ? v : side;
    // A negative side (an eye outside the image) is kept: the core's checks reject it.
    if (side < INT32_MIN / 2) side = INT32_MIN / 2;
    const int32_t s = int32_t(side), m = s / 2;
    entry->eyeBox0 = {wrapSub(int32_t(lx), m), wrapSub(int32_t(ly), m), s, s};
    entry->eyeBox1 = {wrapSub(int32_t(rx), m), wrapSub(int32_t(ry), m), s, s};
}

int32_t checkEntryIds(const RetouchFaceEntry* entries, uint32_t count, int32_t* allZero) {
    bool zero = true;
    for (uint32_t i = 0; i < count; ++i) zero = zero && entries[i].faceId == 0;
    *allZero = zero ? 1 : 0;
    if (zero) return kKitOk;
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = i + 1; j < count; ++j)
            if (entries[i].faceId == entries[j].faceId) return kKitBadArgument;
    return kKitOk;
}

int32_t buildFaceEntries(RetouchAllocator* allocator, const VMR_FACE* faces, int32_t count, int32_t width,
                         int32_t height, RetouchFaceEntry** out) {
    *out = nullptr;
    if (count <= 0 || !faces) return kKitOk;
    const uint64_t bytes = uint64_t(count) * sizeof(RetouchFaceEntry);
    if (bytes > UINT32_MAX) return kKitNoMemory;
    auto* entries = static_cast<RetouchFaceEntry*>(kitAlloc(allocator, uint32_t(bytes)));
    if (!entries) return kKitNoMemory;
    for (int32_t i = 0; i < count; ++i) buildFaceEntry(&faces[i], width, height, &entries[i]);
    *out = entries;
    return kKitOk;
}

}  // namespace vmrk
